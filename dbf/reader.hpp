// dBase III tables read without changing them: the header, the field list and the records.
// The same checks decide whether the writer extends a table and whether a reader takes it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes 0..31 of the file.
struct DbfHeader {
  uint8_t Version = 0;  // 03h
  uint8_t Year = 0;     // year of last update - 1900
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint32_t RecordCount = 0;
  uint16_t HeaderLength = 0;  // 32 + 32 * FieldCount + 1
  uint16_t RecordLength = 0;  // 1 + sum of the field lengths
  uint8_t Reserved[20] = {};
};
static_assert(sizeof(DbfHeader) == 32);

// One field descriptor, 32 bytes as in the file.
struct DbfField {
  char Name[11] = {};   // zero-padded
  char Type = 0;        // 'C', 'N', 'L' or 'D'
  uint32_t Offset = 0;  // within the record's field bytes (after the deletion flag)
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  uint8_t Reserved[14] = {};
};
static_assert(sizeof(DbfField) == 32);

inline constexpr int kDbfMaxFields = 64;

// Why a file is not a table that can be read.
enum class DbfFault : uint8_t {
  None,
  CannotOpen,     // Error() tells the code
  NotAFile,       // a folder, a device, a pipe
  CannotRead,     // a read failed (Error())
  TooShort,       // shorter than a header
  Version,        // not a dBase III table without memo
  HeaderLength,   // the header length fits no list of 1..64 fields
  HeaderPastEnd,  // the file ends inside the header
  NoEndOfFields,  // no end mark after the field list
  FieldType,      // a field of a type other than C, N, L, D (BadField())
  FieldLength,    // a field of length 0 (BadField())
  RecordLength,   // the fields do not add up to the record length
};

DbfHeader UnpackDbfHeader(const uint8_t* p);  // 32 bytes
bool DbfKnownType(char type);                 // C, N, L or D
// Version and header length, for a file of size bytes.
DbfFault CheckDbfHeader(const DbfHeader& h, uint64_t size);
// The field list: list holds bytes 32 to HeaderLength - 1 of the file, its end mark last.
// fields gets the descriptors, each offset from the lengths before it (other writers store 0
// or count the deletion flag); badField the number of the field at fault.
DbfFault ReadDbfFields(const DbfHeader& h, std::string_view list, std::vector<DbfField>& fields,
                       int& badField);

class DbfReader {
 public:
  DbfReader() = default;
  DbfReader(const DbfReader&) = delete;
  DbfReader& operator=(const DbfReader&) = delete;
  ~DbfReader() { Close(); }

  // Opens a regular file read-only, without waiting on it or locking it, and reads the header
  // and the field list. On a fault the file is closed again.
  DbfFault Open(const std::string& path);
  void Close();

  const DbfHeader& Header() const { return header_; }
  const std::vector<DbfField>& Fields() const { return fields_; }
  // The index of the field of this name in any letter case, or -1.
  int FindField(std::string_view name) const;
  uint64_t Size() const { return size_; }
  // Records wholly in the file, counted by the header or not.
  uint64_t HeldRecords() const { return held_; }

  // Record n (1..HeldRecords()), its deletion flag first; false when the read failed.
  bool ReadRecord(uint64_t n, std::string& record);
  // The bytes after the last whole record: an end mark, or what there is of a torn record.
  bool ReadTail(std::string& tail);
  // The bytes of field index in a record from ReadRecord.
  std::string_view Value(std::string_view record, int index) const {
    const DbfField& f = fields_[static_cast<std::size_t>(index)];
    return record.substr(1 + f.Offset, f.Length);
  }

  int Error() const { return error_; }
  int BadField() const { return badField_; }

 private:
  bool ReadAt(uint64_t at, std::size_t n, char* out);

  int fd_ = -1;
  DbfHeader header_;
  std::vector<DbfField> fields_;
  uint64_t size_ = 0, held_ = 0;
  int error_ = 0, badField_ = 0;
  // Records are read a block at a time: [bufferFirst_, bufferFirst_ + count) of them.
  std::string buffer_;
  uint64_t bufferFirst_ = 0;
};

// What is wrong, in words to follow "cannot be read: " ("header length 99 fits no list ...").
std::string DbfFaultText(DbfFault f, const DbfReader& r);
