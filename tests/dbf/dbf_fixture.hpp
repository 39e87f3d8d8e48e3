// Shared by the register tests: a temporary folder per test, file bytes, little-endian fields.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/files.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/temp_folder.hpp"

namespace dbftest {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

inline uint32_t Get32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + i))); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
inline uint16_t Get16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1))
                                                                    << 8);
}
inline void Put32(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>(v >> (8 * i));
}
inline void Put16(std::string& b, std::size_t at, uint16_t v) {
  b.at(at) = static_cast<char>(v);
  b.at(at + 1) = static_cast<char>(v >> 8);
}

inline std::string Padded(std::string_view s, std::size_t width) {
  std::string r(s.substr(0, width));
  r.resize(width, ' ');
  return r;
}

// The whole screen as one CP866 string, row after row.
inline std::string Screen() {
  std::string s;
  for (int y = 1; y <= 25; ++y) s += test::Text(y);
  return s;
}

class DbfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshMachine();
    survey = Protocol{};
    survey.OutputDir = dir_;
  }
  void TearDown() override { plat::SetFileFaultHook(nullptr); }

  std::string Path(const std::string& name) const { return dir_ + name; }
  std::string Register() const { return dir_ + "Zr7.dbf"; }
  std::string WriteErrorText() const { return "Write error in " + survey.OutputDir + "ZR7.DBF"; }

  // The particulars as the form gives them (CP866, the year less 1900) and the scores.
  void SetRespondent(std::string_view surname, std::string_view first, std::string_view patronymic,
                     std::string_view work, char sex, int16_t birthYear, int16_t e, int16_t n,
                     int16_t l) {
    survey.Surname = cp866::ToUtf8(surname);
    survey.FirstName = cp866::ToUtf8(first);
    survey.Patronymic = cp866::ToUtf8(patronymic);
    survey.Workplace = cp866::ToUtf8(work);
    survey.Sex = cp866::ToUtf8(std::string(1, sex));
    survey.BirthYear = 1900 + birthYear;
    survey.Scores = {e, n, l};
  }

  Protocol survey;  // the survey whose record is written

  test::TempFolder folder_{"zr7dbf"};
  std::string dir_ = folder_.path();
};

}  // namespace dbftest
