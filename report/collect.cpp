#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "export/timefmt.hpp"
#include "report/report.hpp"

namespace zrep {
namespace {

constexpr int64_t kMsPerMinute = 60'000;

// One survey as the history of its person needs it.
struct Seen {
  std::string Person;
  Earlier At;
};

// "Фамилия Имя [Отчество]" against a row: each word given must match, compared as the
// same-person test compares names.
bool IsRespondent(const zexp::SurveyRow& row, const std::vector<std::string>& words) {
  const std::string* parts[] = {&row.Surname, &row.FirstName, &row.Patronymic};
  for (std::size_t i = 0; i < words.size() && i < 3; ++i)
    if (zexp::NormalName(*parts[i]) != words[i]) return false;
  return !words.empty() && words.size() <= 3;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(zexp::NormalName(w));
  return out;
}

}  // namespace

Collected Collect(zexp::SourceList& sources, const Selection& s, const zexp::Thresholds& t,
                  zexp::Diagnostics& d) {
  Collected out;
  std::vector<Seen> seen;
  std::unordered_set<std::string> ids;
  zexp::RetestIndex retest;
  const std::vector<std::string> who = Words(s.Respondent);
  std::optional<zexp::SurveyRow> last;
  zexp::SurveyRow row;
  for (auto& source : sources) {
    if (!source->HasProtocols()) continue;
    if (!source->Open(d, true)) continue;
    while (source->Next(row, d)) {
      // The same survey may sit in a station's file and in the central database.
      if (row.SurveyId.empty() || !ids.insert(row.SurveyId).second) continue;
      retest.Add(row);
      if (std::string person = zexp::PersonKey(row); !person.empty())
        seen.push_back(
            {person, {row.SurveyId, row.StartedUtcMs, row.UtcOffsetMin, row.E, row.N, row.L}});
      bool chosen = false;
      switch (s.What) {
        case Selection::Kind::Survey:
          chosen = row.SurveyId == s.Id;
          break;
        case Selection::Kind::Respondent:
          chosen = IsRespondent(row, who);
          break;
        case Selection::Kind::All:
          chosen = zexp::KeepByFilters(row, s.Filter);
          break;
        case Selection::Kind::Last:
          if (!last || row.StartedUtcMs > last->StartedUtcMs) last = row;
          break;
      }
      if (chosen) out.Pages.push_back({row, {}, {}});
    }
  }
  if (last) out.Pages.push_back({*last, {}, {}});
  retest.Seal();
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    return a.Person != b.Person ? a.Person < b.Person : a.At.StartedUtcMs < b.At.StartedUtcMs;
  });
  std::stable_sort(out.Pages.begin(), out.Pages.end(), [](const Page& a, const Page& b) {
    return a.Row.StartedUtcMs < b.Row.StartedUtcMs;
  });
  for (Page& p : out.Pages) {
    p.Flags = zexp::FlagsOf(p.Row, t, retest);
    std::string person = zexp::PersonKey(p.Row);
    if (person.empty()) continue;
    auto lo = std::lower_bound(seen.begin(), seen.end(), person,
                               [](const Seen& a, const std::string& k) { return a.Person < k; });
    for (auto it = lo; it != seen.end() && it->Person == person; ++it)
      if (it->At.StartedUtcMs < p.Row.StartedUtcMs) p.History.push_back(it->At);
  }
  return out;
}

std::string LocalDateTime(int64_t utcMs, int32_t offsetMin) {
  // "YYYY-MM-DD HH:MM:SS" as the export writes it, read the Russian way.
  std::string t = zexp::FormatDateTime(utcMs + offsetMin * kMsPerMinute);
  if (t.size() < 16) return t;
  return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " + t.substr(11, 5);
}

int LocalYear(int64_t utcMs, int32_t offsetMin) {
  return std::stoi(zexp::FormatDateTime(utcMs + offsetMin * kMsPerMinute).substr(0, 4));
}

int RawOf(const zexp::SurveyRow& r, norms::Scale s) {
  return s == norms::Scale::E ? r.E : s == norms::Scale::N ? r.N : r.L;
}

std::optional<norms::Scored> Score(const norms::Norms& n, norms::Scale s,
                                   const zexp::SurveyRow& r) {
  int age = -1;
  if (r.HasTimes && r.BirthYear > 0) age = LocalYear(r.StartedUtcMs, r.UtcOffsetMin) - r.BirthYear;
  return norms::Apply(n, s, r.Male ? "М" : "Ж", age, RawOf(r, s));
}

std::optional<double> ReliableChange(int x1, int x2, double sd, double reliability) {
  if (!(sd > 0) || !(reliability > 0) || !(reliability < 1)) return std::nullopt;
  return (x2 - x1) / (std::sqrt(2.0) * sd * std::sqrt(1 - reliability));
}

std::vector<bool> FastItems(const zexp::SurveyRow& r) {
  std::vector<bool> fast(zexp::kItems + 1, false);
  if (!r.HasItems) return fast;
  std::vector<int32_t> ms(r.Ms.begin() + 1, r.Ms.end());
  std::nth_element(ms.begin(), ms.begin() + zexp::kItems / 2, ms.end());
  const int64_t median = ms[zexp::kItems / 2];
  for (int i = 1; i <= zexp::kItems; ++i) fast[i] = int64_t{r.Ms[i]} * 3 < median;
  return fast;
}

}  // namespace zrep
