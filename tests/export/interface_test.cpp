// The command line: filters, pseudonymised names, formats, exit codes, and an output that may
// never replace a source.
#include <sys/stat.h>

#include <filesystem>

#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"
#include "tests/support/station.hpp"

namespace exptest {
namespace {

class InterfaceTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    folder_ = Dir("st");
    Person man{"Орлов", "Олег", "Олегович", "Цех", true, 1960};
    Person woman{"Орлова", "Ольга", "Олеговна", "Цех", false, 1962};
    Stored a = MakeSurvey(SurveyId(1), man);
    a.Started = "2026-02-28T22:00:00.000Z";  // 01:00 on 1 March at the station (UTC+3)
    Stored b = MakeSurvey(SurveyId(2), woman);
    b.Started = "2026-03-15T09:00:00.000Z";
    b.Host = "st2";
    Stored c = MakeSurvey(SurveyId(3), man);
    c.Started = "2026-04-01T09:00:00.000Z";
    MakeDb(folder_ + "zr7.db", {a, b, c});
    MakeRegister(folder_, {{woman}});  // no date, no station
  }

  // The survey ids an export with these options writes, in order; "-" for a register row.
  // The options go after the sources, or before them when first is set.
  std::string Ids(const std::vector<std::string>& options, bool first = false) {
    std::vector<std::string> args = {folder_, "-o", "-"};
    args.insert(first ? args.begin() : args.end(), options.begin(), options.end());
    Ran r = Export(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::string ids;
    std::size_t at = r.Out.find("\r\n");
    while (at != std::string::npos && at + 2 < r.Out.size()) {
      std::size_t end = r.Out.find("\r\n", at + 2);
      std::string line = r.Out.substr(at + 2, end - at - 2);
      std::string id = line.substr(0, line.find(';'));
      ids += (id.empty() ? "-" : id.substr(id.size() - 1)) + " ";
      at = end;
    }
    return ids;
  }

  std::string folder_;
};

TEST_F(InterfaceTest, FiltersKeepTheSurveysAsked) {
  struct Case {
    std::vector<std::string> Options;
    std::string Ids;
  } cases[] = {
      {{}, "1 2 3 - "},
      {{"--since", "2026-03-01"}, "1 2 3 "},  // the station's own day, not the UTC one
      {{"--since", "2026-03-02", "--until", "2026-03-31"}, "2 "},
      {{"--until", "2026-02-28"}, ""},
      {{"--station", "st2"}, "2 "},
      {{"--station", "st1", "--station", "st2"}, "1 2 3 "},
      {{"--sex", "М"}, "1 3 "},
      {{"--sex", "Ж"}, "2 - "},
      {{"--sex", "f", "--station", "st1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Options));
    EXPECT_EQ(Ids(c.Options), c.Ids);
    // An option's value never swallows a source named after it.
    EXPECT_EQ(Ids(c.Options, true), c.Ids);
  }
}

TEST_F(InterfaceTest, BadOptionsExitTwoAndWriteNothing) {
  const std::vector<std::string> cases[] = {
      {"--since", "2026-13-01"}, {"--until", "yesterday"}, {"--sex", "X"},
      {"--format", "pdf"},       {"--lie-min", "12"},      {"--no-such-option"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> args = {folder_, "-o", Path("out.csv")};
    args.insert(args.end(), options.begin(), options.end());
    Ran r = Export(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("zr7-export"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
  }
  Ran r = Export({folder_, "-o", Path("out.unknown")});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("--format"), std::string::npos) << r.Err;
  EXPECT_EQ(Export({folder_}).Status, 2);
  EXPECT_EQ(Export({"-o", Path("x.csv")}).Status, 2);
}

TEST_F(InterfaceTest, HelpAndVersion) {
  Ran help = Export({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("--pseudonymise"), std::string::npos);
  Ran version = Export({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("zr7-export ", 0), 0u) << version.Out;
}

TEST_F(InterfaceTest, TheOutputNeverReplacesASource) {
  std::string copy = Path("copy.db");
  std::filesystem::copy_file(folder_ + "zr7.db", copy);
  struct Case {
    std::string Source, Told;
  } cases[] = {{folder_ + "zr7.db", "a file the station keeps"},
               {folder_ + "Zr7.dbf", "a file the station keeps"},
               {copy, "would replace a source"}};
  for (const Case& c : cases) {
    std::string before = ReadFile(c.Source);
    Ran r = Export({folder_, copy, "--format", "csv", "-o", c.Source});
    EXPECT_EQ(r.Status, 2) << c.Source;
    EXPECT_NE(r.Err.find(c.Told), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(c.Source), before);
  }
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2) << "no temporary file is left behind";
}

// A failed write leaves an earlier export as it was.
TEST_F(InterfaceTest, AFailedExportKeepsThePreviousFile) {
  std::string out = Path("out.xlsx");
  WriteFile(out, "earlier export");
  // Binary output to standard output is refused before anything is read or written.
  Ran r = Export({folder_, "--format", "sav", "-o", "-"});
  EXPECT_EQ(r.Status, 2);
  Ran bad = Export({folder_, "-o", Path("no/such/folder/out.xlsx")});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(ReadFile(out), "earlier export");
}

class PseudonymTest : public InterfaceTest {
 protected:
  std::string Key(mode_t mode) {
    std::string key = Path("key");
    WriteFile(key, "0123456789abcdef-secret");
    ::chmod(key.c_str(), mode);
    return key;
  }
};

// The code is HMAC-SHA-256 over the normalised names and birth year, as Python's hmac computes
// it; the same person gets the same code from a protocol and from a register.
TEST_F(PseudonymTest, NamesBecomeKeyedCodes) {
  std::string key = Key(0600);
  std::string keyBytes = ReadFile(key);
  std::string out = Path("out.csv");
  Ran r = Export({folder_, "--pseudonymise", key, "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadFile(key), keyBytes) << "the key file is never written";
  std::string bytes = ReadFile(out);
  for (const char* name : {"Орлов", "Олег", "Олегович", "Ольга"})
    EXPECT_EQ(bytes.find(name), std::string::npos) << name << " is still in the export";
  Ran codes = Python(
      "import sys, hmac, hashlib\n"
      "key = open(sys.argv[1], 'rb').read()\n"
      "for who in sys.argv[2:]:\n"
      "    print(hmac.new(key, who.encode(), hashlib.sha256).hexdigest()[:32])\n",
      {key,
       "ОРЛОВ\x1fОЛЕГ\x1fОЛЕГОВИЧ\x1f"
       "1960",
       "ОРЛОВА\x1fОЛЬГА\x1fОЛЕГОВНА\x1f"
       "1962",
       "survey\x1f" + SurveyId(1), "station\x1fst1"});
  ASSERT_EQ(codes.Out.size(), 4 * 33u) << codes.Out;
  std::string man = codes.Out.substr(0, 32), woman = codes.Out.substr(33, 32);
  std::string survey = codes.Out.substr(66, 32), station = codes.Out.substr(99, 12);
  Expect e;
  e.Rows = 4;
  e.Cells = {{0, "person", man},        {1, "person", woman},       {2, "person", man},
             {3, "person", woman},      {0, "survey_code", survey}, {0, "station_code", station},
             {0, "date", "2026-03-01"}, {0, "birth_year", "1960"}};
  for (const char* gone : {"surname", "survey_id", "start", "end", "utc_offset", "station",
                           "workplace", "source", "register_record"})
    e.Cells.push_back({0, gone, "<no column>"});
  ReadBack(kCsvModule, out, e, {";", "bom"});
  r = Export({folder_, "--pseudonymise", key, "--keep", "workplace", "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ReadBack(kCsvModule, out, Expect{4, {{0, "workplace", "Цех"}, {0, "person", man}}}, {";", "bom"});
  // Statistics files fix their string widths before the first row: the code must fit.
  std::string sav = Path("out.sav");
  r = Export({folder_, "--pseudonymise", key, "-o", sav});
  ASSERT_EQ(r.Status, 0) << r.Err;
  e.Cells[6].Text = "03/01/2026";  // a date as PSPP writes one to CSV
  ReadBack(kPspp, sav, e, {dir_});
  // The day is a real date in the other formats too, at midnight.
  e.Cells[6].Text = "2026-03-01 00:00:00.000";
  for (const char* ext : {"xlsx", "dta"}) {
    SCOPED_TRACE(ext);
    std::string file = Path(std::string("out.") + ext);
    r = Export({folder_, "--pseudonymise", key, "-o", file});
    ASSERT_EQ(r.Status, 0) << r.Err;
    if (std::string(ext) == "xlsx")
      ReadBack(kOpenpyxl, file, e, {"Опросы"});
    else
      ReadBack(kStata, file, e);
  }
  // No sheet of the workbook (the codebook included) names a person or a source file.
  Ran leaks = Python(
      "import sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb:\n"
      "    for row in ws.iter_rows(values_only=True):\n"
      "        for v in row:\n"
      "            if isinstance(v, str) and any(w in v for w in sys.argv[2:]):\n"
      "                print(ws.title, v)\n",
      {Path("out.xlsx"), folder_, "Орлов", "Ольга", "Цех"});
  EXPECT_EQ(leaks.Out, "");
}

TEST_F(PseudonymTest, AKeyOthersCanReadIsRefused) {
  for (mode_t mode : {0640, 0604, 0620}) {
    SCOPED_TRACE(mode);
    Ran r = Export({folder_, "--pseudonymise", Key(mode), "-o", Path("out.csv")});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("chmod 600"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
  }
  std::string shortKey = Path("short");
  WriteFile(shortKey, "abc");
  ::chmod(shortKey.c_str(), 0600);
  Ran r = Export({folder_, "--pseudonymise", shortKey, "-o", Path("out.csv")});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("shorter than 16 bytes"), std::string::npos) << r.Err;
  r = Export({folder_, "--pseudonymise", folder_, "-o", Path("out.csv")});
  EXPECT_EQ(r.Status, 2);
}

}  // namespace
}  // namespace exptest

namespace exptest {
namespace {

// The manual page formats without a warning and describes every option that --help lists.
TEST(ManPage, CleanAndCoversEveryOption) {
  const std::string page = std::string(ZR7_BINARY_DIR) + "/man/zr7-export.1";  // version filled in
  Ran check = Spawn({"/usr/bin/groff", "-ww", "-man", "-Tutf8", "-z", page});
  EXPECT_EQ(check.Status, 0);
  EXPECT_EQ(check.Err, "");
  Ran text = Spawn({"/usr/bin/groff", "-man", "-rHY=0", "-Tutf8", "-P-cbou", page});
  ASSERT_EQ(text.Status, 0) << text.Err;
  // One space wherever the page breaks or pads a line.
  std::string flat;
  for (char c : text.Out)
    if (!(c == ' ' || c == '\n') || (!flat.empty() && flat.back() != ' '))
      flat += c == '\n' ? ' ' : c;
  text.Out = flat;
  Ran help = Export({"--help"});
  int options = 0;
  for (std::size_t at = help.Out.find("--"); at != std::string::npos;
       at = help.Out.find("--", at + 2)) {
    std::size_t end = help.Out.find_first_of(" ,\n", at);
    std::string option = help.Out.substr(at, end - at);
    ++options;
    EXPECT_NE(text.Out.find(option), std::string::npos) << option << " is not in the manual";
  }
  EXPECT_GE(options, 14);
  EXPECT_NE(text.Out.find("University of London Press"), std::string::npos)
      << "the source of the lie-scale cut-off";
}

// The program draws nothing, so none of the station's screens or of the machine they run on
// may be linked in.
TEST(ExportProgram, LinksNoScreenCode) {
  int status = 0;
  const std::string symbols =
      test::RunCommand("nm -C '" + std::string(ZR7_BINARY_DIR) + "/zr7-export'", status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(symbols.find("ScaleLevel"), std::string::npos) << "the level norms are its own";
  for (const char* screen : {"ShowMapScreen", "WriteEysenckMap", "SetWindow", "TheBackend"})
    EXPECT_EQ(symbols.find(screen), std::string::npos) << screen;
}

}  // namespace
}  // namespace exptest
