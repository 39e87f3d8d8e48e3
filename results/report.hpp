// The printed report of the last survey and its copy in the archive zr7.dat.
#pragma once
#include "platform/files.hpp"

// The report to an open output: date line, respondent's particulars, the map block. It ends
// without a line end, so the next report in the archive continues on its last line.
void WriteReport(plat::TextFile& f);

// Writes the report to Survey.OutputName (replacing a file, "PRN" is the printer), then appends
// it to Survey.OutputDir + "zr7.dat", creating that file when missing. A failure to create,
// write or close either is the run-time error.
void PrintResults();
