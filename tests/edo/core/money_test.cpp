/*
 * Pins the conversions between text, doubles and 64-bit fixed-point integers: money in hundredths,
 * quantities in thousandths. Each test walks a table of inputs and exact expected integers, with
 * the 64-bit limits among them. Values between two steps round to the nearer one, and halves go
 * away from zero on both sides. At the limits the functions differ: parsing and scaling a double
 * give 0, while adding and subtracting stop at the nearest limit.
 */
#include "edo/core/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ParseMoney, RoundingTable) {
    // Reading is lenient. Point and comma both separate decimals, and plain and no-break spaces
    // are skipped, the latter as UTF-8 or as a single byte. A second separator ends the number, so
    // "1.2.3" is 1.2, or 120. A tab is not skipped, so "\t5" gives 0. The split literals keep the
    // digits after a hex escape from being read as part of it.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"1234.56", 123456},
        {"1 234,56", 123456},
        {"1\xC2\xA0"
         "234,56",
         123456},
        {"1\xA0"
         "234,56",
         123456},
        {"12,3", 1230},
        {"12.", 1200},
        {".5", 50},
        {"+7", 700},
        {"- 5", -500},
        {"1.994", 199},
        {"1.995", 200},
        {"1.999", 200},
        {"-0,005", -1},
        {"1.2.3", 120},
        {"5 руб.", 500},
        {"", 0},
        {"abc", 0},
        {"\t5", 0},
        {"12.3456789", 1235},
        {"-1.995", -200},
        {"92233720368547758.07", std::numeric_limits<int64_t>::max()},
        {"-92233720368547758.08", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [text, kopecks] : cases) {
        // Starts false so that a parser that never writes the flag fails here. Text without a
        // number, such as "abc", must also report success with the value 0.
        bool ok = false;
        EXPECT_EQ(edo::parseMoney(text, &ok), kopecks) << text;
        EXPECT_TRUE(ok) << text;
    }
}

TEST(ParseQuantity, RoundingTable) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"2,5", 2500}, {"0.0005", 1}, {"0.00049", 0}, {"3", 3000}, {"-0.0005", -1}, {"0.9995", 1000}};
    for (const auto& [text, thousandths] : cases)
        EXPECT_EQ(edo::parseQuantity(text), thousandths) << text;
}

TEST(ParseDecimal, RefusesValuesOutside64Bits) {
    // Each entry is a text and its number of decimal places. "92233720368547758.075" cut to two
    // places is exactly the maximum, so only the rounding step overflows. With 19 places the
    // factor 10^19 is above the 64-bit maximum of about 9.22 * 10^18, so even "1" is refused.
    const std::vector<std::pair<std::string, int>> cases = {
        {"92233720368547758.08", 2}, // one kopeck past the maximum
        {"-92233720368547758.09", 2},
        {"99999999999999999999999999999999", 0},
        {"9223372036854775808", 0},
        {"92233720368547758.075", 2}, // rounding carries past the maximum
        {std::string(5000, '9'), 3},
        {"1", 19}, // scale beyond 64 bits
        {"1", -1},
    };
    for (const auto& [text, places] : cases) {
        // Starts true, the opposite of the expected result, so the refusal has to be written by
        // the call.
        bool ok = true;
        EXPECT_EQ(edo::parseDecimal(text, places, &ok), 0) << text;
        EXPECT_FALSE(ok) << text;
    }
    // The limits themselves are accepted. The minimum's magnitude is one more than the maximum, so
    // it cannot be read as a positive int64_t and then negated.
    bool ok = false;
    EXPECT_EQ(edo::parseDecimal("9223372036854775807", 0, &ok), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(ok);
    EXPECT_EQ(edo::parseDecimal("-9223372036854775808", 0, &ok), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(ok);
}

TEST(ToThousandths, HalvesAwayFromZero) {
    // -0.0025 scales to -2.5 and becomes -3. Not-a-number, infinities and values too large after
    // scaling give 0, not a limit. 9.2e15 becomes 9.2e18, just under the maximum of about
    // 9.223e18.
    const std::vector<std::pair<double, int64_t>> cases = {
        {1.5, 1500},
        {0.0005, 1},
        {-0.0025, -3},
        {2.0004, 2000},
        {0.0, 0},
        {-1.0, -1000},
        {std::nan(""), 0},
        {1e300, 0},
        {-1e300, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {9.2e15, 9200000000000000000},
    };
    for (const auto& [x, q] : cases)
        EXPECT_EQ(edo::toThousandths(x), q) << x;
}

TEST(Saturated, SumsAndDifferencesStopAtTheLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t a, b, sum, difference;
    };
    // Mixed signs also cover results that come close to a limit without passing it: -1 - kMin is
    // exactly kMax, while 0 - kMin is one more and is held at kMax.
    const std::vector<Case> cases = {
        {2, 3, 5, -1},          {kMax, 1, kMax, kMax - 1}, {kMax, kMax, kMax, 0},  {kMin, -1, kMin, kMin + 1},
        {kMin, kMin, kMin, 0},  {0, kMin, kMin, kMax}, // -kMin does not fit
        {-1, kMin, kMin, kMax}, {kMax, kMin, -1, kMax},    {kMin, kMax, -1, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edo::saturatedAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(edo::saturatedSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

TEST(FormatFixed, MoneyAndQuantityTables) {
    // Money keeps both decimals. -5 has a whole part of zero, so its sign cannot come from that
    // part.
    const std::vector<std::pair<int64_t, std::string>> money = {
        {123456, "1234.56"},
        {100, "1.00"},
        {0, "0.00"},
        {-5, "-0.05"},
        {-150, "-1.50"},
        {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
        {std::numeric_limits<int64_t>::max(), "92233720368547758.07"},
    };
    for (const auto& [v, text] : money)
        EXPECT_EQ(edo::formatMoney(v), text);
    // Quantities drop trailing zeros of the fraction, and the point too when nothing follows it.
    // Zeros before the point stay: 10000 is "10".
    const std::vector<std::pair<int64_t, std::string>> quantity = {
        {1500, "1.5"}, {2000, "2"}, {1050, "1.05"}, {1, "0.001"}, {0, "0"}, {-250, "-0.25"}, {10000, "10"}};
    for (const auto& [v, text] : quantity)
        EXPECT_EQ(edo::formatQuantity(v), text);
    // The second argument is the number of decimals, the third turns on dropping trailing zeros:
    // -50000 with four decimals is -5.0000, written "-5".
    EXPECT_EQ(edo::formatFixed(5, 4, false), "0.0005");
    EXPECT_EQ(edo::formatFixed(-50000, 4, true), "-5");
    // Formatting and reading back gives the same value.
    for (int64_t v :
         {int64_t(0), int64_t(1), int64_t(-1), int64_t(999), int64_t(-123456789), int64_t(1) << 60})
        EXPECT_EQ(edo::parseMoney(edo::formatMoney(v)), v);
}
