// Where an export is written: a temporary file beside the output, every write checked, synced
// and renamed over the output only when whole; the temporary files go on every way out.
#pragma once
#include <string>

namespace zexp {

// Removes the tracked temporary files when the program is interrupted or killed by a signal
// it can catch, and ignores SIGXFSZ so a size limit is a write error like a full disk.
void InstallCleanup();
// Temporary files and folders removed by the signal handler (folders after their files).
void TrackTemp(const std::string& path);
void UntrackTemp(const std::string& path);

// Why path may not be an export's output: a file the station keeps, under any spelling or
// through a link; empty when it may.
std::string RefusedOutput(const std::string& path);

// Regular files only, opened without blocking, so a pipe or a device put in place of a source
// cannot hold the export; false with the reason.
bool IsRegularSource(const std::string& path, std::string& why);

class OutputFile {
 public:
  // "-" is standard output. Throws WriteError when the temporary file cannot be made.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int Fd() const { return fd_; }
  const std::string& WritePath() const { return temp_.empty() ? path_ : temp_; }
  // Syncs, closes and renames over the output; throws WriteError.
  void Commit();

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

// A whole text written that way (the codebook, the norms, a report); throws WriteError naming
// the path.
void WriteText(const std::string& path, const std::string& text);

}  // namespace zexp
