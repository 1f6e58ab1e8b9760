#pragma once
// The signed manifest of an update feed: "manifest.json" describes the newest
// release, "manifest.sig" holds the Ed25519 signature of its exact bytes in
// hexadecimal. Nothing of a manifest is interpreted before its signature holds.
#include <cstdint>
#include <string>
#include <vector>

namespace brevanta::services::update {

// The largest package a manifest may announce: a package unpacks to at most
// 400 MiB, and a size past any real package would only stretch the
// download's deadline beyond any clock.
inline constexpr int64_t kMaxPackageSize = int64_t{1} << 30;

struct Manifest {
    std::string product;
    std::string version;
    std::string file;
    int64_t size = 0;
    std::string sha256; // lower case
    std::string notes;
    std::string published;
    std::string minVersion; // "min_version"; empty: any
};

// Hexadecimal text to bytes; white space is skipped, an odd count of digits
// or any other character fails. The output is replaced.
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes);

// The Ed25519 signature (128 hexadecimal digits) over the manifest bytes as
// received, under the 32-byte public key given as 64 hexadecimal digits.
bool verifyManifestSignature(const std::string& manifestBytes, const std::string& signatureHex,
                             const std::string& keyHex, std::string& error);

// Validates and parses manifest JSON; the output is filled only on success.
// A package size above kMaxPackageSize is refused.
bool parseManifest(const std::string& bytes, Manifest& manifest, std::string& error);

// Dotted versions part by part (the digits of each part, others skipped;
// missing parts are 0): -1, 0 or 1.
int compareVersions(const std::string& a, const std::string& b);

} // namespace brevanta::services::update
