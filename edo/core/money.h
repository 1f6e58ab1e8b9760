#pragma once
// Money (kopecks) and quantities (thousandths of a unit) as signed 64-bit
// integers: reading decimal texts exactly and writing them back.
// Conversions never depend on the C library's locale.
#include <cstdint>
#include <string>

namespace edo {

// Reads a decimal text (',' or '.' as separator, blanks and no-break spaces
// ignored) scaled by 10^places, rounding the first dropped digit half up.
// A text without digits gives 0. A value that does not fit a signed 64-bit
// integer gives 0 and sets *ok to false; *ok is true otherwise.
int64_t parseDecimal(const std::string& text, int places, bool* ok = nullptr);
int64_t parseMoney(const std::string& text, bool* ok = nullptr);    // kopecks
int64_t parseQuantity(const std::string& text, bool* ok = nullptr); // thousandths

// a + b and a - b, or the nearer 64-bit limit when the result does not fit:
// sums of amounts read from documents never wrap round.
int64_t saturatedAdd(int64_t a, int64_t b);
int64_t saturatedSub(int64_t a, int64_t b);

// Nearest quantity in thousandths, halves away from zero. NaN and values
// outside the 64-bit range give 0.
int64_t toThousandths(double x);

// Decimal text of value / 10^places (places >= 1); trim drops trailing zeros.
std::string formatFixed(int64_t value, int places, bool trim);
std::string formatMoney(int64_t kopecks);        // always two decimals
std::string formatQuantity(int64_t thousandths); // no trailing zeros

} // namespace edo
