#include "store/protocol_rows.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace rows {
namespace {

constexpr int kItems = kProtocolItems;
// The longest time a protocol holds: its milliseconds fit 32 bits.
constexpr int64_t kMaxUs = int64_t{INT32_MAX} * 1000;

// Plain "?" in order: SQLite looks numbered ones up one by one, which 172 of them make felt.
std::string Parameters(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += i ? ", ?" : "?";
  return out;
}

void BindOrNull(sql::Stmt& q, int i, const std::string& v) {
  if (v.empty())
    q.BindNull(i);
  else
    q.Bind(i, v);
}

// The columns SelectSurveys gives, in its order.
enum Col {
  kKey,
  kId,
  kStarted,
  kEnded,
  kOffset,
  kDuration,
  kHost,
  kOperator,
  kVersion,
  kOutputDir,
  kSurname,
  kFirstName,
  kPatronymic,
  kWorkplace,
  kSex,
  kBirthYear,
  kE,
  kN,
  kL,
  kShown,
  kPrinted,
  kRegisterRecord,
  kRegisterStatus,
  kItemSet,
  kItemSetSha,
  kStation,
  kAbandoned,
  kTexts
};

bool InRange(const sql::Stmt& q, int col, int64_t lo, int64_t hi) {
  return q.Type(col) == SQLITE_INTEGER && q.Int(col) >= lo && q.Int(col) <= hi;
}

}  // namespace

std::string PerItem(const char* format, const char* separator) {
  std::string out;
  char buf[96];
  for (int n = 1; n <= kItems; ++n) {
    std::snprintf(buf, sizeof buf, format, n, n, n, n);
    if (n > 1) out += separator;
    out += buf;
  }
  return out;
}

std::string AnswerColumns() {
  return PerItem("a%d", ", ") + ", " + PerItem("u%d", ", ") + ", " + PerItem("m%d", ", ");
}

std::string InsertSurvey() {
  return "INSERT INTO surveys (survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, "
         "host, operator, version, output_dir, surname, first_name, patronymic, workplace, sex, "
         "birth_year, e, n, l, shown, printed, register_record, register_status, item_set, "
         "item_set_sha256, station, status, abandoned_item) VALUES (" +
         Parameters(27) + ") RETURNING survey_key";
}

void BindSurvey(sql::Stmt& q, const Protocol& p) {
  q.Bind(1, p.Id)
      .Bind(2, UtcText(p.StartedUtcMs))
      .Bind(3, UtcText(p.EndedUtcMs))
      .Bind(4, int64_t{p.UtcOffsetMin})
      .Bind(5, p.DurationMs)
      .Bind(6, p.Host)
      .Bind(7, p.Operator)
      .Bind(8, p.Version)
      .Bind(9, p.OutputDir)
      .Bind(10, p.Surname)
      .Bind(11, p.FirstName)
      .Bind(12, p.Patronymic)
      .Bind(13, p.Workplace)
      .Bind(14, p.Sex)
      .Bind(15, int64_t{p.BirthYear})
      .Bind(16, int64_t{p.Scores.E})
      .Bind(17, int64_t{p.Scores.N})
      .Bind(18, int64_t{p.Scores.L})
      .Bind(19, int64_t{p.Shown})
      .Bind(20, int64_t{p.Printed});
  if (p.RegisterRecord > 0)
    q.Bind(21, int64_t{p.RegisterRecord});
  else
    q.BindNull(21);
  q.Bind(22, p.RegisterStatus);
  BindOrNull(q, 23, p.ItemSetName);
  BindOrNull(q, 24, p.ItemSetSha256);
  q.Bind(25, p.Station.empty() ? p.Host : p.Station)
      .Bind(26, std::string(p.AbandonedAt ? "abandoned" : "complete"));
  if (p.AbandonedAt)
    q.Bind(27, int64_t{p.AbandonedAt});
  else
    q.BindNull(27);
}

// Without the column list: naming 172 columns costs each write a search per name, and the
// table's own order is the one AnswerColumns() gives (the schema tests hold the two together).
std::string InsertAnswers() {
  return "INSERT INTO answers VALUES (" + Parameters(1 + 3 * kItems) + ")";
}

void BindAnswers(sql::Stmt& q, int64_t key, const Protocol& p) {
  q.Bind(1, key);
  for (int n = 1; n <= kItems; ++n) {
    const ItemResponse& a = p.Items[n];
    const int at = 1 + n;
    if (a.Answer == 0) {  // not reached before the survey was abandoned
      q.BindNull(at).BindNull(at + kItems).BindNull(at + 2 * kItems);
      continue;
    }
    q.Bind(at, int64_t{a.Answer == 1 ? 1 : 0})
        .Bind(at + kItems, ItemUs(a))
        .Bind(at + 2 * kItems, int64_t{a.Moves});
  }
}

std::string SelectSurveys(int version, const SurveyQuery& how) {
  // Before the compact layout (5), surveys were numbered by rowid.
  const std::string key = version >= 5 ? "survey_key" : "rowid";
  std::string text =
      "SELECT " + key +
      ", survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator, "
      "version, output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, "
      "l, shown, printed, register_record, register_status, " +
      (version >= 2 ? "item_set, item_set_sha256, " : "'zr7-ru-0', NULL, ") +
      (version >= 4 ? "station, abandoned_item" : "host, NULL");
  if (how.texts)
    text +=
        version >= 2 ? ", (SELECT texts FROM item_sets WHERE sha256 = item_set_sha256)" : ", NULL";
  text += " FROM surveys";
  if (!how.where.empty()) text += " WHERE " + how.where;
  return text + " ORDER BY " + (how.order.empty() ? key : how.order);
}

SurveyRead ReadSurvey(const sql::Stmt& q, Protocol& p, const SurveyQuery& how) {
  SurveyRead r;
  p = Protocol{};
  r.key = q.Int(kKey);
  p.Id = q.Text(kId);
  const bool started = ParseUtcText(q.Text(kStarted), p.StartedUtcMs);
  const bool times = ParseUtcText(q.Text(kEnded), p.EndedUtcMs) && started;
  p.UtcOffsetMin = static_cast<int32_t>(q.Int(kOffset));
  p.DurationMs = q.Int(kDuration);
  p.Host = q.Text(kHost);
  p.Operator = q.Text(kOperator);
  p.Version = q.Text(kVersion);
  p.OutputDir = q.Text(kOutputDir);
  p.Surname = q.Text(kSurname);
  p.FirstName = q.Text(kFirstName);
  p.Patronymic = q.Text(kPatronymic);
  p.Workplace = q.Text(kWorkplace);
  p.Sex = q.Text(kSex);
  p.BirthYear = static_cast<int>(q.Int(kBirthYear));
  p.Scores.E = static_cast<int16_t>(q.Int(kE));
  p.Scores.N = static_cast<int16_t>(q.Int(kN));
  p.Scores.L = static_cast<int16_t>(q.Int(kL));
  p.Shown = q.Int(kShown) != 0;
  p.Printed = q.Int(kPrinted) != 0;
  r.marksKnown = InRange(q, kShown, 0, 1) && InRange(q, kPrinted, 0, 1);
  p.RegisterRecord =
      q.Type(kRegisterRecord) == SQLITE_INTEGER ? static_cast<int32_t>(q.Int(kRegisterRecord)) : 0;
  p.RegisterStatus = q.Text(kRegisterStatus);
  p.ItemSetName = q.Text(kItemSet);
  p.ItemSetSha256 = q.Text(kItemSetSha);
  p.Station = q.Text(kStation);
  p.AbandonedAt = q.IsNull(kAbandoned) ? 0 : static_cast<int>(q.Int(kAbandoned));
  if (how.texts) p.ItemSetTexts = q.Text(kTexts);
  // The first fault in the order a reader looks at a survey.
  if (p.Id.empty())
    r.why = "no survey id";
  else if (!times)
    r.why = "start or end is not a time";
  else if (!InRange(q, kOffset, -24 * 60, 24 * 60))
    r.why = "bad UTC offset";
  else if (p.Sex != "М" && p.Sex != "Ж")
    r.why = "sex is neither М nor Ж";
  else if (!InRange(q, kBirthYear, 1000, 9999))
    r.why = "bad birth year";
  else if (!InRange(q, kE, 0, 24) || !InRange(q, kN, 0, 24) || !InRange(q, kL, 0, 9))
    r.why = "score out of range";
  else if (!q.IsNull(kAbandoned) && !InRange(q, kAbandoned, 1, kItems))
    r.why = "bad abandoned item";
  return r;
}

std::string SelectAnswers(int version) {
  if (version >= 6) return "SELECT " + AnswerColumns() + " FROM answers WHERE survey_key = ?1";
  if (version == 5)
    return "SELECT item, answer, us, moves FROM answers WHERE survey_key = ?1 ORDER BY item";
  // Before, answers were kept by UUID in whole milliseconds.
  return "SELECT item, answer, ms * 1000, moves FROM answers WHERE survey_id = "
         "(SELECT survey_id FROM surveys WHERE rowid = ?1) ORDER BY item";
}

void ReadAnswers(const sql::Stmt& q, int version, Protocol& p, AnswersRead& r) {
  auto take = [&](int64_t item, int64_t answer, int64_t us, int64_t moves) {
    if (item < 1 || item > kItems || (answer != 0 && answer != 1) || us < 0 || us > kMaxUs) {
      r.sound = false;
      return;
    }
    ItemResponse& a = p.Items[static_cast<std::size_t>(item)];
    a.Answer = answer == 1 ? 1 : 2;
    a.Us = us;
    a.Ms = static_cast<int32_t>((us + 500) / 1000);
    a.Moves = static_cast<int32_t>(std::clamp<int64_t>(moves, 0, INT32_MAX));
    ++r.answered;
  };
  if (version < 6) {
    take(q.Int(0), q.Int(1), q.Int(2), q.Int(3));
    return;
  }
  // An item not reached is NULL in all three columns; a NULL in a reached one is damage.
  for (int n = 1; n <= kItems; ++n) {
    const int at = n - 1;
    const int nulls = q.IsNull(at) + q.IsNull(at + kItems) + q.IsNull(at + 2 * kItems);
    if (nulls == 3) continue;
    if (nulls != 0) {
      r.sound = false;
      continue;
    }
    take(n, q.Int(at), q.Int(at + kItems), q.Int(at + 2 * kItems));
  }
}

}  // namespace rows
