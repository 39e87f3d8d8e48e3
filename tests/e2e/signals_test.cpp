// Every way out leaves the terminal as it was found; without a terminal the station says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

// Where the program was when the signal came.
enum class Where { Menu, Item };

void GoTo(VTermSession& s, Where w) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  if (w == Where::Item) {
    s.Enter();
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {}));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
  }
  s.Settle();
}

// The last `off` comes after the last `on`, and at least one `off` was sent.
bool TurnedOff(const std::string& out, const std::string& on, const std::string& off) {
  std::size_t o = out.rfind(off);
  if (o == std::string::npos) return false;
  std::size_t n = out.rfind(on);
  return n == std::string::npos || o > n;
}

void ExpectRestored(VTermSession& s) {
  EXPECT_TRUE(s.CookedMode());
  termios t = s.Mode();
  EXPECT_TRUE(t.c_iflag & ICRNL);
  EXPECT_TRUE(t.c_oflag & OPOST);
  const std::string& out = s.Output();
  EXPECT_TRUE(TurnedOff(out, "\x1b[?1003h", "\x1b[?1003l"));
  EXPECT_TRUE(TurnedOff(out, "\x1b[?1006h", "\x1b[?1006l"));
  EXPECT_TRUE(TurnedOff(out, "\x1b[?1000h", "\x1b[?1000l"));
  EXPECT_TRUE(TurnedOff(out, "\x1b[?1049h", "\x1b[?1049l"));
  // The normal screen comes last, after the mouse is off.
  EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1003l"));
  EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1006l"));
  // Nothing is drawn on the normal screen afterwards, and nothing turned on again.
  std::string tail = out.substr(out.rfind("\x1b[?1049l") + 8);
  for (std::size_t i = 0; i < tail.size();) {
    std::size_t len = tail[i] == '\x1b' ? e2e::OwnSequence(tail, i) : 0;
    ASSERT_GT(len, 0u) << "after the normal screen: " << e2e::Shown(tail);
    EXPECT_NE(tail[i + len - 1], 'h') << e2e::Shown(tail);
    i += len;
  }
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(s.MouseMode(), 0);
  EXPECT_TRUE(s.CursorVisible());
}

struct SignalCase {
  const char* name;
  Where where;
  int sig;
};

class E2eSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(E2eSignal, LeavesTheTerminalCookedWithTheMouseOff) {
  const SignalCase& c = GetParam();
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(GoTo(s, c.where));
  ASSERT_FALSE(s.CookedMode());
  s.Signal(c.sig);
  EXPECT_EQ(s.Wait(5000), 128 + c.sig);
  ExpectRestored(s);
}

INSTANTIATE_TEST_SUITE_P(Ways, E2eSignal,
                         ::testing::Values(SignalCase{"TermAtMenu", Where::Menu, SIGTERM},
                                           SignalCase{"HupAtMenu", Where::Menu, SIGHUP},
                                           SignalCase{"TermAtItem", Where::Item, SIGTERM},
                                           SignalCase{"HupAtItem", Where::Item, SIGHUP},
                                           SignalCase{"QuitAtItem", Where::Item, SIGQUIT}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(E2eExit, EndOfWorkRestoresTheTerminal) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(GoTo(s, Where::Menu));
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
  ExpectRestored(s);
}

TEST(E2eExit, ClosingTheTerminalEndsTheRun) {
  for (Where w : {Where::Menu, Where::Item}) {
    RunDir dir;
    VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
    ASSERT_NO_FATAL_FAILURE(GoTo(s, w));
    s.Hangup();
    EXPECT_EQ(s.Wait(5000), 128 + SIGHUP);
  }
}

TEST(E2eExit, ControlKeysAreKeysNotSignals) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(GoTo(s, Where::Item));
  // Ctrl+C, Ctrl+Z, Ctrl+\ and Ctrl+S on an item screen: nothing happens.
  s.Send("\x03\x1a\x1c\x13");
  s.Settle();
  EXPECT_FALSE(s.Exited());
  EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(1)), std::string::npos) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(2))) << s.ScreenText();
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(5000), 128 + SIGTERM);
}

// ---- without a terminal ----

struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs the station with standard input from /dev/null and its output into files.
Ran RunWithoutTerminal(const RunDir& dir, const std::vector<std::string>& args) {
  std::string outPath = dir / "stdout", errPath = dir / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    setsid();  // no controlling terminal either
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    std::vector<std::string> argv = {e2e::Station()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> p;
    for (std::string& a : argv) p.push_back(a.data());
    p.push_back(nullptr);
    execv(p[0], p.data());
    _exit(127);
  }
  Ran r;
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  r.out = e2e::Slurp(outPath);
  r.err = e2e::Slurp(errPath);
  return r;
}

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(E2eNoTerminal, SaysItNeedsOneInOneLineAndExits2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/AUTO"}, {"/HELP"}, {"out/"}}) {
    RunDir dir;
    Ran r = RunWithoutTerminal(dir, args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // Nothing was written into the folder.
    EXPECT_FALSE(test::FileExists(dir / "Zr7.dbf"));
  }
}

TEST(E2eNoTerminal, HelpAndVersionStillWork) {
  RunDir dir;
  Ran help = RunWithoutTerminal(dir, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: zr7", 0), 0u) << help.out;
  EXPECT_GT(Lines(help.out), 3);
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(help.err, "");
  Ran version = RunWithoutTerminal(dir, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("zr7 ", 0), 0u) << version.out;
  EXPECT_EQ(Lines(version.out), 1);
  EXPECT_EQ(version.err, "");
}

TEST(E2eNoTerminal, OutputOnATerminalButInputNotLeavesTheTerminalAlone) {
  RunDir dir;
  VTermSession s({"/bin/sh", "-c", "exec \"$0\" < /dev/null", e2e::Station()}, 80, 25, {},
                 dir.path());
  EXPECT_EQ(s.Wait(), 2);
  EXPECT_NE(s.ScreenText().find("terminal"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(s.Output().find("\x1b["), std::string::npos);
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(s.MouseMode(), 0);
}

}  // namespace

namespace {

// Ctrl-Z from a job shell: the terminal is given back as it was found before the stop, then
// set up again and the whole screen drawn anew. (Started by the tests the station's process
// group has no job shell, so the kernel does not really stop it: it goes on at once, as after
// a quick fg.)
TEST(E2eStop, TheTerminalIsRestoredForTheStopAndSetUpAgainAfterIt) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(GoTo(s, Where::Item));
  ASSERT_FALSE(s.CookedMode());
  const std::size_t before = s.Output().size();
  s.Signal(SIGTSTP);
  ASSERT_TRUE(s.WaitUntil([&] {
    const std::string tail = s.Output().substr(before);
    const std::size_t off = tail.find("\x1b[?1049l");
    return off != std::string::npos && tail.find("\x1b[?1049h", off) != std::string::npos &&
           s.ScreenText().find(e2e::ItemHeader(1)) != std::string::npos;
  })) << e2e::Shown(s.Output().substr(before));
  const std::string tail = s.Output().substr(before);
  // Mouse reporting went off before the normal screen came back, and on again after.
  EXPECT_LT(tail.find("\x1b[?1000l"), tail.find("\x1b[?1049l")) << e2e::Shown(tail);
  EXPECT_GT(tail.rfind("\x1b[?1000h"), tail.find("\x1b[?1049h")) << e2e::Shown(tail);
  EXPECT_FALSE(s.CookedMode());
  EXPECT_TRUE(s.AltScreen());
  // Every cell is sent again: the item's text, not only what changed.
  EXPECT_NE(tail.rfind("Вопрос"), std::string::npos);
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(2))) << s.ScreenText();
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(), 128 + SIGTERM);
  ExpectRestored(s);
}

}  // namespace
