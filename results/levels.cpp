#include "results/levels.hpp"

#include "platform/cp866.hpp"

namespace {

constexpr auto kWord1 = "(низкий) "_cp;
constexpr auto kWord2 = "(ниже среднего) "_cp;
constexpr auto kWord3 = "(средний)"_cp;
constexpr auto kWord4 = "(выше среднего) "_cp;
constexpr auto kWord5 = "(высокий) "_cp;
constexpr std::string_view LevelWords[] = {{}, kWord1, kWord2, kWord3, kWord4, kWord5};

constexpr auto kMelancholic = "меланхолик"_cp;
constexpr auto kCholeric = "холерик"_cp;
constexpr auto kPhlegmatic = "флегматик"_cp;
constexpr auto kSanguine = "сангвиник"_cp;

constexpr int kCentre = 12;

}  // namespace

std::string_view LevelWord(int level) {
  return level >= 1 && level <= 5 ? LevelWords[level] : std::string_view{};
}

// Unstable is up, extraverted is right: melancholic top left, choleric top right, phlegmatic
// bottom left, sanguine bottom right.
Temperament TemperamentOf(int e, int n) {
  if (e == kCentre || n == kCentre) return Temperament::OnAxis;
  if (n > kCentre) return e < kCentre ? Temperament::Melancholic : Temperament::Choleric;
  return e < kCentre ? Temperament::Phlegmatic : Temperament::Sanguine;
}

std::string_view TemperamentName(Temperament t) {
  switch (t) {
    case Temperament::Melancholic:
      return kMelancholic;
    case Temperament::Choleric:
      return kCholeric;
    case Temperament::Phlegmatic:
      return kPhlegmatic;
    case Temperament::Sanguine:
      return kSanguine;
    case Temperament::OnAxis:
      break;
  }
  return {};
}

int ScaleLevel(Scale scale, int score, char sex) {
  bool man = sex == kSexMale;
  // Upper bounds of levels 1..4 for E and N; lower bounds for L, whose levels fall as it rises.
  static constexpr int kBounds[3][2][4] = {
      {{8, 11, 12, 14}, {10, 12, 13, 16}},
      {{11, 14, 17, 19}, {9, 11, 13, 16}},
      {{5, 4, 3, 2}, {6, 5, 4, 3}},
  };
  const int* b = kBounds[static_cast<int>(scale)][man ? 1 : 0];
  int level = 1;
  for (int i = 0; i < 4; ++i)
    if (scale == Scale::L ? score < b[i] : score > b[i]) ++level;
  return level;
}
