/*
 * Turns the 57 yes/no answers into raw E, N and L scores: an answer equal to its item's keyed
 * value adds one point to that item's scale, so full agreement gives 24, 24 and 9.
 */
#include "survey/scoring.hpp"

namespace {
constexpr KeyEntry E1{Scale::E, 1}, E2{Scale::E, 2}, N1{Scale::N, 1}, L1{Scale::L, 1},
    L2{Scale::L, 2};
}  // namespace

// Keyed answer per item, in the published order of the items (entry 0 unused).
const KeyEntry ScoringKey[58] = {
    {},                                      //
    E1, N1, E1, N1, E2, L1, N1, E1, N1,      //  1.. 9
    E1, N1, L2, E1, N1, E2, N1, E1, L2, N1,  // 10..19
    E2, N1, E1, N1, L1, E1, N1, E1, N1, E2,  // 20..29
    L2, N1, E2, N1, E2, N1, L1, E2, N1, E1,  // 30..39
    N1, E2, L2, N1, E1, N1, E1, N1, L2, E1,  // 40..49
    N1, E2, N1, E1, L2, N1, E1, N1,          // 50..57
};

ScaleScores ScoreScales(const ItemResponses& items) {
  int16_t answers[kProtocolItems + 1] = {};
  for (int n = 1; n <= kProtocolItems; ++n) answers[n] = items[n].Answer;
  return ScoreAnswers(answers);
}

ScaleScores ScoreAnswers(const int16_t (&answers)[58]) {
  ScaleScores s;
  // Entry 0 is skipped because its zero key would match the unused zero answer; a 0 at a real item
  // equals neither key.
  for (int item = 1; item <= 57; ++item) {
    const KeyEntry& k = ScoringKey[item];
    if (answers[item] != k.keyed) continue;
    switch (k.scale) {
      case Scale::E:
        ++s.E;
        break;
      case Scale::N:
        ++s.N;
        break;
      case Scale::L:
        ++s.L;
        break;
    }
  }
  return s;
}
