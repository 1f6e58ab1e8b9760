/*
 * Converts between Unix seconds and calendar text by integer arithmetic alone, without the C
 * library's time zone functions. The parsers cut fixed columns with fieldValue and count days with
 * daysSinceEpoch; the formatters go the other way through toCivil. The replaceable clock behind
 * now() is the only shared state that changes, and a mutex guards it.
 */
#include "edo/core/dates.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace edo {

namespace {

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

// Built on first use, so that a clock can be set or read even while other static objects are being
// initialised.
std::function<int64_t()>& clockOverride() {
    static std::function<int64_t()> clock;
    return clock;
}

const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Leap years in [1, y].
int64_t leapsUpTo(int64_t y) {
    return y / 4 - y / 100 + y / 400;
}

// atoi over exactly [from, from + count): optional blanks and sign, then digits.
int fieldValue(const std::string& text, size_t from, size_t count) {
    // The caller makes sure that from + count lies within the text. A field without digits gives
    // 0, which the parsers refuse as a day, month or year.
    size_t i = from;
    const size_t end = from + count;
    while (i < end && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int v = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

struct Civil {
    int64_t year;
    int month; // 1-12
    int day;
    int hour;
    int minute;
    int second;
};

// Breaks a moment down into UTC calendar fields (days-to-civil, proleptic Gregorian).
Civil toCivil(int64_t moment) {
    int64_t days = moment / 86400;
    int64_t secs = moment % 86400;
    // Division truncates towards zero, so a moment before 1970 is moved down: -1 becomes second
    // 86399 of day -1.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Counts days from 1 March of year 0. With years starting in March the leap day comes last,
    // and 146097 days make one 400-year era. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy
    // 306 and mp 10, which is 1 January 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {y,
            m,
            d,
            static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60),
            static_cast<int>(secs % 60)};
}

} // namespace

int64_t now() {
    // Copied under the lock and called outside it, so a clock that itself calls now() or
    // setClock() does not deadlock.
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex());
        clock = clockOverride();
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(clockMutex());
    clockOverride() = std::move(clock);
}

int64_t daysSinceEpoch(int year, int monthIndex, int day) {
    // The days of the years 1970 .. year-1, in closed form.
    const int64_t y = year;
    // For 1 March 2024: 54 * 365 + (490 - 477) = 19723, then 59 for the month, 1 for the leap day
    // and 0 for the day, 19783 in all.
    int64_t days = (y - 1970) * 365 + (leapsUpTo(y - 1) - leapsUpTo(1969));
    if (monthIndex >= 0 && monthIndex < 12)
        days += kDaysBefore[monthIndex];
    if (monthIndex > 1 && isLeap(y))
        days += 1;
    return days + day - 1;
}

int64_t parseDate(const std::string& text) {
    // The year ends at byte 10, so this check keeps every field inside the text. The separators
    // are not compared.
    if (text.size() < 10)
        return 0;
    const int day = fieldValue(text, 0, 2);
    const int month = fieldValue(text, 3, 2);
    const int year = fieldValue(text, 6, 4);
    // Years before 1970 are outside the readers' range.
    if (day <= 0 || month < 1 || month > 12 || year < 1970)
        return 0;
    return daysSinceEpoch(year, month - 1, day) * 86400;
}

int64_t parseIsoDateTime(const std::string& text) {
    // The seconds end at byte 19; whatever follows, an offset included, does not change the
    // result.
    if (text.size() < 19)
        return 0;
    const int year = fieldValue(text, 0, 4);
    const int month = fieldValue(text, 5, 2);
    const int day = fieldValue(text, 8, 2);
    const int hours = fieldValue(text, 11, 2);
    const int minutes = fieldValue(text, 14, 2);
    const int seconds = fieldValue(text, 17, 2);
    if (day <= 0 || month < 1 || month > 12 || year < 1970)
        return 0;
    return daysSinceEpoch(year, month - 1, day) * 86400 + int64_t(hours) * 3600 + int64_t(minutes) * 60 +
           seconds;
}

std::string formatDate(int64_t moment) {
    if (moment <= 0)
        return {};
    const Civil c = toCivil(moment);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", c.day, c.month, static_cast<long long>(c.year));
    return buf;
}

std::string formatIsoUtc(int64_t moment) {
    if (moment <= 0)
        return {};
    const Civil c = toCivil(moment);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.year),
                  c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

} // namespace edo
