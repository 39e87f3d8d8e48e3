#include "export/timefmt.hpp"

#include <chrono>
#include <cstdio>

namespace zexp {
namespace {

using namespace std::chrono;

constexpr int64_t kMsPerDay = 86'400'000;

// Digits at s[at..at+n) as a number; false if any is not a digit.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool Day(std::string_view s, int64_t& day) {
  int y, m, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) ||
      !Digits(s, 8, 2, d))
    return false;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)},
                     std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return false;
  day = sys_days{ymd}.time_since_epoch().count();
  return true;
}

}  // namespace

bool ParseDate(std::string_view text, int64_t& day) { return text.size() == 10 && Day(text, day); }

bool ParseUtc(std::string_view s, int64_t& ms) {
  int64_t day;
  int hh, mm, ss, frac = 0;
  if (!Day(s, day) || s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      !Digits(s, 11, 2, hh) || !Digits(s, 14, 2, mm) || !Digits(s, 17, 2, ss) || hh > 23 ||
      mm > 59 || ss > 60)
    return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    if (!Digits(s, at + 1, 3, frac)) return false;
    at += 4;
  }
  if (at + 1 != s.size() || s[at] != 'Z') return false;
  ms = day * kMsPerDay + ((hh * 60 + mm) * 60 + ss) * 1000LL + frac;
  return true;
}

int64_t DayOf(int64_t ms) {
  return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

std::string FormatDateTime(int64_t ms) {
  int64_t day = DayOf(ms);
  int64_t rest = (ms - day * kMsPerDay) / 1000;
  year_month_day ymd{sys_days{days{day}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

}  // namespace zexp
