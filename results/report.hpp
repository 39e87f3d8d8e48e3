// The printed report of the last survey and its copy in the archive zr7.dat.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "protocol/sink.hpp"

// The report to an open output: date line, respondent's particulars, the map block. It ends
// without a line end, so the next report in the archive continues on its last line.
void WriteReport(plat::TextFile& f, const Protocol& p);

// What became of a print: where it failed, the error code and the file concerned.
struct PrintOutcome {
  enum class Step : uint8_t { Done, Destination, Archive };
  Step Failed = Step::Done;
  int Error = 0;
  std::string File;  // the destination or the archive as opened
  explicit operator bool() const { return Failed == Step::Done; }
};

// The files a report must never replace: the register, the archive, the interpretation text,
// the protocol database, in the output folder given.
std::vector<std::string> StationFiles(const std::string& outputDir);

// The archive zr7.dat in the protocol's output folder as one of the places a survey goes: its
// report appended (created when missing); a failed append leaves the archive as it was.
class ArchiveSink : public ProtocolSink {
 public:
  SinkResult Store(const Protocol& p) override;
  int Error() const { return error_; }  // the error code of the last failure

 private:
  int error_ = 0;
};

// Writes the report of p to outputName as typed (replacing a file, "PRN" is the printer), then
// appends it to the archive through ArchiveSink. A destination that fails (or is one of the
// station's own files) leaves the archive alone; a failed archive append leaves the archive as
// it was.
PrintOutcome PrintResults(const Protocol& p, const std::string& outputName);
