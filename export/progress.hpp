// A progress bar on standard error, drawn only on a terminal and only once the export has
// taken more than a moment.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace zexp {

class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();
  // A phase of work with its total (0 when not known yet).
  void Phase(const std::string& name, int64_t total);
  // Takes the bar off the line so that a message can be written there.
  void Clear();
  void Step() {
    if (enabled_ && (++done_ & 255) == 0) Draw(false);
  }

 private:
  void Draw(bool force);

  bool enabled_;
  bool shown_ = false;
  std::string name_;
  int64_t total_ = 0, done_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace zexp
