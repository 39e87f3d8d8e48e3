// A small terminal for the renderer's tests: understands exactly the sequences a correct
// renderer may send and records anything else as an error.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp866.hpp"

namespace vt {

struct Cell {
  char32_t ch = ' ';
  int fg = -1, bg = -1;  // -1 default; 0..15 ANSI; 1000+n palette; 0x1000000+rgb direct
  bool bold = false, blink = false, reverse = false, underline = false, acs = false;
};

struct Term {
  int cols, rows;
  std::vector<Cell> cells;
  int col = 0, row = 0;
  bool cursorVisible = true;
  int shape = 0;  // last DECSCUSR parameter
  Cell pen;
  bool acs = false;                                    // the line-drawing set is in use
  bool g0Acs = false, g1Acs = false, shifted = false;  // designations, SO in effect
  char32_t last = 0;                                   // the last character drawn, for CSI b
  bool utf8 = true;                                    // else each byte is one character
  std::vector<std::string> errors;
  int clears = 0, moves = 0, colourChanges = 0, repeats = 0;

  Term(int c, int r) : cols(c), rows(r), cells(c * r) {}
  Cell& At(int c, int r) { return cells[r * cols + c]; }

  void Sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      int n = p[i];
      if (n == 0)
        pen = Cell{};
      else if (n == 1)
        pen.bold = true;
      else if (n == 5)
        pen.blink = true;
      else if (n == 7)
        pen.reverse = true;
      else if (n == 4)
        pen.underline = true;
      else if (n == 22)
        pen.bold = false;
      else if (n == 24)
        pen.underline = false;
      else if (n == 25)
        pen.blink = false;
      else if (n == 27)
        pen.reverse = false;
      else if (n == 39)
        pen.fg = -1;
      else if (n == 49)
        pen.bg = -1;
      else if (n >= 30 && n <= 37)
        pen.fg = n - 30;
      else if (n >= 40 && n <= 47)
        pen.bg = n - 40;
      else if (n >= 90 && n <= 97)
        pen.fg = n - 90 + 8;
      else if (n >= 100 && n <= 107)
        pen.bg = n - 100 + 8;
      else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
        (n == 38 ? pen.fg : pen.bg) = 1000 + p[i + 2];
        i += 2;
      } else if ((n == 38 || n == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        (n == 38 ? pen.fg : pen.bg) = 0x1000000 + (p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
        i += 4;
      } else {
        errors.push_back("unknown SGR " + std::to_string(n));
      }
    }
  }

  void Put(char32_t u) {
    if (col >= cols || row >= rows) {
      errors.push_back("character outside the terminal");
      return;
    }
    Cell c = pen;
    c.ch = u;
    c.acs = acs;
    At(col, row) = c;
    last = u;
    // Autowrap is off; past the last column a renderer must not count on where it stands.
    col = col < cols - 1 ? col + 1 : cols;
  }

  void Feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1B) {
        if (i + 2 < s.size() && (s[i + 1] == '(' || s[i + 1] == ')') &&
            (s[i + 2] == '0' || s[i + 2] == 'B')) {
          (s[i + 1] == '(' ? g0Acs : g1Acs) = s[i + 2] == '0';
          acs = shifted ? g1Acs : g0Acs;
          i += 3;
          continue;
        }
        if (i + 1 >= s.size() || s[i + 1] != '[') {
          errors.push_back("bare ESC");
          ++i;
          continue;
        }
        std::size_t j = i + 2;
        bool priv = j < s.size() && s[j] == '?';
        if (priv) ++j;
        std::vector<int> p;
        int cur = -1;
        std::string inter;
        while (j < s.size()) {
          char c = s[j];
          if (c >= '0' && c <= '9') {
            cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
          } else if (c == ';') {
            p.push_back(cur < 0 ? 0 : cur);
            cur = -1;
          } else if (c == ' ') {
            inter += c;
          } else {
            break;
          }
          ++j;
        }
        if (cur >= 0 || !p.empty()) p.push_back(cur < 0 ? 0 : cur);
        if (j >= s.size()) {
          errors.push_back("unfinished CSI");
          return;
        }
        char f = s[j];
        i = j + 1;
        if (priv && (f == 'h' || f == 'l') && p.size() == 1 && p[0] == 25) {
          cursorVisible = f == 'h';
        } else if (!priv && inter == " " && f == 'q' && p.size() <= 1) {
          shape = p.empty() ? 0 : p[0];
        } else if (!priv && inter.empty() && f == 'H') {
          row = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
          col = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
          ++moves;
        } else if (!priv && inter.empty() && (f == 'A' || f == 'B' || f == 'C' || f == 'D') &&
                   p.size() <= 1) {
          int n = p.empty() || p[0] == 0 ? 1 : p[0];
          if ((f == 'C' || f == 'D') && col >= cols)
            errors.push_back("relative move from the edge");
          if (f == 'A') row = std::max(0, row - n);
          if (f == 'B') row = std::min(rows - 1, row + n);
          if (f == 'C') col = std::min(cols - 1, col + n);
          if (f == 'D') col = std::max(0, col - n);
          ++moves;
        } else if (!priv && inter.empty() && (f == 'G' || f == 'd') && p.size() <= 1) {
          int n = p.empty() || p[0] == 0 ? 1 : p[0];
          (f == 'G' ? col : row) = std::min((f == 'G' ? cols : rows), n) - 1;
          ++moves;
        } else if (!priv && inter.empty() && f == 'b' && p.size() <= 1) {
          if (!last) errors.push_back("repeat with nothing to repeat");
          for (int n = p.empty() || p[0] == 0 ? 1 : p[0]; n > 0 && last; --n) Put(last);
          ++repeats;
        } else if (!priv && inter.empty() && f == 'J' && p.size() == 1 && p[0] == 2) {
          for (Cell& c : cells) c = Cell{};
          ++clears;
        } else if (!priv && inter.empty() && f == 'm') {
          if (p.empty()) p.push_back(0);
          Sgr(p);
          ++colourChanges;
        } else {
          errors.push_back("unknown CSI final " + std::string(1, f));
        }
        continue;
      }
      if (b == 0x0E || b == 0x0F) {  // SO/SI: G1 or G0, whatever each was designated
        shifted = b == 0x0E;
        acs = shifted ? g1Acs : g0Acs;
        ++i;
        continue;
      }
      if (b == '\r' || b == '\n' || b == '\b') {
        if (b == '\r') col = 0;
        if (b == '\b' && col >= cols) errors.push_back("backspace from the edge");
        if (b == '\b' && col > 0) --col;
        if (b == '\n') {
          if (row == rows - 1)
            errors.push_back("line feed on the last row scrolls");
          else
            ++row;
        }
        ++moves;
        ++i;
        continue;
      }
      if (b < 0x20 || b == 0x7F) {
        errors.push_back("control byte " + std::to_string(b));
        ++i;
        continue;
      }
      char32_t u = utf8 ? cp866::DecodeUtf8(s, i) : static_cast<unsigned char>(s[i++]);
      if (u >= 0x80 && u < 0xA0) errors.push_back("C1 control");
      if (u == 0xFFFD) errors.push_back("malformed UTF-8");
      Put(u);
    }
  }
};

}  // namespace vt
