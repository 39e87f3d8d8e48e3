// The Eysenck circle map with the respondent's mark, and the indicator line under it.
#pragma once
#include <cstddef>
#include <string>

#include "platform/files.hpp"
#include "protocol/protocol.hpp"
#include "results/levels.hpp"

// The indicator line fits in one row short of its last column (which would wrap and scroll).
inline constexpr std::size_t kIndicatorRoom = 79;
// "       Показатели : Е = 15(высокий) , Н = ..." for the scores and sex (CP866): as it always
// was, unless that is longer than kIndicatorRoom; then without its leading spaces, its last
// blank and as much of the scores' padding as it takes.
std::string IndicatorLine(const ScaleScores& s, char sex);

// Title, the 23 map lines with the mark for the current scores, and the indicator line with no
// line end after it, from the output's current position. Colours change on the console only.
void WriteEysenckMap(plat::TextFile& f, const Protocol& p);
// The word of level 1..5, with no fill around it.
void WriteLevelWord(plat::TextFile& f, int level);
// The map block on the screen.
void ShowMapScreen(const Protocol& p);
