#pragma once
// Small helpers every operator connection uses: raw-text JSON lookups for the
// bodies some operators read without a parser, the operator name behind a
// box id, the path-segment rules for ids that go into request paths, and the
// masking of secrets in body excerpts that may reach a status detail.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/op_status.h"

namespace edo {

// The body of a JSON string literal (no surrounding quotes).
std::string jsonEscape(const std::string& text);
// The value of the first member with that key found by text search; strings
// unescaped, scalars as written, objects and arrays as "".
std::string jsonFindString(const std::string& json, const std::string& key);
// The raw text of the first object value with that key, braces included.
std::string jsonFindObject(const std::string& json, const std::string& key);

// The whole file as raw bytes; empty when it cannot be opened.
std::vector<uint8_t> readWholeFile(const std::string& path);

// Display name of the operator whose box ids begin like this one.
std::string operatorNameByBoxId(const std::string& boxId);

// An id that goes into a request path must stay one path segment: ids with
// "/", "?", "#" or ".." are refused with code 15 before any request is made.
bool checkPathId(const std::string& id, OpStatus& status);
// Percent-encodes every byte but the unreserved ones (letters, digits, "-._~").
std::string encodePathSegment(const std::string& id);

// The text with the values of token-like members ("token", "access_token",
// "refresh_token", "uuidToken", passwords, secrets, API keys) replaced by
// "***", so that a body excerpt can be shown or stored safely.
std::string maskSecrets(const std::string& body);

} // namespace edo

namespace edo {

// True for the names and addresses of this computer: "localhost",
// 127.0.0.0/8 and "::1". Plain http is allowed only to these.
bool isLoopbackHost(const std::string& host);

// The file of extra certificate authorities that HTTPS clients trust instead
// of the system's store; empty (the default) means the system's store.
// Tests point it at a CA they make at run time.
void setTrustedCaFile(const std::string& path);
const std::string& trustedCaFile();

} // namespace edo
