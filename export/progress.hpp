// A progress bar on standard error, drawn only on a terminal and only once the export has
// taken more than a moment.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace zexp {

class Progress {
 public:
  // Shows nothing before quietFor has passed: a quick export leaves no trace on the terminal.
  explicit Progress(bool enabled,
                    std::chrono::milliseconds quietFor = std::chrono::milliseconds(500));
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
  std::chrono::milliseconds quietFor_;
  bool shown_ = false;
  std::string name_;
  int64_t total_ = 0, done_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace zexp
