/*
 * Appends one finished survey as a row of a dBase table shared between stations, creating the
 * table on first use. AppendRecord opens or creates it, checks the layout, writes the row and
 * commits the count; WriteResultRecord then copies the outcome into the protocol, runs the second
 * sink and closes the file. The file lock spans these steps, so closing earlier would let another
 * station in between. RegisterSink wraps this for callers with a const protocol, and CheckRegister
 * repeats the opening checks without writing.
 */
#include "dbf/record.hpp"

#include <cstring>
#include <string>

#include "dbf/register_fields.hpp"
#include "dbf/table.hpp"
#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace {

constexpr int16_t kResultFieldCount = kRegisterFieldCount;

void DefineResultFields(DbfTable& t) {
  // Set first, because DefineField fails for a field number above FieldCount.
  t.FieldCount = kResultFieldCount;
  for (int16_t i = 0; i < kResultFieldCount; ++i) {
    const RegisterField& f = kRegisterFields[i];
    DefineField(t, static_cast<int16_t>(i + 1), f.Name, f.Type, f.Length, 0);
  }
}

// Only our own layout is extended: anything else is someone's data we must not touch.
bool IsResultLayout(const DbfTable& t) {
  if (t.FieldCount != kResultFieldCount) return false;
  for (int i = 0; i < kResultFieldCount; ++i) {
    const DbfField& f = t.Fields[i];
    const RegisterField& want = kRegisterFields[i];
    // Names compare up to their terminating zero, so bytes another program left behind it do not
    // make the layout differ.
    if (std::strncmp(f.Name, want.Name, sizeof f.Name) != 0 || f.Type != want.Type ||
        f.Length != want.Length || f.Decimals != 0)
      return false;
  }
  return true;
}

RegisterOutcome FromRefusal(DbfRefusal why) {
  switch (why) {
    case DbfRefusal::Locked:
      return RegisterOutcome::Locked;
    case DbfRefusal::NotATable:
      return RegisterOutcome::NotATable;
    case DbfRefusal::Uncounted:
      return RegisterOutcome::Uncounted;
    case DbfRefusal::Full:
      return RegisterOutcome::Full;
    case DbfRefusal::None:
    case DbfRefusal::Unreadable:
      break;
  }
  return RegisterOutcome::Unreadable;
}

}  // namespace

namespace {

// On a normal return the file is still open and locked if the row was stored, or if its write
// failed and the old count was put back; otherwise it is closed. record is a usable row number
// only when the result is Stored.
RegisterResult AppendRecord(DbfTable& t, const Protocol& p, int16_t& record) {
  RegisterResult result;
  result.File = p.OutputDir + "ZR7.DBF";
  const std::string path = p.OutputDir + "Zr7.dbf";
  const std::string found = plat::FindFileNoCase(path);
  record = OpenTable(t, found);
  int16_t made = 0;
  if (record == kDbfMissing) {
    DefineResultFields(t);
    made = CreateTable(t, found);
    // 0 leaves the new table open and locked. kDbfExists comes back with the file closed, so it is
    // opened again, after a fresh search because the other station may have spelled the name in
    // another case.
    if (made == 0)
      record = 1;
    else if (made == kDbfExists)  // another station created it a moment ago
      record = OpenTable(t, plat::FindFileNoCase(path));
    else
      record = made;
  }
  if (record == kDbfMissing) {
    // Missing again after kDbfExists means the file vanished or was emptied between the two calls,
    // which is reported as Unreadable.
    result.What = made == kDbfMissing ? RegisterOutcome::CannotCreate : RegisterOutcome::Unreadable;
    result.Error = t.Error;
    return result;
  }
  if (record < 0) {
    result.What = FromRefusal(t.Refusal);
    result.Error = t.Error;
    return result;
  }
  if (!IsResultLayout(t)) {
    // The refusals above arrive with the file already closed; here it is open and locked.
    ReleaseTable(t);
    result.What = RegisterOutcome::OtherLayout;
    return result;
  }

  // The register keeps CP866 exactly as the form stored it.
  const std::string surname = cp866::GlyphsFromUtf8(p.Surname);
  const std::string firstName = cp866::GlyphsFromUtf8(p.FirstName);
  const std::string patronymic = cp866::GlyphsFromUtf8(p.Patronymic);
  const std::string workplace = cp866::GlyphsFromUtf8(p.Workplace);
  const std::string sex = cp866::GlyphsFromUtf8(p.Sex);
  // Values follow the order of kRegisterFields. The text entries are views, so the strings above
  // must live until WriteRecord returns. The year is cast because an 'N' field without decimals
  // takes only int16_t: 1985 is stored as "  1985" in its 6 bytes.
  const DbfValue values[kResultFieldCount] = {
      std::string_view(surname),
      std::string_view(firstName),
      std::string_view(patronymic),
      std::string_view(workplace),
      std::string_view(sex),
      static_cast<int16_t>(p.BirthYear),
      p.Scores.E,
      p.Scores.N,
      p.Scores.L,
  };
  if (int16_t e = WriteRecord(t, record, values)) {
    result.What = RegisterOutcome::WriteFailed;
    result.Error = e;
  }
  // A record that did not reach the disk whole is not counted: the header must never
  // promise bytes the file lacks.
  if (!result) {
    // Staging had already raised the count to this record. In a table created here (321-byte
    // header, 78-byte rows), if record 5 fails the count returns to 4 and the end mark lands at
    // 321 + 4 * 78 = 633, over the failed row's first byte, which OpenTable accepts next time.
    t.Header.RecordCount = static_cast<uint32_t>(record - 1);
    // Putting the header and the end mark back can fail the same way (a size limit below the
    // file's end); the record's failure is what the operator is told, and the survey goes on.
    try {
      CommitTable(t);
    } catch (const plat::RunError&) {
    }
    return result;
  }
  CommitTable(t);
  return result;
}

}  // namespace

RegisterResult WriteResultRecord(Protocol& p, ProtocolSink* underLock, SinkResult* underLockResult,
                                 DbfTable* table) {
  DbfTable own;
  DbfTable& t = table ? *table : own;
  int16_t record = 0;
  RegisterResult result = AppendRecord(t, p, record);
  // Both fields are set before the second sink runs, so its copy carries them.
  p.RegisterRecord = result ? record : 0;
  p.RegisterStatus = RegisterStatusWord(result.What);
  if (underLock) {
    SinkResult inner = underLock->Store(p);
    if (underLockResult) *underLockResult = inner;
  }
  // The lock goes only now.
  std::string name = t.FileName;
  // Refusals and failed commits have closed the file already.
  if (t.File.fd >= 0)
    if (int e = plat::BinClose(t.File)) plat::Fail(e, "close", name);
  return result;
}

const char* RegisterStatusWord(RegisterOutcome what) {
  switch (what) {
    case RegisterOutcome::Stored:
      return "stored";
    case RegisterOutcome::CannotCreate:
      return "cannot-create";
    case RegisterOutcome::Unreadable:
      return "unreadable";
    case RegisterOutcome::Locked:
      return "locked";
    case RegisterOutcome::NotATable:
      return "not-a-table";
    case RegisterOutcome::OtherLayout:
      return "layout";
    case RegisterOutcome::Uncounted:
      return "uncounted";
    case RegisterOutcome::Full:
      return "full";
    case RegisterOutcome::WriteFailed:
      return "io";
  }
  return "io";
}

SinkResult RegisterSink::Store(const Protocol& p) {
  stored_ = p;
  // Cleared so that a run without a second sink does not show an earlier result.
  inner_ = {};
  register_ = WriteResultRecord(stored_, underLock_, &inner_, table_);
  SinkResult r;
  r.File = register_.File;
  r.Record = stored_.RegisterRecord;
  r.Status = stored_.RegisterStatus;
  if (!register_) {
    r.What = register_.What == RegisterOutcome::WriteFailed ? SinkResult::Outcome::Failed
                                                            : SinkResult::Outcome::Refused;
    r.Reason = cp866::ToUtf8(RegisterReasonText(register_));
  }
  return r;
}

RegisterResult CheckRegister(const std::string& outputDir) {
  DbfTable t;
  RegisterResult result;
  result.File = outputDir + "ZR7.DBF";
  const int16_t record = OpenTable(t, plat::FindFileNoCase(outputDir + "Zr7.dbf"));
  // A missing or locked register keeps the default Stored.
  if (record > 0) {
    if (!IsResultLayout(t)) result.What = RegisterOutcome::OtherLayout;
    // CloseTable would rewrite the header and its date.
    ReleaseTable(t);
  } else if (record != kDbfMissing && t.Refusal != DbfRefusal::Locked) {
    result.What = FromRefusal(t.Refusal);
    result.Error = t.Error;
  }
  return result;
}

std::string RegisterReasonText(const RegisterResult& r) {
  const std::string detail = ": "_cp.str() + plat::ErrorWords(r.Error) + "."_cp.str();
  switch (r.What) {
    case RegisterOutcome::Stored:
      return {};
    case RegisterOutcome::CannotCreate:
      return "Регистр не создаётся"_cp.str() + detail;
    case RegisterOutcome::Unreadable:
      return "Регистр не открывается"_cp.str() + detail;
    case RegisterOutcome::Locked:
      // The 10 seconds repeat kLockWaitMs in the table code; change them together.
      return "Регистр дольше 10 с занят другой станцией: эта запись в него не внесена."_cp;
    case RegisterOutcome::NotATable:
      return "Файл не является таблицей dBase III: укажите другую папку вывода."_cp;
    case RegisterOutcome::OtherLayout:
      return "Поля таблицы не совпадают с полями регистра: укажите другую папку вывода."_cp;
    case RegisterOutcome::Uncounted:
      return "За последней учтённой записью в файле есть ещё данные: чтобы не затереть их, "
             "запись не внесена."_cp;
    case RegisterOutcome::Full:
      return "Регистр полон (32767 записей): новая папка вывода начнёт новый регистр."_cp;
    case RegisterOutcome::WriteFailed:
      return "Запись не внесена"_cp.str() + detail;
  }
  return {};
}
