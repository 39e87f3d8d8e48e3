// End-to-end harness: a command in a pseudo-terminal whose output a terminal emulator library
// reads back, so a test sees the cells a person would see and types as a person would.
//
// Header only: the test support folder is linked into every test program, and only the
// end-to-end one links libvterm.
//
// The process, its terminal and its idle reports are tests/support/pty_process.hpp, shared with
// the benchmarks; Settle() waits for the station to say it is idle, never for a quiet spell,
// so a test does not depend on how fast the machine is.
#pragma once
#include <gtest/gtest.h>
#include <termios.h>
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
#include "tests/support/pty_process.hpp"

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
  using Env = PtyProcess::Env;

  // Starts argv[0] (searched in PATH) in a cols x rows pseudo-terminal as PtyProcess does.
  VTermSession(const std::vector<std::string>& argv, int cols = 80, int rows = 25,
               const Env& env = {}, const std::string& cwd = {})
      : cols_(cols), rows_(rows), vt_(vterm_new(rows, cols)), pty_(argv, cols, rows, env, cwd) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VTermSession::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_ = VTermScreenCallbacks{};
    callbacks_.settermprop = &VTermSession::OnProp;
    callbacks_.bell = &VTermSession::OnBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }

  ~VTermSession() { vterm_free(vt_); }
  VTermSession(const VTermSession&) = delete;
  VTermSession& operator=(const VTermSession&) = delete;

  // ---- reading the terminal ----
  // Takes the output and the station's reports that arrive within ms (returns as soon as some
  // have, after ms at most).
  void Pump(int ms) {
    const bool arrived = pty_.PollOutput(ms);
    char buf[16384];
    while (arrived)
      if (std::size_t n = pty_.Read(buf, sizeof buf))
        raw_.append(buf, n);
      else
        break;
    // A character cut by the read waits for its rest, unless nothing more came.
    const std::string_view unfed = std::string_view(raw_).substr(fed_);
    const std::size_t whole = arrived ? test::WholeUtf8Length(unfed) : unfed.size();
    if (whole == 0) return;
    vterm_input_write(vt_, unfed.data(), whole);
    fed_ += whole;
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
  // has ended. True then; false, and a test failure, when the guard passes first (only ever
  // reached when something is wrong). A signal the station handles without any input is not
  // waited for: wait for what it shows.
  bool Settle(std::chrono::milliseconds guard = kIdleGuard) {
    const bool done = WaitUntil([&] { return pty_.Idle() || Exited(); },
                                static_cast<int>(std::max(guard, kIdleGuard).count()));
    Pump(0);
    if (!done) ADD_FAILURE() << "the station did not wait idle for input: " << pty_.IdleState();
    return done;
  }
  // Until the station has read every byte typed so far (it may still be busy with them).
  bool WaitConsumed(int ms = 10000) {
    return WaitUntil([&] { return pty_.ReportedIn() == pty_.Sent(); }, ms);
  }
  // Until every byte typed so far has reached the station's terminal: read, or waiting there
  // to be read (the station may be busy elsewhere).
  bool WaitDelivered(int ms = 10000) {
    return WaitUntil([&] { return pty_.ReportedIn() + pty_.Unread() == pty_.Sent(); }, ms);
  }
  // For a program that sends no idle reports, Settle() asks the kernel instead.
  void ExpectIdleReports(bool on) { pty_.ExpectIdleReports(on); }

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
    while (!bytes.empty()) {
      std::size_t n = pty_.Write(bytes);
      if (n > 0)
        bytes.remove_prefix(n);
      else if (pty_.WriteFailed())
        return;
      else
        Pump(10);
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
    pty_.Resize(cols, rows);
  }
  termios Mode() const { return pty_.Mode(); }
  bool CookedMode() const {
    termios t = Mode();
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }
  void Signal(int sig) { pty_.Signal(sig); }
  // Closes the terminal as a window being closed does (the program gets SIGHUP).
  void Hangup() { pty_.Hangup(); }
  pid_t Pid() const { return pty_.Pid(); }
  bool Exited() { return pty_.Exited(); }
  // The exit code (1000 + signal when a signal ended it), -1 if still running after ms.
  int Wait(int ms = 10000) {
    WaitUntil([&] { return Exited(); }, ms);
    Pump(0);
    return pty_.Status();
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Settle()'s least bound, only ever reached when something is wrong.
  static constexpr std::chrono::milliseconds kIdleGuard{20000};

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
  PtyProcess pty_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string raw_;
  std::size_t fed_ = 0;  // how much of raw_ the emulator has seen
  bool cursorVisible_ = true, altScreen_ = false;
  int cursorShape_ = 0, mouseMode_ = 0, bells_ = 0;
};

}  // namespace test
