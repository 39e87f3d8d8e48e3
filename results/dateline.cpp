#include "results/dateline.hpp"

#include <string>
#include <string_view>

#include "platform/cp866.hpp"
#include "platform/sound.hpp"

namespace {

constexpr auto kJan = " января   "_cp;
constexpr auto kFeb = " февраля  "_cp;
constexpr auto kMar = " марта    "_cp;
constexpr auto kApr = " апреля   "_cp;
constexpr auto kMay = " мая      "_cp;
constexpr auto kJun = " июня     "_cp;
constexpr auto kJul = " июля     "_cp;
constexpr auto kAug = " августа  "_cp;
constexpr auto kSep = " сентября "_cp;
constexpr auto kOct = " октября  "_cp;
constexpr auto kNov = " ноября   "_cp;
constexpr auto kDec = " декабря  "_cp;
constexpr std::string_view MonthNames[] = {{},   kJan, kFeb, kMar, kApr, kMay, kJun,
                                           kJul, kAug, kSep, kOct, kNov, kDec};

constexpr auto kSun = "   Воскресенье "_cp;
constexpr auto kMon = "   Понедельник "_cp;
constexpr auto kTue = "   Вторник     "_cp;
constexpr auto kWed = "   Среда       "_cp;
constexpr auto kThu = "   Четверг     "_cp;
constexpr auto kFri = "   Пятница     "_cp;
constexpr auto kSat = "   Суббота     "_cp;
constexpr std::string_view WeekdayNames[] = {kSun, kMon, kTue, kWed, kThu, kFri, kSat};

constexpr auto kYearSuffix = " г. "_cp;
constexpr std::size_t kWorkingLength = 50;

// Right-aligned in a space-filled field.
std::string RightAligned(int value, std::size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::string DateLine() {
  // One reading: a line built at midnight shows one moment, not the old date and the new time.
  const plat::DateTime t = plat::GetDateTime();
  std::string s = RightAligned(t.day, 2);
  if (t.month >= 1 && t.month <= 12) s += MonthNames[t.month];
  s += RightAligned(t.year, 4);
  s += std::string_view(kYearSuffix);
  if (t.dayOfWeek >= 0 && t.dayOfWeek <= 6) s += WeekdayNames[t.dayOfWeek];
  s += RightAligned(t.hour, 2) + ":" + RightAligned(t.minute, 2) + ":" + RightAligned(t.second, 2);
  return s.substr(0, kWorkingLength);
}
