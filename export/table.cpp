#include "export/table.hpp"

#include <algorithm>

#include "export/inventory.hpp"
#include "export/pseudonym.hpp"
#include "export/timefmt.hpp"
#include "platform/cp866.hpp"
#include "results/levels.hpp"

namespace zexp {
namespace {

constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerDay = 86'400'000;

// "(ниже среднего) " as the indicator line shows it becomes "ниже среднего".
std::string PlainLevelWord(int level) {
  std::string w = cp866::ToUtf8(LevelWord(level));
  while (!w.empty() && (w.back() == ' ' || w.back() == ')')) w.pop_back();
  if (!w.empty() && w.front() == '(') w.erase(0, 1);
  return w;
}

Cell Num(int64_t v) { return Cell{true, v, {}}; }
Cell Str(std::string s) { return Cell{true, 0, std::move(s)}; }
Cell Flag(const std::optional<bool>& f) { return f ? Num(*f ? 1 : 0) : Cell{}; }

}  // namespace

const std::string* LabelSet::Find(int code) const {
  for (const ValueLabel& l : Labels)
    if (l.Code == code) return &l.Label;
  return nullptr;
}

const LabelSet* Table::AddSet(std::string name, std::vector<ValueLabel> labels,
                              std::vector<int> missing) {
  sets_.push_back(
      std::make_unique<LabelSet>(LabelSet{std::move(name), std::move(labels), std::move(missing)}));
  return sets_.back().get();
}

void Table::Add(std::string name, std::string label, Kind type, Measure m, int width,
                const LabelSet* labels, bool item, int decimals) {
  columns_.push_back(
      Column{std::move(name), std::move(label), type, m, labels, item, width, decimals});
}

Table::Table(const TableOptions& o) : options_(o) {
  answer_ = AddSet("answer", {{0, "Нет"}, {1, "Да"}});
  flag_ = AddSet("flag", {{0, "нет"}, {1, "да"}});
  if (o.Layout == Shape::Long) {
    LongColumns();
    textBytes_.assign(columns_.size(), 1);
    return;
  }
  const LabelSet* sex = AddSet("sex", {{1, "М"}, {2, "Ж"}});
  std::vector<ValueLabel> levels;
  for (int l = 1; l <= 5; ++l) levels.push_back({l, PlainLevelWord(l)});
  const LabelSet* level = AddSet("level", levels);
  std::vector<ValueLabel> quadrants = {{0, "на оси"}};
  for (auto t : {Temperament::Melancholic, Temperament::Choleric, Temperament::Phlegmatic,
                 Temperament::Sanguine})
    quadrants.push_back({static_cast<int>(t), cp866::ToUtf8(TemperamentName(t))});
  const LabelSet* quadrant = AddSet("quadrant", quadrants, {0});
  const LabelSet* flag = flag_;
  const LabelSet* answer = answer_;
  auto add = [&](std::string name, std::string label, Kind type, Measure m, int width,
                 const LabelSet* labels = nullptr, bool item = false) {
    Add(std::move(name), std::move(label), type, m, width, labels, item);
  };
  const Thresholds& t = o.Limits;
  // Pseudonymised, nothing is left that the station's files hold as it is: keyed codes for the
  // survey, the station and the person, the day without the time, no operator, file or record.
  if (o.Pseudonymise) {
    add("survey_code", "Код опроса", Kind::Text, Measure::Nominal, 32);
    add("date", "День опроса (по станции)", Kind::Date, Measure::Scale, 10);
    add("duration_s", "Длительность опроса, с", Kind::Integer, Measure::Scale, 8);
    add("station_code", "Код станции", Kind::Text, Measure::Nominal, 12);
    add("version", "Версия программы станции", Kind::Text, Measure::Nominal, 10);
    add("person", "Код респондента", Kind::Text, Measure::Nominal, 32);
    if (o.KeepWorkplace) add("workplace", "Место работы", Kind::Text, Measure::Nominal, 16);
  } else {
    add("survey_id", "Идентификатор опроса", Kind::Text, Measure::Nominal, 36);
    add("start", "Начало опроса (время станции)", Kind::DateTime, Measure::Scale, 23);
    add("started_utc", "Начало опроса (UTC)", Kind::DateTime, Measure::Scale, 23);
    add("end", "Конец опроса (время станции)", Kind::DateTime, Measure::Scale, 23);
    add("utc_offset", "Смещение времени станции от UTC, мин", Kind::Integer, Measure::Scale, 6);
    add("duration_s", "Длительность опроса, с", Kind::Integer, Measure::Scale, 8);
    add("station", "Станция", Kind::Text, Measure::Nominal, 16);
    add("operator", "Оператор", Kind::Text, Measure::Nominal, 16);
    add("version", "Версия программы станции", Kind::Text, Measure::Nominal, 10);
    add("surname", "Фамилия", Kind::Text, Measure::Nominal, 16);
    add("first_name", "Имя", Kind::Text, Measure::Nominal, 16);
    add("patronymic", "Отчество", Kind::Text, Measure::Nominal, 16);
    add("workplace", "Место работы", Kind::Text, Measure::Nominal, 16);
  }
  add("sex", "Пол", Kind::Word, Measure::Nominal, 3, sex);
  add("birth_year", "Год рождения", Kind::Integer, Measure::Scale, 6);
  add("E", "Экстраверсия (Е)", Kind::Integer, Measure::Scale, 4);
  add("N", "Нейротизм (Н)", Kind::Integer, Measure::Scale, 4);
  add("L", "Шкала лжи (Д)", Kind::Integer, Measure::Scale, 4);
  add("E_level", "Уровень Е по нормам пола", Kind::Word, Measure::Ordinal, 14, level);
  add("N_level", "Уровень Н по нормам пола", Kind::Word, Measure::Ordinal, 14, level);
  // The level of Д is sincerity: it falls as the lie score rises.
  add("L_level", "Уровень Д (искренность) по нормам пола: «низкий» = много ответов лжи", Kind::Word,
      Measure::Ordinal, 14, level);
  add("temperament", "Темперамент (квадрант карты)", Kind::Word, Measure::Nominal, 11, quadrant);
  add("lie_high", "Д не меньше " + std::to_string(t.LieMin), Kind::Code, Measure::Nominal, 4, flag);
  add("too_fast",
      // Short enough for Stata's 80 characters, thresholds included.
      "Быстро: медиана < " + std::to_string(t.FastMedianMs) + " мс или сумма < " +
          std::to_string(t.FastTotalS) + " с",
      Kind::Code, Measure::Nominal, 4, flag);
  add("long_run", std::to_string(t.RunLength) + " или больше одинаковых ответов подряд", Kind::Code,
      Measure::Nominal, 4, flag);
  add("all_same", "Все ответы «Да» или все «Нет»", Kind::Code, Measure::Nominal, 4, flag);
  add("retest", "Повторный опрос в течение " + std::to_string(t.RetestDays) + " дн.", Kind::Code,
      Measure::Nominal, 4, flag);
  add("shown", "Результаты показаны на экране", Kind::Code, Measure::Nominal, 4, flag);
  add("printed", "Результаты напечатаны", Kind::Code, Measure::Nominal, 4, flag);
  add("moves", "Движения выбора, всего", Kind::Integer, Measure::Scale, 6);
  if (!o.Pseudonymise) {
    add("source", "Файл-источник", Kind::Text, Measure::Nominal, 30);
    add("register_record", "Номер записи в реестре", Kind::Integer, Measure::Nominal, 6);
  }
  add("item_set", "Набор текстов вопросов", Kind::Text, Measure::Nominal, 12);
  add("item_set_sha256", "SHA-256 текстов вопросов", Kind::Text, Measure::Nominal, 64);
  if (o.AbandonedColumn)
    add("abandoned_at", "Опрос прерван на вопросе", Kind::Integer, Measure::Nominal, 3);
  if (o.Norms) NormColumns();
  bool keyed = o.Layout == Shape::Keyed;
  for (int i = 1; i <= kItems; ++i)
    add((keyed ? "k" : "a") + std::to_string(i), "", Kind::Code, Measure::Nominal, 3,
        keyed ? flag : answer, true);
  LabelItems(&BuiltinItemSet(), "");
  for (int i = 1; i <= kItems; ++i)
    add("t" + std::to_string(i), "Время ответа на вопрос " + std::to_string(i) + ", мс",
        Kind::Integer, Measure::Scale, 7, nullptr, true);
  for (int i = 1; i <= kItems; ++i)
    add("m" + std::to_string(i), "Движения выбора на вопросе " + std::to_string(i), Kind::Integer,
        Measure::Scale, 4, nullptr, true);
  for (int i = 1; i <= kItems; ++i)
    add("u" + std::to_string(i), "Время ответа на вопрос " + std::to_string(i) + ", мкс",
        Kind::Integer, Measure::Scale, 10, nullptr, true);
  textBytes_.assign(columns_.size(), 1);
}

void Table::LabelItems(const ItemTexts* texts, const std::string& why) {
  const ItemTexts& key = BuiltinItemSet();  // the same key for every set
  for (Column& c : columns_) {
    if (!c.Item || (c.Name[0] != 'a' && c.Name[0] != 'k')) continue;
    int i = std::stoi(c.Name.substr(1));
    const ItemInfo& it = key.Items[static_cast<std::size_t>(i)];
    std::string text = texts ? texts->Items[static_cast<std::size_t>(i)].Text
                             : "Вопрос " + std::to_string(i) + ": " + why;
    c.Label =
        c.Name[0] == 'k' ? "Ключ " + std::string(norms::ScaleName(it.Scale)) + ": " + text : text;
  }
}

void Table::Widen(const std::vector<Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (columns_[i].Type == Kind::Text)
      textBytes_[i] = std::max(textBytes_[i], static_cast<int>(cells[i].Text.size()));
}

const std::vector<const LabelSet*> Table::LabelSets() const {
  std::vector<const LabelSet*> v;
  for (const auto& s : sets_) v.push_back(s.get());
  return v;
}

void Table::RowCells(const SurveyRow& row, const Flags& flags, const std::string& person, int k,
                     std::vector<Cell>& out) const {
  if (options_.Layout == Shape::Long)
    LongCells(row, k + 1, out);
  else
    Cells(row, flags, person, out);
}

void Table::Cells(const SurveyRow& row, const Flags& flags, const std::string& person,
                  std::vector<Cell>& out) const {
  out.clear();
  auto local = [&](int64_t utc) {
    return row.HasTimes ? Num(utc + row.UtcOffsetMin * kMsPerMinute) : Cell{};
  };
  auto text = [](const std::string& s) { return s.empty() ? Cell{} : Str(s); };
  auto mark = [](int8_t m) { return m < 0 ? Cell{} : Num(m); };
  auto duration = [&] { return row.HasTimes ? Num((row.DurationMs + 500) / 1000) : Cell{}; };
  if (options_.Pseudonymise) {
    const std::string& key = options_.Key;
    out.push_back(row.SurveyId.empty() ? Cell{} : Str(KeyedCode(key, "survey", row.SurveyId, 16)));
    Cell start = local(row.StartedUtcMs);
    if (start.Present) start.Number = DayOf(start.Number) * kMsPerDay;
    out.push_back(start);
    out.push_back(duration());
    out.push_back(row.Station.empty() ? Cell{} : Str(KeyedCode(key, "station", row.Station, 6)));
    out.push_back(text(row.Version));
    out.push_back(person.empty() ? Cell{} : Str(person));
    if (options_.KeepWorkplace) out.push_back(Str(row.Workplace));
  } else {
    out.push_back(row.SurveyId.empty() ? Cell{} : Str(row.SurveyId));
    out.push_back(local(row.StartedUtcMs));
    out.push_back(row.HasTimes ? Num(row.StartedUtcMs) : Cell{});
    out.push_back(local(row.EndedUtcMs));
    out.push_back(row.HasTimes ? Num(row.UtcOffsetMin) : Cell{});
    out.push_back(duration());
    out.push_back(text(row.Station));
    out.push_back(text(row.Operator));
    out.push_back(text(row.Version));
    out.push_back(Str(row.Surname));
    out.push_back(Str(row.FirstName));
    out.push_back(Str(row.Patronymic));
    out.push_back(Str(row.Workplace));
  }
  out.push_back(Num(row.Male ? 1 : 2));
  out.push_back(row.BirthYear > 0 ? Num(row.BirthYear) : Cell{});
  const std::size_t scoresFrom = out.size();
  out.push_back(Num(row.E));
  out.push_back(Num(row.N));
  out.push_back(Num(row.L));
  char sex = row.Male ? kSexMale : kSexFemale;
  out.push_back(Num(ScaleLevel(Scale::E, row.E, sex)));
  out.push_back(Num(ScaleLevel(Scale::N, row.N, sex)));
  out.push_back(Num(ScaleLevel(Scale::L, row.L, sex)));
  out.push_back(Num(static_cast<int>(TemperamentOf(row.E, row.N))));
  out.push_back(Flag(flags.LieHigh));
  out.push_back(Flag(flags.TooFast));
  out.push_back(Flag(flags.LongRun));
  out.push_back(Flag(flags.AllSame));
  out.push_back(Flag(flags.Retest));
  // Part of the items has no scores, levels, temperament or validity to show.
  if (row.AbandonedAt) std::fill(out.begin() + static_cast<long>(scoresFrom), out.end(), Cell{});
  out.push_back(mark(row.Shown));
  out.push_back(mark(row.Printed));
  int64_t moves = 0;
  for (int i = 1; i <= kItems; ++i) moves += row.Moves[i];
  out.push_back(row.HasMoves ? Num(moves) : Cell{});
  if (!options_.Pseudonymise) {
    out.push_back(Str(row.Source));
    out.push_back(row.RegisterRecord > 0 ? Num(row.RegisterRecord) : Cell{});
  }
  out.push_back(row.ItemSet.empty() ? Cell{} : Str(row.ItemSet));
  out.push_back(row.ItemSetSha256.empty() ? Cell{} : Str(row.ItemSetSha256));
  if (options_.AbandonedColumn) out.push_back(row.AbandonedAt ? Num(row.AbandonedAt) : Cell{});
  const std::size_t normsFrom = out.size();
  if (options_.Norms) NormCells(row, out);
  if (row.AbandonedAt) std::fill(out.begin() + static_cast<long>(normsFrom), out.end(), Cell{});
  const ItemTexts& set = ItemSetOf(row);
  bool keyed = options_.Layout == Shape::Keyed;
  // An abandoned survey's answers are those before the item it stopped at.
  auto known = [&](int i) { return !row.AbandonedAt || i < row.AbandonedAt; };
  for (int i = 1; i <= kItems; ++i)
    out.push_back(!row.HasItems || !known(i) ? Cell{}
                                             : Num(keyed ? KeyedOf(set, row, i) : row.Answer[i]));
  for (int i = 1; i <= kItems; ++i)
    out.push_back(row.HasItems && known(i) ? Num(row.Ms[i]) : Cell{});
  for (int i = 1; i <= kItems; ++i)
    out.push_back(row.HasMoves && known(i) ? Num(row.Moves[i]) : Cell{});
  for (int i = 1; i <= kItems; ++i)
    out.push_back(row.HasItems && known(i) ? Num(row.Us[i]) : Cell{});
}

}  // namespace zexp
