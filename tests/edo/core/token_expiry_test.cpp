// Reading a token's expiry time: accepted forms, zones, range checks, the
// ten-hour cap and times that are not ahead.
#include <gtest/gtest.h>

#include "edo/core/dates.h"
#include "edo/core/token_expiry.h"

namespace {

// 2025-03-01T00:00:00Z
constexpr int64_t kDay = 1740787200;

TEST(TokenExpiry, FormsAndZones) {
    const int64_t now = kDay;
    struct Case {
        const char* text;
        int64_t expected;
    };
    for (const Case& c : {
             Case{"2025-03-01T09:00:00Z", kDay + 9 * 3600},
             Case{"2025-03-01T09:00:00", kDay + 9 * 3600},
             Case{"2025-03-01 09:00:00.123456Z", kDay + 9 * 3600},
             Case{"2025-03-01T09:00:00.Z", kDay + 9 * 3600},
             Case{"2025-03-01T12:00:00+03:00", kDay + 9 * 3600},
             Case{"2025-03-01T12:00:00+0300", kDay + 9 * 3600},
             Case{"2025-03-01T06:30:00-02:30", kDay + 9 * 3600},
             Case{"2025-03-01T12:00:00+03", 0},
             Case{"2025-03-01T12:00:00 MSK", 0},
             Case{"2025-03-01T12:00:00Zx", 0},
             Case{"2025-03-01T12:00:00+24:00", 0},
             Case{"2025-03-01T12:00:00+03:60", 0},
             Case{"2025-03-01X09:00:00", 0},
             Case{"2025-3-01T09:00:00Z", 0},
             Case{"2025-03-01T09:00", 0},
             Case{"", 0},
             Case{"2025-13-01T09:00:00", 0},
             Case{"2025-03-32T09:00:00", 0},
             Case{"2025-03-01T24:00:00", 0},
             Case{"2025-03-01T09:60:00", 0},
             Case{"2025-03-01T09:00:61", 0},
             Case{"2025-03-01T09:00:60", kDay + 9 * 3600 + 60},
         }) {
        EXPECT_EQ(edo::parseTokenExpiry(c.text, now), c.expected) << c.text;
    }
}

TEST(TokenExpiry, AheadOnlyAndCapped) {
    // Not after now: 0; exactly now: 0; a second later: itself.
    EXPECT_EQ(edo::parseTokenExpiry("2025-03-01T00:00:00Z", kDay), 0);
    EXPECT_EQ(edo::parseTokenExpiry("2025-02-28T23:59:59Z", kDay), 0);
    EXPECT_EQ(edo::parseTokenExpiry("2025-03-01T00:00:01Z", kDay), kDay + 1);
    // Eleven hours ahead is capped at ten.
    EXPECT_EQ(edo::parseTokenExpiry("2025-03-01T11:00:00Z", kDay), kDay + 36000);
    EXPECT_EQ(edo::parseTokenExpiry("2025-03-01T10:00:00Z", kDay), kDay + 36000);
    // The 30th of February runs into March.
    const int64_t before = edo::parseIsoDateTime("2025-03-02T00:00:00") - 3600;
    EXPECT_EQ(edo::parseTokenExpiry("2025-02-30T00:00:00Z", before), before + 3600);
    // A year before 1970 never counts.
    EXPECT_EQ(edo::parseTokenExpiry("1969-12-31T23:59:59Z", -100), 0);
}

} // namespace
