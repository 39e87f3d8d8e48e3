// What the respondent and the operator type or paste reaches the form, the file name prompt,
// the register and the archive whole, or is refused audibly; control codes never get there.
// And whatever signal comes, the terminal is left as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

constexpr std::size_t kHeader = 321;

// The text of a form field (1-based row), blanks at its end dropped.
std::string FieldText(const VTermSession& s, int row) {
  std::string t = s.Row(row - 1, 40, 54);
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

// Bells the terminal rang while `act` ran and the station then fell quiet.
template <typename F>
int BellsDuring(VTermSession& s, F act) {
  s.Settle();
  int before = s.Bells();
  act();
  s.Settle();
  return s.Bells() - before;
}

TEST(E2eRespondentInput, APasteIntoANameFieldArrivesWholeWithItsEnterAndOneTone) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, e2e::NoSoundCard(dir), dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  // 100 Latin letters and Enter in one piece, as a terminal delivers a paste.
  std::string paste;
  while (paste.size() < 100) paste += "ivanov";
  paste.resize(100);
  int bells = BellsDuring(s, [&] { s.Send(paste + "\r"); });
  ASSERT_TRUE(s.WaitForText(e2e::kPromptFirstName)) << "the paste's Enter was lost\n"
                                                    << s.ScreenText();
  EXPECT_EQ(FieldText(s, 8), "ШМФТЩМШМФТЩМШМФ");
  EXPECT_EQ(bells, 1) << "one refusal for the 85 letters that did not fit";

  // Russian text pasted as UTF-8 with characters CP866 lacks: those are refused with a tone,
  // the others arrive in their order.
  bells = BellsDuring(s, [&] { s.Send("Пе€тр😀\r"); });
  ASSERT_TRUE(s.WaitForText(e2e::kPromptPatronymic)) << s.ScreenText();
  EXPECT_EQ(FieldText(s, 10), "Петр");
  EXPECT_EQ(bells, 1);

  // A paste that fits is no refusal.
  bells = BellsDuring(s, [&] { s.Send("Иванович\r"); });
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSex)) << s.ScreenText();
  EXPECT_EQ(FieldText(s, 12), "Иванович");
  EXPECT_EQ(bells, 0);

  // A long paste of such characters comes in several reads: still one tone.
  bells = BellsDuring(s, [&] { s.Send(e2e::Repeat("€", 3000) + "м\r"); });
  ASSERT_TRUE(s.WaitForText(e2e::kPromptWorkplace)) << s.ScreenText();
  EXPECT_EQ(FieldText(s, 14), "М");  // the sex field shows the letter it stored
  EXPECT_EQ(bells, 1);
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(5000), 128 + SIGTERM);
}

TEST(E2eRespondentInput, ControlCodesAfterCtrlPNeverReachTheRegisterOrTheArchive) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, e2e::NoSoundCard(dir), dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  s.Send("iv");
  ASSERT_TRUE(s.WaitUntil([&] { return FieldText(s, 8) == "ШМ"; }, 3000)) << s.ScreenText();
  // ^Z, CR, LF, Esc and Tab, each after Ctrl-P: a tone each, nothing typed, the field goes on.
  for (const char* key : {"\x1a", "\r", "\n", "\x1b", "\t"}) {
    int bells = BellsDuring(s, [&] {
      s.Send("\x10");
      s.Settle();
      s.Send(key);
    });
    EXPECT_EQ(bells, 1) << e2e::Shown(key);
    EXPECT_EQ(FieldText(s, 8), "ШМ") << e2e::Shown(key);
    EXPECT_NE(s.ScreenText().find(e2e::kPromptSurname), std::string::npos);
  }
  s.Send("an\r");
  ASSERT_TRUE(s.WaitForText(e2e::kPromptFirstName)) << s.ScreenText();
  for (const std::string& next :
       {e2e::kPromptPatronymic, e2e::kPromptSex, e2e::kPromptWorkplace, e2e::kPromptYear})
    ASSERT_TRUE(e2e::KeysThen(s, next == e2e::kPromptWorkplace ? ";\r" : "\r", next))
        << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "1991\r", e2e::kInstruction)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerPrintAndLeave(s, dir, "report.txt"));
  EXPECT_EQ(s.Wait(), 0);

  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_GT(dbf.size(), kHeader + 16);
  EXPECT_EQ(dbf.substr(kHeader + 1, 15), "\x98\x8c\x94\x92" + std::string(11, ' '));
  // The archive: CR LF lines (the map's glyphs ► and ◄ are bytes 10h and 11h), no Esc, and
  // an end mark only at the very end, where the next report is appended.
  std::string dat = e2e::Slurp(dir / "zr7.dat");
  ASSERT_FALSE(dat.empty());
  EXPECT_NE(dat.find("\x98\x8c\x94\x92"), std::string::npos);
  EXPECT_EQ(dat.find('\x1b'), std::string::npos);
  std::size_t mark = dat.find('\x1a');
  EXPECT_TRUE(mark == std::string::npos || mark + 1 == dat.size()) << "end mark at " << mark;
  for (std::size_t i = 0; i < dat.size(); ++i) {
    bool crlf =
        dat[i] == '\r' ? dat[i + 1] == '\n' : dat[i] != '\n' || (i > 0 && dat[i - 1] == '\r');
    EXPECT_TRUE(crlf) << "a bare CR or LF at byte " << i;
  }
}

TEST(E2eRespondentInput, APasteIntoTheFileNamePromptArrivesWhole) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, e2e::NoSoundCard(dir), dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {}));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();

  // 96 characters and Enter, longer than the keyboard used to keep.
  const std::string name = std::string(92, 'r') + ".txt";
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
  int bells = BellsDuring(s, [&] { s.Send(name + "\r"); });
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / name); }, 5000)) << s.ScreenText();
  EXPECT_EQ(bells, 0);
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();

  // Longer than the line input holds: the first 126 characters and one tone for the rest.
  const std::string longer = std::string(122, 'q') + ".txt" + std::string(30, 'x');
  ASSERT_EQ(e2e::BarItem(s), 3) << "the menu stays on the print mode";
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Укажите имя файла")) << s.ScreenText();
  bells = BellsDuring(s, [&] { s.Send(longer + "\r"); });
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / longer.substr(0, 126)); }, 5000))
      << s.ScreenText();
  EXPECT_EQ(bells, 1);
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
}

// ---- signals ----

// Cooked mode, the normal screen, no mouse reports, the cursor shown: as before the run.
void ExpectTerminalAsFound(VTermSession& s) {
  EXPECT_TRUE(s.CookedMode());
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(s.MouseMode(), 0);
  EXPECT_TRUE(s.CursorVisible());
  const std::string& out = s.Output();
  std::size_t normal = out.rfind("\x1b[?1049l");
  ASSERT_NE(normal, std::string::npos);
  EXPECT_GT(normal, out.rfind("\x1b[?1049h"));
}

// The station under a file-size limit of zero bytes: no file it writes can grow.
std::vector<std::string> WithNoRoomForFiles() {
  return {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", e2e::Station()};
}

TEST(E2eTerminalSignals, AFileSizeLimitIsAWriteErrorNotTheEndOfTheRun) {
  RunDir dir;
  VTermSession s(WithNoRoomForFiles(), 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle, 10000)) << s.ScreenText();
  s.Enter();
  // The register is opened at the survey's start and written at its end: past the limit.
  if (s.WaitForText(e2e::kPromptSurname, 3000)) {
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
    ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  }
  s.Settle();
  // Whatever the station says about the failed write, it did not die of the signal.
  EXPECT_FALSE(s.Exited() && s.Wait(0) == 1000 + SIGXFSZ) << s.ScreenText();
  if (!s.Exited()) {
    EXPECT_FALSE(s.CookedMode());
    s.Signal(SIGTERM);
  }
  int code = s.Wait(6000);
  EXPECT_NE(code, 1000 + SIGXFSZ);
  EXPECT_NE(code, -1);
  ExpectTerminalAsFound(s);
  struct stat st {};
  if (::stat((dir / "Zr7.dbf").c_str(), &st) == 0) {
    EXPECT_EQ(st.st_size, 0);
  }
}

// Signals whose default would end the process: each ends it with the terminal restored.
struct Ending {
  const char* name;
  int sig;
  int code;  // the exit code, or 1000 + the signal it died of
};

class E2eEndingSignal : public ::testing::TestWithParam<Ending> {};

TEST_P(E2eEndingSignal, EndsTheRunWithTheTerminalRestored) {
  const Ending& c = GetParam();
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  s.Settle();
  s.Signal(c.sig);
  EXPECT_EQ(s.Wait(5000), c.code);
  ExpectTerminalAsFound(s);
}

INSTANTIATE_TEST_SUITE_P(Ways, E2eEndingSignal,
                         ::testing::Values(Ending{"Usr1", SIGUSR1, 128 + SIGUSR1},
                                           Ending{"Usr2", SIGUSR2, 128 + SIGUSR2},
                                           Ending{"Alarm", SIGALRM, 128 + SIGALRM},
                                           Ending{"Realtime", SIGRTMIN + 1, 128 + SIGRTMIN + 1},
                                           Ending{"Segv", SIGSEGV, 1000 + SIGSEGV},
                                           Ending{"Trap", SIGTRAP, 1000 + SIGTRAP},
                                           Ending{"Cpu", SIGXCPU, 1000 + SIGXCPU}),
                         [](const ::testing::TestParamInfo<Ending>& i) {
                           return std::string(i.param.name);
                         });

TEST(E2eTerminalSignals, APipeOrFileSizeSignalAloneEndsNothing) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Signal(SIGPIPE);
  s.Signal(SIGXFSZ);
  s.Settle();
  EXPECT_FALSE(s.Exited());
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptSurname)) << s.ScreenText();
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(5000), 128 + SIGTERM);
  ExpectTerminalAsFound(s);
}

// A station that does not come back to wait for input (reading a text that never ends, an
// open that never returns) still ends on SIGTERM, a few seconds later, terminal restored.
TEST(E2eTerminalSignals, ATerminationSignalEndsAStationThatNeverWaits) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "zr7.int a named pipe" : "zr7.int a link to /dev/zero");
    RunDir dir;
    ASSERT_NO_FATAL_FAILURE(e2e::PlantUnpageableInt(dir, fifo));
    VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    ASSERT_NO_FATAL_FAILURE(e2e::MoveBarTo(s, 4));
    s.Enter();
    s.Settle();
    s.Signal(SIGTERM);
    EXPECT_EQ(s.Wait(8000), 128 + SIGTERM);
    ExpectTerminalAsFound(s);
  }
}

}  // namespace
