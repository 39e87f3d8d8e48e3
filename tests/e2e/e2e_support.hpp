// Shared pieces of the end-to-end tests: the built station, a run folder, the expected main
// menu cell for cell, and ways through the screens that wait for each one to appear.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/golden_screen.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/vterm_harness.hpp"

namespace e2e {

inline std::string Station() { return std::string(ZR7_BINARY_DIR) + "/zr7"; }
inline std::string BuiltInt() { return std::string(ZR7_BINARY_DIR) + "/zr7.int"; }

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder for one run, removed afterwards; path() ends in "/".
class RunDir : public test::TempFolder {
 public:
  RunDir() : test::TempFolder("zr7-e2e") {}
  void CopyBuiltInt() const { Spit(*this / "zr7.int", Slurp(BuiltInt())); }
};

// The 256-colour palette entry nearest to each PC colour's VGA value (PC order: 0 black,
// 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8..15 the bright ones).
constexpr std::array<int, 16> kPalette = {16,  19, 34, 37, 124, 127, 130, 248,
                                          240, 63, 83, 87, 203, 207, 227, 231};

using test::Chars;
using test::Grid;
using test::LoadScreen;
using test::ParseScreen;
using test::Want;

// Writes text into the grid from 1-based column x of 1-based row y.
inline void Put(Grid& g, int x, int y, const std::string& utf8, uint8_t attr) {
  for (const std::string& c : Chars(utf8)) {
    if (x >= 1 && x <= 80) g[y - 1][x - 1] = Want{c, attr};
    ++x;
  }
}
inline void Paint(Grid& g, int x1, int x2, int y, uint8_t attr) {
  for (int x = x1; x <= x2; ++x) g[y - 1][x - 1].attr = attr;
}

inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The main menu as a person sees it with the bar on item `current` (no marks): the fixture
// has the bar on item 1 (screen row 10); a bar elsewhere swaps the two rows' colours.
inline Grid MenuScreen(int current) {
  Grid g = LoadScreen("menu");
  if (current != 1)
    for (int x = 0; x < 80; ++x) std::swap(g[9][x].attr, g[8 + current][x].attr);
  return g;
}

// The text-mode mouse pointer: the cell's colours swapped (0-based cell).
inline void Pointer(Grid& g, int col, int row) {
  uint8_t a = g[row][col].attr;
  g[row][col].attr = static_cast<uint8_t>(((a & 0x0F) << 4) | ((a >> 4) & 0x0F));
}

// Differences a person sees between the terminal and the grid standing offCol/offRow into it;
// "" if none.
inline std::string Diff(const test::VTermSession& s, const Grid& g, int offCol = 0, int offRow = 0,
                        int maxReported = 12) {
  std::string out;
  int n = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      test::VTermSession::Cell c = s.At(offCol + x, offRow + y);
      const Want& w = g[y][x];
      int fg = kPalette[w.attr & 0x0F], bg = kPalette[(w.attr >> 4) & 0x0F];
      // A blank's foreground is seen by no one, and the station does not send it again.
      bool blank = (w.ch == " " || w.ch == "\u00A0") && !c.reverse;
      if (c.text == w.ch && (blank || c.fg.index == fg) && c.bg.index == bg) continue;
      if (++n > maxReported) continue;
      char buf[200];
      std::snprintf(buf, sizeof buf,
                    "cell col %d row %d: got '%s' fg %d bg %d, want '%s' fg %d bg %d\n", x + 1,
                    y + 1, c.text.c_str(), c.fg.index, c.bg.index, w.ch.c_str(), fg, bg);
      out += buf;
    }
  if (n > maxReported) out += std::to_string(n - maxReported) + " more cells differ\n";
  return out;
}

// The menu's first item text, which is on screen whenever the menu is.
inline const std::string kMenuItem1 = "Первичный опрос";
inline const std::string kMenuTitle = "РЕЖИМЫ  РАБОТЫ ПРОГРАММЫ";

// Waits until the screen shows the grid (at the offset); false after ms.
inline bool WaitForScreen(test::VTermSession& s, const Grid& g, int offCol = 0, int offRow = 0,
                          int ms = 10000) {
  return s.WaitUntil([&] { return Diff(s, g, offCol, offRow, 0).empty(); }, ms);
}

// The bar's row (1..5) on the menu, 0 when none is painted white on cyan.
inline int BarItem(const test::VTermSession& s, int offCol = 0, int offRow = 0) {
  for (int i = 1; i <= 5; ++i)
    if (s.At(offCol + 30, offRow + 8 + i).bg.index == kPalette[3]) return i;
  return 0;
}

// The CPU time the process has used, in clock ticks.
inline long CpuTicks(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Per cent of one CPU the process used over ms while the test kept reading its output.
inline double CpuPercent(test::VTermSession& s, int ms = 1000) {
  long hz = sysconf(_SC_CLK_TCK);
  long t0 = CpuTicks(s.Pid());
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) s.Pump(50);
  long t1 = CpuTicks(s.Pid());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * static_cast<double>(t1 - t0) / static_cast<double>(hz) / secs;
}

// ---- what the station sends ----

// The control sequences the station's renderer and terminal set-up send on xterm-256color:
// colours, cursor moves, clearing, the private modes it sets and resets (cursor, autowrap,
// mouse reporting, the second screen), the cursor shape, the title stack of the second screen,
// the character set switches and the repeat of the last character.
inline std::size_t OwnSequence(const std::string& out, std::size_t i) {
  static const std::regex kOwn[] = {
      std::regex("\x1b\\[[0-9;]{0,48}m"),
      std::regex("\x1b\\[[0-9]{1,3};[0-9]{1,3}H"),
      std::regex("\x1b\\[[0-9]{0,3}[HABCDGdb]"),
      std::regex("\x1b\\[2J"),
      std::regex("\x1b\\[\\?(25|12|7|1000|1003|1006|1049)[hl]"),
      std::regex("\x1b\\[[0-6] q"),
      std::regex("\x1b\\[2[23];0;0t"),
      std::regex("\x1b[()][0B]"),
  };
  std::string at = out.substr(i, 64);
  for (const std::regex& r : kOwn) {
    std::smatch m;
    if (std::regex_search(at, m, r, std::regex_constants::match_continuous)) return m.length();
  }
  return 0;
}

inline std::string Shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    char buf[8];
    if (c < 0x20 || c >= 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

// What in the station's output is not its own: a control sequence it does not use, an OSC,
// a control character other than BEL, bytes that are not UTF-8, or a C1 control even as a
// character. "" when there is none; bells counts the BELs.
inline std::string ForeignOutput(const std::string& out, int* bells = nullptr) {
  int n = 0;
  for (std::size_t i = 0; i < out.size();) {
    auto c = static_cast<unsigned char>(out[i]);
    std::string where = " at byte " + std::to_string(i) + ": " + Shown(out.substr(i, 24));
    if (c == 0x1b) {
      std::size_t len = OwnSequence(out, i);
      if (!len) return "a sequence the station does not use" + where;
      i += len;
    } else if (c == 0x07) {
      ++n;
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\b') {
      ++i;  // the renderer's own short cursor moves
    } else if (c < 0x20 || c == 0x7f) {
      return "a control character" + where;
    } else if (c < 0x80) {
      ++i;
    } else {
      std::size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
      if (!len || i + len > out.size()) return "a byte that begins no UTF-8 character" + where;
      uint32_t u = c & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) {
        auto d = static_cast<unsigned char>(out[i + k]);
        if ((d & 0xc0) != 0x80) return "a broken UTF-8 character" + where;
        u = (u << 6) | (d & 0x3f);
      }
      static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (u < least[len] || u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff))
        return "an ill-formed UTF-8 character" + where;
      if (u >= 0x80 && u <= 0x9f) return "a C1 control as a character" + where;
      i += len;
    }
  }
  if (bells) *bells = n;
  return "";
}

// ---- ways through the screens ----

// Sends keys, then waits until the screen holds `text` (UTF-8).
inline bool KeysThen(test::VTermSession& s, const std::string& keys, const std::string& text,
                     int ms = 10000) {
  s.Send(keys);
  return s.WaitForText(text, ms);
}

inline const std::string kPromptSurname = "Введите Вашу фамилию";
inline const std::string kPromptFirstName = "Введите Ваше имя";
inline const std::string kPromptPatronymic = "Введите Ваше отчество";
inline const std::string kPromptSex = "Введите Ваш пол";
inline const std::string kPromptWorkplace = "Место работы";
inline const std::string kPromptYear = "Укажите Ваш год рождения";
inline const std::string kInstruction = "И Н С Т Р У К Ц И Я";

// The header of item n as the item screen shows it.
inline std::string ItemHeader(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Вопрос %2d (%2d %%)", n, n * 100 / 57);
  return buf;
}

// The tone is the terminal bell wherever no sound card opens; a run with this has none.
inline test::VTermSession::Env NoSoundCard(const RunDir& dir) {
  Spit(dir / "no-sound.conf", "");
  return {{"ALSA_CONFIG_PATH", dir / "no-sound.conf"}};
}

// The rows of one query on a database the station wrote, read by sqlite itself: columns
// joined by "|", NULL as "NULL", one line per row; "error: ..." when it cannot run.
inline std::string DbText(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(q); ++c) {
          const unsigned char* t = sqlite3_column_text(q, c);
          out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        out += "\n";
      }
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// The respondent form: each field typed (raw terminal bytes) and ended with Enter, each next
// prompt awaited; ends on the instruction screen.
struct Form {
  std::string surname, firstName, patronymic, sex, workplace, year;
};
inline void FillForm(test::VTermSession& s, const Form& f) {
  ASSERT_TRUE(s.WaitForText(kPromptSurname)) << s.ScreenText();
  // The form takes no empty sex or year: "" stands for Ж (the ; key) and 1991.
  const std::string sex = f.sex.empty() ? ";" : f.sex;
  const std::string* values[] = {&f.surname, &f.firstName, &f.patronymic, &sex, &f.workplace};
  const std::string next[] = {kPromptFirstName, kPromptPatronymic, kPromptSex, kPromptWorkplace,
                              kPromptYear};
  for (int i = 0; i < 5; ++i) {
    s.Send(*values[i]);
    ASSERT_TRUE(KeysThen(s, "\r", next[i])) << s.ScreenText();
  }
  s.Send(f.year.empty() ? "1991" : f.year);
  ASSERT_TRUE(KeysThen(s, "\r", kInstruction)) << s.ScreenText();
}

// The entries of an item-set file (UTF-8, lines as on the screen): the name line and comments
// skipped, entries split by blank lines.
using ItemSet = std::vector<std::vector<std::string>>;
inline ItemSet ReadItemSet(const std::string& path) {
  std::istringstream in(Slurp(path));
  ItemSet set(1);
  std::string line;
  std::getline(in, line);  // name:
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) continue;
    if (line.empty())
      set.emplace_back();
    else
      set.back().push_back(line);
  }
  return set;
}

// Whether rows 6 to 8 inside the frame hold exactly the lines of one item.
inline bool ShowsItem(const test::VTermSession& s, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < 3; ++i) {
    std::string row = s.Row(5 + static_cast<int>(i), 1, 78);
    row.erase(row.find_last_not_of(' ') + 1);
    // Column 1 is under the frame's side bar; every item line starts with spaces.
    std::string want = i < lines.size() ? lines[i].substr(1) : std::string();
    if (row != want) return false;
  }
  return true;
}

// From the instruction screen through the 57 items, answering with the keys in answers[n-1]
// ('1' yes: Enter at once; '2' no: Down then Enter); with `shown`, each item screen must show
// that set's text before it is answered.
inline void AnswerItems(test::VTermSession& s, const std::string& answers = std::string(57, '1'),
                        const ItemSet* shown = nullptr) {
  ASSERT_TRUE(KeysThen(s, "\r", ItemHeader(1))) << s.ScreenText();
  for (int n = 1; n <= 57; ++n) {
    if (shown) {
      ASSERT_TRUE(s.WaitUntil([&] { return ShowsItem(s, shown->at(n - 1)); }, 10000))
          << "item " << n << "\n"
          << s.ScreenText();
    }
    if (answers[n - 1] == '2') {
      // The bar must have moved before Enter, or Enter would answer "yes".
      s.Down();
      ASSERT_TRUE(s.WaitUntil([&] { return s.At(40, 11).bg.index == kPalette[7]; }))
          << "item " << n << "\n"
          << s.ScreenText();
    }
    if (n < 57)
      ASSERT_TRUE(KeysThen(s, "\r", ItemHeader(n + 1))) << s.ScreenText();
    else
      s.Enter();
  }
}

// From the menu, wherever its bar is (after a mode it is on that mode's item): Down or Up one
// item at a time, each move seen before the next key, until the bar is on `item`. The menu
// drops keys typed with the one it reads, so keys sent together would be lost or not, by speed.
inline void MoveBarTo(test::VTermSession& s, int item) {
  ASSERT_TRUE(s.Settle());
  for (int at = BarItem(s); at != item;) {
    ASSERT_NE(at, 0) << "no bar on the menu\n" << s.ScreenText();
    const int next = at < item ? at + 1 : at - 1;
    if (next > at)
      s.Down();
    else
      s.Up();
    ASSERT_TRUE(s.WaitUntil([&] { return BarItem(s) == next; }, 3000)) << s.ScreenText();
    at = next;
  }
}

// From the menu: the bar to the print mode, Enter, its prompt.
inline void OpenPrintPrompt(test::VTermSession& s) {
  ASSERT_NO_FATAL_FAILURE(MoveBarTo(s, 3));
  ASSERT_TRUE(KeysThen(s, "\r", "Укажите имя файла")) << s.ScreenText();
}

// From the instruction screen: all 57 items "yes", the report printed to `report` (beside the
// archive it is appended to), back at the menu, then Esc to end the run.
inline void AnswerPrintAndLeave(test::VTermSession& s, const RunDir& dir,
                                const std::string& report) {
  ASSERT_NO_FATAL_FAILURE(AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(OpenPrintPrompt(s));
  s.Send(report + "\r");
  ASSERT_TRUE(s.WaitUntil([&] { return ::access((dir / "zr7.dat").c_str(), F_OK) == 0; }, 5000));
  ASSERT_TRUE(s.WaitForText(kMenuTitle)) << s.ScreenText();
  s.Esc();
}

// zr7.int in the folder made a named pipe or a link to /dev/zero: neither may be paged.
inline void PlantUnpageableInt(const RunDir& dir, bool pipe) {
  if (pipe)
    ASSERT_EQ(::mkfifo((dir / "zr7.int").c_str(), 0600), 0);
  else
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zr7.int").c_str()), 0);
}

// From the start-up menu into the survey: Enter, then the form's first prompt.
inline void OpenForm(test::VTermSession& s) {
  ASSERT_TRUE(s.WaitForText(kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_TRUE(s.WaitForText(kPromptSurname)) << s.ScreenText();
}

}  // namespace e2e
