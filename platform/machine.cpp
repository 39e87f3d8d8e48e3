#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/backend.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace plat {

namespace {
// Atomic: the central sender's thread reads the wall clock through it.
std::atomic<Backend*> current{nullptr};
std::size_t heapLimit = 0;
std::size_t heapInUse = 0;
std::vector<std::string> args;
}  // namespace

Backend& TheBackend() {
  Backend* b = current.load(std::memory_order_acquire);
  if (!b) {
    std::fputs("zr7: the machine was used before a backend was set (SetBackend)\n", stderr);
    std::abort();
  }
  return *b;
}

void SetBackend(Backend* b) { current.store(b, std::memory_order_release); }

std::string RunErrorText(const RunError& e) {
  std::string s = "zr7: run-time error " + std::to_string(e.code);
  if (!e.op.empty()) s += " (" + e.op + ")";
  if (!e.file.empty()) s += " on " + e.file;
  if (!e.detail.empty()) s += ": " + e.detail;
  return s;
}

void Fail(int code, const std::string& op, const std::string& file, const std::string& detail) {
  throw RunError{code, op, file, detail};
}

void* HeapGet(std::size_t size) {
  if (heapLimit && heapInUse + size > heapLimit) Fail(kHeapOverflow, "heap", "", "out of memory");
  void* p = std::malloc(size ? size : 1);
  if (!p) Fail(kHeapOverflow, "heap", "", "out of memory");
  heapInUse += size;
  return p;
}

void HeapFree(void* p, std::size_t size) {
  if (!p) return;
  std::free(p);
  heapInUse -= size <= heapInUse ? size : heapInUse;
}

void SetHeapLimit(std::size_t bytes) { heapLimit = bytes; }
std::size_t HeapInUse() { return heapInUse; }

void SetArgs(int argc, const char* const* argv) {
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

int ParamCount() { return args.empty() ? 0 : static_cast<int>(args.size()) - 1; }

std::string ParamStr(int i) {
  if (i < 0 || i >= static_cast<int>(args.size())) return {};
  return args[i];
}

int64_t MonotonicUs() { return TheBackend().MonotonicUs(); }
int64_t UtcMs() {
  Backend* b = current.load(std::memory_order_acquire);
  return b ? b->UtcMs() : HostUtcMs();
}

int64_t HostUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int UtcOffsetMin(int64_t utcMs) { return TheBackend().UtcOffsetMin(utcMs); }

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string StationName() {
  std::string name;
  if (const char* given = std::getenv("ZR7_STATION"); given && *given) {
    name = given;
  } else {
    name = HostName();
    char tty[256] = {};
    if (ttyname_r(STDIN_FILENO, tty, sizeof tty - 1) == 0) {
      std::string t = tty;
      if (t.rfind("/dev/", 0) == 0) t.erase(0, 5);
      name += "/" + t;
    }
  }
  // It goes into the database, the export and the server: no control codes, a bounded size.
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  if (clean.size() > 64) {
    // Cut before the first character that does not fit whole.
    std::size_t end = 64;
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
    clean.resize(end);
  }
  return clean;
}

std::string LoginName() {
  // The account the process runs as, not the terminal's owner: that is who stored the survey.
  uid_t uid = getuid();
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(4096);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

void RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(kDiskRead, "random", "", std::strerror(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace plat
