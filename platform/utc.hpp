// Moments as text: the one writer and the one reader of UTC timestamps, for the station's
// stores, the central server, the check and the export.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// A moment split into calendar fields (UTC; local time once the offset is added).
struct CivilTime {
  int year = 1970, month = 1, day = 1;
  int dayOfWeek = 4;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Milliseconds since 1970-01-01 00:00 UTC, in the proleptic Gregorian calendar.
CivilTime CivilOf(int64_t unixMs);

enum class UtcPrecision { Millisecond, Second };
// 'YYYY-MM-DDTHH:MM:SS.mmmZ' ('YYYY-MM-DDTHH:MM:SSZ' to the second, rounding down).
std::string UtcText(int64_t unixMs, UtcPrecision precision = UtcPrecision::Millisecond);
// Either form back to milliseconds. False, with unixMs untouched, for any other text and for a
// moment no calendar has (31 April, 29 February of a common year, hour 24, second 60).
bool ParseUtcText(std::string_view text, int64_t& unixMs);
// 'YYYY-MM-DD' to the day number since 1970-01-01; false, with day untouched, as above.
bool ParseDateText(std::string_view text, int64_t& day);

}  // namespace plat
