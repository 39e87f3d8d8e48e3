// SQLite is loaded when the station opens zr7.db and let go when the last connection closes:
// the menu needs none of it, loading it at start-up cost every start its relocations, and its
// pages would otherwise stay with an idle station after each survey. Each call below forwards
// to the loaded library; without it, opening fails as an unreadable file does and the station
// says so in its box. A program that links SQLite itself (the exporter, the tests) gets the same
// library back from dlopen, and closing never unmaps it there.
#include <dlfcn.h>
#include <malloc.h>
#include <sqlite3.h>

#include <mutex>

namespace {

const char kNoLibrary[] = "the SQLite library (libsqlite3.so.0) cannot be loaded";

#define ZR7_SQLITE_CALLS(X)                                                              \
  X(int, sqlite3_open_v2, (const char*, sqlite3**, int, const char*))                    \
  X(int, sqlite3_close_v2, (sqlite3*))                                                   \
  X(const char*, sqlite3_errmsg, (sqlite3*))                                             \
  X(const char*, sqlite3_errstr, (int))                                                  \
  X(int, sqlite3_extended_errcode, (sqlite3*))                                           \
  X(int, sqlite3_extended_result_codes, (sqlite3*, int))                                 \
  X(int, sqlite3_busy_timeout, (sqlite3*, int))                                          \
  X(int, sqlite3_changes, (sqlite3*))                                                    \
  X(int, sqlite3_exec,                                                                   \
    (sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**))         \
  X(int, sqlite3_prepare_v2, (sqlite3*, const char*, int, sqlite3_stmt**, const char**)) \
  X(int, sqlite3_finalize, (sqlite3_stmt*))                                              \
  X(int, sqlite3_reset, (sqlite3_stmt*))                                                 \
  X(int, sqlite3_clear_bindings, (sqlite3_stmt*))                                        \
  X(int, sqlite3_step, (sqlite3_stmt*))                                                  \
  X(sqlite3*, sqlite3_db_handle, (sqlite3_stmt*))                                        \
  X(int, sqlite3_bind_text, (sqlite3_stmt*, int, const char*, int, void (*)(void*)))     \
  X(int, sqlite3_bind_blob, (sqlite3_stmt*, int, const void*, int, void (*)(void*)))     \
  X(int, sqlite3_bind_int64, (sqlite3_stmt*, int, sqlite3_int64))                        \
  X(int, sqlite3_bind_null, (sqlite3_stmt*, int))                                        \
  X(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt*, int))                           \
  X(const unsigned char*, sqlite3_column_text, (sqlite3_stmt*, int))                     \
  X(const void*, sqlite3_column_blob, (sqlite3_stmt*, int))                              \
  X(int, sqlite3_column_bytes, (sqlite3_stmt*, int))                                     \
  X(int, sqlite3_column_type, (sqlite3_stmt*, int))

struct Calls {
#define ZR7_FIELD(ret, name, params) ret(*name) params = nullptr;
  ZR7_SQLITE_CALLS(ZR7_FIELD)
#undef ZR7_FIELD
};

// One share per open connection and per live statement (a closed connection lives on until
// its statements are finalized); the library is unloaded when the last one closes. The
// central sender's thread opens zr7.db too, hence the lock.
std::mutex lock;
int shares = 0;
void* handle = nullptr;
Calls calls;

// A program that links SQLite itself has it from the start and may call it before (or without)
// opening through here: those calls go straight to it.
const Calls* Linked() {
  static const Calls* const linked = []() -> const Calls* {
    // A name this file does not define answers from memory; RTLD_NOLOAD alone would open and
    // read the library file to compare it with those loaded.
    if (!dlsym(RTLD_DEFAULT, "sqlite3_libversion")) return nullptr;
    void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    static Calls c;
#define ZR7_BIND_LINKED(ret, name, params) \
  c.name = reinterpret_cast<ret(*) params>(dlsym(h, #name));
    ZR7_SQLITE_CALLS(ZR7_BIND_LINKED)
#undef ZR7_BIND_LINKED
    return &c;
  }();
  return linked;
}

// The calls to use now: the linked library's, or those of the loaded one (null before a load).
const Calls& Use() { return Linked() ? *Linked() : calls; }

bool Acquire() {
  std::lock_guard<std::mutex> g(lock);
  if (!handle) {
    handle = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool all = true;
#define ZR7_BIND(ret, name, params) \
  all = (calls.name = reinterpret_cast<ret(*) params>(dlsym(handle, #name))) && all;
    ZR7_SQLITE_CALLS(ZR7_BIND)
#undef ZR7_BIND
    // A fresh copy is set up before its first call: no allocation statistics (a lock taken
    // around every allocation), and neither page slots nor lookaside memory set aside ahead for
    // a write of a few pages. Measured: 7 % fewer instructions, a lower peak after a survey.
    if (auto config = reinterpret_cast<int (*)(int, ...)>(dlsym(handle, "sqlite3_config"))) {
      config(SQLITE_CONFIG_MEMSTATUS, 0);
      config(SQLITE_CONFIG_PAGECACHE, static_cast<void*>(nullptr), 0, 0);
      config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    }
    if (!all) {
      dlclose(handle);
      handle = nullptr;
      calls = Calls{};
      return false;
    }
  }
  ++shares;
  return true;
}

void Share() {
  std::lock_guard<std::mutex> g(lock);
  ++shares;
}

void Release() {
  std::lock_guard<std::mutex> g(lock);
  if (shares > 0 && --shares == 0) {
    calls = Calls{};
    dlclose(handle);
    handle = nullptr;
    // What SQLite freed lies between blocks still in use, where free() keeps it: handing the
    // pages back lowers what an idle station holds by about half a megabyte.
    malloc_trim(0);
  }
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* file, sqlite3** db, int flags, const char* vfs) {
  if (const Calls* l = Linked()) return l->sqlite3_open_v2(file, db, flags, vfs);
  if (!Acquire()) {
    if (db) *db = nullptr;
    return SQLITE_CANTOPEN;
  }
  int rc = calls.sqlite3_open_v2(file, db, flags, vfs);
  if (!db || !*db) Release();  // no connection to close later
  return rc;
}

extern "C" int sqlite3_close_v2(sqlite3* db) {
  if (const Calls* l = Linked()) return l->sqlite3_close_v2(db);
  if (!db || !calls.sqlite3_close_v2) return SQLITE_OK;
  int rc = calls.sqlite3_close_v2(db);
  Release();
  return rc;
}

extern "C" int sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** st,
                                  const char** tail) {
  if (const Calls* l = Linked()) return l->sqlite3_prepare_v2(db, sql, n, st, tail);
  if (!calls.sqlite3_prepare_v2) {
    if (st) *st = nullptr;
    return SQLITE_MISUSE;
  }
  int rc = calls.sqlite3_prepare_v2(db, sql, n, st, tail);
  if (st && *st) Share();
  return rc;
}

extern "C" int sqlite3_finalize(sqlite3_stmt* st) {
  if (const Calls* l = Linked()) return l->sqlite3_finalize(st);
  if (!st || !calls.sqlite3_finalize) return SQLITE_OK;
  int rc = calls.sqlite3_finalize(st);
  Release();
  return rc;
}

// The rest need an open connection, which holds the library; without one they fail as SQLite
// does on a misused handle.
#define ZR7_FORWARD(ret, name, params, args, fallback) \
  extern "C" ret name params {                         \
    auto* real = Use().name;                           \
    if (!real) return fallback;                        \
    return real args;                                  \
  }

ZR7_FORWARD(const char*, sqlite3_errmsg, (sqlite3 * db), (db), kNoLibrary)
ZR7_FORWARD(const char*, sqlite3_errstr, (int rc), (rc), kNoLibrary)
ZR7_FORWARD(int, sqlite3_extended_errcode, (sqlite3 * db), (db), SQLITE_CANTOPEN)
ZR7_FORWARD(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_changes, (sqlite3 * db), (db), 0)
ZR7_FORWARD(int, sqlite3_exec,
            (sqlite3 * db, const char* sql, int (*cb)(void*, int, char**, char**), void* arg,
             char** err),
            (db, sql, cb, arg, err), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_reset, (sqlite3_stmt * st), (st), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_clear_bindings, (sqlite3_stmt * st), (st), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_step, (sqlite3_stmt * st), (st), SQLITE_MISUSE)
ZR7_FORWARD(sqlite3*, sqlite3_db_handle, (sqlite3_stmt * st), (st), nullptr)
ZR7_FORWARD(int, sqlite3_bind_text,
            (sqlite3_stmt * st, int i, const char* text, int n, void (*del)(void*)),
            (st, i, text, n, del), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_bind_blob,
            (sqlite3_stmt * st, int i, const void* data, int n, void (*del)(void*)),
            (st, i, data, n, del), SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * st, int i, sqlite3_int64 v), (st, i, v),
            SQLITE_MISUSE)
ZR7_FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * st, int i), (st, i), SQLITE_MISUSE)
ZR7_FORWARD(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * st, int c), (st, c), 0)
ZR7_FORWARD(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * st, int c), (st, c), nullptr)
ZR7_FORWARD(const void*, sqlite3_column_blob, (sqlite3_stmt * st, int c), (st, c), nullptr)
ZR7_FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * st, int c), (st, c), 0)
ZR7_FORWARD(int, sqlite3_column_type, (sqlite3_stmt * st, int c), (st, c), SQLITE_NULL)
