#include "dbf/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kVersion = 0x03;
constexpr char kEndOfFields = 0x0D;
// Records read at once; a register of 100 000 surveys is then read in a few hundred calls.
constexpr std::size_t kBlockBytes = 64 * 1024;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

DbfField UnpackField(const uint8_t* p) {
  DbfField f;
  std::memcpy(f.Name, p, sizeof f.Name);
  f.Type = static_cast<char>(p[11]);
  f.Offset = Get32(p + 12);
  f.Length = p[16];
  f.Decimals = p[17];
  std::memcpy(f.Reserved, p + 18, sizeof f.Reserved);
  return f;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

DbfHeader UnpackDbfHeader(const uint8_t* p) {
  DbfHeader h;
  h.Version = p[0];
  h.Year = p[1];
  h.Month = p[2];
  h.Day = p[3];
  h.RecordCount = Get32(p + 4);
  h.HeaderLength = Get16(p + 8);
  h.RecordLength = Get16(p + 10);
  std::memcpy(h.Reserved, p + 12, sizeof h.Reserved);
  return h;
}

bool DbfKnownType(char t) { return t == 'C' || t == 'N' || t == 'L' || t == 'D'; }

DbfFault CheckDbfHeader(const DbfHeader& h, uint64_t size) {
  if (h.Version != kVersion) return DbfFault::Version;
  const int hl = h.HeaderLength;
  if (hl < 32 + 32 + 1 || (hl - 33) % 32 != 0 || (hl - 33) / 32 > kDbfMaxFields)
    return DbfFault::HeaderLength;
  if (static_cast<uint64_t>(hl) > size) return DbfFault::HeaderPastEnd;
  return DbfFault::None;
}

DbfFault ReadDbfFields(const DbfHeader& h, std::string_view list, std::vector<DbfField>& fields,
                       int& badField) {
  fields.clear();
  badField = 0;
  const std::size_t count = (h.HeaderLength - 33u) / 32;
  if (list.size() != count * 32 + 1) return DbfFault::HeaderLength;
  if (list.back() != kEndOfFields) return DbfFault::NoEndOfFields;
  const auto* p = reinterpret_cast<const uint8_t*>(list.data());
  uint32_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    DbfField f = UnpackField(p + 32 * i);
    badField = static_cast<int>(i + 1);
    if (!DbfKnownType(f.Type)) return DbfFault::FieldType;
    if (f.Length == 0) return DbfFault::FieldLength;
    f.Offset = offset;
    offset += f.Length;
    fields.push_back(f);
  }
  badField = 0;
  if (h.RecordLength != offset + 1) return DbfFault::RecordLength;
  return DbfFault::None;
}

void DbfReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  bufferFirst_ = 0;
}

bool DbfReader::ReadAt(uint64_t at, std::size_t n, char* out) {
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got < 0 ? errno : EIO;  // shorter than it was a moment ago
      return false;
    }
    out += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

DbfFault DbfReader::Open(const std::string& path) {
  Close();
  header_ = DbfHeader{};
  fields_.clear();
  size_ = held_ = 0;
  error_ = badField_ = 0;
  // Non-blocking, so that a FIFO put in the register's place cannot hang the reader.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return DbfFault::CannotOpen;
  }
  auto fault = [this](DbfFault f) {
    Close();
    return f;
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    return fault(DbfFault::CannotRead);
  }
  if (!S_ISREG(st.st_mode)) return fault(DbfFault::NotAFile);
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ < 32) return fault(DbfFault::TooShort);
  uint8_t head[32];
  if (!ReadAt(0, sizeof head, reinterpret_cast<char*>(head))) return fault(DbfFault::CannotRead);
  header_ = UnpackDbfHeader(head);
  if (DbfFault f = CheckDbfHeader(header_, size_); f != DbfFault::None) return fault(f);
  std::string list(header_.HeaderLength - 32u, '\0');
  if (!ReadAt(32, list.size(), list.data())) return fault(DbfFault::CannotRead);
  if (DbfFault f = ReadDbfFields(header_, list, fields_, badField_); f != DbfFault::None)
    return fault(f);
  held_ = (size_ - header_.HeaderLength) / header_.RecordLength;
  return DbfFault::None;
}

int DbfReader::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::string_view stored(fields_[i].Name, strnlen(fields_[i].Name, sizeof fields_[i].Name));
    if (stored.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = Upper(stored[k]) == Upper(name[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

bool DbfReader::ReadRecord(uint64_t n, std::string& record) {
  if (fd_ < 0 || n < 1 || n > held_) return false;
  const std::size_t rl = header_.RecordLength;
  const uint64_t inBuffer = buffer_.size() / rl;
  if (n < bufferFirst_ || n >= bufferFirst_ + inBuffer) {
    const uint64_t count =
        std::min<uint64_t>(std::max<std::size_t>(kBlockBytes / rl, 1), held_ - n + 1);
    buffer_.resize(static_cast<std::size_t>(count) * rl);
    bufferFirst_ = n;
    if (!ReadAt(header_.HeaderLength + (n - 1) * rl, buffer_.size(), buffer_.data())) {
      buffer_.clear();
      return false;
    }
  }
  record.assign(buffer_, static_cast<std::size_t>(n - bufferFirst_) * rl, rl);
  return true;
}

bool DbfReader::ReadTail(std::string& tail) {
  if (fd_ < 0) return false;
  const uint64_t at = header_.HeaderLength + held_ * header_.RecordLength;
  tail.assign(static_cast<std::size_t>(size_ - at), '\0');
  return ReadAt(at, tail.size(), tail.data());
}

std::string DbfFaultText(DbfFault f, const DbfReader& r) {
  const DbfHeader& h = r.Header();
  char version[8];
  std::snprintf(version, sizeof version, "%02Xh", h.Version);
  const std::string field = "field " + std::to_string(r.BadField());
  switch (f) {
    case DbfFault::None:
      return {};
    case DbfFault::CannotOpen:
    case DbfFault::CannotRead:
      return std::strerror(r.Error());
    case DbfFault::NotAFile:
      return "not a regular file";
    case DbfFault::TooShort:
      return "only " + std::to_string(r.Size()) + " bytes, shorter than a table header";
    case DbfFault::Version:
      return std::string("version byte ") + version + ", not 03h of a dBase III table";
    case DbfFault::HeaderLength:
      return "header length " + std::to_string(h.HeaderLength) + " fits no list of 1 to 64 fields";
    case DbfFault::HeaderPastEnd:
      return "the file ends inside its header: " + std::to_string(r.Size()) + " of " +
             std::to_string(h.HeaderLength) + " bytes";
    case DbfFault::NoEndOfFields:
      return "no end mark after the field list";
    case DbfFault::FieldType:
      return field + " is of a type other than C, N, L or D";
    case DbfFault::FieldLength:
      return field + " has length 0";
    case DbfFault::RecordLength: {
      uint32_t sum = 1;
      for (const DbfField& d : r.Fields()) sum += d.Length;
      return "the fields make records of " + std::to_string(sum) + " bytes, the header says " +
             std::to_string(h.RecordLength);
    }
  }
  return "unknown fault";
}
