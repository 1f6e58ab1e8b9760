#pragma once
// What a login takes from a server before it signs or sends anything back.
// A sign-in challenge is a short random-looking text; a session id is one
// token that goes into a header. Anything else (a document, XML, a long
// text) is never signed with the organisation's key or sent back.
#include <cstddef>
#include <string>

namespace edo {

// The longest challenge a sign-in signs.
inline constexpr size_t kMaxLoginChallenge = 256;
// The longest session id a login accepts.
inline constexpr size_t kMaxSessionId = 256;

// True for 1 to kMaxLoginChallenge characters, each an ASCII letter, a digit
// or one of "+/=-_".
bool isLoginChallenge(const std::string& text);

// True for 1 to kMaxSessionId characters, each an ASCII letter, a digit or
// one of "-_.:+/=".
bool isSessionId(const std::string& text);

} // namespace edo
