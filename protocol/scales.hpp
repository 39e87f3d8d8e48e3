// The three scales and their raw scores, and the sex letters the norms tell apart: what the
// protocol, the scoring, the result screens and the export share.
#pragma once
#include <cstdint>

// The three scales; L is shown as "Д".
enum class Scale : uint8_t { E, N, L };

struct ScaleScores {
  int16_t E = 0;
  int16_t N = 0;
  int16_t L = 0;
};

inline constexpr char kSexMale = static_cast<char>(0x8C);    // М in CP866
inline constexpr char kSexFemale = static_cast<char>(0x86);  // Ж in CP866
