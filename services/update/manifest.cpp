/*
 * Proves a detached Ed25519 signature over the raw manifest bytes, turns those bytes into a
 * checked Manifest, and orders dotted version texts. parseManifest does not look at the signature,
 * so verifyManifestSignature has to succeed on the same bytes first. Signature and key both pass
 * through fromHex, and the parsers fill their outputs only after the last check, so a failure
 * leaves the caller's old value in place.
 */
#include "services/update/manifest.h"

#include "edo/core/json.h"

#include <limits>
#include <memory>

#include <openssl/evp.h>

namespace brevanta::services::update {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of one dotted part from position i (moved past the part and its dot).
int64_t nextPart(const std::string& text, size_t& i) {
    int64_t value = 0;
    for (; i < text.size() && text[i] != '.'; ++i) {
        // Characters other than digits are dropped, not treated as an end: the part "2-rc3" reads
        // as 23, and a part without digits as 0.
        const char c = text[i];
        if (c < '0' || c > '9')
            continue;
        const int digit = c - '0';
        // An absurdly long part stays at the largest value instead of wrapping.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            value = std::numeric_limits<int64_t>::max();
        else
            value = value * 10 + digit;
    }
    // Steps over the dot, so the next call starts at the next part; at the end of the text i
    // equals its size, which ends the loop in compareVersions.
    if (i < text.size())
        ++i;
    return value;
}

} // namespace

bool fromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    // The first digit of a pair waits here, -1 meaning none: for "a3" high becomes 10, then 10 *
    // 16 + 3 gives the byte 163. White space may stand even inside a pair.
    int high = -1;
    for (const char c : text) {
        if (isCSpace(c))
            continue;
        const int v = edo::hexDigitValue(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    bytes = std::move(out);
    return true;
}

bool verifyManifestSignature(const std::string& manifestBytes, const std::string& signatureHex,
                             const std::string& keyHex, std::string& error) {
    std::vector<uint8_t> signature;
    if (!fromHex(signatureHex, signature) || signature.size() != 64) {
        error = "подпись манифеста повреждена";
        return false;
    }
    std::vector<uint8_t> key;
    if (!fromHex(keyHex, key) || key.size() != 32) {
        error = "в программе нет ключа выпуска";
        return false;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) {
        error = "ключ выпуска не принят";
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes the message in one call and no separate digest, hence the null digest
    // argument. Only 1 means a match; 0 and negative results both count as failure.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(manifestBytes.data()),
                                     manifestBytes.size()) == 1;
    if (!ok) {
        error = "подпись манифеста не сходится — выпуск не от «Улмара» или изменён";
        return false;
    }
    return true;
}

bool parseManifest(const std::string& bytes, Manifest& manifest, std::string& error) {
    std::string parseError;
    const edo::JsonValue json = edo::parseJson(bytes, &parseError);
    if (!json.isObject()) {
        error = "манифест обновления не разобран: " + parseError;
        return false;
    }
    Manifest m;
    m.product = json.get("product").asString();
    m.version = json.get("version").asString();
    m.file = json.get("file").asString();
    m.size = json.get("size").asInt64(0);
    m.sha256 = json.get("sha256").asString();
    // package.cpp compares digests as text, so upper-case letters are lowered here once.
    for (char& c : m.sha256) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    m.notes = json.get("notes").asString();
    m.published = json.get("published").asString();
    m.minVersion = json.get("min_version").asString();
    if (m.product != "ulmar-edo") {
        error = "манифест не от «Улмар ЭДО»";
        return false;
    }
    if (m.version.empty() || m.file.empty() || m.size <= 0 || m.sha256.size() != 64) {
        error = "в манифесте нет версии, пакета, размера или SHA-256";
        return false;
    }
    if (m.size > kMaxPackageSize) {
        error = "в манифесте пакет больше " + std::to_string(kMaxPackageSize) + " байт";
        return false;
    }
    // The explicit length 3 keeps the NUL in the search set; without it the literal would end
    // after the backslash. downloadPackage appends this name to its folder, so it must be a single
    // plain name.
    if (m.file.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        m.file.find("..") != std::string::npos) {
        error = "в манифесте недопустимое имя пакета";
        return false;
    }
    manifest = std::move(m);
    return true;
}

int compareVersions(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    // Runs until both texts are used up: "1.2" against "1.2.0" compares 0 with 0 last and gives 0,
    // while "1.10" against "1.9" gives 1 because 10 exceeds 9.
    while (i < a.size() || j < b.size()) {
        const int64_t x = i < a.size() ? nextPart(a, i) : 0;
        const int64_t y = j < b.size() ? nextPart(b, j) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace brevanta::services::update
