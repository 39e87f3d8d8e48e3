// The register of all surveys: one record per finished survey appended to ZR7.DBF in the
// output folder.
#pragma once
#include <cstdint>
#include <string>

// What became of a survey's record; everything but Stored leaves the file as it was.
enum class RegisterOutcome : uint8_t {
  Stored,
  CannotCreate,  // no register there and none can be made (Error tells the code)
  Unreadable,    // there but cannot be opened or read (Error)
  Locked,        // another station held it past the wait
  NotATable,     // the file is not a dBase III table
  OtherLayout,   // a table with other fields than the register's
  Uncounted,     // the file holds records past its count
  Full,          // 32 767 records, the most a register can count
  WriteFailed,   // writing the record failed (Error)
};

struct RegisterResult {
  RegisterOutcome What = RegisterOutcome::Stored;
  int Error = 0;     // the I/O error code, where one failed
  std::string File;  // the register's path as the operator knows it
  operator bool() const { return What == RegisterOutcome::Stored; }  // NOLINT: stored or not
};

// Appends the record of the survey in Survey and says what happened; it draws nothing.
RegisterResult WriteResultRecord();

// Whether the register in the output folder could take a record, changing nothing: Stored
// when it can (or when there is none yet, or another station holds it just now).
RegisterResult CheckRegister();

// Why the record was not stored, in words the operator can act on (CP866); empty when stored.
std::string RegisterReasonText(const RegisterResult& r);
