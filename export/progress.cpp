#include "export/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace zexp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(bool enabled, std::chrono::milliseconds quietFor)
    : enabled_(enabled && ::isatty(STDERR_FILENO)), quietFor_(quietFor) {
  start_ = last_ = Clock::now();
}

Progress::~Progress() { Clear(); }

void Progress::Phase(const std::string& name, int64_t total) {
  name_ = name;
  total_ = total;
  done_ = 0;
  if (enabled_) Draw(true);
}

void Progress::Draw(bool force) {
  auto now = Clock::now();
  if (now - start_ < quietFor_) return;
  if (!force && now - last_ < kRedrawEvery) return;
  last_ = now;
  char line[128];
  if (total_ > 0) {
    int filled = static_cast<int>(kBarWidth * std::min(done_, total_) / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::snprintf(line, sizeof line, "\r%s [%s] %lld/%lld", name_.c_str(), bar.c_str(),
                  static_cast<long long>(done_), static_cast<long long>(total_));
  } else {
    std::snprintf(line, sizeof line, "\r%s %lld", name_.c_str(), static_cast<long long>(done_));
  }
  std::fputs(line, stderr);
  std::fputs("\033[K", stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace zexp
