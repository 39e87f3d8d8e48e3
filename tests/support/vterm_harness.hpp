// End-to-end harness: a command in a pseudo-terminal whose output a terminal emulator library
// reads back, so a test sees the cells a person would see and types as a person would.
//
// Header only: the test support folder is linked into every test program, and only the
// end-to-end one links libvterm.
//
// The station tells the harness through a pipe when it has read input and when it waits with
// nothing left to do (platform/terminal/idle_report.hpp); Settle() waits for that, never for
// a quiet spell, so a test does not depend on how fast the machine is.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp866.hpp"
#include "platform/terminal/idle_report.hpp"

namespace test {

class VTermSession {
 public:
  struct Colour {
    bool isDefault = false;
    int index = -1;  // palette index when the program chose one, else -1
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
  };
  struct Cell {
    std::string text;  // UTF-8; " " for an empty cell
    Colour fg, bg;
    bool bold = false, blink = false, reverse = false;
  };
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] (searched in PATH) in a cols x rows pseudo-terminal with
  // TERM=xterm-256color, LC_ALL=C.UTF-8, no COLORTERM and no NO_COLOR, the idle reports' pipe
  // named in ZR7_TEST_IDLE_FD, then `env` on top (an empty value removes the variable), in the
  // folder `cwd` when given.
  VTermSession(const std::vector<std::string>& argv, int cols = 80, int rows = 25,
               const Env& env = {}, const std::string& cwd = {})
      : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VTermSession::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_ = VTermScreenCallbacks{};
    callbacks_.settermprop = &VTermSession::OnProp;
    callbacks_.bell = &VTermSession::OnBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);

    int reports[2];
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("COLORTERM");
      unsetenv("NO_COLOR");
      // Only the write end goes on into the program.
      fcntl(reports[1], F_SETFD, 0);
      setenv(plat::term::kIdleFdVariable, std::to_string(reports[1]).c_str(), 1);
      for (const auto& [k, v] : env) {
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(reports[1]);
    reports_ = reports[0];
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~VTermSession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (reports_ >= 0) close(reports_);
    vterm_free(vt_);
  }
  VTermSession(const VTermSession&) = delete;
  VTermSession& operator=(const VTermSession&) = delete;

  // ---- reading the terminal ----
  // Takes the output and the station's reports that arrive within ms (returns as soon as some
  // have, after ms at most).
  void Pump(int ms) {
    if (master_ < 0 && reports_ < 0) return;
    pollfd p[2] = {{master_, POLLIN, 0}, {reports_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    ReadReports();
    if (master_ < 0) return;
    char buf[16384];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN, or the child has gone (EIO)
      raw_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    }
    vterm_screen_flush_damage(screen_);
  }
  // Reads until pred() holds; false if ms pass first.
  bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      Pump(static_cast<int>(std::min<long>(left.count(), 50)));
      if (Exited() && !pred()) {
        Pump(0);
        return pred();
      }
    }
    return true;
  }
  bool WaitForText(const std::string& utf8, int ms = 5000) {
    return WaitUntil([&] { return ScreenText().find(utf8) != std::string::npos; }, ms);
  }
  // Reads until the station has read every byte typed, done all it does with them and waits
  // for more, with the terminal's current size, and all it wrote has been taken in; or until it
  // has ended. True then; false, and a test failure, when maxMs (at least kIdleGuardMs) pass
  // first. A signal the station handles without any input is not waited for: wait for what it
  // shows. With idle reports off (a program without them), reads until nothing has come for
  // quietMs, at most maxMs, as a last resort.
  bool Settle(int quietMs = 150, int maxMs = 5000) {
    if (!idleReports_) {
      SettleQuietly(quietMs, maxMs);
      return true;
    }
    const bool done = WaitUntil([&] { return Idle() || Exited(); }, std::max(maxMs, kIdleGuardMs));
    Pump(0);
    if (!done)
      ADD_FAILURE() << "the station did not wait idle for input: typed " << sent_
                    << " bytes, it read " << report_.in << "; " << (report_.idle ? "idle" : "busy")
                    << " at its last report, " << report_.cols << "x" << report_.rows
                    << "; it wrote " << report_.out << " bytes, " << raw_.size() << " taken in"
                    << (reports_ < 0 ? "; its report pipe is closed" : "");
    return done;
  }
  // Until the station has read every byte typed so far (it may still be busy with them).
  bool WaitConsumed(int ms = 10000) {
    return WaitUntil([&] { return report_.in == sent_; }, ms);
  }
  // Until every byte typed so far has reached the station's terminal: read, or waiting there
  // to be read (the station may be busy elsewhere).
  bool WaitDelivered(int ms = 10000) {
    return WaitUntil([&] { return report_.in + Unread() == sent_; }, ms);
  }
  // Settle() on a program that sends no idle reports falls back to a quiet spell.
  void ExpectIdleReports(bool on) { idleReports_ = on; }

  Cell At(int col, int row) const {  // 0-based terminal cell
    VTermScreenCell c{};
    Cell out;
    if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &c) == 0) return out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
      AppendUtf8(out.text, c.chars[i]);
    if (out.text.empty()) out.text = " ";
    out.fg = ColourOf(c.fg, true);
    out.bg = ColourOf(c.bg, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    return out;
  }
  std::string Row(int row, int col1 = 0, int col2 = -1) const {
    if (col2 < 0) col2 = cols_ - 1;
    std::string s;
    for (int c = col1; c <= col2; ++c) s += At(c, row).text;
    return s;
  }
  std::string ScreenText() const {
    std::string s;
    for (int r = 0; r < rows_; ++r) s += Row(r) + "\n";
    return s;
  }
  int CursorCol() const { return Cursor().col; }
  int CursorRow() const { return Cursor().row; }
  bool CursorVisible() const { return cursorVisible_; }
  int CursorShape() const { return cursorShape_; }  // VTERM_PROP_CURSORSHAPE_*
  int MouseMode() const { return mouseMode_; }      // VTERM_PROP_MOUSE_*
  bool AltScreen() const { return altScreen_; }
  int Bells() const { return bells_; }
  const std::string& Output() const { return raw_; }  // every byte the program sent
  int Cols() const { return cols_; }
  int RowsCount() const { return rows_; }

  // ---- typing ----
  void Send(std::string_view bytes) {
    ReadReports();  // a storm of keys must not fill the pipe the station reports through
    while (!bytes.empty()) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        sent_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        Pump(10);
      } else {
        return;
      }
    }
  }
  void Enter() { Send("\r"); }
  void Esc() { Send("\x1b"); }
  void Up() { Send("\x1b[A"); }
  void Down() { Send("\x1b[B"); }
  void Left() { Send("\x1b[D"); }
  void Right() { Send("\x1b[C"); }
  void F1() { Send("\x1bOP"); }
  // The mouse, at a 0-based terminal cell, as the terminal reports it in the modes the
  // program has turned on (nothing when it has turned none on).
  void MouseMove(int col, int row) { vterm_mouse_move(vt_, row, col, VTERM_MOD_NONE); }
  void MouseButton(int col, int row, bool pressed, int button = 1) {
    vterm_mouse_move(vt_, row, col, VTERM_MOD_NONE);
    vterm_mouse_button(vt_, button, pressed, VTERM_MOD_NONE);
  }
  void Click(int col, int row) {
    MouseButton(col, row, true);
    MouseButton(col, row, false);
  }

  // ---- the pseudo-terminal and the process ----
  void Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  termios Mode() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  bool CookedMode() const {
    termios t = Mode();
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Closes the terminal as a window being closed does (the program gets SIGHUP).
  void Hangup() {
    close(master_);
    master_ = -1;
  }
  pid_t Pid() const { return pid_; }
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    return exited_;
  }
  // The exit code (1000 + signal when a signal ended it), -1 if still running after ms.
  int Wait(int ms = 10000) {
    WaitUntil([&] { return Exited(); }, ms);
    Pump(0);
    return exited_ ? status_ : -1;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Settle()'s bound, only ever reached when something is wrong.
  static constexpr int kIdleGuardMs = 20000;

  // The station's last report (platform/terminal/idle_report.hpp).
  struct Report {
    bool idle = false;
    std::uint64_t in = 0, out = 0;
    int cols = 0, rows = 0;
  };

  void ReadReports() {
    if (reports_ < 0) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(reports_, buf, sizeof buf);
      if (n > 0) {
        reportText_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {  // the station has ended (or closed it)
        close(reports_);
        reports_ = -1;
      }
      break;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = reportText_.find('\n', start)) != std::string::npos;
         start = end + 1)
      ParseReport(reportText_.substr(start, end - start));
    reportText_.erase(0, start);
  }
  void ParseReport(const std::string& line) {
    Report r;
    unsigned long long in = 0, out = 0;
    if (std::sscanf(line.c_str(), "idle %llu %llu %d %d", &in, &out, &r.cols, &r.rows) == 4) {
      r.idle = true;
    } else if (std::sscanf(line.c_str(), "read %llu %llu", &in, &out) == 2) {
      r.cols = report_.cols;
      r.rows = report_.rows;
    } else {
      ADD_FAILURE() << "a report the harness does not know: " << line;
      return;
    }
    r.in = in;
    r.out = out;
    report_ = r;
  }
  bool Idle() const {
    return report_.idle && report_.in == sent_ && raw_.size() >= report_.out &&
           report_.cols == cols_ && report_.rows == rows_;
  }
  // Bytes typed that wait in the terminal for the station to read them.
  std::uint64_t Unread() const {
    if (master_ < 0) return 0;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return 0;
    int n = 0;
    if (ioctl(slave, FIONREAD, &n) != 0) n = 0;
    close(slave);
    return static_cast<std::uint64_t>(n);
  }
  void SettleQuietly(int quietMs, int maxMs) {
    auto until = Clock::now() + std::chrono::milliseconds(maxMs);
    std::size_t seen = raw_.size();
    auto quietSince = Clock::now();
    while (Clock::now() < until) {
      Pump(20);
      if (raw_.size() != seen) {
        seen = raw_.size();
        quietSince = Clock::now();
      } else if (Clock::now() - quietSince >= std::chrono::milliseconds(quietMs)) {
        return;
      }
    }
  }

  static void AppendUtf8(std::string& out, uint32_t u) { cp866::AppendUtf8(out, u); }
  Colour ColourOf(VTermColor c, bool fg) const {
    Colour out;
    out.isDefault = fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
    if (VTERM_COLOR_IS_INDEXED(&c)) out.index = c.indexed.idx;
    vterm_screen_convert_color_to_rgb(screen_, &c);
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
    return out;
  }
  VTermPos Cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }
  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<VTermSession*>(user)->Send(std::string_view(s, len));
  }
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VTermSession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = val->boolean;
        break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursorShape_ = val->number;
        break;
      case VTERM_PROP_MOUSE:
        self->mouseMode_ = val->number;
        break;
      case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = val->boolean;
        break;
      default:
        break;
    }
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<VTermSession*>(user)->bells_;
    return 1;
  }

  int cols_, rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  pid_t pid_ = -1;
  int master_ = -1;
  int reports_ = -1;  // the read end of the station's report pipe
  std::string reportText_;
  Report report_;
  std::uint64_t sent_ = 0;
  bool idleReports_ = true;
  bool exited_ = false;
  int status_ = -1;
  std::string raw_;
  bool cursorVisible_ = true, altScreen_ = false;
  int cursorShape_ = 0, mouseMode_ = 0, bells_ = 0;
};

}  // namespace test
