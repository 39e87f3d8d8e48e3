#include "dbf/table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/errors.hpp"
#include "platform/sound.hpp"

namespace {

using plat::kRangeError;
constexpr int kLockWaitMs = 10000;
constexpr uint8_t kVersion = 0x03;
constexpr char kEndOfFields = 0x0D;
constexpr char kEndOfFile = 0x1A;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PackHeader(const DbfHeader& h, uint8_t* p) {
  p[0] = h.Version;
  p[1] = h.Year;
  p[2] = h.Month;
  p[3] = h.Day;
  Put32(p + 4, h.RecordCount);
  Put16(p + 8, h.HeaderLength);
  Put16(p + 10, h.RecordLength);
  std::memcpy(p + 12, h.Reserved, sizeof h.Reserved);
}

void PackField(const DbfField& f, uint8_t* p) {
  std::memcpy(p, f.Name, sizeof f.Name);
  p[11] = static_cast<uint8_t>(f.Type);
  Put32(p + 12, f.Offset);
  p[16] = f.Length;
  p[17] = f.Decimals;
  std::memcpy(p + 18, f.Reserved, sizeof f.Reserved);
}

void StampDate(DbfHeader& h) {
  int year = 0, month = 0, day = 0, dow = 0;
  plat::GetDate(year, month, day, dow);
  int y = year - 1900;
  h.Year = static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
  h.Month = static_cast<uint8_t>(month);
  h.Day = static_cast<uint8_t>(day);
}

void CloseQuietly(DbfTable& t) {
  if (t.File.fd >= 0) plat::BinClose(t.File);
  t.BufferedRecord = 0;
}

// The lock goes with the file, so that a station that carries on after the error is not blocked.
[[noreturn]] void FailOn(DbfTable& t, int code, const char* op) {
  std::string name = t.FileName;
  CloseQuietly(t);
  plat::Fail(code, op, name);
}

int16_t Refuse(DbfTable& t, int16_t result, DbfRefusal why, int error = 0) {
  CloseQuietly(t);
  t.Refusal = why;
  t.Error = error;
  return result;
}

uint64_t RecordPos(const DbfTable& t, int16_t record) {
  return t.Header.HeaderLength + static_cast<uint64_t>(record - 1) * t.Header.RecordLength;
}

// Up to len characters of s from pos; empty when s is shorter.
std::string_view SubstrOrEmpty(std::string_view s, std::size_t pos, std::size_t len) {
  return pos < s.size() ? s.substr(pos, len) : std::string_view();
}

// A date as callers give it, DD.MM.YYYY, as the table stores it, YYYYMMDD.
std::string StoredDate(std::string_view shown) {
  std::string s(SubstrOrEmpty(shown, 6, 4));
  s += SubstrOrEmpty(shown, 3, 2);
  s += SubstrOrEmpty(shown, 0, 2);
  return s;
}

std::string RightAligned(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The text of a value for field f; a value of the wrong form is the caller's fault.
std::string FormatValue(DbfTable& t, const DbfField& f, const DbfValue& value) {
  const auto* text = std::get_if<std::string_view>(&value);
  const auto* number = std::get_if<int16_t>(&value);
  switch (f.Type) {
    case 'C':
      if (text) return std::string(*text);
      break;
    case 'D':
      if (text) return StoredDate(*text);
      break;
    case 'N':
      if (f.Decimals == 0) {
        if (number) return RightAligned(std::to_string(*number), f.Length);
      } else if (number || std::holds_alternative<double>(value)) {
        double v = number ? *number : std::get<double>(value);
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(f.Decimals), v);
        return RightAligned(buf, f.Length);
      }
      break;
    case 'L':
      if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "Y" : "N";
      if (number) return *number != 0 ? "Y" : "N";
      break;
  }
  FailOn(t, kRangeError, "write field");
}

}  // namespace

void DefineField(DbfTable& table, int16_t n, std::string_view name, char type, uint8_t length,
                 uint8_t decimals) {
  if (table.FieldCount < 1 || table.FieldCount > kDbfMaxFields || n < 1 || n > table.FieldCount ||
      name.empty() || name.size() > 10 || !DbfKnownType(type) || length == 0)
    plat::Fail(kRangeError, "define field", std::string(name));
  DbfField& f = table.Fields[n - 1];
  f = DbfField{};
  std::memcpy(f.Name, name.data(), name.size());
  f.Type = type;
  f.Length = length;
  f.Decimals = decimals;
}

int16_t CreateTable(DbfTable& table, const std::string& path) {
  CloseQuietly(table);
  const int count = table.FieldCount;
  if (count < 1 || count > kDbfMaxFields) plat::Fail(kRangeError, "create", path);
  table.FileName = path;
  // Exclusive, so that an existing register is never replaced.
  if (int e = (plat::FileStep(dbf_step::kCreate), plat::BinCreateNew(table.File, path))) {
    if (plat::BinOpen(table.File, path) != 0)
      return Refuse(table, kDbfMissing, DbfRefusal::Unreadable, e);
  }
  if (int e = plat::BinLock(table.File, kLockWaitMs))
    return Refuse(table, kDbfRefused, DbfRefusal::Locked, e);
  // Under the lock: whoever finds the file empty writes the table; a peer that was quicker
  // has already stored its record in it.
  uint64_t size = 0;
  if (int e = plat::BinSize(table.File, size))
    return Refuse(table, kDbfRefused, DbfRefusal::Unreadable, e);
  if (size != 0) return Refuse(table, kDbfExists, DbfRefusal::None);

  uint32_t offset = 0;
  for (int i = 0; i < count; ++i) {
    table.Fields[i].Offset = offset;
    offset += table.Fields[i].Length;
  }
  table.Header = DbfHeader{};
  table.Header.Version = kVersion;
  table.Header.HeaderLength = static_cast<uint16_t>(32 + 32 * count + 1);
  table.Header.RecordLength = static_cast<uint16_t>(offset + 1);
  StampDate(table.Header);

  // Written whole, as an empty table with its end mark, so that a station stopped before
  // CloseTable leaves a table the next survey can extend.
  std::string bytes(table.Header.HeaderLength + 1u, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  PackHeader(table.Header, p);
  for (int i = 0; i < count; ++i) PackField(table.Fields[i], p + 32 + 32 * i);
  bytes[table.Header.HeaderLength - 1u] = kEndOfFields;
  bytes[table.Header.HeaderLength] = kEndOfFile;
  plat::FileStep step(dbf_step::kNewTable);
  if (int e = plat::BinSeek(table.File, 0)) FailOn(table, e, "seek");
  if (int e = plat::BinWrite(table.File, bytes.data(), bytes.size())) FailOn(table, e, "write");

  // The record writes count the records: a table closed without any stays empty.
  table.Refusal = DbfRefusal::None;
  table.Error = 0;
  table.Header.RecordCount = 0;
  table.StoredRecords = 0;
  table.BufferedRecord = 0;
  return 0;
}

int16_t OpenTable(DbfTable& table, const std::string& path) {
  CloseQuietly(table);
  table.FileName = path;
  if (int e = plat::BinOpen(table.File, path))
    return e == plat::kFileNotFound ? Refuse(table, kDbfMissing, DbfRefusal::None)
                                    : Refuse(table, kDbfRefused, DbfRefusal::Unreadable, e);
  // Held from before the header is read until it is rewritten, so stations sharing the
  // folder never append at the same place.
  if (int e = plat::BinLock(table.File, kLockWaitMs))
    return Refuse(table, kDbfRefused, DbfRefusal::Locked, e);
  auto unreadable = [&](int e) { return Refuse(table, kDbfRefused, DbfRefusal::Unreadable, e); };
  auto unsound = [&] { return Refuse(table, kDbfRefused, DbfRefusal::NotATable); };
  uint64_t size = 0;
  if (int e = plat::BinSize(table.File, size)) return unreadable(e);
  if (size == 0)
    return Refuse(table, kDbfMissing, DbfRefusal::None);  // a peer or a station stopped early
  if (size < 32) return unsound();

  uint8_t head[32];
  if (int e = plat::BinSeek(table.File, 0)) return unreadable(e);
  if (int e = (plat::FileStep(dbf_step::kHeader), plat::BinRead(table.File, head, sizeof head)))
    return unreadable(e);
  DbfHeader h = UnpackDbfHeader(head);
  if (CheckDbfHeader(h, size) != DbfFault::None) return unsound();
  const int count = (h.HeaderLength - 33) / 32;

  std::string desc(h.HeaderLength - 32u, '\0');
  if (int e = (plat::FileStep(dbf_step::kDescriptors),
               plat::BinRead(table.File, desc.data(), desc.size())))
    return unreadable(e);
  std::vector<DbfField> fields;
  int badField = 0;
  if (ReadDbfFields(h, desc, fields, badField) != DbfFault::None) return unsound();
  const int hl = h.HeaderLength;
  const uint64_t counted = hl + static_cast<uint64_t>(h.RecordCount) * h.RecordLength;
  if (counted > size) return unsound();
  if (size > counted) {
    // Past the count may lie the end mark, or what is left of a record of ours that was never
    // counted: flagged deleted (stopped before its close) or behind the end mark (a failed
    // write). Anything else is someone's data that the next record would overwrite.
    char first = 0;
    if (int e = plat::BinSeek(table.File, counted)) return unreadable(e);
    if (int e = (plat::FileStep(dbf_step::kPastCount), plat::BinRead(table.File, &first, 1)))
      return unreadable(e);
    const bool endMark = size - counted == 1 && first == kEndOfFile;
    const bool unfinished =
        size - counted <= h.RecordLength && (first == '*' || first == kEndOfFile);
    if (!endMark && !unfinished) return Refuse(table, kDbfRefused, DbfRefusal::Uncounted);
  }
  if (h.RecordCount >= kDbfMaxRecords) return Refuse(table, kDbfFull, DbfRefusal::Full);

  table.Header = h;
  std::copy(fields.begin(), fields.end(), table.Fields);
  table.FieldCount = static_cast<int16_t>(count);
  table.StoredRecords = h.RecordCount;
  table.BufferedRecord = 0;
  table.Refusal = DbfRefusal::None;
  table.Error = 0;
  return static_cast<int16_t>(h.RecordCount + 1);
}

namespace {

// Puts field n's text into the record's bytes in memory; nothing is written yet.
void StageField(DbfTable& table, int16_t record, int16_t n, const DbfValue& value) {
  if (record < 1 || n < 1 || n > table.FieldCount) FailOn(table, kRangeError, "write field");
  if (static_cast<uint32_t>(record) >= table.Header.RecordCount)
    table.Header.RecordCount = static_cast<uint32_t>(record);
  const DbfField& f = table.Fields[n - 1];
  std::string text = FormatValue(table, f, value);
  text.resize(f.Length, ' ');

  const std::size_t fieldBytes = table.Header.RecordLength - 1u;
  if (table.BufferedRecord != record) {
    table.RecordBytes.assign(fieldBytes, ' ');
    if (static_cast<uint32_t>(record) <= table.StoredRecords) {
      if (int e = plat::BinSeek(table.File, RecordPos(table, record) + 1)) FailOn(table, e, "seek");
      if (int e = plat::BinRead(table.File, table.RecordBytes.data(), fieldBytes))
        FailOn(table, e, "read");
    }
    table.BufferedRecord = record;
  }
  table.RecordBytes.replace(f.Offset, f.Length, text);
}

// Writes the staged record with its flag in one write.
int16_t WriteStaged(DbfTable& table, int16_t record) {
  // A record beyond the stored ones stays flagged deleted until CloseTable counts it: readers
  // that scan the flags instead of trusting the count then never take a half-written survey
  // of a stopped station for a valid record.
  const bool counted = static_cast<uint32_t>(record) <= table.StoredRecords;
  std::string bytes = (counted ? " " : "*") + table.RecordBytes;
  if (int e = plat::BinSeek(table.File, RecordPos(table, record))) FailOn(table, e, "seek");
  return static_cast<int16_t>(plat::BinWrite(table.File, bytes.data(), bytes.size()));
}

}  // namespace

int16_t WriteField(DbfTable& table, int16_t record, int16_t n, const DbfValue& value) {
  if (table.File.fd < 0) return plat::kFileNotOpen;
  plat::FileStep step(dbf_step::kRecord);
  StageField(table, record, n, value);
  return WriteStaged(table, record);
}

int16_t WriteRecord(DbfTable& table, int16_t record, std::span<const DbfValue> values) {
  if (table.File.fd < 0) return plat::kFileNotOpen;
  if (values.size() != static_cast<std::size_t>(table.FieldCount))
    FailOn(table, kRangeError, "write record");
  plat::FileStep step(dbf_step::kRecord);
  for (std::size_t i = 0; i < values.size(); ++i)
    StageField(table, record, static_cast<int16_t>(i + 1), values[i]);
  return WriteStaged(table, record);
}

void ReleaseTable(DbfTable& table) { CloseQuietly(table); }

void CloseTable(DbfTable& table) {
  if (table.File.fd < 0) return;
  CommitTable(table);
  std::string name = table.FileName;
  if (int e = plat::BinClose(table.File)) plat::Fail(e, "close", name);
}

void CommitTable(DbfTable& table) {
  if (table.File.fd < 0) return;
  // Records first: the header never counts a record that is not on disk.
  if (int e = (plat::FileStep(dbf_step::kRecordSync), plat::BinSync(table.File)))
    FailOn(table, e, "sync");
  StampDate(table.Header);
  uint8_t head[32];
  PackHeader(table.Header, head);
  if (int e = plat::BinSeek(table.File, 0)) FailOn(table, e, "seek");
  if (int e = (plat::FileStep(dbf_step::kHeader), plat::BinWrite(table.File, head, sizeof head)))
    FailOn(table, e, "write");
  const uint64_t end = table.Header.HeaderLength +
                       static_cast<uint64_t>(table.Header.RecordLength) * table.Header.RecordCount;
  if (int e = plat::BinSeek(table.File, end)) FailOn(table, e, "seek");
  if (int e = (plat::FileStep(dbf_step::kEndMark), plat::BinWrite(table.File, &kEndOfFile, 1)))
    FailOn(table, e, "write");
  // Counted now: the appended records become valid.
  for (uint32_t r = table.StoredRecords + 1; r <= table.Header.RecordCount; ++r) {
    if (int e = plat::BinSeek(table.File, RecordPos(table, static_cast<int16_t>(r))))
      FailOn(table, e, "seek");
    if (int e = (plat::FileStep(dbf_step::kCountFlags), plat::BinWrite(table.File, " ", 1)))
      FailOn(table, e, "write");
  }
  if (int e = (plat::FileStep(dbf_step::kFinalSync), plat::BinSync(table.File)))
    FailOn(table, e, "sync");
  table.BufferedRecord = 0;
  table.StoredRecords = table.Header.RecordCount;
}
