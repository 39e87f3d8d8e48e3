// The built zr7-report on fixture databases written by the station's own protocol store, its
// PDFs read by independent tools: pdftotext for the words, pdffonts for the embedded fonts,
// pdfinfo for the pages, and pdftoppm's rendering compared with reference pictures.
//
// The pictures in tests/report/pictures were rendered by this test and looked at; after a
// deliberate change of the page, ZR7_UPDATE_PICTURES=1 writes the new ones there to be looked at
// again before they are committed.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/inventory.hpp"
#include "export/norms.hpp"
#include "protocol/protocol.hpp"
#include "store/protocol_db.hpp"
#include "survey/item_set.hpp"
#include "survey/scoring.hpp"
#include "tests/support/spooler.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(ZR7_BINARY_DIR) + "/zr7-report";
const std::string kPictures = std::string(ZR7_SOURCE_DIR) + "/tests/report/pictures/";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Ran {
  int Status = -1;
  std::string Out, Err;
};

// A program run in folder cwd with no shell; its output and errors through files.
Ran Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  const std::string out = cwd + ".out", err = cwd + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Ran r;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadAll(out);
  r.Err = ReadAll(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// ---- fixture surveys, stored through the station's own protocol database ----

struct Person {
  std::string Surname, FirstName, Patronymic;
  std::string Sex = "М";
  int BirthYear = 1990;
};

struct Planned {
  std::string Id;
  int64_t StartedUtcMs;
  Person Who;
  // How often (in per cent) an item of each scale gets its keyed answer.
  int KeyedE = 50, KeyedN = 50, KeyedL = 20;
  uint32_t Seed = 1;
  bool Fast = false;
};

// 2026-03-02 09:00 UTC, and whole days from it.
constexpr int64_t kMarch2 = 1772442000000;
constexpr int64_t kDay = 86'400'000;

const Person kIvanov{"Иванов", "Пётр", "Сергеевич", "М", 1990};
const Person kPetrova{"Петрова", "Анна", "Игоревна", "Ж", 1985};

Protocol Make(const Planned& p) {
  Protocol pr;
  pr.Id = p.Id;
  pr.StartedUtcMs = p.StartedUtcMs;
  pr.UtcOffsetMin = 180;
  pr.Host = "kab-12";
  pr.Operator = "psy";
  pr.Version = "1.0";
  pr.Surname = p.Who.Surname;
  pr.FirstName = p.Who.FirstName;
  pr.Patronymic = p.Who.Patronymic;
  pr.Workplace = "Завод «Вектор»";
  pr.Sex = p.Who.Sex;
  pr.BirthYear = p.Who.BirthYear;
  uint32_t x = p.Seed * 2654435761u + 12345;
  auto next = [&] { return (x = x * 1103515245u + 12345u) >> 8; };
  int16_t answers[58] = {};
  int64_t total = 0;
  for (int i = 1; i <= kProtocolItems; ++i) {
    const KeyEntry key = ScoringKey[i];
    const int pct = key.scale == Scale::E ? p.KeyedE : key.scale == Scale::N ? p.KeyedN : p.KeyedL;
    // A golden-ratio sequence spreads the keyed answers evenly over the scale's items.
    const double u = std::fmod(i * 0.6180339887 + p.Seed * 0.137, 1.0);
    const bool keyed = u * 100 < pct;
    int16_t a = keyed ? key.keyed : static_cast<int16_t>(3 - key.keyed);
    answers[i] = a;
    int32_t ms = p.Fast ? 350 + static_cast<int32_t>(next() % 200)
                        : 1800 + static_cast<int32_t>(next() % 4000);
    if (!p.Fast && (i == 9 || i == 41)) ms = 420;  // two answers far quicker than the rest
    pr.Items[i] = {static_cast<uint8_t>(a), ms, static_cast<int32_t>(next() % 4)};
    total += ms;
  }
  pr.Scores = ScoreAnswers(answers);
  pr.DurationMs = total + 45'000;
  pr.EndedUtcMs = pr.StartedUtcMs + pr.DurationMs;
  pr.RegisterStatus = "stored";
  // The set the station shows when no other is installed, recorded as the survey road does.
  const ItemSet& shown = BuiltInItemSet();
  pr.ItemSetName = shown.Name;
  pr.ItemSetSha256 = shown.Sha256;
  pr.ItemSetTexts = shown.Texts;
  return pr;
}

void Store(const std::string& folder, const std::vector<Planned>& surveys) {
  ProtocolDb db(folder);
  for (const Planned& p : surveys) {
    Protocol pr = Make(p);
    pr.OutputDir = folder;
    ASSERT_TRUE(db.Store(pr).Ok()) << db.Path();
  }
}

std::string Id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190b3c2-0000-7000-8000-%012d", n);
  return buf;
}

// Ivanov twice, five weeks apart, more extraverted the second time, and Petrova, who lies and
// hurries.
std::vector<Planned> Fixture() {
  return {{Id(1), kMarch2 - 35 * kDay, kIvanov, 30, 65, 20, 7},
          {Id(2), kMarch2, kIvanov, 80, 45, 20, 12},
          {Id(3), kMarch2 + kDay, kPetrova, 55, 50, 100, 5, true}};
}

// Local norms built by the norms library from 120 made-up respondents of both sexes.
std::string NormsText(const std::string& setName, const std::string& sha256) {
  norms::Builder b(norms::DefaultBands(), norms::kDefaultMinGroup);
  const zexp::ItemTexts& set = zexp::BuiltinItemSet();
  uint32_t x = 99;
  auto next = [&] { return (x = x * 1103515245u + 12345u) >> 8; };
  for (int k = 0; k < 120; ++k) {
    const std::string sex = k % 2 ? "Ж" : "М";
    const int age = 20 + static_cast<int>(next() % 30);
    for (norms::Scale s : {norms::Scale::E, norms::Scale::N, norms::Scale::L}) {
      std::vector<int> keyed;
      // Answers that lean one way per respondent, so the scales have some reliability.
      const uint32_t lean = next() % 100;
      for (int i = 1; i <= 57; ++i)
        if (set.Items[i].Scale == s) keyed.push_back(next() % 100 < 25 + lean / 2 ? 1 : 0);
      b.Add(s, sex, age, keyed);
    }
  }
  norms::Norms n;
  std::string error;
  EXPECT_TRUE(b.Build(n, error)) << error;
  n.item_set_name = setName;
  n.item_set_sha256 = sha256;
  n.first_utc = "2025-09-01T00:00:00Z";
  n.last_utc = "2026-02-27T00:00:00Z";
  return norms::Format(n);
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = dir_.path() + "kab-12/";
    fs::create_directories(station_);
    Store(station_, Fixture());
    // The interpretation text the station ships, in the folder the report runs in.
    fs::copy_file(std::string(ZR7_BINARY_DIR) + "/zr7.int", dir_.path() + "zr7.int");
    const zexp::ItemTexts& set = zexp::BuiltinItemSet();
    WriteAll(dir_.path() + "centre.norms", NormsText(set.Name, set.Sha256));
  }

  Ran Report(std::vector<std::string> args) {
    args.insert(args.begin(), kReport);
    return Spawn(args, dir_.path());
  }

  std::string Path(const std::string& name) const { return dir_.path() + name; }

  test::TempFolder dir_{"zr7-report"};
  std::string station_;
};

// ---- what the tools read back ----

std::string Tool(const std::vector<std::string>& argv, const std::string& cwd) {
  Ran r = Spawn(argv, cwd);
  EXPECT_EQ(r.Status, 0) << argv[0] << ": " << r.Err;
  return r.Out;
}

// pdftotext keeps lines; the page's words are checked line by line with spaces squeezed.
// With layout, the cells of a table row stay on one line.
std::string Words(const std::string& pdf, const std::string& cwd, bool layout = false) {
  std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8", pdf, "-"};
  if (layout) argv.insert(argv.begin() + 1, "-layout");
  std::string text = Tool(argv, cwd), out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

int Pages(const std::string& pdf, const std::string& cwd) {
  std::string info = Tool({"pdfinfo", pdf}, cwd);
  std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Every font in the file, and whether it is embedded (pdffonts' "emb" column).
std::vector<std::pair<std::string, bool>> Fonts(const std::string& pdf, const std::string& cwd) {
  std::string text = Tool({"pdffonts", pdf}, cwd);
  std::vector<std::pair<std::string, bool>> fonts;
  std::istringstream in(text);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    std::istringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) c.push_back(w);
    // name type [type...] encoding emb sub uni object ID
    if (c.size() >= 7) fonts.emplace_back(c[0], c[c.size() - 5] == "yes");
  }
  return fonts;
}

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The share of pixels whose grey level differs by more than a quarter of the range, or 1 when
// the pictures differ in size.
double Difference(const std::string& a, const std::string& b) {
  Surface x(cairo_image_surface_create_from_png(a.c_str()));
  Surface y(cairo_image_surface_create_from_png(b.c_str()));
  if (cairo_surface_status(x.get()) || cairo_surface_status(y.get())) return 1;
  cairo_surface_flush(x.get());
  cairo_surface_flush(y.get());
  const int w = cairo_image_surface_get_width(x.get()), h = cairo_image_surface_get_height(x.get());
  if (w != cairo_image_surface_get_width(y.get()) || h != cairo_image_surface_get_height(y.get()))
    return 1;
  auto grey = [](cairo_surface_t* s, int px, int py) {
    const unsigned char* row =
        cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_A8) return int{row[px]};
    uint32_t v;
    std::memcpy(&v, row + px * 4, 4);
    return static_cast<int>(((v >> 16 & 255) * 30 + (v >> 8 & 255) * 59 + (v & 255) * 11) / 100);
  };
  long differ = 0;
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      differ += std::abs(grey(x.get(), px, py) - grey(y.get(), px, py)) > 64;
  return double(differ) / (double(w) * h);
}

// Rendered at 50 dpi; hinting and anti-aliasing may move a few pixels, a layout change moves many.
constexpr double kTolerance = 0.0025;

void ExpectPicture(const std::string& pdf, const std::string& name, const std::string& cwd) {
  const std::string rendered = cwd + name;
  Tool({"pdftoppm", "-r", "50", "-gray", "-png", "-singlefile", pdf, rendered}, cwd);
  const std::string png = rendered + ".png", reference = kPictures + name + ".png";
  if (std::getenv("ZR7_UPDATE_PICTURES")) {
    fs::create_directories(kPictures);
    fs::copy_file(png, reference, fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(fs::exists(reference)) << reference << " is missing";
  const double d = Difference(png, reference);
  EXPECT_LT(d, kTolerance) << name << ": " << d * 100 << " % of the pixels differ from "
                           << reference;
}

// ---- the four layouts ----

struct Layout {
  const char* Picture;
  std::string Id;
  bool WithNorms;
  std::vector<std::string> Words;    // on the page, each within one line
  std::vector<std::string> Missing;  // never on it
};

TEST_F(ReportTest, EachLayoutShowsItsFindingsAndLooksLikeItsPicture) {
  const Layout layouts[] = {
      {"plain",
       Id(1),
       false,
       {"Иванов Пётр Сергеевич", "Пол: мужской", "Станция: kab-12",
        "Код опроса:", "Набор вопросов: " + BuiltInItemSet().Name, "Е — экстраверсия",
        "Файл норм не задан", "Признаков недостоверности не найдено",
        "Ранее этот человек не обследовался", "Протокол ответов", "420 *",
        // The quadrant's description, from the interpretation text the station ships.
        "Четверть круга: меланхолик. Впечатлителен, глубоко переживает, легко раним.", "Время, мс",
        "Перем."},
       {"ПРОТОКОЛ НЕ СЛЕДУЕТ", "RCI", "N = "}},
      {"norms",
       Id(1),
       true,
       {"Иванов Пётр Сергеевич", "Нормы: файл «centre.norms»", "группа: мужчины",
        "N = ", "90 % интервал T", "Затенено: норма, T от 40 до 60."},
       {"Файл норм не задан", "ПРОТОКОЛ НЕ СЛЕДУЕТ"}},
      {"retest",
       Id(2),
       true,
       {"Повторные обследования", "26.01.2026 12:00", "02.03.2026 12:00 (этот)", "Изменение с",
        "RCI", "|RCI| > 1,96", "Четверть круга: сангвиник. Жизнерадостен, общителен"},
       {"Ранее этот человек не обследовался", "ПРОТОКОЛ НЕ СЛЕДУЕТ"}},
      {"flagged",
       Id(3),
       false,
       {"Петрова Анна Игоревна", "Пол: женский", "Д = 9 (порог 5)", "Слишком быстрые ответы",
        "ПРОТОКОЛ НЕ СЛЕДУЕТ ИНТЕРПРЕТИРОВАТЬ", "9 из 9"},
       {"Признаков недостоверности не найдено"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.Picture);
    const std::string pdf = Path(std::string(l.Picture) + ".pdf");
    std::vector<std::string> args = {"--survey", l.Id, station_, "-o", pdf};
    if (l.WithNorms) args.insert(args.end(), {"--norms", "centre.norms"});
    Ran r = Report(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadAll(pdf).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(Pages(pdf, dir_.path()), 1);
    const std::string words = Words(pdf, dir_.path());
    for (const std::string& w : l.Words) EXPECT_NE(words.find(w), std::string::npos) << w;
    for (const std::string& w : l.Missing) EXPECT_EQ(words.find(w), std::string::npos) << w;
    // The scores of the survey as the station stored them.
    Protocol p = Make(Fixture()[l.Id == Id(1) ? 0 : l.Id == Id(2) ? 1 : 2]);
    EXPECT_NE(words.find(std::to_string(p.Scores.E) + " из 24"), std::string::npos);
    EXPECT_NE(words.find(std::to_string(p.Scores.N) + " из 24"), std::string::npos);
    EXPECT_NE(words.find(std::to_string(p.Scores.L) + " из 9"), std::string::npos);
    auto fonts = Fonts(pdf, dir_.path());
    ASSERT_FALSE(fonts.empty());
    for (auto& [name, embedded] : fonts) {
      EXPECT_TRUE(embedded) << name;
      EXPECT_NE(name.find("DejaVuSans"), std::string::npos) << name;
    }
    ExpectPicture(pdf, l.Picture, dir_.path());
  }
}

// Files in folder whose names start with prefix: the output's temporary copies.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
  return found;
}

struct Refusal {
  const char* Name;
  std::vector<std::string> Args;  // "{station}" and "{broken}" stand for the folders
  int Status;
  std::string Says;  // in the one line on standard error
};

TEST_F(ReportTest, RefusalsSayWhyInOneLineAndLeaveTheEarlierFileAlone) {
  const std::string broken = Path("broken/");
  fs::create_directories(broken);
  WriteAll(broken + "zr7.db", "Протоколы 2026 года, перепечатаны вручную.\n");
  const zexp::ItemTexts& set = zexp::BuiltinItemSet();
  WriteAll(Path("clinic.norms"), NormsText("клиника-2", std::string(64, 'c')));
  WriteAll(Path("bad.norms"), "zr7-norms 1\nitem_set: ?\n");
  ASSERT_NE(set.Sha256, std::string(64, 'c'));
  const Refusal refusals[] = {
      {"missing source", {"--last", "nowhere"}, 2, "nowhere: no such file or folder"},
      {"damaged source", {"--last", "{broken}"}, 1, "nothing read from it"},
      {"unknown survey",
       {"--survey", Id(99), "{station}"},
       2,
       "no survey " + Id(99) + " in the sources"},
      {"unknown person",
       {"--respondent", "Сидоров Иван", "{station}"},
       2,
       "no survey of Сидоров Иван"},
      {"norms of another item set",
       {"--survey", Id(1), "{station}", "--norms", "clinic.norms"},
       2,
       "norms clinic.norms: the norms were built from the item set 'клиника-2'"},
      {"unreadable norms", {"--last", "{station}", "--norms", "bad.norms"}, 2, "norms bad.norms:"},
      {"missing norms",
       {"--last", "{station}", "--norms", "none.norms"},
       2,
       "norms none.norms: cannot be read"},
      {"two selections", {"--last", "--all", "{station}"}, 2, "excludes"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.Name);
    WriteAll(Path("out.pdf"), "the earlier report");
    std::vector<std::string> args;
    for (const std::string& a : r.Args)
      args.push_back(a == "{station}" ? station_ : a == "{broken}" ? broken : a);
    args.insert(args.end(), {"-o", "out.pdf"});
    Ran ran = Report(args);
    EXPECT_EQ(ran.Status, r.Status) << ran.Err;
    EXPECT_NE(ran.Err.find(r.Says), std::string::npos) << ran.Err;
    // One line, unless the command line itself was wrong (then the usage hint follows).
    if (r.Says != "excludes") {
      EXPECT_EQ(std::count(ran.Err.begin(), ran.Err.end(), '\n'), 1) << ran.Err;
    }
    EXPECT_EQ(ReadAll(Path("out.pdf")), "the earlier report");
    EXPECT_TRUE(Leftovers(dir_.path(), ".out.pdf").empty());
  }
  // A damaged source beside a sound one: the report is written from what could be read, the
  // damage is told, and the exit code says so.
  Ran partly = Report({"--survey", Id(2), broken, station_, "-o", "partly.pdf"});
  EXPECT_EQ(partly.Status, 1);
  EXPECT_NE(partly.Err.find("nothing read from it"), std::string::npos) << partly.Err;
  EXPECT_EQ(Pages(Path("partly.pdf"), dir_.path()), 1);
  // The report never takes the place of the database it reads.
  const std::string db = ReadAll(station_ + "zr7.db");
  Ran over = Report({"--last", station_, "-o", station_ + "zr7.db"});
  EXPECT_EQ(over.Status, 2);
  EXPECT_NE(over.Err.find("the report would replace a source"), std::string::npos) << over.Err;
  EXPECT_EQ(ReadAll(station_ + "zr7.db"), db);
  // A folder that cannot take the file: nothing is left behind there either.
  Ran ran = Report({"--last", station_, "-o", Path("gone/out.pdf")});
  EXPECT_EQ(ran.Status, 2);
  EXPECT_NE(ran.Err.find("gone/out.pdf: cannot create a file there"), std::string::npos) << ran.Err;
  EXPECT_FALSE(fs::exists(Path("gone")));
}

// Under a file-size limit the report is a write error like a full disk: no signal death, the
// earlier file kept and no temporary file left beside it.
TEST_F(ReportTest, AFileSizeLimitIsAWriteErrorThatLeavesNothingBehind) {
  WriteAll(Path("out.pdf"), "the earlier report");
  Ran ran =
      Spawn({"prlimit", "--fsize=8192", kReport, "--last", station_, "-o", "out.pdf"}, dir_.path());
  EXPECT_EQ(ran.Status, 2) << ran.Err;
  EXPECT_EQ(std::count(ran.Err.begin(), ran.Err.end(), '\n'), 1) << ran.Err;
  EXPECT_EQ(ReadAll(Path("out.pdf")), "the earlier report");
  EXPECT_TRUE(Leftovers(dir_.path(), ".out.pdf").empty());
}

// The names on each page of a PDF, in page order.
std::vector<std::string> PageNames(const std::string& pdf, const std::string& cwd) {
  std::vector<std::string> names;
  for (int page = 1, pages = Pages(pdf, cwd); page <= pages; ++page) {
    std::string text = Tool({"pdftotext", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                             std::to_string(page), pdf, "-"},
                            cwd);
    std::string who;
    for (const Person* p : {&kIvanov, &kPetrova})
      if (text.find(p->Surname + " " + p->FirstName) != std::string::npos) who = p->Surname;
    std::size_t date = text.find("Дата и время: ");
    names.push_back(who + " " + (date == std::string::npos ? "?" : text.substr(date + 24, 10)));
  }
  return names;
}

TEST_F(ReportTest, SelectionsGiveOnePagePerSurveyOldestFirst) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Pages;
  } cases[] = {
      {{"--respondent", "иванов пётр"}, {"Иванов 26.01.2026", "Иванов 02.03.2026"}},
      {{"--respondent", "Иванов Петр Сергеевич"}, {"Иванов 26.01.2026", "Иванов 02.03.2026"}},
      {{"--last"}, {"Петрова 03.03.2026"}},
      {{"--all"}, {"Иванов 26.01.2026", "Иванов 02.03.2026", "Петрова 03.03.2026"}},
      {{"--all", "--sex", "Ж"}, {"Петрова 03.03.2026"}},
      {{"--all", "--since", "2026-02-01", "--station", "kab-12"},
       {"Иванов 02.03.2026", "Петрова 03.03.2026"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    std::vector<std::string> args = c.Args;
    // The same station twice: each survey still gets one page.
    args.insert(args.end(), {station_, station_ + "zr7.db", "-o", "chosen.pdf"});
    Ran r = Report(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PageNames(Path("chosen.pdf"), dir_.path()), c.Pages);
  }
}

TEST_F(ReportTest, GroupPageCountsTheSurveysAndTheirFlags) {
  Ran r = Report({"--all", "--group", station_, "-o", "group.pdf"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Pages(Path("group.pdf"), dir_.path()), 1);
  const std::string words = Words(Path("group.pdf"), dir_.path(), true);
  for (const char* w : {"групповой отчёт", "Опросов: 3 (мужчин 2, женщин 1)", "KR-20",
                        "Распределение: Е — экстраверсия", "Средние и стандартные отклонения",
                        "Д не меньше 5 (неискренние ответы) 1", "Слишком быстрые ответы 1",
                        "Все ответы одинаковы 0"})
    EXPECT_NE(words.find(w), std::string::npos) << w << "\n" << words;
  ExpectPicture(Path("group.pdf"), "group", dir_.path());
}

// Every option --help lists is described in the manual page.
TEST_F(ReportTest, ManualDescribesEveryOption) {
  const std::string page = std::string(ZR7_BINARY_DIR) + "/man/zr7-report.1";
  Ran text = Spawn({"groff", "-man", "-rHY=0", "-Tutf8", "-P-cbou", page}, dir_.path());
  ASSERT_EQ(text.Status, 0) << text.Err;
  Ran help = Report({"--help"});
  ASSERT_EQ(help.Status, 0);
  int options = 0;
  for (std::size_t at = help.Out.find("--"); at != std::string::npos;
       at = help.Out.find("--", at + 2)) {
    const std::string option = help.Out.substr(at, help.Out.find_first_of(" ,)\n", at) - at);
    if (option == "--help") continue;
    ++options;
    EXPECT_NE(text.Out.find(option), std::string::npos) << option << " is not in the manual";
  }
  EXPECT_GE(options, 18);
}

// ---- printing through the real spooler ----

TEST_F(ReportTest, PrintHandsThePdfToTheSpoolerAsItIs) {
  if (std::string why = test::SpoolerMissing(); !why.empty()) {
    if (std::getenv("CI")) FAIL() << why << " (run tests/e2e/cups-setup as root first)";
    GTEST_SKIP() << why << "; tests/e2e/cups-setup (as root) prepares one";
  }
  const std::set<std::string> before = test::SpoolDocuments();
  Ran r = Report({"--survey", Id(2), station_, "--print", "-o", "kept.pdf"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::set<std::string> after = test::SpoolDocuments();
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  // Other printing tests may spool at the same time: exactly one new document is the very PDF
  // written beside it.
  const std::string kept = ReadAll(Path("kept.pdf"));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(std::count_if(added.begin(), added.end(),
                          [&](const std::string& n) { return ReadAll(test::kSpool + n) == kept; }),
            1);

  // No spooler at that address: one line, and the file is still written.
  Ran none = Spawn({"env", "CUPS_SERVER=127.0.0.1:1", kReport, "--last", station_, "--print"},
                   dir_.path());
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("no print service or no default printer"), std::string::npos) << none.Err;
}

}  // namespace
