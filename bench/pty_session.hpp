// A program in a pseudo-terminal for the benchmarks: its output timed byte by byte and read
// back by a terminal emulator library, its CPU time and memory read from the kernel. The
// process, its terminal and when it waits idle are the tests' own (tests/support/pty_process.hpp),
// so a figure is taken when the program is idle, never after a quiet spell.
//
// The benchmark programs link only the station's own libraries, so libvterm is loaded at run
// time.
#pragma once
#include <dlfcn.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cp866.hpp"
#include "tests/support/pty_process.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- libvterm, loaded at run time ----
struct VTermApi {
  decltype(&vterm_new) New = nullptr;
  decltype(&vterm_free) Free = nullptr;
  decltype(&vterm_set_utf8) SetUtf8 = nullptr;
  decltype(&vterm_input_write) InputWrite = nullptr;
  decltype(&vterm_output_set_callback) OutputSetCallback = nullptr;
  decltype(&vterm_obtain_screen) ObtainScreen = nullptr;
  decltype(&vterm_screen_reset) ScreenReset = nullptr;
  decltype(&vterm_screen_enable_altscreen) EnableAltscreen = nullptr;
  decltype(&vterm_screen_set_callbacks) SetCallbacks = nullptr;
  decltype(&vterm_screen_get_cell) GetCell = nullptr;
  decltype(&vterm_screen_flush_damage) FlushDamage = nullptr;
  decltype(&vterm_obtain_state) ObtainState = nullptr;
  decltype(&vterm_state_get_cursorpos) GetCursorPos = nullptr;
  decltype(&vterm_keyboard_key) KeyboardKey = nullptr;
  std::string error;

  static const VTermApi& Get() {
    static const VTermApi api = Load();
    return api;
  }

 private:
  static VTermApi Load() {
    VTermApi a;
    void* h = dlopen("libvterm.so.0", RTLD_NOW);
    if (!h) h = dlopen("libvterm.so", RTLD_NOW);
    if (!h) {
      a.error = std::string("cannot load libvterm: ") + dlerror();
      return a;
    }
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      if (!fn && a.error.empty()) a.error = std::string("libvterm lacks ") + name;
    };
    sym(a.New, "vterm_new");
    sym(a.Free, "vterm_free");
    sym(a.SetUtf8, "vterm_set_utf8");
    sym(a.InputWrite, "vterm_input_write");
    sym(a.OutputSetCallback, "vterm_output_set_callback");
    sym(a.ObtainScreen, "vterm_obtain_screen");
    sym(a.ScreenReset, "vterm_screen_reset");
    sym(a.EnableAltscreen, "vterm_screen_enable_altscreen");
    sym(a.SetCallbacks, "vterm_screen_set_callbacks");
    sym(a.GetCell, "vterm_screen_get_cell");
    sym(a.FlushDamage, "vterm_screen_flush_damage");
    sym(a.ObtainState, "vterm_obtain_state");
    sym(a.GetCursorPos, "vterm_state_get_cursorpos");
    sym(a.KeyboardKey, "vterm_keyboard_key");
    return a;
  }
};

// ---- what the terminal shows ----
struct Cell {
  uint32_t ch[VTERM_MAX_CHARS_PER_CELL] = {};
  VTermColor fg{}, bg{};
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
};

inline bool SameColour(const VTermColor& a, const VTermColor& b) {
  if (a.type != b.type) return false;
  if (VTERM_COLOR_IS_RGB(&a))
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
  return a.indexed.idx == b.indexed.idx;
}
inline bool SamePen(const Cell& a, const Cell& b) {
  return SameColour(a.fg, b.fg) && SameColour(a.bg, b.bg) && a.bold == b.bold &&
         a.underline == b.underline && a.italic == b.italic && a.blink == b.blink &&
         a.reverse == b.reverse;
}
inline bool SameCell(const Cell& a, const Cell& b) {
  return std::memcmp(a.ch, b.ch, sizeof a.ch) == 0 && SamePen(a, b);
}

inline std::size_t Utf8Length(uint32_t u) {
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}
inline void AppendUtf8(std::string& out, uint32_t u) { cp866::AppendUtf8(out, u); }

struct Screen {
  int cols = 0, rows = 0;
  std::vector<Cell> cells;
  int curCol = 0, curRow = 0;
  bool cursorVisible = true;
  const Cell& At(int col, int row) const { return cells[row * cols + col]; }
  std::string Text() const {
    std::string s;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = At(c, r);
        if (!cell.ch[0]) s += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.ch[i]; ++i) AppendUtf8(s, cell.ch[i]);
      }
      s += '\n';
    }
    return s;
  }
};

namespace detail {
inline std::size_t Digits(int n) { return std::to_string(n).size(); }
// The shortest absolute cursor move to a 0-based cell.
inline std::size_t MoveBytes(int col, int row) {
  if (col == 0 && row == 0) return 3;            // ESC [ H
  if (col == 0) return 3 + Digits(row + 1);      // ESC [ r H
  return 4 + Digits(row + 1) + Digits(col + 1);  // ESC [ r ; c H
}
inline std::size_t ColourParam(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 2;  // 39 / 49
  if (VTERM_COLOR_IS_RGB(&c))
    return 5 + Digits(c.rgb.red) + 1 + Digits(c.rgb.green) + 1 + Digits(c.rgb.blue);
  int i = c.indexed.idx;
  if (i < 8) return 2;            // 3x / 4x
  if (i < 16) return fg ? 2 : 3;  // 9x / 10x
  return 5 + Digits(i);           // 38;5;n
}
// The shortest SGR sequence that sets a cell's colours and attributes.
inline std::size_t PenBytes(const Cell& c) {
  std::size_t params = ColourParam(c.fg, true) + 1 + ColourParam(c.bg, false);
  for (bool on : {c.bold, c.underline, c.italic, c.blink, c.reverse})
    if (on) params += 2;
  return 3 + params;  // ESC [ ... m
}
}  // namespace detail

// The least bytes that turn screen a into screen b: per run of changed cells one cursor move
// and one colour change (one more wherever the colours change inside the run), the run's
// characters in UTF-8, then the cursor's move and visibility where they differ.
inline std::size_t LeastBytes(const Screen& a, const Screen& b, int* changedCells = nullptr) {
  std::size_t n = 0;
  int changed = 0;
  int atCol = -1, atRow = -1;  // where the terminal's cursor stands after the writes
  for (int row = 0; row < b.rows; ++row) {
    for (int col = 0; col < b.cols;) {
      if (SameCell(a.At(col, row), b.At(col, row))) {
        ++col;
        continue;
      }
      n += detail::MoveBytes(col, row);
      const Cell* pen = nullptr;
      for (; col < b.cols && !SameCell(a.At(col, row), b.At(col, row)); ++col) {
        const Cell& c = b.At(col, row);
        if (!pen || !SamePen(*pen, c)) n += detail::PenBytes(c);
        pen = &c;
        if (!c.ch[0]) ++n;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.ch[i]; ++i) n += Utf8Length(c.ch[i]);
        ++changed;
      }
      atCol = col;
      atRow = row;
    }
  }
  if (b.cursorVisible) {
    bool moved = b.curCol != a.curCol || b.curRow != a.curRow;
    bool displaced = changed > 0 && (b.curCol != atCol || b.curRow != atRow);
    if (moved || displaced) n += detail::MoveBytes(b.curCol, b.curRow);
  }
  if (b.cursorVisible != a.cursorVisible) n += 6;  // ESC [ ? 2 5 h/l
  if (changedCells) *changedCells = changed;
  return n;
}

// The station's main menu as a peer program draws it (dialog and whiptail take these options).
inline std::vector<std::string> PeerMenu(const std::string& peer) {
  return {peer,
          "--menu",
          "РЕЖИМЫ РАБОТЫ ПРОГРАММЫ",
          "15",
          "50",
          "5",
          "1",
          "Первичный опрос",
          "2",
          "Вывод результатов на экран",
          "3",
          "Вывод результатов на печать",
          "4",
          "Интерпретация результатов",
          "5",
          "Окончание работы"};
}

// ---- the program in its pseudo-terminal ----
class Session {
 public:
  struct Burst {
    std::size_t bytes = 0;
    Clock::time_point first{}, last{};
    bool ok = true;  // the program went idle
  };

  // Starts argv (searched in PATH) in a cols x rows pseudo-terminal in folder cwd as the
  // station's own tests do (test::PtyProcess). A program without the station's idle reports
  // (a peer) says so with idleReports false.
  Session(const std::vector<std::string>& argv, const std::string& cwd, int cols = 80,
          int rows = 25, bool idleReports = true)
      : cols_(cols), rows_(rows), api_(VTermApi::Get()) {
    if (!api_.error.empty()) throw std::runtime_error(api_.error);
    vt_ = api_.New(rows, cols);
    api_.SetUtf8(vt_, 1);
    api_.OutputSetCallback(vt_, &Session::OnOutput, this);
    screen_ = api_.ObtainScreen(vt_);
    api_.EnableAltscreen(screen_, 1);
    callbacks_ = VTermScreenCallbacks{};
    callbacks_.settermprop = &Session::OnProp;
    api_.SetCallbacks(screen_, &callbacks_, this);
    api_.ScreenReset(screen_, 1);

    started_ = Clock::now();
    try {
      pty_ = std::make_unique<test::PtyProcess>(argv, cols, rows, test::PtyProcess::Env{}, cwd);
    } catch (...) {
      api_.Free(vt_);
      throw;
    }
    pty_->ExpectIdleReports(idleReports);
    haveCpuClock_ = clock_getcpuclockid(pty_->Pid(), &cpuClock_) == 0;
  }

  ~Session() {
    pty_.reset();
    if (vt_) api_.Free(vt_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t Pid() const { return pty_->Pid(); }
  Clock::time_point Started() const { return started_; }
  std::size_t TotalBytes() const { return total_; }
  Clock::time_point LastByte() const { return lastRead_; }

  // ---- output ----
  // Takes what arrives within timeoutMs (returns as soon as some has); the bytes read. The
  // bytes reach the terminal emulator only when the screen is looked at, so that reading is
  // never late for a byte while the emulator works.
  std::size_t Pump(int timeoutMs) {
    if (pty_->HungUp()) return 0;
    if (perByte_.count()) return PumpLine(timeoutMs);
    if (!pty_->PollOutput(std::max(0, timeoutMs))) return 0;
    return Take();
  }

  // From now on the output is read as a line of this speed delivers it, ten bits a byte (0: as
  // fast as it comes). LastByte() is then when the last byte read has arrived.
  void SetLineRate(long bitsPerSecond) {
    perByte_ = bitsPerSecond ? std::chrono::nanoseconds(10'000'000'000LL / bitsPerSecond)
                             : Clock::duration::zero();
    lineFree_ = Clock::now();
  }

  // Reads until the program waits idle for input with all it wrote taken (or has gone); the
  // output that came meanwhile. ok is false when maxMs pass first. With needOutput the answer's
  // first byte is waited for asleep on the terminal alone, as a reader that knows nothing of
  // the program would, so that a key's time includes waking for it.
  Burst Settle(int maxMs, bool needOutput = false) {
    Burst b;
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    while (needOutput && !perByte_.count() && !b.bytes && !pty_->HungUp()) {
      const double left = Ms(deadline - Clock::now());
      if (left <= 0 || Exited()) break;
      if (!pty_->PollOutput(static_cast<int>(left) + 1, false)) continue;
      b.bytes = Take();
      b.first = firstRead_;
      b.last = lastRead_;
    }
    for (;;) {
      if (pty_->Idle() || pty_->HungUp()) break;
      auto left = Ms(deadline - Clock::now());
      if (left <= 0) {
        b.ok = false;
        break;
      }
      // A program without reports says nothing when it goes idle: look again soon.
      int wait = static_cast<int>(std::min(left, 50.0)) + 1;
      if (std::size_t n = Pump(wait)) {
        if (!b.bytes) b.first = firstRead_;
        b.bytes += n;
        b.last = lastRead_;
      }
    }
    // On a slow line the last bytes taken are still on their way: the next key goes out once
    // they have arrived, as a person would see them.
    if (perByte_.count() && lineFree_ > Clock::now()) std::this_thread::sleep_until(lineFree_);
    return b;
  }
  // The program waits idle for input with all it wrote taken (reads nothing).
  bool Idle() { return pty_->Idle(); }
  // Why the last Settle() found the program busy.
  std::string IdleState() const { return pty_->IdleState(); }

  // Reads until pred() holds; false when maxMs pass first or the program ends.
  bool WaitFor(const std::function<bool()>& pred, int maxMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      auto left = Ms(deadline - Clock::now());
      if (left <= 0 || pty_->HungUp()) return false;
      Pump(static_cast<int>(std::min(left, 50.0)) + 1);
    }
    return true;
  }
  bool WaitForText(const std::string& utf8, int maxMs = 5000) {
    return WaitFor([&] { return Contains(utf8); }, maxMs);
  }
  bool Contains(const std::string& utf8) const {
    return Snapshot().Text().find(utf8) != std::string::npos;
  }

  Screen Snapshot() const {
    Feed();
    Screen s;
    s.cols = cols_;
    s.rows = rows_;
    s.cells.resize(static_cast<std::size_t>(cols_ * rows_));
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        VTermScreenCell v{};
        if (!api_.GetCell(screen_, VTermPos{r, c}, &v)) continue;
        Cell& out = s.cells[static_cast<std::size_t>(r * cols_ + c)];
        std::memcpy(out.ch, v.chars, sizeof out.ch);
        out.fg = v.fg;
        out.bg = v.bg;
        out.bold = v.attrs.bold;
        out.underline = v.attrs.underline;
        out.italic = v.attrs.italic;
        out.blink = v.attrs.blink;
        out.reverse = v.attrs.reverse;
      }
    VTermPos p{};
    api_.GetCursorPos(api_.ObtainState(vt_), &p);
    s.curCol = p.col;
    s.curRow = p.row;
    s.cursorVisible = cursorVisible_;
    return s;
  }

  // ---- input ----
  void Send(std::string_view bytes) {
    while (!bytes.empty() && !pty_->HungUp()) {
      std::size_t n = pty_->Write(bytes);
      if (n > 0)
        bytes.remove_prefix(n);
      else if (pty_->WriteFailed())
        return;
      else
        Pump(5);
    }
  }

  // A key as the terminal sends it in the modes the program has set (cursor keys differ in
  // application mode).
  void Press(VTermKey key) {
    Feed();
    api_.KeyboardKey(vt_, key, VTERM_MOD_NONE);
  }

  // ---- the process ----
  // CPU time (user + system, all threads) in nanoseconds, -1 when unknown.
  int64_t CpuNs() const {
    timespec ts{};
    if (!haveCpuClock_ || clock_gettime(cpuClock_, &ts) != 0) return -1;
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  // utime + stime from /proc/<pid>/stat, in clock ticks; -1 when unreadable.
  long StatTicks() const {
    std::ifstream f("/proc/" + std::to_string(Pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(all.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    // Fields 3.. follow the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
  }
  // A line of /proc/<pid>/status in kB (VmHWM, VmRSS), -1 when absent.
  long StatusKb(const std::string& key) const {
    std::ifstream f("/proc/" + std::to_string(Pid()) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.compare(0, key.size() + 1, key + ":") == 0)
        return std::atol(line.c_str() + key.size() + 1);
    return -1;
  }

  bool Exited() { return pty_->Exited(); }
  // The exit code (1000 + signal), -1 if still running after maxMs; reads output meanwhile.
  int Wait(int maxMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    while (!Exited()) {
      if (Clock::now() >= deadline) return -1;
      if (!Pump(10) && pty_->HungUp()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pty_->Status();
  }
  const rusage& Usage() const { return pty_->Usage(); }  // after Wait
  void Kill() {
    pty_->Kill();
    Wait(2000);
  }

 private:
  // What output there is, read now.
  std::size_t Take() {
    std::size_t got = 0;
    char buf[65536];
    while (std::size_t n = pty_->Read(buf, sizeof buf)) {
      auto now = Clock::now();
      if (!got) firstRead_ = now;
      lastRead_ = now;
      got += n;
      pending_.append(buf, n);
    }
    total_ += got;
    return got;
  }

  // A few bytes at a time, no sooner than the line has delivered the ones before.
  std::size_t PumpLine(int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    auto now = Clock::now();
    if (lineFree_ > now) {
      std::this_thread::sleep_for(std::min(lineFree_, until) - now);
      if (Clock::now() < lineFree_) return 0;
    }
    int wait = static_cast<int>(std::max(0.0, Ms(until - Clock::now())));
    if (!pty_->PollOutput(wait)) return 0;
    char buf[16];
    std::size_t n = pty_->Read(buf, sizeof buf);
    if (!n) return 0;
    lineFree_ = std::max(lineFree_, Clock::now()) + static_cast<long>(n) * perByte_;
    firstRead_ = lastRead_ = lineFree_;
    pending_.append(buf, n);
    total_ += n;
    return n;
  }

  // The emulator's answers to the program's queries go back through the pseudo-terminal. A
  // UTF-8 character cut at the end waits for its rest (libvterm would lose it).
  void Feed() const {
    const std::size_t cut = test::WholeUtf8Length(pending_);
    if (!cut) return;
    std::string bytes = pending_.substr(0, cut);
    pending_.erase(0, cut);
    api_.InputWrite(vt_, bytes.data(), bytes.size());
    api_.FlushDamage(screen_);
  }

  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<Session*>(user)->Send(std::string_view(s, len));
  }
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<Session*>(user)->cursorVisible_ = val->boolean;
    return 1;
  }

  int cols_, rows_;
  const VTermApi& api_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::unique_ptr<test::PtyProcess> pty_;
  clockid_t cpuClock_{};
  bool haveCpuClock_ = false;
  bool cursorVisible_ = true;
  std::size_t total_ = 0;
  mutable std::string pending_;
  Clock::time_point started_{}, firstRead_{}, lastRead_{};
  Clock::duration perByte_ = Clock::duration::zero();
  Clock::time_point lineFree_{};
};

}  // namespace bench
