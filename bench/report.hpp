// One line per figure, in the columns bench/run prints its heading in.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// pass < 0: nothing to judge (a figure that is only printed).
inline void Figure(const std::string& name, const std::string& measured, const std::string& goal,
                   const std::string& peer, int pass) {
  std::printf("%-42s %-28s %-24s %-26s %s\n", name.c_str(), measured.c_str(), goal.c_str(),
              peer.empty() ? "-" : peer.c_str(),
              pass < 0 ? ""
              : pass   ? "PASS"
                       : "MISS");
  std::fflush(stdout);
}

// A figure that could not be measured counts as missed; why goes to standard error.
inline void Unmeasured(const std::string& name, const std::string& goal, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
  Figure(name, "not measured", goal, "", 0);
}

// A program run to its end, its standard output discarded (or kept in out): whether it exited
// with 0, its wall time and its peak memory.
struct Measured {
  bool Ok = false;
  double Seconds = 0;
  long PeakKb = 0;
};

inline Measured RunMeasured(const std::string& exe, const std::vector<std::string>& args,
                            std::string* out = nullptr) {
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  Measured m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // Standard output (a summary, a line on success) is not the benchmark's, unless asked for.
  int pipeFd[2] = {-1, -1};
  if (out && pipe2(pipeFd, O_CLOEXEC) != 0) return m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out)
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    close(pipeFd[1]);
    char buf[512];
    for (ssize_t n; spawned == 0 && (n = read(pipeFd[0], buf, sizeof buf)) > 0;)
      out->append(buf, static_cast<std::size_t>(n));
    close(pipeFd[0]);
  }
  if (spawned != 0) return m;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return m;
  m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.PeakKb = ru.ru_maxrss;
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

}  // namespace bench
