// The scoring key of the inventory and the raw scale scores.
#pragma once
#include <cstdint>

#include "survey/state/state.hpp"

struct KeyEntry {
  Scale scale;
  int16_t keyed;  // 1 = yes, 2 = no
};
extern const KeyEntry ScoringKey[58];  // 1..57

void ScoreScales();  // Survey.Answers -> Survey.Scores
ScaleScores ScoreAnswers(const int16_t (&answers)[58]);  // answers[1..57]
