/*
 * Checks text files, binary files, the printer channel and the mouse driver, using real files in a
 * temporary folder and the scripted backend. Put and Slurp prepare and inspect files with plain
 * streams, so the layer under test is not used to judge itself. Opening calls and the binary calls
 * report failure as a returned code, whereas text that cannot be written when a file is closed
 * raises RunError. The fault hook and the machine are shared state: the fixture renews the machine
 * before each of its tests and clears the hook after it, and the mouse tests call FreshMachine
 * themselves.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/mouse_driver.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/temp_folder.hpp"

using namespace plat;

namespace {

// Reads in binary so that CR LF and 0x1A arrive unchanged. A file that cannot be opened gives an
// empty string, so an empty result does not prove that the file exists.
std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line of a test runs.
void Put(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
  // Runs even when an ASSERT leaves a test early; otherwise a fault, or a lambda holding
  // references to dead locals, would stay installed for the next test.
  void TearDown() override { SetFileFaultHook(nullptr); }
  // Must be declared before dir, which is initialised from it. The folder's lifetime covers the
  // whole test.
  test::TempFolder folder{"zr7-files"};
  std::string dir = folder.path();
};

TEST_F(FilesTest, RewriteReplacesAndWritesCrLf) {
  // The old content is longer than the new, so a rewrite that did not truncate would leave a
  // visible tail.
  Put(dir + "r.txt", "old content that is longer");
  TextFile f;
  ASSERT_EQ(TextRewrite(f, dir + "r.txt"), 0);
  TextWrite(f, "ab");
  // The number is padded on the left to width 4, giving two blanks and -7. The width is only a
  // minimum: 12345 in width 2 is written whole.
  TextWriteInt(f, -7, 4);
  TextWriteLine(f);
  TextWriteInt(f, 12345, 2);
  TextClose(f);
  EXPECT_EQ(Slurp(dir + "r.txt"), "ab  -7\r\n12345");
}

TEST_F(FilesTest, AppendStartsAtTheEndOfFileMarkOrTheEnd) {
  std::string body(300, 'x');
  // The mark sits at offset 300 of 305 bytes, within the last 128, so the new text starts there
  // and the mark and the junk are gone.
  Put(dir + "a.dat", body + "\x1A" + "junk");
  TextFile f;
  ASSERT_EQ(TextAppend(f, dir + "a.dat"), 0);
  TextWrite(f, "NEW-TEXT");
  TextClose(f, true);
  EXPECT_EQ(Slurp(dir + "a.dat"), body + "NEW-TEXT");

  // Here the file has 201 bytes and the mark is at offset 0, while the last 128 bytes begin at
  // offset 73.
  Put(dir + "b.dat", "\x1A" + std::string(200, 'y'));
  ASSERT_EQ(TextAppend(f, dir + "b.dat"), 0);
  TextWrite(f, "z");
  TextClose(f);
  EXPECT_EQ(Slurp(dir + "b.dat"), "\x1A" + std::string(200, 'y') + "z")
      << "a mark before the last 128-byte block is data";

  ASSERT_EQ(TextAppend(f, dir + "new.dat"), 0) << "a missing file is created";
  TextWrite(f, "first");
  TextClose(f);
  EXPECT_EQ(Slurp(dir + "new.dat"), "first");
}

TEST_F(FilesTest, AFailedAppendLeavesNoTornTextBehind) {
  Put(dir + "t.dat", std::string(1000, 'o'));
  // A real part-way write: the file may grow by 100 bytes only.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process. Only the soft limit is lowered, so it can be raised again without privileges.
  rlimit old{}, lim{};
  getrlimit(RLIMIT_FSIZE, &old);
  lim = old;
  lim.rlim_cur = 1100;
  setrlimit(RLIMIT_FSIZE, &lim);
  TextFile f;
  ASSERT_EQ(TextAppend(f, dir + "t.dat"), 0);
  TextWrite(f, std::string(1000, 'n'));
  // The text was only buffered until now. The close gets 100 of the 1000 new bytes into the file,
  // fails, and has to cut it back to its old 1000.
  EXPECT_THROW(TextClose(f, true), RunError);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(Slurp(dir + "t.dat"), std::string(1000, 'o')) << "earlier text whole, nothing torn";
}

TEST_F(FilesTest, AppendHoldsTheSharedFolderLock) {
  TextFile f;
  ASSERT_EQ(TextAppend(f, dir + "l.dat"), 0);
  BinFile other;
  ASSERT_EQ(BinOpen(other, dir + "l.dat"), 0);
  // The lock belongs to the open description and not to the process, which is why two handles
  // within one test can stand for two stations.
  EXPECT_EQ(BinLock(other, 50), kAccessDenied) << "a second open description is refused";
  TextClose(f);
  EXPECT_EQ(BinLock(other, 50), 0) << "closing releases it";
  BinClose(other);
}

// Descriptors open in this process, to see that a file left open is given back.
int OpenDescriptors() {
  // The iterator's own descriptor is counted too, but equally in each call, so comparing two
  // results is still exact.
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A file an error unwinds past, or one replaced by another, gives back its descriptor and the
// shared-folder lock; a moved file keeps both.
TEST_F(FilesTest, FilesLeftOpenGiveBackTheirDescriptorAndLock) {
  const std::string path = dir + "held.dat";
  const int before = OpenDescriptors();
  BinFile probe;
  // The failed open also shows that BinOpen does not create a file; the append below does.
  ASSERT_EQ(BinOpen(probe, path), kFileNotFound);
  {
    TextFile f;
    ASSERT_EQ(TextAppend(f, path), 0);
    TextWrite(f, "never flushed");
  }
  ASSERT_EQ(BinOpen(probe, path), 0);
  EXPECT_EQ(BinLock(probe, 50), 0) << "the text file's lock went with it";
  EXPECT_EQ(Slurp(path), "") << "nothing is written on the way out";
  BinClose(probe);

  {
    BinFile held;
    ASSERT_EQ(BinOpen(held, path), 0);
    ASSERT_EQ(BinLock(held, 50), 0);
    BinFile moved = std::move(held);
    // The source of a move must give up its descriptor, or its destructor would close the file,
    // and drop the lock, under the new owner.
    EXPECT_EQ(held.fd, -1);
    ASSERT_EQ(BinOpen(probe, path), 0);
    EXPECT_EQ(BinLock(probe, 50), kAccessDenied) << "the moved file still holds the lock";
    BinClose(probe);
    BinFile other;
    ASSERT_EQ(BinOpen(other, path), 0);
    // other never took the lock, so once the old descriptor is closed the probe can have it.
    moved = std::move(other);  // the locked descriptor is replaced, and closed
    ASSERT_EQ(BinOpen(probe, path), 0);
    EXPECT_EQ(BinLock(probe, 50), 0);
    BinClose(probe);
  }
  {
    TextFile a, b;
    ASSERT_EQ(TextAppend(a, path), 0);
    b = std::move(a);
    EXPECT_EQ(a.fd, -1);
    TextWrite(b, "kept");
    TextClose(b);
    EXPECT_EQ(Slurp(path), "kept") << "the moved file writes and closes as the original";
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// The hook sees the innermost step of each operation, and the outer one again after it.
TEST_F(FilesTest, FaultHooksSeeTheStepOfEachOperation) {
  std::vector<std::string> seen;
  // Returning 0 injects no fault, so this hook only records the current step name of each write.
  SetFileFaultHook([&](FileOp op, const std::string&) {
    if (op == FileOp::Write) seen.push_back(CurrentFileStep());
    return 0;
  });
  BinFile f;
  ASSERT_EQ(BinCreateNew(f, dir + "steps.bin"), 0);
  BinWrite(f, "a", 1);
  {
    // The name holds for the lifetime of the object and the enclosing one returns after it, which
    // gives outer, inner, outer. Outside any step the name is empty.
    FileStep outer("outer");
    BinWrite(f, "b", 1);
    {
      FileStep inner("inner");
      BinWrite(f, "c", 1);
    }
    BinWrite(f, "d", 1);
  }
  BinWrite(f, "e", 1);
  BinClose(f);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "outer", "inner", "outer", ""}));
}

TEST_F(FilesTest, OpenFailuresCreateNothing) {
  TextFile f;
  EXPECT_EQ(TextReset(f, dir + "missing"), kFileNotFound);
  // A missing folder on the path is reported as a missing file and is not created, even by the two
  // calls that create files.
  EXPECT_EQ(TextRewrite(f, dir + "no/such/dir/x"), kFileNotFound);
  EXPECT_EQ(TextAppend(f, dir + "nodir/zr7.dat"), kFileNotFound);
  mkdir((dir + "d").c_str(), 0755);
  EXPECT_EQ(TextReset(f, dir + "d"), kNotRegularFile) << "a folder is not a text file";
  EXPECT_EQ(TextAppend(f, dir + "d"), kNotRegularFile);
  BinFile b;
  Put(dir + "exists", "e");
  EXPECT_EQ(BinCreateNew(b, dir + "exists"), kAccessDenied);
  EXPECT_EQ(Slurp(dir + "exists"), "e");
}

// The station's own files (register, archive, interpretation text) through every opening.
TEST_F(FilesTest, StationFilesAreRegularFilesAndOnlyTrustedLinksAreFollowed) {
  Put(dir + "target", "kept");
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "ours").c_str()), 0);
  // The link itself is our own, but it leads to a device, so the refusal must come from what the
  // link points to.
  ASSERT_EQ(symlink("/dev/zero", (dir + "zero").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "theirs").c_str()), 0);
  // lchown changes the owner of the link and not of its target. Without the privilege to do so the
  // call fails, and the case that depends on it is passed over below.
  const bool foreignLink = lchown((dir + "theirs").c_str(), 65534, 65534) == 0;
  struct Case {
    const char* name;
    int want;
  } const cases[] = {
      {"ours", 0}, {"zero", kNotRegularFile}, {"fifo", kNotRegularFile}, {"theirs", kUnsafeLink}};
  for (const Case& c : cases) {
    if (c.want == kUnsafeLink && !foreignLink) continue;  // needs the right to give links away
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name;
    TextFile t;
    EXPECT_EQ(TextReset(t, path), c.want);
    // Closed before the next opening, because an append takes a lock and reusing an open channel
    // would blur the cases. Nothing is written, so the target keeps its text.
    if (t.fd >= 0) TextClose(t);
    EXPECT_EQ(TextAppend(t, path), c.want);
    if (t.fd >= 0) TextClose(t);
    BinFile b;
    EXPECT_EQ(BinOpen(b, path), c.want);
    if (b.fd >= 0) BinClose(b);
    EXPECT_EQ(BinCreateNew(b, path), kAccessDenied) << "something is there already";
    EXPECT_EQ(Slurp(dir + "target"), "kept");
  }
  // Placed last so that the other three cases have been checked before the test is marked as
  // skipped.
  if (!foreignLink) GTEST_SKIP() << "cannot hand a link to another user here";
}

TEST_F(FilesTest, ARewriteNeverReplacesAFileToKeepWhateverItsSpelling) {
  mkdir((dir + "sub").c_str(), 0755);
  Put(dir + "Zr7.dbf", "register");
  // Neither link resembles the register's name, so comparing names alone would let a rewrite
  // through either of them destroy it.
  ASSERT_EQ(link((dir + "Zr7.dbf").c_str(), (dir + "hard").c_str()), 0);
  ASSERT_EQ(symlink((dir + "Zr7.dbf").c_str(), (dir + "soft").c_str()), 0);
  // Only the second of these files exists. The other two have to be protected by name alone.
  const std::vector<std::string> keep = {dir + "zr7.dat", dir + "Zr7.dbf", dir + "zr7.db"};
  // Another letter case is another file on this file system: refused all the same, and the
  // archive's name is refused before the archive exists.
  for (const std::string& name :
       {dir + "Zr7.dbf", dir + "sub/../Zr7.dbf", dir + "hard", dir + "soft", dir + "./soft",
        dir + "ZR7.DBF", dir + "sub/../zr7.DBF", dir + "ZR7.DAT", dir + "ZR7.DB"}) {
    SCOPED_TRACE(name);
    TextFile f;
    EXPECT_EQ(TextRewrite(f, name, keep), kOwnFile);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(Slurp(dir + "Zr7.dbf"), "register");
  }
  // A refused rewrite must not leave an empty file behind under the differently spelled name.
  EXPECT_FALSE(std::filesystem::exists(dir + "ZR7.DBF"));
  EXPECT_FALSE(std::filesystem::exists(dir + "ZR7.DAT"));
  TextFile f;
  ASSERT_EQ(TextRewrite(f, dir + "report.txt", keep), 0);
  TextWrite(f, "r");
  TextClose(f);
  EXPECT_EQ(Slurp(dir + "report.txt"), "r");
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  EXPECT_EQ(TextRewrite(f, dir + "fifo", keep), kNotRegularFile)
      << "a pipe nobody reads must not hold the open";
  EXPECT_EQ(TextRewrite(f, dir + "sub", keep), kNotRegularFile);
}

TEST_F(FilesTest, AFailedAppendPutsBackTheEndMarkAndWhatFollowedIt) {
  const std::string before = std::string(300, 'x') + "\x1A" + "junk";
  Put(dir + "a.dat", before);
  TextFile f;
  ASSERT_EQ(TextAppend(f, dir + "a.dat"), 0);
  TextWrite(f, "NEW-TEXT");
  // Only the sync fails, so the new text has already been written and must be taken out again
  // before the mark and the junk are restored.
  SetFileFaultHook([](FileOp op, const std::string&) { return op == FileOp::Sync ? EIO : 0; });
  EXPECT_THROW(TextClose(f, true), RunError);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(Slurp(dir + "a.dat"), before);

  // The same when the station gives up on an append it has begun.
  ASSERT_EQ(TextAppend(f, dir + "a.dat"), 0);
  TextWrite(f, std::string(70000, 'n'));  // more than one block: part of it is on disk
  // Gives up the append: instead of completing the file it puts the old ending back, and it does
  // not throw.
  TextCloseQuietly(f);
  EXPECT_EQ(Slurp(dir + "a.dat"), before);
}

TEST_F(FilesTest, TheOutputFolderOfAPrefixIsChecked) {
  Put(dir + "file", "x");
  mkdir((dir + "ro").c_str(), 0555);
  // Only the part up to the last slash has to be a folder, so name-prefix passes although nothing
  // of that name exists.
  struct Case {
    std::string prefix;
    int want;
  } const cases[] = {
      {dir, 0},
      {dir + "name-prefix", 0},           // a prefix without a slash names files in dir
      {dir + "missing/", kPathNotFound},  // a missing folder is no missing file
      {dir + "file/", kNotAFolder},
      {dir + "file/deeper/", kPathNotFound},
      {dir + "ro/", geteuid() == 0 ? 0 : kAccessDenied},  // root writes anywhere
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFolder(c.prefix), c.want) << c.prefix;
  EXPECT_EQ(std::filesystem::is_empty(dir + "ro"), true) << "the probe leaves nothing behind";
}

// Under a UTF-8 locale (or the C locale, where names are taken as UTF-8).
TEST_F(FilesTest, NamesCrossToTheSystemInItsEncodingAndBack) {
  EXPECT_EQ(LocalName("Отчёт №1.txt"_cp), "Отчёт №1.txt");
  EXPECT_EQ(ShownName("Отчёт №1.txt"), "Отчёт №1.txt"_cp.str());
  // A name for display gets a question mark here, whereas cp866::FromUtf8 drops such a character.
  EXPECT_EQ(ShownName("a€b/"), "a?b/") << "a character the screen lacks is shown, not dropped";
  EXPECT_EQ(LocalName("/var/lib/zr7/"), "/var/lib/zr7/");
}

TEST_F(FilesTest, ReadingByCharacterStopsAtTheMark) {
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the c would become part of the escape.
  Put(dir + "t.txt",
      "a\r\nb\x1A"
      "c");
  TextFile f;
  ASSERT_EQ(TextReset(f, dir + "t.txt"), 0);
  EXPECT_FALSE(TextEoln(f));
  EXPECT_EQ(TextRead(f), 'a');
  // The line end is reported while the CR is still unread; CR and LF then come out as two ordinary
  // characters.
  EXPECT_TRUE(TextEoln(f));
  EXPECT_EQ(TextRead(f), '\r');
  EXPECT_EQ(TextRead(f), '\n');
  EXPECT_EQ(TextRead(f), 'b');
  EXPECT_TRUE(TextEof(f));
  // -1 means the end, even though a c follows the mark in the file. A failed read gives -2
  // instead.
  EXPECT_EQ(TextRead(f), -1);
  TextClose(f);
}

TEST_F(FilesTest, InjectedFaultsBecomeRunTimeErrors) {
  struct Case {
    FileOp op;
    int err;
    int code;
    const char* what;
  } cases[] = {{FileOp::Write, ENOSPC, kDiskWrite, "write"},
               {FileOp::Sync, EIO, kDiskWrite, "sync"},
               {FileOp::Close, EIO, kDiskWrite, "close"}};
  for (const Case& c : cases) {
    // Only the operation of the current case fails. The rewrite has to succeed, and the buffered
    // text first meets the fault in the close.
    SetFileFaultHook([&](FileOp op, const std::string&) { return op == c.op ? c.err : 0; });
    TextFile f;
    ASSERT_EQ(TextRewrite(f, dir + "f.txt"), 0);
    TextWrite(f, "data");
    try {
      // The true asks for a sync before closing, without which the Sync case would have no step to
      // fail.
      TextClose(f, true);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, c.code) << c.what;
      EXPECT_EQ(e.op, c.what);
      EXPECT_EQ(e.file, dir + "f.txt");
    }
    EXPECT_EQ(f.kind, TextKind::Closed) << "the channel is closed after the failure";
  }
  SetFileFaultHook([](FileOp op, const std::string&) { return op == FileOp::Read ? EIO : 0; });
  Put(dir + "r.txt", "abc");
  TextFile r;
  ASSERT_EQ(TextReset(r, dir + "r.txt"), 0);
  // Reading does not throw: the caller sees -2 and gets the run-time code from TextReadError.
  EXPECT_EQ(TextRead(r), -2);
  EXPECT_EQ(TextReadError(r), kDiskRead);
  TextClose(r);
}

TEST_F(FilesTest, ThePrinterDeviceInAnyLetterCase) {
  for (const char* name : {"PRN", "prn", "Prn"}) {
    TextFile f;
    ASSERT_EQ(TextRewrite(f, name), 0) << name;
    TextWrite(f, "page");
    TextClose(f);
  }
  EXPECT_EQ(test::Script().printed, "pagepagepage");
  // Each open and close makes one job, while the script gathers the text of all three in one
  // string.
  EXPECT_EQ(test::Script().printerJobs, 3);
  EXPECT_FALSE(IsPrinterName("PRN.txt"));
  // The error of the printer's open is handed back unchanged by TextRewrite.
  test::Script().printerOpenError = 160;
  TextFile f;
  EXPECT_EQ(TextRewrite(f, "PRN"), 160);
}

TEST_F(FilesTest, NamesAreFoundIgnoringLetterCase) {
  Put(dir + "ZR7.DBF", "x");
  EXPECT_EQ(FindFileNoCase(dir + "Zr7.dbf"), dir + "ZR7.DBF");
  EXPECT_EQ(FindFileNoCase(dir + "zr7.dat"), dir + "zr7.dat") << "nothing matches";
  Put(dir + "exact", "x");
  EXPECT_EQ(FindFileNoCase(dir + "exact"), dir + "exact");
}

TEST_F(FilesTest, BinaryFilesPositionByByte) {
  BinFile b;
  ASSERT_EQ(BinCreateNew(b, dir + "b.bin"), 0);
  ASSERT_EQ(BinWrite(b, "0123456789", 10), 0);
  // Writing xy at offset 3 replaces the 3 and the 4, giving 012xy56789, so four bytes from offset
  // 2 are 2xy5 and the size stays 10.
  ASSERT_EQ(BinSeek(b, 3), 0);
  ASSERT_EQ(BinWrite(b, "xy", 2), 0);
  char buf[4] = {};
  ASSERT_EQ(BinSeek(b, 2), 0);
  ASSERT_EQ(BinRead(b, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "2xy5");
  // The seek is valid, but only one byte is left for the four requested.
  EXPECT_EQ(BinSeek(b, 9), 0);
  EXPECT_EQ(BinRead(b, buf, 4), kDiskRead) << "a short read is an error";
  uint64_t size = 0;
  EXPECT_EQ(BinSize(b, size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(BinSync(b), 0);
  EXPECT_EQ(BinClose(b), 0);
}

TEST(MouseDriver, AQuickClickIsSeenOnce) {
  auto& s = test::FreshMachine();
  MouseReset();
  s.ClickAt(2, 2);
  s.Key('x');
  int downs = 0;
  MouseReading r;
  // Several reads are needed because an early one may return before the script delivers. The
  // presses are summed, so a click reported twice would give 2.
  for (int i = 0; i < 4; ++i) {
    r = MouseRead();
    downs += r.buttons & 1;
  }
  EXPECT_EQ(downs, 1) << "press and release in one batch still count as one press";
  EXPECT_EQ(r.x, 16);

  s.ClickAt(3, 3);  // never read before the next input: forgotten, not a stale click later
  s.Key('y');
  // The first call takes the x still in the buffer; the second has to fetch new input and passes
  // the click on its way to the y.
  ReadKeyByte();
  ReadKeyByte();
  EXPECT_EQ(MouseRead().buttons, 0);
}

TEST(MouseDriver, AClickIsReadWhereItWasMadeThoughThePointerMovedOn) {
  auto& s = test::FreshMachine();
  MouseReset();
  MouseReading r = MouseRead();  // where the reset put it, no button
  s.ClickAt(2, 3);
  s.MouseAt(30, 10);
  s.Join();
  s.ClickAt(40, 12);  // the next batch
  auto read = [&] {
    // Polls until the script has delivered something new (it does so when the driver waits).
    const MouseReading was = r;
    // Bounded, so that a driver which reports nothing new fails the checks below instead of
    // looping forever.
    for (int i = 0; i < 4; ++i) {
      r = MouseRead();
      if (r.buttons != was.buttons || r.x != was.x || r.y != was.y) break;
    }
  };
  read();
  EXPECT_EQ(r.buttons, 1);
  EXPECT_EQ(r.x, 16) << "the click, not the move after it";
  EXPECT_EQ(r.y, 24);
  read();
  // The release was in the same batch as the press, yet it shows only now. Positions are the cell
  // times 8: column 30 reads as 240 and row 10 as 80.
  EXPECT_EQ(r.buttons, 0);
  EXPECT_EQ(r.x, 240) << "then the move";
  EXPECT_EQ(r.y, 80);
  read();
  EXPECT_EQ(r.buttons, 1);
  EXPECT_EQ(r.x, 320);
}

TEST(MouseDriver, ResetShowHideReadMove) {
  auto& s = test::FreshMachine();
  const MouseResetResult reset = MouseReset();
  EXPECT_TRUE(reset.present);
  EXPECT_EQ(reset.buttons, 3);
  EXPECT_FALSE(MousePointerShown()) << "the reset hides the pointer";
  MouseShow();
  EXPECT_TRUE(MousePointerShown());
  MouseShow();
  MouseHide();
  EXPECT_FALSE(MousePointerShown()) << "one show too many does not outlast a hide";
  // 637 lies in column 79, which reads as 632. 203 is below the last of 25 rows and is held at 24
  // times 8, or 192.
  MouseSetPosition(637, 203);
  MouseReading r = MouseRead();
  EXPECT_EQ(r.x, 632) << "cells are whole multiples of 8";
  EXPECT_EQ(r.y, 192);
  s.MouseAt(10, 3, 1);
  s.Key('x');
  MouseRead();      // finds nothing new
  r = MouseRead();  // waits, and the event arrives
  EXPECT_EQ(r.buttons, 1);
  EXPECT_EQ(r.x, 80);
  EXPECT_EQ(r.y, 24);

  s.mousePresent = false;
  EXPECT_FALSE(MouseReset().present);
  EXPECT_EQ(MouseReset().buttons, 0);
  r = MouseRead();
  EXPECT_EQ(r.buttons, 0) << "without a mouse the calls are harmless";
  EXPECT_EQ(r.x, 0);
}

// Limits hold for where the program puts the pointer and for where the terminal reports it,
// until the next reset.
TEST(MouseDriver, LimitsKeepThePointerInside) {
  auto& s = test::FreshMachine();
  MouseReset();
  struct Case {
    uint16_t minX, maxX, minY, maxY;  // as given, either order
    uint16_t toX, toY;                // where the pointer is sent
    uint16_t x, y;                    // where it is read
  };
  // In the fourth case the whole cells inside 83 to 150 start at 88 and the only one inside 20 to
  // 30 is 24, so a pointer sent to 84, 22 is read at 88, 24.
  const Case cases[] = {
      {80, 160, 16, 48, 0, 0, 80, 16},       // below both
      {80, 160, 16, 48, 639, 199, 160, 48},  // above both
      {160, 80, 48, 16, 100, 30, 96, 24},    // reversed bounds, inside
      {83, 150, 20, 30, 84, 22, 88, 24},     // bounds inside a cell: whole cells within them
      {0, 65535, 0, 65535, 65535, 65535, 632, 192},  // never beyond the screen
  };
  for (const Case& c : cases) {
    MouseSetLimits(c.minX, c.maxX, c.minY, c.maxY);
    MouseSetPosition(c.toX, c.toY);
    const MouseReading r = MouseRead();
    EXPECT_EQ(r.x, c.x) << c.minX << ".." << c.maxX << " to " << c.toX;
    EXPECT_EQ(r.y, c.y) << c.minY << ".." << c.maxY << " to " << c.toY;
  }
  MouseSetLimits(80, 160, 16, 48);
  // Column 70 and row 20 stand for 560 and 160, both beyond the maxima of 160 and 48.
  s.MouseAt(70, 20);  // a report beyond the limits
  s.Key('x');
  MouseRead();
  MouseReading r = MouseRead();
  EXPECT_EQ(r.x, 160);
  EXPECT_EQ(r.y, 48);
  MouseSetLimits(80, 160, 16, 48);
  MouseSetPosition(640, 0);
  MouseReset();
  MouseSetPosition(639, 199);
  r = MouseRead();
  EXPECT_EQ(r.x, 632) << "the reset gives back the whole screen";
  EXPECT_EQ(r.y, 192);
}

}  // namespace

namespace {

// The mask keeps the setuid, setgid and sticky bits beside the permissions, so a stray one would
// fail the comparison. If stat fails, the zeroed structure gives 0 after the failure is recorded.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names and answers: under the usual umask 022 every file the station creates is its owner's
// only, or its group's too in a shared (setgid) folder; a report written over keeps its mode.
TEST_F(FilesTest, NewStationFilesArePrivateOrSharedWithTheFolderGroup) {
  // Fixed here so that the results do not depend on the caller's umask, and put back at the end.
  mode_t old = umask(022);
  mkdir((dir + "shared").c_str(), 0770);
  // mkdir's mode is reduced by the umask, to 0750 here; chmod is not, and it also sets the setgid
  // bit that marks the folder as shared.
  chmod((dir + "shared").c_str(), 02770);
  Put(dir + "kept.txt", "old report");
  chmod((dir + "kept.txt").c_str(), 0644);
  enum How { Rewrite, Append, Create };
  // Creates the file by the chosen call and returns the first error code, or 0. Nothing is
  // written, because only the mode matters.
  auto make = [](How how, const std::string& p) {
    if (how == Create) {
      BinFile b;
      int e = BinCreateNew(b, p);
      return e ? e : BinClose(b);
    }
    TextFile f;
    int e = how == Rewrite ? TextRewrite(f, p) : TextAppend(f, p);
    if (!e) TextClose(f);
    return e;
  };
  // The umask would turn a requested 0660 into 0640, so the mode argument of an open is not enough
  // to give the group write access in the shared folder.
  struct Case {
    std::string Name;
    How Made;
    mode_t Want;
  } cases[] = {
      {"report.txt", Rewrite, 0600},    {"zr7.dat", Append, 0600},
      {"Zr7.dbf", Create, 0600},        {"shared/report.txt", Rewrite, 0660},
      {"shared/zr7.dat", Append, 0660}, {"shared/Zr7.dbf", Create, 0660},
      {"kept.txt", Rewrite, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(make(c.Made, dir + c.Name), 0);
    EXPECT_EQ(ModeOf(dir + c.Name), c.Want);
  }
  // With this variable set, a new file gets the group mode even in a folder without setgid.
  setenv("ZR7_SHARED_GROUP", "1", 1);
  TextFile f;
  ASSERT_EQ(TextRewrite(f, dir + "group.txt"), 0);
  TextClose(f);
  unsetenv("ZR7_SHARED_GROUP");
  EXPECT_EQ(ModeOf(dir + "group.txt"), 0660);
  umask(old);
}

}  // namespace
