/*
 * Seals a short text with AES-256-GCM and opens it again, through OpenSSL's EVP calls. Both
 * directions work on one buffer of nonce, ciphertext and tag, and pass kPurpose as additional data
 * that is authenticated but not stored. A failure at any step yields an empty result, never a
 * partial one. No state is kept between calls; the key comes from the caller each time.
 */
#include "services/chz/token_seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "edo/core/text.h"

namespace brevanta::services::chz {

namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Bound into every seal, so that a value sealed for another purpose under
// the same key does not open as a token.
const unsigned char kPurpose[] = "chz.db token v1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

std::string makeTokenKey() {
    std::string key(kTokenKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        return {};
    return key;
}

std::string sealToken(const std::string& key, const std::string& token) {
    if (key.size() != kTokenKeySize)
        return {};
    // GCM ciphertext is as long as its text, so the size is known beforehand: a token of 100 bytes
    // takes 128, or 172 characters of Base64.
    std::vector<uint8_t> out(kNonceSize + token.size() + kTagSize);
    // The nonce must be fresh for each seal, since GCM loses its protection when one repeats under
    // the same key.
    if (RAND_bytes(out.data(), kNonceSize) != 1)
        return {};
    CipherContext ctx = newContext();
    int length = 0;
    // The order matters: cipher, nonce length, then key and nonce, then the purpose (a null output
    // marks it as additional data), then the token. The tag exists only after the final call. The
    // purpose goes in without its terminating zero, 15 bytes, and openToken must pass the same
    // ones.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, kPurpose, sizeof kPurpose - 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &length, bytes(token),
                          static_cast<int>(token.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + kNonceSize + token.size()) != 1)
        return {};
    return edo::base64Encode(out);
}

std::optional<std::string> openToken(const std::string& key, const std::string& sealed) {
    if (key.size() != kTokenKeySize)
        return std::nullopt;
    std::vector<uint8_t> in = edo::base64Decode(sealed);
    // Keeps the subtraction below from wrapping around. Exactly 28 bytes is allowed and stands for
    // an empty token.
    if (in.size() < size_t(kNonceSize + kTagSize))
        return std::nullopt;
    const size_t textSize = in.size() - kNonceSize - kTagSize;
    std::string token(textSize, '\0');
    CipherContext ctx = newContext();
    int length = 0;
    auto* tokenBytes = reinterpret_cast<unsigned char*>(token.data());
    // Mirrors sealToken, except that the tag is handed over before the final call, which compares
    // it. Until that call succeeds the deciphered bytes in token are unproven, so a failure drops
    // them.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), in.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, kPurpose, sizeof kPurpose - 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), tokenBytes, &length, in.data() + kNonceSize,
                          static_cast<int>(textSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in.data() + kNonceSize + textSize) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), tokenBytes + length, &length) != 1)
        return std::nullopt;
    return token;
}

} // namespace brevanta::services::chz
