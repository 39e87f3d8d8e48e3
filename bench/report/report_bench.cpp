// Report speed and peak memory: a station database of 1 000 surveys (written by the station's
// own protocol store) and the built zr7-report drawing one report, all 1 000 reports into one
// PDF, and the group page over them.
//
//   bench_report ZR7_REPORT WORKDIR [--surveys N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "protocol/protocol.hpp"
#include "store/protocol_db.hpp"
#include "survey/scoring.hpp"

namespace {

constexpr int64_t kStart = 1767258000000;  // 2026-01-01 09:00 UTC

// Zero padding to twelve digits keeps the usual 36-character UUID shape, and the text sorts in the
// order of i: 500 ends in 000000000500.
std::string Id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190e000-0000-7000-8000-%012d", i);
  return buf;
}

// n surveys; every tenth respondent comes back a month later.
bool MakeStation(const std::string& folder, int n) {
  std::filesystem::create_directories(folder);
  ProtocolDb db(folder + "/");
  for (int i = 0; i < n; ++i) {
    Protocol p;
    p.Id = Id(i);
    // One survey an hour; i = 9 starts 9 hours and 30 days after kStart. Both products need 64
    // bits: 30 days in milliseconds is 2 592 000 000, beyond a 32-bit int.
    p.StartedUtcMs = kStart + int64_t{i} * 3'600'000 + (i % 10 == 9 ? 30LL * 86'400'000 : 0);
    p.UtcOffsetMin = 180;
    p.Host = "bench";
    p.Operator = "op";
    p.Version = "1.0";
    p.OutputDir = folder + "/";
    p.Surname = "Иванов" + std::to_string(i % 10 == 9 ? i - 9 : i);
    p.FirstName = "Пётр";
    p.Patronymic = "Сергеевич";
    p.Workplace = "Завод";
    p.Sex = i % 2 ? "М" : "Ж";
    p.BirthYear = 1950 + i % 50;
    // Slot 0 stays zero because items count from 1.
    int16_t answers[58] = {};
    for (int item = 1; item <= kProtocolItems; ++item) {
      // The remainder by 3 is folded by 2, so 0, 1, 2 give the answers 1, 2, 1. For i = 0, item 1
      // gives 7 % 3 % 2 = 1, hence answer 2.
      answers[item] = static_cast<int16_t>(1 + (item * 7 + i) % 3 % 2);
      p.Items[item] = {static_cast<uint8_t>(answers[item]), 800 + (item * 37 + i) % 4000,
                       (item + i) % 3};
    }
    p.Scores = ScoreAnswers(answers);
    p.DurationMs = 171'000;
    p.EndedUtcMs = p.StartedUtcMs + p.DurationMs;
    p.RegisterStatus = "stored";
    if (!db.Store(p).Ok()) return false;
  }
  return true;
}

using bench::Measured;

void Print(const std::string& name, const Measured& m, const std::string& pdf, int reports) {
  // This check comes before the file is looked at, since every run writes to the same path and a
  // failed one could leave an earlier run's PDF there.
  if (!m.Ok) return bench::Unmeasured(name, "-", "zr7-report failed");
  std::error_code ec;
  const double kb = std::filesystem::file_size(pdf, ec) / 1024.0;
  // The -1 marks figures without a goal, printed with neither PASS nor MISS.
  bench::Figure(name + ": time",
                reports > 1
                    ? bench::Format("%.2f s (%.1f ms each)", m.Seconds, 1000 * m.Seconds / reports)
                    : bench::Format("%.0f ms", 1000 * m.Seconds),
                "-", "", -1);
  bench::Figure(name + ": peak RSS", bench::Format("%.1f MB", m.PeakKb / 1024.0), "-", "", -1);
  bench::Figure(name + ": PDF size", bench::Format("%.0f KB", kb), "-", "", -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_report ZR7_REPORT WORKDIR [--surveys N]\n");
    return 2;
  }
  const std::string exe = argv[1], work = argv[2];
  int n = 1000;
  // The option counts only directly after WORKDIR; text that is no number becomes 0 and is raised
  // to 1.
  if (argc >= 5 && std::strcmp(argv[3], "--surveys") == 0) n = std::max(1, std::atoi(argv[4]));
  const std::string folder = work + "/station";
  if (!MakeStation(folder, n)) {
    bench::Unmeasured("report", "-", "cannot make the station database");
    return 0;
  }
  const std::string pdf = work + "/out.pdf";
  // The best of five, so the figure is the program's and not the machine's moment.
  Measured one;
  for (int i = 0; i < 5; ++i) {
    Measured m = bench::RunMeasured(exe, {"--survey", Id(n / 2), folder, "-o", pdf});
    // The first run is taken even if it failed; after a success, only a faster success replaces
    // it.
    if (!one.Ok || (m.Ok && m.Seconds < one.Seconds)) one = m;
  }
  Print(bench::Format("report: one of %d surveys", n), one, pdf, 1);
  // The program runs while the arguments are evaluated, so Print reads the size of this run's PDF.
  Print(bench::Format("report: all %d surveys", n),
        bench::RunMeasured(exe, {"--all", folder, "-o", pdf}), pdf, n);
  Print(bench::Format("report: group page of %d", n),
        bench::RunMeasured(exe, {"--all", "--group", folder, "-o", pdf}), pdf, 1);
  // This deletes WORKDIR whole, along with anything else kept there, and must follow the last
  // Print, which still needs the PDF.
  std::filesystem::remove_all(work);
  return 0;
}
