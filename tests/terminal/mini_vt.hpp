// A small terminal for the renderer's tests: understands exactly the sequences a correct
// renderer may send and records anything else as an error.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp866.hpp"

namespace vt {

struct Cell {
  char32_t ch = ' ';
  int fg = -1, bg = -1;  // -1 default; 0..15 ANSI; 1000+n palette; 0x1000000+rgb direct
  bool bold = false, blink = false, reverse = false, acs = false;
};

struct Term {
  int cols, rows;
  std::vector<Cell> cells;
  int col = 0, row = 0;
  bool cursorVisible = true;
  int shape = 0;  // last DECSCUSR parameter
  Cell pen;
  bool acs = false;
  bool utf8 = true;  // else each byte is one character
  std::vector<std::string> errors;
  int clears = 0, moves = 0, colourChanges = 0;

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
    if (col < cols - 1) ++col;  // autowrap is off
  }

  void Feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1B) {
        if (i + 2 < s.size() && s[i + 1] == '(' && (s[i + 2] == '0' || s[i + 2] == 'B')) {
          acs = s[i + 2] == '0';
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
      if (b == 0x0E || b == 0x0F) {  // SO/SI as some terminals switch line drawing
        acs = b == 0x0E;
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
