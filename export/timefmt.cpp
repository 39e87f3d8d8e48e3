#include "export/timefmt.hpp"

#include <cstdio>

namespace zexp {

int64_t DayOf(int64_t ms) {
  constexpr int64_t kMsPerDay = 86'400'000;
  return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

std::string FormatDateTime(int64_t ms) {
  const plat::CivilTime c = plat::CivilOf(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

}  // namespace zexp
