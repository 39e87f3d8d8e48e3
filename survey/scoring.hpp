// The scoring key of the inventory and the raw scale scores.
#pragma once
#include <cstdint>

enum class Scale : uint8_t { E, N, L };
struct KeyEntry {
  Scale scale;
  int16_t keyed;  // 1 = yes, 2 = no
};
extern const KeyEntry ScoringKey[58];  // 1..57

void ScoreScales();  // Survey.Answers -> Survey.Scores
