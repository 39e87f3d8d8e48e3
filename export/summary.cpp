#include "export/summary.hpp"

#include <cmath>

#include "export/inventory.hpp"

namespace zexp {
namespace {

const char* const kGroupNames[] = {"М", "Ж", "все"};
const char* const kScaleNames[] = {"E", "N", "L"};
const char* const kFlagNames[] = {"lie_high", "too_fast", "long_run", "all_same", "retest"};

// Display width of UTF-8 text: one per character.
std::size_t Width(const std::string& s) {
  std::size_t w = 0;
  for (unsigned char c : s) w += (c & 0xC0) != 0x80;
  return w;
}

}  // namespace

Summary::Summary() {
  for (int g = 0; g < kGroups; ++g)
    for (norms::Scale s : {norms::Scale::E, norms::Scale::N, norms::Scale::L})
      items_.emplace_back(norms::ScaleItems(s));
}

void Summary::Add(const SurveyRow& row, const Flags& flags) {
  const int groups[] = {row.Male ? 0 : 1, 2};
  const int raw[] = {row.E, row.N, row.L};
  const std::optional<bool>* f[] = {&flags.LieHigh, &flags.TooFast, &flags.LongRun, &flags.AllSame,
                                    &flags.Retest};
  std::array<std::vector<int>, 3> keyed;
  if (row.HasItems) {
    const ItemTexts& set = ItemSetOf(row);
    for (int i = 1; i <= kItems; ++i)
      keyed[static_cast<std::size_t>(set.Items[static_cast<std::size_t>(i)].Scale)].push_back(
          KeyedOf(set, row, i));
  }
  for (int g : groups) {
    for (int s = 0; s < 3; ++s) {
      Scale& sc = scores_[g][s];
      ++sc.n;
      sc.sum += raw[s];
      sc.sum2 += static_cast<double>(raw[s]) * raw[s];
      if (row.HasItems) items_[static_cast<std::size_t>(g * 3 + s)].Add(keyed[s]);
    }
    for (int k = 0; k < 5; ++k)
      if (f[k]->has_value()) {
        ++known_[g][k];
        flagged_[g][k] += **f[k];
      }
  }
}

std::vector<TextTable> Summary::Tables() const {
  TextTable scales = {
      {"scale", "sex", "N", "mean", "SD", "N_items", "KR20", "KR20_lo95", "KR20_hi95"}};
  for (int s = 0; s < 3; ++s)
    for (int g = 0; g < kGroups; ++g) {
      const Scale& sc = scores_[g][s];
      const ItemStats& it = items_[static_cast<std::size_t>(g * 3 + s)];
      double mean = sc.n ? sc.sum / sc.n : NAN;
      double sd =
          sc.n > 1 ? std::sqrt(std::max(0.0, (sc.sum2 - sc.n * mean * mean) / (sc.n - 1))) : NAN;
      double kr = it.N() > 1 ? it.Kr20() : NAN;
      auto ci = Kr20Interval(kr, it.N(), norms::ScaleItems(static_cast<norms::Scale>(s)));
      scales.push_back({kScaleNames[s], kGroupNames[g], std::to_string(sc.n), Fixed(mean, 3),
                        Fixed(sd, 3), std::to_string(it.N()), Fixed(kr, 3), Fixed(ci.first, 3),
                        Fixed(ci.second, 3)});
    }
  TextTable rit = {{"item", "scale", "keyed", "r_it_М", "r_it_Ж", "r_it_все"}};
  const ItemTexts& set = BuiltinItemSet();
  std::array<std::vector<double>, kGroups * 3> r;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = items_[i].ItemRest();
  std::array<std::size_t, 3> next{};
  for (int i = 1; i <= kItems; ++i) {
    const ItemInfo& info = set.Items[static_cast<std::size_t>(i)];
    auto s = static_cast<std::size_t>(info.Scale);
    std::vector<std::string> line = {std::to_string(i), kScaleNames[s], info.Keyed ? "Да" : "Нет"};
    for (int g = 0; g < kGroups; ++g) line.push_back(Fixed(r[g * 3 + s][next[s]], 3));
    ++next[s];
    rit.push_back(std::move(line));
  }
  TextTable flags = {{"flag", "flagged_М", "of_М", "flagged_Ж", "of_Ж", "flagged_все", "of_все"}};
  for (int k = 0; k < 5; ++k) {
    std::vector<std::string> line = {kFlagNames[k]};
    for (int g = 0; g < kGroups; ++g) {
      line.push_back(std::to_string(flagged_[g][k]));
      line.push_back(std::to_string(known_[g][k]));
    }
    flags.push_back(std::move(line));
  }
  return {scales, rit, flags};
}

TextTable Summary::Sheet() const {
  TextTable all;
  for (const TextTable& t : Tables()) {
    if (!all.empty()) all.push_back({});
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

std::string Summary::Text() const {
  std::string out;
  for (const TextTable& t : Tables()) {
    std::vector<std::size_t> w;
    for (const auto& row : t)
      for (std::size_t x = 0; x < row.size(); ++x) {
        if (w.size() <= x) w.push_back(0);
        w[x] = std::max(w[x], Width(row[x]));
      }
    if (!out.empty()) out += "\n";
    for (const auto& row : t) {
      std::string line;
      for (std::size_t x = 0; x < row.size(); ++x) {
        std::string pad(w[x] - Width(row[x]), ' ');
        // Names to the left, numbers to the right.
        line += x == 0 ? row[x] + pad : "  " + pad + row[x];
      }
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace zexp
