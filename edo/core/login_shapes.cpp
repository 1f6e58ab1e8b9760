/*
 * Both public checks run through madeOf and differ only in their length limit and in the
 * characters they allow beside ASCII letters and digits.
 */
#include "edo/core/login_shapes.h"

namespace edo {

namespace {

bool isAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool madeOf(const std::string& text, size_t longest, const char* extra) {
    // An empty text would pass the loop below without a single check, so it is refused here.
    if (text.empty() || text.size() > longest)
        return false;
    for (const char c : text) {
        if (isAlnum(c))
            continue;
        bool allowed = false;
        for (const char* e = extra; *e != '\0'; ++e)
            allowed = allowed || c == *e;
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

bool isLoginChallenge(const std::string& text) {
    return madeOf(text, kMaxLoginChallenge, "+/=-_");
}

bool isSessionId(const std::string& text) {
    return madeOf(text, kMaxSessionId, "-_.:+/=");
}

} // namespace edo
