#include "platform/terminal/terminal_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/errors.hpp"
#include "platform/terminal/caps.hpp"
#include "platform/terminal/idle_report.hpp"
#include "platform/terminal/input.hpp"
#include "platform/terminal/printer.hpp"
#include "platform/terminal/render.hpp"
#include "platform/terminal/tone.hpp"

namespace plat {

namespace {

// Shared with the signal handlers: only flags, descriptors and a fixed restore string.
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t terminalActive = 0;
volatile sig_atomic_t continued = 0;  // set up the terminal again and redraw: back from a stop
int wakeRead = -1, wakeWrite = -1;
int ttyIn = -1, ttyOut = -1;
termios savedMode{};
termios rawMode{};
char restoreBytes[1024];
std::size_t restoreLength = 0;
TerminalBackend* openBackend = nullptr;

void Wake() {
  if (wakeWrite < 0) return;
  int saved = errno;
  char b = 1;
  if (::write(wakeWrite, &b, 1) < 0) {
  }  // a full pipe already wakes the loop
  errno = saved;
}

// A termination signal waits this long for the program to reach a wait (and end there, with
// its files complete) before it ends the program where it is.
constexpr unsigned kGraceSeconds = 3;

// Only what is safe in a signal handler: write() and tcsetattr().
void RestoreFromHandler() {
  if (!terminalActive) return;
  terminalActive = 0;
  std::size_t off = 0;
  while (off < restoreLength) {
    ssize_t w = ::write(ttyOut, restoreBytes + off, restoreLength - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  tcsetattr(ttyIn, TCSAFLUSH, &savedMode);
}

void OnDeferred(int sig) {
  int saved = errno;
  if (!pendingSignal) {
    pendingSignal = sig;
    alarm(kGraceSeconds);
  }
  Wake();
  errno = saved;
}

// The grace is over (or an alarm came from outside, which ends the program like the others).
void OnAlarm(int sig) {
  if (!pendingSignal) return OnDeferred(sig);
  int code = 128 + pendingSignal;
  RestoreFromHandler();
  _exit(code);
}

// Ctrl-Z from a job shell (or kill -TSTP): the shell gets its terminal back as it was, then
// the process stops; the rest waits for SIGCONT.
void OnStop(int sig) {
  int saved = errno;
  const bool wasActive = terminalActive != 0;
  RestoreFromHandler();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stops here until continued
  struct sigaction again {};
  again.sa_handler = OnStop;
  again.sa_flags = SA_RESTART;
  sigemptyset(&again.sa_mask);
  sigaction(sig, &again, nullptr);
  if (wasActive) {
    continued = 1;
    Wake();
  }
  errno = saved;
}

void OnContinue(int) {
  // Continued without our stop (kill -STOP, then -CONT): the screen may be gone all the same.
  if (terminalActive) {
    continued = 1;
    Wake();
  }
}

void OnResize(int) {
  resized = 1;
  Wake();
}

void OnCrash(int sig) {
  RestoreFromHandler();
  // The handler is already reset to the default: this ends the process the way it would have.
  raise(sig);
}

bool MakeWakePipe() {
  if (wakeRead >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  return true;
}

void RestoreAtExit() {
  if (openBackend) openBackend->Restore();
}

int64_t NowMs() { return term::MonotonicNs() / 1000000; }

}  // namespace

struct TerminalBackend::Impl {
  term::Terminal term;
  term::Shown shown;
  term::InputDecoder decoder;
  term::MouseMapper mouse;
  std::array<uint8_t, kCols * kRows * 2> cells{};
  ScreenView view;
  bool havePresent = false;
  bool active = true;
  bool gone = false;  // the terminal hung up
  term::ToneGenerator tone;
  term::CupsPrinter printer;
  std::vector<term::Decoded> decoded;
  bool refusalSounded = false;  // since the input was last found empty
  int64_t arrivedUs = -1;       // when the input being delivered was taken in
  term::IdleReport idle;        // the test hook; off unless a harness asked for it

  Impl()
      : tone(
            "default", {}, [this] { Ring(); }, [] { return pendingSignal != 0; }) {}

  void Write(std::string_view s) {
    while (!s.empty() && !gone) {
      ssize_t w = ::write(ttyOut, s.data(), s.size());
      if (w > 0) {
        s.remove_prefix(static_cast<std::size_t>(w));
        idle.Wrote(static_cast<std::size_t>(w));
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && errno == EAGAIN) {
        pollfd p{ttyOut, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        gone = true;
      }
    }
  }

  void Ring() {
    Flush();
    Write("\a");
  }

  void UpdateSize() {
    winsize ws{};
    int cols = kCols, rows = kRows;
    if (ioctl(ttyOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    term.caps.cols = cols;
    term.caps.rows = rows;
  }

  void Flush() {
    if (!active || !havePresent) return;
    Write(term::Render(view, term.caps, shown));
  }

  // Back from a stop: raw mode, the terminal's set-up and every cell again.
  void Resume() {
    if (!continued) return;
    continued = 0;
    if (!active) return;
    tcsetattr(ttyIn, TCSANOW, &rawMode);
    terminalActive = 1;
    UpdateSize();
    Write(term.enter);
    shown = term::Shown{};
    Flush();
  }

  void CheckExit() {
    if (int sig = pendingSignal) throw ProgramExit{128 + sig};
    if (gone) throw ProgramExit{128 + SIGHUP};
  }

  // Whether a signal said the size changed. The pipe is emptied only when a poll found
  // something in it: the flags say what happened, the pipe only wakes the poll.
  bool DrainWake(bool pipeReadable) {
    char buf[64];
    if (pipeReadable)
      while (::read(wakeRead, buf, sizeof buf) > 0) {
      }
    if (!resized) return false;
    resized = 0;
    UpdateSize();
    return true;
  }

  void Deliver(std::vector<InputEvent>& out) {
    // While the screen cannot be shown, nothing typed blind may act on it.
    bool shownScreen = !shown.tooSmall && term.caps.cols >= kCols && term.caps.rows >= kRows;
    bool refused = false;
    for (const term::Decoded& d : decoded) {
      if (d.kind == term::Decoded::Refused) {
        refused = true;
      } else if (d.kind == term::Decoded::Mouse) {
        InputEvent e =
            mouse.Map(d, term::OffsetCol(term.caps.cols), term::OffsetRow(term.caps.rows));
        e.us = arrivedUs;
        if (shownScreen && term.mouse) out.push_back(e);
      } else if (shownScreen) {
        InputEvent e;
        e.ch = d.ch;
        e.scan = d.scan;
        e.us = arrivedUs;
        out.push_back(e);
      }
    }
    decoded.clear();
    // Characters the station cannot show are not dropped unheard: one tone for input that
    // keeps coming without a pause (a paste read in pieces), not one per piece.
    if (refused && shownScreen && !refusalSounded) {
      refusalSounded = true;
      Flush();
      tone.On(1000);
      tone.Delay(100);
      tone.Off();
    }
  }

  // Takes what a poll found on the terminal (its revents); false when it found nothing. Bytes
  // found waiting finish a sequence an earlier read cut off, however long the station was busy
  // in between; only finding the input empty lets the Esc timeout run.
  bool ReadInput(short revents, int64_t wokeUs) {
    if (revents == 0) return false;
    arrivedUs = wokeUs >= 0 ? wokeUs : term::MonotonicNs() / 1000;
    bool any = false;
    std::size_t got = 0;
    for (;;) {
      char buf[4096];
      ssize_t n = ::read(ttyIn, buf, sizeof buf);
      if (n > 0) {
        any = true;
        got += static_cast<std::size_t>(n);
        decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), NowMs(), decoded);
        if (static_cast<std::size_t>(n) < sizeof buf) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (!any) gone = true;  // readable but nothing to read: the terminal is gone
      break;
    }
    if (revents & (POLLERR | POLLNVAL)) gone = true;
    if (any) idle.Read(got);
    return any;
  }
};

TerminalBackend::TerminalBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalBackend::~TerminalBackend() {
  Restore();
  if (openBackend == this) openBackend = nullptr;
}

namespace {
std::string openError;
}

const std::string& TerminalBackend::OpenError() { return openError; }

TerminalBackend* TerminalBackend::Open() {
  if (openBackend) return openBackend;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    openError = "needs an interactive terminal (standard input and output must be a terminal)";
    return nullptr;
  }
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0 || !MakeWakePipe()) {
    openError = std::string("cannot take over the terminal: ") + std::strerror(errno);
    return nullptr;
  }
  term::Locale locale = term::EnvironmentLocale();
  if (!locale.error.empty()) {
    openError = locale.error;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->idle = term::IdleReport::FromEnvironment();
  const char* termName = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  term::TermInfo ti = term::LoadTermInfo(termName && *termName ? nullptr : "dumb");
  const char* noColour = std::getenv("NO_COLOR");
  impl->term = term::Describe(ti, termName ? termName : "", colorterm ? colorterm : "", locale,
                              noColour && *noColour);
  if (impl->term.legacyInput) impl->decoder = term::InputDecoder(impl->term.input);
  impl->term.caps.contrast = HighContrastTheme();

  ttyIn = STDIN_FILENO;
  ttyOut = STDOUT_FILENO;
  savedMode = mode;
  // Raw: Ctrl+C, Ctrl+Z, Ctrl+\ and Ctrl+S reach the program as keys.
  termios raw = mode;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  rawMode = raw;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    openError = std::string("cannot take over the terminal: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string& r = impl->term.restore;
  restoreLength = std::min(r.size(), sizeof restoreBytes);
  std::memcpy(restoreBytes, r.data(), restoreLength);
  terminalActive = 1;
  impl->UpdateSize();
  impl->Write(impl->term.enter);

  auto* tb = new TerminalBackend(std::move(impl));
  openBackend = tb;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreAtExit);
  }
  return tb;
}

void TerminalBackend::Restore() {
  Impl& m = *impl_;
  if (!m.active) return;
  m.active = false;
  m.tone.Close();
  terminalActive = 0;
  m.Write(m.term.restore);
  // Also drops mouse reports still on their way in, so the shell does not get them.
  tcsetattr(ttyIn, TCSAFLUSH, &savedMode);
}

void TerminalBackend::GetInput(std::vector<InputEvent>& out, bool wait) {
  Impl& m = *impl_;
  m.CheckExit();
  if (!m.active) return;
  if (wait) m.Flush();
  const std::size_t before = out.size();
  int64_t wokeUs = -1;  // the clock read as the wait ends, before anything else is done
  // One poll looks at the terminal and the wake pipe at once. A wait with nothing held (no
  // partial sequence, no refusal to forget once the input runs dry) looks with its own poll,
  // which returns at once for input already there.
  pollfd p[2] = {{ttyIn, POLLIN, 0}, {wakeRead, POLLIN, 0}};
  bool looked = false;
  auto look = [&](int timeout) {
    p[0].revents = p[1].revents = 0;
    int n = ::poll(p, 2, timeout);
    if (timeout != 0) wokeUs = term::MonotonicNs() / 1000;
    if (n < 0 && errno == EINTR && timeout != 0) n = ::poll(p, 2, 0);
    if (n < 0 && errno != EINTR) m.gone = true;
    if (n > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[0].revents & POLLIN))
      m.gone = true;
    looked = true;
  };
  if (!wait || m.refusalSounded || m.decoder.Deadline() >= 0) look(0);
  for (;;) {
    bool redraw = m.DrainWake(p[1].revents & POLLIN);
    m.Resume();
    if (looked && !m.ReadInput(p[0].revents, wokeUs)) {
      m.refusalSounded = false;
      m.arrivedUs = -1;  // a key the Esc timeout completes arrives now
      m.decoder.Tick(NowMs(), m.decoded);
    }
    m.Deliver(out);
    m.CheckExit();
    if (!wait || out.size() > before) return;
    if (redraw) m.Flush();
    int timeout = -1;
    if (int64_t due = m.decoder.Deadline(); due >= 0)
      timeout = static_cast<int>(std::max<int64_t>(0, due - NowMs()) + 1);
    if (timeout < 0 && !resized && !pendingSignal) m.idle.Idle(m.term.caps.cols, m.term.caps.rows);
    look(timeout);
  }
}

void TerminalBackend::Present(const ScreenView& view) {
  Impl& m = *impl_;
  if (view.cells) std::memcpy(m.cells.data(), view.cells, m.cells.size());
  m.view = view;
  m.view.cells = m.cells.data();
  m.havePresent = true;
}

bool TerminalBackend::HasMouse() { return impl_->term.mouse; }

void TerminalBackend::Bell() {
  if (impl_->active) impl_->Ring();
}

void TerminalBackend::ToneOn(unsigned hz) {
  if (impl_->active) impl_->tone.On(hz);
}

void TerminalBackend::ToneOff() { impl_->tone.Off(); }

void TerminalBackend::Delay(unsigned ms) {
  Impl& m = *impl_;
  m.CheckExit();
  m.Flush();
  m.tone.Delay(ms);
  m.CheckExit();
}

int64_t TerminalBackend::MonotonicUs() { return term::MonotonicNs() / 1000; }

int64_t TerminalBackend::UtcMs() { return HostUtcMs(); }

int TerminalBackend::UtcOffsetMin(int64_t utcMs) {
  time_t t = static_cast<time_t>(utcMs / 1000);
  tm local{};
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

void TerminalBackend::Show() {
  Impl& m = *impl_;
  m.CheckExit();
  m.Flush();
}

DateTime TerminalBackend::Now() {
  const int64_t ms = HostUtcMs();
  const time_t sec = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&sec, &t);
  DateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.dayOfWeek = t.tm_wday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  d.hundredths = static_cast<int>(ms % 1000 / 10);
  return d;
}

int TerminalBackend::PrinterOpen() { return impl_->printer.Open(); }
int TerminalBackend::PrinterWrite(const std::string& b) { return impl_->printer.Write(b); }
int TerminalBackend::PrinterClose() { return impl_->printer.Close(); }

void InstallTerminalSignalHandlers() {
  MakeWakePipe();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // A write past the file-size limit or into a closed pipe is a write error, not the end.
  sa.sa_handler = SIG_IGN;
  for (int sig : {SIGXFSZ, SIGPIPE}) sigaction(sig, &sa, nullptr);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnDeferred;
  // Every signal whose default is to end the process quietly ends it as SIGTERM does.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR, SIGSTKFLT})
    sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnCrash;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP, SIGSYS, SIGXCPU})
    sigaction(sig, &sa, nullptr);
}

}  // namespace plat
