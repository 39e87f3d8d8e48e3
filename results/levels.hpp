// The verbal levels of the indicator line and the temperament quadrant of the map as plain
// values, for callers that draw nothing (the export program).
#pragma once
#include <string_view>

#include "protocol/scales.hpp"

// The verbal level 1..5 of a raw score by the norms of the respondent's sex (kSexMale is a man,
// anything else takes the women's norms).
int ScaleLevel(Scale scale, int score, char sex);

// The word of level 1..5 as the indicator line shows it (CP866, with its brackets and fill);
// empty outside 1..5.
std::string_view LevelWord(int level);

// The quadrant of the circle the raw scores E and N fall in; the centre is E = 12, N = 12.
// A score on an axis belongs to no quadrant.
enum class Temperament { OnAxis, Melancholic, Choleric, Phlegmatic, Sanguine };
Temperament TemperamentOf(int e, int n);
// The name as the temperament table writes it (CP866); empty for OnAxis.
std::string_view TemperamentName(Temperament t);
