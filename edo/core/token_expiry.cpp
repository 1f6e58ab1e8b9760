/*
 * Turns the expiry time text of a token into seconds comparable with the caller's clock. The
 * layout and digits are checked first, then the ranges, then an optional fraction and zone; the
 * result is 0 for unusable or past times and is otherwise capped.
 */
#include "edo/core/token_expiry.h"

#include "edo/core/dates.h"

namespace edo {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Does no checks itself: the caller must have verified that the range lies inside the text and
// holds only digits.
int number(const std::string& text, size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

constexpr int64_t kLongestAhead = 36000;

} // namespace

int64_t parseTokenExpiry(const std::string& text, int64_t now) {
    // The 19 characters of "YYYY-MM-DDTHH:MM:SS" are the minimum, and this makes the fixed indexes
    // below valid.
    if (text.size() < 19)
        return 0;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return 0;
    for (const size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!isDigit(text[at]))
            return 0;
    }
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    const int hour = number(text, 11, 2);
    const int minute = number(text, 14, 2);
    const int second = number(text, 17, 2);
    // Second 60 is let through, as in a leap second.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    int64_t value = parseIsoDateTime(text.substr(0, 19));

    size_t i = 19;
    // Fractional digits are skipped, so the time is cut to the whole second.
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    // Text without a zone keeps the value as parsed.
    if (i < text.size()) {
        if (text[i] == 'Z') {
            ++i;
        } else if (text[i] == '+' || text[i] == '-') {
            const bool ahead = text[i] == '+';
            ++i;
            if (i + 2 > text.size() || !isDigit(text[i]) || !isDigit(text[i + 1]))
                return 0;
            const int hours = number(text, i, 2);
            i += 2;
            if (i < text.size() && text[i] == ':')
                ++i;
            if (i + 2 > text.size() || !isDigit(text[i]) || !isDigit(text[i + 1]))
                return 0;
            const int minutes = number(text, i, 2);
            i += 2;
            if (hours > 23 || minutes > 59)
                return 0;
            const int64_t offset = (hours * 60 + minutes) * 60;
            // Converts local time to UTC: 12:00:00+03:00 has an offset of 10800 seconds, which is
            // subtracted to give 09:00:00.
            value += ahead ? -offset : offset;
        } else {
            return 0;
        }
        if (i != text.size())
            return 0;
    }
    if (value <= now)
        return 0;
    // With now = 1000, a value of 50000 is cut to 37000, while 20000 is returned unchanged.
    return value > now + kLongestAhead ? now + kLongestAhead : value;
}

} // namespace edo
