// The output is written under a temporary name beside it and renamed when complete, so a failed
// run leaves no half file and an earlier output stays until the new one is whole.
#pragma once
#include <string>

namespace zexp {

class OutputFile {
 public:
  // "-" is standard output, written in place. Throws WriteError when no file can be made there.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int Fd() const { return fd_; }
  const std::string& WritePath() const { return temp_.empty() ? path_ : temp_; }
  // Syncs and renames the file into place; throws WriteError.
  void Commit();

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

// A whole text written that way (the codebook, the norms, a report); throws WriteError naming
// the path.
void WriteText(const std::string& path, const std::string& text);

}  // namespace zexp
