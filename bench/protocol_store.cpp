// What storing a survey's protocol adds at the end of a survey: zr7.db written under the
// register's lock, with 1 and with 30 000 surveys already stored, next to the register append.
//
//   bench_protocol_store WORKDIR [--reps N] [--label TEXT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "dbf/record.hpp"
#include "protocol/uuid.hpp"
#include "store/protocol_db.hpp"
#include "store/protocol_rows.hpp"
#include "tests/support/scripted_backend.hpp"

namespace fs = std::filesystem;
using bench::Format;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSetSha256 =
    "3f6c1a0e9b2d4c8f7a5e1d3b9c0f2a4e6d8b1c3e5f7a9b0d2c4e6f8a1b3d5c7e";

// The contents derive from k, so a repeated k gives the same answers and names. dir must end in a
// slash, because other code here appends file names straight to it.
Protocol Sample(int k, const std::string& dir) {
  Protocol p;
  p.Id = NewUuidV7(1766400000000 + k);
  p.StartedUtcMs = 1766400000000 + k * 600000LL;
  p.EndedUtcMs = p.StartedUtcMs + 300000;
  p.DurationMs = 300000;
  p.UtcOffsetMin = 180;
  p.Host = "bench";
  p.Operator = "lab";
  p.Version = "zr7";
  p.OutputDir = dir;
  p.Surname = "Фамилия" + std::to_string(k % 1000);
  p.FirstName = "Имя";
  p.Patronymic = "Отчество";
  p.Workplace = "Цех " + std::to_string(k % 97);
  p.Sex = k % 2 ? "М" : "Ж";
  p.BirthYear = 1950 + k % 50;
  // The last value is the item's time in microseconds, kept within -500 to +499 of the whole
  // milliseconds beside it. With n = 1 and k = 1 that is 501 ms and 501000 + 38 - 500 = 500538 us,
  // which still rounds to 501 ms.
  for (int n = 1; n <= kProtocolItems; ++n)
    p.Items[n] = {static_cast<uint8_t>(1 + (n + k) % 2), 500 + n, n % 3,
                  (500 + n) * 1000LL + (n * 37 + k) % 1000 - 500};
  p.Scores = {12, 13, 4};
  p.RegisterStatus = "stored";
  // As every station's survey records the set it showed; its texts are kept once per file.
  p.ItemSetName = "zr7-ru-1";
  p.ItemSetSha256 = kSetSha256;
  p.ItemSetTexts = "          Вопрос?\n";
  return p;
}

// 30 000 protocols in one transaction, through the same schema the station creates.
bool Prefill(const std::string& dir, int count) {
  // db is declared before the statements, so on an early return they are destroyed first, while
  // the connection still exists. Such a return leaves the transaction uncommitted.
  sql::Db db;
  if (OpenProtocolDb(dir + kProtocolDbName, db, {}) != DbFault::None) return false;
  if (!db.Exec("BEGIN").Ok()) return false;
  sql::Stmt s, a;
  if (!db.Prepare(rows::InsertSurvey(), s).Ok() || !db.Prepare(rows::InsertAnswers(), a).Ok())
    return false;
  for (int k = 1; k <= count; ++k) {
    Protocol p = Sample(k, dir);
    // The prefilled surveys are dated before those Sample() makes: number 30 000 starts at
    // 1718000000000, below the 1766400000000 from which the measured ones count.
    p.Id = NewUuidV7(1700000000000 + k);
    p.StartedUtcMs = p.EndedUtcMs = 1700000000000 + k * 600000LL;
    p.Surname = "Фамилия" + std::to_string(k);
    // Survey k points at register record k, which exists because main gives PrefillRegister the
    // same count.
    p.RegisterRecord = k;
    for (int n = 1; n <= kProtocolItems; ++n) {
      // Times as a respondent gives them: 0.3 to 8 s, to the microsecond; a move now and then.
      ItemResponse& r = p.Items[n];
      r.Answer = static_cast<uint8_t>(1 + n % 2);
      r.Us = 300000 + (n * 7919 + k * 104729) % 7700000;
      r.Moves = n % 5 == 0;
    }
    rows::BindSurvey(s, p);
    // The insert returns the new survey's key as a row. It has to be read before the second step,
    // which runs the statement to its end, and it then ties the answers to their survey.
    if (s.Step() != SQLITE_ROW) return false;
    const int64_t key = s.Int(0);
    if (s.Step() != SQLITE_DONE) return false;
    s.Reset();
    rows::BindAnswers(a, key, p);
    if (a.Step() != SQLITE_DONE) return false;
    a.Reset();
  }
  s.Finalize();
  a.Finalize();
  return db.Exec("COMMIT").Ok();
}

// A register of `count` records: the first appended by the station, the rest copies of it.
bool PrefillRegister(const std::string& dir, int count) {
  Protocol p = Sample(0, dir);
  if (!WriteResultRecord(p)) return false;
  const std::string path = dir + "Zr7.dbf";
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Exactly one record is expected: a 321-byte header, 78 bytes of record and the end mark. A
  // folder that already held a register fails here, since the append makes it longer.
  if (bytes.size() != 321 + 78 + 1) return false;
  const std::string record = bytes.substr(321, 78);
  bytes.resize(321);
  bytes.reserve(321 + 78 * static_cast<std::size_t>(count) + 1);
  for (int k = 0; k < count; ++k) bytes += record;
  bytes += '\x1a';
  // The DBF header keeps the record count in bytes 4 to 7, lowest byte first, and it must match
  // the copies written: 30000 is 0x7530, stored as 30 75 00 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Counts processor time of the whole process, all threads together, so time spent blocked on the
// disk is left out.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes its own copy to sort. An even count gives the upper of the two middle values: of 30
// samples, v[15], the sixteenth smallest.
double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The CPU the first survey of a new zr7.db costs the station: the file, its schema, the survey.
double NewFileCpuMs(const std::string& work, int reps) {
  std::vector<double> cpu;
  for (int r = 0; r < reps; ++r) {
    const std::string dir = (fs::path(work) / ("new-" + std::to_string(r))).string() + "/";
    // A database left by an earlier run would no longer be a new file, so the folder is emptied
    // first, outside the timed part.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Protocol p = Sample(r, dir);
    ProtocolDb store(dir);
    const double t0 = CpuMs();
    if (!store.Store(p).Ok()) return -1;
    cpu.push_back(CpuMs() - t0);
  }
  return MedianMs(cpu);
}

// Medians in milliseconds. The first three are elapsed time; protocolCpu is the processor time of
// the same Store() calls that protocolOnly times.
struct Costs {
  double registerOnly = 0, protocolOnly = 0, both = 0, protocolCpu = 0;
};

// Median of reps appends of each kind, alternated so that the disk's moods fall on all three.
bool Measure(const std::string& dir, int reps, int& next, Costs& c) {
  std::vector<double> reg, db, both, cpu;
  ProtocolDb store(dir);
  for (int r = 0; r < reps; ++r) {
    Protocol p = Sample(next++, dir);
    auto t0 = Clock::now();
    if (!WriteResultRecord(p)) return false;
    auto t1 = Clock::now();
    p = Sample(next++, dir);
    // Read after the sample is built, so the CPU figure covers Store() alone.
    const double c0 = CpuMs();
    if (!store.Store(p).Ok()) return false;
    cpu.push_back(CpuMs() - c0);
    auto t2 = Clock::now();
    p = Sample(next++, dir);
    SinkResult inner;
    // The register's result and the protocol's come back separately, and a round counts only if
    // both succeeded.
    if (!WriteResultRecord(p, &store, &inner) || !inner.Ok()) return false;
    auto t3 = Clock::now();
    reg.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    db.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    both.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  c = {MedianMs(reg), MedianMs(db), MedianMs(both), MedianMs(cpu)};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_protocol_store WORKDIR [--reps N] [--label TEXT]\n");
    return 2;
  }
  const std::string work = argv[1];
  int reps = 30;
  std::string label;
  // Options are read in pairs: an unknown name is skipped with its value, and a last name without
  // a value is ignored. A --reps below 3 or not a number becomes 3.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(3, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--label") == 0) label = std::string(" ") + argv[i + 1];
  }
  test::ScriptedBackend backend;
  // Set before the first record is written; the backend lives on main's stack and so outlasts
  // every store below.
  plat::SetBackend(&backend);
  const std::string small = (fs::path(work) / "protocol-1").string() + "/";
  const std::string large = (fs::path(work) / "protocol-30000").string() + "/";
  fs::create_directories(small);
  fs::create_directories(large);
  const std::string name = "Protocol write, 1 / 30000 stored" + label;
  int next = 1;
  Costs one, many;
  // A failed preparation is reported as unmeasured and the program still exits with 0; only wrong
  // usage gives 2.
  if (!PrefillRegister(small, 1) || !Prefill(small, 1) || !PrefillRegister(large, 30000) ||
      !Prefill(large, 30000)) {
    bench::Unmeasured(name, "-", "could not prepare the folders");
    return 0;
  }
  if (!Measure(small, reps, next, one) || !Measure(large, reps, next, many)) {
    bench::Unmeasured(name, "-", "a store failed");
    return 0;
  }
  bench::Figure("Protocol write CPU, 1 / 30000 stored" + label,
                Format("%.2f / %.2f ms", one.protocolCpu, many.protocolCpu), "-", "", -1);
  bench::Figure("Register append alone, 1 / 30000" + label,
                Format("%.2f / %.2f ms", one.registerOnly, many.registerOnly), "-", "", -1);
  bench::Figure(name,
                Format("%.2f / %.2f ms (x%.2f)", one.protocolOnly, many.protocolOnly,
                       many.protocolOnly / one.protocolOnly),
                "-", "", -1);
  {
    // What one survey costs zr7.db on disk, over the 30 000 and those the runs added.
    std::vector<Protocol> all;
    const int64_t bytes = static_cast<int64_t>(fs::file_size(large + kProtocolDbName));
    // Each round of Measure stored two surveys, one alone and one with the register: 30 reps make
    // 30060.
    const int surveys = 30000 + 2 * reps;
    const double perSurvey = static_cast<double>(bytes) / surveys;
    // KB and MB are decimal here, matching the limit of 1200 bytes: 1100 bytes a survey would
    // print as 1.10 KB and 110 MB per 100000.
    bench::Figure(
        "zr7.db per survey (30000 stored)" + label,
        Format("%.2f KB (%.0f MB per 100000)", perSurvey / 1000.0, perSurvey * 100000 / 1e6),
        "<= 1.2 KB", "first layout 6.3 KB", perSurvey <= 1200);
  }
  // A negative result means a store failed, and the figure is then left out.
  if (const double cpu = NewFileCpuMs(work, reps); cpu >= 0)
    bench::Figure("First survey into a new zr7.db, CPU" + label, Format("%.2f ms", cpu), "-", "",
                  -1);
  // The bracketed figures are what the protocol adds to the register append. They are differences
  // of two medians, so noise can push a small one below zero.
  bench::Figure("Survey end: register + protocol" + label,
                Format("%.2f / %.2f ms (+%.2f / +%.2f)", one.both, many.both,
                       one.both - one.registerOnly, many.both - many.registerOnly),
                "-", "", -1);
  return 0;
}
