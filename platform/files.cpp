#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/backend.hpp"
#include "platform/console.hpp"
#include "platform/errors.hpp"

namespace plat {

TextFile Console;

namespace {

FileFaultHook faultHook;
constexpr std::size_t kBlock = 65536;
constexpr off_t kLockByte = 1000000000;

// errno of an injected fault, or 0.
int Injected(FileOp op, const std::string& path) { return faultHook ? faultHook(op, path) : 0; }

std::string SysText(int err) { return err ? std::strerror(err) : std::string(); }

int WriteAll(int fd, const char* p, std::size_t n, const std::string& path) {
  if (int e = Injected(FileOp::Write, path)) return e;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// A failed append leaves no torn report at the end for the next one to follow.
void UndoAppend(TextFile& f) {
  if (f.appendedAt >= 0 && ::ftruncate(f.fd, static_cast<off_t>(f.appendedAt)) == 0)
    f.appendedAt = -1;
}

void FlushOut(TextFile& f) {
  if (f.out.empty()) return;
  if (f.kind == TextKind::Disk) {
    if (int e = WriteAll(f.fd, f.out.data(), f.out.size(), f.name)) {
      UndoAppend(f);
      Fail(ErrorCodeFor(FileOp::Write, e), "write", f.name, SysText(e));
    }
  } else if (f.kind == TextKind::Printer) {
    if (TheBackend().PrinterWrite(f.out) != 0) Fail(kDiskWrite, "write", f.name, "printer");
  }
  f.out.clear();
}

void RequireOutput(TextFile& f) {
  if (f.kind == TextKind::Closed || f.input) Fail(105, "write", f.name, "file not open for output");
}

int OpenFd(const std::string& path, int flags, int& fd) {
  if (int e = Injected(FileOp::Open, path)) return e;
  fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return EISDIR;
  }
  return 0;
}

int LockFd(int fd, const std::string& path, int timeoutMs) {
  if (int e = Injected(FileOp::Lock, path)) return e;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockByte;
  fl.l_len = 1;
  for (int waited = 0;; waited += 20) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
    if (waited >= timeoutMs) return EAGAIN;
    struct timespec ts {0, 20 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace

void SetFileFaultHook(FileFaultHook hook) { faultHook = std::move(hook); }

int ErrorCodeFor(FileOp op, int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EAGAIN:
      return kAccessDenied;
    default:
      return op == FileOp::Read ? kDiskRead : kDiskWrite;
  }
}

bool IsPrinterName(std::string_view name) {
  if (name.size() != 3) return false;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return up(name[0]) == 'P' && up(name[1]) == 'R' && up(name[2]) == 'N';
}

void AssignConsole(TextFile& f) {
  f = TextFile{};
  f.kind = TextKind::Console;
  f.name = "CON";
}

int TextReset(TextFile& f, const std::string& path) {
  f = TextFile{};
  int fd = -1;
  if (int e = OpenFd(path, O_RDONLY, fd)) return ErrorCodeFor(FileOp::Open, e);
  f.kind = TextKind::Disk;
  f.input = true;
  f.fd = fd;
  f.name = path;
  return 0;
}

int TextRewrite(TextFile& f, const std::string& path) {
  f = TextFile{};
  if (IsPrinterName(path)) {
    if (int e = TheBackend().PrinterOpen()) return e;
    f.kind = TextKind::Printer;
    f.name = path;
    return 0;
  }
  int fd = -1;
  if (int e = OpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, fd)) return ErrorCodeFor(FileOp::Open, e);
  f.kind = TextKind::Disk;
  f.fd = fd;
  f.name = path;
  return 0;
}

int TextAppend(TextFile& f, const std::string& path) {
  f = TextFile{};
  int fd = -1;
  int e = OpenFd(path, O_RDWR, fd);
  if (e == ENOENT) {
    e = OpenFd(path, O_RDWR | O_CREAT | O_EXCL, fd);
    if (e == EEXIST) e = OpenFd(path, O_RDWR, fd);  // a peer created it meanwhile
  }
  if (e) return ErrorCodeFor(FileOp::Open, e);
  if (int le = LockFd(fd, path, 10000)) {
    ::close(fd);
    return ErrorCodeFor(FileOp::Lock, le);
  }
  // Found under the lock, so two stations never start at the same end.
  off_t size = ::lseek(fd, 0, SEEK_END);
  off_t start = size;
  if (size > 0) {
    off_t from = size > 128 ? size - 128 : 0;
    char tail[128];
    ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(size - from), from);
    if (n < 0) {
      int re = errno;
      ::close(fd);
      return ErrorCodeFor(FileOp::Read, re);
    }
    if (const void* mark = std::memchr(tail, 26, static_cast<std::size_t>(n)))
      start = from + (static_cast<const char*>(mark) - tail);
  }
  if (size < 0 || ::lseek(fd, start, SEEK_SET) < 0) {
    int se = errno;
    ::close(fd);
    return ErrorCodeFor(FileOp::Write, se);
  }
  f.kind = TextKind::Disk;
  f.fd = fd;
  f.name = path;
  f.locked = true;
  if (start == size) f.appendedAt = static_cast<int64_t>(start);
  return 0;
}

void TextClose(TextFile& f, bool sync) {
  if (f.kind == TextKind::Console || f.kind == TextKind::Closed) return;
  std::string name = f.name;
  TextKind kind = f.kind;
  int fd = f.fd;
  int64_t appendedAt = f.appendedAt;
  try {
    if (!f.input) FlushOut(f);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    f = TextFile{};
    throw;
  }
  f = TextFile{};
  if (kind == TextKind::Printer) {
    if (TheBackend().PrinterClose()) Fail(kDiskWrite, "close", name, "printer");
    return;
  }
  int e = 0;
  if (sync) {
    e = Injected(FileOp::Sync, name);
    if (!e && ::fsync(fd) != 0) e = errno;
    if (e) {
      if (appendedAt >= 0 && ::ftruncate(fd, static_cast<off_t>(appendedAt)) == 0) ::fsync(fd);
      ::close(fd);
      Fail(ErrorCodeFor(FileOp::Sync, e), "sync", name, SysText(e));
    }
  }
  e = Injected(FileOp::Close, name);
  if (::close(fd) != 0 && !e) e = errno;
  if (e) Fail(ErrorCodeFor(FileOp::Close, e), "close", name, SysText(e));
}

void TextWrite(TextFile& f, std::string_view s) {
  if (f.kind == TextKind::Console) {
    WriteStr(s);
    return;
  }
  RequireOutput(f);
  f.out.append(s);
  if (f.out.size() >= kBlock) FlushOut(f);
}

void TextWriteChar(TextFile& f, char c) { TextWrite(f, std::string_view(&c, 1)); }

void TextWriteInt(TextFile& f, long value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  TextWrite(f, s);
}

void TextWriteLine(TextFile& f) { TextWrite(f, "\r\n"); }

void TextColor(TextFile& f, uint8_t colour) {
  if (f.kind == TextKind::Console) SetTextColor(colour);
}

namespace {
// Makes at least one byte available unless the file has ended or failed.
bool Fill(TextFile& f) {
  if (f.inPos < f.in.size()) return true;
  if (f.inEnd || f.inError || f.kind != TextKind::Disk || !f.input) return false;
  f.in.resize(kBlock);
  f.inPos = 0;
  int e = Injected(FileOp::Read, f.name);
  ssize_t n = -1;
  if (!e) {
    do n = ::read(f.fd, f.in.data(), kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) e = errno;
  }
  if (e) {
    f.in.clear();
    f.inError = ErrorCodeFor(FileOp::Read, e);
    return false;
  }
  f.in.resize(static_cast<std::size_t>(n));
  if (n == 0) f.inEnd = true;
  return n > 0;
}
}  // namespace

int TextPeek(TextFile& f) {
  if (!Fill(f)) return f.inError ? -2 : -1;
  auto c = static_cast<unsigned char>(f.in[f.inPos]);
  return c == 26 ? -1 : c;
}

int TextRead(TextFile& f) {
  int c = TextPeek(f);
  if (c >= 0) ++f.inPos;
  return c;
}

bool TextEof(TextFile& f) { return TextPeek(f) < 0; }

bool TextEoln(TextFile& f) {
  int c = TextPeek(f);
  return c < 0 || c == 13;
}

int TextReadError(const TextFile& f) { return f.inError; }

// ---- binary files ----

int BinOpen(BinFile& f, const std::string& path) {
  f = BinFile{};
  int fd = -1;
  if (int e = OpenFd(path, O_RDWR, fd)) return ErrorCodeFor(FileOp::Open, e);
  f.fd = fd;
  f.name = path;
  return 0;
}

int BinCreateNew(BinFile& f, const std::string& path) {
  f = BinFile{};
  int fd = -1;
  if (int e = OpenFd(path, O_RDWR | O_CREAT | O_EXCL, fd)) return ErrorCodeFor(FileOp::Open, e);
  f.fd = fd;
  f.name = path;
  return 0;
}

int BinSeek(BinFile& f, uint64_t pos) {
  if (f.fd < 0) return kFileNotOpen;
  f.pos = pos;
  return 0;
}

int BinRead(BinFile& f, void* buf, std::size_t n) {
  if (f.fd < 0) return kFileNotOpen;
  if (int e = Injected(FileOp::Read, f.name)) return ErrorCodeFor(FileOp::Read, e);
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(f.fd, p, n, static_cast<off_t>(f.pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return ErrorCodeFor(FileOp::Read, errno);
    }
    if (r == 0) return kDiskRead;  // read past the end
    p += r;
    n -= static_cast<std::size_t>(r);
    f.pos += static_cast<uint64_t>(r);
  }
  return 0;
}

int BinWrite(BinFile& f, const void* buf, std::size_t n) {
  if (f.fd < 0) return kFileNotOpen;
  if (int e = Injected(FileOp::Write, f.name)) return ErrorCodeFor(FileOp::Write, e);
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::pwrite(f.fd, p, n, static_cast<off_t>(f.pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return ErrorCodeFor(FileOp::Write, errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    f.pos += static_cast<uint64_t>(w);
  }
  return 0;
}

int BinSize(BinFile& f, uint64_t& size) {
  if (f.fd < 0) return kFileNotOpen;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return ErrorCodeFor(FileOp::Read, errno);
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int BinSync(BinFile& f) {
  if (f.fd < 0) return kFileNotOpen;
  int e = Injected(FileOp::Sync, f.name);
  if (!e && ::fsync(f.fd) != 0) e = errno;
  return e ? ErrorCodeFor(FileOp::Sync, e) : 0;
}

int BinClose(BinFile& f) {
  if (f.fd < 0) return kFileNotOpen;
  int e = Injected(FileOp::Close, f.name);
  if (::close(f.fd) != 0 && !e) e = errno;
  f = BinFile{};
  return e ? ErrorCodeFor(FileOp::Close, e) : 0;
}

int BinLock(BinFile& f, int timeoutMs) {
  if (f.fd < 0) return kFileNotOpen;
  if (int e = LockFd(f.fd, f.name, timeoutMs)) return ErrorCodeFor(FileOp::Lock, e);
  f.locked = true;
  return 0;
}

std::string FindFileNoCase(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return path;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return path;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (std::strlen(n) != base.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < base.size() && same; ++i)
      same = lower(static_cast<unsigned char>(n[i])) == lower(static_cast<unsigned char>(base[i]));
    if (same) {
      found = n;
      break;
    }
  }
  ::closedir(d);
  return found.empty() ? path : dir + found;
}

}  // namespace plat
