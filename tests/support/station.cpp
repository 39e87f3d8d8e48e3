#include "tests/support/station.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void ChooseItem(test::ScriptedBackend& s, int item) {
  for (int i = 0; i < 4; ++i) s.Up();
  for (int i = 1; i < item; ++i) s.Down();
  s.Enter();
}

void ScriptSurvey(test::ScriptedBackend& s, const Respondent& r,
                  const std::array<int, 57>& answers) {
  // The form takes no empty sex or year: "" stands for Ж and 1991.
  const std::string sex = r.sex.empty() ? ";" : r.sex;
  for (const std::string* f : {&r.surname, &r.firstName, &r.patronymic, &sex, &r.workplace}) {
    s.Keys(*f);
    s.Enter();
  }
  s.Keys(r.year.empty() ? "1991" : r.year);
  s.Enter();
  s.Enter();  // the instruction
  for (int a : answers) {
    if (a == 2) s.Down();
    s.Enter();
  }
}

std::array<int, 57> AllAnswers(int code) {
  std::array<int, 57> a;
  a.fill(code);
  return a;
}

void ScriptShowResults(test::ScriptedBackend& s) {
  s.Key(' ');
  s.Key(' ');
}

std::string RunCommand(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

}  // namespace test
