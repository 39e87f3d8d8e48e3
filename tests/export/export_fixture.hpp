// Shared by the export tests: a temporary folder per test, protocol databases made through
// sqlite with the agreed schema, registers made by the station's own writer or as raw bytes,
// the built program run as a child, and independent readers run through /usr/bin/python3.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "survey/item_set.hpp"

namespace exptest {

struct Person {
  std::string Surname = "Иванов", FirstName = "Пётр", Patronymic = "Сергеевич";
  std::string Workplace = "Завод";
  bool Male = true;
  int BirthYear = 1980;
};

// One survey of a protocol database.
struct Stored {
  std::string Id;
  std::string Started = "2026-03-01T09:00:00.000Z";
  int OffsetMin = 180;
  std::string Host = "st1";
  Person Who;
  int E = 12, N = 10, L = 3;
  std::array<int, 57> Answers{};  // 1 Да, 0 Нет
  std::array<int, 57> Ms{};
  std::array<int, 57> Moves{};
  int RegisterRecord = 0;  // 0 stores NULL
};

// A survey id of the stored form, numbered.
std::string SurveyId(int n);

// A survey with alternating answers taking 3 s each.
Stored MakeSurvey(const std::string& id, const Person& who = {});

// Creates path with the agreed schema and these surveys.
void MakeDb(const std::string& path, const std::vector<Stored>& surveys);

// A register as the station writes it, one record per person with the scores given.
struct Registered {
  Person Who;
  int E = 12, N = 10, L = 3;
};
void MakeRegister(const std::string& folder, const std::vector<Registered>& rows);

// A built-in item's text as the station shows it, its screen lines joined.
std::string ItemText(int n);
// An institution's own set, as its zr7.items gives it: the built-in texts with items 1 and 5
// reworded ("Лабораторный вопрос один?", "Лабораторный вопрос пять, в две строки?").
const ItemSet& LabItemSet();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

struct Ran {
  int Status = -1;
  std::string Out, Err;
};
// The built zr7-export with these arguments, no shell between.
Ran Export(const std::vector<std::string>& args);
// /usr/bin/python3 running script with these arguments; its standard output.
Ran Python(const std::string& script, const std::vector<std::string>& args);
// Runs a program with arguments (no shell), capturing its output.
Ran Spawn(const std::vector<std::string>& argv);

// The variable labels PSPP's dictionary shows for these variables of a system file, one
// "name=label" line each.
Ran PsppLabels(const std::string& sav, const std::string& variables);

// What a reader must find: the number of rows and chosen cells (row from 0, column, text).
struct Expect {
  int Rows = -1;
  struct At {
    int Row;
    std::string Column, Text;
  };
  std::vector<At> Cells;
  std::string Json() const;
};
// Runs reader (one of readers.hpp, then its check) on file; extra arguments follow the JSON.
void ReadBack(const char* reader, const std::string& file, const Expect& e,
              const std::vector<std::string>& extra = {});

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A folder (created) or file below this test's temporary folder.
  std::string Dir(const std::string& name);
  std::string Path(const std::string& name) const { return dir_ + name; }
  std::string dir_;
};

}  // namespace exptest
