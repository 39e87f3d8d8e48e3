// The temperament table: the four temperaments in the quadrants of the Eysenck circle.
#pragma once
#include "platform/files.hpp"

// 24 lines from the output's current position, each with a line end; the bars and the cross of
// the separator line stand in column 39. Leaves the colour at light grey.
void WriteTemperamentTable(plat::TextFile& f);
