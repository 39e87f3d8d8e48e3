// The printed report of the last survey and its copy in the archive zr7.dat.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.hpp"

// The report to an open output: date line, respondent's particulars, the map block. It ends
// without a line end, so the next report in the archive continues on its last line.
void WriteReport(plat::TextFile& f);

// What became of a print: where it failed, the error code and the file concerned.
struct PrintOutcome {
  enum class Step : uint8_t { Done, Destination, Archive };
  Step Failed = Step::Done;
  int Error = 0;
  std::string File;  // the destination or the archive as opened
  explicit operator bool() const { return Failed == Step::Done; }
};

// The files a report must never replace: the register, the archive, the interpretation text.
std::vector<std::string> StationFiles();

// Writes the report to Survey.OutputName (replacing a file, "PRN" is the printer), then appends
// it to Survey.OutputDir + "zr7.dat", creating that file when missing. A destination that fails
// (or is one of the station's own files) leaves the archive alone; a failed archive append
// leaves the archive as it was.
PrintOutcome PrintResults();
