/*
 * Reports trouble in the sources on standard error and tallies it for the caller. Each report goes
 * out through Say; Muted silences the text and stops the counts, so a second reading of the same
 * sources need not tell things twice, while damage raises AnyDamage either way.
 */
#include <cstdio>

#include "export/progress.hpp"
#include "export/source.hpp"
#include "platform/private_files.hpp"

namespace zexp {

void Diagnostics::Say(const std::string& file, const std::string& text) {
  if (Muted) return;
  // A drawn progress bar would otherwise share its line with the message.
  if (Bar) Bar->Clear();
  // Names and paths come from stored data: shown, never obeyed, by the terminal.
  std::fprintf(stderr, "%s: %s: %s\n", Program, plat::VisibleText(file).c_str(),
               plat::VisibleText(text).c_str());
}

void Diagnostics::Skipped(const std::string& file, int64_t record, const std::string& why) {
  AnyDamage = true;
  if (!Muted) ++SkippedCount;
  Say(file, "record " + std::to_string(record) + ": " + why + "; skipped");
}

void Diagnostics::SkippedRange(const std::string& file, int64_t first, int64_t last,
                               const std::string& why) {
  if (first == last) return Skipped(file, first, why);
  AnyDamage = true;
  // Both ends count: records 5 to 7 add 3.
  if (!Muted) SkippedCount += last - first + 1;
  Say(file,
      "records " + std::to_string(first) + "-" + std::to_string(last) + ": " + why + "; skipped");
}

void Diagnostics::Damaged(const std::string& file, const std::string& why) {
  AnyDamage = true;
  Say(file, why);
}

void Diagnostics::Unreadable(const std::string& file, const std::string& why) {
  AnyDamage = true;
  if (!Muted) UnreadableSources.push_back(file);
  Say(file, why + "; nothing " + Verb + " from it");
}

void Diagnostics::Incomplete(const std::string& file, int64_t record, const std::string& why) {
  AnyDamage = true;
  // Told even while muted; the earlier state is put back, so the reports after it stay silent.
  bool muted = Muted;
  Muted = false;
  Say(file, "record " + std::to_string(record) + ": " + why + "; " + Verb + " without answers");
  Muted = muted;
}

void Diagnostics::Note(const std::string& file, const std::string& why) { Say(file, why); }

}  // namespace zexp
