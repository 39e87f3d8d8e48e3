// Shared by the reliability tests: temporary folders, forked stations, a strict reader of the
// register, the peer reader (python3-dbfread) and the survey samples the stations store.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "results/report.hpp"
#include "survey/state/state.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/temp_folder.hpp"

namespace rel {

inline constexpr std::size_t kHeaderLen = 321;
inline constexpr std::size_t kRecordLen = 78;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Get32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
inline uint16_t Get16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir : public test::TempFolder {
 public:
  TempDir() : test::TempFolder("zr7rel", std::nothrow) {}
};

// ---- survey samples: distinct data per station and index ----

struct Sample {
  std::string surname, firstName, patronymic, workplace;
  char sex;
  int16_t birthYear, e, n, l;
};

inline Sample MakeSample(int station, int index) {
  Sample s;
  s.surname = "Ф"_cp.str() + std::to_string(station) + "Н"_cp.str() + std::to_string(index);
  s.firstName = "Имя"_cp.str() + std::to_string(index % 97);
  s.patronymic = "Отч"_cp.str() + std::to_string(station);
  s.workplace = "Цех №"_cp.str() + std::to_string(station * 1000 + index);
  s.sex = (station + index) % 2 ? kSexMale : kSexFemale;
  s.birthYear = static_cast<int16_t>(5 + index % 90);
  s.e = static_cast<int16_t>((station * 3 + index) % 25);
  s.n = static_cast<int16_t>(index % 25);
  s.l = static_cast<int16_t>(index / 25 % 10);
  return s;
}

// The sample as the respondent form leaves it in the survey state.
inline void UseSample(const Sample& s, SurveyState& form) {
  form.Surname = s.surname;
  form.FirstName = s.firstName;
  form.Patronymic = s.patronymic;
  form.Workplace = s.workplace;
  form.Sex = s.sex;
  form.BirthYear = s.birthYear;
  form.Scores = {s.e, s.n, s.l};
}

// The sample as the protocol of a survey kept in outputDir.
inline Protocol ProtocolOf(const Sample& s, const std::string& outputDir) {
  SurveyState form;
  UseSample(s, form);
  Protocol p;
  TakeParticulars(p, form);
  p.Scores = form.Scores;
  p.OutputDir = outputDir;
  return p;
}

inline std::string Padded(const std::string& s, std::size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}
inline std::string Right(long v, std::size_t width) {
  std::string r = std::to_string(v);
  return r.size() < width ? std::string(width - r.size(), ' ') + r : r;
}

// The 78 bytes of the sample's record, deletion flag included.
inline std::string RecordBytes(const Sample& s) {
  return " " + Padded(s.surname, 16) + Padded(s.firstName, 16) + Padded(s.patronymic, 16) +
         Padded(s.workplace, 16) + std::string(1, s.sex) + Right(s.birthYear + 1900, 6) +
         Right(s.e, 2) + Right(s.n, 2) + Right(s.l, 2);
}

// How the peer reader prints the sample (see DbfreadRecords).
inline std::string DbfreadLine(const Sample& s) {
  return cp866::ToUtf8(s.surname) + "|" + cp866::ToUtf8(s.firstName) + "|" +
         cp866::ToUtf8(s.patronymic) + "|" + cp866::ToUtf8(s.workplace) + "|" +
         cp866::ToUtf8(std::string(1, s.sex)) + "|" + std::to_string(s.birthYear + 1900) + "|" +
         std::to_string(s.e) + "|" + std::to_string(s.n) + "|" + std::to_string(s.l);
}

// The report WriteReport gives for the survey on this machine's clock.
inline std::string ReportText(const Protocol& survey) {
  plat::TextFile f;
  if (plat::TextRewrite(f, "/dev/null") != 0) return {};
  WriteReport(f, survey);
  std::string text = f.out;  // still buffered: a report is far below one block
  plat::TextClose(f);
  return text;
}

// ---- the strict reader ----

// The register as a reader that trusts its header sees it. problem is empty when the file is a
// sound table: our header and nine descriptors, every counted record present with the flag of a
// valid or a deleted record, and after them the end mark (perhaps followed by the rest of a
// record that failed to be stored), the end of the file, or the one record a stopped station
// was appending, flagged deleted.
struct RegisterView {
  std::string problem;
  uint32_t count = 0;
  std::vector<std::string> records;  // the counted records, 78 bytes each
};

inline const std::string& ExpectedDescriptors() {
  static const std::string d = [] {
    struct F {
      const char* name;
      char type;
      int length;
    };
    const F fields[] = {{"NAME", 'C', 16}, {"FAM", 'C', 16},  {"OTS", 'C', 16},
                        {"WORK", 'C', 16}, {"SEX", 'C', 1},   {"YEAR", 'N', 6},
                        {"ENTRO", 'N', 2}, {"NEYRO", 'N', 2}, {"DOSTO", 'N', 2}};
    std::string s;
    uint32_t offset = 0;
    for (const F& f : fields) {
      std::string b(32, '\0');
      b.replace(0, std::char_traits<char>::length(f.name), f.name);
      b[11] = f.type;
      for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<char>(offset >> (8 * i));
      b[16] = static_cast<char>(f.length);
      s += b;
      offset += static_cast<uint32_t>(f.length);
    }
    return s + "\r";
  }();
  return d;
}

inline RegisterView ReadRegister(const std::string& bytes) {
  RegisterView v;
  auto bad = [&](std::string why) {
    v.problem = std::move(why);
    return v;
  };
  if (bytes.size() < kHeaderLen)
    return bad("shorter than the header: " + std::to_string(bytes.size()));
  if (bytes[0] != 3) return bad("version byte");
  if (Get16(bytes, 8) != kHeaderLen || Get16(bytes, 10) != kRecordLen) return bad("lengths");
  if (bytes.compare(12, 20, std::string(20, '\0')) != 0) return bad("reserved bytes");
  if (bytes.compare(32, kHeaderLen - 32, ExpectedDescriptors()) != 0) return bad("descriptors");
  v.count = Get32(bytes, 4);
  const std::size_t end = kHeaderLen + std::size_t{v.count} * kRecordLen;
  if (bytes.size() < end) return bad("count " + std::to_string(v.count) + " beyond the file");
  for (uint32_t i = 0; i < v.count; ++i) {
    std::string r = bytes.substr(kHeaderLen + i * kRecordLen, kRecordLen);
    // Deleted ones count too: a station stopped while committing leaves its record so.
    if (r[0] != ' ' && r[0] != '*') return bad("record " + std::to_string(i + 1) + " flag");
    v.records.push_back(std::move(r));
  }
  if (bytes.size() > end) {
    const char after = bytes[end];
    if (after == '\x1A') {
      // Readers stop at the mark; what follows can only be the rest of a record not stored.
      if (bytes.size() > end + kRecordLen) return bad("a record's worth after the end mark");
    } else if (after == '*') {
      // The record a stopped station was appending: flagged deleted until it is counted.
      if (bytes.size() > end + kRecordLen + 1) return bad("more than one record after the count");
    } else {
      return bad("byte " + std::to_string(static_cast<uint8_t>(after)) + " after the records");
    }
  }
  return v;
}

// ---- the peer reader ----

struct DbfreadResult {
  int status = -1;
  std::string output;
  std::vector<std::string> lines;  // one per record, fields joined by '|' (see DbfreadLine)
  int header = -1;                 // the count in the header as dbfread reads it
};

// python3-dbfread's view: first line "count header-count deleted", then one line per record.
inline DbfreadResult DbfreadRecords(const std::string& path) {
  DbfreadResult r;
  const std::string cmd =
      "/usr/bin/python3 -c 'import dbfread,sys\n"
      "t=dbfread.DBF(sys.argv[1],encoding=\"cp866\")\n"
      "rs=list(t)\n"
      "print(len(rs), t.header.numrecords, len(t.deleted))\n"
      "for x in rs: print(\"|\".join(str(v) for v in x.values()))' '" +
      path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  std::istringstream in(r.output);
  std::string line;
  int count = -1, deleted = -1;
  if (std::getline(in, line)) std::sscanf(line.c_str(), "%d %d %d", &count, &r.header, &deleted);
  while (std::getline(in, line)) r.lines.push_back(line);
  if (count != static_cast<int>(r.lines.size())) r.status = r.status ? r.status : -2;
  return r;
}

// ---- forked stations ----

// Runs body in a child process on a machine of its own; the child ends with _exit (never back
// into the test runner): 0 when body returned true, 1 when false, 2 on a run-time error, 3 on
// anything else. It dies with the test process.
inline pid_t Spawn(const std::function<bool()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int code = 3;
  try {
    test::FreshMachine();
    code = body() ? 0 : 1;
  } catch (const plat::RunError& e) {
    std::fprintf(stderr, "child: %s\n", plat::RunErrorText(e).c_str());
    code = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
  } catch (...) {
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// The child's exit code, or 128 + the signal that ended it.
inline int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace rel
