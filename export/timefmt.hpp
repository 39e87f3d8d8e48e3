// Times as the outputs show them. UTC text, read and written, is platform/utc's.
#pragma once
#include <cstdint>
#include <string>

#include "platform/utc.hpp"

namespace zexp {

// 'YYYY-MM-DD HH:MM:SS' of the given milliseconds since 1970 (already shifted to local time).
std::string FormatDateTime(int64_t ms);
// Day number since 1970-01-01 of milliseconds since 1970, rounding down.
int64_t DayOf(int64_t ms);

}  // namespace zexp
