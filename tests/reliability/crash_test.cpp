// A station killed at any moment while appending: the register and the archive must stay
// readable, with every earlier record and report exactly as it was.
//
// "Readable" here means: the header and descriptors are ours; every record the header counts is
// present with its flag; after them comes the end mark, the end of the file, or the one record
// the killed station was appending, flagged deleted; and python3-dbfread, which reads records
// until the end mark and skips deleted ones rather than trusting the count, yields exactly the
// counted valid records. An appended record is counted only once all its fields are on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <random>

#include "dbf/record.hpp"
#include "results/report.hpp"
#include "tests/reliability/reliability_support.hpp"

namespace {

constexpr int kRuns = 200;
constexpr int kPeerEvery = 20;  // dbfread is slow to start: every 20th run and the last

// What dbfread prints for a valid record of ours (text fields without their padding).
std::string PeerLine(const std::string& r) {
  auto text = [&](std::size_t at, std::size_t len) {
    std::string s = r.substr(at, len);
    s.erase(s.find_last_not_of(' ') + 1);
    return cp866::ToUtf8(s);
  };
  auto number = [&](std::size_t at, std::size_t len) {
    return std::to_string(std::atoi(r.substr(at, len).c_str()));
  };
  return text(1, 16) + "|" + text(17, 16) + "|" + text(33, 16) + "|" + text(49, 16) + "|" +
         text(65, 1) + "|" + number(66, 6) + "|" + number(72, 2) + "|" + number(74, 2) + "|" +
         number(76, 2);
}

void ExpectPeerAgrees(const std::string& path, const rel::RegisterView& v) {
  rel::DbfreadResult peer = rel::DbfreadRecords(path);
  ASSERT_EQ(peer.status, 0) << peer.output.substr(0, 2000);
  EXPECT_EQ(peer.header, static_cast<int>(v.count));
  std::vector<std::string> want;
  for (const std::string& r : v.records)
    if (r[0] == ' ') want.push_back(PeerLine(r));
  EXPECT_TRUE(peer.lines == want) << "dbfread read " << peer.lines.size() << " records, the header "
                                  << "counts " << want.size() << " valid ones";
}

// Checks one run's result against the register before it: earlier bytes unchanged, and the new
// records those of this run in order. A counted record flagged deleted may only be the last one:
// the station was killed while committing it. Returns the records this run added.
int CheckRun(const std::string& before, const std::string& after, int run) {
  const rel::RegisterView pre = rel::ReadRegister(before);
  const rel::RegisterView post = rel::ReadRegister(after);
  EXPECT_EQ(post.problem, "") << "run " << run;
  if (!post.problem.empty()) return 0;
  EXPECT_GE(post.count, pre.count) << "run " << run;
  if (post.count < pre.count) return 0;
  const std::size_t kept = rel::kHeaderLen + std::size_t{pre.count} * rel::kRecordLen;
  if (!before.empty()) {
    EXPECT_EQ(after.compare(rel::kHeaderLen, kept - rel::kHeaderLen, before, rel::kHeaderLen,
                            kept - rel::kHeaderLen),
              0)
        << "run " << run << ": an earlier record changed";
  }
  for (uint32_t k = pre.count; k < post.count; ++k) {
    std::string want = rel::RecordBytes(rel::MakeSample(run, static_cast<int>(k - pre.count)));
    std::string got = post.records[k];
    if (k + 1 == post.count && got[0] == '*') got[0] = ' ';
    EXPECT_EQ(got, want) << "run " << run << ", record " << k + 1;
    if (k + 1 < post.count) {
      EXPECT_EQ(post.records[k][0], ' ') << "run " << run << ", record " << k + 1;
    }
  }
  return static_cast<int>(post.count - pre.count);
}

// Appends this run's samples until killed.
bool AppendForever(const std::string& dir, int run) {
  for (int k = 0; k < 1000000; ++k) {
    Protocol p = rel::ProtocolOf(rel::MakeSample(run, k), dir);
    if (!WriteResultRecord(p)) return false;
  }
  return true;
}

unsigned Seed() {
  const char* s = std::getenv("ZR7_CRASH_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 0)) : 20241222u;
}

TEST(CrashTest, AStationKilledWhileAppendingLeavesAReadableRegister) {
  rel::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "Zr7.dbf";
  const unsigned seed = Seed();
  std::printf("[ seed     ] ZR7_CRASH_SEED=%u\n", seed);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  // From the fork to a few appends in; every 40th run starts without a register, so that
  // creating it is killed too.
  std::uniform_int_distribution<long> delayUs(0, 12000);

  int added = 0, fresh = 0, uncounted = 0, committing = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (run % 40 == 0) std::filesystem::remove(path);
    const std::string before = rel::ReadBytes(path);
    pid_t pid = rel::Spawn([&] { return AppendForever(dir.path(), run); });
    const long us = delayUs(rng);
    struct timespec ts {
      0, us * 1000
    };
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(rel::Reap(pid), 128 + SIGKILL) << "run " << run << ": the station stopped itself";

    const std::string after = rel::ReadBytes(path);
    if (after.empty()) {
      // Killed before the register had any bytes: only possible on a run that started without.
      EXPECT_TRUE(before.empty()) << "run " << run;
      ++fresh;
      continue;
    }
    if (before.empty()) ++fresh;
    added += CheckRun(before, after, run);
    const rel::RegisterView v = rel::ReadRegister(after);
    if (after.size() > rel::kHeaderLen + std::size_t{v.count} * rel::kRecordLen + 1) ++uncounted;
    if (v.count > 0 && v.records.back()[0] == '*') ++committing;
    if (run % kPeerEvery == kPeerEvery - 1 || run == kRuns - 1) ExpectPeerAgrees(path, v);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped after run " << run << " (delay " << us << " us)";
      return;
    }
  }
  std::printf(
      "[ figures  ] %d kills: %d records kept, %d runs from no register, %d left a "
      "record being appended, %d one being counted\n",
      kRuns, added, fresh, uncounted, committing);
}

// The same, deterministically: the station dies just before its n-th file operation, for every
// n of one survey's record and one printed report.
TEST(CrashTest, AStationKilledBeforeAnyFileOperationLosesNothingEarlier) {
  rel::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string reg = dir.path() + "Zr7.dbf";
  const std::string archive = dir.path() + "zr7.dat";
  // Two surveys and their reports beforehand.
  ASSERT_EQ(rel::Reap(rel::Spawn([&] {
              const std::string outputName = dir.path() + "report.txt";
              for (int k = 0; k < 2; ++k) {
                Protocol survey = rel::ProtocolOf(rel::MakeSample(999, k), dir.path());
                if (!WriteResultRecord(survey)) return false;
                PrintResults(survey, outputName);
              }
              return true;
            })),
            0);
  const std::string regBefore = rel::ReadBytes(reg);
  const std::string archiveBefore = rel::ReadBytes(archive);
  ASSERT_EQ(rel::ReadRegister(regBefore).count, 2u);
  test::FreshMachine();
  const std::string report = rel::ReportText(rel::ProtocolOf(rel::MakeSample(0, 0), dir.path()));

  int operations = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    rel::WriteBytes(reg, regBefore);
    rel::WriteBytes(archive, archiveBefore);
    pid_t pid = rel::Spawn([&] {
      int seen = 0;
      plat::SetFileFaultHook([&](plat::FileOp, const std::string&) {
        if (++seen == n) ::raise(SIGKILL);
        return 0;
      });
      const std::string outputName = dir.path() + "report.txt";
      Protocol survey = rel::ProtocolOf(rel::MakeSample(0, 0), dir.path());
      if (!WriteResultRecord(survey)) return false;
      PrintResults(survey, outputName);
      return true;
    });
    const int code = rel::Reap(pid);
    const std::string regAfter = rel::ReadBytes(reg);
    const std::string archiveAfter = rel::ReadBytes(archive);
    CheckRun(regBefore, regAfter, 0);
    EXPECT_EQ(archiveAfter.compare(0, archiveBefore.size(), archiveBefore), 0);
    // The report goes to the archive in one piece or not at all.
    EXPECT_TRUE(archiveAfter.size() == archiveBefore.size() ||
                archiveAfter.substr(archiveBefore.size()) == report)
        << archiveAfter.size();
    if (n % 4 == 1) ExpectPeerAgrees(reg, rel::ReadRegister(regAfter));
    if (code == 0) {
      operations = n - 1;
      EXPECT_EQ(rel::ReadRegister(regAfter).count, 3u);
      EXPECT_EQ(archiveAfter.substr(archiveBefore.size()), report);
      break;
    }
    ASSERT_EQ(code, 128 + SIGKILL);
    ASSERT_LT(n, 100) << "the station never finished";
  }
  std::printf("[ figures  ] one survey and one report: %d file operations\n", operations);
  EXPECT_GE(operations, 15);
}

}  // namespace
