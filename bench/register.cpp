// The cost of appending one survey to the register: a register of 1 record against one of
// 30 000, in time and in bytes read.
//
//   bench_register WORKDIR [--reps N] [--label TEXT]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "dbf/record.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/scripted_backend.hpp"

namespace fs = std::filesystem;
using bench::Format;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeaderLength = 321;  // header, nine descriptors, their end mark
constexpr int kRecordLength = 78;

// This process's rchar and syscr. Reading the counters is itself a read: the bytes it
// returned are counted by the next reading, so they are taken off again.
struct ReadCounters {
  long long bytes = 0, calls = 0;
  std::size_t ownBytes = 0;
};

ReadCounters ReadIo() {
  ReadCounters c;
  int fd = open("/proc/self/io", O_RDONLY);
  if (fd < 0) return c;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return c;
  buf[n] = 0;
  c.ownBytes = static_cast<std::size_t>(n);
  std::istringstream in(buf);
  std::string key;
  long long v = 0;
  while (in >> key >> v) {
    if (key == "rchar:") c.bytes = v;
    if (key == "syscr:") c.calls = v;
  }
  return c;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Puts a register back as it was before an append, with writes only, so that the page cache
// holds the same for every repetition and the reads counted are the append's own.
struct Saved {
  std::string path;
  std::string head;  // the 32 header bytes
  off_t size = 0;
};

bool Restore(const Saved& s) {
  int fd = open(s.path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const char end = 0x1A;
  bool ok = pwrite(fd, s.head.data(), s.head.size(), 0) == static_cast<ssize_t>(s.head.size()) &&
            ftruncate(fd, s.size) == 0 && pwrite(fd, &end, 1, s.size - 1) == 1;
  // On disk before the append starts, so that the append's own syncs flush only its own writes.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  return ok;
}

struct Sample {
  std::vector<double> us;
  long long bytesRead = 0, readCalls = 0;
  int appends = 0;
  bool failed = false;
};

void AppendOnce(const Saved& s, Protocol survey, Sample& out) {
  if (!Restore(s)) {
    out.failed = true;
    return;
  }
  ReadCounters before = ReadIo();
  auto t0 = Clock::now();
  bool stored = WriteResultRecord(survey);
  auto t1 = Clock::now();
  ReadCounters after = ReadIo();
  if (!stored) out.failed = true;
  out.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  out.bytesRead += after.bytes - before.bytes - static_cast<long long>(before.ownBytes);
  out.readCalls += after.calls - before.calls - 1;
  ++out.appends;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Protocol FillSurvey(const std::string& dir) {
  Protocol p;
  p.Surname = "Иванов";
  p.FirstName = "Пётр";
  p.Patronymic = "Сергеевич";
  p.Workplace = "НИИ";
  p.Sex = "М";
  p.BirthYear = 1960;
  p.Scores = ScaleScores{12, 9, 3};
  p.OutputDir = dir + "/";
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 300;
  std::string work, label;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--label" && i + 1 < argc)
      label = std::string(" ") + argv[++i];
    else
      work = a;
  }
  if (work.empty()) {
    std::cerr << "usage: bench_register WORKDIR [--reps N] [--label TEXT]\n";
    return 2;
  }
  const std::string name = "Append, register of 1 / 30000" + label;
  const std::string goal = "time ratio <= 1.2";
  const std::string readName = "Bytes read by one append" + label;
  const std::string readGoal = Format("<= %d B (head + 1 record)", kHeaderLength + kRecordLength);

  test::ScriptedBackend backend;
  plat::SetBackend(&backend);
  plat::InitConsole();

  const fs::path small = fs::path(work) / "register-1", large = fs::path(work) / "register-30000";
  for (const fs::path& d : {small, large}) {
    fs::remove_all(d);
    fs::create_directories(d);
  }

  // The first survey creates the register; the large one is that register grown to 30 000
  // records.
  Protocol first = FillSurvey(small.string());
  if (!WriteResultRecord(first)) {
    bench::Unmeasured(name, goal, "the first survey could not create the register");
    return 0;
  }
  const std::string smallPath = (small / "Zr7.dbf").string();
  std::string one = Slurp(smallPath);
  if (one.size() != kHeaderLength + kRecordLength + 1u) {
    bench::Unmeasured(name, goal, Format("the new register has %zu bytes", one.size()));
    return 0;
  }
  const uint32_t many = 30000;
  std::string big = one.substr(0, kHeaderLength);
  big.reserve(kHeaderLength + std::size_t(many) * kRecordLength + 1);
  for (uint32_t i = 0; i < many; ++i) big.append(one, kHeaderLength, kRecordLength);
  big += '\x1A';
  for (int i = 0; i < 4; ++i) big[4 + i] = static_cast<char>((many >> (8 * i)) & 0xFF);
  const std::string largePath = (large / "Zr7.dbf").string();
  std::ofstream(largePath, std::ios::binary) << big;

  const Saved savedSmall{smallPath, one.substr(0, 32), static_cast<off_t>(one.size())};
  const Saved savedLarge{largePath, big.substr(0, 32), static_cast<off_t>(big.size())};

  // Taking turns, so that both registers see the same disk and cache.
  Sample a, b;
  for (int i = 0; i < reps; ++i) {
    AppendOnce(savedSmall, FillSurvey(small.string()), a);
    AppendOnce(savedLarge, FillSurvey(large.string()), b);
    if (a.failed || b.failed) break;
  }
  if (a.failed || b.failed) {
    bench::Unmeasured(name, goal, "an append failed");
    return 0;
  }

  // The appended record must be where a reader looks for it.
  std::string grown = Slurp(largePath);
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i)
    count |= uint32_t(static_cast<unsigned char>(grown[4 + i])) << (8 * i);
  if (count != many + 1 || grown.size() != big.size() + kRecordLength) {
    bench::Unmeasured(name, goal, "the append did not grow the register by one record");
    return 0;
  }

  double ma = Median(a.us), mb = Median(b.us);
  double ratio = ma > 0 ? mb / ma : 0;
  bench::Figure(name, Format("%.0f / %.0f us = %.2f x", ma, mb, ratio), goal,
                Format("median of %d", reps), ratio <= 1.2);
  double ra = double(a.bytesRead) / a.appends, rb = double(b.bytesRead) / b.appends;
  bench::Figure(readName,
                Format("%.0f / %.0f B in %.0f / %.0f reads", ra, rb,
                       double(a.readCalls) / a.appends, double(b.readCalls) / b.appends),
                readGoal, "", std::max(ra, rb) <= kHeaderLength + kRecordLength);
  return 0;
}
