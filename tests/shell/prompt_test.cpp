#include "shell/prompt.hpp"

#include "tests/shell/shell_fixture.hpp"

namespace shelltest {
namespace {

const std::string kPrompt = "  Укажите имя файла для вывода (PRN)  :  "_cp;

class PromptTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    test::FillPattern();
    plat::SetAttr(0x1F);
    plat::MoveCursor(1, 1);
    before_ = test::Snapshot();
  }
  std::string Run() {
    std::string name = "previous answer";
    AskOutputName(plat::Console, name);
    return name;
  }
  void ExpectRestored() {
    EXPECT_EQ(test::Snapshot(), before_);
    EXPECT_EQ(plat::CurrentAttr(), 0x1F);
    EXPECT_EQ(test::CursorCol(), 1);
    EXPECT_EQ(test::CursorRow(), 1);
    EXPECT_EQ(TopWindow, nullptr);
  }
  std::string before_;
};

TEST_F(PromptTest, ShowsTheBoxAndEchoesAtColumn42) {
  test::Script().Keys("REP.TXT");
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_EQ(test::Ch(12, 19), 0xC9);
  EXPECT_EQ(test::Ch(67, 21), 0xBC);
  EXPECT_EQ(test::At(12, 20), 0x27);
  auto pos = test::Text(19).find(" Ввод имени файла"_cp.str());
  ASSERT_NE(pos, std::string::npos);
  EXPECT_TRUE(AttrRun(19, static_cast<int>(pos) + 1, static_cast<int>(pos) + 17, 0x2F));
  EXPECT_TRUE(TextAt(13, 20, kPrompt + "REP.TXT" + Spaces(6)));
  EXPECT_TRUE(AttrRun(20, 13, 66, 0x2E));
  EXPECT_TRUE(AttrRun(22, 14, 69, 0x07));
  EXPECT_EQ(test::CursorCol(), 61);
  EXPECT_FALSE(plat::MousePointerShown());
}

TEST_F(PromptTest, ReadsTheLineAsTyped) {
  struct Case {
    const char* name;
    void (*keys)();
    std::string result;
  };
  const Case cases[] = {
      {"Enter alone", [] {}, ""},
      {"a file", [] { test::Script().Keys("out/report.txt"); }, "out/report.txt"},
      {"the printer", [] { test::Script().Keys("prn"); }, "prn"},
      {"Esc erases, does not cancel",
       [] {
         test::Script().Keys("abc");
         test::Script().Esc();
         test::Script().Keys("xy");
       },
       "xy"},
      {"Backspace", [] { test::Script().Keys("abc\bd"); }, "abd"},
      {"extended keys do nothing",
       [] {
         test::Script().Keys("ab");
         test::Script().F1();
         test::Script().Up();
       },
       "ab"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.keys();
    test::Script().Enter();
    EXPECT_EQ(Run(), c.result) << c.name;
    EXPECT_EQ(test::Script().Pending(), 0u) << c.name;
    ExpectRestored();
  }
}

TEST_F(PromptTest, ThirteenthCharacterWrapsAndScrollsThePromptOut) {
  test::Script().Keys("ABCDEFGHIJKL");
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(13, 20, kPrompt + "ABCDEFGHIJKL "));

  SetUp();
  test::Script().Keys("ABCDEFGHIJKLM");
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(13, 20, Spaces(54)));  // the one row scrolled empty
  EXPECT_EQ(test::Ch(12, 20), 0xBA);        // the frame is not touched
  EXPECT_EQ(test::Ch(67, 20), 0xBA);

  SetUp();
  test::Script().Keys("ABCDEFGHIJKLMNOP");
  test::Script().Enter();
  EXPECT_EQ(Run(), "ABCDEFGHIJKLMNOP");
  ExpectRestored();
}

TEST_F(PromptTest, ContinuesOnTheEmptiedRow) {
  test::Script().Keys("ABCDEFGHIJKLMNOP");
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(13, 20, "NOP" + Spaces(51)));
  EXPECT_EQ(test::CursorCol(), 16);
  EXPECT_EQ(test::CursorRow(), 20);
}

}  // namespace
}  // namespace shelltest
