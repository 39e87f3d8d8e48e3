#include "results/temperament.hpp"

#include <array>
#include <string>
#include <string_view>

#include "platform/cp866.hpp"

namespace {

constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;
constexpr std::size_t kLeftWidth = 38;

// CP866 text of a UTF-8 literal, converted at compile time into a fixed buffer so that a table
// of them can be a constant.
struct Cp866Text {
  std::array<char, 48> bytes{};
  std::size_t size = 0;
  template <std::size_t N>
  consteval Cp866Text(const char (&utf8)[N]) {
    std::string_view v(utf8, N - 1);
    for (std::size_t i = 0; i < v.size();) {
      int c = cp866::FromUnicode(cp866::DecodeUtf8(v, i));
      if (c < 0 || size == bytes.size()) throw "piece does not convert";
      bytes[size++] = static_cast<char>(c);
    }
  }
  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

// colour 0: the piece is empty and sets no colour. A line with separator set is the cross line.
struct TableLine {
  Cp866Text left;
  uint8_t leftColour;
  Cp866Text right;
  uint8_t rightColour;
  bool separator = false;
};

constexpr TableLine kLines[] = {
    {" ТРУДНО НА ЧЕМ-ТО СОСРЕДОТОЧИТЬСЯ     ", kLightGrey, "   ДЕЙСТВИЯ ПОРЫВИСТЫ", kLightGrey},
    {" СИЛЬНЫЕ ВОЗДЕЙСТВИЯ ВЫЗЫВАЮТ         ", kLightGrey, "   ОТЛИЧАЕТСЯ ВОЗБУДИМОСТЬЮ,",
     kLightGrey},
    {" ПРОДОЛЖИТЕЛЬНУЮ ТОРМОЗНУЮ РЕАКЦИЮ    ", kLightGrey, "   ВЫСОКОЙ ЭМОЦИОНАЛЬНОСТЬЮ,",
     kLightGrey},
    {" ЛЕГКО РАНИМ                          ", kLightGrey, "   ОБЩЕЙ ПОДВИЖНОСТЬЮ,", kLightGrey},
    {" СКЛОНЕН ГЛУБОКО ПЕРЕЖИВАТЬ           ", kLightGrey, "   ХАРАКТЕРИЗУЕТСЯ РЕЗКОЙ", kLightGrey},
    {" ДАЖЕ НЕЗНАЧИТЕЛЬНЫЕ СОБЫТИЯ          ", kLightGrey, "   СМЕНОЙ НАСТРОЕНИЯ,", kLightGrey},
    {"                                      ", kLightGrey, "   НЕУРАВНОВЕШЕННОСТЬЮ", kLightGrey},
    {"                                      ", kLightGrey, "", 0},
    {"                 меланхолик           ", kYellow, "       холерик", kYellow},
    {"          слабый, инертный            ", kYellow, "   неуравновешенный, сильный, подвижный",
     kYellow},
    {"", kWhite, "", 0, true},
    {"  уравновешенный, сильный, инертный   ", kYellow, "  уравновешенный, сильный, подвижный",
     kYellow},
    {"                 флегматик            ", kYellow, "       сангвиник", kYellow},
    {"                                      ", kYellow, "", 0},
    {" НОВЫЕ ФОРМЫ ПОВЕДЕНИЯ                ", kLightGrey, "   БЫСТРО ПРИСПОСАБЛИВАЕТСЯ К",
     kLightGrey},
    {" ВЫРАБАТЫВАЮТСЯ МЕДЛЕННО, НО          ", kLightGrey, "   НОВЫМ УСЛОВИЯМ. БЫСТРО", kLightGrey},
    {" ЯВЛЯЮТСЯ СТОЙКИМИ. РЕДКО ВЫХОДИТ     ", kLightGrey, "   СХОДИТСЯ С ЛЮДЬМИ, ОБЩИТЕЛЕН",
     kLightGrey},
    {" ИЗ СЕБЯ, НЕ СКЛОНЕН К АФФЕКТАМ.      ", kLightGrey, "   ЧУВСТВА ЛЕГКО ВОЗНИКАЮТ И",
     kLightGrey},
    {" СЛАБОЕ ВНЕШНЕЕ ВЫРАЖЕНИЕ             ", kLightGrey, "   ЛЕГКО СМЕНЯЮТСЯ. ХАРАКТЕРИЗУЕТСЯ",
     kLightGrey},
    {" ЭМОЦИОНАЛЬНЫХ СОСТОЯНИЙ              ", kLightGrey, "   ПОДВИЖНОСТЬЮ, СКЛОННОСТЬЮ К",
     kLightGrey},
    {"                                      ", kLightGrey, "   ЧАСТОЙ СМЕНЕ ВПЕЧАТЛЕНИЙ,",
     kLightGrey},
    {"                                      ", kLightGrey, "   ОТЗЫВЧИВОСТЬЮ", kLightGrey},
};

consteval bool LeftPiecesFit() {
  for (const TableLine& l : kLines)
    if (!l.separator && l.left.size != kLeftWidth) return false;
  return true;
}
static_assert(LeftPiecesFit(), "every left piece ends just before the bar in column 39");

void WriteSeparator(plat::TextFile& f) {
  std::string s = " ";
  s.append(37, static_cast<char>(196));
  s += static_cast<char>(197);
  s.append(39, static_cast<char>(196));
  plat::TextColor(f, kWhite);
  plat::TextWrite(f, s);
}

}  // namespace

void WriteTemperamentTable(plat::TextFile& f) {
  plat::TextWriteLine(f);
  plat::TextWriteLine(f);
  for (const TableLine& l : kLines) {
    if (l.separator) {
      WriteSeparator(f);
    } else {
      plat::TextColor(f, l.leftColour);
      plat::TextWrite(f, l.left.view());
      plat::TextColor(f, kWhite);
      plat::TextWriteChar(f, static_cast<char>(179));
      if (l.rightColour) plat::TextColor(f, l.rightColour);
      plat::TextWrite(f, l.right.view());
    }
    plat::TextWriteLine(f);
  }
}
