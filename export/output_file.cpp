#include "export/output_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "export/writer.hpp"

namespace zexp {

namespace fs = std::filesystem;

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  fs::path p(path);
  std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  temp_ = dir + "/." + p.filename().string() + ".XXXXXX";
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) {
    temp_.clear();
    throw WriteError(std::string("cannot create a file there: ") + std::strerror(errno));
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
  if (!temp_.empty()) {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

void OutputFile::Commit() {
  if (temp_.empty()) return;
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    throw WriteError(std::strerror(errno));
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) throw WriteError(std::strerror(errno));
  temp_.clear();
}

void WriteText(const std::string& path, const std::string& text) {
  OutputFile out(path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(out.Fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw WriteError(path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  out.Commit();
}

}  // namespace zexp
