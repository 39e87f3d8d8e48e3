#include "tests/pg/pg_cluster.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/pg_sink.hpp"

namespace pgtest {

int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ForkStations(int count, const std::function<int(int station)>& body) {
  std::vector<pid_t> kids;
  for (int s = 1; s <= count; ++s) {
    pid_t pid = fork();
    if (pid == 0) _exit(body(s));
    kids.push_back(pid);
  }
  int failed = 0;
  for (pid_t k : kids) {
    int st = 0;
    failed += k < 0 || waitpid(k, &st, 0) != k || !WIFEXITED(st) || WEXITSTATUS(st) != 0;
  }
  return failed;
}

namespace {
const std::string kScript = std::string(ZR7_SOURCE_DIR) + "/tests/pg/pg-cluster";

std::string EnvValue(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}
}  // namespace

Cluster::Cluster() {
  // The server's socket lives in here, and a socket path may not exceed 107 bytes.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp && std::strlen(tmp) < 60 ? tmp : "/tmp";
  std::string templ = base + "/zr7-pg.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  Start();
  host_ = EnvValue(dir_ + "/env", "PGHOST");
  port_ = EnvValue(dir_ + "/env", "PGPORT");
  if (host_.empty() || port_.empty()) throw std::runtime_error("pg-cluster wrote no env");
}

Cluster::~Cluster() {
  Run({"/bin/bash", kScript, "stop", dir_});
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Cluster::Start() {
  if (Run({"/bin/bash", kScript, "start", dir_}) != 0)
    throw std::runtime_error("pg-cluster start failed in " + dir_);
}

void Cluster::Stop() {
  if (Run({"/bin/bash", kScript, "stop", dir_}) != 0)
    throw std::runtime_error("pg-cluster stop failed in " + dir_);
}

std::string Cluster::ConnInfo(const std::string& user, const std::string& db) const {
  return "host=" + host_ + " port=" + port_ + " user=" + user + " dbname=" + db;
}

pg::Conn Cluster::Admin(const std::string& db) const {
  pg::Conn c = pg::Conn::Open(ConnInfo("zr7admin", db), std::chrono::seconds(10));
  if (!c.Ok()) throw std::runtime_error("admin login failed: " + c.Error());
  return c;
}

std::string Cluster::NewDatabase() {
  std::string name = "zr7_case" + std::to_string(++databases_);
  pg::Conn a = Admin("postgres");
  Must(a, ("CREATE DATABASE " + name + " OWNER zr7").c_str());
  return name;
}

pg::Result Must(pg::Conn& c, const char* sql, const std::vector<pg::Param>& params) {
  pg::Result r = c.Exec(sql, params);
  EXPECT_TRUE(r.Ok()) << sql << ": " << r.Error();
  return r;
}

long long Count(pg::Conn& c, const char* sql) {
  pg::Result r = Must(c, sql);
  return r.Ok() && r.Rows() == 1 ? r.Int(0, 0) : -1;
}

Protocol Sample(int station, int n) {
  Protocol p;
  char id[40];
  std::snprintf(id, sizeof id, "0193e5a1-%04x-7%03x-8%03x-%012x", station & 0xffff, n & 0xfff,
                (station * 7 + n) & 0xfff, station * 1000003 + n);
  p.Id = id;
  p.StartedUtcMs = 1766400000000LL + station * 86400000LL + n * 600123LL;
  p.DurationMs = 300000 + n * 17 + station;
  p.EndedUtcMs = p.StartedUtcMs + p.DurationMs;
  p.UtcOffsetMin = (station % 3) * 180 - 120;
  p.Host = "станция-" + std::to_string(station);
  p.Operator = "оператор" + std::to_string(n % 4);
  p.Version = "1.2." + std::to_string(n % 3);
  p.OutputDir = "/srv/zr7/зал " + std::to_string(station) + "/";
  p.Surname = "Иванов-" + std::to_string(n);
  p.FirstName = n % 2 ? "Пётр" : "Анна";
  p.Patronymic = "O'Brien \"\\ ;--";  // quotes and a backslash must arrive as typed
  p.Workplace = "Цех №" + std::to_string(station);
  p.Sex = n % 2 ? "М" : "Ж";
  p.BirthYear = 1950 + (n + station) % 60;
  for (int i = 1; i <= kProtocolItems; ++i) {
    p.Items[i].Answer = static_cast<uint8_t>((i * 7 + n + station) % 3 ? 1 : 2);
    p.Items[i].Ms = 400 + (i * 131 + n * 17 + station) % 9000;
    p.Items[i].Us = int64_t{p.Items[i].Ms} * 1000 + (i * 37 + n) % 500;
    p.Items[i].Moves = (i + n) % 5;
  }
  p.Scores = {static_cast<int16_t>(n % 25), static_cast<int16_t>((n + station) % 25),
              static_cast<int16_t>(station % 10)};
  p.Shown = n % 3 == 0;
  p.Printed = n % 5 == 0;
  p.RegisterRecord = n % 7 == 6 ? 0 : n + 1;
  p.RegisterStatus = p.RegisterRecord ? "stored" : "locked";
  p.ItemSetName = "набор-" + std::to_string(station);
  p.ItemSetSha256 = std::string(64, "0123456789abcdef"[station % 16]);
  p.ItemSetTexts = "          Вопрос станции " + std::to_string(station) + "?\n";
  return p;
}

std::string ServerRow(pg::Conn& c, const std::string& id) {
  pg::Result r =
      Must(c,
           "SELECT concat_ws('|', survey_id,"
           " to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
           " to_char(ended_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
           " utc_offset_min, duration_ms, host, operator, version, output_dir, surname, first_name,"
           " patronymic, workplace, sex, birth_year, e, n, l, shown, printed,"
           " coalesce(register_record::text, 'NULL'), register_status,"
           " coalesce(item_set, 'NULL'), coalesce(item_set_sha256, 'NULL'),"
           " (SELECT string_agg(concat_ws(':', item, answer, ms, moves, us), ',' ORDER BY item)"
           "  FROM answers a WHERE a.survey_id = s.survey_id))"
           " FROM surveys s WHERE survey_id = $1",
           {id});
  return r.Ok() && r.Rows() == 1 ? r.Text(0, 0) : "(" + std::to_string(r.Rows()) + " rows)";
}

std::string ExpectedRow(const Protocol& p) {
  std::ostringstream o;
  o << p.Id << '|' << UtcText(p.StartedUtcMs) << '|' << UtcText(p.EndedUtcMs) << '|'
    << p.UtcOffsetMin << '|' << p.DurationMs << '|' << p.Host << '|' << p.Operator << '|'
    << p.Version << '|' << p.OutputDir << '|' << p.Surname << '|' << p.FirstName << '|'
    << p.Patronymic << '|' << p.Workplace << '|' << p.Sex << '|' << p.BirthYear << '|' << p.Scores.E
    << '|' << p.Scores.N << '|' << p.Scores.L << '|' << int(p.Shown) << '|' << int(p.Printed)
    << '|';
  if (p.RegisterRecord)
    o << p.RegisterRecord;
  else
    o << "NULL";
  o << '|' << p.RegisterStatus << '|' << (p.ItemSetName.empty() ? "NULL" : p.ItemSetName) << '|'
    << (p.ItemSetSha256.empty() ? "NULL" : p.ItemSetSha256) << '|';
  for (int i = 1; i <= kProtocolItems; ++i)
    o << (i > 1 ? "," : "") << i << ':' << (p.Items[i].Answer == 1 ? 1 : 0) << ':' << p.Items[i].Ms
      << ':' << p.Items[i].Moves << ':' << p.Items[i].Us;
  return o.str();
}

}  // namespace pgtest
