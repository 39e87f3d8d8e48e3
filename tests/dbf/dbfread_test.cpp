// The register as an independent dBase reader sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "dbf/record.hpp"
#include "tests/dbf/dbf_fixture.hpp"

namespace {

constexpr const char* kReader = R"(import sys
import dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp866')
print('records', len(t), t.date.isoformat())
for f in t.fields:
    print(f.name, f.type, f.length, f.decimal_count)
for r in t:
    print('|'.join(repr(v) for v in r.values()))
)";

// Runs the reader on path; its output, or a failure naming what went wrong.
std::string ReadWithDbfread(const std::string& dir, const std::string& path) {
  const std::string script = dir + "read.py";
  dbftest::WriteBytes(script, kReader);
  std::string cmd = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script + "' '" + path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run /usr/bin/python3";
    return {};
  }
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << "the reader failed (is python3-dbfread installed?):\n" << out;
  return out;
}

class DbfreadTest : public dbftest::DbfTest {};

TEST_F(DbfreadTest, ARegisterOfTwoSurveysReadsBack) {
  test::Script().clock = {2024, 2, 29, 4, 9, 0, 0, 0};
  SetRespondent("Иванов"_cp, "Пётр"_cp, "Сергеевич"_cp, "Завод"_cp, kSexMale, 5, 7, 15, 2);
  ASSERT_TRUE(WriteResultRecord(survey));
  SetRespondent("Щербакова-Ёлкина"_cp.str().substr(0, 15), "Анна"_cp, ""_cp, "НИИ №7"_cp,
                kSexFemale, 87, 24, 0, 9);
  ASSERT_TRUE(WriteResultRecord(survey));

  const std::string expected =
      "records 2 2024-02-29\n"
      "NAME C 16 0\n"
      "FAM C 16 0\n"
      "OTS C 16 0\n"
      "WORK C 16 0\n"
      "SEX C 1 0\n"
      "YEAR N 6 0\n"
      "ENTRO N 2 0\n"
      "NEYRO N 2 0\n"
      "DOSTO N 2 0\n"
      "'Иванов'|'Пётр'|'Сергеевич'|'Завод'|'М'|1905|7|15|2\n"
      "'Щербакова-Ёлкин'|'Анна'|''|'НИИ №7'|'Ж'|1987|24|0|9\n";
  EXPECT_EQ(ReadWithDbfread(dir_, Register()), expected);
}

}  // namespace
