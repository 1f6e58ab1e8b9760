#pragma once
// The update package: a ZIP archive named by the signed manifest, downloaded
// into the download folder, proven against the manifest's size and SHA-256,
// and unpacked into a fresh staging folder that the updater picks up. Every
// member stays inside the staging folder; only regular files are written.
#include "services/update/feed.h"
#include "services/update/manifest.h"
#include "services/update/member_path.h"

#include <cstdint>
#include <string>

namespace brevanta::services::update {

// The most a package may unpack to, all members together.
inline constexpr int64_t kMaxUnpackedPackageSize = int64_t(400) << 20;

// The file at path has the manifest's size and SHA-256.
bool verifyPackage(const std::string& path, const Manifest& manifest, std::string& error);

// Makes sure that a proven package lies at destDir/file (its path goes to
// path): an earlier download that still proves good is taken without any
// request; otherwise it is downloaded and proven, and deleted when it fails.
bool downloadPackage(const std::string& feedText, const Manifest& manifest, const std::string& destDir,
                     const ProgressCallback& progress, std::string& path, std::string& error);

// Unpacks the package into stageDir, which is deleted and made anew.
bool stagePackage(const std::string& packagePath, const std::string& stageDir, std::string& error);

// The same for an installation: the bytes that are unpacked are proven
// against the manifest first, so a package changed since its download is
// refused.
bool stageProvenPackage(const std::string& packagePath, const Manifest& manifest, const std::string& stageDir,
                        std::string& error);

} // namespace brevanta::services::update
