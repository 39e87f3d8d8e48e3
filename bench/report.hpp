// One line per figure, in the columns bench/run prints its heading in.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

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

}  // namespace bench
