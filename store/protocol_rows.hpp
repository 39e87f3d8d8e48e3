// The one place that knows zr7.db's columns: a Protocol as the rows the station writes, and the
// rows of every schema version read back into a Protocol. The store, its loader, the outbox and
// the export all go through here.
#pragma once
#include <cstdint>
#include <string>

#include "protocol/protocol.hpp"
#include "store/sqlite.hpp"

namespace rows {

// A new survey: the statement and its parameters; RETURNING gives its survey_key.
std::string InsertSurvey();
void BindSurvey(sql::Stmt& q, const Protocol& p);

// Its answers row (schema 6): per item its answer, microseconds and moves, NULL where the
// survey did not reach it. Parameter 1 is the survey's key.
std::string InsertAnswers();
void BindAnswers(sql::Stmt& q, int64_t key, const Protocol& p);

// `format` for each item 1..57 (every %d in it the item's number, at most four), joined by
// `separator`: the answers table's columns are written out with it.
std::string PerItem(const char* format, const char* separator);

// The answers table's columns after its key, in order: a1..a57 (1 yes, 0 no), u1..u57
// (microseconds), m1..m57 (moves).
std::string AnswerColumns();

// Every survey of a file of schema `version`, in the order stored; columns a version lacks read
// as that version's readers read them (the host names the station before 4, the item set
// before 2 is 'zr7-ru-0'). `where` narrows the surveys (a condition on the current layout's
// columns); `texts` adds each survey's item texts (the export reads them once per set).
struct SurveyQuery {
  bool texts = true;
  std::string where, order;
};
std::string SelectSurveys(int version, const SurveyQuery& how = {});

// What reading a row of SelectSurveys (made with `how`) found beside the protocol.
struct SurveyRead {
  int64_t key = 0;         // the survey's number in the file (its rowid before version 5)
  bool marksKnown = true;  // shown and printed were 0 or 1
  std::string why;         // the first value no station writes; empty when the row is sound
};
SurveyRead ReadSurvey(const sql::Stmt& q, Protocol& p, const SurveyQuery& how = {});

// One survey's answers (parameter 1: its key from ReadSurvey): one row from version 6 on, a row
// per item before. ReadAnswers takes each row into p; an item whose values no station writes is
// left unanswered and makes the answers unsound.
std::string SelectAnswers(int version);
struct AnswersRead {
  int answered = 0;
  bool sound = true;
};
void ReadAnswers(const sql::Stmt& q, int version, Protocol& p, AnswersRead& r);

}  // namespace rows
