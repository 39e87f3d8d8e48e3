#include "results/map.hpp"

#include <array>
#include <string_view>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "results/levels.hpp"

namespace {

constexpr int kMapRows = 23;
constexpr int kRowLength = 70;
constexpr int kCellLength = 10;
constexpr int kCellsPerRow = 7;

constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kYellow = 14;

// One piece of the picture: UTF-8 text (the arrow heads as their glyphs ◄ ►, codes 17 and 16),
// repeated `times`, starting at a 1-based position of a row.
struct MapItem {
  int row;
  int pos;
  std::string_view text;
  int times = 1;
};

constexpr MapItem kMapItems[] = {
    {1, 28, "НЕСТАБИЛЬНОСТЬ"},
    {2, 28, "─", 15},
    {3, 22, "УГРЮМЫЙ"},
    {3, 41, "ОБИДЧИВЫЙ"},
    {4, 18, "ТРЕВОЖНЫЙ"},
    {4, 43, "НЕСПОКОЙНЫЙ"},
    {5, 14, "РЕГИДНЫЙ"},
    {5, 47, "АГРЕССИВНЫЙ"},
    {6, 12, "ТРЕЗВЫЙ"},
    {6, 34, "■"},
    {6, 50, "ВОЗБУДИМЫЙ"},
    {7, 4, "ПЕССИМИСТИЧНЫЙ"},
    {7, 34, "│"},
    {7, 51, "ПЕРЕМЕНЧИВЫЙ"},
    {8, 8, "ЗАМКНУТЫЙ"},
    {8, 34, "│"},
    {8, 52, "ИМПУЛЬСИВНЫЙ"},
    {9, 3, "НЕОБЩИТЕЛЬНЫЙ"},
    {9, 34, "■"},
    {9, 53, "ОПТИМИСТИЧНЫЙ"},
    {10, 11, "ТИХИЙ"},
    {10, 34, "│"},
    {10, 53, "АКТИВНЫЙ"},
    {11, 5, "─", 11},
    {11, 34, "│"},
    {11, 53, "─", 12},
    {12, 1, "◄───ИНТРОВЕРСИЯ"},
    {12, 22, "■─────■─────■─────■─────■"},
    {12, 53, "ЭКСТРАВЕРСИЯ───►"},
    {13, 5, "─", 11},
    {13, 34, "│"},
    {13, 53, "─", 12},
    {14, 7, "ПАССИВНЫЙ"},
    {14, 34, "│"},
    {14, 53, "ОБЩИТЕЛЬНЫЙ"},
    {15, 6, "ОСТОРОЖНИЙ"},
    {15, 34, "■"},
    {15, 53, "ОТКРЫТЫЙ"},
    {16, 3, "РАССУДИТЕЛЬНЫЙ"},
    {16, 34, "│"},
    {16, 52, "РАЗГОВОРЧИВЫЙ"},
    {17, 12, "МИРНЫЙ"},
    {17, 34, "│"},
    {17, 51, "ДОСТУПНЫЙ"},
    {18, 9, "СДЕРЖАННЫЙ"},
    {18, 34, "■"},
    {18, 50, "БЕСПЕЧНЫЙ"},
    {19, 14, "НАДЕЖНЫЙ"},
    {19, 47, "ЖИВОЙ"},
    {20, 19, "РОВНЫЙ"},
    {20, 44, "БЕЗЗАБОТНЫЙ"},
    {21, 20, "СПОКОЙНЫЙ"},
    {21, 40, "ЛИДЕР"},
    {22, 28, "─", 12},
    {23, 28, "СТАБИЛЬНОСТЬ"},
};

using Cell = std::array<char, kCellLength>;

// The picture as 7 cells of 10 characters per row; words run across cell boundaries.
consteval std::array<Cell, kMapRows * kCellsPerRow> BuildMapCells() {
  std::array<Cell, kMapRows * kCellsPerRow> cells{};
  for (Cell& c : cells) c.fill(' ');
  for (const MapItem& item : kMapItems) {
    int p = item.pos;
    for (int t = 0; t < item.times; ++t) {
      for (std::size_t i = 0; i < item.text.size();) {
        int c = cp866::FromUnicodeGlyph(cp866::DecodeUtf8(item.text, i));
        if (c < 0 || p < 1 || p > kRowLength) throw "map item does not fit";
        char& at =
            cells[(item.row - 1) * kCellsPerRow + (p - 1) / kCellLength][(p - 1) % kCellLength];
        if (at != ' ') throw "map items overlap";
        at = static_cast<char>(c);
        ++p;
      }
    }
  }
  return cells;
}

constexpr auto MapCells = BuildMapCells();

char PictureChar(int r, int p) {
  return MapCells[(r - 1) * kCellsPerRow + (p - 1) / kCellLength][(p - 1) % kCellLength];
}

constexpr auto kTitle = "   КАРТА АЙЗЕНГА"_cp;
constexpr auto kMargin = "     ";
constexpr auto kIndicators = "       Показатели : "_cp;
constexpr auto kLabelE = "Е ="_cp;
constexpr auto kLabelN = ", Н ="_cp;
constexpr auto kLabelL = ", Д ="_cp;
constexpr char kDot = static_cast<char>(249);
constexpr char kColon = ':';

// Twice the half score rounded away from zero: an odd score moves to the next even one.
int MarkCoordinate(int score) { return score >= 0 ? (score + 1) / 2 * 2 : -((1 - score) / 2 * 2); }

bool BetweenEitherWay(int v, int a, int b) { return a <= b ? a <= v && v <= b : b <= v && v <= a; }

void WriteMarkChar(plat::TextFile& f, char mark) {
  plat::TextColor(f, kWhite);
  plat::TextWriteChar(f, mark);
  plat::TextColor(f, kLightGrey);
}

// One map character, or the mark where the respondent's row or column runs through it.
void WriteMapCharOrMark(plat::TextFile& f, int r, int p, int markE, int markN) {
  char c = PictureChar(r, p);
  if (c == ' ' || markE == 12 || markN == 12) {
    int x = p - 22, y = 36 - 2 * r;
    if (y == markN) {
      if (BetweenEitherWay(x, 12, markE)) return WriteMarkChar(f, kDot);
    } else if (x == markE) {
      if (BetweenEitherWay(y, 12, markN)) return WriteMarkChar(f, kColon);
    }
  }
  plat::TextWriteChar(f, c);
}

// A score right-aligned in 3 characters, as the line has always shown it.
std::string Padded(int score) {
  std::string n = std::to_string(score);
  return n.size() < 3 ? std::string(3 - n.size(), ' ') + n : n;
}

}  // namespace

std::string IndicatorLine(const ScaleScores& s, char sex) {
  const std::string_view labels[3] = {kLabelE, kLabelN, kLabelL};
  const int scores[3] = {s.E, s.N, s.L};
  const Scale scales[3] = {Scale::E, Scale::N, Scale::L};
  std::string words[3], numbers[3];
  for (int i = 0; i < 3; ++i) {
    words[i] = std::string(LevelWord(ScaleLevel(scales[i], scores[i], sex)));
    numbers[i] = Padded(scores[i]);
  }
  std::string_view lead = kIndicators;
  auto build = [&] {
    std::string line(lead);
    for (int i = 0; i < 3; ++i) line += std::string(labels[i]) + numbers[i] + words[i];
    return line;
  };
  std::string line = build();
  // Two long level words would run past the row, wrap and scroll the map off the screen: the
  // line gives up its leading spaces first, then its last blank, then the scores' padding.
  while (line.size() > kIndicatorRoom && !lead.empty() && lead.front() == ' ') {
    lead.remove_prefix(1);
    line = build();
  }
  if (line.size() > kIndicatorRoom && !words[2].empty() && words[2].back() == ' ') {
    words[2].pop_back();
    line = build();
  }
  for (int i = 0; i < 3 && line.size() > kIndicatorRoom; ++i) {
    while (numbers[i].size() > 1 && numbers[i].front() == ' ' && line.size() > kIndicatorRoom) {
      numbers[i].erase(0, 1);
      line = build();
    }
  }
  return line;
}

void WriteLevelWord(plat::TextFile& f, int level) {
  if (level >= 1 && level <= 5) plat::TextWrite(f, LevelWord(level));
}

void WriteEysenckMap(plat::TextFile& f, const Protocol& p) {
  const ScaleScores& s = p.Scores;
  const char sex = p.Sex == "М" ? kSexMale : kSexFemale;
  int markE = MarkCoordinate(s.E), markN = MarkCoordinate(s.N);
  plat::TextWrite(f, kTitle);
  plat::TextWriteLine(f);
  for (int r = 1; r <= kMapRows; ++r) {
    plat::TextWrite(f, kMargin);
    plat::TextColor(f, kLightGrey);
    for (int pos = 1; pos <= kRowLength; ++pos) WriteMapCharOrMark(f, r, pos, markE, markN);
    plat::TextWriteLine(f);
  }
  plat::TextColor(f, kYellow);
  plat::TextWrite(f, IndicatorLine(s, sex));
}

void ShowMapScreen(const Protocol& p) { WriteEysenckMap(plat::Console, p); }
