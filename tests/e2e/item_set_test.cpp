// An institution's own item set: the real station shows its texts and names it in zr7.db, and
// refuses a file it cannot show before it takes the terminal, writing nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

// Entry n of the laboratory's set: one centred line, three lines for item 14.
std::vector<std::string> LabEntry(int n) {
  if (n == 14)
    return {"          Первая строка четырнадцатого вопроса лаборатории,",
            "          вторая его строка,", "          и третья?"};
  std::string text = "Вопрос лаборатории номер " + std::to_string(n) + "?";
  const int width = static_cast<int>(e2e::Chars(text).size());
  return {std::string(static_cast<std::size_t>((80 - width) / 2), ' ') + text};
}

// The set as a file, with `change` applied to the entries first.
std::string LabSet(const std::function<void(std::vector<std::vector<std::string>>&)>& change = {},
                   const std::string& head = "name: lab-2027\n# our licensed wording\n") {
  std::vector<std::vector<std::string>> entries;
  for (int n = 1; n <= 57; ++n) entries.push_back(LabEntry(n));
  if (change) change(entries);
  std::string text = head;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += "\n";
    for (const std::string& line : entries[i]) text += line + "\n";
  }
  return text;
}

std::string Sqlite3(const RunDir& dir, const std::string& sql) {
  int status = 0;
  std::string out =
      test::RunCommand("sqlite3 -readonly '" + (dir / "zr7.db") + "' \"" + sql + "\" 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::set<std::string> Listing(const RunDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

struct Refusal {
  const char* name;
  std::function<void(const RunDir&)> plant;  // makes the file (or what stands in its place)
  const char* env;                           // ZR7_ITEMS relative to the run folder; "" for none
  const char* shown;                         // the file as the message names it
  const char* why;                           // what the message says is wrong
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ItemSetRefusal : public ::testing::TestWithParam<Refusal> {};

// One line on the terminal, exit code 2, no screen taken, no file made.
TEST_P(ItemSetRefusal, StopsTheStartWithOneLine) {
  const Refusal& c = GetParam();
  RunDir dir;
  c.plant(dir);
  const std::set<std::string> before = Listing(dir);
  VTermSession::Env env;
  if (*c.env) env.push_back({"ZR7_ITEMS", dir / c.env});
  VTermSession s({e2e::Station()}, 80, 25, env, dir.path());
  const std::string shown = *c.env ? dir / c.shown : c.shown;
  const std::string line = "zr7: " + shown + ": ";
  EXPECT_EQ(s.Wait(), 2);
  // The line may still be on its way through the terminal when the program has gone.
  s.WaitUntil([&] { return s.Output().find('\n') != std::string::npos; });
  const std::string out = s.Output();
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  EXPECT_NE(out.find(c.why), std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing drawn: " << e2e::Shown(out);
  EXPECT_FALSE(s.AltScreen());
  EXPECT_EQ(Listing(dir), before);
}

void Put(const RunDir& dir, const std::string& name, const std::string& text) {
  e2e::Spit(dir / name, text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ItemSetRefusal,
    ::testing::Values(
        Refusal{"Entries56",
                [](const RunDir& d) { Put(d, "lab.items", LabSet([](auto& e) { e.pop_back(); })); },
                "lab.items", "lab.items", "entry 57: missing: the file ends after 56 of 57"},
        Refusal{"Entries58InTheCurrentFolder",
                [](const RunDir& d) {
                  Put(d, "zr7.items", LabSet([](auto& e) { e.push_back({"          Лишний?"}); }));
                },
                "", "zr7.items", "entry 58: more than 57 entries"},
        Refusal{"Line73",
                [](const RunDir& d) {
                  Put(d, "lab.items", LabSet([](auto& e) {
                        e[19] = {std::string(10, ' ') + e2e::Repeat("Ж", 63)};
                      }));
                },
                "lab.items", "lab.items", "entry 20: a line of 73 characters (at most 72)"},
        Refusal{"CharacterTheScreenLacks",
                [](const RunDir& d) {
                  Put(d, "lab.items", LabSet([](auto& e) { e[4] = {"          Цена в €?"}; }));
                },
                "lab.items", "lab.items", "entry 5: '€' (U+20AC), a character the station's"},
        Refusal{"FourLines",
                [](const RunDir& d) {
                  Put(d, "lab.items", LabSet([](auto& e) { e[13].push_back("          ещё?"); }));
                },
                "lab.items", "lab.items", "entry 14: more than 3 lines"},
        Refusal{"SavedInCp866",
                [](const RunDir& d) {
                  Put(d, "lab.items",
                      LabSet([](auto& e) { e[2] = {"          \x82\xae\xaf\xe0\xae\xe1?"}; }));
                },
                "lab.items", "lab.items", "entry 3: bytes that are not UTF-8"},
        Refusal{"NoNameLine", [](const RunDir& d) { Put(d, "lab.items", LabSet({}, "")); },
                "lab.items", "lab.items",
                "line 1: the first line must be 'name: ' and the set's name"},
        Refusal{"Missing", [](const RunDir&) {}, "lab.items", "lab.items",
                "No such file or directory"},
        Refusal{"AFolder",
                [](const RunDir& d) { ASSERT_EQ(::mkdir((d / "lab.items").c_str(), 0700), 0); },
                "lab.items", "lab.items", "not a regular file"},
        Refusal{"APipeInTheCurrentFolder",
                [](const RunDir& d) { ASSERT_EQ(::mkfifo((d / "ZR7.ITEMS").c_str(), 0600), 0); },
                "", "ZR7.ITEMS", "not a regular file"}),
    [](const auto& param) { return std::string(param.param.name); });

// The entries of a file as hashed: every line after the name, comments left out.
std::string EntriesOf(const std::string& file) {
  std::string out;
  std::size_t start = file.find('\n') + 1;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    std::string line = file.substr(start, end - start + 1);
    if (line[0] != '#') out += line;
    start = end + 1;
  }
  return out;
}

TEST(E2eItemSet, ASurveyShowsTheInstalledSetAndZr7DbNamesIt) {
  RunDir dir;
  const std::string file = LabSet();
  e2e::Spit(dir / "lab.items", file);
  VTermSession s({e2e::Station()}, 80, 25, {{"ZR7_ITEMS", dir / "lab.items"}}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = "Лабораторная";
  f.sex = "ж";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
  for (int n = 1; n <= 57; ++n) {
    const std::vector<std::string> lines = LabEntry(n);
    for (std::size_t i = 0; i < 3; ++i) {
      // Rows 6 to 8 between the frame's side bars: the line, then blanks.
      std::vector<std::string> chars = e2e::Chars(i < lines.size() ? lines[i] : "");
      chars.resize(80, " ");
      std::string want;
      for (std::size_t x = 1; x <= 78; ++x) want += chars[x];
      EXPECT_EQ(s.Row(5 + static_cast<int>(i), 1, 78), want)
          << "item " << n << " line " << i + 1 << "\n"
          << s.ScreenText();
    }
    if (n < 57)
      ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(n + 1))) << s.ScreenText();
    else
      ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  }

  int status = 0;
  const std::string sha =
      test::RunCommand("printf '%s' '" + EntriesOf(file) + "' | sha256sum | cut -c1-64", status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(sha.size(), 65u) << sha;
  EXPECT_EQ(Sqlite3(dir, "SELECT surname, item_set, item_set_sha256 FROM surveys"),
            "Лабораторная|lab-2027|" + sha);
  EXPECT_EQ(Sqlite3(dir, "SELECT name, sha256, texts = '" + EntriesOf(file) + "' FROM item_sets"),
            "lab-2027|" + sha.substr(0, 64) + "|1\n");
  // The register keeps its layout: its header and one record of 78 bytes.
  EXPECT_EQ(e2e::Slurp(dir / "Zr7.dbf").size(), 321u + 78u + 1u);
}

}  // namespace
