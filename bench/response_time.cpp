// How exact the stored response times are: the real station in a pseudo-terminal, and a
// respondent who waits a known time after each item screen's last byte before pressing Enter.
// Stored minus known, over every item of several surveys run side by side, beside the same
// respondents answering a minimal C reader of a pseudo-terminal (bench_pty_reader) in the same
// run: what that reader sees is the floor, and the station's figures are given above it.
//
//   bench_response_time ZR7 WORKDIR [--surveys N] [--reader BENCH_PTY_READER]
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
  bool reader = false;  // the minimal C reader, not the station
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
  if (!r.reader) {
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
  }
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
    // The rest of the screen, if it came in more than one piece: read on, still without
    // sleeping, until the program waits for the Enter.
    while (!s.Idle() && !s.Exited() && bench::Clock::now() < giveUp) s.Pump(0);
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
  if (r.reader) {
    s.Settle(3000);
    return;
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
  s.Settle(3000);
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

// One set of respondents side by side, half of them answering stations and half the minimal
// reader; the errors of all their items (stored or read minus known), or why there are none.
// With realtime, the programs and the respondents run at real-time priority (when allowed).
std::string RunSet(const std::string& zr7, const std::string& reader, const std::string& work,
                   int surveys, bool realtime, std::vector<double>& station,
                   std::vector<double>& floor) {
  std::vector<Run> runs(static_cast<std::size_t>(surveys) * 2);
  std::vector<std::unique_ptr<bench::Session>> sessions;
  try {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Run& r = runs[k];
      r.reader = k % 2 == 1;
      r.dir = (fs::path(work) / ((realtime ? "rt" : "plain") + std::to_string(k))).string() + "/";
      fs::create_directories(r.dir);
      std::vector<std::string> argv = r.reader
                                          ? std::vector<std::string>{reader, r.dir + "times.txt"}
                                          : std::vector<std::string>{zr7, "/AUTO"};
      sessions.push_back(std::make_unique<bench::Session>(argv, r.dir, 80, 25, !r.reader));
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
  for (std::size_t k = 0; k < runs.size(); ++k)
    threads.emplace_back([&, k] {
      if (realtime) pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt);
      // A reader and a station answered with the same delays.
      Respond(*sessions[k], runs[k], 1000u + static_cast<unsigned>(k / 2), realtime);
    });
  for (std::thread& t : threads) t.join();
  for (auto& session : sessions) session->Wait(3000);
  sessions.clear();
  for (const Run& r : runs) {
    if (!r.error.empty()) return r.error;
    if (r.reader) {
      FILE* f = std::fopen((r.dir + "times.txt").c_str(), "r");
      if (!f) return "the reader wrote no times in " + r.dir;
      for (int n = 1; n <= 57; ++n) {
        long long us = 0;
        if (std::fscanf(f, "%lld", &us) != 1) {
          std::fclose(f);
          return "the reader's times are short in " + r.dir;
        }
        floor.push_back(static_cast<double>(us) / 1000.0 - r.knownMs[n]);
      }
      std::fclose(f);
      continue;
    }
    std::vector<Protocol> stored;
    std::string why;
    if (LoadProtocols(r.dir + kProtocolDbName, stored, &why) != DbFault::None || stored.size() != 1)
      return "no protocol in " + r.dir + " " + why;
    for (int n = 1; n <= 57; ++n)
      station.push_back(static_cast<double>(stored[0].Items[n].Us) / 1000.0 - r.knownMs[n]);
  }
  return {};
}

struct Spread {
  double median = 0, mean = 0, sd = 0, medianAbs = 0;
};

Spread SpreadOf(const std::vector<double>& v) {
  Spread s;
  std::vector<double> sorted = v, absolute;
  std::sort(sorted.begin(), sorted.end());
  for (double e : v) absolute.push_back(std::fabs(e));
  std::sort(absolute.begin(), absolute.end());
  for (double e : v) s.mean += e;
  s.mean /= static_cast<double>(v.size());
  double var = 0;
  for (double e : v) var += (e - s.mean) * (e - s.mean);
  s.sd = std::sqrt(var / static_cast<double>(v.size() - 1));
  s.median = sorted[sorted.size() / 2];
  s.medianAbs = absolute[absolute.size() / 2];
  return s;
}

// The station beside the floor: its |error| and spread no more than 0.1 ms above the reader's,
// and 95 % of its times within 0.5 ms of where the reader's lie.
void Report(const std::string& label, const std::vector<double>& station,
            const std::vector<double>& floor) {
  const Spread st = SpreadOf(station), fl = SpreadOf(floor);
  bench::Figure("Response time floor: C reader" + label,
                Format("|err| median %.3f, sd %.3f ms", fl.medianAbs, fl.sd), "-",
                Format("median %+.3f ms", fl.median), -1);
  bench::Figure("Response time, station" + label,
                Format("|err| median %.3f, sd %.3f ms", st.medianAbs, st.sd),
                "<= floor + 0.1 ms each", Format("median %+.3f ms", st.median),
                st.medianAbs <= fl.medianAbs + 0.1 && st.sd <= fl.sd + 0.1);
  int near = 0;
  for (double e : station) near += std::fabs(e - fl.median) <= 0.5;
  const double share = 100.0 * near / static_cast<double>(station.size());
  bench::Figure("  station above floor" + label,
                Format("|err| %+.3f, sd %+.3f ms", st.medianAbs - fl.medianAbs, st.sd - fl.sd), "-",
                "", -1);
  bench::Figure("  station within 0.5 ms of floor" + label, Format("%.1f %%", share), ">= 95 %", "",
                share >= 95.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_response_time ZR7 WORKDIR [--surveys N] [--reader PROGRAM]\n");
    return 2;
  }
  const std::string zr7 = fs::absolute(argv[1]).string(), work = argv[2];
  std::string reader = (fs::absolute(argv[0]).parent_path() / "bench_pty_reader").string();
  int surveys = 3;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--surveys") == 0) surveys = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--reader") == 0) reader = fs::absolute(argv[i + 1]).string();
  }
  const double before = PtyRoundTripMs(100);
  for (bool realtime : {false, true}) {
    const std::string label = Format(" (%d x 57%s)", surveys, realtime ? ", real-time" : "");
    std::vector<double> station, floor;
    if (std::string why = RunSet(zr7, reader, work, surveys, realtime, station, floor);
        !why.empty())
      bench::Unmeasured("Response time, station" + label, "<= floor + 0.1 ms each", why);
    else
      Report(label, station, floor);
  }
  bench::Figure("Pseudo-terminal round trip (median)",
                Format("%.3f ms", PtyRoundTripMs(100) / 2 + before / 2), "-", "", -1);
  return 0;
}
