// libpq is loaded when the first connection is made, not at start-up: it brings some twenty
// libraries (TLS, Kerberos, LDAP) that a station without a central database never needs, and
// that would cost every start time and memory. Each call below forwards to the loaded library;
// without it, connections fail as an unreachable server does and the station works alone.
#include <dlfcn.h>
#include <libpq-fe.h>

namespace {

void* Libpq() {
  static void* const handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <class F>
F Bind(const char* name) {
  void* h = Libpq();
  return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

char kNoLibrary[] = "the PostgreSQL client library (libpq.so.5) cannot be loaded\n";
char kEmpty[] = "";

}  // namespace

#define ZR7_PQ(ret, name, params, args, fallback)        \
  extern "C" ret name params {                           \
    static const auto real = Bind<ret(*) params>(#name); \
    if (!real) return fallback;                          \
    return real args;                                    \
  }

ZR7_PQ(PGconn*, PQconnectdbParams, (const char* const* k, const char* const* v, int e), (k, v, e),
       nullptr)
ZR7_PQ(void, PQfinish, (PGconn * c), (c), void())
ZR7_PQ(ConnStatusType, PQstatus, (const PGconn* c), (c), CONNECTION_BAD)
ZR7_PQ(char*, PQerrorMessage, (const PGconn* c), (c), kNoLibrary)
ZR7_PQ(int, PQconnectionNeedsPassword, (const PGconn* c), (c), 0)
ZR7_PQ(int, PQbackendPID, (const PGconn* c), (c), 0)
ZR7_PQ(char*, PQdb, (const PGconn* c), (c), nullptr)
ZR7_PQ(char*, PQhost, (const PGconn* c), (c), nullptr)
ZR7_PQ(char*, PQport, (const PGconn* c), (c), nullptr)
ZR7_PQ(PGresult*, PQexecParams,
       (PGconn * c, const char* q, int n, const Oid* t, const char* const* v, const int* l,
        const int* f, int r),
       (c, q, n, t, v, l, f, r), nullptr)
ZR7_PQ(void, PQclear, (PGresult * r), (r), void())
ZR7_PQ(ExecStatusType, PQresultStatus, (const PGresult* r), (r), PGRES_FATAL_ERROR)
ZR7_PQ(char*, PQresultErrorMessage, (const PGresult* r), (r), kNoLibrary)
ZR7_PQ(char*, PQresultErrorField, (const PGresult* r, int code), (r, code), nullptr)
ZR7_PQ(char*, PQcmdStatus, (PGresult * r), (r), kEmpty)
ZR7_PQ(char*, PQcmdTuples, (PGresult * r), (r), kEmpty)
ZR7_PQ(int, PQntuples, (const PGresult* r), (r), 0)
ZR7_PQ(char*, PQgetvalue, (const PGresult* r, int t, int f), (r, t, f), kEmpty)
ZR7_PQ(int, PQgetlength, (const PGresult* r, int t, int f), (r, t, f), 0)
ZR7_PQ(int, PQgetisnull, (const PGresult* r, int t, int f), (r, t, f), 1)
ZR7_PQ(void, PQfreemem, (void* p), (p), void())
ZR7_PQ(void, PQconninfoFree, (PQconninfoOption * o), (o), void())

extern "C" PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  static const auto f = Bind<PQconninfoOption* (*)(const char*, char**)>("PQconninfoParse");
  if (f) return f(conninfo, errmsg);
  if (errmsg) *errmsg = nullptr;
  return nullptr;
}
