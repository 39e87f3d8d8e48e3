// Shared by the results tests: the map picture as drawn by hand, temporary folders, file bytes.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp866.hpp"
#include "tests/support/temp_folder.hpp"

namespace rtest {

// The 23 rows of the map, 70 characters each; "<" and ">" stand for the arrow heads 17 and 16.
inline const char* const kPictureUtf8[23] = {
    "                           НЕСТАБИЛЬНОСТЬ                             ",
    "                           ───────────────                            ",
    "                     УГРЮМЫЙ            ОБИДЧИВЫЙ                     ",
    "                 ТРЕВОЖНЫЙ                НЕСПОКОЙНЫЙ                 ",
    "             РЕГИДНЫЙ                         АГРЕССИВНЫЙ             ",
    "           ТРЕЗВЫЙ               ■               ВОЗБУДИМЫЙ           ",
    "   ПЕССИМИСТИЧНЫЙ                │                ПЕРЕМЕНЧИВЫЙ        ",
    "       ЗАМКНУТЫЙ                 │                 ИМПУЛЬСИВНЫЙ       ",
    "  НЕОБЩИТЕЛЬНЫЙ                  ■                  ОПТИМИСТИЧНЫЙ     ",
    "          ТИХИЙ                  │                  АКТИВНЫЙ          ",
    "    ───────────                  │                  ────────────      ",
    "<───ИНТРОВЕРСИЯ      ■─────■─────■─────■─────■      ЭКСТРАВЕРСИЯ───>  ",
    "    ───────────                  │                  ────────────      ",
    "      ПАССИВНЫЙ                  │                  ОБЩИТЕЛЬНЫЙ       ",
    "     ОСТОРОЖНИЙ                  ■                  ОТКРЫТЫЙ          ",
    "  РАССУДИТЕЛЬНЫЙ                 │                 РАЗГОВОРЧИВЫЙ      ",
    "           МИРНЫЙ                │                ДОСТУПНЫЙ           ",
    "        СДЕРЖАННЫЙ               ■               БЕСПЕЧНЫЙ            ",
    "             НАДЕЖНЫЙ                         ЖИВОЙ                   ",
    "                  РОВНЫЙ                   БЕЗЗАБОТНЫЙ                ",
    "                   СПОКОЙНЫЙ           ЛИДЕР                          ",
    "                           ────────────                               ",
    "                           СТАБИЛЬНОСТЬ                               ",
};

inline constexpr char kDot = static_cast<char>(249);

// A cell of the map that the mark changes: map row, position (both 1-based), new character.
struct MapChange {
  int row, pos;
  char ch;
};

// Map rows in CP866, with the given changes applied.
inline std::vector<std::string> Picture(const std::vector<MapChange>& changes = {}) {
  std::vector<std::string> rows;
  for (const char* r : kPictureUtf8) {
    std::string s = cp866::FromUtf8(r);
    for (char& c : s) {
      if (c == '<') c = 17;
      if (c == '>') c = 16;
    }
    rows.push_back(s);
  }
  for (const MapChange& m : changes) rows[m.row - 1][m.pos - 1] = m.ch;
  return rows;
}

// Dots on one row from position p1 to p2 and colons down one column over rows r1..r2.
inline std::vector<MapChange> Mark(int dotRow, int p1, int p2, int colonPos = 0, int r1 = 0,
                                   int r2 = -1) {
  std::vector<MapChange> v;
  for (int p = p1; p <= p2; ++p) v.push_back({dotRow, p, kDot});
  for (int r = r1; r <= r2; ++r) v.push_back({r, colonPos, ':'});
  return v;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

inline int OpenFds() { return static_cast<int>(Entries("/proc/self/fd").size()); }

// A fresh folder made current for the test's lifetime; the previous one is restored after.
class TempCwd : public test::TempCwd {
 public:
  TempCwd() : test::TempCwd("zr7-results", std::nothrow) {}
  std::string dir() const { return path(); }  // ends in "/"
};

}  // namespace rtest
