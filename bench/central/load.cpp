// How many surveys per second one server takes from how many stations. Each station is a
// process with its own connection sending whole protocols (one transaction each, 57 answers)
// as fast as the server takes them, to a local cluster with durable commits.
//
//   bench_central [--stations 1,2,4,8,16] [--surveys 200]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "store/pg_sender.hpp"
#include "store/pg_sink.hpp"
#include "tests/pg/pg_cluster.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
  double per_second = 0;
  double median_ms = 0;
  int failed = 0;
};

Round Measure(pgtest::Cluster& cl, int stations, int surveys, int round) {
  std::vector<pid_t> kids;
  std::vector<int> pipes;
  const auto t0 = Clock::now();
  for (int s = 0; s < stations; ++s) {
    int fd[2];
    if (pipe(fd) != 0) std::exit(2);
    pid_t pid = fork();
    if (pid == 0) {
      close(fd[0]);
      pg::PgSink sink(cl.ConnInfo(), "bench-" + std::to_string(s));
      std::vector<float> ms;
      for (int n = 0; n < surveys; ++n) {
        const auto a = Clock::now();
        bool ok = sink.Store(pgtest::Sample(round * 100 + s, n)).Ok();
        ms.push_back(ok ? std::chrono::duration<float, std::milli>(Clock::now() - a).count() : -1);
      }
      ssize_t w = write(fd[1], ms.data(), ms.size() * sizeof(float));
      _exit(w == static_cast<ssize_t>(ms.size() * sizeof(float)) ? 0 : 1);
    }
    close(fd[1]);
    kids.push_back(pid);
    pipes.push_back(fd[0]);
  }
  std::vector<float> all;
  Round r;
  for (size_t i = 0; i < kids.size(); ++i) {
    std::vector<float> ms(surveys);
    size_t got = 0;
    char* p = reinterpret_cast<char*>(ms.data());
    for (ssize_t n; got < ms.size() * sizeof(float) &&
                    (n = read(pipes[i], p + got, ms.size() * sizeof(float) - got)) > 0;)
      got += n;
    close(pipes[i]);
    int st = 0;
    waitpid(kids[i], &st, 0);
    for (float v : ms) v < 0 ? ++r.failed : (all.push_back(v), 0);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  r.per_second = all.size() / secs;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    r.median_ms = all[all.size() / 2];
  }
  return r;
}

std::vector<int> Numbers(const char* list) {
  std::vector<int> v;
  std::stringstream in(list);
  for (std::string x; std::getline(in, x, ',');) v.push_back(std::atoi(x.c_str()));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> stations = {1, 2, 4, 8, 16};
  int surveys = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--stations"))
      stations = Numbers(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--surveys"))
      surveys = std::atoi(argv[i + 1]);
  }
  setenv("PG_CLUSTER_DURABLE", "1", 1);
  pgtest::Cluster cl;
  {
    pg::PgSink warm(cl.ConnInfo(), "bench");  // creates the tables outside the timing
    if (!warm.Store(pgtest::Sample(0, 0)).Ok()) {
      std::fprintf(stderr, "bench_central: the server took nothing: %s\n", warm.Detail().c_str());
      return 2;
    }
  }
  for (size_t i = 0; i < stations.size(); ++i) {
    const int s = stations[i];
    Round r = Measure(cl, s, surveys, static_cast<int>(i) + 1);
    char figure[64], measured[64];
    std::snprintf(figure, sizeof figure, "Central server: %d station%s x %d surveys", s,
                  s == 1 ? "" : "s", surveys);
    std::snprintf(measured, sizeof measured, "%.0f surveys/s, %.2f ms each", r.per_second,
                  r.median_ms);
    // A busy centre's station finishes a survey every few minutes; 100 per second from
    // eight stations leaves the server idle nearly all the time.
    const bool goal = s != 8 || (r.per_second >= 100 && r.failed == 0);
    std::printf("%-42s %-28s %-24s %-26s %s\n", figure, measured,
                s == 8 ? ">= 100/s, none lost" : "-", "-",
                r.failed ? "MISS" : (s == 8 ? (goal ? "PASS" : "MISS") : "INFO"));
  }
  // What the screen's path pays: handing a finished survey to the sender.
  {
    pg::CentralSender sender(cl.Dir() + "/no-outbox/zr7.db", cl.ConnInfo(), "bench");
    std::vector<double> us;
    for (int n = 0; n < 1000; ++n) {
      const Protocol p = pgtest::Sample(999, n);
      const auto a = Clock::now();
      sender.Store(p);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    sender.WaitIdle(std::chrono::seconds(60));
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    char measured[64];
    std::snprintf(measured, sizeof measured, "%.1f us median of 1000", us[us.size() / 2]);
    std::printf("%-42s %-28s %-24s %-26s %s\n", "Central server: survey handed to the sender",
                measured, "<= 1000 us", "-", us[us.size() / 2] <= 1000 ? "PASS" : "MISS");
  }
  return 0;
}
