#pragma once
// Reading the expiry time that the marking system gives with a token.
#include <cstdint>
#include <string>

namespace edo {

// Unix seconds of an ISO 8601 date-time ("YYYY-MM-DD", 'T' or a blank,
// "hh:mm:ss", an optional fraction after '.', then nothing, "Z" or a
// +hh[:]mm / -hh[:]mm offset). 0 when the text is malformed, a field is out
// of range, or the time is not after `now`; a time more than ten hours after
// `now` is returned as now + 36000.
int64_t parseTokenExpiry(const std::string& text, int64_t now);

} // namespace edo
