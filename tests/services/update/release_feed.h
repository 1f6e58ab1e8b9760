#pragma once
// Test support for update feeds: a fresh Ed25519 release key that signs
// manifests, manifest texts for a package, and a feed folder written with
// "manifest.json", "manifest.sig" and the package.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edo/core/zip.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace edo::testing {

class ReleaseKey {
public:
    ReleaseKey(); // a new key pair
    // The key pair of a 32-byte private seed given as 64 hexadecimal digits.
    explicit ReleaseKey(const std::string& seedHex);
    ~ReleaseKey();
    ReleaseKey(const ReleaseKey&) = delete;
    ReleaseKey& operator=(const ReleaseKey&) = delete;

    bool valid() const { return key_ != nullptr; }
    // The public key as 64 lower-case hexadecimal digits.
    std::string publicHex() const;
    // The signature of the bytes as 128 lower-case hexadecimal digits.
    std::string signHex(const std::string& bytes) const;

private:
    EVP_PKEY* key_ = nullptr;
};

// The private seed of the test release key, and its public key, which the
// program built for tests (ulmar_edo_keyed) proves manifests with. A key for
// tests only: no build a user runs knows it.
inline constexpr const char* kTestReleaseSeed =
    "a4d34d1a8127b23634ad69a30f03b394532aec32d98ccd8b14ae23cabaccce70";
inline constexpr const char* kTestReleasePublic =
    "1290a9e4efc9d3f093a5ea536e6618e1e26bc4eb2cab758fbd82e0aed960326d";

// A manifest of the product "ulmar-edo" for the package bytes.
std::string manifestFor(const std::string& version, const std::string& file, const std::string& package,
                        const std::string& notes = "Новое: проверка обновлений",
                        const std::string& minVersion = {});

// A package: a ZIP archive of the members (stored).
std::string packageOf(const std::vector<edo::ZipEntry>& members);

// Writes a feed folder: the manifest, its signature by the key, and the package.
void writeFeed(const std::string& folder, const ReleaseKey& key, const std::string& manifest,
               const std::string& packageName, const std::string& package);

} // namespace edo::testing
