// Times as the protocol database stores them and as the outputs show them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zexp {

// 'YYYY-MM-DDTHH:MM:SS.mmmZ' (the milliseconds may be left out) to milliseconds since 1970.
bool ParseUtc(std::string_view text, int64_t& ms);
// 'YYYY-MM-DD' to the day number since 1970-01-01.
bool ParseDate(std::string_view text, int64_t& day);
// 'YYYY-MM-DD HH:MM:SS' of the given milliseconds since 1970 (already shifted to local time).
std::string FormatDateTime(int64_t ms);
// Day number since 1970-01-01 of milliseconds since 1970, rounding down.
int64_t DayOf(int64_t ms);

}  // namespace zexp
