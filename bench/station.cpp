// The station's figures on a terminal: CPU while it waits, bytes per key, time per key, start-up
// time, the CPU of one automatic survey and peak memory, beside `dialog --menu` as the peer.
//
//   bench_station ZR7 ZR7_INT WORKDIR [--keys N] [--starts N] [--idle-ms N] [--peer PROGRAM]
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "bench/pty_session.hpp"
#include "bench/report.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Format;
using bench::Session;

namespace {

// A key of the keyboard, or text typed.
struct Keystroke {
  VTermKey key = VTERM_KEY_NONE;
  std::string text;
  Keystroke(VTermKey k) : key(k) {}
  Keystroke(const char* t) : text(t) {}
  Keystroke(std::string t) : text(std::move(t)) {}
};
const Keystroke kDown(VTERM_KEY_DOWN), kUp(VTERM_KEY_UP), kEnter(VTERM_KEY_ENTER),
    kEsc(VTERM_KEY_ESCAPE);

void Press(Session& s, const Keystroke& k) {
  if (k.key != VTERM_KEY_NONE)
    s.Press(k.key);
  else
    s.Send(k.text);
}
// Longest wait for a screen; only ever reached when the run has gone wrong.
constexpr int kStepMs = 5000;
// Keys come no faster than this after the last answer's last byte: a program woken from a
// rested wait, as a person's keys wake it, not one kept warm by keys back to back.
constexpr auto kKeyPace = std::chrono::milliseconds(30);

struct Options {
  std::string zr7, intFile, work, peer = "dialog";
  std::string floor, sqliteFloor;  // bench_pty_floor and bench_sqlite_floor, beside this one
  int keys = 200, starts = 15, idleMs = 3000, autoRuns = 5;
};

// A failure of the run itself (the screen never showed what was expected), not a missed goal.
struct RunFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Idle {
  double percent = -1;
  int64_t cpuNs = -1;
  long ticks = -1;
  std::size_t stray = 0;  // bytes the program sent while nobody typed
};

struct KeyCost {
  std::size_t sent = 0, least = 0;
  int cells = 0;
  double ms = -1;
};

struct Results {
  std::vector<std::pair<std::string, Idle>> idle;  // in the order of the waits
  std::map<std::string, KeyCost> keyCost;
  std::vector<double> latency;
  long menuPeakKb = -1;  // before the first survey
  long peakKb = -1;      // the whole run
  long afterRssKb = -1;  // resident at the menu once the first survey is stored
  int exitCode = -1;
  std::string failure;
};

void Dump(const Session& s, const std::string& why) {
  std::cerr << why << "\n--- screen ---\n" << s.Snapshot().Text() << "--------------\n";
}

// Reads until the program waits idle for input, its answer complete.
Session::Burst Settle(Session& s, const std::string& where, bool needOutput = false) {
  Session::Burst b = s.Settle(kStepMs, needOutput);
  if (!b.ok) {
    Dump(s, "not idle (" + where + "): " + s.IdleState());
    throw RunFailed("the program did not go idle at " + where);
  }
  return b;
}

void Expect(Session& s, const std::string& utf8, const std::string& where) {
  if (!s.WaitForText(utf8, kStepMs)) {
    Dump(s, "expected \"" + utf8 + "\" (" + where + ")");
    throw RunFailed("the screen did not show " + where);
  }
  Settle(s, where);
}

// Sends a key and reads the screen's answer to its end.
Session::Burst Step(Session& s, const Keystroke& key) {
  std::this_thread::sleep_until(s.LastByte() + kKeyPace);
  Press(s, key);
  return Settle(s, "a key's answer", true);
}

void StepTo(Session& s, const Keystroke& key, const std::string& utf8, const std::string& where) {
  Step(s, key);
  Expect(s, utf8, where);
}

Idle MeasureIdle(Session& s, int ms) {
  Settle(s, "the start of an idle measurement");
  Idle r;
  int64_t c0 = s.CpuNs();
  long t0 = s.StatTicks();
  auto w0 = Clock::now(), until = w0 + std::chrono::milliseconds(ms);
  while (Clock::now() < until)
    r.stray += s.Pump(static_cast<int>(bench::Ms(until - Clock::now())) + 1);
  int64_t c1 = s.CpuNs();
  long t1 = s.StatTicks();
  double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - w0).count();
  if (c0 >= 0 && c1 >= 0) {
    r.cpuNs = c1 - c0;
    r.percent = 100.0 * double(r.cpuNs) / wallNs;
  }
  if (t0 >= 0 && t1 >= 0) r.ticks = t1 - t0;
  return r;
}

KeyCost MeasureKey(Session& s, const Keystroke& key) {
  bench::Screen before = s.Snapshot();
  std::this_thread::sleep_until(s.LastByte() + kKeyPace);  // not part of the key's time
  auto t0 = Clock::now();
  Session::Burst b = Step(s, key);
  KeyCost k;
  k.sent = b.bytes;
  k.least = bench::LeastBytes(before, s.Snapshot(), &k.cells);
  if (b.bytes) k.ms = bench::Ms(b.last - t0);
  return k;
}

// Keys that move a menu bar back and forth between its first two items, the bar on the second.
std::vector<double> Latencies(Session& s, int keys) {
  std::vector<double> v;
  for (int i = 0; i < keys; ++i) {
    KeyCost k = MeasureKey(s, i % 2 == 0 ? kUp : kDown);
    if (k.ms < 0) throw RunFailed(Format("key %d of the latency run got no answer", i + 1));
    v.push_back(k.ms);
  }
  return v;
}

void SamplePeak(Session& s, long& peak) { peak = std::max(peak, s.StatusKb("VmHWM")); }

const std::string kMenu = "РЕЖИМЫ  РАБОТЫ ПРОГРАММЫ";
const std::string kMenuLast = "Окончание работы";

// The whole interactive run: every wait, the three keys, the latency run, the peak memory.
Results StationRun(const Options& o, const std::string& dir) {
  Results r;
  Session s({o.zr7}, dir);
  try {
    Expect(s, kMenuLast, "the main menu");
    Expect(s, kMenu, "the main menu");
    r.idle.emplace_back("menu", MeasureIdle(s, o.idleMs));
    r.keyCost["menu Down"] = MeasureKey(s, kDown);
    r.latency = Latencies(s, o.keys);
    SamplePeak(s, r.peakKb);
    r.menuPeakKb = r.peakKb;
    Step(s, kUp);

    StepTo(s, kEnter, "Введите Вашу фамилию", "the respondent form");
    r.idle.emplace_back("form field", MeasureIdle(s, o.idleMs));
    r.keyCost["form character"] = MeasureKey(s, "a");
    StepTo(s, kEnter, "Введите Ваше имя", "the first-name field");
    StepTo(s, kEnter, "Введите Ваше отчество", "the patronymic field");
    StepTo(s, kEnter, "Введите Ваш пол", "the sex field");
    s.Send(";");  // Ж: the sex is never empty
    StepTo(s, kEnter, "Место работы", "the workplace field");
    StepTo(s, kEnter, "Укажите Ваш год рождения", "the year field");
    s.Send("1991");
    StepTo(s, kEnter, "И Н С Т Р У К Ц И Я", "the instruction screen");
    r.idle.emplace_back("instruction screen (WaitAck)", MeasureIdle(s, o.idleMs));
    StepTo(s, kEnter, "Вопрос  1 (", "item 1");
    r.idle.emplace_back("item screen", MeasureIdle(s, o.idleMs));
    r.keyCost["answer bar Down"] = MeasureKey(s, kDown);
    for (int n = 2; n <= 57; ++n)
      StepTo(s, kEnter, Format("Вопрос %2d (", n), Format("item %d", n));
    StepTo(s, kEnter, kMenu, "the menu after the survey");
    SamplePeak(s, r.peakKb);
    r.afterRssKb = s.StatusKb("VmRSS");

    Step(s, kDown);
    StepTo(s, kEnter, "КАРТА АЙЗЕНГА", "the map screen");
    StepTo(s, kEnter, "меланхолик", "the temperament table");
    StepTo(s, kEnter, kMenu, "the menu after the results");
    SamplePeak(s, r.peakKb);

    Step(s, kDown);
    StepTo(s, kEnter, "Укажите имя файла", "the output prompt");
    r.idle.emplace_back("output prompt", MeasureIdle(s, o.idleMs));
    for (char c : std::string("report.txt")) Step(s, std::string(1, c));
    StepTo(s, kEnter, kMenu, "the menu after printing");
    if (!fs::exists(fs::path(dir) / "report.txt"))
      throw RunFailed("the report file was not written");
    SamplePeak(s, r.peakKb);

    Step(s, kDown);
    StepTo(s, kEnter, "РЕКОМЕНДАЦИИ ПО ИНТЕРПРЕТАЦИИ", "the interpretation page");
    r.idle.emplace_back("interpretation page", MeasureIdle(s, o.idleMs));
    StepTo(s, kEsc, kMenu, "the menu after the interpretation");

    Step(s, kDown);
    SamplePeak(s, r.peakKb);
    Press(s, kEnter);
    r.exitCode = s.Wait(kStepMs);
    if (r.exitCode != 0) throw RunFailed(Format("the station ended with code %d", r.exitCode));
  } catch (const RunFailed& e) {
    r.failure = e.what();
  }
  return r;
}

std::vector<std::string> PeerMenu(const Options& o) { return bench::PeerMenu(o.peer); }

bool PeerReady(const Session& s) {
  std::string t = s.Snapshot().Text();
  return t.find(kMenuLast) != std::string::npos && t.find("Cancel") != std::string::npos;
}

Results PeerRun(const Options& o, const std::string& dir) {
  Results r;
  Session s(PeerMenu(o), dir, 80, 25, false);
  try {
    if (!s.WaitFor([&] { return PeerReady(s); }, kStepMs)) {
      Dump(s, "the peer's menu did not appear");
      throw RunFailed("the peer's menu did not appear");
    }
    Settle(s, "the peer's menu");
    r.idle.emplace_back("menu", MeasureIdle(s, o.idleMs));
    r.keyCost["menu Down"] = MeasureKey(s, kDown);
    r.latency = Latencies(s, o.keys);
    SamplePeak(s, r.peakKb);
    Press(s, kEnter);
    r.exitCode = s.Wait(kStepMs);
  } catch (const RunFailed& e) {
    r.failure = e.what();
  }
  return r;
}

// Start to the last byte of the first complete menu frame, median over runs; the two
// programs take turns so that both see the same machine.
struct Starts {
  std::vector<double> station, peer;
  std::string failure;
};

double StartOnce(const std::vector<std::string>& argv, const std::string& dir,
                 const std::function<bool(const Session&)>& ready, bool idleReports) {
  Session s(argv, dir, 80, 25, idleReports);
  // The frame is complete at its last byte once the program waits for a key, the screen
  // showing it all.
  if (!s.WaitFor([&] { return ready(s); }, kStepMs) || !s.Settle(kStepMs).ok || !ready(s)) {
    Dump(s, "no first frame from " + argv[0] + ": " + s.IdleState());
    return -1;
  }
  double ms = bench::Ms(s.LastByte() - s.Started());
  Press(s, kEsc);
  if (s.Wait(kStepMs) < 0) s.Kill();
  return ms;
}

Starts MeasureStarts(const Options& o, const std::string& dir, bool withPeer) {
  Starts st;
  auto stationReady = [](const Session& s) {
    std::string t = s.Snapshot().Text();
    return t.find(kMenuLast) != std::string::npos && t.find("ТЕСТ АЙЗЕНГА") != std::string::npos;
  };
  for (int i = 0; i < o.starts; ++i) {
    double a = StartOnce({o.zr7}, dir, stationReady, true);
    if (a < 0) {
      st.failure = "the station showed no menu";
      return st;
    }
    st.station.push_back(a);
    if (withPeer) {
      double b = StartOnce(PeerMenu(o), dir, PeerReady, false);
      if (b < 0) {
        st.failure = "the peer showed no menu";
        return st;
      }
      st.peer.push_back(b);
    }
  }
  return st;
}

struct Auto {
  double cpuMs = -1, wallMs = -1;
  int keys = 0;           // key sends that woke it: the Enters, the sex and the year
  std::size_t bytes = 0;  // what it wrote to the terminal
  std::string dir;
  int exitCode = -1;
  std::string failure;
};

double CpuMs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

Auto AutoRun(const Options& o, const std::string& dir) {
  Auto a;
  a.dir = dir;
  Session s({o.zr7, "/AUTO"}, dir);
  try {
    Expect(s, "Введите Вашу фамилию", "the form of the automatic run");
    for (const char* next : {"Введите Ваше имя", "Введите Ваше отчество", "Введите Ваш пол",
                             "Место работы", "Укажите Ваш год рождения", "И Н С Т Р У К Ц И Я"}) {
      // The sex and the year are never empty: Ж and 1991 typed before their Enter.
      if (std::string(next) == "Место работы") s.Send(";"), ++a.keys;
      if (std::string(next) == "И Н С Т Р У К Ц И Я") s.Send("1991"), ++a.keys;
      StepTo(s, kEnter, next, next);
      ++a.keys;
    }
    StepTo(s, kEnter, "Вопрос  1 (", "item 1");
    ++a.keys;
    for (int n = 2; n <= 57; ++n, ++a.keys)
      StepTo(s, kEnter, Format("Вопрос %2d (", n), Format("item %d", n));
    StepTo(s, kEnter, "КАРТА АЙЗЕНГА", "the map screen");
    StepTo(s, kEnter, "меланхолик", "the temperament table");
    Press(s, kEnter);
    a.keys += 3;
    a.exitCode = s.Wait(kStepMs);
    if (a.exitCode != 0)
      throw RunFailed(Format("the automatic run ended with code %d", a.exitCode));
    a.cpuMs = CpuMs(s.Usage());
    a.wallMs = bench::Ms(Clock::now() - s.Started());
    a.bytes = s.TotalBytes();
    if (!fs::exists(fs::path(dir) / "Zr7.dbf"))
      throw RunFailed("the automatic run wrote no register");
  } catch (const RunFailed& e) {
    a.failure = e.what();
  }
  return a;
}

// The floor beside it: bench_pty_floor answers as many keys, paced alike, with screens of the
// automatic run's mean size, and reports idle as the station does. Its CPU is what exec, the
// terminal's round trips and the measuring cost on this machine whatever the program.
double FloorRun(const Options& o, const std::string& dir, const Auto& like) {
  if (like.keys <= 0) return -1;
  Session s({o.floor, std::to_string(like.keys), std::to_string(like.bytes / like.keys)}, dir);
  try {
    Expect(s, "Вопрос  1 (", "the floor's first screen");
    for (int n = 2; n <= like.keys; ++n)
      StepTo(s, kEnter, Format("Вопрос %2d (", n), "the floor's next screen");
    Press(s, kEnter);
    if (s.Wait(kStepMs) != 0) throw RunFailed("the floor program failed");
    return CpuMs(s.Usage());
  } catch (const RunFailed& e) {
    std::cerr << "floor run: " << e.what() << "\n";
    return -1;
  }
}

// Runs of the station and of the floor take turns, so both see the same machine.
struct AutoFigures {
  std::vector<double> station, floor;
  std::string firstDir;  // the first run's folder, its zr7.db holding one survey
  long sqliteKb = -1;
  std::string failure;
};

// What loading SQLite and writing that survey into a new file adds to the peak of a program of
// libc only (bench_sqlite_floor): the share of the station's peak that no arrangement of its own
// code removes while it writes in its own process. -1 when not measured.
long SqliteShareKb(const Options& o, const std::string& dir) {
  const std::string db = (fs::path(dir) / "zr7.db").string(),
                    copy = (fs::path(dir) / "sqlite-floor.db").string();
  std::string text;
  const bench::Measured m = bench::RunMeasured(o.sqliteFloor, {db, copy}, &text);
  fs::remove(copy);
  long before = -1, after = -1;
  if (!m.Ok || std::sscanf(text.c_str(), "%ld %ld", &before, &after) != 2 || after < before)
    return -1;
  return after - before;
}

AutoFigures AutoRuns(const Options& o, const std::function<std::string()>& folder) {
  AutoFigures f;
  for (int i = 0; i < o.autoRuns; ++i) {
    Auto a = AutoRun(o, folder());  // a new folder: the first survey, zr7.db created
    if (!a.failure.empty()) {
      f.failure = a.failure;
      return f;
    }
    f.station.push_back(a.cpuMs);
    if (f.firstDir.empty()) f.firstDir = a.dir;
    double floor = FloorRun(o, folder(), a);
    if (floor >= 0) f.floor.push_back(floor);
  }
  return f;
}

std::string Percent(const Idle& i) {
  return Format("%.3f %% (%lld us, %ld ticks)", i.percent, static_cast<long long>(i.cpuNs / 1000),
                i.ticks);
}

std::string Cost(const KeyCost& k) {
  double ratio = k.least ? double(k.sent) / double(k.least) : 0;
  return Format("%zu B = %.2f x %zu", k.sent, ratio, k.least);
}

bool Good(const KeyCost& k) { return k.cells > 0 && k.least && k.sent <= 1.5 * double(k.least); }

void Report(const Options& o, const Results& st, const Results& peer, bool havePeer,
            const Starts& starts, const AutoFigures& au) {
  const std::string peerName = fs::path(o.peer).filename().string();
  auto peerNote = [&](const std::string& what) {
    return havePeer && peer.failure.empty() ? what : std::string();
  };

  // CPU while waiting.
  const std::string idleGoal = "<= 0.5 % of one core";
  if (!st.failure.empty()) std::cerr << "station run: " << st.failure << "\n";
  const char* waits[] = {"menu",          "instruction screen (WaitAck)",
                         "item screen",   "form field",
                         "output prompt", "interpretation page"};
  for (const char* w : waits) {
    std::string name = std::string("CPU waiting: ") + w;
    auto it = std::find_if(st.idle.begin(), st.idle.end(), [&](auto& p) { return p.first == w; });
    if (it == st.idle.end() || it->second.percent < 0) {
      bench::Unmeasured(name, idleGoal, st.failure.empty() ? "no CPU clock" : st.failure);
      continue;
    }
    std::string p;
    if (std::string(w) == "menu" && !peer.idle.empty())
      p = peerNote(peerName + " " + Format("%.3f %%", peer.idle[0].second.percent));
    if (it->second.stray)
      std::cerr << name << ": the station sent " << it->second.stray << " bytes while idle\n";
    bench::Figure(name, Percent(it->second), idleGoal, p, it->second.percent <= 0.5);
  }

  // Bytes per key.
  const std::string bytesGoal = "<= 1.5 x least bytes";
  for (const char* k : {"menu Down", "answer bar Down", "form character"}) {
    std::string name = std::string("Bytes for one key: ") + k;
    auto it = st.keyCost.find(k);
    if (it == st.keyCost.end()) {
      bench::Unmeasured(name, bytesGoal, st.failure);
      continue;
    }
    std::string p;
    if (std::string(k) == "menu Down") {
      auto pk = peer.keyCost.find(k);
      if (pk != peer.keyCost.end()) p = peerNote(peerName + " " + Cost(pk->second));
    }
    bench::Figure(name, Cost(it->second), bytesGoal, p, Good(it->second));
  }

  // Key to the screen's answer.
  {
    std::string name = Format("Key to last byte, median of %d", o.keys);
    std::string goal = "<= 1 ms and <= " + peerName;
    if (st.latency.empty()) {
      bench::Unmeasured(name, goal, st.failure);
    } else {
      double m = bench::Median(st.latency);
      bool ok = m <= 1.0;
      std::string p;
      if (havePeer && !peer.latency.empty()) {
        double pm = bench::Median(peer.latency);
        p = peerName + Format(" %.3f ms", pm);
        ok = ok && m <= pm;
      } else {
        ok = false;
        p = "peer not measured";
      }
      bench::Figure(name, Format("%.3f ms", m), goal, p, ok);
    }
  }

  // Start to the first complete menu frame.
  {
    std::string name = Format("Start to first menu frame, median of %d", o.starts);
    std::string goal = "<= 0.9 x " + peerName;
    if (!starts.failure.empty() || starts.station.empty()) {
      bench::Unmeasured(name, goal, starts.failure);
    } else {
      double m = bench::Median(starts.station);
      std::string p = "peer not measured";
      bool ok = false;
      std::string measured = Format("%.2f ms", m);
      if (!starts.peer.empty()) {
        double pm = bench::Median(starts.peer);
        p = peerName + Format(" %.2f ms", pm);
        measured += Format(" = %.2f x", m / pm);
        ok = m <= 0.9 * pm;
      }
      bench::Figure(name, measured, goal, p, ok);
    }
  }

  // One automatic survey, the median of the runs, beside the floor's median.
  {
    std::string name = "CPU of one /AUTO survey";
    std::string goal = "<= 10 ms";
    if (!au.failure.empty() || au.station.empty()) {
      bench::Unmeasured(name, goal, au.failure.empty() ? "no run" : au.failure);
    } else {
      double m = bench::Median(au.station);
      std::string floor = "floor not measured";
      if (!au.floor.empty()) {
        double fm = bench::Median(au.floor);
        floor = Format("floor %.1f ms (+%.1f)", fm, m - fm);
      }
      bench::Figure(name, Format("%.1f ms", m), goal, floor, m <= 10);
    }
  }

  // Peak memory: at the menu before any survey, and over the whole run (a survey stored).
  auto peak = [&](const std::string& name, long kb, double limit) {
    std::string goal = Format("<= %.1f x ", limit) + peerName;
    if (kb < 0 || !st.failure.empty()) {
      bench::Unmeasured(name, goal, st.failure.empty() ? "no VmHWM" : st.failure);
    } else if (!havePeer || peer.peakKb <= 0) {
      bench::Figure(name, Format("%ld kB", kb), goal, "peer not measured", 0);
    } else {
      double ratio = double(kb) / double(peer.peakKb);
      bench::Figure(name, Format("%ld kB = %.2f x", kb, ratio), goal,
                    peerName + Format(" %ld kB", peer.peakKb), ratio <= limit);
    }
  };
  peak("Peak memory (VmHWM) at the menu", st.menuPeakKb, 1.0);
  peak("Peak memory (VmHWM) after a survey", st.peakKb, 1.2);
  peak("Resident (VmRSS) at the menu after a survey", st.afterRssKb, 1.2);
  // Beside the peak after a survey: what the write's library alone needs, and the room the
  // goal leaves above the menu's peak.
  if (au.sqliteKb >= 0) {
    std::string room = "-";
    if (havePeer && peer.peakKb > 0 && st.menuPeakKb > 0)
      room = Format("room %ld kB above menu", long(1.2 * double(peer.peakKb)) - st.menuPeakKb);
    bench::Figure("  SQLite write alone, peak rise (C)", Format("+%ld kB", au.sqliteKb), "-", room,
                  -1);
  }
}

bool OnPath(const std::string& prog) {
  if (prog.find('/') != std::string::npos) return access(prog.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t from = 0;
  while (from <= p.size()) {
    std::size_t to = p.find(':', from);
    if (to == std::string::npos) to = p.size();
    std::string dir = p.substr(from, to - from);
    if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--keys")
      o.keys = std::max(2, std::atoi(value().c_str()) / 2 * 2);
    else if (a == "--starts")
      o.starts = std::max(1, std::atoi(value().c_str()));
    else if (a == "--idle-ms")
      o.idleMs = std::max(100, std::atoi(value().c_str()));
    else if (a == "--peer")
      o.peer = value();
    else if (a == "--auto-runs")
      o.autoRuns = std::max(1, std::atoi(value().c_str()));
    else
      pos.push_back(a);
  }
  if (pos.size() != 3) {
    std::cerr << "usage: bench_station ZR7 ZR7_INT WORKDIR [--keys N] [--starts N] [--idle-ms N] "
                 "[--peer PROGRAM] [--auto-runs N]\n";
    return 2;
  }
  o.zr7 = fs::absolute(pos[0]).string();
  o.floor = (fs::absolute(argv[0]).parent_path() / "bench_pty_floor").string();
  o.sqliteFloor = (fs::absolute(argv[0]).parent_path() / "bench_sqlite_floor").string();
  o.intFile = pos[1];
  o.work = pos[2];
  if (!bench::VTermApi::Get().error.empty()) {
    std::cerr << bench::VTermApi::Get().error << "\n";
    return 2;
  }

  // Each run in a folder of its own beside a copy of the interpretation text.
  auto folder = [&](const std::string& name) {
    fs::path d = fs::path(o.work) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    fs::copy_file(o.intFile, d / "zr7.int", fs::copy_options::overwrite_existing);
    return d.string();
  };

  bool havePeer = OnPath(o.peer);
  if (!havePeer) std::cerr << o.peer << " not found: no peer figures\n";

  Results station = StationRun(o, folder("interactive"));
  Results peer;
  if (havePeer) {
    peer = PeerRun(o, folder("peer"));
    if (!peer.failure.empty()) std::cerr << "peer run: " << peer.failure << "\n";
  }
  Starts starts = MeasureStarts(o, folder("starts"), havePeer);
  int autoFolder = 0;
  AutoFigures au = AutoRuns(o, [&] { return folder("auto" + std::to_string(autoFolder++)); });
  if (!au.firstDir.empty()) au.sqliteKb = SqliteShareKb(o, au.firstDir);
  Report(o, station, peer, havePeer, starts, au);
  return 0;
}
