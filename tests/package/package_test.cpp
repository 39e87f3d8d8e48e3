// The Debian package as a user gets it: its control data, lintian's verdict, and the station
// installed by dpkg into a throw-away root, run from there in a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::RunDir;
using test::VTermSession;

// Runs a program (no shell) and collects its standard output and error together.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The package the fixture built (one zr7_*.deb in its folder).
std::string Deb() {
  const char* dir = std::getenv("ZR7_DEB_DIR");
  if (!dir) return {};
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("zr7_", 0) == 0 && e.path().extension() == ".deb") return e.path().string();
  }
  return {};
}

std::string Field(const std::string& deb, const std::string& name) {
  std::string out;
  if (RunProgram({"dpkg-deb", "-f", deb, name}, &out) != 0) return "(dpkg-deb failed: " + out + ")";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Package names of a Depends line, without versions and alternatives.
std::vector<std::string> Names(const std::string& depends) {
  std::vector<std::string> names;
  std::stringstream ss(depends);
  for (std::string item; std::getline(ss, item, ',');) {
    std::size_t b = item.find_first_not_of(' ');
    std::size_t e = item.find_first_of(" (|", b);
    if (b != std::string::npos) names.push_back(item.substr(b, e - b));
  }
  return names;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deb_ = Deb();
    ASSERT_FALSE(deb_.empty()) << "no zr7_*.deb in ZR7_DEB_DIR";
  }
  std::string deb_;
};

TEST_F(PackageTest, ControlNamesTheVersionAndTheLibrariesTheProgramLinks) {
  EXPECT_EQ(Field(deb_, "Package"), "zr7");
  EXPECT_EQ(Field(deb_, "Version"), ZR7_VERSION);
  std::vector<std::string> depends = Names(Field(deb_, "Depends"));
  // Computed from the binaries: the C and C++ run-times, the terminfo library, and the
  // report's graphics libraries with the font it draws in.
  for (const char* lib : {"libc6", "libstdc++6", "libtinfo6", "libcairo2", "libpango-1.0-0",
                          "libpangocairo-1.0-0", "fonts-dejavu-core"})
    EXPECT_NE(std::find(depends.begin(), depends.end(), lib), depends.end())
        << lib << " missing from Depends: " << Field(deb_, "Depends");
  // Sound, printing and the central database are loaded when used: never a hard dependency.
  for (const char* lib : {"libcups2", "libasound2", "libpq5"}) {
    EXPECT_EQ(std::find(depends.begin(), depends.end(), lib), depends.end())
        << lib << " is in Depends: " << Field(deb_, "Depends");
    EXPECT_NE(Field(deb_, "Recommends").find(lib), std::string::npos);
  }
}

TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  std::string out;
  int rc = RunProgram({"lintian", "--fail-on", "error,warning", deb_}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("\nE: "), std::string::npos) << out;
  EXPECT_EQ(out.find("\nW: "), std::string::npos) << out;
}

// dpkg's database in a fresh folder, holding only the packages the station depends on, as
// this machine has them, so dpkg checks the Depends line against real versions.
class InstalledTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (HasFatalFailure()) return;
    fs::path admin = fs::path(root_.path()) / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    fs::create_directories(fs::path(root_.path()) / "var/log");
    std::string status;
    for (const std::string& name : Names(Field(deb_, "Depends"))) {
      std::string stanza;
      ASSERT_EQ(RunProgram({"dpkg-query", "-s", name}, &stanza), 0) << stanza;
      status += stanza + "\n";
      std::string arch = Field(deb_, "Architecture");
      for (const std::string& list : {name, name + ":" + arch})
        e2e::Spit((admin / "info" / (list + ".list")).string(), "");
    }
    e2e::Spit((admin / "status").string(), status);
    e2e::Spit((admin / "available").string(), "");
    std::string out;
    ASSERT_EQ(Dpkg({"-i", deb_}, &out), 0) << out;
  }
  void TearDown() override {
    std::string out;
    if (!fs::exists(Path("/usr/bin/zr7"))) return;
    EXPECT_EQ(Dpkg({"-r", "zr7"}, &out), 0) << out;
    // Removal takes every file and folder the package brought.
    EXPECT_FALSE(fs::exists(Path("/usr"))) << out;
  }

  int Dpkg(std::vector<std::string> args, std::string* out) {
    std::vector<std::string> argv = {"dpkg", "--force-not-root", "--root=" + root_.path(),
                                     "--log=" + Path("/var/log/dpkg.log")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
  }
  std::string Path(const std::string& inside) const {
    return root_.path().substr(0, root_.path().size() - 1) + inside;
  }

  RunDir root_;
};

TEST_F(InstalledTest, EveryFileIsInItsPlace) {
  for (const char* f : {"/usr/bin/zr7", "/usr/share/zr7/zr7.int", "/usr/share/man/man1/zr7.1.gz",
                        "/usr/bin/zr7-report", "/usr/share/man/man1/zr7-report.1.gz",
                        "/usr/share/doc/zr7/copyright", "/usr/share/doc/zr7/README.md",
                        "/usr/share/doc/zr7/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(Path(f))) << f;
  EXPECT_EQ(e2e::Slurp(Path("/usr/share/zr7/zr7.int")), e2e::Slurp(e2e::BuiltInt()));
  std::string out;
  EXPECT_EQ(RunProgram({Path("/usr/bin/zr7"), "--version"}, &out), 0);
  EXPECT_EQ(out, std::string("zr7 ") + ZR7_VERSION + "\n");
  EXPECT_EQ(RunProgram({Path("/usr/bin/zr7-report"), "--version"}, &out), 0);
  EXPECT_EQ(out, std::string("zr7-report ") + ZR7_VERSION + "\n");
}

TEST_F(InstalledTest, ManualPageReadsCleanly) {
  std::string out;
  ASSERT_EQ(RunProgram({"env", "MANWIDTH=80", "man", "--warnings", "-l",
                        Path("/usr/share/man/man1/zr7.1.gz")},
                       &out),
            0);
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("zr7 ") + ZR7_VERSION), std::string::npos) << out;
  EXPECT_NE(out.find("/usr/share/zr7/zr7.int"), std::string::npos) << out;
}

TEST_F(InstalledTest, AutomaticSurveyRunsFromTheInstalledProgram) {
  RunDir dir;
  VTermSession s({Path("/usr/bin/zr7"), "/AUTO"}, 80, 25, {}, dir.path());
  e2e::Form f;
  f.surname = "Gfrtn";  // ПАКЕТ
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Enter();
  EXPECT_EQ(s.Wait(), 0);
  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_GT(dbf.size(), 321u);
  EXPECT_EQ(dbf[4], '\x01');                              // one record
  EXPECT_EQ(dbf.substr(322, 5), "\x8F\x80\x8A\x85\x92");  // ПАКЕТ in CP866
}

// The interpretation mode's first page, from a folder that has the given zr7.int (or none).
std::string FirstPage(const std::string& program, const RunDir& dir) {
  VTermSession s({program}, 80, 25, {}, dir.path());
  EXPECT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  for (int item : {2, 3, 4}) {
    s.Down();
    EXPECT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == item; }, 3000)) << s.ScreenText();
  }
  s.Enter();
  s.WaitUntil([&] { return s.ScreenText().find(e2e::kMenuTitle) == std::string::npos; }, 5000);
  s.Settle();
  return s.ScreenText();
}

TEST_F(InstalledTest, InterpretationComesFromTheCurrentFolderElseTheInstalledCopy) {
  RunDir empty;
  std::string shown = FirstPage(Path("/usr/bin/zr7"), empty);
  EXPECT_NE(shown.find("РЕКОМЕНДАЦИИ ПО ИНТЕРПРЕТАЦИИ РЕЗУЛЬТАТОВ"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Файл  не  найден"), std::string::npos) << shown;

  RunDir own;
  e2e::Spit(own / "ZR7.INT", "\x91\x82\x8E\x89 \x92\x85\x8A\x91\x92#");  // СВОЙ ТЕКСТ
  shown = FirstPage(Path("/usr/bin/zr7"), own);
  EXPECT_NE(shown.find("СВОЙ ТЕКСТ"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("РЕКОМЕНДАЦИИ"), std::string::npos) << shown;
}

// cmake --install into a prefix of one's own: the same layout, and the moved tree still finds
// its interpretation text beside the program.
TEST(CmakeInstall, PutsEveryFileUnderThePrefixAndTheProgramFindsItsData) {
  RunDir prefix;
  std::string out;
  ASSERT_EQ(RunProgram({ZR7_CMAKE, "--install", ZR7_BINARY_DIR, "--prefix", prefix.path()}, &out),
            0)
      << out;
  for (const char* f :
       {"bin/zr7", "share/zr7/zr7.int", "share/man/man1/zr7.1.gz", "share/doc/zr7/copyright",
        "share/doc/zr7/README.md", "share/doc/zr7/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f << "\n" << out;
  RunDir empty;
  std::string shown = FirstPage(prefix / "bin/zr7", empty);
  EXPECT_NE(shown.find("РЕКОМЕНДАЦИИ ПО ИНТЕРПРЕТАЦИИ РЕЗУЛЬТАТОВ"), std::string::npos) << shown;
}

}  // namespace
