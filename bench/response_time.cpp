// How exact the stored response times are: the real station in a pseudo-terminal, and a
// respondent who waits a known time after each item screen's last byte before pressing Enter.
// Stored minus known, over every item of several surveys run side by side.
//
//   bench_response_time ZR7 WORKDIR [--surveys N]
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "bench/pty_session.hpp"
#include "bench/report.hpp"
#include "store/protocol_db.hpp"

namespace fs = std::filesystem;
using bench::Format;

namespace {

std::string ItemHeader(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Вопрос %2d (%2d %%)", n, n * 100 / 57);
  return buf;
}

struct Run {
  std::string dir;
  std::vector<double> knownMs = std::vector<double>(58, 0.0);
  std::string error;
};

// One respondent: the form, the instruction, then each item answered a known time after its
// screen's last byte arrived.
void Respond(bench::Session& s, Run& r, unsigned seed, bool realtime) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const char* prompts[] = {"Введите Ваше имя", "Введите Ваше отчество",    "Введите Ваш пол",
                           "Место работы",     "Укажите Ваш год рождения", "И Н С Т Р У К Ц И Я"};
  if (!s.WaitForText("Введите Вашу фамилию", 10000)) {
    r.error = "no form";
    return;
  }
  s.Send("Ntcn");
  for (const char* p : prompts) {
    // The sex and the year are never empty: Ж and 1991.
    if (std::string(p) == "Место работы") s.Send(";");
    if (std::string(p) == "И Н С Т Р У К Ц И Я") s.Send("1991");
    s.Send("\r");
    if (!s.WaitForText(p, 10000)) {
      r.error = std::string("no prompt ") + p;
      return;
    }
  }
  s.Send("\r");
  for (int n = 1; n <= 57; ++n) {
    // The respondent watches without sleeping, so that the time the last byte came is the
    // time it was read, not the time this thread was woken; at real-time priority the wake is
    // prompt and it may sleep.
    const auto giveUp = bench::Clock::now() + std::chrono::seconds(10);
    bool shown = false;
    while (!shown && bench::Clock::now() < giveUp)
      if (s.Pump(realtime ? 5 : 0) > 0) shown = s.Contains(ItemHeader(n));
    if (!shown) {
      r.error = "item " + std::to_string(n) + " did not appear";
      return;
    }
    // The rest of the screen, if it came in more than one piece.
    for (auto quietUntil = bench::Clock::now() + std::chrono::milliseconds(3);
         bench::Clock::now() < quietUntil;)
      if (s.Pump(0) > 0) quietUntil = bench::Clock::now() + std::chrono::milliseconds(3);
    // 50 to 2000 ms, evenly on a log scale, to the microsecond.
    const double ms = 50.0 * std::exp(u(rng) * std::log(40.0));
    const auto lastByte = s.LastByte();
    const auto due = lastByte + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
    std::this_thread::sleep_until(due - std::chrono::microseconds(500));
    while (bench::Clock::now() < due) {
    }
    // The delay known is the one kept, to the microsecond: when this thread was held up on a
    // busy machine, the Enter went late and the station should say so.
    const auto sent0 = bench::Clock::now();
    s.Send("\r");
    const auto sent1 = bench::Clock::now();
    r.knownMs[n] = bench::Ms(sent0 - lastByte) + bench::Ms(sent1 - sent0) / 2;
  }
  if (!s.WaitForText("Показатели :", 10000)) {
    r.error = "no results";
    return;
  }
  s.Send("\r");
  if (!s.WaitForText("меланхолик", 10000)) {
    r.error = "no table";
    return;
  }
  s.Send("\r");
  s.ReadUntilQuiet(200, 3000, false);
}

// The pseudo-terminal's own delay, there and back, measured the same way beside the survey: a
// byte written on one side and echoed from the other. Stored times include it, since the
// station can only time what passes through the terminal.
double PtyRoundTripMs(int pings) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::thread echo([&] {
    char c;
    for (int i = 0; i < pings; ++i)
      if (read(slave, &c, 1) != 1 || write(slave, &c, 1) != 1) break;
  });
  std::vector<double> rtt;
  for (int i = 0; i < pings; ++i) {
    const auto t0 = bench::Clock::now();
    if (write(master, "x", 1) != 1) break;
    char c;
    while (read(master, &c, 1) != 1 && bench::Clock::now() - t0 < std::chrono::seconds(1)) {
    }
    rtt.push_back(bench::Ms(bench::Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  echo.join();
  close(master);
  close(slave);
  std::sort(rtt.begin(), rtt.end());
  return rtt.empty() ? -1 : rtt[rtt.size() / 2];
}

// One set of respondents side by side; the errors of all their items, or why there are none.
// With realtime, the stations and the respondents run at real-time priority (when allowed).
std::string RunSet(const std::string& zr7, const std::string& work, int surveys, bool realtime,
                   std::vector<double>& errors) {
  std::vector<Run> runs(static_cast<std::size_t>(surveys));
  std::vector<std::unique_ptr<bench::Session>> sessions;
  try {
    for (int k = 0; k < surveys; ++k) {
      runs[k].dir =
          (fs::path(work) / ((realtime ? "rt" : "plain") + std::to_string(k))).string() + "/";
      fs::create_directories(runs[k].dir);
      sessions.push_back(
          std::make_unique<bench::Session>(std::vector<std::string>{zr7, "/AUTO"}, runs[k].dir));
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  sched_param rt{};
  rt.sched_priority = 10;
  if (realtime)
    for (auto& session : sessions)
      if (sched_setscheduler(session->Pid(), SCHED_FIFO, &rt) != 0)
        return std::string("no real-time priority: ") + std::strerror(errno);
  std::vector<std::thread> threads;
  for (int k = 0; k < surveys; ++k)
    threads.emplace_back([&, k] {
      if (realtime) pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt);
      Respond(*sessions[k], runs[k], 1000u + static_cast<unsigned>(k), realtime);
    });
  for (std::thread& t : threads) t.join();
  sessions.clear();
  for (const Run& r : runs) {
    if (!r.error.empty()) return r.error;
    std::vector<Protocol> stored;
    std::string why;
    if (LoadProtocols(r.dir + kProtocolDbName, stored, &why) != DbFault::None || stored.size() != 1)
      return "no protocol in " + r.dir + " " + why;
    for (int n = 1; n <= 57; ++n) errors.push_back(stored[0].Items[n].Ms - r.knownMs[n]);
  }
  return {};
}

void Report(const std::string& label, std::vector<double> errors) {
  const std::string name = "Response time, stored - known" + label;
  const std::string goal = "|median| < 0.5, sd < 0.5 ms";
  std::vector<double> sorted = errors, absolute;
  std::sort(sorted.begin(), sorted.end());
  for (double e : errors) absolute.push_back(std::fabs(e));
  std::sort(absolute.begin(), absolute.end());
  double mean = 0;
  for (double e : errors) mean += e;
  mean /= static_cast<double>(errors.size());
  double var = 0;
  for (double e : errors) var += (e - mean) * (e - mean);
  const double sd = std::sqrt(var / static_cast<double>(errors.size() - 1));
  const double median = sorted[sorted.size() / 2];
  const double medianAbs = absolute[absolute.size() / 2];
  const auto within = [&](double ms) {
    return 100.0 *
           static_cast<double>(std::upper_bound(absolute.begin(), absolute.end(), ms) -
                               absolute.begin()) /
           static_cast<double>(absolute.size());
  };
  bench::Figure(name, Format("median %+.3f, mean %+.3f, sd %.3f ms", median, mean, sd), goal, "",
                std::fabs(median) < 0.5 && sd < 0.5);
  bench::Figure("  |stored - known|" + label,
                Format("median %.3f, 90%% %.3f, max %.3f ms", medianAbs,
                       absolute[absolute.size() * 9 / 10], absolute.back()),
                "median < 0.5 ms", "", medianAbs < 0.5);
  bench::Figure("  within 0.5 / 1 ms" + label, Format("%.0f%% / %.0f%%", within(0.5), within(1.0)),
                "-", "", -1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_response_time ZR7 WORKDIR [--surveys N]\n");
    return 2;
  }
  const std::string zr7 = fs::absolute(argv[1]).string(), work = argv[2];
  int surveys = 3;
  for (int i = 3; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--surveys") == 0) surveys = std::max(1, std::atoi(argv[i + 1]));
  const double before = PtyRoundTripMs(100);
  for (bool realtime : {false, true}) {
    const std::string label = Format(" (%d x 57%s)", surveys, realtime ? ", real-time" : "");
    std::vector<double> errors;
    if (std::string why = RunSet(zr7, work, surveys, realtime, errors); !why.empty())
      bench::Unmeasured("Response time, stored - known" + label, "|median| < 0.5, sd < 0.5 ms",
                        why);
    else
      Report(label, errors);
  }
  bench::Figure("Pseudo-terminal round trip (median)",
                Format("%.3f ms", PtyRoundTripMs(100) / 2 + before / 2), "-", "", -1);
  return 0;
}
