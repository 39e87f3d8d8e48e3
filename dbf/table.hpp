// A small writer of dBase III tables (no memo fields): define the fields, create a table or open
// an existing one, write a whole record at once (or one field of it), close. Multi-byte numbers in
// the file are little-endian; text is stored byte for byte.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "dbf/reader.hpp"
#include "platform/files.hpp"

// Why OpenTable or CreateTable did not give a record number.
enum class DbfRefusal : uint8_t {
  None,
  Unreadable,  // cannot be opened, read or created (Error tells the code)
  Locked,      // another station held it past the wait
  NotATable,   // not a sound dBase III table
  Uncounted,   // holds records past its count that are not an unfinished one of ours
  Full,        // holds kDbfMaxRecords records
};
// Record numbers are 16-bit: a table holding this many is full.
inline constexpr uint32_t kDbfMaxRecords = 32767;

struct DbfTable {
  std::string FileName;
  plat::BinFile File;
  DbfHeader Header;
  DbfField Fields[kDbfMaxFields];  // Fields[n - 1] is field n
  int16_t FieldCount = 0;
  // Records the file held when it was opened; later ones exist only through the writes.
  uint32_t StoredRecords = 0;
  // The field bytes of the record last written, so that each write keeps the other fields.
  int16_t BufferedRecord = 0;
  std::string RecordBytes;
  // Set by OpenTable and CreateTable when they give no record number.
  DbfRefusal Refusal = DbfRefusal::None;
  int Error = 0;  // the I/O error code behind Unreadable or Locked
};

// The steps the table's file operations are made in (plat::CurrentFileStep), for tests that
// fail one of them.
namespace dbf_step {
inline constexpr char kCreate[] = "create";             // the exclusive create of a new table
inline constexpr char kNewTable[] = "new table";        // header and descriptors of a new table
inline constexpr char kHeader[] = "header";             // read on open, rewritten on close
inline constexpr char kDescriptors[] = "descriptors";   // read on open
inline constexpr char kPastCount[] = "past the count";  // the byte after the counted records
inline constexpr char kRecord[] = "record";             // a record's fields, read and written
inline constexpr char kRecordSync[] = "record sync";    // the records on disk before the header
inline constexpr char kEndMark[] = "end mark";
inline constexpr char kCountFlags[] = "count flags";  // the appended records made valid
inline constexpr char kFinalSync[] = "final sync";
}  // namespace dbf_step

// Results of OpenTable and CreateTable besides a record number or 0.
inline constexpr int16_t kDbfMissing = -1;  // no table there yet: no file, or an empty one
inline constexpr int16_t kDbfRefused = -2;  // exists but not to be extended: Refusal says why
inline constexpr int16_t kDbfFull = -3;     // holds kDbfMaxRecords records
inline constexpr int16_t kDbfExists = -4;   // CreateTable: someone else's table is there now

// The value of one field: text for 'C' and 'D' (DD.MM.YYYY), a 16-bit integer for 'N' without
// decimals, a real for 'N' with decimals (an integer is accepted too), a flag for 'L'.
using DbfValue = std::variant<std::string_view, int16_t, double, bool>;

// Fills descriptor n (1..FieldCount; set FieldCount first). Names have at most 10 characters.
void DefineField(DbfTable& table, int16_t n, std::string_view name, char type, uint8_t length,
                 uint8_t decimals);

// Creates the table only where no file exists (never replaces one) and writes the header and
// descriptors of the defined fields; an existing empty file is taken over. 0 when created,
// kDbfExists when a non-empty file is there (open it instead), kDbfMissing when it cannot be
// created, kDbfRefused when it cannot be locked. The file stays open and locked.
int16_t CreateTable(DbfTable& table, const std::string& path);

// Opens an existing table for appending and locks it (the lock lasts until CloseTable). The
// number of the record to append, or kDbfMissing, kDbfRefused, kDbfFull; on those the file is
// closed again and was not changed. Tables written by other programs are taken as they are:
// field offsets come from the lengths, and the other header and descriptor bytes are kept.
int16_t OpenTable(DbfTable& table, const std::string& path);

// Writes field n of record (from 1); the record's other fields keep their bytes. 0, or the
// I/O error code of the failed write.
int16_t WriteField(DbfTable& table, int16_t record, int16_t n, const DbfValue& value);

// Writes every field of record (values[i] for field i + 1, one value per field) with a single
// write of the whole record. 0, or the I/O error code of the failed write.
int16_t WriteRecord(DbfTable& table, int16_t record, std::span<const DbfValue> values);

// Closes the table without writing anything (a table the caller will not extend).
void ReleaseTable(DbfTable& table);

// Stamps the date, writes the header and the end-of-file mark, syncs and closes. The records are
// synced before the header is rewritten, so a crash never leaves a count ahead of the records;
// appended records carry the deleted flag until the header counts them, so a crash never leaves
// a valid-looking record behind the count either.
void CloseTable(DbfTable& table);
// CloseTable without the close: the records are counted and on disk, and the table stays open
// and locked, so that what must happen under the same lock can follow. Then ReleaseTable.
void CommitTable(DbfTable& table);
