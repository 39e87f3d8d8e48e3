#include "dbf/record.hpp"

#include <cstring>
#include <string>

#include "dbf/table.hpp"
#include "platform/console.hpp"
#include "survey/state/state.hpp"

namespace {

struct ResultField {
  const char* name;
  char type;
  uint8_t length;
};

constexpr ResultField kResultFields[] = {
    {"NAME", 'C', 16}, {"FAM", 'C', 16},  {"OTS", 'C', 16},  {"WORK", 'C', 16}, {"SEX", 'C', 1},
    {"YEAR", 'N', 6},  {"ENTRO", 'N', 2}, {"NEYRO", 'N', 2}, {"DOSTO", 'N', 2},
};
constexpr int16_t kResultFieldCount = 9;

// Reused by every survey of the run.
DbfTable ResultTable;

void DefineResultFields(DbfTable& t) {
  t.FieldCount = kResultFieldCount;
  for (int16_t i = 0; i < kResultFieldCount; ++i) {
    const ResultField& f = kResultFields[i];
    DefineField(t, static_cast<int16_t>(i + 1), f.name, f.type, f.length, 0);
  }
}

// Only our own layout is extended: anything else is someone's data we must not touch.
bool IsResultLayout(const DbfTable& t) {
  if (t.FieldCount != kResultFieldCount) return false;
  for (int i = 0; i < kResultFieldCount; ++i) {
    const DbfField& f = t.Fields[i];
    const ResultField& want = kResultFields[i];
    if (std::strncmp(f.Name, want.name, sizeof f.Name) != 0 || f.Type != want.type ||
        f.Length != want.length || f.Decimals != 0)
      return false;
  }
  return true;
}

void ShowWriteError() {
  plat::WriteStr("Write error in " + Survey.OutputDir + "ZR7.DBF");
  plat::WriteLine();
  plat::ReadLine();
}

}  // namespace

bool WriteResultRecord() {
  DbfTable& t = ResultTable;
  const std::string path = Survey.OutputDir + "Zr7.dbf";
  const std::string found = plat::FindFileNoCase(path);
  int16_t record = OpenTable(t, found);
  if (record == kDbfMissing) {
    DefineResultFields(t);
    int16_t made = CreateTable(t, found);
    if (made == 0)
      record = 1;
    else if (made == kDbfExists)  // another station created it a moment ago
      record = OpenTable(t, plat::FindFileNoCase(path));
    else
      record = made;
  }
  if (record > 0 && !IsResultLayout(t)) {
    ReleaseTable(t);
    record = kDbfRefused;
  }
  if (record < 0) {
    ShowWriteError();
    return false;
  }

  const std::string sex(1, Survey.Sex);
  const DbfValue values[kResultFieldCount] = {
      std::string_view(Survey.Surname),
      std::string_view(Survey.FirstName),
      std::string_view(Survey.Patronymic),
      std::string_view(Survey.Workplace),
      std::string_view(sex),
      static_cast<int16_t>(Survey.BirthYear + 1900),
      Survey.Scores.E,
      Survey.Scores.N,
      Survey.Scores.L,
  };
  bool stored = true;
  for (int16_t n = 1; n <= kResultFieldCount; ++n) {
    if (WriteField(t, record, n, values[n - 1]) != 0) {
      stored = false;
      ShowWriteError();
    }
  }
  // A record that did not reach the disk whole is not counted: the header must never
  // promise bytes the file lacks.
  if (!stored) t.Header.RecordCount = static_cast<uint32_t>(record - 1);
  CloseTable(t);
  return stored;
}
