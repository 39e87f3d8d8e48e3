// The station's idle reports, which Settle() waits for: once Settle() has returned, the screen
// already shows what every key typed did, whatever the machine's speed; and the reports go
// nowhere but to a pipe a harness handed over.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

std::string FieldText(const VTermSession& s, int row) {
  std::string t = s.Row(row - 1, 40, 54);
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

// Each step acts, settles once, and looks at once: no waiting for the screen to change.
TEST(E2eIdle, AfterSettleTheScreenShowsWhatEveryKeyTyped) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  int bells = 0;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> shows;
  };
  const Step steps[] = {
      // The menu reads one key and drops what was typed with it.
      {"two Downs in one write", [&] { s.Send("\x1b[B\x1b[B"); },
       [&] { return e2e::BarItem(s) == 2; }},
      {"the pointer over item 4", [&] { s.MouseMove(25, 12); },
       [&] { return e2e::BarItem(s) == 4; }},
      {"the pointer over item 1, then Enter",
       [&] {
         s.MouseMove(25, 9);
         s.Enter();
       },
       [&] { return s.ScreenText().find(e2e::kPromptSurname) != std::string::npos; }},
      {"Latin letters typed at once", [&] { s.Send("Gtnh"); },
       [&] { return FieldText(s, 8) == "ПЕТР"; }},
      // The Esc is held as the start of a sequence until its timeout: then it is a key, which
      // Ctrl-P cannot take literally and refuses with a tone.
      {"Ctrl-P and a lone Esc",
       [&] {
         bells = s.Bells();
         s.Send("\x10\x1b");
       },
       [&] { return s.Bells() == bells + 1 && FieldText(s, 8) == "ПЕТР"; }},
      {"the terminal made too small", [&] { s.Resize(70, 20); },
       [&] {
         return s.ScreenText().find("Увеличьте окно терминала до 80x25 (70x20)") !=
                std::string::npos;
       }},
      {"the terminal made large enough again", [&] { s.Resize(80, 25); },
       [&] {
         return s.ScreenText().find(e2e::kPromptSurname) != std::string::npos &&
                FieldText(s, 8) == "ПЕТР";
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(step.shows()) << "bar on " << e2e::BarItem(s) << "\n" << s.ScreenText();
  }
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(), 128 + SIGTERM);
}

// A variable that names no pipe of the station's (the terminal itself, nothing open, no
// number) is ignored: nothing but the screen reaches the terminal, and the run is as ever.
TEST(E2eIdle, AReportVariableNamingNoPipeIsIgnored) {
  for (const char* value : {"0", "1", "2", "99", "-1", "two"}) {
    SCOPED_TRACE(value);
    RunDir dir;
    VTermSession s({e2e::Station()}, 80, 25, {{"ZR7_TEST_IDLE_FD", value}}, dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    s.Down();
    ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; })) << s.ScreenText();
    s.Esc();
    EXPECT_EQ(s.Wait(), 0);
    EXPECT_EQ(s.Output().find("idle "), std::string::npos) << e2e::Shown(s.Output());
    EXPECT_EQ(s.Output().find("read "), std::string::npos) << e2e::Shown(s.Output());
    EXPECT_EQ(e2e::ForeignOutput(s.Output()), "");
  }
}

}  // namespace

// A program without idle reports (the benchmarks' peers) is idle once the kernel shows it
// waiting for input with every byte typed read. The shell's read takes one byte a call, so a
// harness that took the first wake for the whole answer would look too early.
TEST(E2eIdle, AProgramWithoutReportsIsIdleOnceItHasReadEveryByteTyped) {
  VTermSession s({"/bin/sh", "-c",
                  "stty -echo; for n in 1 2 3; do read -r a; printf '<%s:%s>' $n \"$a\"; done"});
  s.ExpectIdleReports(false);
  ASSERT_TRUE(s.Settle());
  const char* lines[] = {"first line typed\r", "x\r", "a third, longer line of text\r"};
  std::string want;
  for (int n = 1; n <= 3; ++n) {
    s.Send(lines[n - 1]);
    ASSERT_TRUE(s.Settle());
    std::string line = lines[n - 1];
    want += "<" + std::to_string(n) + ":" + line.substr(0, line.size() - 1) + ">";
    EXPECT_EQ(s.Row(0).substr(0, want.size()), want) << "after line " << n;
  }
  EXPECT_EQ(s.Wait(), 0);
}
