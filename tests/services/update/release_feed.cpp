#include "tests/services/update/release_feed.h"

#include "edo/core/sha256.h"

#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

namespace edo::testing {

namespace {

std::string toHex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

ReleaseKey::ReleaseKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1)
        EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
}

ReleaseKey::ReleaseKey(const std::string& seedHex) {
    if (seedHex.size() != 64)
        return;
    unsigned char seed[32];
    for (size_t i = 0; i < 32; ++i)
        seed[i] = static_cast<unsigned char>(std::stoi(seedHex.substr(i * 2, 2), nullptr, 16));
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
}

ReleaseKey::~ReleaseKey() {
    EVP_PKEY_free(key_);
}

std::string ReleaseKey::publicHex() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (!key_ || EVP_PKEY_get_raw_public_key(key_, raw, &size) != 1)
        return {};
    return toHex(raw, size);
}

std::string ReleaseKey::signHex(const std::string& bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t size = sizeof signature;
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                    EVP_DigestSign(ctx, signature, &size,
                                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? toHex(signature, size) : std::string();
}

std::string manifestFor(const std::string& version, const std::string& file, const std::string& package,
                        const std::string& notes, const std::string& minVersion) {
    std::string text = "{\n  \"product\": \"ulmar-edo\",\n  \"version\": \"" + version +
                       "\",\n  \"file\": \"" + file + "\",\n  \"size\": " + std::to_string(package.size()) +
                       ",\n  \"sha256\": \"" + edo::sha256(package) + "\",\n  \"notes\": \"" + notes +
                       "\",\n  \"published\": \"2025-03-01\"";
    if (!minVersion.empty())
        text += ",\n  \"min_version\": \"" + minVersion + "\"";
    return text + "\n}\n";
}

std::string packageOf(const std::vector<edo::ZipEntry>& members) {
    return edo::writeZip(members);
}

void writeFeed(const std::string& folder, const ReleaseKey& key, const std::string& manifest,
               const std::string& packageName, const std::string& package) {
    write(folder + "/manifest.json", manifest);
    write(folder + "/manifest.sig", key.signHex(manifest) + "\n");
    if (!packageName.empty())
        write(folder + "/" + packageName, package);
}

} // namespace edo::testing
