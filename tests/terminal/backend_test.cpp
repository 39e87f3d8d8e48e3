// The backend on a real pseudo-terminal: raw mode, input, signals, resizing, restoring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/errors.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "tests/support/pty_process.hpp"

namespace {

using plat::InputEvent;
using plat::TerminalBackend;

// A child process on a pseudo-terminal (the harness's own); it reports what it sees through a
// pipe.
class PtyChild {
 public:
  PtyChild(int cols, int rows, const std::function<int(int report)>& body)
      : pty_(cols, rows, [&] { return Run(body); }) {
    close(pipe_.fd[1]);
    report_ = pipe_.fd[0];
  }
  ~PtyChild() {
    if (report_ >= 0) close(report_);
  }

  void Send(std::string_view s) { ASSERT_EQ(pty_.Write(s), s.size()); }

  // Reads the terminal and the reports until `what` has appeared in one of them.
  bool WaitFor(const std::string& what, bool inReports, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const std::string& hay = inReports ? reports : output;
      if (hay.find(what) != std::string::npos) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      Pump(static_cast<int>(left));
    }
  }
  bool Output(const std::string& what) { return WaitFor(what, false); }
  bool Report(const std::string& what) { return WaitFor(what, true); }

  void Pump(int ms) {
    pollfd p[2] = {{pty_.Terminal(), POLLIN, 0}, {report_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    char buf[8192];
    if (p[0].revents & POLLIN) {
      std::size_t n = pty_.Read(buf, sizeof buf);
      output.append(buf, n);
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = read(report_, buf, sizeof buf);
      if (n > 0) reports.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Exit code, or 1000 + signal.
  int Wait() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (pty_.Exited()) return pty_.Status();
      Pump(10);
    }
    return -1;
  }

  termios Mode() { return pty_.Mode(); }
  void Resize(int cols, int rows) { pty_.Resize(cols, rows); }
  void CloseMaster() { pty_.Hangup(); }
  pid_t Pid() const { return pty_.Pid(); }

  std::string output, reports;

 private:
  // In the child: the body with the report pipe's write end, an escaped exception code 99.
  int Run(const std::function<int(int report)>& body) {
    close(pipe_.fd[0]);
    try {
      return body(pipe_.fd[1]);
    } catch (...) {
      return 99;
    }
  }
  struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
  };
  Pipe pipe_;  // made before the child starts
  test::PtyProcess pty_;
  int report_ = -1;
};

void Say(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) < 0) _exit(98);
}

uint8_t screen[4000];

// Opens the backend and shows "HELLO" in the top-left corner.
TerminalBackend* OpenWithHello(int report) {
  TerminalBackend* tb = TerminalBackend::Open();
  if (!tb) {
    Say(report, "NOTTY\n");
    _exit(90);
  }
  plat::InstallTerminalSignalHandlers();
  for (int i = 0; i < 2000; ++i) {
    screen[2 * i] = ' ';
    screen[2 * i + 1] = 0x1F;
  }
  for (int i = 0; i < 5; ++i) screen[2 * i] = static_cast<uint8_t>("HELLO"[i]);
  plat::ScreenView v;
  v.cells = screen;
  v.cursorCol = 5;
  tb->Present(v);
  return tb;
}

// Reports every event until 'q'; the code of ProgramExit if one ends it.
int EchoEvents(TerminalBackend* tb, int report) {
  int code = 0;
  try {
    Say(report, "READY\n");
    for (bool done = false; !done;) {
      std::vector<InputEvent> ev;
      tb->GetInput(ev, true);
      for (const InputEvent& e : ev) {
        if (e.kind == InputEvent::Mouse)
          Say(report, "M" + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
                          std::to_string(e.buttons) + " ");
        else
          Say(report, "K" + std::to_string(e.ch) + "," + std::to_string(e.scan) + " ");
        if (e.ch == 'q') done = true;
      }
    }
  } catch (const plat::ProgramExit& e) {
    code = e.code;
  }
  tb->Restore();
  Say(report, "RESTORED\n");
  return code;
}

TEST(Backend, RawModeKeysAndMouseThenCookedAgain) {
  PtyChild c(80, 25, [](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    int code = EchoEvents(tb, report);
    char b;
    if (read(STDIN_FILENO, &b, 1) < 0) return 97;  // waits for the test to look at the mode
    return code;
  });
  ASSERT_TRUE(c.Report("READY"));
  ASSERT_TRUE(c.Output("HELLO")) << testing::PrintToString(c.output);
  termios raw = c.Mode();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
  EXPECT_NE(c.output.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(c.output.find("\x1b[?1003h"), std::string::npos);
  EXPECT_NE(c.output.find("\x1b[?1006h"), std::string::npos);

  c.Send("\x1b[A");
  ASSERT_TRUE(c.Report("K0,72 "));
  c.Send("\x1b");  // a lone Esc: delivered once its timeout has passed, with no further input
  ASSERT_TRUE(c.Report("K27,0 "));
  c.Send("\xd0\x96");      // Ж
  c.Send("\x03\x1a\x1c");  // Ctrl+C, Ctrl+Z, Ctrl+\ are keys, never signals
  c.Send("\x1b[<0;11;6M");
  c.Send("\x1b[<0;11;6m");
  c.Send("q");
  ASSERT_TRUE(c.Report("RESTORED"));
  EXPECT_NE(c.reports.find("K134,0 K3,0 K26,0 K28,0 M80,40,1 M80,40,0 K113,0 "), std::string::npos)
      << c.reports;
  ASSERT_TRUE(c.Output("\x1b[?1049l"));
  EXPECT_NE(c.output.find("\x1b[?1003l"), std::string::npos);
  termios cooked = c.Mode();
  EXPECT_TRUE(cooked.c_lflag & ICANON);
  EXPECT_TRUE(cooked.c_lflag & ECHO);
  EXPECT_TRUE(cooked.c_lflag & ISIG);
  c.Send("\n");
  EXPECT_EQ(c.Wait(), 0);
}

TEST(Backend, SigtermEndsTheProgramAtItsNextWait) {
  PtyChild c(80, 25, [](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    return EchoEvents(tb, report);
  });
  ASSERT_TRUE(c.Report("READY"));
  ASSERT_TRUE(c.Output("HELLO"));
  kill(c.Pid(), SIGTERM);
  ASSERT_TRUE(c.Report("RESTORED"));
  EXPECT_EQ(c.Wait(), 128 + SIGTERM);
  EXPECT_NE(c.output.find("\x1b[?1003l"), std::string::npos);
  EXPECT_TRUE(c.Mode().c_lflag & ICANON);
}

TEST(Backend, ASignalDuringAWriteWaitsForTheWriteToEnd) {
  PtyChild c(80, 25, [](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    std::vector<InputEvent> ev;
    tb->GetInput(ev, false);
    Say(report, "WRITING\n");
    // Stands for the register being written: no input is asked for meanwhile. It lasts until
    // the test, having sent the signal, types a key.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, -1) != 1) {
    }
    Say(report, "WRITTEN\n");
    return EchoEvents(tb, report);
  });
  ASSERT_TRUE(c.Report("WRITING"));
  kill(c.Pid(), SIGTERM);
  c.Send("g");
  ASSERT_TRUE(c.Report("RESTORED"));
  EXPECT_NE(c.reports.find("WRITTEN\nREADY\nRESTORED"), std::string::npos) << c.reports;
  EXPECT_EQ(c.Wait(), 128 + SIGTERM);
}

// A program busy where it never asks for input (a loop, an open that does not return) still
// ends on SIGTERM, after the grace that lets a write finish, with the terminal restored.
TEST(Backend, ASignalEndsAProgramThatNeverWaitsAgain) {
  PtyChild c(80, 25, [](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    std::vector<InputEvent> ev;
    tb->GetInput(ev, false);
    Say(report, "BUSY\n");
    static volatile bool busy = true;
    while (busy) {
    }
    return 0;
  });
  ASSERT_TRUE(c.Report("BUSY"));
  kill(c.Pid(), SIGTERM);
  EXPECT_EQ(c.Wait(), 128 + SIGTERM);
  c.Pump(100);
  EXPECT_NE(c.output.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(c.output.find("\x1b[?1003l"), std::string::npos);
  EXPECT_TRUE(c.Mode().c_lflag & ICANON);
}

// Past a file-size limit a write fails with EFBIG; the signal does not end the program.
TEST(Backend, AWritePastTheFileSizeLimitIsAnError) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr7-fsize-XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  PtyChild c(80, 25, [&path](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    rlimit lim{0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 97;
    int f = open(path.c_str(), O_WRONLY);
    ssize_t n = write(f, "x", 1);
    Say(report, n < 0 && errno == EFBIG ? "EFBIG\n" : "WROTE\n");
    close(f);
    tb->Restore();
    return 0;
  });
  EXPECT_TRUE(c.Report("EFBIG")) << c.reports;
  EXPECT_EQ(c.Wait(), 0);
  unlink(path.c_str());
}

TEST(Backend, HangupEndsTheProgram) {
  PtyChild c(80, 25, [](int report) {
    signal(SIGHUP, SIG_IGN);  // even unnoticed, the gone terminal ends the wait
    TerminalBackend* tb = OpenWithHello(report);
    signal(SIGHUP, SIG_IGN);
    return EchoEvents(tb, report);
  });
  ASSERT_TRUE(c.Report("READY"));
  ASSERT_TRUE(c.Output("HELLO"));
  c.CloseMaster();
  EXPECT_EQ(c.Wait(), 128 + SIGHUP);
}

TEST(Backend, CrashRestoresTheTerminalThenDies) {
  PtyChild c(80, 25, [](int report) -> int {
    TerminalBackend* tb = OpenWithHello(report);
    std::vector<InputEvent> ev;
    tb->GetInput(ev, true);
    Say(report, "CRASHING\n");
    abort();
  });
  ASSERT_TRUE(c.Output("HELLO"));
  c.Send("x");
  ASSERT_TRUE(c.Report("CRASHING"));
  EXPECT_EQ(c.Wait(), 1000 + SIGABRT);
  c.Pump(100);
  EXPECT_NE(c.output.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(c.output.find("\x1b[?1003l"), std::string::npos);
  EXPECT_TRUE(c.Mode().c_lflag & ICANON);
}

TEST(Backend, TooSmallAsksToEnlargeUntilResized) {
  PtyChild c(80, 25, [](int report) {
    TerminalBackend* tb = OpenWithHello(report);
    return EchoEvents(tb, report);
  });
  ASSERT_TRUE(c.Report("READY"));
  ASSERT_TRUE(c.Output("HELLO"));
  c.output.clear();
  c.Resize(70, 20);
  ASSERT_TRUE(c.Output("80x25")) << testing::PrintToString(c.output);
  EXPECT_EQ(c.output.find("HELLO"), std::string::npos);
  c.Send("x");  // typed blind: not delivered
  c.Pump(100);
  c.output.clear();
  c.Resize(100, 40);
  ASSERT_TRUE(c.Output("HELLO"));
  EXPECT_NE(c.output.find("\x1b[8;11H"), std::string::npos);  // centred
  c.Send("q");
  ASSERT_TRUE(c.Report("RESTORED"));
  EXPECT_EQ(c.reports.find("K120,0"), std::string::npos) << c.reports;
  EXPECT_EQ(c.Wait(), 0);
}

TEST(Backend, NotATerminal) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    TerminalBackend* tb = TerminalBackend::Open();
    _exit(tb == nullptr && !TerminalBackend::OpenError().empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
