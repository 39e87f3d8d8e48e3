/*
 * Builds local norms from surveys, stores them as text, reads them back and turns raw scores into
 * T scores, percentile ranks and 90 % intervals. Builder::Add gathers sums by scale, sex and age
 * band, Build turns them into groups, and Format writes what Parse later reads. Apply looks a
 * group up by scale, sex and band label, and turns to the group of the whole sex when there is no
 * matching band. Apply does not compare item sets, so SameItemSet has to be asked before it is
 * used.
 */
#include "export/norms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace norms {
namespace {

// Parse compares the whole first line with this, so a change of the number makes older files be
// refused as another version.
constexpr std::string_view kMagic = "zr7-norms 1";
constexpr double kZ90 = 1.6448536269514722;  // two-sided 90 %
constexpr Scale kScales[] = {Scale::E, Scale::N, Scale::L};
const char* const kSexes[] = {"М", "Ж"};

// to_chars ignores the locale, so the decimal sign is a point everywhere. A value that rounds to
// zero loses its minus: -0.00001 with 4 digits comes out as "-0.0000" and is returned as "0.0000".
std::string Num(double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  std::string s(buf, r.ptr);
  if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) s.erase(0, s[0] == '-');
  return s;
}

// Dropping '\r' at the end lets files with Windows line ends parse. The result is a view into the
// caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Runs of spaces count as one separator, which the padded pr line needs. Tabs inside the text do
// not separate words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

// The number must fill the whole view: "12x" and an empty value both fail.
bool ToInt(std::string_view s, int& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// from_chars also accepts "inf" and "nan", which would spread through later arithmetic, so they
// are refused here.
bool ToDouble(std::string_view s, double& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Reads "60+" as 60 to kOpenEnd and "16-19" as 16 to 19. This checks the form alone; Parse checks
// the range and the order of the bands.
bool ParseBand(std::string_view s, std::pair<int, int>& b) {
  if (!s.empty() && s.back() == '+')
    return b.second = kOpenEnd, ToInt(s.substr(0, s.size() - 1), b.first);
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return false;
  return ToInt(s.substr(0, dash), b.first) && ToInt(s.substr(dash + 1), b.second);
}

bool ScaleOf(std::string_view s, Scale& out) {
  for (Scale sc : kScales)
    if (ScaleName(sc) == s) return out = sc, true;
  return false;
}

// The pointer leads into n.groups and is lost when that vector grows.
const Group* Find(const Norms& n, Scale s, std::string_view sex, std::string_view band) {
  for (const Group& g : n.groups)
    if (g.scale == s && g.sex == sex && g.band == band) return &g;
  return nullptr;
}

}  // namespace

std::string_view ScaleName(Scale s) {
  switch (s) {
    case Scale::E:
      return "E";
    case Scale::N:
      return "N";
    case Scale::L:
      return "L";
  }
  return "";
}

// The three scales share the 57 items: 24, 24 and 9. A percentile table has one more entry than
// the scale has items, because a raw score of 0 counts too.
int ScaleItems(Scale s) { return s == Scale::L ? 9 : 24; }

std::vector<std::pair<int, int>> DefaultBands() {
  return {{16, 19}, {20, 29}, {30, 39}, {40, 49}, {50, 59}, {60, kOpenEnd}};
}

// The label is also the key by which groups are found, so Build, Parse and Apply must all get it
// from here. ParseBand reads it back.
std::string BandLabel(std::pair<int, int> b) {
  if (b.second >= kOpenEnd) return std::to_string(b.first) + "+";
  return std::to_string(b.first) + "-" + std::to_string(b.second);
}

std::string Format(const Norms& n) {
  // A line break inside a value would make its remainder look like another line of the file, so it
  // becomes a space.
  auto oneLine = [](std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
  };
  std::string o;
  o += kMagic;
  o += "\n# Local norms of the ZR7 inventory. T = 50 + 10 (raw - mean) / sd; pr is the\n"
       "# percentile rank (mid-rank) of each raw score 0..max; SEM = sd sqrt(1 - kr20).\n"
       "# Age is the survey year minus the birth year. A band with fewer than min_group\n"
       "# surveys falls back to the norms of its sex (\"fell_back: yes\", its own n kept).\n";
  o += "item_set: " + oneLine(n.item_set_name) + "\n";
  o += "item_set_sha256: " + oneLine(n.item_set_sha256) + "\n";
  o += "first_utc: " + oneLine(n.first_utc) + "\n";
  o += "last_utc: " + oneLine(n.last_utc) + "\n";
  o += "min_group: " + std::to_string(n.min_group) + "\n";
  o += "bands:";
  // The bands are written ahead of the groups because Parse checks a group's band against those it
  // has already read.
  for (auto b : n.bands) o += " " + BandLabel(b);
  o += "\nexcluded: " + oneLine(n.excluded) + "\n";
  for (const Group& g : n.groups) {
    o += "\ngroup ";
    o += ScaleName(g.scale);
    o += " " + g.sex + " " + g.band + "\n";
    o += "n: " + std::to_string(g.n) + "\n";
    // Just the group's own n is stored. Parse copies the other figures from the group of the sex,
    // so the file does not hold them twice.
    if (g.fell_back) {
      o += "fell_back: yes\n";
      continue;
    }
    o += "mean: " + Num(g.mean, 4) + "\nsd: " + Num(g.sd, 4) + "\nkr20: " + Num(g.kr20, 4) + "\n";
    // The raw scores form a comment line that Parse skips. Both lines are padded to the same
    // width, so a reader finds each rank under its score.
    std::string raw = "# raw:", pr = "pr:";
    for (std::size_t x = 0; x < g.pr.size(); ++x) {
      std::string v = Num(g.pr[x], 1), k = std::to_string(x);
      std::size_t w = std::max(v.size(), k.size());
      raw += " " + std::string(w - k.size(), ' ') + k;
      pr += " " + std::string(w - v.size(), ' ') + v;
    }
    o += raw + "\n" + pr + "\n";
  }
  return o;
}

// Reads the text once, line by line, then resolves the bands that fell back. out is cleared first
// and filled on the way, so after a failure it may hold part of the file and must not be used.
bool Parse(std::string_view text, Norms& out, std::string& error) {
  out = Norms{};
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  // True until the first group line. From then on a key belongs to the current group, so a header
  // key further down is refused as unknown.
  bool header = true;
  std::vector<std::string> seenKeys;
  Group* g = nullptr;
  std::vector<std::string> groupKeys;
  // Checks that the group just read is complete. It runs when the next group begins and once more
  // at the end, so a missing key is reported with the number of the line where the gap was
  // noticed.
  auto closeGroup = [&]() -> bool {
    if (!g) return true;
    auto has = [&](const char* k) {
      return std::find(groupKeys.begin(), groupKeys.end(), k) != groupKeys.end();
    };
    if (!has("n")) return fail("group without n");
    if (g->fell_back) return true;
    if (g->n < 1) return fail("a group with norms of its own wants n of at least 1");
    for (const char* k : {"mean", "sd", "kr20", "pr"})
      if (!has(k)) return fail(std::string("group without ") + k);
    return true;
  };
  std::size_t pos = 0;
  // The <= lets empty text through as one empty line, which then fails as not a norms file. After
  // the last line pos is one past the size, which ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (lineNo == 1) {
      if (line != kMagic) {
        error = line.rfind("zr7-norms ", 0) == 0
                    ? "a norms file of another version ('" + std::string(line) + "')"
                    : "not a norms file";
        return false;
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("group ", 0) == 0) {
      if (!closeGroup()) return false;
      auto w = Words(line);
      Group ng;
      if (w.size() != 4) return fail("a group wants a scale, a sex and a band");
      if (!ScaleOf(w[1], ng.scale)) return fail("unknown scale '" + std::string(w[1]) + "'");
      if (w[2] != kSexes[0] && w[2] != kSexes[1]) return fail("sex is neither М nor Ж");
      ng.sex = w[2];
      ng.band = w[3];
      bool known = ng.band == kAllAges;
      // The header's bands must already be known here, so a file with its groups ahead of its
      // bands line is refused, except for groups of the whole sex.
      for (auto b : out.bands) known = known || BandLabel(b) == ng.band;
      if (!known) return fail("band '" + ng.band + "' is not among the bands");
      if (Find(out, ng.scale, ng.sex, ng.band)) return fail("the group appears twice");
      header = false;
      out.groups.push_back(std::move(ng));
      // A later push_back may move the groups, but g is then set again at once, so it does not
      // point to an old place.
      g = &out.groups.back();
      groupKeys.clear();
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("expected 'key: value'");
    std::string key(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (header) {
      if (std::find(seenKeys.begin(), seenKeys.end(), key) != seenKeys.end())
        return fail("'" + key + "' appears twice");
      seenKeys.push_back(key);
      if (key == "item_set") {
        out.item_set_name = value;
      } else if (key == "item_set_sha256") {
        out.item_set_sha256 = value;
      } else if (key == "first_utc") {
        out.first_utc = value;
      } else if (key == "last_utc") {
        out.last_utc = value;
      } else if (key == "min_group") {
        if (!ToInt(value, out.min_group) || out.min_group < 1)
          return fail("min_group is not a positive number");
      } else if (key == "bands") {
        for (auto w : Words(value)) {
          std::pair<int, int> b;
          if (!ParseBand(w, b) || b.first < 0 || b.second < b.first)
            return fail("bad band '" + std::string(w) + "'");
          // Bands must rise without sharing an age: "16-19 19-29" fails because 19 is not above
          // 19. Gaps are allowed, and ages in a gap use the norms of the sex.
          if (!out.bands.empty() && b.first <= out.bands.back().second)
            return fail("bands overlap or are out of order");
          out.bands.push_back(b);
        }
      } else if (key == "excluded") {
        out.excluded = value;
      } else {
        return fail("unknown key '" + key + "'");
      }
      continue;
    }
    if (std::find(groupKeys.begin(), groupKeys.end(), key) != groupKeys.end())
      return fail("'" + key + "' appears twice in a group");
    groupKeys.push_back(key);
    if (key == "n") {
      if (!ToInt(value, g->n) || g->n < 0) return fail("n is not a number");
    } else if (key == "fell_back") {
      if (value != "yes") return fail("fell_back wants 'yes'");
      // The whole sex is what other groups fall back to, so letting it fall back would leave
      // nothing to copy.
      if (g->band == kAllAges) return fail("the whole sex cannot fall back");
      g->fell_back = true;
    } else if (key == "mean" || key == "sd" || key == "kr20") {
      double v;
      if (!ToDouble(value, v)) return fail(key + " is not a number");
      if (key == "mean") g->mean = v;
      if (key == "sd") {
        if (v < 0) return fail("sd is negative");
        g->sd = v;
      }
      if (key == "kr20") {
        // There is no lower limit, because KR-20 can fall below zero when the items' summed
        // variance exceeds that of the totals.
        if (v > 1) return fail("kr20 above 1");
        g->kr20 = v;
      }
    } else if (key == "pr") {
      for (auto w : Words(value)) {
        double v;
        if (!ToDouble(w, v) || v < 0 || v > 100) return fail("a percentile rank is not 0..100");
        // Equal neighbours are valid: a score that nobody had adds nobody to the count, so two
        // ranks can be the same.
        if (!g->pr.empty() && v < g->pr.back()) return fail("percentile ranks must not fall");
        g->pr.push_back(v);
      }
      // E and N want 25 values, L wants 10. Apply uses the raw score as an index into this list.
      if (static_cast<int>(g->pr.size()) != ScaleItems(g->scale) + 1)
        return fail("pr wants " + std::to_string(ScaleItems(g->scale) + 1) + " values");
    } else {
      return fail("unknown key '" + key + "'");
    }
  }
  // The last group has no following group line to close it.
  if (!closeGroup()) return false;
  for (const char* k : {"item_set", "item_set_sha256", "min_group", "bands"})
    if (std::find(seenKeys.begin(), seenKeys.end(), k) == seenKeys.end())
      return fail(std::string("no ") + k + " in the header");
  if (out.item_set_sha256.empty()) return fail("item_set_sha256 is empty");
  if (out.groups.empty()) return fail("no groups");
  // A band that fell back carries the norms of its sex.
  for (Group& fb : out.groups) {
    // Done after the whole text is read, because the group of the sex may stand below the band
    // that needs it. The band keeps its own n and its mark.
    if (!fb.fell_back) continue;
    const Group* all = Find(out, fb.scale, fb.sex, kAllAges);
    if (!all) {
      error = "group " + std::string(ScaleName(fb.scale)) + " " + fb.sex + " " + fb.band +
              " falls back, but its sex has no group";
      return false;
    }
    fb.mean = all->mean;
    fb.sd = all->sd;
    fb.kr20 = all->kr20;
    fb.pr = all->pr;
  }
  error.clear();
  return true;
}

bool SameItemSet(const Norms& n, std::string_view name, std::string_view sha256,
                 std::string& error) {
  // The hash alone decides. The names serve the message, so a renamed set with the same texts
  // still matches.
  if (n.item_set_sha256 == sha256) return true;
  error = "the norms were built from the item set '" + n.item_set_name + "' (" +
          n.item_set_sha256.substr(0, 12) + "), the surveys were taken with '" + std::string(name) +
          "' (" + std::string(sha256.substr(0, 12)) +
          "); norms apply only to the item set they were built from";
  return false;
}

// Scores one raw value. An unknown age (-1), an age outside the bands and a band without a group
// all lead to the norms of the whole sex. The group pointer in the result points into n, so n must
// outlive it.
std::optional<Scored> Apply(const Norms& n, Scale s, std::string_view sex, int age, int raw) {
  const Group* g = nullptr;
  if (age >= 0)
    for (auto b : n.bands)
      if (age >= b.first && age <= b.second) g = Find(n, s, sex, BandLabel(b));
  if (!g) g = Find(n, s, sex, kAllAges);
  // A zero sd would mean dividing by zero below, and a raw score outside the table has no rank.
  // Both give no result instead of a made-up one.
  if (!g || g->sd <= 0 || raw < 0 || raw >= static_cast<int>(g->pr.size())) return std::nullopt;
  auto t = [&](double x) { return 50 + 10 * (x - g->mean) / g->sd; };
  // Rounding may leave kr20 a little above 1, and the max keeps the root real. With mean 12, sd 4,
  // kr20 0.75 and raw 16, T is 60, sem is 4 * 0.5 = 2, and the interval 16 ± 3.29 becomes T 51.8
  // to 68.2.
  double sem = g->sd * std::sqrt(std::max(0.0, 1 - g->kr20));
  return Scored{
      t(raw), g->pr[static_cast<std::size_t>(raw)], t(raw - kZ90 * sem), t(raw + kZ90 * sem), sem,
      g};
}

namespace {

// KR-20 from per-item counts of keyed answers and the totals' sums.
double Kr20Of(int n, const std::vector<int>& ones, double sum, double sum2) {
  std::size_t k = ones.size();
  if (n < 2 || k < 2) return 0;
  double mean = sum / n;
  double var = sum2 / n - mean * mean;  // population variance, as the p q of the items
  // When the totals are all equal there is no variance to divide by, and 0 is returned. The small
  // limit also catches what rounding leaves of a zero.
  if (var <= 1e-12) return 0;
  double pq = 0;
  for (int c : ones) {
    double p = static_cast<double>(c) / n;
    pq += p * (1 - p);
  }
  // Two people and two items, one person with both keyed and one with neither: pq is 0.5, the
  // totals 2 and 0 have variance 1, and the result is 2 / 1 * (1 - 0.5) = 1.
  return static_cast<double>(k) / static_cast<double>(k - 1) * (1 - pq / var);
}

}  // namespace

// The first row sets the number of items. Answers beyond it in a longer row are ignored, and those
// missing from a shorter one count as not keyed.
double Kr20(const std::vector<std::vector<int>>& keyed) {
  if (keyed.empty()) return 0;
  std::vector<int> ones(keyed[0].size(), 0);
  double sum = 0, sum2 = 0;
  for (const auto& row : keyed) {
    int total = 0;
    for (std::size_t i = 0; i < ones.size() && i < row.size(); ++i) {
      ones[i] += row[i] != 0;
      total += row[i] != 0;
    }
    sum += total;
    sum2 += static_cast<double>(total) * total;
  }
  return Kr20Of(static_cast<int>(keyed.size()), ones, sum, sum2);
}

Builder::Builder(std::vector<std::pair<int, int>> bands, int minGroup)
    : bands_(std::move(bands)), minGroup_(minGroup) {}

// Finds the sums for a scale, sex and band, or adds them zeroed. The first call fixes the number
// of items for that cell. A new cell may move the others, so a reference from an earlier call must
// not be kept.
Builder::Sums& Builder::At(Scale s, std::string_view sex, int band, std::size_t items) {
  for (Cell& c : cells_)
    if (c.scale == s && c.sex == sex && c.band == band) return c.sums;
  Cell c{s, std::string(sex), band, {}};
  c.sums.atScore.assign(items + 1, 0);
  c.sums.ones.assign(items, 0);
  cells_.push_back(std::move(c));
  return cells_.back().sums;
}

// Takes one scale of one survey, so a survey needs a call for each scale. Surveys are counted on
// the E call alone, or they would count three times. A sex other than the two known ones is
// ignored.
void Builder::Add(Scale s, std::string_view sex, int age, const std::vector<int>& keyed) {
  if (sex != kSexes[0] && sex != kSexes[1]) return;
  if (s == Scale::E) ++surveys_;
  // Band -1 stands for the whole sex. An age outside the bands leaves it at -1, and the survey
  // then counts for its sex but for no band.
  int band = -1;
  for (std::size_t i = 0; i < bands_.size(); ++i)
    if (age >= bands_[i].first && age <= bands_[i].second) band = static_cast<int>(i);
  int total = 0;
  for (int v : keyed) total += v != 0;
  auto count = [&](int b) {
    Sums& sums = At(s, sex, b, keyed.size());
    ++sums.n;
    sums.sum += total;
    sums.sum2 += static_cast<double>(total) * total;
    // The total is at most the number of items, and atScore has one slot more, so a full score
    // still fits.
    sums.atScore[static_cast<std::size_t>(total)]++;
    for (std::size_t i = 0; i < keyed.size(); ++i) sums.ones[i] += keyed[i] != 0;
  };
  count(-1);
  if (band >= 0) count(band);
}

void Builder::Fill(const Sums& s, Group& g) {
  g.n = s.n;
  g.mean = s.n > 0 ? s.sum / s.n : 0;
  // This is the sample deviation, with n - 1, while KR-20 uses the population variance. The max
  // keeps rounding from giving the root a negative number, and one survey alone gets 0.
  g.sd = s.n > 1 ? std::sqrt(std::max(0.0, (s.sum2 - s.n * g.mean * g.mean) / (s.n - 1))) : 0;
  g.kr20 = Kr20Of(s.n, s.ones, s.sum, s.sum2);
  g.pr.clear();
  int below = 0;
  for (int at : s.atScore) {
    // The rank counts everyone below plus half of those at the score. With 2, 4 and 4 surveys at
    // scores 0, 1 and 2, the ranks are 10, 40 and 80.
    g.pr.push_back(s.n > 0 ? 100.0 * (below + 0.5 * at) / s.n : 0);
    below += at;
  }
}

// Replaces bands, min_group and groups, but adds to what the caller has put in excluded. The item
// set and the dates are left for the caller to fill.
bool Builder::Build(Norms& out, std::string& error) const {
  out.bands = bands_;
  out.min_group = minGroup_;
  out.groups.clear();
  std::string notes;
  // Told once, though every scale falls back alike.
  auto note = [&](const std::string& s) {
    if (notes.find(s) == std::string::npos) notes += (notes.empty() ? "" : "; ") + s;
  };
  for (Scale s : kScales) {
    for (const char* sex : kSexes) {
      const Sums* all = nullptr;
      for (const Cell& c : cells_)
        if (c.scale == s && c.sex == sex && c.band == -1) all = &c.sums;
      int n = all ? all->n : 0;
      // A band is never larger than its sex, so when the sex is too small its bands are passed
      // over with it. A sex without a single survey is left out without a note.
      if (n < minGroup_) {
        if (all)
          note(std::string(sex) + ": " + std::to_string(n) + " surveys, below the minimum of " +
               std::to_string(minGroup_) + ", no norms");
        continue;
      }
      Group whole{s, sex, kAllAges};
      Fill(*all, whole);
      out.groups.push_back(whole);
      for (std::size_t b = 0; b < bands_.size(); ++b) {
        const Sums* band = nullptr;
        for (const Cell& c : cells_)
          if (c.scale == s && c.sex == sex && c.band == static_cast<int>(b)) band = &c.sums;
        Group g{s, sex, BandLabel(bands_[b])};
        if (band && band->n >= minGroup_) {
          Fill(*band, g);
        } else {
          // Starts from the figures of the whole sex, then puts back the band's own label and
          // count, so the file shows how few surveys there were.
          g = whole;
          g.band = BandLabel(bands_[b]);
          g.fell_back = true;
          g.n = band ? band->n : 0;
          note(std::string(sex) + " " + g.band + ": " + std::to_string(g.n) +
               " surveys, below the minimum, norms of the sex used");
        }
        out.groups.push_back(std::move(g));
      }
    }
  }
  if (!notes.empty()) out.excluded += (out.excluded.empty() ? "" : "; ") + notes;
  // Failure means that neither sex reached the minimum on any scale. One sex with norms is enough
  // to succeed.
  if (out.groups.empty()) {
    error = "no sex has " + std::to_string(minGroup_) +
            " surveys (the minimum group; see --min-group); no norms written";
    return false;
  }
  return true;
}

}  // namespace norms
