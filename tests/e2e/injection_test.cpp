// Terminal injection: control sequences typed into the names and the file name, and written
// into the interpretation text, reach the terminal as glyphs at most. On the bytes sent to
// the pseudo-terminal, every Esc begins one of the station's own sequences, there is no OSC,
// no C1 control, and no BEL but the station's own bell.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

// Pages of an interpretation text that tries everything; one BEL, which the viewer rings.
const std::string kHostileInt =
    "Page one \x1b[2J\x1b]0;pwned\x07 \x9b"
    "6n \x9d"
    "0;t\x1b\\ \xc2\x9b"
    "31m \x1bP+q\x1b\\ "
    "\x7f\x01 end#\r\n"
    "Second \x1b[?1049l\x1b[?1000l page \x9b?25l \x1b"
    "c#";

// A literal control character typed into a field: Ctrl-P, then the key alone.
void Literal(VTermSession& s, const std::string& key) {
  s.Send("\x10");
  s.Settle();
  s.Send(key);
  s.Settle();  // a lone Esc is the Esc key once nothing follows it
}

std::string FieldText(const VTermSession& s, int row) {
  std::string t = s.Row(row - 1, 40, 54);
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

TEST(E2eInjection, TypedNamesFileNamesAndTheTextStayGlyphs) {
  RunDir dir;
  e2e::Spit(dir / "zr7.int", kHostileInt);
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();

  // CSI, OSC with BEL, a C1 CSI as a raw byte and as UTF-8: none types anything (the C1 ones
  // are refused with a tone); the Latin letters between them become Cyrillic; Ctrl-P then Esc
  // or BEL is refused with a tone each and types nothing.
  s.Send(
      "A\x1b[31mB\x1b]0;evil\x07"
      "C\x9b"
      "2J\xc2\x9b");
  s.Settle();
  Literal(s, "\x1b");
  Literal(s, "\x07");
  ASSERT_TRUE(s.WaitUntil([&] { return FieldText(s, 8) == "ФИС2О"; }, 3000))
      << "'" << FieldText(s, 8) << "'\n"
      << s.ScreenText();
  EXPECT_EQ(s.At(44, 7).fg.index, e2e::kPalette[15]);
  EXPECT_EQ(s.At(45, 7).text, " ");
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptFirstName)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s,
                            "\x1b]52;c;ZXZpbA==\x07"
                            "D\r",
                            e2e::kPromptPatronymic));
  EXPECT_EQ(FieldText(s, 10), "В");
  ASSERT_TRUE(e2e::KeysThen(s,
                            "\x1bP1$r\x1b\\\x1b[6n"
                            "E\r",
                            e2e::kPromptSex));
  EXPECT_EQ(FieldText(s, 12), "У");
  ASSERT_TRUE(e2e::KeysThen(s, ";\r", e2e::kPromptWorkplace));
  ASSERT_TRUE(e2e::KeysThen(s,
                            "\x9d\xc2\x9d"
                            "F\r",
                            e2e::kPromptYear));
  EXPECT_EQ(FieldText(s, 16), "А");
  ASSERT_TRUE(e2e::KeysThen(s, "1991\r", e2e::kInstruction)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();

  // Mode 3 to a file whose typed name carries an OSC and a CSI.
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
  s.Send("out\x1b]0;x\x07\x1b[2J.txt\r");
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); }, 5000));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  EXPECT_TRUE(test::FileExists(dir / "out.txt"));
  s.Settle();
  const std::size_t beforeViewer = s.Output().size();

  // Mode 4: the text's own bytes are glyphs; its one BEL rings.
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 4; }, 3000)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Page one")) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(s.Row(0).substr(0, s.Row(0).find(" end") + 4),
            "Page one ←[2J←]0;pwned Ы6n Э0;t←\\ ┬Ы31m ←P+q←\\ ⌂☺ end");
  ASSERT_TRUE(e2e::KeysThen(s, "x", "Second")) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find("Second ←[?1049l←[?1000l page Ы?25l ←c"), std::string::npos)
      << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "x", e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  const std::size_t afterViewer = s.Output().size();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);

  int bellsBefore = -1, bellsViewer = -1, bellsAfter = -1;
  const std::string& out = s.Output();
  EXPECT_EQ(e2e::ForeignOutput(out.substr(0, beforeViewer), &bellsBefore), "");
  EXPECT_EQ(e2e::ForeignOutput(out.substr(beforeViewer, afterViewer - beforeViewer), &bellsViewer),
            "");
  EXPECT_EQ(e2e::ForeignOutput(out.substr(afterViewer), &bellsAfter), "");
  // The refusals in the form: the C1 bytes of the surname, Ctrl-P Esc, Ctrl-P BEL, the C1
  // bytes of the workplace.
  EXPECT_EQ(bellsBefore, 4);
  EXPECT_EQ(bellsViewer, 1);
  EXPECT_EQ(bellsAfter, 0);

  // What was typed is kept as typed; no control character reaches the register.
  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_GE(dbf.size(), 321u + 78);
  EXPECT_EQ(dbf.substr(322, 16), std::string("\x94\x88\x91"
                                             "2\x8e") +
                                     std::string(11, ' '));
}

// The checker itself: it must catch what it is there to catch.
TEST(E2eInjection, TheOutputCheckerRefusesForeignBytes) {
  struct Case {
    std::string bytes;
    bool own;
  } cases[] = {
      {"\x1b[0;38;5;231;48;5;19m\x1b[10;17HАБ░\x1b[?25l\x1b[?1049l\x1b[3 q\x07", true},
      {"\x1b]0;title\x07", false},
      {"\x1b[6n", false},
      {"\x1b"
       "c",
       false},
      {"\x1bP+q\x1b\\", false},
      {"\x9b"
       "31m",
       false},
      {"\xc2\x9b"
       "31m",
       false},
      {"\xd0", false},
      {"\xc0\x80", false},
      {"a\x0b"
       "b",
       false},
      {"a\x0c"
       "b",
       false},
      {"\x1b[12b\x1b[5C\x1b[3d\x1b[A\r\n\b\x1b[m\x1b)0", true},
      {std::string("a\0b", 3), false},
      {"\x1b[?2004h", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(e2e::ForeignOutput(c.bytes).empty(), c.own) << e2e::Shown(c.bytes);
}

}  // namespace
