// A real PostgreSQL server for one test process: created in a fresh temporary folder by
// tests/pg/pg-cluster, reached only through its Unix socket, removed afterwards.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "protocol/protocol.hpp"
#include "store/pg_conn.hpp"

namespace pgtest {

class Cluster {
 public:
  Cluster();  // created and started
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  void Start();
  void Stop();
  const std::string& Dir() const { return dir_; }
  std::string PgPass() const { return dir_ + "/pgpass"; }
  // host and port of this server, user and database as given; no password.
  std::string ConnInfo(const std::string& user = "zr7", const std::string& db = "zr7") const;
  pg::Conn Admin(const std::string& db = "zr7") const;
  // A new empty database owned by zr7, for a case that must not see the others' rows.
  std::string NewDatabase();

 private:
  std::string dir_, host_, port_;
  int databases_ = 0;
};

// Runs `body(station)` for stations 1..count, each in a process of its own, all at once;
// returns how many did not return 0.
int ForkStations(int count, const std::function<int(int station)>& body);

// Runs a program (no shell) and returns its exit code.
int Run(const std::vector<std::string>& argv);

// Must succeed; the statement's error otherwise fails the test.
pg::Result Must(pg::Conn& c, const char* sql, const std::vector<pg::Param>& params = {});
long long Count(pg::Conn& c, const char* sql);

// A full protocol that differs in every field from station to station and survey to survey.
Protocol Sample(int station, int n);

// One survey as a line of text: read from the server, or made from the protocol the same way.
// Holds every column of both tables except the sender and the arrival time.
std::string ServerRow(pg::Conn& c, const std::string& id);
std::string ExpectedRow(const Protocol& p);

}  // namespace pgtest
