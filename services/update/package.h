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
#include <vector>

namespace brevanta::services::update {

// The most a package may unpack to, all members together.
inline constexpr int64_t kMaxUnpackedPackageSize = int64_t(400) << 20;

// The file at path has the manifest's size and SHA-256.
bool verifyPackage(const std::string& path, const Manifest& manifest, std::string& error);

// Makes sure that a proven package lies at destDir/file (its path goes to
// path): an earlier download that still proves good is taken without any
// request; otherwise it is downloaded, never past the manifest's size, and
// proven, and deleted when it fails. `stop` ends the transfer from another
// thread.
bool downloadPackage(const std::string& feedText, const Manifest& manifest, const std::string& destDir,
                     const ProgressCallback& progress, std::string& path, std::string& error,
                     TransferStop* stop = nullptr);

// Unpacks the package into stageDir, which is made when missing; an
// existing folder that holds anything is refused ("папка не пуста") and
// left as it is.
bool stagePackage(const std::string& packagePath, const std::string& stageDir, std::string& error);

// One file of a staged package: its path below the staging folder ('/'
// separators) and the SHA-256 of the bytes written there.
struct StagedFile {
    std::string path;
    std::string sha256;
};

// The same for an installation into the program's own staging folder,
// which is deleted and made anew (0700): the bytes that are unpacked are
// proven against the manifest first, so a package changed since its
// download is refused. `files` receives every file written, in archive
// order, for the updater's proof of the stage.
bool stageProvenPackage(const std::string& packagePath, const Manifest& manifest, const std::string& stageDir,
                        std::string& error, std::vector<StagedFile>* files = nullptr);

// The list of staged files the updater reads: one line per file, 64
// hexadecimal digits, two blanks and the path.
std::string stageListText(const std::vector<StagedFile>& files);

} // namespace brevanta::services::update
