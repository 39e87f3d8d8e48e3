// Whole expected screens kept as readable fixtures beside the end-to-end tests
// (tests/e2e/screens/NAME.txt), for the tests in a pseudo-terminal and for those that look
// at the emulated video memory alike.
#pragma once
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/cp866.hpp"

namespace test {

// One expected cell: a character (UTF-8) and a PC attribute.
struct Want {
  std::string ch = " ";
  uint8_t attr = 0x07;
};
using Grid = std::array<std::array<Want, 80>, 25>;

// Splits UTF-8 into its characters.
inline std::vector<std::string> Chars(const std::string& utf8) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(utf8.substr(i, n));
    i += n;
  }
  return out;
}

// An expected screen kept as a readable fixture beside the tests (screens/NAME.txt): comment
// lines, then "--- screen" and 25 rows of UTF-8 cells (short rows end in spaces), then
// "--- attributes" and 25 rows of 80 letters, then "--- legend" with one "letter HH" per line.
// A malformed fixture throws, naming the file and the line.
inline Grid ParseScreen(std::istream& in, const std::string& file) {
  std::vector<std::string> cells, attrs;
  std::array<int, 128> legend;
  legend.fill(-1);
  std::vector<std::string>* rows = nullptr;
  std::string section, line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(file + ":" + std::to_string(lineNo) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.rfind("--- ", 0) == 0) {
      section = line.substr(4);
      rows = section == "screen" ? &cells : section == "attributes" ? &attrs : nullptr;
      if (!rows && section != "legend") fail("unknown section " + section);
    } else if (rows) {
      if (rows->size() == 25) fail("more than 25 rows");
      rows->push_back(line);
    } else if (section == "legend") {
      auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(i < line.size() ? line[i] : 0);
      };
      unsigned char letter = at(0);
      if (letter >= 128 || at(1) != ' ' || !std::isxdigit(at(2)) || !std::isxdigit(at(3)) ||
          (line.size() > 4 && at(4) != ' '))
        fail("a legend line is a letter, a space and two hex digits");
      legend[letter] = std::stoi(line.substr(2, 2), nullptr, 16);
    } else if (!line.empty() && line[0] != '#') {
      fail("text before the screen");
    }
  }
  if (cells.size() != 25 || attrs.size() != 25)
    throw std::runtime_error(file + ": want 25 rows of cells and of attributes");
  Grid g;
  for (int y = 0; y < 25; ++y) {
    std::vector<std::string> chars = Chars(cells[y]);
    if (chars.size() > 80) fail("screen row " + std::to_string(y + 1) + " is wider than 80");
    if (attrs[y].size() != 80) fail("attribute row " + std::to_string(y + 1) + " is not 80 wide");
    for (int x = 0; x < 80; ++x) {
      auto letter = static_cast<unsigned char>(attrs[y][x]);
      if (letter >= 128 || legend[letter] < 0)
        fail(std::string("attribute letter '") + attrs[y][x] + "' is not in the legend");
      g[y][x] = Want{x < static_cast<int>(chars.size()) ? chars[x] : " ",
                     static_cast<uint8_t>(legend[letter])};
    }
  }
  return g;
}

inline Grid LoadScreen(const std::string& name) {
  const std::string file = std::string(ZR7_SOURCE_DIR) + "/tests/e2e/screens/" + name + ".txt";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file + ": cannot read");
  return ParseScreen(in, file);
}

// Cells of the emulated screen that differ from the grid (character or attribute); "" if none.
inline std::string DiffFromVideo(const Grid& g, int maxReported = 12) {
  std::string out;
  int n = 0;
  const uint8_t* cells = plat::VideoCells();
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      const uint8_t* c = cells + (y * 80 + x) * 2;
      std::string ch = cp866::ToUtf8(std::string_view(reinterpret_cast<const char*>(c), 1));
      const Want& w = g[y][x];
      if (ch == w.ch && c[1] == w.attr) continue;
      if (++n > maxReported) continue;
      char buf[160];
      std::snprintf(buf, sizeof buf, "cell col %d row %d: got '%s' %02X, want '%s' %02X\n", x + 1,
                    y + 1, ch.c_str(), c[1], w.ch.c_str(), w.attr);
      out += buf;
    }
  if (n > maxReported) out += std::to_string(n - maxReported) + " more cells differ\n";
  return out;
}

}  // namespace test
