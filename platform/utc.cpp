#include "platform/utc.hpp"

#include <chrono>
#include <cstdio>

namespace plat {

namespace {

using namespace std::chrono;

// Digits at s[at..at+n) as a number; false if any is not a digit.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// The date at the start of s.
bool DateAt(std::string_view s, sys_days& out) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) ||
      !Digits(s, 8, 2, d))
    return false;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return false;
  out = sys_days{ymd};
  return true;
}

}  // namespace

CivilTime CivilOf(int64_t unixMs) {
  const sys_time<milliseconds> t{milliseconds{unixMs}};
  const sys_days date = floor<days>(t);
  const year_month_day ymd{date};
  const hh_mm_ss<milliseconds> time{t - date};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.dayOfWeek = static_cast<int>(weekday{date}.c_encoding());
  c.hour = static_cast<int>(time.hours().count());
  c.minute = static_cast<int>(time.minutes().count());
  c.second = static_cast<int>(time.seconds().count());
  c.millisecond = static_cast<int>(time.subseconds().count());
  return c;
}

std::string UtcText(int64_t unixMs, UtcPrecision precision) {
  const CivilTime c = CivilOf(unixMs);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day,
                        c.hour, c.minute, c.second);
  if (precision == UtcPrecision::Millisecond)
    std::snprintf(buf + n, sizeof buf - n, ".%03dZ", c.millisecond);
  else
    std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

bool ParseUtcText(std::string_view s, int64_t& unixMs) {
  sys_days date;
  int h = 0, mi = 0, sec = 0, ms = 0;
  if ((s.size() != 24 && s.size() != 20) || !DateAt(s, date) || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || !Digits(s, 11, 2, h) || !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, sec) ||
      s.back() != 'Z')
    return false;
  if (s.size() == 24 && (s[19] != '.' || !Digits(s, 20, 3, ms))) return false;
  if (h > 23 || mi > 59 || sec > 59) return false;
  const sys_time<milliseconds> t = date + hours{h} + minutes{mi} + seconds{sec} + milliseconds{ms};
  unixMs = t.time_since_epoch().count();
  return true;
}

bool ParseDateText(std::string_view text, int64_t& day) {
  sys_days date;
  if (text.size() != 10 || !DateAt(text, date)) return false;
  day = date.time_since_epoch().count();
  return true;
}

}  // namespace plat
