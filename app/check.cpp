#include "app/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "dbf/reader.hpp"
#include "dbf/register_fields.hpp"
#include "platform/cp866.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "store/pg_outbox.hpp"
#include "store/protocol_db.hpp"

namespace {

struct RegisterRow {
  std::string Surname, FirstName, Patronymic, Workplace, Sex;  // UTF-8, trailing blanks cut
  int BirthYear = 0, E = 0, N = 0, L = 0;
  bool Deleted = false;
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// The register's records as counted by its header; fields found by name.
bool ReadRegister(const std::string& path, std::vector<RegisterRow>& rows, std::string& why) {
  // Read only: the check never needs to write the register, which may be write-protected.
  DbfReader reader;
  if (DbfFault f = reader.Open(path); f != DbfFault::None) {
    why = f == DbfFault::NotAFile
              ? "is not a regular file"
              : std::string(f == DbfFault::CannotOpen ? "cannot be opened: " : "cannot be read: ") +
                    DbfFaultText(f, reader);
    return false;
  }
  int at[kRegisterFieldCount];
  for (int k = 0; k < kRegisterFieldCount; ++k)
    if ((at[k] = reader.FindField(kRegisterFields[k].Name)) < 0) {
      why = std::string("has no field ") + kRegisterFields[k].Name;
      return false;
    }
  const uint32_t count = reader.Header().RecordCount;
  if (count > reader.HeldRecords()) {
    why = "counts " + std::to_string(count) + " records but holds " +
          std::to_string(reader.HeldRecords());
    return false;
  }
  std::string record;
  for (uint32_t r = 1; r <= count; ++r) {
    if (!reader.ReadRecord(r, record)) {
      why = std::string("cannot be read: ") + std::strerror(reader.Error());
      return false;
    }
    auto text = [&](int k) {
      return cp866::ToUtf8(Trim(std::string(reader.Value(record, at[k]))));
    };
    auto number = [&](int k) { return std::atoi(Trim(text(k)).c_str()); };
    RegisterRow row;
    row.Deleted = record[0] != ' ';
    row.Surname = text(kRegSurname);
    row.FirstName = text(kRegFirstName);
    row.Patronymic = text(kRegPatronymic);
    row.Workplace = text(kRegWorkplace);
    row.Sex = text(kRegSex);
    row.BirthYear = number(kRegBirthYear);
    row.E = number(kRegE);
    row.N = number(kRegN);
    row.L = number(kRegL);
    rows.push_back(row);
  }
  return true;
}

std::string Differences(const Protocol& p, const RegisterRow& r) {
  std::string d;
  auto differ = [&](const char* what, const std::string& a, const std::string& b) {
    if (a != b)
      d += std::string(d.empty() ? "" : ", ") + what + ": database '" + a + "', register '" + b +
           "'";
  };
  differ("surname", p.Surname, r.Surname);
  differ("first name", p.FirstName, r.FirstName);
  differ("patronymic", p.Patronymic, r.Patronymic);
  differ("workplace", p.Workplace, r.Workplace);
  differ("sex", p.Sex, r.Sex);
  differ("birth year", std::to_string(p.BirthYear), std::to_string(r.BirthYear));
  differ("E", std::to_string(p.Scores.E), std::to_string(r.E));
  differ("N", std::to_string(p.Scores.N), std::to_string(r.N));
  differ("L", std::to_string(p.Scores.L), std::to_string(r.L));
  return d;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Names and answers of health data: a station file every user may read is worth a warning.
void WarnIfOthersRead(const std::string& path, std::string& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH))
    out += "warning: " + path + " can be read by every user of this machine (chmod o-rwx)\n";
}

int Check(const std::string& given, std::string& out);

}  // namespace

// Stored names may hold control codes: every line is shown with them as visible escapes.
int CheckOutputDir(const std::string& given, std::string& out) {
  std::string raw;
  int code = Check(given, raw);
  out += plat::VisibleLines(raw);
  return code;
}

namespace {

// The survey's start as stored; a stored start that is not a time was read as zero (1970).
std::string When(const Protocol& p) {
  return p.StartedUtcMs == 0 ? "start unreadable" : UtcText(p.StartedUtcMs);
}

int Check(const std::string& given, std::string& out) {
  std::string dir = given;
  struct stat st {};
  if (!dir.empty() && dir.back() != '/' && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    dir += '/';
  const std::string regPath = plat::FindFileNoCase(dir + "Zr7.dbf");
  const std::string dbPath = dir + kProtocolDbName;
  std::vector<RegisterRow> rows;
  std::vector<Protocol> protocols;
  std::vector<std::string> faults;  // per protocol: what in its rows no station writes
  std::string why;
  const bool haveReg = Exists(regPath), haveDb = Exists(dbPath);
  if (!haveReg && !haveDb) {
    out += "no register and no protocol database in '" + dir + "'\n";
    return 2;
  }
  for (const std::string& f :
       {regPath, dbPath, dbPath + "-journal", plat::FindFileNoCase(dir + "zr7.dat")})
    WarnIfOthersRead(f, out);
  if (haveReg && !ReadRegister(regPath, rows, why)) {
    out += regPath + ": " + why + "\n";
    return 2;
  }
  if (haveDb) {
    std::string integrity;
    DbFault f = CheckProtocolDb(dbPath, integrity);
    if (f == DbFault::None) f = LoadProtocols(dbPath, protocols, &why, &faults);
    if (f != DbFault::None) {
      out += dbPath + ": " + DbFaultWord(f) + ": " + (integrity.empty() ? why : integrity) + "\n";
      return 2;
    }
  }

  int problems = 0;
  std::map<int32_t, const Protocol*> byRecord;
  int notInRegister = 0, abandoned = 0;
  // What to do about each kind of difference, said once after the first of its kind.
  std::map<std::string, bool> advised;
  auto advise = [&](const std::string& kind, const std::string& text) {
    if (!advised[kind]) out += "  what to do: " + text + "\n";
    advised[kind] = true;
  };
  for (std::size_t k = 0; k < protocols.size(); ++k) {
    const Protocol& p = protocols[k];
    if (!faults[k].empty()) {
      ++problems;
      out += "survey " + p.Id + " (" + When(p) +
             "): zr7.db holds what no station writes: " + faults[k] + "\n";
      advise("damaged row",
             "the file was changed outside the station; the survey's report in zr7.dat shows "
             "what was given");
    }
    if (p.AbandonedAt > 0) {
      // Abandoned surveys belong in the database only.
      ++abandoned;
      out += "note: survey " + p.Id + " (" + When(p) + ") was abandoned at item " +
             std::to_string(p.AbandonedAt) + "; only the database keeps it\n";
      continue;
    }
    if (p.RegisterRecord <= 0) {
      // Refused by the register when it was written, and the protocol says why.
      ++notInRegister;
      out += "note: survey " + p.Id + " (" + When(p) + ") is not in the " +
             "register: " + p.RegisterStatus + "\n";
      continue;
    }
    if (auto [it, fresh] = byRecord.emplace(p.RegisterRecord, &p); !fresh) {
      ++problems;
      out += "survey " + p.Id + " and survey " + it->second->Id + " both name register record " +
             std::to_string(p.RegisterRecord) + "\n";
      advise("shared",
             "the register was replaced or copied from another folder; keep the "
             "register of this folder and compare the two surveys' reports in zr7.dat");
      continue;
    }
    if (static_cast<std::size_t>(p.RegisterRecord) > rows.size()) {
      ++problems;
      out += "survey " + p.Id + " (" + When(p) + ", " + p.Surname +
             ") is in the database only: the register has no record " +
             std::to_string(p.RegisterRecord) + "\n";
      advise("database only",
             "the station stopped between the two writes, or the register was cut short; the "
             "database's protocol is whole: type its particulars and scores into the register "
             "with a dBase program if the register must hold it");
      continue;
    }
    const RegisterRow& r = rows[static_cast<std::size_t>(p.RegisterRecord) - 1];
    if (std::string d = Differences(p, r); !d.empty()) {
      ++problems;
      out += "survey " + p.Id + " differs from register record " +
             std::to_string(p.RegisterRecord) + ": " + d + "\n";
      advise("differs",
             "the station writes both from one survey, so one file was edited since; the "
             "report in zr7.dat shows what was given, correct the other file to match it");
    }
  }
  if (haveDb)
    for (const pg::Outbox::Refusal& r : pg::Outbox(dbPath).Refused())
      out += "note: survey " + r.Id + " (" + r.StartedUtc + ") " +
             (r.Local ? "was not sent to the central server, and is kept here only: "
                      : "was refused by the central server and is kept here only: ") +
             r.Reason + "\n";
  for (std::size_t k = 1; k <= rows.size(); ++k) {
    if (byRecord.count(static_cast<int32_t>(k)) || rows[k - 1].Deleted) continue;
    ++problems;
    out += "register record " + std::to_string(k) + " (" + rows[k - 1].Surname +
           ") is in the register only: no protocol in the database\n";
    advise("register only",
           "the database could not be written then (the station showed why), or the record "
           "came from an older station; the register's record stands, nothing to mend");
  }
  out += std::to_string(rows.size()) + " register records, " + std::to_string(protocols.size()) +
         " protocols (" + std::to_string(notInRegister) + " refused by the register, " +
         std::to_string(abandoned) + " abandoned), " + std::to_string(problems) +
         (problems == 1 ? " problem\n" : " problems\n");
  return problems ? 1 : 0;
}

}  // namespace
