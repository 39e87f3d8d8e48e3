/*
 * Writes an output so that its name shows the old file or the whole new one, not a part.
 * OutputFile fills a hidden temporary beside the target and Commit renames it into place; without
 * a successful Commit the destructor deletes it. The path also sits in a fixed table that the
 * signal handler walks, once InstallCleanup has run. Output to "-" goes straight to standard
 * output, with no temporary.
 */
#include "export/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "export/writer.hpp"
#include "platform/private_files.hpp"

namespace zexp {
namespace {

namespace fs = std::filesystem;

// A signal handler can only reach what lies at file scope: fixed slots, no allocation.
constexpr int kSlots = 32;
constexpr std::size_t kPathMax = 4096;
char tracked[kSlots][kPathMax];
volatile sig_atomic_t used[kSlots];

// Files go first, since rmdir needs an empty folder; unlink merely fails on a folder. Folders go
// from the last slot down, so a nested one in a later slot goes before its parent.
void RemoveTracked() {
  for (int i = 0; i < kSlots; ++i)
    if (used[i]) ::unlink(tracked[i]);
  for (int i = kSlots - 1; i >= 0; --i)
    if (used[i]) ::rmdir(tracked[i]);
}

void OnSignal(int sig) {
  // The signal raised again waits until the handler returns; the code it interrupted must
  // find errno as it was if it ever runs on.
  const int saved = errno;
  RemoveTracked();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsStationName(const std::string& name) {
  std::string n = Lower(name);
  for (const char* own : {"zr7.dbf", "zr7.dat", "zr7.db", "zr7.db-journal", "zr7.int"})
    if (n == own) return true;
  return false;
}

}  // namespace

void InstallCleanup() {
  ::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

void TrackTemp(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (!used[i] && path.size() < kPathMax) {
      std::memcpy(tracked[i], path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the path before its flag
      used[i] = 1;
      return;
    }
}

void UntrackTemp(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (used[i] && path == tracked[i]) used[i] = 0;
}

std::string RefusedOutput(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  // Resolves links, so out.csv pointing to ZR7.DBF is refused by its real name; a path that does
  // not exist yet is accepted too.
  fs::path real = fs::weakly_canonical(p, ec);
  if (IsStationName(p.filename().string()) || (!ec && IsStationName(real.filename().string())))
    return "is a file the station keeps; give another name";
  return {};
}

bool IsRegularSource(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return why = std::strerror(errno), false;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) why = "not a regular file";
  return regular;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  std::string dir = plat::FolderOfPath(path);
  // In the same folder, since rename cannot cross file systems. mkstemp replaces the X's in temp_
  // itself.
  temp_ = dir + "/." + fs::path(path).filename().string() + ".XXXXXX";
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) {
    temp_.clear();
    throw WriteError(std::string("cannot create a file there: ") + std::strerror(errno));
  }
  TrackTemp(temp_);
  // A file replaced keeps its mode; a new one is private to its owner, or to a shared group.
  struct stat old;
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd_, old.st_mode & 07777);
  else
    ::fchmod(fd_, plat::NewFileMode(dir));
}

OutputFile::~OutputFile() {
  // Empty for standard output and after a successful Commit.
  if (temp_.empty()) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(temp_.c_str());
  UntrackTemp(temp_);
}

void OutputFile::Commit() {
  if (temp_.empty()) {
    // A pipe or a terminal cannot be synced and answers EINVAL, which is no lost write.
    if (fd_ == STDOUT_FILENO && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
      throw WriteError(std::strerror(errno));
    return;
  }
  // Given up before closing, so the destructor does not close the same number again if this
  // throws.
  int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    throw WriteError(std::strerror(e));
  }
  if (::close(fd) != 0) throw WriteError(std::strerror(errno));
  if (::rename(temp_.c_str(), path_.c_str()) != 0) throw WriteError(std::strerror(errno));
  // Only after the rename: a signal in between finds nothing under the temporary name, while the
  // other order could leave the file behind.
  UntrackTemp(temp_);
  temp_.clear();
}

void WriteText(const std::string& path, const std::string& text) {
  OutputFile out(path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(out.Fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw WriteError(path + ": " + std::strerror(errno));
    // write may take less than asked: if 4096 of 10000 bytes went out, the next call asks for
    // 5904.
    done += static_cast<std::size_t>(n);
  }
  out.Commit();
}

}  // namespace zexp
