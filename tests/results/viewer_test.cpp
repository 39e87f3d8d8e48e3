#include "results/viewer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "survey/state/state.hpp"
#include "tests/results/results_support.hpp"
#include "tests/support/machine.hpp"

using rtest::Put;

namespace {

// Keeps a copy of the screen each time the program waits for input: one per page end.
class RecordingBackend : public test::ScriptedBackend {
 public:
  void Present(const plat::ScreenView& v) override {
    ScriptedBackend::Present(v);
    last.assign(reinterpret_cast<const char*>(v.cells), 4000);
  }
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    if (wait) pages.push_back(last);
    ScriptedBackend::GetInput(out, wait);
  }
  std::string last;
  std::vector<std::string> pages;
};

std::string Row(const std::string& screen, int y, int x1 = 1, int x2 = 80) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += screen[((y - 1) * 80 + x - 1) * 2];
  return s;
}

std::string Padded(std::string s) {
  s.resize(80, ' ');
  return s;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd.ok());
    test::FreshMachine();
    plat::SetBackend(&keys);
    plat::SetAttr(0x1E);
  }
  void TearDown() override {
    test::FreshMachine();  // the recording backend goes away with the fixture
  }
  // Pages the file with the given keys; all of them must be taken.
  void View(const std::string& bytes, std::string_view script) {
    Put("zr7.int", bytes);
    for (char k : script) keys.Key(static_cast<uint8_t>(k));
    int fds = rtest::OpenFds();
    EXPECT_TRUE(ViewInterpretation());
    EXPECT_EQ(keys.Pending(), 0u) << "every key turned a page";
    EXPECT_EQ(rtest::OpenFds(), fds) << "the file is closed";
  }
  rtest::TempCwd cwd;
  RecordingBackend keys;
};

TEST_F(ViewerTest, OneWordPerPage) {
  View("one#two#", "xy");
  ASSERT_EQ(keys.pages.size(), 2u);
  EXPECT_EQ(Row(keys.pages[0], 1), Padded("one"));
  EXPECT_EQ(Row(keys.pages[1], 1), Padded("two"));
  for (int y = 2; y <= 25; ++y) EXPECT_EQ(Row(keys.pages[1], y), Padded("")) << "row " << y;
  EXPECT_EQ(keys.pages[1][1], 0x1E) << "written in the current attribute";
}

TEST_F(ViewerTest, EscEndsAtOnceAndTheNextRunStartsAgain) {
  View("p1#p2#p3#", "\x1B");
  ASSERT_EQ(keys.pages.size(), 1u);
  EXPECT_EQ(Row(keys.pages[0], 1, 1, 3), "p1 ");
  keys.pages.clear();
  View("p1#p2#p3#", "a\x1B");
  ASSERT_EQ(keys.pages.size(), 2u);
  EXPECT_EQ(Row(keys.pages[0], 1, 1, 3), "p1 ");
  EXPECT_EQ(Row(keys.pages[1], 1, 1, 3), "p2 ");
}

TEST_F(ViewerTest, AnExtendedKeyTurnsOnePage) {
  Put("zr7.int", "p1#p2#p3#");
  keys.ExtKey(0x51);  // PgDn
  keys.ExtKey(0x1B);  // a scan code equal to Esc is not Esc
  keys.Key('x');
  EXPECT_TRUE(ViewInterpretation());
  ASSERT_EQ(keys.pages.size(), 3u);
  EXPECT_EQ(Row(keys.pages[1], 1, 1, 2), "p2");
  EXPECT_EQ(Row(keys.pages[2], 1, 1, 2), "p3");
}

TEST_F(ViewerTest, PgUpUpAndBackspaceGoBackAPage) {
  struct Case {
    const char* name;
    void (*back)(test::ScriptedBackend&);
  };
  const Case cases[] = {
      {"PgUp", [](test::ScriptedBackend& k) { k.ExtKey(0x49); }},
      {"Up", [](test::ScriptedBackend& k) { k.ExtKey(0x48); }},
      {"Backspace", [](test::ScriptedBackend& k) { k.Key(0x08); }},
      {"Backspace as most terminals send it", [](test::ScriptedBackend& k) { k.Key(0x7F); }},
  };
  for (const Case& c : cases) {
    keys.pages.clear();
    Put("zr7.int", "p1#p2#p3#");
    // Forward twice, back once, back past the first page (it stays), then on to the end.
    keys.Key(' ');
    keys.Key(' ');
    c.back(keys);
    c.back(keys);
    c.back(keys);
    keys.Key(' ');
    keys.Key(' ');
    keys.Key(' ');
    int fds = rtest::OpenFds();
    EXPECT_TRUE(ViewInterpretation()) << c.name;
    EXPECT_EQ(keys.Pending(), 0u) << c.name;
    EXPECT_EQ(rtest::OpenFds(), fds) << c.name;
    std::string seen;
    for (const std::string& page : keys.pages) seen += Row(page, 1, 1, 2) + " ";
    EXPECT_EQ(seen, "p1 p2 p3 p2 p1 p1 p2 p3 ") << c.name;
  }
}

TEST_F(ViewerTest, TabMovesEightColumnsWithinTheRow) {
  struct Case {
    int from, to;  // column of the tab, column of the next character
  };
  const Case cases[] = {{1, 9}, {10, 18}, {72, 80}, {73, 73}, {75, 75}};
  for (const Case& c : cases) {
    keys.pages.clear();
    View(std::string(c.from - 1, '.') + "\t|#", "k");
    ASSERT_EQ(keys.pages.size(), 1u);
    std::string row = Row(keys.pages[0], 1);
    EXPECT_EQ(row.find('|'), static_cast<std::size_t>(c.to - 1)) << "tab in column " << c.from;
    EXPECT_EQ(Row(keys.pages[0], 2), Padded("")) << "tab in column " << c.from;
  }
}

TEST_F(ViewerTest, LineEndsAndAMarkOnItsOwnLine) {
  View("first\r\nsecond\r\n#\r\nnext\r\nlast\n#", "ab");
  ASSERT_EQ(keys.pages.size(), 2u);
  EXPECT_EQ(Row(keys.pages[0], 1), Padded("first"));
  EXPECT_EQ(Row(keys.pages[0], 2), Padded("second"));
  EXPECT_EQ(Row(keys.pages[0], 3), Padded(""));
  EXPECT_EQ(Row(keys.pages[1], 1), Padded("")) << "the page starts on the second row";
  EXPECT_EQ(Row(keys.pages[1], 2), Padded("next"));
  EXPECT_EQ(Row(keys.pages[1], 3), Padded("last"));
}

TEST_F(ViewerTest, EmptyFileShowsNoPage) {
  for (const char* bytes : {"", "\x1A", "\x1A#more#"}) {
    keys.pages.clear();
    View(bytes, "");
    EXPECT_TRUE(keys.pages.empty()) << "bytes: " << bytes;
  }
}

TEST_F(ViewerTest, TheLastPageEndsWithTheFile) {
  struct Case {
    std::string bytes;
    std::vector<std::string> firstRows;
  };
  const Case cases[] = {
      {"one#two", {"one", "two"}},
      {"no mark at all\r\nsecond row", {"no mark at all"}},
      {"one#two#\r\n", {"one", "two", ""}},  // the line end after the last mark is one more page
      {"one#two\x1A#three#", {"one", "two"}},
  };
  for (const Case& c : cases) {
    keys.pages.clear();
    View(c.bytes, std::string(c.firstRows.size(), 'k'));
    ASSERT_EQ(keys.pages.size(), c.firstRows.size()) << c.bytes;
    for (std::size_t i = 0; i < c.firstRows.size(); ++i)
      EXPECT_EQ(Row(keys.pages[i], 1), Padded(c.firstRows[i])) << c.bytes << " page " << i;
  }
}

TEST_F(ViewerTest, ControlAndHighBytesShowAsGlyphs) {
  const std::string shown = std::string("\x01\x1B[2J\x1B]0;t") + "\x9B\xB0\xFF\x7F" + '\0';
  std::string bytes = shown + "\x07" + "ab\x08" + "c#";
  View(bytes, "k");
  std::string want = shown + "ac";  // 7 rings, 8 steps back
  ASSERT_EQ(keys.pages.size(), 1u);
  EXPECT_EQ(Row(keys.pages[0], 1), Padded(want));
  EXPECT_EQ(keys.bells, 1);
}

TEST_F(ViewerTest, LongPagesScrollAndLongLinesWrap) {
  std::string page;
  for (int i = 1; i <= 30; ++i) page += "line " + std::to_string(i) + "\r\n";
  page += std::string(85, 'w') + "#";
  View(page, "k");
  ASSERT_EQ(keys.pages.size(), 1u);
  EXPECT_EQ(Row(keys.pages[0], 25, 1, 5), "wwwww");
  EXPECT_EQ(Row(keys.pages[0], 25, 6, 6), " ");
  EXPECT_EQ(Row(keys.pages[0], 24), std::string(80, 'w'));
  EXPECT_EQ(Row(keys.pages[0], 23), Padded("line 30"));
}

TEST_F(ViewerTest, MegabytesArePagedThrough) {
  std::string page = std::string(60, 'a') + "\r\n";
  std::string bytes;
  int pages = 0;
  while (bytes.size() < 3u << 20) {
    for (int i = 0; i < 2000; ++i) bytes += page;
    bytes += "end of page " + std::to_string(++pages) + "#";
  }
  View(bytes, std::string(static_cast<std::size_t>(pages), 'k'));
  ASSERT_EQ(keys.pages.size(), static_cast<std::size_t>(pages));
  EXPECT_EQ(Row(keys.pages.back(), 25), Padded("end of page " + std::to_string(pages)));
}

TEST_F(ViewerTest, AFileWithoutMarksIsPagedInBoundedStretches) {
  View(std::string((5u << 20) / 2, 'z'), "kkk");
  EXPECT_EQ(keys.pages.size(), 3u) << "a page at most every mebibyte";
}

TEST_F(ViewerTest, OnlyARegularFileIsPaged) {
  ASSERT_EQ(::mkfifo("zr7.int", 0600), 0);  // opened for reading, a pipe would wait for a writer
  EXPECT_FALSE(ViewInterpretation());
  ASSERT_EQ(::unlink("zr7.int"), 0);
  ASSERT_EQ(::symlink("/dev/zero", "zr7.int"), 0);  // endless zeros
  EXPECT_FALSE(ViewInterpretation());
  EXPECT_EQ(keys.waits, 0);
}

TEST_F(ViewerTest, MissingFileShowsNothing) {
  mkdir("out", 0777);
  Put("out/zr7.int", "not here#");
  test::FillPattern();
  std::string before = test::Snapshot();
  EXPECT_FALSE(ViewInterpretation());
  EXPECT_EQ(test::Snapshot(), before);
  EXPECT_EQ(keys.waits, 0);
}

TEST_F(ViewerTest, FileFoundIgnoringCase) {
  Put("ZR7.INT", "upper#");
  keys.Key('k');
  EXPECT_TRUE(ViewInterpretation());
  ASSERT_EQ(keys.pages.size(), 1u);
  EXPECT_EQ(Row(keys.pages[0], 1, 1, 5), "upper");
}

TEST_F(ViewerTest, ReadErrorEndsTheModeQuietly) {
  // The first block reads; the next read fails in the middle of the first page.
  Put("zr7.int", std::string(100000, 'r') + "#");
  int reads = 0;
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
    return op == plat::FileOp::Read && ++reads > 1 ? EIO : 0;
  });
  int fds = rtest::OpenFds();
  EXPECT_TRUE(ViewInterpretation());
  plat::SetFileFaultHook(nullptr);
  EXPECT_EQ(rtest::OpenFds(), fds);
  EXPECT_EQ(keys.waits, 0);
  EXPECT_EQ(reads, 2);
}

}  // namespace
