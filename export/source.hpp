// Where surveys come from. Each source yields its surveys one at a time, so memory does not
// grow with their number; a survey that cannot be read is reported and skipped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/survey_row.hpp"

namespace zexp {

class Progress;

// What went wrong while reading, for standard error. Muted on the second pass over the same
// sources, so each problem is told once.
class Diagnostics {
 public:
  // A survey (or a range of records) that is not exported.
  void Skipped(const std::string& file, int64_t record, const std::string& why);
  void SkippedRange(const std::string& file, int64_t first, int64_t last, const std::string& why);
  // Damage that costs no survey (a failed check, a header that undercounts).
  void Damaged(const std::string& file, const std::string& why);
  // A whole source that cannot be read.
  void Unreadable(const std::string& file, const std::string& why);
  // A survey exported without its answers, which could not all be read. Told on the pass
  // that reads answers, muted or not.
  void Incomplete(const std::string& file, int64_t record, const std::string& why);
  // A line that informs without changing the exit code.
  void Note(const std::string& file, const std::string& why);

  bool Muted = false;
  // The program that speaks, and what it does with the surveys it reads.
  const char* Program = "zr7-export";
  const char* Verb = "exported";
  Progress* Bar = nullptr;  // cleared before each message
  int64_t SkippedCount = 0;
  bool AnyDamage = false;
  std::vector<std::string> UnreadableSources;  // told by Unreadable

 private:
  void Say(const std::string& file, const std::string& text);
};

// A kind of source is one class behind this interface (sqlite_source, register_source). The
// export reads every source twice; a survey the second pass finds that the first did not is
// left out, so a source that grows meanwhile does no harm.
class SurveySource {
 public:
  virtual ~SurveySource() = default;
  // The file or database named in messages.
  virtual const std::string& Name() const = 0;
  // Starts at the first survey (again, on the second pass). The first pass wants no answers
  // (items false): a source that keeps them apart may leave them unread. False when nothing
  // can be read; the reason has gone to d.
  virtual bool Open(Diagnostics& d, bool items) = 0;
  // The next readable survey into row; false at the end.
  virtual bool Next(SurveyRow& row, Diagnostics& d) = 0;
  // True for sources whose rows carry survey ids (protocol databases); the export reads them
  // before any register, so a register row already claimed by a protocol is known.
  virtual bool HasProtocols() const = 0;
};

using SourceList = std::vector<std::unique_ptr<SurveySource>>;

}  // namespace zexp
