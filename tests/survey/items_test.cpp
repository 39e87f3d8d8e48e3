#include "survey/items.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/cp866.hpp"

namespace {

int LeadingSpaces(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  return i == std::string_view::npos ? static_cast<int>(line.size()) : static_cast<int>(i);
}

// Layout rules for every item: one to three lines of at most 72 columns; a one-line item is
// centred by 10 to 30 leading spaces, the lines of a longer one start at column 11 or 12.
TEST(ItemLines, ShapeOfAllItems) {
  for (int n = 1; n <= 57; ++n) {
    const auto& lines = ItemLines(n);
    SCOPED_TRACE("item " + std::to_string(n) + ": " +
                 (lines.empty() ? std::string() : cp866::ToUtf8(lines[0])));
    ASSERT_GE(lines.size(), 1u);
    ASSERT_LE(lines.size(), 3u);
    for (std::string_view line : lines) {
      EXPECT_LE(line.size(), 72u);
      EXPECT_NE(line.back(), ' ');
      for (char c : line) EXPECT_GE(static_cast<uint8_t>(c), 0x20) << "control code in text";
    }
    if (lines.size() == 1) {
      int lead = LeadingSpaces(lines[0]);
      int text = static_cast<int>(lines[0].size()) - lead;
      EXPECT_GE(lead, 10);
      EXPECT_LE(lead, 30);
      // Centred: the margins left and right of the text differ by at most one column.
      EXPECT_LE(std::abs(80 - text - 2 * lead), 1);
    } else {
      for (std::string_view line : lines) {
        int lead = LeadingSpaces(line);
        EXPECT_TRUE(lead == 10 || lead == 11) << lead;
      }
    }
    EXPECT_EQ(lines.back().back(), '?') << "every item is a question";
  }
}

TEST(ItemLines, ItemsAreDistinctAndOutOfRangeIsEmpty) {
  std::set<std::string> texts;
  for (int n = 1; n <= 57; ++n) {
    std::string all;
    for (std::string_view line : ItemLines(n)) all += line;
    EXPECT_TRUE(texts.insert(all).second) << "item " << n << " repeats an earlier one";
  }
  EXPECT_TRUE(ItemLines(0).empty());
  EXPECT_TRUE(ItemLines(58).empty());
}

std::string Utf8Text(int n) {
  std::string all;
  for (std::string_view line : ItemLines(n)) all += cp866::ToUtf8(line) + " ";
  return all;
}

// The words an item's meaning hangs on, and wordings that would shift how many people say Yes:
// the frequency and intensity words, the lie items (a small failing admitted "ever" or "at
// times", a claim of "always" or "all"), and guilt at 23 before habits at 24.
TEST(ItemLines, KeepTheirMeaning) {
  struct Case {
    int n;
    std::vector<const char*> carries;
    std::vector<const char*> never;
  };
  const Case cases[] = {
      {4, {"очень", "задумали"}, {"отказ"}},  // giving up one's own aim, not taking a refusal
      {5, {"неторопливо", "потом действовать"}, {}},
      {6, {"всегда", "в ущерб"}, {}},
      {9, {"когда-нибудь", "без всякой серьезной причины"}, {"Часто", "часто"}},
      {12, {"хоть раз", "владеть собой"}, {"иногда", "Часто", "часто"}},
      {18, {"иногда"}, {"Часто", "часто"}},
      {19, {"то прилив", "то полный упадок"}, {}},
      {23, {"Часто", "вины"}, {"терза", "мучит", "привычк"}},
      {24, {"все привычки"}, {"вин"}},
      {26, {"Часто", "на пределе"}, {}},
      {27, {"среди знакомых"}, {"очень"}},
      {30, {"Случается"}, {"Часто", "часто"}},
      {36, {"всегда", "никто не проверит"}, {}},
      {37, {"неуютно"}, {"терпеть не", "ненавид"}},
      {40, {"Часто", "закончилось", "ужасного могло бы случиться"}, {"может случиться"}},
      {42, {"когда-нибудь"}, {"Часто", "часто"}},
      {46, {"долгое время"}, {"очень"}},
      {48, {"определенную неприязнь"}, {"Часто", "часто"}},
      {49, {"В целом"}, {"весьма", "очень"}},
      {51, {"Вам трудно", "настоящее удовольствие"}, {"Вы считаете"}},
      {54, {"Случается", "ничего не смыслите"}, {"Часто", "часто"}},
  };
  for (const Case& c : cases) {
    std::string text = Utf8Text(c.n);
    for (const char* word : c.carries)
      EXPECT_NE(text.find(word), std::string::npos)
          << "item " << c.n << " lacks " << word << ": " << text;
    for (const char* word : c.never)
      EXPECT_EQ(text.find(word), std::string::npos)
          << "item " << c.n << " has " << word << ": " << text;
  }
}

// The item-set file in the tree holds the same texts as the compiled set, in the file's own
// format: a name line, comments, 57 entries of one to three lines split by one blank line.
TEST(ItemLines, ItemSetFileMatchesCompiledTexts) {
  std::ifstream in(std::string(ZR7_SOURCE_DIR) + "/data/zr7.items");
  ASSERT_TRUE(in) << "data/zr7.items";
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line.rfind("name: ", 0), 0u) << line;
  EXPECT_GT(line.size(), 6u) << "the set has a name";
  std::vector<std::vector<std::string>> entries(1);
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) continue;
    if (line.empty()) {
      ASSERT_FALSE(entries.back().empty()) << "two blank lines after entry " << entries.size() - 1;
      entries.emplace_back();
      continue;
    }
    EXPECT_NE(line.back(), ' ') << "trailing space in entry " << entries.size();
    entries.back().push_back(line);
  }
  ASSERT_EQ(entries.size(), 57u);
  for (int n = 1; n <= 57; ++n) {
    const auto& want = ItemLines(n);
    const auto& got = entries[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(got.size(), want.size()) << "item " << n;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], cp866::ToUtf8(want[i])) << "item " << n << " line " << i + 1;
  }
}

}  // namespace
