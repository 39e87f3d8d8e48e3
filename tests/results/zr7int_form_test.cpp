// The shipped interpretation text must page cleanly in the viewer: every page on one 80x25
// screen without scrolling or wrapping, CP866 only, CR LF lines, ending in "#".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp866.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kBuilt = fs::path(ZR7_BINARY_DIR) / "zr7.int";

bool IsLetter(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0xAF) ||
         (b >= 0xE0 && b <= 0xF7);
}

// CP866 lower case, so a word at the start of a sentence is found too.
std::string Lower(std::string s) {
  for (char& ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0x8F)
      b += 0x20;
    else if (b >= 0x90 && b <= 0x9F)
      b += 0x50;
    else if (b == 0xF0)
      b = 0xF1;
    else if (b >= 'A' && b <= 'Z')
      b += 0x20;
    ch = static_cast<char>(b);
  }
  return s;
}

// The single-letter scale label standing as a word of its own, not inside another word.
bool HasLabel(const std::string& t, char label) {
  for (std::size_t i = t.find(label); i != std::string::npos; i = t.find(label, i + 1)) {
    bool before = i == 0 || !IsLetter(static_cast<unsigned char>(t[i - 1]));
    bool after = i + 1 == t.size() || !IsLetter(static_cast<unsigned char>(t[i + 1]));
    if (before && after) return true;
  }
  return false;
}

}  // namespace

TEST(Zr7IntForm, EveryPageFitsTheScreenInCp866WithCrLf) {
  ASSERT_TRUE(fs::exists(kBuilt)) << kBuilt << " missing: build the zr7_int target";
  const std::string t = ReadAll(kBuilt);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '#') << "nothing may follow the last page mark";

  int pages = 0, lineEnds = 0;
  int row = 1, col = 0, pageRows = 0;  // row: 1-based line number in the file
  auto pageEnd = [&] {
    ++pages;
    // The viewer waits on the row after the text; an empty trailing row costs nothing.
    int shown = pageRows + (col > 0 ? 1 : 0);
    EXPECT_LE(shown, 24) << "page " << pages << " ending on line " << row;
    pageRows = 0;
    col = 0;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto b = static_cast<unsigned char>(t[i]);
    if (b == '\r') {
      ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "bare CR on line " << row;
      ++i;
      ++lineEnds;
      ++pageRows;
      ++row;
      col = 0;
    } else if (b == '\n') {
      ADD_FAILURE() << "LF without CR on line " << row;
      ++row;
    } else if (b < 32 || b == 127) {
      ADD_FAILURE() << "control byte " << int(b) << " on line " << row;
    } else if (b == '#') {
      pageEnd();
    } else {
      ++col;
      EXPECT_LE(col, 79) << "line " << row << " too long";
      if (col > 79) col = 0;  // report each long line once
    }
  }
  EXPECT_GE(pages, 5);
  EXPECT_GT(lineEnds, 0);
}

TEST(Zr7IntForm, NamesTheScalesLevelsAndTemperaments) {
  ASSERT_TRUE(fs::exists(kBuilt)) << kBuilt << " missing: build the zr7_int target";
  const std::string t = ReadAll(kBuilt);
  const std::string low = Lower(t);
  const std::vector<std::string> words = {"низкий"_cp,        "ниже среднего"_cp, "средний"_cp,
                                          "выше среднего"_cp, "высокий"_cp,       "меланхолик"_cp,
                                          "холерик"_cp,       "флегматик"_cp,     "сангвиник"_cp};
  for (const auto& w : words) EXPECT_NE(low.find(w), std::string::npos) << cp866::ToUtf8(w);
  for (std::string_view label : {"Е"_cp, "Н"_cp, "Д"_cp}) {
    ASSERT_EQ(label.size(), 1u);
    EXPECT_TRUE(HasLabel(t, label[0])) << cp866::ToUtf8(label);
  }
}

// The build tool must refuse a text that would not page cleanly, naming the line, and leave
// no output behind; a good text comes out as CP866 with CR LF.
TEST(Zr7IntForm, BuildToolRefusesWhatWouldNotFit) {
  const fs::path mkint = fs::path(ZR7_BINARY_DIR) / "mkint";
  ASSERT_TRUE(fs::exists(mkint)) << mkint << " missing: build the zr7_int target";
  // A folder of its own: two test runs on one machine must not share it.
  test::TempFolder folder("zr7int");
  const fs::path dir = folder.path();
  const fs::path in = dir / "in.txt", out = dir / "out", err = dir / "err";

  auto run = [&](const std::string& src) {
    std::ofstream(in, std::ios::binary) << src;
    std::ofstream(out, std::ios::binary) << "stale";
    std::string cmd = "'" + mkint.string() + "' '" + in.string() + "' '" + out.string() + "' 2>'" +
                      err.string() + "'";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  auto lines = [](int n, const std::string& text) {
    std::string s;
    for (int k = 0; k < n; ++k) s += text + "\n";
    return s;
  };

  struct Case {
    const char* name;
    std::string src;
    int badLine;  // 0: accepted
  };
  const std::vector<Case> cases = {
      {"24 rows on the first page", lines(24, "строка") + "#", 0},
      {"25 rows on the first page", lines(25, "строка") + "#", 25},
      {"leading empty row counts", "a\n#\n" + lines(23, "b") + "#", 0},
      {"leading empty row makes 25", "a\n#\n" + lines(24, "b") + "#", 26},
      {"text after the 24th line end", lines(24, "x") + "y#", 25},
      {"79 characters", std::string(79, 'x') + "\n#", 0},
      {"80 characters", "ok\n" + std::string(80, 'x') + "\n#", 2},
      {"guillemets are not CP866", "ok\n\xC2\xABquote\xC2\xBB\n#", 2},
      {"malformed UTF-8", "\xD0\n#", 1},
      {"tab", "a\tb\n#", 1},
      {"line end after the last mark", "text\n#\n", 2},
      {"no mark at all", "text\n", 1},
      {"empty file", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = run(c.src);
    if (c.badLine == 0) {
      EXPECT_EQ(rc, 0) << ReadAll(err);
      EXPECT_TRUE(ReadAll(err).empty());
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(ReadAll(err).find(":" + std::to_string(c.badLine) + ":"), std::string::npos)
          << ReadAll(err);
      EXPECT_FALSE(fs::exists(out)) << "a refused text must leave no output";
    }
  }

  ASSERT_EQ(run("Да, Ёж\n\n#\nEnd#"), 0) << ReadAll(err);
  EXPECT_EQ(ReadAll(out), "Да, Ёж"_cp.str() + "\r\n\r\n#\r\nEnd#");
}
