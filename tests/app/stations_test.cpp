// Many stations on one folder, and stations killed in the middle of storing a survey: the
// register and zr7.db stay whole and never differ by more than the survey being written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "app/driver.hpp"
#include "protocol/uuid.hpp"
#include "store/protocol_db.hpp"
#include "survey/road.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/station.hpp"

namespace {

// The survey of station p, number i, through the survey road: distinct particulars, answers
// that vary, the scores of those answers.
Protocol StationSurvey(int p, int i, const std::string& dir) {
  SurveyState form;
  rel::UseSample(rel::MakeSample(p, i), form);
  ItemResponses items{};
  for (int n = 1; n <= kProtocolItems; ++n)
    items[n] = {static_cast<uint8_t>(((p * 31 + i * 7 + n) % 3) ? 1 : 2), 300 + n + i, n % 2};
  SurveyTimes t = SurveyStarts();
  SurveyEnds(t);
  return MakeProtocol(form, items, t,
                      {"station" + std::to_string(p), "lab", StationVersion(), dir});
}

// A station whose operator takes a little while at every screen, as people do: back to back,
// a station that polls for the register's lock can be kept out by the others past its wait.
class PacedBackend : public test::ScriptedBackend {
 public:
  explicit PacedBackend(unsigned seed) : rng_(seed) {}
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    if (wait) std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 200));
    ScriptedBackend::GetInput(out, wait);
  }

 private:
  std::mt19937 rng_;
};

std::string RunCheck(const std::string& dir, int& code) {
  int status = 0;
  std::string out =
      test::RunCommand(std::string(ZR7_BINARY_DIR) + "/zr7 --check '" + dir + "' 2>&1", status);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Stations, EightStationsTimesAHundredSurveysIntoOneFolder) {
  constexpr int kStations = 8, kSurveys = 100;
  rel::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < kStations; ++p)
    pids.push_back(rel::Spawn([&, p] {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) != 0) return false;
      // The whole program: menu, form, instruction, 57 items, both result screens, a hundred
      // times, then the end of work.
      PacedBackend s(static_cast<unsigned>(p));
      plat::SetBackend(&s);
      for (int i = 0; i < kSurveys; ++i) {
        std::array<int, 57> answers{};
        for (int n = 1; n <= 57; ++n) answers[n - 1] = (p * 31 + i * 7 + n) % 3 ? 1 : 2;
        test::ChooseItem(s, 1);
        test::ScriptSurvey(s, {"Cnfywbz", "", "", "", std::to_string(p * 1000 + i), ""}, answers);
        test::ChooseItem(s, 2);
        test::ScriptShowResults(s);
      }
      test::ChooseItem(s, 5);
      const char* args[] = {"zr7", dir.path().c_str()};
      std::string report;
      const int code = RunStation(2, args, report);
      if (code != 0) std::fprintf(stderr, "station %d: exit %d %s\n", p, code, report.c_str());
      return code == 0 && s.Pending() == 0;
    }));
  ::close(gate[0]);
  ::close(gate[1]);
  for (int p = 0; p < kStations; ++p) EXPECT_EQ(rel::Reap(pids[p]), 0) << "station " << p;
  std::printf("[ figures  ] %d stations x %d surveys into register and zr7.db: %.2f s\n", kStations,
              kSurveys,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  std::vector<Protocol> all;
  ASSERT_EQ(LoadProtocols(dir.path() + kProtocolDbName, all), DbFault::None);
  ASSERT_EQ(all.size(), std::size_t{kStations * kSurveys});
  std::set<std::string> ids, workplaces;
  std::set<int32_t> records;
  for (const Protocol& p : all) {
    EXPECT_TRUE(IsUuidText(p.Id)) << p.Id;
    ids.insert(p.Id);
    workplaces.insert(p.Workplace);
    records.insert(p.RegisterRecord);
  }
  EXPECT_EQ(ids.size(), all.size()) << "every id once";
  EXPECT_EQ(workplaces.size(), all.size()) << "every survey once";
  EXPECT_EQ(records.size(), all.size());
  EXPECT_EQ(*records.begin(), 1);
  EXPECT_EQ(*records.rbegin(), kStations * kSurveys);
  // Every pair matching, as the station's own check and a dBase reader see it.
  int code = -1;
  const std::string out = RunCheck(dir.path(), code);
  EXPECT_EQ(code, 0) << out.substr(0, 3000);
  EXPECT_EQ(
      out,
      "800 register records, 800 protocols (0 refused by the register, 0 abandoned), 0 problems\n");
  EXPECT_EQ(rel::DbfreadRecords(dir.path() + "Zr7.dbf").lines.size(), 800u);
}

// The state of a folder between two kills.
struct FolderState {
  std::vector<Protocol> protocols;
  uint32_t records = 0;
  std::string registerBytes;  // up to the end of the counted records
};

FolderState Read(const std::string& dir) {
  FolderState s;
  std::string integrity;
  EXPECT_EQ(CheckProtocolDb(dir + kProtocolDbName, integrity), DbFault::None) << integrity;
  EXPECT_EQ(LoadProtocols(dir + kProtocolDbName, s.protocols), DbFault::None);
  const std::string dbf = rel::ReadBytes(dir + "Zr7.dbf");
  const rel::RegisterView reg = rel::ReadRegister(dbf);
  s.records = reg.count;
  s.registerBytes = dbf.substr(0, std::min<std::size_t>(dbf.size(), 321 + 78 * reg.count));
  s.registerBytes.replace(1, 7, "       ");  // the date of the last update and the count change
  return s;
}

bool SameProtocol(const Protocol& a, const Protocol& b) {
  if (a.Id != b.Id || a.Surname != b.Surname || a.RegisterRecord != b.RegisterRecord ||
      a.Workplace != b.Workplace || a.Scores.E != b.Scores.E || a.Shown != b.Shown)
    return false;
  for (int n = 1; n <= kProtocolItems; ++n)
    if (a.Items[n].Answer != b.Items[n].Answer || a.Items[n].Ms != b.Items[n].Ms) return false;
  return true;
}

TEST(Stations, KilledAtRandomMomentsOfTheAppend) {
  constexpr int kRuns = 200;
  rel::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A few surveys first, so that there is something to damage.
  {
    pid_t seed = rel::Spawn([&] {
      Station station;
      for (int i = 0; i < 3; ++i) {
        Protocol p = StationSurvey(0, i, dir.path());
        if (!station.StoreSurvey(p)) return false;
      }
      return true;
    });
    ASSERT_EQ(rel::Reap(seed), 0);
  }
  std::mt19937 rng(20261222);
  // How long one append takes here sets the range the kills fall in.
  std::uniform_int_distribution<int> delayUs(0, 12000);
  int killedMidway = 0, registerOnly = 0;
  FolderState before = Read(dir.path());
  for (int run = 0; run < kRuns; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = rel::Spawn([&, run] {
      ::close(ready[0]);
      Protocol p = StationSurvey(1, run, dir.path());
      if (::write(ready[1], "x", 1) != 1) return false;
      Station().StoreSurvey(p);
      ::pause();  // stored: wait for the kill all the same
      return true;
    });
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(rel::Reap(pid), 128 + SIGKILL);

    FolderState after = Read(dir.path());
    // No earlier protocol changed, no earlier record either.
    ASSERT_GE(after.protocols.size(), before.protocols.size()) << "run " << run;
    for (std::size_t k = 0; k < before.protocols.size(); ++k)
      ASSERT_TRUE(SameProtocol(before.protocols[k], after.protocols[k])) << "run " << run;
    ASSERT_EQ(after.registerBytes.compare(0, before.registerBytes.size(), before.registerBytes), 0)
        << "run " << run;
    const std::size_t newProtocols = after.protocols.size() - before.protocols.size();
    const uint32_t newRecords = after.records - before.records;
    ASSERT_LE(newProtocols, 1u) << "run " << run;
    ASSERT_LE(newRecords, 1u) << "run " << run;
    // The database is written after the register: it never holds a survey the register lacks.
    // A record the header counts but whose flag still says deleted was cut off before it
    // became valid: no reader takes it for a survey.
    const bool newValid =
        newRecords == 1 && after.registerBytes[321 + 78 * (after.records - 1)] == ' ';
    if (newProtocols == 1) {
      ASSERT_TRUE(newValid) << "run " << run;
      EXPECT_EQ(after.protocols.back().RegisterRecord, static_cast<int32_t>(after.records));
    }
    if (newValid && newProtocols == 0) ++registerOnly;
    if (newRecords == 0 || newRecords != newProtocols) ++killedMidway;
    before = std::move(after);
  }
  std::printf(
      "[ figures  ] %d kills: %d left the survey out of one store or both, "
      "%d of them in the register only\n",
      kRuns, killedMidway, registerOnly);
  EXPECT_GT(killedMidway, 0) << "no kill fell inside an append: widen the delays";
  // The check names exactly the surveys a kill left in the register only.
  int code = -1;
  const std::string out = RunCheck(dir.path(), code);
  EXPECT_EQ(code, registerOnly ? 1 : 0) << out.substr(0, 2000);
  EXPECT_NE(
      out.find(std::to_string(registerOnly) + (registerOnly == 1 ? " problem\n" : " problems\n")),
      std::string::npos)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
}

}  // namespace
