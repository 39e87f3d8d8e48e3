#include "survey/items.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/cp866.hpp"

namespace {

int LeadingSpaces(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  return i == std::string_view::npos ? static_cast<int>(line.size()) : static_cast<int>(i);
}

std::size_t ExpectedLines(int n) {
  static const std::set<int> two = {1,  2,  6,  9,  11, 18, 19, 20, 25, 28, 31, 32,
                                    34, 36, 37, 40, 44, 46, 48, 49, 50, 51, 54};
  if (n == 14) return 3;
  return two.count(n) ? 2 : 1;
}

TEST(ItemLines, ShapeOfAllItems) {
  int oneLine = 0;
  for (int n = 1; n <= 57; ++n) {
    const auto& lines = ItemLines(n);
    SCOPED_TRACE("item " + std::to_string(n) + ": " +
                 (lines.empty() ? std::string() : cp866::ToUtf8(lines[0])));
    ASSERT_EQ(lines.size(), ExpectedLines(n));
    for (std::string_view line : lines) {
      EXPECT_LE(line.size(), 72u);
      EXPECT_NE(line.back(), ' ');
      for (char c : line) EXPECT_GE(static_cast<uint8_t>(c), 0x20) << "control code in text";
    }
    if (lines.size() == 1) {
      ++oneLine;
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
  EXPECT_EQ(oneLine, 33);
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

// Renderings that asked something else than the inventory's item: what the item must say, and
// the drifted wording that must not come back.
TEST(ItemLines, MeaningsThatOnceDrifted) {
  struct Case {
    int n;
    const char* says;
    const char* notAgain;
  };
  const Case cases[] = {
      {4, "отказ", "отвечать \"нет\""},        // taking no for an answer, not saying it
      {9, "Случалось ли", "Часто"},            // ever, not often
      {26, "напряженн", "возбудим"},           // tense, highly strung
      {27, "очень живым", "веселым"},          // very lively, in the eyes of others
      {40, "ужасных", "неприятных"},           // awful things, not unpleasant ones
      {37, "терпеть не можете", "неприятно"},  // hating it, not merely disliking it
      {41, "двигаетесь", "ходите"},            // the way one moves
      {49, "довольно", "весьма"},              // fairly self-confident
      {51, "Трудно ли Вам", "Вы считаете"},    // the respondent's own enjoyment
  };
  for (const Case& c : cases) {
    std::string text = Utf8Text(c.n);
    EXPECT_NE(text.find(c.says), std::string::npos) << "item " << c.n << ": " << text;
    EXPECT_EQ(text.find(c.notAgain), std::string::npos) << "item " << c.n << ": " << text;
  }
  // The guilt item stays the neuroticism one before the habits item of the lie scale.
  EXPECT_NE(Utf8Text(23).find("вины"), std::string::npos);
  EXPECT_NE(Utf8Text(24).find("привычки"), std::string::npos);
}

}  // namespace
