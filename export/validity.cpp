#include "export/validity.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/cp866.hpp"

namespace zexp {
namespace {

constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMinutesPerDay = 24 * 60;

}  // namespace

std::string NormalName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t u = cp866::DecodeUtf8(s, i);
    if (u >= 'a' && u <= 'z')
      u -= 0x20;
    else if (u >= 0x0430 && u <= 0x044F)
      u -= 0x20;
    else if (u >= 0x0450 && u <= 0x045F)
      u -= 0x50;
    if (u == 0x0401) u = 0x0415;  // Ё is often typed as Е
    cp866::AppendUtf8(out, u);
  }
  std::size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

namespace {

// FNV-1a: a collision would merely join two people's retest windows.
uint64_t Hash64(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::string PersonKey(const SurveyRow& row) {
  std::string s = NormalName(row.Surname), f = NormalName(row.FirstName),
              p = NormalName(row.Patronymic);
  if (s.empty() && f.empty() && p.empty()) return {};
  return s + '\x1f' + f + '\x1f' + p + '\x1f' + std::to_string(row.BirthYear);
}

// The start in milliseconds since 1970: whole minutes would hide a survey taken again within
// the same minute.
RetestIndex::RetestIndex()
    : db_("CREATE TABLE tested (person INTEGER, started INTEGER); BEGIN"),
      add_(db_, "INSERT INTO tested VALUES (?1, ?2)"),
      earlier_(db_, "SELECT max(started) FROM tested WHERE person = ?1 AND started < ?2") {}

void RetestIndex::Add(const SurveyRow& row) {
  if (!row.HasTimes) return;
  std::string key = PersonKey(row);
  if (key.empty()) return;
  add_.Bind(1, static_cast<int64_t>(Hash64(key))).Bind(2, row.StartedUtcMs).Step();
  add_.Reset();
}

void RetestIndex::Seal() {
  db_.Exec("COMMIT; CREATE INDEX tested_by_person ON tested (person, started)");
}

std::optional<bool> RetestIndex::Retested(const SurveyRow& row, int days) const {
  if (!row.HasTimes) return std::nullopt;
  std::string key = PersonKey(row);
  if (key.empty()) return std::nullopt;
  earlier_.Bind(1, static_cast<int64_t>(Hash64(key))).Bind(2, row.StartedUtcMs);
  bool found = earlier_.Step() && !earlier_.Null(0);
  int64_t last = found ? earlier_.Int(0) : 0;
  earlier_.Reset();
  return found && row.StartedUtcMs - last <= int64_t{days} * kMinutesPerDay * kMsPerMinute;
}

Flags FlagsOf(const SurveyRow& row, const Thresholds& t, const RetestIndex& index) {
  Flags f;
  f.LieHigh = row.L >= t.LieMin;
  f.Retest = index.Retested(row, t.RetestDays);
  if (!row.HasItems) return f;
  std::array<int32_t, kItems> ms;
  int64_t total = 0;
  for (int i = 1; i <= kItems; ++i) {
    ms[i - 1] = row.Ms[i];
    total += row.Ms[i];
  }
  std::nth_element(ms.begin(), ms.begin() + kItems / 2, ms.end());
  f.TooFast = ms[kItems / 2] < t.FastMedianMs || total < int64_t{t.FastTotalS} * 1000;
  int longest = 1, run = 1, yes = row.Answer[1];
  for (int i = 2; i <= kItems; ++i) {
    run = row.Answer[i] == row.Answer[i - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
    yes += row.Answer[i];
  }
  f.LongRun = longest >= t.RunLength;
  f.AllSame = yes == 0 || yes == kItems;
  return f;
}

}  // namespace zexp
