#include "platform/terminal/idle_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace plat::term {

IdleReport IdleReport::FromEnvironment() {
  IdleReport r;
  const char* v = std::getenv(kIdleFdVariable);
  if (!v) return r;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  struct stat st {};
  // Never one of the terminal's own descriptors, and only a pipe: a stray variable cannot make
  // the program write into a file or onto the screen.
  if (end != v && *end == '\0' && fd > STDERR_FILENO && fd < 65536 &&
      ::fstat(static_cast<int>(fd), &st) == 0 && S_ISFIFO(st.st_mode)) {
    r.fd_ = static_cast<int>(fd);
    ::fcntl(r.fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(r.fd_, F_SETFL, ::fcntl(r.fd_, F_GETFL) | O_NONBLOCK);
  }
  ::unsetenv(kIdleFdVariable);
  return r;
}

void IdleReport::Send(bool idle, int cols, int rows) {
  char line[96];
  int n = idle ? std::snprintf(line, sizeof line, "idle %llu %llu %d %d\n",
                               static_cast<unsigned long long>(in_),
                               static_cast<unsigned long long>(out_), cols, rows)
               : std::snprintf(line, sizeof line, "read %llu %llu\n",
                               static_cast<unsigned long long>(in_),
                               static_cast<unsigned long long>(out_));
  // One write below PIPE_BUF is never split; a full pipe (a harness that stopped reading)
  // loses the line rather than holding the station.
  int saved = errno;
  while (::write(fd_, line, static_cast<std::size_t>(n)) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace plat::term
