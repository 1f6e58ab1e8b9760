/*
 * Turns decimal texts into scaled 64-bit integers and back, the texts never passing through
 * floating point. parseDecimal first tries readPlainDecimal; a text that one refuses is cleaned,
 * read in 128 bits, rounded and checked against the range. The money functions fix two places and
 * the quantity functions three, so a value must be written back by the partner of its reader. A
 * refused text gives 0, which only the ok flag tells from a real zero.
 */
#include "edo/core/money.h"

#include <cmath>
#include <limits>

namespace edo {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Blanks and no-break spaces (UTF-8 C2 A0 or a lone A0) dropped, commas made points.
std::string cleanDecimal(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x20 || b == 0xA0)
            continue;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        s.push_back(b == ',' ? '.' : static_cast<char>(b));
    }
    return s;
}

std::string unsignedText(uint64_t m) {
    char buf[24];
    int n = 0;
    // Digits come out lowest first and are reversed below; the body runs once even for 0, which
    // gives "0".
    do {
        buf[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    std::string s;
    s.reserve(n);
    while (n > 0)
        s.push_back(buf[--n]);
    return s;
}

// The usual text of a number in a document: an optional sign, 1 to 15 digits
// and, optionally, a point with 1 to places digits, nothing else; places is
// at most 3. Such a text needs no cleaning, rounding or range check, and the
// general reading below gives exactly this value for it. False for any other
// text.
bool readPlainDecimal(const std::string& text, int places, int64_t& value) {
    const size_t n = text.size();
    // A sign, 15 digits, a point and 3 decimals make 20 characters. An accepted magnitude
    // therefore stays below 10^18 and fits the signed result.
    if (places < 0 || places > 3 || n == 0 || n > 20)
        return false;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+')
        ++i;
    const size_t intStart = i;
    uint64_t magnitude = 0;
    while (i < n && isDigit(text[i]))
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i++] - '0');
    const size_t intDigits = i - intStart;
    // A longer run of digits may have wrapped the unsigned magnitude by now; it is refused here,
    // before the value is used.
    if (intDigits == 0 || intDigits > 15)
        return false;
    int taken = 0;
    if (i < n) {
        if (text[i] != '.')
            return false;
        ++i;
        for (; i < n && isDigit(text[i]); ++i, ++taken)
            magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        if (i < n || taken == 0 || taken > places)
            return false;
    }
    // Missing decimals are filled with zeros: "12.5" with places 3 arrives as 125 with one digit
    // taken and becomes 12500.
    for (; taken < places; ++taken)
        magnitude *= 10;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

} // namespace

int64_t parseDecimal(const std::string& text, int places, bool* ok) {
    if (ok)
        *ok = true;
    auto refuse = [ok]() -> int64_t {
        if (ok)
            *ok = false;
        return 0;
    };
    // With at most 18 places, an integer part below 2^64 times the scale still fits 128 bits.
    if (places < 0 || places > 18)
        return refuse();
    if (int64_t value = 0; readPlainDecimal(text, places, value))
        return value;

    const std::string s = cleanDecimal(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    // The magnitude is built in 128 bits and checked against the 64-bit range;
    // anything past 2^64 is already out of range, so accumulation stops there.
    using Wide = unsigned __int128;
    const Wide kTooBig = Wide(1) << 64;
    Wide integer = 0;
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        if (!overflow) {
            integer = integer * 10 + static_cast<unsigned>(s[i] - '0');
            if (integer >= kTooBig)
                overflow = true;
        }
    }
    Wide fraction = 0;
    int taken = 0;
    if (i < s.size() && s[i] == '.' && i + 1 < s.size()) {
        ++i;
        bool roundUp = false;
        int read = 0;
        for (; i < s.size() && isDigit(s[i]); ++i, ++read) {
            if (read < places) {
                fraction = fraction * 10 + static_cast<unsigned>(s[i] - '0');
                ++taken;
            } else if (read == places) {
                roundUp = s[i] >= '5';
            }
        }
        for (; taken < places; ++taken)
            fraction *= 10;
        // Only the first dropped digit decides. The carry needs no special case: "0.995" with
        // places 2 has fraction 99, which becomes 100, and the sum below makes that 1.00. The sign
        // is applied later, so "-0.995" gives -100.
        if (roundUp)
            fraction += 1;
    }
    if (overflow)
        return refuse();
    Wide scale = 1;
    for (int k = 0; k < places; ++k)
        scale *= 10;
    const Wide magnitude = integer * scale + fraction;
    // The negative side reaches one further, to 2^63. That magnitude has no positive int64_t, so
    // the negation below is done in unsigned arithmetic.
    const Wide limit = negative ? (Wide(1) << 63) : (Wide(1) << 63) - 1;
    if (magnitude > limit)
        return refuse();
    if (negative)
        return static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude));
    return static_cast<int64_t>(magnitude);
}

int64_t parseMoney(const std::string& text, bool* ok) {
    return parseDecimal(text, 2, ok);
}

int64_t parseQuantity(const std::string& text, bool* ok) {
    return parseDecimal(text, 3, ok);
}

int64_t saturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t saturatedSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    // Subtracting a negative b can only overflow upwards, a positive one only downwards.
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

int64_t toThousandths(double x) {
    // The cast below cuts towards zero, so half a unit is added away from zero first: 0.0625 gives
    // 62.5, then 63, and -0.0625 gives -63.
    const double r = x < 0 ? x * 1000.0 - 0.5 : x * 1000.0 + 0.5;
    // Outside the 64-bit range (and NaN) the conversion would be undefined.
    if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0))
        return 0;
    return static_cast<int64_t>(r);
}

std::string formatFixed(int64_t value, int places, bool trim) {
    const std::string sign = value < 0 ? "-" : "";
    // Negated as unsigned, so that the lowest int64_t has a magnitude too.
    const uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = unsignedText(m);
    if (places < 1)
        return sign + digits;
    const size_t n = static_cast<size_t>(places);
    // Leaves at least one digit before the point: 5 with places 2 becomes "005" and is written
    // "0.05".
    if (digits.size() <= n)
        digits.insert(0, n + 1 - digits.size(), '0');
    const std::string integer = digits.substr(0, digits.size() - n);
    std::string fraction = digits.substr(digits.size() - n);
    if (trim) {
        // One digit is kept for the test below: 1500 with places 3 gives "1.5", while 2000 is left
        // with "0" and gives "2".
        while (fraction.size() > 1 && fraction.back() == '0')
            fraction.pop_back();
        if (fraction == "0")
            return sign + integer;
    }
    return sign + integer + "." + fraction;
}

std::string formatMoney(int64_t kopecks) {
    return formatFixed(kopecks, 2, false);
}

std::string formatQuantity(int64_t thousandths) {
    return formatFixed(thousandths, 3, true);
}

} // namespace edo
