#include "store/pg_conn.hpp"

#include <cstdlib>

namespace pg {

std::string OneLine(const char* msg) {
  // libpq's first line says what failed; later lines are hints or further hosts tried.
  std::string s = msg ? msg : "";
  size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return "";
  size_t e = s.find('\n', b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

bool Result::Ok() const {
  if (!r_) return false;
  auto st = PQresultStatus(r_.get());
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

std::string Result::Text(int row, int col) const {
  return std::string(PQgetvalue(r_.get(), row, col), PQgetlength(r_.get(), row, col));
}

long long Result::Int(int row, int col) const {
  return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
}

long long Result::Affected() const {
  return r_ ? std::strtoll(PQcmdTuples(r_.get()), nullptr, 10) : 0;
}

std::string Result::SqlState() const {
  const char* s = r_ ? PQresultErrorField(r_.get(), PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string Result::Error() const {
  if (!r_) return "";
  const char* primary = PQresultErrorField(r_.get(), PG_DIAG_MESSAGE_PRIMARY);
  return primary ? primary : OneLine(PQresultErrorMessage(r_.get()));
}

Conn Conn::Open(const std::string& conninfo, std::chrono::seconds timeout) {
  const std::string t = std::to_string(timeout.count());
  const std::string tcp_ms = std::to_string(timeout.count() * 1000);
  // Entries before dbname are defaults the connection string may override; a dead network
  // must not hold a sender longer than the timeout, so keepalives are on too.
  const char* keys[] = {"connect_timeout",           "keepalives",       "keepalives_idle",
                        "keepalives_interval",       "keepalives_count", "tcp_user_timeout",
                        "fallback_application_name", "dbname",           nullptr};
  const char* vals[] = {t.c_str(),      "1",   t.c_str(),        "1",    "3",
                        tcp_ms.c_str(), "zr7", conninfo.c_str(), nullptr};
  Conn c;
  c.c_.reset(PQconnectdbParams(keys, vals, 1));
  if (c.Ok()) {
    // Server-side limits so that a lock or a slow disk there fails a send instead of
    // holding it; sent as statements, which a transaction pooler passes on.
    const std::string ms = std::to_string(timeout.count() * 1000);
    c.Exec(
        "SELECT set_config('statement_timeout', $1, false), "
        "set_config('lock_timeout', $1, false), "
        "set_config('idle_in_transaction_session_timeout', $1, false)",
        {ms});
  }
  return c;
}

std::string Conn::Error() const {
  if (!c_) return "no connection";
  return OneLine(PQerrorMessage(c_.get()));
}

Result Conn::Exec(const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return Result(PQexecParams(c_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0));
}

}  // namespace pg
