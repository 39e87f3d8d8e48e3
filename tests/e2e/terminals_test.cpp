// Terminals other than a colour xterm in UTF-8: without colours the bars still show, and in an
// 8-bit locale under screen or tmux the frames are line drawing, not letters.
#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

struct Mono {
  const char* name;
  VTermSession::Env env;
};

const Mono kMono[] = {
    {"vt100", {{"TERM", "vt100"}}},
    {"vt220", {{"TERM", "vt220"}}},
    {"the Linux console with NO_COLOR", {{"TERM", "linux"}, {"NO_COLOR", "1"}}},
    {"xterm-256color with NO_COLOR", {{"NO_COLOR", "1"}}},
};

// Rows of the menu items and of the two answers (0-based), and a column inside each bar.
constexpr int kMenuRow1 = 9, kMenuCol = 30, kYesRow = 10, kAnswerCol = 40;

bool Reversed(const VTermSession& s, int col, int row) { return s.At(col, row).reverse; }

TEST(E2eTerminals, WithoutColoursTheBarsAndTheFieldStillShow) {
  for (const Mono& m : kMono) {
    SCOPED_TRACE(m.name);
    RunDir dir;
    dir.CopyBuiltInt();
    VTermSession s({e2e::Station()}, 80, 25, m.env, dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuItem1)) << s.ScreenText();
    s.Settle();
    // No colour at all reaches the terminal.
    EXPECT_TRUE(s.At(kMenuCol, kMenuRow1).bg.isDefault && s.At(kMenuCol, kMenuRow1).fg.isDefault);
    EXPECT_TRUE(Reversed(s, kMenuCol, kMenuRow1));
    for (int i = 1; i < 5; ++i)
      EXPECT_FALSE(Reversed(s, kMenuCol, kMenuRow1 + i)) << "item " << i + 1;
    s.Down();
    ASSERT_TRUE(s.WaitUntil([&] { return Reversed(s, kMenuCol, kMenuRow1 + 1); }, 3000))
        << "the bar did not move";
    EXPECT_FALSE(Reversed(s, kMenuCol, kMenuRow1));
    s.Up();
    ASSERT_TRUE(s.WaitUntil([&] { return Reversed(s, kMenuCol, kMenuRow1); }, 3000));

    // The form: the field being typed into has the cursor; the prompt and the text stand out.
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptSurname)) << s.ScreenText();
    s.Settle();
    EXPECT_TRUE(s.CursorVisible());
    EXPECT_EQ(s.CursorRow(), 7);
    EXPECT_TRUE(s.At(4, 7).bold) << "the prompt";
    e2e::FillForm(s, {"A", "B", "C", "M", "D", ""});
    if (HasFailure()) return;

    // An item: the answer bar on "yes", then on "no".
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
    ASSERT_TRUE(s.WaitUntil([&] { return Reversed(s, kAnswerCol, kYesRow); }, 3000))
        << s.ScreenText();
    EXPECT_FALSE(Reversed(s, kAnswerCol, kYesRow + 1));
    s.Down();
    ASSERT_TRUE(s.WaitUntil([&] { return Reversed(s, kAnswerCol, kYesRow + 1); }, 3000));
    EXPECT_FALSE(Reversed(s, kAnswerCol, kYesRow));
  }
}

TEST(E2eTerminals, EightBitLocalesUnderScreenAndTmuxDrawFrames) {
  struct Case {
    const char* term;
    const char* locale;
  } cases[] = {{"screen", "ru_RU.KOI8-R"}, {"tmux", "ru_RU.CP1251"}, {"screen", "ru_RU.CP1251"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.locale);
    RunDir dir;
    dir.CopyBuiltInt();
    VTermSession s({e2e::Station()}, 80, 25, {{"TERM", c.term}, {"LC_ALL", c.locale}}, dir.path());
    // The menu box's corners and lines, as the line-drawing set shows double lines.
    ASSERT_TRUE(s.WaitUntil([&] { return s.At(16, 5).text == "┌"; }, 5000)) << s.ScreenText();
    s.Settle();
    EXPECT_EQ(s.Row(5, 16, 20), "┌────");
    EXPECT_EQ(s.At(60, 5).text, "┐");
    EXPECT_EQ(s.At(16, 6).text, "│");
    EXPECT_EQ(s.At(16, 15).text, "└");
    // Between the frames the ordinary set is back: the top line's Latin text reads as it is.
    EXPECT_NE(s.Row(0).find("Q&T"), std::string::npos) << s.Row(0);
  }
}

}  // namespace
