// Each output format read back by a reader no one here wrote: Python's csv module and pandas
// for CSV, openpyxl for XLSX, PSPP for SPSS.
#include <set>

#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"

namespace exptest {
namespace {

// Two respondents whose texts need quoting and whose scores fall in different levels.
class OutputsTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    folder_ = Dir("station");
    Stored a = MakeSurvey("0190a000-0000-7000-8000-000000000001");
    // The semicolon is the default CSV's separator and the inner quotes have to be doubled, so a
    // writer that misses either breaks this row's columns.
    a.Who = {"Ёлкина-Щукина", "Анна \"Аня\"", "Юрьевна", "ООО «Рога; и копыта»", false, 1975};
    a.E = 15, a.N = 9, a.L = 3;  // a woman: высокий, низкий, средний
    a.RegisterRecord = 1;
    a.Moves.fill(1);
    // Index 2 is item 3, column m3; with the other 56 items at 1 the total in moves is 56 + 4 =
    // 60.
    a.Moves[2] = 4;
    Stored b = MakeSurvey("0190a000-0000-7000-8000-000000000002");
    b.Who = {"Эйлер", "Лёня", "", "=1+1", true, 1999};
    b.Started = "2026-03-02T22:30:00.250Z";  // 01:30 the next day at the station
    // Levels depend on the sex: L 6 is низкий for this man, L 3 средний for the woman. lie_high
    // goes by a rule of its own, being 1 here all the same.
    b.E = 20, b.N = 18, b.L = 6;             // a man: высокий, высокий, низкий
    b.Answers.fill(1);
    // The median of 400 ms is under 1000 ms and the sum, 57 × 400 ms = 22.8 s, under 60 s, so
    // too_fast holds on both counts.
    b.Ms.fill(400);
    MakeDb(folder_ + "zr7.db", {a, b});
  }

  // What every reader must see, whatever the format.
  Expect Common() const {
    Expect e;
    e.Rows = 2;
    // Numbers are given as text because the readers turn each value into a string before
    // comparing. Columns whose form depends on the format, such as sex, workplace and start, are
    // left to the tests.
    e.Cells = {{0, "survey_id", "0190a000-0000-7000-8000-000000000001"},
               {0, "surname", "Ёлкина-Щукина"},
               {0, "first_name", "Анна \"Аня\""},
               {0, "patronymic", "Юрьевна"},
               {0, "station", "st1"},
               {0, "birth_year", "1975"},
               {0, "E", "15"},
               {0, "N", "9"},
               {0, "L", "3"},
               {0, "utc_offset", "180"},
               {0, "duration_s", "171"},
               {0, "register_record", "1"},
               {0, "a1", "0"},
               {0, "a2", "1"},
               {0, "t57", "3000"},
               {1, "first_name", "Лёня"},
               {1, "patronymic", ""},
               {1, "E", "20"},
               {1, "lie_high", "1"},
               {1, "too_fast", "1"},
               {1, "all_same", "1"},
               {1, "long_run", "1"},
               {0, "lie_high", "0"},
               {0, "too_fast", "0"},
               {0, "all_same", "0"},
               {0, "long_run", "0"},
               {0, "retest", "0"},
               // What the protocol database keeps beside the answers.
               {0, "operator", "op"},
               {0, "version", "1.0"},
               {0, "shown", "1"},
               {0, "printed", "0"},
               {0, "moves", "60"},
               {0, "m3", "4"}};
    return e;
  }

  // The cells a text output shows as words.
  static void AddWords(Expect& e) {
    e.Cells.push_back({0, "sex", "Ж"});
    e.Cells.push_back({1, "sex", "М"});
    e.Cells.push_back({0, "E_level", "высокий"});
    e.Cells.push_back({0, "N_level", "низкий"});
    e.Cells.push_back({0, "L_level", "средний"});
    e.Cells.push_back({1, "L_level", "низкий"});
    e.Cells.push_back({0, "temperament", "сангвиник"});
    e.Cells.push_back({1, "temperament", "холерик"});
    // Milliseconds kept in every format; the start in UTC beside the station's time.
    e.Cells.push_back({0, "start", "2026-03-01 12:00:00.000"});
    // 22:30:00.250 UTC plus 180 minutes is 01:30:00.250 on 3 March, so the date moves with the
    // hour.
    e.Cells.push_back({1, "start", "2026-03-03 01:30:00.250"});
    e.Cells.push_back({1, "started_utc", "2026-03-02 22:30:00.250"});
  }

  // Must end in a slash, since file names are appended to it directly.
  std::string folder_;
};

TEST_F(OutputsTest, CsvForSpreadsheetsReadsBackExactly) {
  std::string out = Path("out.csv");
  Ran r = Export({folder_, "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "") << "quiet when all went well and standard error is no terminal";
  Expect e = Common();
  AddWords(e);
  e.Cells.push_back({0, "workplace", "ООО «Рога; и копыта»"});
  // A text a spreadsheet would run as a formula is kept as text.
  e.Cells.push_back({1, "workplace", "'=1+1"});
  // With bom the script insists on a leading byte-order mark; the pandas run accepts the file with
  // or without one.
  ReadBack(kCsvModule, out, e, {";", "bom"});
  ReadBack(kPandas, out, e, {";"});
  std::string bytes = ReadFile(out);
  // Both readers would accept a bare LF too, so the line ends are looked up in the raw bytes.
  EXPECT_NE(bytes.find("\r\n"), std::string::npos) << "records end in CR LF";
}

TEST_F(OutputsTest, PlainCsvReadsBackExactly) {
  std::string out = Path("out.csv");
  Ran r = Export({folder_, "--csv-plain", "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect e = Common();
  AddWords(e);
  e.Cells.push_back({1, "workplace", "=1+1"});
  // Any word but bom makes the script fail if a byte-order mark is present.
  ReadBack(kCsvModule, out, e, {",", "plain"});
  ReadBack(kPandas, out, e, {","});
}

TEST_F(OutputsTest, XlsxHasTwoSheetsRealDatesAndAFrozenHeader) {
  std::string out = Path("out.xlsx");
  Ran r = Export({folder_, "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect surveys = Common();
  // The loop below drops a1, a2, t57 and m3; its length limit spares all_same, too_fast, moves and
  // temperament, which begin with the same letters.
  AddWords(surveys);
  // Item columns live on the second sheet only.
  for (auto it = surveys.Cells.begin(); it != surveys.Cells.end();)
    it = (it->Column[0] == 'a' || it->Column[0] == 't' || it->Column[0] == 'm') &&
                 it->Column.size() <= 3
             ? surveys.Cells.erase(it)
             : it + 1;
  surveys.Cells.push_back({1, "workplace", "=1+1"});
  surveys.Cells.push_back({0, "#freeze", "A2"});
  surveys.Cells.push_back({0, "#width", "39"});
  surveys.Cells.push_back({0, "#sheets", "Опросы,Ответы,codebook"});
  // Has to be added after the loop, which would erase it along with the other item columns.
  surveys.Cells.push_back({0, "a1", "<no column>"});
  ReadBack(kOpenpyxl, out, surveys, {"Опросы"});
  Expect items;
  items.Rows = 2;
  items.Cells = {{0, "survey_id", "0190a000-0000-7000-8000-000000000001"},
                 {0, "a1", "0"},
                 {0, "a2", "1"},
                 {1, "a2", "1"},
                 {1, "t1", "400"},
                 {0, "surname", "<no column>"},
                 {0, "#freeze", "A2"}};
  ReadBack(kOpenpyxl, out, items, {"Ответы"});
}

}  // namespace
}  // namespace exptest

namespace exptest {
namespace {

TEST_F(OutputsTest, SavCarriesValuesLabelsMeasuresAndMissingCodes) {
  std::string out = Path("out.sav");
  Ran r = Export({folder_, "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect e = Common();
  // The script puts a value under its column's name and the value's label under that name with @
  // added, so code and word are both checked.
  e.Cells.push_back({0, "sex", "2"});
  e.Cells.push_back({0, "sex@", "Ж"});
  e.Cells.push_back({0, "E_level@", "высокий"});
  e.Cells.push_back({1, "L_level", "1"});
  e.Cells.push_back({1, "L_level@", "низкий"});
  e.Cells.push_back({0, "temperament@", "сангвиник"});
  e.Cells.push_back({0, "a2@", "Да"});
  // PSPP writes the month first: this is 1 March.
  e.Cells.push_back({0, "start", "03/01/2026 12:00:00"});
  e.Cells.push_back({1, "start", "03/03/2026 01:30:00"});  // PSPP's CSV drops the ms
  e.Cells.push_back({0, "#label:surname", "Фамилия"});
  e.Cells.push_back({0, "#label:L", "Шкала лжи (Д)"});
  e.Cells.push_back({0, "#label:t3", "Время ответа на вопрос 3, мс"});
  e.Cells.push_back({0, "#measure:E_level", "Ordinal"});
  e.Cells.push_back({0, "#measure:E", "Scale"});
  e.Cells.push_back({0, "#measure:sex", "Nominal"});
  // Code 0 has a label and is still declared missing, so statistics leave out a survey that lies
  // on an axis instead of counting a fifth temperament.
  e.Cells.push_back({0, "#missing:temperament", "0"});
  e.Cells.push_back({0, "#values:sex", "1=М;2=Ж"});
  e.Cells.push_back({0, "#values:a1", "0=Нет;1=Да"});
  e.Cells.push_back(
      {0, "#values:temperament", "0=на оси;1=меланхолик;2=холерик;3=флегматик;4=сангвиник"});
  e.Cells.push_back(
      {0, "#values:N_level", "1=низкий;2=ниже среднего;3=средний;4=выше среднего;5=высокий"});
  // The script writes its syntax file and PSPP's output into this folder, and a warning from PSPP
  // fails the test just as a wrong cell does.
  ReadBack(kPspp, out, e, {dir_});
}

TEST_F(OutputsTest, DtaReadsBackWithLabels) {
  std::string out = Path("out.dta");
  Ran r = Export({folder_, "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect e = Common();
  // Flags and answers are labelled codes, which pandas shows by their labels.
  const std::set<std::string> flags = {"lie_high", "too_fast", "long_run", "all_same",
                                       "retest",   "shown",    "printed"};
  for (Expect::At& c : e.Cells) {
    // The length limit keeps the flag all_same out of the answers, whose labels are Да and Нет
    // where the flags have да and нет.
    bool answer = c.Column.size() <= 3 && c.Column[0] == 'a';
    if (answer) c.Text = c.Text == "1" ? "Да" : "Нет";
    if (flags.count(c.Column)) c.Text = c.Text == "1" ? "да" : "нет";
  }
  AddWords(e);
  e.Cells.push_back({0, "#label:surname", "Фамилия"});
  // Stata keeps 80 bytes of a label: every threshold still fits.
  e.Cells.push_back({0, "#label:too_fast", "Быстро: медиана < 1000 мс или сумма < 60 с"});
  // 39 characters but 71 bytes in UTF-8, where each of the 32 Cyrillic letters takes two.
  e.Cells.push_back({0, "#label:long_run", "15 или больше одинаковых ответов подряд"});
  e.Cells.push_back({0, "#label:retest", "Повторный опрос в течение 30 дн."});
  ReadBack(kStata, out, e);
}

}  // namespace
}  // namespace exptest
