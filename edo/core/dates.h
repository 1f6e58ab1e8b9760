#pragma once
// Dates and the clock. Every moment is Unix seconds in UTC; 0 or less means
// no date. No time zone is ever applied.
#include <cstdint>
#include <functional>
#include <string>

namespace edo {

// Current time in Unix seconds: the system clock, or the clock set for tests.
int64_t now();

// Test seam: replaces the clock behind now(); an empty function restores the
// system clock.
void setClock(std::function<int64_t()> clock);

// Days from 1970-01-01 to (year, month index 0-11, day from 1).
int64_t daysSinceEpoch(int year, int monthIndex, int day);

// "DD.MM.YYYY" (anything after byte 9 ignored) to 00:00 UTC of that day; 0 when unreadable.
int64_t parseDate(const std::string& text);
// "YYYY-MM-DDTHH:MM:SS" with anything after it, taken as UTC; 0 when unreadable.
int64_t parseIsoDateTime(const std::string& text);

// "DD.MM.YYYY" of the UTC day; "" for a moment of 0 or less.
std::string formatDate(int64_t moment);
// "YYYY-MM-DDTHH:MM:SSZ"; "" for a moment of 0 or less.
std::string formatIsoUtc(int64_t moment);

} // namespace edo
