// One finished survey as a value: what the respondent gave, when, where and what became of it.
// The survey road builds it; scoring, the result screens, the report and every sink take it.
// Text here is UTF-8; the register and the archive convert it to CP866 at their boundary.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/utc.hpp"
#include "protocol/scales.hpp"

inline constexpr int kProtocolItems = 57;

struct ItemResponse {
  uint8_t Answer = 0;  // 1 = yes (Да), 2 = no (Нет), 0 = not answered
  int32_t Ms = 0;      // Us rounded to the millisecond
  int32_t Moves = 0;   // times the answer bar moved before that Enter
  // From the last byte of the item screen written to the terminal to the arrival of the
  // answering Enter, in microseconds.
  int64_t Us = 0;
};

// The microseconds to keep: a response that only knows its milliseconds (built by a program of
// the time before) keeps those exactly.
inline int64_t ItemUs(const ItemResponse& r) {
  return r.Us != 0 || r.Ms == 0 ? r.Us : int64_t{r.Ms} * 1000;
}

using ItemResponses = std::array<ItemResponse, kProtocolItems + 1>;  // [1..57]

struct Protocol {
  std::string Id;            // UUID, time-ordered (version 7), lower-case with hyphens
  int64_t StartedUtcMs = 0;  // form shown, milliseconds since 1970-01-01 UTC
  int64_t EndedUtcMs = 0;    // last item answered
  int32_t UtcOffsetMin = 0;  // local offset east of UTC at the start, in minutes
  int64_t DurationMs = 0;    // monotonic, start to end

  std::string Host;       // the machine
  std::string Station;    // the station's own name: ZR7_STATION, else host/terminal
  std::string Operator;   // login name of the user running the station
  std::string Version;    // program version
  std::string OutputDir;  // as given on the command line, UTF-8

  std::string Surname, FirstName, Patronymic, Workplace;
  std::string Sex;    // "М" or "Ж"
  int BirthYear = 0;  // full year (1900 + the form's two-digit value)

  // The item texts shown: the set's name, the SHA-256 of its texts (empty for surveys stored
  // before sets were recorded) and those texts, which a store keeps once per set.
  std::string ItemSetName, ItemSetSha256, ItemSetTexts;

  ItemResponses Items{};
  ScaleScores Scores;

  bool Shown = false;    // results shown in this run
  bool Printed = false;  // report printed in this run

  // 0 for a finished survey; else the first item not answered when the operator abandoned it
  // (or a signal ended the run): the one on screen, 1 on the instruction screen.
  int AbandonedAt = 0;

  int32_t RegisterRecord = 0;  // record number in the register, 0 when it got none
  std::string RegisterStatus;  // "stored", or why not ("full", "locked", "layout", "io", ...)
};

// The stores write and read a protocol's times as platform/utc spells them.
using plat::ParseUtcText;
using plat::UtcText;
