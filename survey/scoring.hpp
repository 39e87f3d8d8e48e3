// The scoring key of the inventory and the raw scale scores.
#pragma once
#include <cstdint>

#include "protocol/protocol.hpp"
#include "protocol/scales.hpp"

struct KeyEntry {
  Scale scale;
  int16_t keyed;  // 1 = yes, 2 = no
};
extern const KeyEntry ScoringKey[58];  // 1..57

// The raw scores of the answers given (1..57; an item without an answer scores nothing).
ScaleScores ScoreScales(const ItemResponses& items);
ScaleScores ScoreAnswers(const int16_t (&answers)[58]);  // answers[1..57]
