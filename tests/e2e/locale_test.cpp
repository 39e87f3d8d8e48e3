// The character set the station sends, chosen by ZR7_CHARSET or the locale: without a locale
// (or with C or POSIX) the Russian screens still arrive as UTF-8.
#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

// The unset ones are removed from the station's environment.
VTermSession::Env Without(std::map<std::string, std::string> set) {
  VTermSession::Env env;
  // All four names are passed every time, so a setting exported on the machine running the tests
  // cannot decide the outcome. For {LC_ALL=C} the other three go in as empty strings.
  for (const char* n : {"ZR7_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"})
    env.emplace_back(n, set.count(n) ? set[n] : "");
  return env;
}

TEST(E2eLocale, NoLocaleCOrPosixShowTheRussianScreenInUtf8) {
  const std::map<std::string, std::string> cases[] = {
      {}, {{"LC_ALL", "C"}}, {{"LANG", "POSIX"}}, {{"LC_CTYPE", "C"}, {"LANG", "C"}}};
  // The first case sets nothing at all, so its failure messages carry an empty label.
  for (const auto& vars : cases) {
    std::string where;
    for (const auto& [n, v] : vars) where += n + "=" + v + " ";
    RunDir dir;
    VTermSession s({e2e::Station()}, 80, 25, Without(vars), dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << where << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("╔═══"), std::string::npos) << where << s.ScreenText();
    // This looks at the raw bytes: the checker rejects a lone \xd0, so Cyrillic sent in a
    // single-byte set would fail here.
    EXPECT_EQ(e2e::ForeignOutput(s.Output()), "") << where;
    s.Esc();
    EXPECT_EQ(s.Wait(), 0) << where;
  }
}

TEST(E2eLocale, OtherCharacterSetsAreSentAsTheyAreNamed) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string title;  // "РЕЖИМЫ" in the terminal's character set
  };
  const Case cases[] = {
      {{{"LC_ALL", "ru_RU.KOI8-R"}}, "\xF2\xE5\xF6\xE9\xED\xF9"},
      {{{"LANG", "ru_RU.CP1251"}}, "\xD0\xC5\xC6\xC8\xCC\xDB"},
      // ZR7_CHARSET wins over a UTF-8 locale.
      {{{"ZR7_CHARSET", "KOI8-R"}, {"LC_ALL", "C.UTF-8"}}, "\xF2\xE5\xF6\xE9\xED\xF9"},
      {{{"ZR7_CHARSET", "CP1251"}, {"LANG", "C"}}, "\xD0\xC5\xC6\xC8\xCC\xDB"},
  };
  for (const Case& c : cases) {
    std::string where;
    for (const auto& [n, v] : c.vars) where += n + "=" + v + " ";
    RunDir dir;
    VTermSession s({e2e::Station()}, 80, 25, Without(c.vars), dir.path());
    // The encoding itself is under test, so the title is sought in the bytes sent, not on the
    // emulated screen: Р is \xF2 in KOI8-R and \xD0 in CP1251.
    EXPECT_TRUE(s.WaitUntil([&] { return s.Output().find(c.title) != std::string::npos; }))
        << where << e2e::Shown(s.Output().substr(0, 400));
    // The literal here is UTF-8, so a station that sent the title in both encodings would still
    // fail.
    EXPECT_EQ(s.Output().find("РЕЖИМЫ"), std::string::npos) << where;
    s.Esc();
    EXPECT_EQ(s.Wait(), 0) << where;
  }
}

TEST(E2eLocale, AnUnknownCharacterSetIsRefusedBeforeTheTerminalIsTaken) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, Without({{"ZR7_CHARSET", "NO-SUCH-SET"}}), dir.path());
  EXPECT_EQ(s.Wait(), 2);
  s.Pump(0);
  EXPECT_NE(s.ScreenText().find("zr7: ZR7_CHARSET=NO-SUCH-SET: no such character set"),
            std::string::npos)
      << s.ScreenText();
  // This sequence switches to the alternate screen; its absence shows that the refusal came before
  // any drawing.
  EXPECT_EQ(s.Output().find("\x1b[?1049h"), std::string::npos);
  EXPECT_TRUE(s.CookedMode());
}

}  // namespace
