// An SQLite file layer over the system's that fails chosen writes, syncs or locks the way a
// full disk, a dying disk or a peer holding the file would.
#pragma once
#include <signal.h>
#include <sqlite3.h>

#include <cstring>

namespace test {

struct FaultPlan {
  int failWriteAt = 0;        // the nth write (1-based) from arming fails; 0 never
  int failSyncAt = 0;         // the nth sync
  int code = SQLITE_FULL;     // what the failing call returns
  int writes = 0, syncs = 0;  // counted since arming
  bool kill = false;          // the process dies there (SIGKILL) instead of failing
};

inline FaultPlan& Plan() {
  static FaultPlan p;
  return p;
}

namespace faultvfs {

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // follows this struct in the same allocation
};

inline sqlite3_vfs* Real() { return sqlite3_vfs_find("unix"); }
inline sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int Close(sqlite3_file* f) {
  int rc = R(f)->pMethods ? R(f)->pMethods->xClose(R(f)) : SQLITE_OK;
  return rc;
}
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return R(f)->pMethods->xRead(R(f), b, n, o);
}
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  FaultPlan& p = Plan();
  if (p.failWriteAt && ++p.writes >= p.failWriteAt) {
    if (p.kill) raise(SIGKILL);
    return p.code;
  }
  return R(f)->pMethods->xWrite(R(f), b, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); }
inline int Sync(sqlite3_file* f, int flags) {
  FaultPlan& p = Plan();
  if (p.failSyncAt && ++p.syncs >= p.failSyncAt) {
    if (p.kill) raise(SIGKILL);
    return SQLITE_IOERR_FSYNC;
  }
  return R(f)->pMethods->xSync(R(f), flags);
}
inline int Size(sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); }
inline int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
inline int Reserved(sqlite3_file* f, int* r) { return R(f)->pMethods->xCheckReservedLock(R(f), r); }
inline int Control(sqlite3_file* f, int op, void* a) {
  return R(f)->pMethods->xFileControl(R(f), op, a);
}
inline int Sector(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
inline int Device(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }

inline const sqlite3_io_methods kMethods = {
    1,       Close,  Read,   Write,   Truncate, Sync,    Size,    Lock,    Unlock,  Reserved,
    Control, Sector, Device, nullptr, nullptr,  nullptr, nullptr, nullptr, nullptr,
};

inline int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
  File* ff = reinterpret_cast<File*>(f);
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  std::memset(ff->real, 0, static_cast<std::size_t>(Real()->szOsFile));
  int rc = Real()->xOpen(Real(), name, ff->real, flags, out);
  ff->base.pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
  (void)vfs;
  return rc;
}

}  // namespace faultvfs

// The layer's name for ProtocolDbOptions::vfs; registered on first use.
inline const char* FaultVfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v = *faultvfs::Real();
    v.szOsFile = static_cast<int>(sizeof(faultvfs::File)) + faultvfs::Real()->szOsFile;
    v.zName = "zr7-fault";
    v.pNext = nullptr;
    v.xOpen = faultvfs::Open;
    return v;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? vfs.zName : nullptr;
}

inline void Arm(int failWriteAt, int failSyncAt = 0, int code = SQLITE_FULL) {
  Plan() = FaultPlan{failWriteAt, failSyncAt, code};
}
inline void Disarm() { Plan() = FaultPlan{}; }

}  // namespace test
