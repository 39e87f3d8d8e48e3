// The register's fields, in the order the station defines them. Every reader and the writer of
// ZR7.DBF take them from here.
#pragma once
#include <cstdint>

struct RegisterField {
  const char* Name;
  char Type;
  uint8_t Length;
};

// Indexes into kRegisterFields. NAME holds the surname and FAM the first name.
enum RegisterFieldIndex : int {
  kRegSurname,
  kRegFirstName,
  kRegPatronymic,
  kRegWorkplace,
  kRegSex,
  kRegBirthYear,
  kRegE,
  kRegN,
  kRegL,
  kRegisterFieldCount
};

inline constexpr RegisterField kRegisterFields[kRegisterFieldCount] = {
    {"NAME", 'C', 16}, {"FAM", 'C', 16},  {"OTS", 'C', 16},  {"WORK", 'C', 16}, {"SEX", 'C', 1},
    {"YEAR", 'N', 6},  {"ENTRO", 'N', 2}, {"NEYRO", 'N', 2}, {"DOSTO", 'N', 2},
};
