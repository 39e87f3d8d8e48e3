// zr7-export with a central database as its source: the same table as from the stations'
// own zr7.db, read back by pandas.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/pg_outbox.hpp"
#include "store/protocol_db.hpp"
#include "survey/item_set.hpp"
#include "tests/pg/pg_cluster.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kExport = std::string(ZR7_BINARY_DIR) + "/zr7-export";

struct Work {
  fs::path dir;
  Work() {
    std::string t = (fs::temp_directory_path() / "zr7-pgexport.XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  ~Work() { fs::remove_all(dir); }
};

// Runs the program with standard error into `err`; returns its exit code.
int RunCaptured(const std::vector<std::string>& argv, std::string& err, const fs::path& errFile) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  std::ifstream in(errFile);
  std::stringstream s;
  s << in.rdbuf();
  err = s.str();
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// pandas compares two CSV exports, every column but the source file; exit 0 when equal.
const char* const kCompare = R"py(
import sys, pandas as pd
a = pd.read_csv(sys.argv[1], dtype=str, keep_default_na=False).drop(columns=["source"])
b = pd.read_csv(sys.argv[2], dtype=str, keep_default_na=False).drop(columns=["source"])
if len(a) != int(sys.argv[3]) or list(a.columns) != list(b.columns):
    print("rows", len(a), len(b)); sys.exit(1)
pd.testing.assert_frame_equal(a, b)
)py";

}  // namespace

TEST(PgExport, ServerGivesTheSameTableAsTheStations) {
  pgtest::Cluster cl;
  Work w;
  const std::string folder = w.dir.string() + "/station/";
  fs::create_directories(folder);
  ProtocolDb local(folder);
  for (int n = 0; n < 12; ++n) ASSERT_TRUE(local.Store(pgtest::Sample(6, n)).Ok());
  pg::Outbox box(folder + kProtocolDbName);
  pg::PgSink sink(cl.ConnInfo(), "s");
  ASSERT_EQ(box.SendUnsent(sink).Sent, 12);

  std::string err;
  const fs::path a = w.dir / "local.csv", b = w.dir / "server.csv", e = w.dir / "err";
  ASSERT_EQ(
      RunCaptured({kExport, folder + kProtocolDbName, "-o", a, "--csv-plain", "--no-progress"}, err,
                  e),
      0)
      << err;
  ASSERT_EQ(RunCaptured({kExport, "--from", cl.ConnInfo(), "-o", b, "--csv-plain", "--no-progress"},
                        err, e),
            0)
      << err;
  const fs::path script = w.dir / "compare.py";
  std::ofstream(script) << kCompare;
  EXPECT_EQ(pgtest::Run({"/usr/bin/python3", script, a, b, "12"}), 0);

  // Both sources at once: each survey once.
  const fs::path both = w.dir / "both.csv";
  ASSERT_EQ(RunCaptured({kExport, folder, "--from", cl.ConnInfo(), "-o", both, "--csv-plain",
                         "--no-progress"},
                        err, e),
            0)
      << err;
  std::ifstream in(both);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 1 + 12);
}

// The server keeps each survey's set by name and hash, not its texts: the codebook shows the
// built-in texts for the built-in hash and says that another set's are not available.
TEST(PgExport, TheServerNamesSetsButHoldsOnlyTheBuiltInTexts) {
  pgtest::Cluster cl;
  Work w;
  pg::PgSink sink(cl.ConnInfo(), "s");
  Protocol builtin = pgtest::Sample(2, 1);
  builtin.ItemSetName = BuiltInItemSet().Name;
  builtin.ItemSetSha256 = BuiltInItemSet().Sha256;
  builtin.ItemSetTexts = BuiltInItemSet().Texts;
  ASSERT_TRUE(sink.Store(builtin).Ok());
  ASSERT_TRUE(sink.Store(pgtest::Sample(6, 2)).Ok());

  std::string err;
  const fs::path out = w.dir / "out.csv", cb = w.dir / "cb.md", e = w.dir / "err";
  ASSERT_EQ(RunCaptured({kExport, "--from", cl.ConnInfo(), "--mixed-item-sets", "-o", out,
                         "--codebook", cb, "--no-progress"},
                        err, e),
            0)
      << err;
  std::ifstream in(cb);
  std::stringstream text;
  text << in.rdbuf();
  const std::string book = text.str();
  std::string first = BuiltInItemSet().Texts.substr(0, BuiltInItemSet().Texts.find('\n'));
  first.erase(0, first.find_first_not_of(' '));
  const std::string other = std::string(64, '6').substr(0, 12);
  auto builtinAt = book.find("## Items of the set " + BuiltInItemSet().Name);
  auto otherAt = book.find("## Items of the set набор-6 (" + other + ")");
  ASSERT_NE(builtinAt, std::string::npos) << book;
  ASSERT_NE(otherAt, std::string::npos) << book;
  // Each table's own first row, in whichever order the sets come.
  EXPECT_EQ(book.find("| 1 |", builtinAt), book.find("| 1 | " + first, builtinAt)) << book;
  EXPECT_EQ(book.find("| 1 |", otherAt), book.find("| 1 | not available in this source |", otherAt))
      << book;
  EXPECT_NE(book.find("The texts of this set are not available in this source", otherAt),
            std::string::npos);
}

TEST(PgExport, BadServerSourcesSayWhy) {
  pgtest::Cluster cl;
  Work w;
  const fs::path out = w.dir / "out.csv", e = w.dir / "err";
  const std::string wrong = "Zz9notthepw";
  // Tables of a later station's layout, which this export does not know how to read.
  const std::string later = cl.NewDatabase();
  ASSERT_TRUE(pg::PgSink(cl.ConnInfo("zr7", later), "s").Store(pgtest::Sample(1, 1)).Ok());
  pg::Conn owner = pg::Conn::Open(cl.ConnInfo("zr7", later), std::chrono::seconds(5));
  pgtest::Must(owner, "UPDATE zr7_schema SET version = 99");
  struct Case {
    const char* name;
    std::string from;
    int code;
    std::string said;  // in standard error
  };
  const Case cases[] = {
      {"password on the command line", cl.ConnInfo("zr7pw") + " password=" + wrong, 2, "~/.pgpass"},
      {"unknown host", "host=nohost.invalid dbname=zr7 user=zr7", 2, "nohost.invalid"},
      {"no tables", cl.ConnInfo("zr7", "postgres"), 2, "no ZR7 tables"},
      {"unreadable string", "host='open", 2, "cannot be read"},
      {"newer layout", cl.ConnInfo("zr7", later), 2, "made by a newer station (schema version 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    int code = RunCaptured({kExport, "--from", c.from, "-o", out, "--no-progress"}, err, e);
    EXPECT_NE(code, 0) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(err.find(wrong), std::string::npos) << err;
  }
}
