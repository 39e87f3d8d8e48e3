// One survey as the export reads it from any source: a protocol database, a register, or a
// central database. Text is UTF-8.
#pragma once
#include <array>
#include <climits>
#include <cstdint>
#include <string>

namespace zexp {

inline constexpr int kItems = 57;
// The longest item time read as sound: what a millisecond count of 32 bits held.
inline constexpr int64_t kMaxItemUs = int64_t{INT32_MAX} * 1000;

struct ItemTexts;

struct SurveyRow {
  std::string SurveyId;   // empty for a register row without a protocol
  bool HasTimes = false;  // start, end, offset and duration are known
  int64_t StartedUtcMs = 0;
  int64_t EndedUtcMs = 0;
  int32_t UtcOffsetMin = 0;
  int64_t DurationMs = 0;
  std::string Station;
  std::string ItemSet, ItemSetSha256;  // the item texts shown; empty when not known
  const ItemTexts* Texts = nullptr;    // that set's texts, where the source holds them

  std::string Surname, FirstName, Patronymic, Workplace;
  bool Male = false;  // "М"; the station takes anything else for "Ж"
  int BirthYear = 0;
  int E = 0, N = 0, L = 0;

  bool HasItems = false;                    // all 57 answers and times are known
  std::array<int8_t, kItems + 1> Answer{};  // [1..57]: 1 = Да, 0 = Нет
  std::array<int64_t, kItems + 1> Us{};     // response time of each item, microseconds
  std::array<int32_t, kItems + 1> Ms{};     // the same rounded to milliseconds
  bool HasMoves = false;                    // protocol databases keep the bar moves per item
  std::array<int32_t, kItems + 1> Moves{};

  // What only a protocol database keeps; empty or -1 elsewhere.
  std::string Operator, Version;
  int8_t Shown = -1, Printed = -1;  // results shown on screen, printed: 0 or 1

  std::string Source;          // the file (or database) the row was read from
  std::string Folder;          // the station folder it lies in; empty when none
  int64_t RegisterRecord = 0;  // the survey's record in that folder's register; 0 when none
  // 0 for a finished survey; else the item on screen when it was abandoned (the answers
  // before it are known, no scores).
  int AbandonedAt = 0;
};

}  // namespace zexp
