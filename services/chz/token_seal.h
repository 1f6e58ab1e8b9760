#pragma once
// The cached access token at rest: AES-256-GCM under a key of the current
// user, written as Base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
// The key itself lives in the user's secret store, never in chz.db.
#include <optional>
#include <string>

namespace brevanta::services::chz {

inline constexpr size_t kTokenKeySize = 32;

// A fresh random key of kTokenKeySize bytes; empty when the system's random
// source fails.
std::string makeTokenKey();

// The sealed text; empty when the key is not kTokenKeySize bytes or
// encryption fails.
std::string sealToken(const std::string& key, const std::string& token);

// The token, or nothing when the text was not sealed under this key, was
// changed, or is not Base64 of a sealed token at all.
std::optional<std::string> openToken(const std::string& key, const std::string& sealed);

} // namespace brevanta::services::chz
