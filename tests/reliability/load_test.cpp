// Eight stations sharing one output folder at once, through the station's own code paths: the
// register and the archive must come out whole, nothing lost, doubled or interleaved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "dbf/record.hpp"
#include "results/dateline.hpp"
#include "results/report.hpp"
#include "tests/reliability/reliability_support.hpp"

namespace {

constexpr int kStations = 8;
constexpr int kSurveys = 250;

using Key = std::pair<int, int>;  // station, index

// Each station's clock shows a day of its own, so every report names its station.
void SetStationClock(int station) {
  test::Script().clock = plat::DateTime{1991, 3, 10 + station, 0, 9, 7, 3, 0};
}

// Splits the archive where a report starts: four spaces and the date line of a station.
std::vector<std::string> SplitReports(const std::string& archive,
                                      const std::vector<std::string>& starts) {
  std::vector<std::size_t> at;
  for (const std::string& s : starts)
    for (std::size_t p = archive.find(s); p != std::string::npos; p = archive.find(s, p + 1))
      at.push_back(p);
  std::sort(at.begin(), at.end());
  std::vector<std::string> pieces;
  if (at.empty() || at[0] != 0)
    pieces.push_back(archive.substr(0, at.empty() ? archive.size() : at[0]));
  for (std::size_t k = 0; k < at.size(); ++k)
    pieces.push_back(
        archive.substr(at[k], (k + 1 < at.size() ? at[k + 1] : archive.size()) - at[k]));
  return pieces;
}

// Every key of every station exactly once, each station's in the order it wrote them.
void ExpectEachOnceInOrder(const std::vector<Key>& found, const char* what) {
  std::vector<int> next(kStations, 0);
  int problems = 0;
  for (const Key& k : found) {
    if (k.first < 0 || k.first >= kStations || k.second != next[k.first]) {
      if (++problems <= 5)
        ADD_FAILURE() << what << ": station " << k.first << " item " << k.second << " where "
                      << (k.first >= 0 && k.first < kStations ? next[k.first] : -1) << " was due";
      continue;
    }
    ++next[k.first];
  }
  for (int p = 0; p < kStations; ++p) EXPECT_EQ(next[p], kSurveys) << what << ", station " << p;
}

TEST(LoadTest, EightStationsAppendToOneRegisterAndOneArchiveAtOnce) {
  rel::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < kStations; ++p) {
    pids.push_back(rel::Spawn([&, p] {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) != 0) return false;  // all start when the gate closes
      SetStationClock(p);
      const std::string outputName = dir.path() + "report" + std::to_string(p) + ".txt";
      for (int i = 0; i < kSurveys; ++i) {
        Protocol survey = rel::ProtocolOf(rel::MakeSample(p, i), dir.path());
        if (!WriteResultRecord(survey)) return false;
        PrintResults(survey, outputName);
      }
      return true;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (int p = 0; p < kStations; ++p) EXPECT_EQ(rel::Reap(pids[p]), 0) << "station " << p;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures  ] %d stations x %d surveys and reports: %.2f s\n", kStations, kSurveys,
              seconds);
  ::testing::Test::RecordProperty("seconds", std::to_string(seconds));

  // ---- the register, as its own reader sees it ----
  const std::string dbf = rel::ReadBytes(dir.path() + "Zr7.dbf");
  const rel::RegisterView reg = rel::ReadRegister(dbf);
  ASSERT_EQ(reg.problem, "");
  EXPECT_EQ(reg.count, uint32_t{kStations * kSurveys});
  EXPECT_EQ(dbf.size(), rel::kHeaderLen + kStations * kSurveys * rel::kRecordLen + 1);
  EXPECT_EQ(dbf.back(), '\x1A');
  std::map<std::string, Key> byRecord;
  std::vector<std::string> wantLines;
  for (int p = 0; p < kStations; ++p)
    for (int i = 0; i < kSurveys; ++i) {
      const rel::Sample s = rel::MakeSample(p, i);
      byRecord[rel::RecordBytes(s)] = {p, i};
      wantLines.push_back(rel::DbfreadLine(s));
    }
  std::vector<Key> stored;
  for (const std::string& r : reg.records) {
    auto it = byRecord.find(r);
    stored.push_back(it == byRecord.end() ? Key{-1, -1} : it->second);
  }
  ExpectEachOnceInOrder(stored, "register");

  // ---- the register, as a reader nobody here wrote sees it ----
  rel::DbfreadResult peer = rel::DbfreadRecords(dir.path() + "Zr7.dbf");
  ASSERT_EQ(peer.status, 0) << peer.output.substr(0, 2000);
  EXPECT_EQ(peer.header, kStations * kSurveys);
  std::sort(peer.lines.begin(), peer.lines.end());
  std::sort(wantLines.begin(), wantLines.end());
  EXPECT_TRUE(peer.lines == wantLines) << "dbfread read " << peer.lines.size() << " records";

  // ---- the archive: 2000 whole reports, none cut into by another ----
  test::FreshMachine();
  std::map<std::string, Key> byReport;
  std::vector<std::string> starts;
  std::vector<std::string> lastReport(kStations);
  for (int p = 0; p < kStations; ++p) {
    SetStationClock(p);
    starts.push_back("    " + DateLine());
    for (int i = 0; i < kSurveys; ++i) {
      byReport[rel::ReportText(rel::ProtocolOf(rel::MakeSample(p, i), dir.path()))] = {p, i};
    }
    lastReport[p] = rel::ReportText(rel::ProtocolOf(rel::MakeSample(p, kSurveys - 1), dir.path()));
  }
  ASSERT_EQ(byReport.size(), std::size_t{kStations * kSurveys}) << "reports must differ";
  const std::string archive = rel::ReadBytes(dir.path() + "zr7.dat");
  const std::vector<std::string> pieces = SplitReports(archive, starts);
  EXPECT_EQ(pieces.size(), std::size_t{kStations * kSurveys});
  std::vector<Key> archived;
  for (const std::string& piece : pieces) {
    auto it = byReport.find(piece);
    archived.push_back(it == byReport.end() ? Key{-1, -1} : it->second);
  }
  ExpectEachOnceInOrder(archived, "archive");

  // Each station's own destination holds its last report, replaced each time.
  for (int p = 0; p < kStations; ++p)
    EXPECT_EQ(rel::ReadBytes(dir.path() + "report" + std::to_string(p) + ".txt"), lastReport[p])
        << "station " << p;
}

}  // namespace
