// Export speed and peak memory: a station database of N surveys with all their answers is
// exported to CSV, XLSX, SPSS and Stata by the built zr7-export, and the keyed table with the
// summary to CSV, at 10 000 and 100 000 surveys; beside them pandas reads the same database
// (surveys and answers, pivoted to one row per survey) and writes CSV. Each export must be at
// least as fast as pandas; peak memory must not grow with the number of surveys (a fixed
// margin lets the bounded caches fill).
//
//   bench_export ZR7_EXPORT WORKDIR [--surveys N,N...]
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/report.hpp"

namespace {

// Growth allowed beyond the smallest run, whatever the number of surveys: the caches of the
// source and of the scratch database are bounded but fill only in larger runs.
constexpr double kGrowthKb = 2048.0;

// The same table as pandas users make it: surveys joined to their answers pivoted wide.
constexpr const char* kPandas = R"(
import sqlite3, sys, pandas as pd
con = sqlite3.connect(sys.argv[1])
s = pd.read_sql_query('SELECT * FROM surveys', con)
a = pd.read_sql_query('SELECT survey_id, item, answer, ms, moves FROM answer_times', con)
w = a.pivot(index='survey_id', columns='item', values=['answer', 'ms', 'moves'])
w.columns = ['%s%d' % ({'answer': 'a', 'ms': 't', 'moves': 'm'}[k], i) for k, i in w.columns]
s.merge(w, left_on='survey_id', right_index=True, how='left').to_csv(sys.argv[2], index=False)
)";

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
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA user_version = 5;"
      "CREATE TABLE surveys (survey_key INTEGER PRIMARY KEY, survey_id TEXT NOT NULL UNIQUE,"
      " started_utc TEXT NOT NULL,"
      " ended_utc TEXT NOT NULL, utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL,"
      " host TEXT NOT NULL, operator TEXT NOT NULL, version TEXT NOT NULL,"
      " output_dir TEXT NOT NULL, surname TEXT NOT NULL, first_name TEXT NOT NULL,"
      " patronymic TEXT NOT NULL, workplace TEXT NOT NULL, sex TEXT NOT NULL,"
      " birth_year INTEGER NOT NULL, e INTEGER NOT NULL, n INTEGER NOT NULL,"
      " l INTEGER NOT NULL, shown INTEGER NOT NULL DEFAULT 0,"
      " printed INTEGER NOT NULL DEFAULT 0, register_record INTEGER,"
      " register_status TEXT NOT NULL, sent_utc TEXT, item_set TEXT, item_set_sha256 TEXT,"
      " send_refused TEXT, station TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT"
      " 'complete', abandoned_item INTEGER);"
      "CREATE TABLE answers (survey_key INTEGER NOT NULL, item INTEGER NOT NULL,"
      " answer INTEGER NOT NULL, us INTEGER NOT NULL, moves INTEGER NOT NULL,"
      " PRIMARY KEY (survey_key, item)) WITHOUT ROWID;"
      "CREATE VIEW answer_times AS SELECT s.survey_id, a.item, a.answer, a.us,"
      " (a.us + 500) / 1000 AS ms, a.moves FROM answers a JOIN surveys s USING (survey_key);"
      "BEGIN");
  sqlite3_stmt *s = nullptr, *a = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO surveys VALUES (NULL, ?1, ?2, ?2, 180, 171000, 'st1', 'op',"
                          " '1.0', '.', ?3, 'Пётр', 'Сергеевич', 'Завод', ?4, ?5, ?6, ?7, ?8, 1, 0,"
                          " ?9, 'stored', NULL, 'zr7-ru-1', NULL, NULL, 'st1', 'complete', NULL)"
                          " RETURNING survey_key",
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
