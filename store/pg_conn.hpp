// A connection to the central PostgreSQL server, and the results it returns, as RAII values.
// Every statement goes through PQexecParams: values travel as bound parameters, never as SQL.
#pragma once
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pg {

using Param = std::optional<std::string>;  // nullopt is SQL NULL

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r, &PQclear) {}
  bool Ok() const;  // command or tuples OK
  int Rows() const { return r_ ? PQntuples(r_.get()) : 0; }
  bool IsNull(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string Text(int row, int col) const;
  long long Int(int row, int col) const;
  long long Affected() const;  // rows an INSERT or UPDATE touched
  std::string SqlState() const;
  std::string Error() const;  // the server's primary message, one line
  PGresult* get() const { return r_.get(); }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> r_{nullptr, &PQclear};
};

class Conn {
 public:
  // Connects with libpq's own rules (PGSERVICE, service files, ~/.pgpass, PG* variables).
  // `conninfo` is a key=value string or a URI; the timeouts are defaults it may override.
  static Conn Open(const std::string& conninfo, std::chrono::seconds timeout);

  bool Ok() const { return c_ && PQstatus(c_.get()) == CONNECTION_OK; }
  // The last failure in operator words, one line. It never repeats the connection string,
  // which may hold a password.
  std::string Error() const;
  Result Exec(const char* sql, const std::vector<Param>& params = {});
  int BackendPid() const { return c_ ? PQbackendPID(c_.get()) : 0; }
  PGconn* get() const { return c_.get(); }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> c_{nullptr, &PQfinish};
};

// libpq messages end with newlines and may run over several lines; the operator gets one.
std::string OneLine(const char* msg);

}  // namespace pg
