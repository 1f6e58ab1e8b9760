#pragma once
// Small helpers every operator connection uses: raw-text JSON lookups for the
// bodies some operators read without a parser, and the operator name behind
// a box id. JSON escaping lives with the JSON value (edo/core/json.h); path
// ids, secret masking and the loopback rule with the HTTP client
// (edo/net/http_client.h).
#include <string>

#include "edo/core/json.h"

namespace edo {

// The value of the first member with that key found by text search; strings
// unescaped, scalars as written, objects and arrays as "".
std::string jsonFindString(const std::string& json, const std::string& key);
// The raw text of the first object value with that key, braces included.
std::string jsonFindObject(const std::string& json, const std::string& key);

// Display name of the operator whose box ids begin like this one.
std::string operatorNameByBoxId(const std::string& boxId);

} // namespace edo
