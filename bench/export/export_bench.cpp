// Export speed and peak memory: a station database of N surveys with all their answers is
// exported to CSV, XLSX, SPSS and Stata by the built zr7-export, and the keyed table with the
// summary to CSV, at 10 000 and 100 000 surveys; beside them pandas reads the same database
// (surveys and answers, pivoted to one row per survey) and writes CSV. Each export must be at
// least as fast as pandas; peak memory must not grow with the number of surveys (a fixed
// margin lets the bounded caches fill).
//
//   bench_export ZR7_EXPORT WORKDIR [--surveys N,N...]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "store/protocol_db.hpp"
#include "store/protocol_rows.hpp"

namespace {

// Growth allowed beyond the smallest run, whatever the number of surveys: the caches of the
// source and of the scratch database are bounded but fill only in larger runs.
constexpr double kGrowthKb = 2048.0;

// The same table as pandas users make it: surveys joined to their answers row, the times in
// milliseconds.
constexpr const char* kPandas = R"(
import sqlite3, sys, pandas as pd
con = sqlite3.connect(sys.argv[1])
s = pd.read_sql_query('SELECT * FROM surveys', con)
a = pd.read_sql_query('SELECT * FROM answers', con)
for i in range(1, 58):
    a['u%d' % i] = (a['u%d' % i] + 500) // 1000
a = a.rename(columns={'u%d' % i: 't%d' % i for i in range(1, 58)})
s.merge(a, on='survey_key', how='left').to_csv(sys.argv[2], index=False)
)";

// A station database of n surveys, each with 57 answers; every tenth respondent comes back.
// Made as a station makes it (its schema, its rows), without syncs.
bool MakeDb(const std::string& path, int n) {
  std::filesystem::remove(path);
  sql::Db db;
  if (OpenProtocolDb(path, db, {}) != DbFault::None) return false;
  sql::Stmt s, a;
  bool ok = db.Exec("PRAGMA journal_mode = OFF").Ok() && db.Exec("PRAGMA synchronous = OFF").Ok() &&
            db.Exec("BEGIN").Ok() && db.Prepare(rows::InsertSurvey(), s).Ok() &&
            db.Prepare(rows::InsertAnswers(), a).Ok();
  for (int i = 0; ok && i < n; ++i) {
    char id[40], started[32], surname[32];
    std::snprintf(id, sizeof id, "0190d000-0000-7000-8000-%012d", i);
    std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + i % 12,
                  1 + i % 28, i % 24, i % 60);
    std::snprintf(surname, sizeof surname, "Иванов%d", i % (n - n / 10 + 1));
    Protocol p;
    p.Id = id;
    ParseUtcText(started, p.StartedUtcMs);
    p.EndedUtcMs = p.StartedUtcMs;
    p.UtcOffsetMin = 180;
    p.DurationMs = 171000;
    p.Host = p.Station = "st1";
    p.Operator = "op";
    p.Version = "1.0";
    p.OutputDir = ".";
    p.Surname = surname;
    p.FirstName = "Пётр";
    p.Patronymic = "Сергеевич";
    p.Workplace = "Завод";
    p.Sex = i % 2 ? "М" : "Ж";
    p.BirthYear = 1950 + i % 50;
    p.Scores = {static_cast<int16_t>(i % 25), static_cast<int16_t>((i / 25) % 25),
                static_cast<int16_t>(i % 10)};
    p.Shown = true;
    p.RegisterRecord = i + 1;  // each survey names its register record
    p.RegisterStatus = "stored";
    p.ItemSetName = "zr7-ru-1";
    for (int item = 1; item <= 57; ++item) {
      ItemResponse& r = p.Items[item];
      r.Answer = (item + i) % 3 == 0 ? 1 : 2;
      r.Us = 800000 + (item * 37001 + i * 7) % 4000000;
      r.Ms = static_cast<int32_t>((r.Us + 500) / 1000);
    }
    rows::BindSurvey(s, p);
    ok = s.Step() == SQLITE_ROW;
    const int64_t key = ok ? s.Int(0) : 0;
    ok = ok && s.Step() == SQLITE_DONE;
    s.Reset();
    rows::BindAnswers(a, key, p);
    ok = ok && a.Step() == SQLITE_DONE;
    a.Reset();
  }
  s.Finalize();
  a.Finalize();
  return ok && db.Exec("COMMIT").Ok();
}

using bench::Measured;

Measured Run(const std::string& exe, const std::vector<std::string>& args) {
  return bench::RunMeasured(exe, args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_export ZR7_EXPORT WORKDIR [--surveys N,N...]\n");
    return 2;
  }
  std::string exe = argv[1], work = argv[2];
  std::vector<int> sizes = {10000, 100000};
  if (argc >= 5 && std::strcmp(argv[3], "--surveys") == 0) {
    sizes.clear();
    for (char* p = argv[4]; *p;) {
      sizes.push_back(std::atoi(p));
      p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : p + std::strlen(p);
    }
  }
  std::filesystem::create_directories(work);
  const char* formats[] = {"csv", "xlsx", "sav", "dta", "keyed.csv"};
  std::map<std::string, Measured> smallest;
  for (int n : sizes) {
    std::string folder = work + "/n" + std::to_string(n);
    std::filesystem::create_directories(folder);
    if (!MakeDb(folder + "/zr7.db", n)) {
      bench::Unmeasured(bench::Format("export of %d surveys", n), "-", "cannot make the database");
      continue;
    }
    std::string pandasOut = folder + "/pandas.csv";
    Measured peer = Run("/usr/bin/python3", {"-c", kPandas, folder + "/zr7.db", pandasOut});
    std::filesystem::remove(pandasOut);
    std::string peerText =
        peer.Ok ? bench::Format("pandas %.0f/s, %.0f MB", n / peer.Seconds, peer.PeakKb / 1024.0)
                : "pandas not measured";
    for (const char* f : formats) {
      std::string out = folder + "/out." + f;
      std::vector<std::string> args = {"--no-progress", "-q", folder, "-o", out};
      if (std::strcmp(f, "keyed.csv") == 0) {
        args.push_back("--keyed");
        args.push_back("--summary");
      }
      Measured m = Run(exe, args);
      std::filesystem::remove(out);
      std::string name = bench::Format("export %s, %d surveys", f, n);
      if (!m.Ok) {
        bench::Unmeasured(name, "-", "zr7-export failed");
        continue;
      }
      bench::Figure(name + ": speed",
                    bench::Format("%.0f surveys/s (%.2f s)", n / m.Seconds, m.Seconds),
                    peer.Ok ? bench::Format(">= %.0f/s (pandas)", n / peer.Seconds) : "-", peerText,
                    peer.Ok ? m.Seconds <= peer.Seconds : -1);
      auto first = smallest.find(f);
      if (first == smallest.end()) {
        smallest[f] = m;
        m.Ok = true;
        bench::Figure(name + ": peak RSS", bench::Format("%.1f MB", m.PeakKb / 1024.0), "-", "",
                      -1);
        continue;
      }
      double allowed = first->second.PeakKb + kGrowthKb;
      bench::Figure(name + ": peak RSS", bench::Format("%.1f MB", m.PeakKb / 1024.0),
                    bench::Format("<= %.1f MB", allowed / 1024.0), "", m.PeakKb <= allowed);
    }
    std::filesystem::remove_all(folder);
  }
  return 0;
}
