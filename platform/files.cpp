#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/backend.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/locale.hpp"
#include "platform/private_files.hpp"

namespace plat {

TextFile Console;

namespace {

FileFaultHook faultHook;
constexpr std::size_t kBlock = 65536;
constexpr off_t kLockByte = 1000000000;

// A descriptor being opened or closed: every way out of the function closes it.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // The close whose result matters: errno of a failed one, or 0.
  int Close() {
    int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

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

// A failed append leaves the file as it was: no torn report for the next one to follow, and
// the end mark and whatever followed it put back.
void UndoAppend(int fd, int64_t& appendedAt, const std::string& tail) {
  if (appendedAt < 0 || ::ftruncate(fd, static_cast<off_t>(appendedAt)) != 0) return;
  if (!tail.empty()) (void)!::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(appendedAt));
  ::fsync(fd);
  appendedAt = -1;
}

void FlushOut(TextFile& f) {
  if (f.out.empty()) return;
  if (f.kind == TextKind::Disk) {
    if (int e = WriteAll(f.fd, f.out.data(), f.out.size(), f.name)) {
      UndoAppend(f.fd, f.appendedAt, f.appendTail);
      Fail(ErrorCodeFor(FileOp::Write, e), "write", f.name, SysText(e));
    }
  } else if (f.kind == TextKind::Printer) {
    if (TheBackend().PrinterWrite(f.out) != 0) Fail(kDiskWrite, "write", f.name, "printer");
  }
  f.out.clear();
}

void RequireOutput(TextFile& f) {
  if (f.kind == TextKind::Closed || f.input)
    Fail(kFileNotForOutput, "write", f.name, "file not open for output");
}

int OpenFd(const std::string& path, int flags, int& fd) {
  if (int e = Injected(FileOp::Open, path)) return e;
  struct stat before;
  bool created = (flags & O_CREAT) && ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
  ScopedFd opened(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (opened.get() < 0) return errno;
  struct stat st;
  if (::fstat(opened.get(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  if (created) SetNewFileMode(opened.get(), path);
  fd = opened.release();
  return 0;
}

// A file the station keeps (register, archive, interpretation text): a link is followed only
// when we or root own it, as Linux does in shared folders, and only a regular file is taken.
// Non-blocking, so a pipe put there cannot hold the open; a run-time error code or 0.
int OpenStationFd(const std::string& path, int flags, int& fd) {
  fd = -1;
  if (int e = Injected(FileOp::Open, path)) return ErrorCodeFor(FileOp::Open, e);
  ScopedFd opened(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (opened.get() < 0 && errno == ELOOP) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) return ErrorCodeFor(FileOp::Open, errno);
    if (!S_ISLNK(link.st_mode)) return kPathNotFound;
    if (link.st_uid != ::geteuid() && link.st_uid != 0) return kUnsafeLink;
    opened = ScopedFd(::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK | O_CLOEXEC));
  }
  if (opened.get() < 0)
    return errno == EISDIR ? kNotRegularFile : ErrorCodeFor(FileOp::Open, errno);
  struct stat st;
  if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kNotRegularFile;
  ::fcntl(opened.get(), F_SETFL, ::fcntl(opened.get(), F_GETFL) & ~O_NONBLOCK);
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) SetNewFileMode(opened.get(), path);
  fd = opened.release();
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
    struct timespec ts {
      0, 20 * 1000 * 1000
    };
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace

void SetFileFaultHook(FileFaultHook hook) { faultHook = std::move(hook); }

namespace {
thread_local const char* currentStep = "";
}  // namespace

FileStep::FileStep(const char* name) : outer_(std::exchange(currentStep, name)) {}
FileStep::~FileStep() { currentStep = outer_; }
const char* CurrentFileStep() { return currentStep; }

namespace {

// The character set of file names: the locale's, UTF-8 where it names none (the C locale).
const std::string& NameCharset() {
  static const std::string charset = [] {
    Codeset cs = EnvironmentCodeset();
    return cs.utf8 || cs.name == "ANSI_X3.4-1968" ? std::string("UTF-8") : cs.name;
  }();
  return charset;
}

bool IsUtf8(const std::string& cs) { return cs == "UTF-8"; }

// Each character on its own, so that one the other set lacks becomes '?'.
std::string Recode(std::string_view in, const char* to, const char* from) {
  Recoder r(to, from);
  if (!r.Ok()) return std::string(in);
  std::string out;
  for (char c : in) out += r.One(std::string_view(&c, 1)).value_or("?");
  return out;
}

}  // namespace

std::string LocalName(std::string_view cp) {
  if (IsUtf8(NameCharset())) {
    std::string out;
    for (char c : cp) cp866::AppendUtf8(out, cp866::kToUnicode[static_cast<unsigned char>(c)]);
    return out;
  }
  return Recode(cp, NameCharset().c_str(), "CP866");
}

std::string ShownName(std::string_view local) {
  if (!IsUtf8(NameCharset())) return Recode(local, "CP866", NameCharset().c_str());
  std::string out;
  for (std::size_t i = 0; i < local.size();) {
    int c = cp866::FromUnicodeGlyph(cp866::DecodeUtf8(local, i));
    out += c < 0 ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string ErrorWords(int code) {
  switch (code) {
    case kFileNotFound:
      return "файл не найден"_cp;
    case kPathNotFound:
      return "нет такой папки, или путь слишком длинный"_cp;
    case kTooManyFiles:
      return "открыто слишком много файлов"_cp;
    case kAccessDenied:
      return "нет прав на запись, или файл занят"_cp;
    case kDiskRead:
      return "ошибка чтения с диска"_cp;
    case kDiskWrite:
      return "ошибка записи: диск полон, защищён от записи или файл слишком велик"_cp;
    case kDeviceFault:
      return "принтер не принял задание: не настроен принтер по умолчанию или не работает "
             "служба печати"_cp;
    case kUnsafeLink:
      return "это ссылка, принадлежащая другому пользователю: станция по ней не пишет"_cp;
    case kNotRegularFile:
      return "это не обычный файл (папка, устройство или канал)"_cp;
    case kOwnFile:
      return "это файл самой станции (регистр, архив или текст интерпретации): он был бы "
             "затёрт"_cp;
    case kNameTooLong:
      return "имя длиннее 255 знаков: укороченное вело бы в другое место"_cp;
    case kNotAFolder:
      return "это файл, а не папка"_cp;
    default:
      return "ошибка ввода-вывода "_cp.str() + std::to_string(code);
  }
}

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
  if (int e = OpenStationFd(path, O_RDONLY, fd)) return e;
  f.kind = TextKind::Disk;
  f.input = true;
  f.fd = fd;
  f.name = path;
  return 0;
}

namespace {

// The same name in another letter case in the same folder: on a case-sensitive file system it
// would be a second file that readers ignoring case take for the station's own.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  std::string x = base(a), y = base(b);
  if (x.size() != y.size() || x.empty()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(x[i])) !=
        std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  struct stat da, db;
  return ::stat(FolderOfPath(a).c_str(), &da) == 0 && ::stat(FolderOfPath(b).c_str(), &db) == 0 &&
         da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

}  // namespace

int TextRewrite(TextFile& f, const std::string& path, const std::vector<std::string>& keep) {
  f = TextFile{};
  for (const std::string& k : keep)
    if (SameNameNoCase(path, k)) return kOwnFile;
  if (IsPrinterName(path)) {
    if (int e = TheBackend().PrinterOpen()) return e;
    f.kind = TextKind::Printer;
    f.name = path;
    return 0;
  }
  int opened = -1;
  // Not truncated before it is known not to be one of the files to keep.
  if (int e = OpenFd(path, O_WRONLY | O_CREAT | O_NONBLOCK, opened))
    return e == EISDIR || e == ENXIO ? kNotRegularFile : ErrorCodeFor(FileOp::Open, e);
  ScopedFd fd(opened);
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    for (const std::string& k : keep) {
      struct stat ks;
      if (::stat(k.c_str(), &ks) == 0 && ks.st_dev == st.st_dev && ks.st_ino == st.st_ino)
        return kOwnFile;
    }
    if (::ftruncate(fd.get(), 0) != 0) return ErrorCodeFor(FileOp::Write, errno);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  f.kind = TextKind::Disk;
  f.fd = fd.release();
  f.name = path;
  return 0;
}

int TextAppend(TextFile& f, const std::string& path) {
  f = TextFile{};
  int opened = -1;
  int e = OpenStationFd(path, O_RDWR, opened);
  if (e == kFileNotFound) {
    e = OpenStationFd(path, O_RDWR | O_CREAT | O_EXCL, opened);
    if (e == kAccessDenied) e = OpenStationFd(path, O_RDWR, opened);  // a peer created it meanwhile
  }
  if (e) return e;
  ScopedFd fd(opened);
  if (int le = LockFd(fd.get(), path, 10000)) return ErrorCodeFor(FileOp::Lock, le);
  // Found under the lock, so two stations never start at the same end.
  off_t size = ::lseek(fd.get(), 0, SEEK_END);
  off_t start = size;
  std::string kept;
  if (size > 0) {
    off_t from = size > 128 ? size - 128 : 0;
    char tail[128];
    ssize_t n = ::pread(fd.get(), tail, static_cast<std::size_t>(size - from), from);
    if (n < 0) return ErrorCodeFor(FileOp::Read, errno);
    if (const void* mark = std::memchr(tail, 26, static_cast<std::size_t>(n))) {
      start = from + (static_cast<const char*>(mark) - tail);
      kept.assign(static_cast<const char*>(mark), static_cast<std::size_t>(size - start));
    }
  }
  if (size < 0 || ::lseek(fd.get(), start, SEEK_SET) < 0) return ErrorCodeFor(FileOp::Write, errno);
  f.kind = TextKind::Disk;
  f.fd = fd.release();
  f.name = path;
  f.locked = true;
  f.appendedAt = static_cast<int64_t>(start);
  f.appendTail = std::move(kept);
  return 0;
}

void TextClose(TextFile& f, bool sync) {
  if (f.kind == TextKind::Console || f.kind == TextKind::Closed) return;
  std::string name = f.name;
  TextKind kind = f.kind;
  int64_t appendedAt = f.appendedAt;
  const std::string tail = f.appendTail;
  if (!f.input) {
    try {
      FlushOut(f);
    } catch (...) {
      f = TextFile{};
      throw;
    }
  }
  ScopedFd fd(std::exchange(f.fd, -1));
  f = TextFile{};
  if (kind == TextKind::Printer) {
    if (TheBackend().PrinterClose()) Fail(kDiskWrite, "close", name, "printer");
    return;
  }
  int e = 0;
  if (sync) {
    e = Injected(FileOp::Sync, name);
    if (!e && ::fsync(fd.get()) != 0) e = errno;
    if (e) {
      UndoAppend(fd.get(), appendedAt, tail);
      fd.Close();
      Fail(ErrorCodeFor(FileOp::Sync, e), "sync", name, SysText(e));
    }
  }
  e = Injected(FileOp::Close, name);
  if (int ce = fd.Close(); ce && !e) e = ce;
  if (e) Fail(ErrorCodeFor(FileOp::Close, e), "close", name, SysText(e));
}

void TextCloseQuietly(TextFile& f) {
  if (f.kind == TextKind::Disk && f.fd >= 0) {
    if (!f.input) UndoAppend(f.fd, f.appendedAt, f.appendTail);
  } else if (f.kind == TextKind::Printer) {
    (void)TheBackend().PrinterClose();
  }
  if (f.kind != TextKind::Console) f = TextFile{};  // the descriptor goes with it
}

TextFile::TextFile(TextFile&& other) noexcept
    : kind(other.kind),
      input(other.input),
      fd(std::exchange(other.fd, -1)),
      name(std::move(other.name)),
      out(std::move(other.out)),
      in(std::move(other.in)),
      inPos(other.inPos),
      inEnd(other.inEnd),
      inError(other.inError),
      locked(other.locked),
      appendedAt(other.appendedAt),
      appendTail(std::move(other.appendTail)) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) ::close(fd);
  kind = other.kind;
  input = other.input;
  fd = std::exchange(other.fd, -1);
  name = std::move(other.name);
  out = std::move(other.out);
  in = std::move(other.in);
  inPos = other.inPos;
  inEnd = other.inEnd;
  inError = other.inError;
  locked = other.locked;
  appendedAt = other.appendedAt;
  appendTail = std::move(other.appendTail);
  return *this;
}

TextFile::~TextFile() {
  if (fd >= 0) ::close(fd);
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
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  TextWrite(f, s);
}

void TextWriteLine(TextFile& f) { TextWrite(f, "\r\n"); }

void TextColor(TextFile& f, uint8_t colour) {
  if (f.kind == TextKind::Console) SetTextColor(colour);
}

namespace {
// Makes at least one byte available unless the file has ended or failed.
bool ReadAhead(TextFile& f) {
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
  if (!ReadAhead(f)) return f.inError ? -2 : -1;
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
  if (int e = OpenStationFd(path, O_RDWR, fd)) return e;
  f.fd = fd;
  f.name = path;
  return 0;
}

int BinCreateNew(BinFile& f, const std::string& path) {
  f = BinFile{};
  int fd = -1;
  if (int e = OpenStationFd(path, O_RDWR | O_CREAT | O_EXCL, fd)) return e;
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
  if (int ce = ScopedFd(std::exchange(f.fd, -1)).Close(); ce && !e) e = ce;
  f = BinFile{};
  return e ? ErrorCodeFor(FileOp::Close, e) : 0;
}

BinFile::BinFile(BinFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      name(std::move(other.name)),
      pos(other.pos),
      locked(other.locked) {}

BinFile& BinFile::operator=(BinFile&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) ::close(fd);
  fd = std::exchange(other.fd, -1);
  name = std::move(other.name);
  pos = other.pos;
  locked = other.locked;
  return *this;
}

BinFile::~BinFile() {
  if (fd >= 0) ::close(fd);
}

int BinLock(BinFile& f, int timeoutMs) {
  if (f.fd < 0) return kFileNotOpen;
  if (int e = LockFd(f.fd, f.name, timeoutMs)) return ErrorCodeFor(FileOp::Lock, e);
  f.locked = true;
  return 0;
}

int CheckFolder(const std::string& prefix) {
  std::size_t slash = prefix.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : prefix.substr(0, slash);
  struct stat st;
  // A folder that is not there is no missing file: the operator is told the folder is missing.
  if (::stat(dir.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : ErrorCodeFor(FileOp::Open, errno);
  if (!S_ISDIR(st.st_mode)) return kNotAFolder;
  // A file made and gone at once tells even root about a read-only disk; where the file system
  // cannot make one, the permission bits have to do.
  if (ScopedFd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).get() >= 0) return 0;
  if (errno == EROFS || errno == EACCES || errno == EPERM) return kAccessDenied;
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : kAccessDenied;
}

}  // namespace plat
