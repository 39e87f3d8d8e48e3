// Export speed and peak memory: a station database of N surveys with all their answers is
// exported to CSV, XLSX and SPSS by the built zr7-export, at 3 000 and 300 000 surveys. Peak
// memory may grow only by the compact per-survey index (once-only and retest keys).
//
//   bench_export ZR7_EXPORT WORKDIR [--surveys N,N...]
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/report.hpp"

extern char** environ;

namespace {

// Growth allowed per survey for the index, beyond the smallest run.
constexpr double kBytesPerSurvey = 64.0;

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "bench_export: %s\n", err ? err : "sqlite error");
  sqlite3_free(err);
  return false;
}

// A station database of n surveys, each with 57 answers; every tenth respondent comes back.
bool MakeDb(const std::string& path, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(
      db,
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA user_version = 2;"
      "CREATE TABLE surveys (survey_key INTEGER PRIMARY KEY, survey_id TEXT NOT NULL UNIQUE,"
      " started_utc TEXT NOT NULL,"
      " ended_utc TEXT NOT NULL, utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL,"
      " host TEXT NOT NULL, operator TEXT NOT NULL, version TEXT NOT NULL,"
      " output_dir TEXT NOT NULL, surname TEXT NOT NULL, first_name TEXT NOT NULL,"
      " patronymic TEXT NOT NULL, workplace TEXT NOT NULL, sex TEXT NOT NULL,"
      " birth_year INTEGER NOT NULL, e INTEGER NOT NULL, n INTEGER NOT NULL,"
      " l INTEGER NOT NULL, shown INTEGER NOT NULL DEFAULT 0,"
      " printed INTEGER NOT NULL DEFAULT 0, register_record INTEGER,"
      " register_status TEXT NOT NULL, sent_utc TEXT);"
      "CREATE TABLE answers (survey_key INTEGER NOT NULL, item INTEGER NOT NULL,"
      " answer INTEGER NOT NULL, us INTEGER NOT NULL, moves INTEGER NOT NULL,"
      " PRIMARY KEY (survey_key, item)) WITHOUT ROWID;"
      "BEGIN");
  sqlite3_stmt *s = nullptr, *a = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO surveys VALUES (NULL, ?1, ?2, ?2, 180, 171000, 'st1', 'op',"
                          " '1.0', '.', ?3, 'Пётр', 'Сергеевич', 'Завод', ?4, ?5, ?6, ?7, ?8, 1, 0,"
                          " ?9, 'stored', NULL) RETURNING survey_key",
                          -1, &s, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO answers VALUES (?1, ?2, ?3, ?4, 0)", -1, &a, nullptr) ==
           SQLITE_OK;
  for (int i = 0; ok && i < n; ++i) {
    char id[40], started[32], surname[32];
    std::snprintf(id, sizeof id, "0190d000-0000-7000-8000-%012d", i);
    std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + i % 12,
                  1 + i % 28, i % 24, i % 60);
    std::snprintf(surname, sizeof surname, "Иванов%d", i % (n - n / 10 + 1));
    sqlite3_bind_text(s, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, started, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, surname, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, i % 2 ? "М" : "Ж", -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 5, 1950 + i % 50);
    sqlite3_bind_int(s, 6, i % 25);
    sqlite3_bind_int(s, 7, (i / 25) % 25);
    sqlite3_bind_int(s, 8, i % 10);
    sqlite3_bind_int(s, 9, i + 1);  // each survey names its register record
    ok = sqlite3_step(s) == SQLITE_ROW;
    const sqlite3_int64 key = ok ? sqlite3_column_int64(s, 0) : 0;
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    for (int item = 1; ok && item <= 57; ++item) {
      sqlite3_bind_int64(a, 1, key);
      sqlite3_bind_int(a, 2, item);
      sqlite3_bind_int(a, 3, (item + i) % 3 == 0);
      sqlite3_bind_int64(a, 4, 800000 + (item * 37001 + i * 7) % 4000000);
      ok = sqlite3_step(a) == SQLITE_DONE;
      sqlite3_reset(a);
    }
  }
  sqlite3_finalize(s);
  sqlite3_finalize(a);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

struct Measured {
  bool Ok = false;
  double Seconds = 0;
  long PeakKb = 0;
};

Measured Run(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  Measured m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return m;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return m;
  m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.PeakKb = ru.ru_maxrss;
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_export ZR7_EXPORT WORKDIR [--surveys N,N...]\n");
    return 2;
  }
  std::string exe = argv[1], work = argv[2];
  std::vector<int> sizes = {3000, 300000};
  if (argc >= 5 && std::strcmp(argv[3], "--surveys") == 0) {
    sizes.clear();
    for (char* p = argv[4]; *p;) {
      sizes.push_back(std::atoi(p));
      p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : p + std::strlen(p);
    }
  }
  std::filesystem::create_directories(work);
  const char* formats[] = {"csv", "xlsx", "sav"};
  std::map<std::string, Measured> smallest;
  for (int n : sizes) {
    std::string folder = work + "/n" + std::to_string(n);
    std::filesystem::create_directories(folder);
    if (!MakeDb(folder + "/zr7.db", n)) {
      bench::Unmeasured(bench::Format("export of %d surveys", n), "-", "cannot make the database");
      continue;
    }
    for (const char* f : formats) {
      std::string out = folder + "/out." + f;
      Measured m = Run(exe, {"--no-progress", folder, "-o", out});
      std::filesystem::remove(out);
      std::string name = bench::Format("export %s, %d surveys", f, n);
      if (!m.Ok) {
        bench::Unmeasured(name, "-", "zr7-export failed");
        continue;
      }
      bench::Figure(name + ": speed",
                    bench::Format("%.0f surveys/s (%.2f s)", n / m.Seconds, m.Seconds), "-", "",
                    -1);
      auto first = smallest.find(f);
      if (first == smallest.end()) {
        smallest[f] = m;
        m.Ok = true;
        bench::Figure(name + ": peak RSS", bench::Format("%.1f MB", m.PeakKb / 1024.0), "-", "",
                      -1);
        continue;
      }
      double allowed = first->second.PeakKb + kBytesPerSurvey * (n - sizes.front()) / 1024.0;
      bench::Figure(name + ": peak RSS", bench::Format("%.1f MB", m.PeakKb / 1024.0),
                    bench::Format("<= %.1f MB", allowed / 1024.0), "", m.PeakKb <= allowed);
    }
    std::filesystem::remove_all(folder);
  }
  return 0;
}
