// Norms built from a fixture of known scores, checked against values worked out by hand.
#include "export/norms.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using norms::Scale;

// The lie scale (9 items) as a Guttman pattern: the first `total` items keyed.
std::vector<int> Keyed(int total) {
  std::vector<int> v(9, 0);
  for (int i = 0; i < total; ++i) v[static_cast<std::size_t>(i)] = 1;
  return v;
}

// Men 25 years old scoring 2, 4, 4, 6 (band 20-29, n 4 = the minimum); two men of 35 scoring
// 4 and 4 (band 30-39 falls back to the six men); one woman (below the minimum: no norms).
norms::Norms Fixture() {
  norms::Builder b({{20, 29}, {30, 39}}, 4);
  for (int raw : {2, 4, 4, 6}) b.Add(Scale::L, "М", 25, Keyed(raw));
  for (int raw : {4, 4}) b.Add(Scale::L, "М", 35, Keyed(raw));
  b.Add(Scale::L, "Ж", 25, Keyed(3));
  norms::Norms n;
  n.item_set_name = "builtin";
  n.item_set_sha256 = "ab12";
  n.excluded = "3 surveys with validity flags";
  std::string error;
  EXPECT_TRUE(b.Build(n, error)) << error;
  return n;
}

TEST(Norms, HandWorkedScoresFromBuiltAndReadBackNorms) {
  // Band 20-29: mean 4, SD sqrt(8/3) = 1.63299, KR-20 = 9/8 (1 - 0.75/2) = 0.703125,
  // SEM = 1.63299 sqrt(0.296875) = 0.88976, half-width in T = 16.4485 sqrt(0.296875) = 8.962.
  // The six men: mean 4, SD sqrt(8/5) = 1.26491, KR-20 = 9/8 (1 - (20/36)/(8/6)) = 0.65625.
  struct Case {
    int age, raw;
    double t, pr, lo, hi;
    const char* band;
    bool fellBack;
  } cases[] = {
      {25, 6, 62.247, 87.5, 53.285, 71.210, "20-29", false},
      {25, 4, 50.000, 50.0, 41.038, 58.962, "20-29", false},
      {25, 2, 37.753, 12.5, 28.790, 46.715, "20-29", false},
      {25, 0, 25.505, 0.0, 16.543, 34.467, "20-29", false},
      {25, 9, 80.619, 100.0, 71.656, 89.581, "20-29", false},
      // 50 + 10 * 2 / 1.26491; PR (5 + 0.5) / 6; half-width 16.4485 sqrt(0.34375) = 9.644.
      {35, 6, 65.811, 91.667, 56.167, 75.455, "30-39", true},
      {70, 4, 50.000, 50.0, 40.356, 59.644, "все", false},
      {-1, 2, 34.189, 8.333, 24.545, 43.833, "все", false},
  };
  norms::Norms built = Fixture();
  norms::Norms read;
  std::string error;
  ASSERT_TRUE(norms::Parse(norms::Format(built), read, error)) << error;
  for (const norms::Norms* n : {&built, &read}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("age " + std::to_string(c.age) + " raw " + std::to_string(c.raw));
      auto s = norms::Apply(*n, Scale::L, "М", c.age, c.raw);
      ASSERT_TRUE(s.has_value());
      EXPECT_NEAR(s->t, c.t, 0.002);
      EXPECT_NEAR(s->pr, c.pr, n == &built ? 0.001 : 0.05);  // the file keeps one decimal
      EXPECT_NEAR(s->t_lo90, c.lo, 0.01);
      EXPECT_NEAR(s->t_hi90, c.hi, 0.01);
      EXPECT_EQ(s->group->band, c.band);
      EXPECT_EQ(s->group->fell_back, c.fellBack);
    }
    auto fb = norms::Apply(*n, Scale::L, "М", 35, 4);
    ASSERT_TRUE(fb.has_value());
    EXPECT_EQ(fb->group->n, 2);  // the band's own count is kept beside the sex's norms
    EXPECT_NEAR(fb->sem, 1.26491 * std::sqrt(1 - 0.65625), 0.0005);
    // The woman's group is below the minimum: no norms for her, and the file says so.
    EXPECT_FALSE(norms::Apply(*n, Scale::L, "Ж", 25, 3).has_value());
    EXPECT_FALSE(norms::Apply(*n, Scale::E, "М", 25, 3).has_value());
    EXPECT_FALSE(norms::Apply(*n, Scale::L, "М", 25, 10).has_value());
    EXPECT_NE(n->excluded.find("3 surveys with validity flags"), std::string::npos);
    EXPECT_NE(n->excluded.find("Ж: 1 surveys, below the minimum of 4"), std::string::npos);
    EXPECT_NE(n->excluded.find("М 30-39: 2 surveys"), std::string::npos);
  }
}

TEST(Norms, Kr20OfAMatrixAndTheBuilderAgree) {
  std::vector<std::vector<int>> rows;
  for (int raw : {2, 4, 4, 6}) rows.push_back(Keyed(raw));
  EXPECT_NEAR(norms::Kr20(rows), 0.703125, 1e-12);
  EXPECT_EQ(norms::Kr20({}), 0);
  EXPECT_EQ(norms::Kr20({Keyed(3), Keyed(3)}), 0);  // no variance
}

TEST(Norms, NoGroupAtTheMinimumIsRefused) {
  norms::Builder b(norms::DefaultBands(), 30);
  for (int i = 0; i < 29; ++i) b.Add(Scale::L, "М", 30, Keyed(i % 9));
  norms::Norms n;
  std::string error;
  EXPECT_FALSE(b.Build(n, error));
  EXPECT_NE(error.find("30 surveys"), std::string::npos) << error;
}

TEST(Norms, AnotherItemSetIsRefused) {
  norms::Norms n = Fixture();
  std::string error;
  EXPECT_TRUE(norms::SameItemSet(n, "builtin", "ab12", error));
  EXPECT_FALSE(norms::SameItemSet(n, "clinic-2", "cd34", error));
  EXPECT_NE(error.find("'builtin'"), std::string::npos) << error;
  EXPECT_NE(error.find("'clinic-2'"), std::string::npos) << error;
}

TEST(Norms, BadFilesAreRefusedWithTheLine) {
  const std::string good = norms::Format(Fixture());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "not a norms file"},
      {replaced("zr7-norms 1", "zr7-norms 2"), "another version"},
      {replaced("min_group: 4", "min_group: four"), "line 10: min_group"},
      {replaced("excluded:", "exclude:"), "unknown key 'exclude'"},
      {replaced("group L М 20-29", "group L М 40-49"), "band '40-49'"},
      {replaced("group L М 20-29", "group X М 20-29"), "unknown scale"},
      {replaced("pr: 0.0", "pr:"), "pr wants 10 values"},
      {replaced("pr: 0.0", "pr: 99.0"), "must not fall"},
      {replaced("kr20: 0.7031", "kr20: 1.5"), "kr20 above 1"},
      {replaced("group L М все", "group L М 20-28"), "not among the bands"},
      {replaced("item_set_sha256: ab12\n", ""), "no item_set_sha256"},
  };
  for (const Case& c : cases) {
    norms::Norms n;
    std::string error;
    EXPECT_FALSE(norms::Parse(c.text, n, error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos)
        << "want '" << c.error << "', got '" << error << "'";
  }
}

}  // namespace
