/*
 * Pins down the date helpers: the day count, the parsers, the writers and the clock behind now().
 * Moments are whole seconds since 1970 in UTC, and 0 also stands for "no date": the parsers return
 * it for rejected text, and the writers turn it into an empty string. The last test swaps the
 * shared clock, so it has to put the real one back.
 */
#include "edo/core/dates.h"

#include <gtest/gtest.h>

#include <ctime>

// The month is zero-based, as in tm_mon. 2100 has no leap day while 2000 and 2400 do, so the
// century rule is covered.
TEST(Dates, DaysSinceEpochAgreesWithTimegm) {
    for (int year : {1970, 1971, 1999, 2000, 2023, 2024, 2100, 2400}) {
        for (int month = 0; month < 12; ++month) {
            std::tm tm{};
            tm.tm_year = year - 1900;
            tm.tm_mon = month;
            tm.tm_mday = 15;
            EXPECT_EQ(edo::daysSinceEpoch(year, month, 15) * 86400, int64_t(timegm(&tm)))
                << year << "-" << month;
        }
    }
}

// The fields are read at fixed places and the separators are not checked: "7..03.2024" has the day
// "7." and reads as 7 March. The day is not held to the month's length either: 31.02.2023 runs on
// to 3 March.
TEST(Dates, ParseDateTable) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"29.02.2024", 1709164800},
        {"31.12.2024", 1735603200},
        {"31.12.2024 10:00", 1735603200},
        {"00.01.2024", 0},
        {"01.00.2024", 0},
        {"01.13.2024", 0},
        {"01.01.0000", 0},
        {"5.3.2024", 0},
        {"31.02.2023", 1677801600},
        {"01.01.1970", 0},
        {"02.01.1970", 86400},
        {"7..03.2024", 1709769600},
        {".7.03.2024", 0},
        {"01-03-2024", 1709251200},
        {"15.06.1969", 0},
        {"", 0},
        {"aa.bb.cccc", 0},
    };
    for (const auto& [text, moment] : cases)
        EXPECT_EQ(edo::parseDate(text), moment) << text;
}

// The fraction and the offset are ignored, so 10:20:30.123+03:00 gives the same moment as
// 10:20:30Z. Hour 24 runs on to midnight of 2 March.
TEST(Dates, ParseIsoDateTimeTable) {
    const int64_t march1 = 1709288430; // 2024-03-01 10:20:30 UTC
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"2024-03-01T10:20:30Z", march1},    {"2024-03-01T10:20:30.123+03:00", march1},
        {"2024-03-01 10:20:30", march1},     {"2024-03-01", 0},
        {"2024-03-01T24:00:00", 1709337600}, {"2024-13-01T00:00:00", 0},
        {"1969-12-31T23:59:59", 0},          {"2000-02-29T00:00:00", 951782400},
    };
    for (const auto& [text, moment] : cases)
        EXPECT_EQ(edo::parseIsoDateTime(text), moment) << text;
}

TEST(Dates, Writers) {
    EXPECT_EQ(edo::formatDate(1709164800), "29.02.2024");
    EXPECT_EQ(edo::formatDate(1709164800 + 86399), "29.02.2024");
    EXPECT_EQ(edo::formatDate(0), "");
    EXPECT_EQ(edo::formatDate(-5), "");
    EXPECT_EQ(edo::formatIsoUtc(1709288430), "2024-03-01T10:20:30Z");
    EXPECT_EQ(edo::formatIsoUtc(0), "");
    EXPECT_EQ(edo::formatIsoUtc(1), "1970-01-01T00:00:01Z");
    EXPECT_EQ(edo::formatIsoUtc(253402300799), "9999-12-31T23:59:59Z");
    // Every day of a few years survives a write and a read.
    for (int64_t day = 1; day < 365 * 4 + 1; ++day) {
        // One hour past midnight: formatDate drops it, formatIsoUtc keeps it. Day 19000 is 8
        // January 2022, so the loop crosses 29 February 2024.
        const int64_t moment = (19000 + day) * 86400 + 3600;
        EXPECT_EQ(edo::parseDate(edo::formatDate(moment)), (19000 + day) * 86400);
        EXPECT_EQ(edo::parseIsoDateTime(edo::formatIsoUtc(moment)), moment);
    }
}

TEST(Dates, ClockSeam) {
    const int64_t before = edo::now();
    EXPECT_GT(before, 1700000000);
    int64_t fake = 1709288430;
    edo::setClock([&fake] { return fake++; });
    EXPECT_EQ(edo::now(), 1709288430);
    EXPECT_EQ(edo::now(), 1709288431);
    // The fake clock refers to a local variable, so it must go before the test returns.
    edo::setClock(nullptr);
    EXPECT_GE(edo::now(), before);
}
