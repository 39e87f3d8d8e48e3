// Bytes and time on a slow line: the start-up frame, a menu move, item changes and a whole
// survey, each beside the least a terminal needs for the same change (worked out by libvterm
// from the screens before and after), and beside dialog and whiptail in the same run. The
// pseudo-terminal is read at a fixed rate, as a serial line or a modem would deliver it.
//
//   bench_bytes ZR7 ZR7_INT WORKDIR [--peer PROGRAM]... [--rates 9600,56000] [--no-survey-time]
#include <filesystem>
#include <iostream>

#include "bench/pty_session.hpp"
#include "bench/report.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Format;
using bench::Session;

namespace {

// ---- the visible lower bound ----

std::size_t Digits(long n) { return std::to_string(n).size(); }

bool IsBlank(const bench::Cell& c) {
  uint32_t u = c.ch[0];
  return (u == 0 || u == ' ' || u == 0xA0) && !c.ch[1];
}

bool SameChars(const bench::Cell& a, const bench::Cell& b) {
  if (IsBlank(a) && IsBlank(b)) return true;
  return std::memcmp(a.ch, b.ch, sizeof a.ch) == 0;
}

// What a person can see: the character and its colours; on a blank only the background and the
// attributes that show on a blank.
bool SameToTheEye(const bench::Cell& a, const bench::Cell& b) {
  if (!SameChars(a, b)) return false;
  if (bench::SamePen(a, b)) return true;
  if (!IsBlank(a)) return false;
  return !a.reverse && !b.reverse && !a.underline && !b.underline && bench::SameColour(a.bg, b.bg);
}

std::size_t ColourParam(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 2;
  if (VTERM_COLOR_IS_RGB(&c))
    return 5 + Digits(c.rgb.red) + 1 + Digits(c.rgb.green) + 1 + Digits(c.rgb.blue);
  int i = c.indexed.idx;
  if (i < 8) return 2;
  if (i < 16) return fg ? 2 : 3;
  return 5 + Digits(i);
}

// The shortest SGR from pen `from` (nullptr: unknown) to one that draws `to`; a blank needs
// only its background and reverse video right.
std::size_t SgrBytes(const bench::Cell* from, const bench::Cell& to) {
  bool blank = IsBlank(to) && !to.reverse && !to.underline;
  auto reset = [&] {
    std::size_t params = 0, n = 0;
    auto add = [&](std::size_t len) { params += len, ++n; };
    if (!blank && !VTERM_COLOR_IS_DEFAULT_FG(&to.fg)) add(ColourParam(to.fg, true));
    if (!VTERM_COLOR_IS_DEFAULT_BG(&to.bg)) add(ColourParam(to.bg, false));
    for (bool on :
         {to.bold && !blank, to.underline, to.italic && !blank, to.blink && !blank, to.reverse})
      if (on) add(1);
    return 3 + params + (n ? n - 1 : 0);  // ESC [ params m; "ESC[m" when none
  };
  if (!from) return reset();
  std::size_t params = 0, n = 0;
  auto add = [&](std::size_t len) { params += len, ++n; };
  if (!blank && !bench::SameColour(from->fg, to.fg)) add(ColourParam(to.fg, true));
  if (!bench::SameColour(from->bg, to.bg)) add(ColourParam(to.bg, false));
  auto flag = [&](bool a, bool b, bool matters) {
    if (matters && a != b) add(b ? 1 : 2);
  };
  flag(from->bold, to.bold, !blank);
  flag(from->italic, to.italic, !blank);
  flag(from->blink, to.blink, !blank);
  flag(from->underline, to.underline, true);
  flag(from->reverse, to.reverse, true);
  if (!n) return 0;
  return std::min(reset(), 3 + params + n - 1);
}

std::size_t CharBytes(const bench::Cell& c) {
  if (!c.ch[0]) return 1;
  std::size_t n = 0;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.ch[i]; ++i) n += bench::Utf8Length(c.ch[i]);
  return n;
}

// The shortest single sequence that moves the cursor (0-based; col -1: unknown).
std::size_t MoveBytes(int fromCol, int fromRow, int col, int row) {
  auto csi = [](int n) { return n == 1 ? 3 : 3 + Digits(n); };
  std::size_t best = col == 0 && row == 0 ? 3
                     : col == 0           ? 3 + Digits(row + 1)
                                          : 4 + Digits(row + 1) + Digits(col + 1);
  if (fromRow == row && fromCol >= 0)
    best = std::min<std::size_t>(best, csi(std::abs(col - fromCol)));
  if (fromRow == row && col == 0) best = 1;            // CR
  if (fromCol == col && row == fromRow + 1) best = 1;  // LF
  if (fromCol == col && fromRow >= 0)
    best = std::min<std::size_t>(best, csi(std::abs(row - fromRow)));
  return best;
}

struct Least {
  std::size_t bytes = 0;
  int cells = 0;
};

// The least bytes that turn screen a into screen b: per run of cells that look different one
// cursor move, the colours where they change, the run's characters in UTF-8; then the cursor.
Least VisibleLeast(const bench::Screen& a, const bench::Screen& b) {
  Least l;
  int atCol = a.curCol, atRow = a.curRow;
  const bench::Cell* pen = nullptr;
  for (int row = 0; row < b.rows; ++row)
    for (int col = 0; col < b.cols;) {
      if (SameToTheEye(a.At(col, row), b.At(col, row))) {
        ++col;
        continue;
      }
      l.bytes += MoveBytes(atCol, atRow, col, row);
      for (; col < b.cols && !SameToTheEye(a.At(col, row), b.At(col, row)); ++col) {
        const bench::Cell& c = b.At(col, row);
        l.bytes += SgrBytes(pen, c);
        pen = &c;
        l.bytes += CharBytes(c);
        ++l.cells;
      }
      atCol = col < b.cols ? col : -1;
      atRow = row;
    }
  if (b.cursorVisible && (b.curCol != atCol || b.curRow != atRow))
    l.bytes += MoveBytes(atCol, atRow, b.curCol, b.curRow);
  if (b.cursorVisible != a.cursorVisible) l.bytes += 6;
  return l;
}

// ---- the measured changes ----

struct Change {
  std::size_t sent = 0;
  Least least;
  double ms = -1;  // key (or start) to the last byte's arrival
  bool ok = false;
};

struct Run {
  std::string failure;
  Change start, menuMove, menuBurst, item12, survey;
  Change typedBurst;          // a name typed in one burst into a form field
  std::vector<Change> items;  // item n to n + 1
};

constexpr int kStepMs = 15000;

// Reads until pred() holds and the program waits idle for input, its answer complete.
bool Settle(Session& s, const std::function<bool()>& pred) {
  bool ok = s.WaitFor(pred, kStepMs);
  return s.Settle(kStepMs).ok && ok;
}

void PressTimes(Session& s, VTermKey k, int n) {
  for (int i = 0; i < n; ++i) s.Press(k);
}

// Runs one key (or none) and waits for the screen to settle on `text`.
Change Measure(Session& s, const std::function<void()>& act, const std::string& text) {
  bench::Screen before = s.Snapshot();
  std::size_t b0 = s.TotalBytes();
  auto t0 = Clock::now();
  act();
  Change c;
  c.ok = Settle(s, [&] { return s.Contains(text); });
  c.sent = s.TotalBytes() - b0;
  c.least = VisibleLeast(before, s.Snapshot());
  c.ms = bench::Ms(s.LastByte() - t0);
  return c;
}

const std::string kMenuLast = "Окончание работы";
const std::string kTitle = "ТЕСТ АЙЗЕНГА";

std::string ItemHeader(int n) { return Format("Вопрос %2d (", n); }

bool BarOn(const bench::Screen& s, int row, int col) {
  const VTermColor& bg = s.At(col, row).bg;
  return VTERM_COLOR_IS_INDEXED(&bg) && bg.indexed.idx == 37;  // the menu bar's cyan
}

Run Station(const std::string& zr7, const std::string& dir, long bps, bool survey) {
  Run r;
  Session l({zr7}, dir);
  l.SetLineRate(bps);
  r.start = Measure(
      l, [] {}, kMenuLast);
  r.start.ms = bench::Ms(l.LastByte() - l.Started());
  if (!r.start.ok || !Settle(l, [&] { return l.Contains(kTitle); }))
    return r.failure = "no menu", r;
  r.menuMove = Measure(
      l, [&] { l.Press(VTERM_KEY_DOWN); }, kMenuLast);
  if (!BarOn(l.Snapshot(), 10, 30)) r.failure = "the bar did not move";
  // The menu drops keys typed ahead (as it always has): three Downs at once move the bar once.
  r.menuBurst = Measure(
      l, [&] { PressTimes(l, VTERM_KEY_DOWN, 3); }, kMenuLast);
  r.menuBurst.ok = r.menuBurst.ok && BarOn(l.Snapshot(), 11, 30);
  l.Press(VTERM_KEY_UP);
  Settle(l, [&] { return BarOn(l.Snapshot(), 10, 30); });
  l.Press(VTERM_KEY_UP);
  if (!Settle(l, [&] { return BarOn(l.Snapshot(), 9, 30); })) return r.failure = "no way back", r;
  if (!survey) return r;

  std::size_t b0 = l.TotalBytes();
  std::size_t least = 0;
  double lineMs = 0;  // key to last byte, summed: the time a person waits for the screens
  auto step = [&](const std::function<void()>& act, const std::string& text) {
    Change c;
    if (!r.failure.empty()) return c;
    c = Measure(l, act, text);
    least += c.least.bytes;
    lineMs += std::max(0.0, c.ms);
    r.survey.least.cells += c.least.cells;
    if (!c.ok) {
      r.failure = "the screen did not show " + text;
      std::cerr << l.Snapshot().Text();
    }
    return c;
  };
  step([&] { l.Press(VTERM_KEY_ENTER); }, "Введите Вашу фамилию");
  // Six keys typed at once: one frame for where they end, not one per key. (Latin letters
  // arrive as the Cyrillic ones on the same keys.)
  r.typedBurst = step([&] { l.Send("Ivanov"); }, "ШМФТЩМ");
  for (const char* next : {"Введите Ваше имя", "Введите Ваше отчество", "Введите Ваш пол",
                           "Место работы", "Укажите Ваш год рождения", "И Н С Т Р У К Ц И Я"}) {
    // The sex and the year are never empty: Ж and 1991 typed before their Enter.
    if (std::string(next) == "Место работы") l.Send(";");
    if (std::string(next) == "И Н С Т Р У К Ц И Я") l.Send("1991");
    step([&] { l.Press(VTERM_KEY_ENTER); }, next);
  }
  step([&] { l.Press(VTERM_KEY_ENTER); }, ItemHeader(1));
  for (int n = 2; n <= 57 && r.failure.empty(); ++n) {
    Change c = step([&] { l.Press(VTERM_KEY_ENTER); }, ItemHeader(n));
    if (n == 2) r.item12 = c;
    r.items.push_back(c);
  }
  step([&] { l.Press(VTERM_KEY_ENTER); }, kTitle);
  r.survey.sent = l.TotalBytes() - b0;
  r.survey.least.bytes = least;
  r.survey.ms = lineMs;
  r.survey.ok = r.failure.empty();
  return r;
}

Run Peer(const std::string& peer, const std::string& dir, long bps) {
  Run r;
  Session l(bench::PeerMenu(peer), dir, 80, 25, false);
  l.SetLineRate(bps);
  r.start = Measure(
      l, [] {}, "Cancel");
  r.start.ms = bench::Ms(l.LastByte() - l.Started());
  if (!r.start.ok) return r.failure = "no menu", r;
  r.menuMove = Measure(
      l, [&] { l.Press(VTERM_KEY_DOWN); }, kMenuLast);
  r.menuBurst = Measure(
      l, [&] { PressTimes(l, VTERM_KEY_DOWN, 3); }, kMenuLast);
  l.Press(VTERM_KEY_ESCAPE);
  return r;
}

std::string Bytes(const Change& c) {
  if (!c.ok) return "not measured";
  return Format("%zu B = %.2f x %zu", c.sent, c.least.bytes ? double(c.sent) / c.least.bytes : 0,
                c.least.bytes);
}
bool Within(const Change& c, double ratio) {
  return c.ok && c.least.bytes && double(c.sent) <= ratio * double(c.least.bytes);
}

struct PeerResult {
  std::string name;
  Run fast, slow;  // at the higher and the lower rate
};

std::string PeerText(const std::vector<PeerResult>& peers,
                     const std::function<std::string(const PeerResult&)>& f) {
  std::string s;
  for (const PeerResult& p : peers) {
    if (!s.empty()) s += ", ";
    s += p.name + " " + f(p);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos, peers;
  std::vector<long> rates = {9600, 56000};
  bool surveyTime = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--peer" && i + 1 < argc) {
      peers.push_back(argv[++i]);
    } else if (a == "--rates" && i + 1 < argc) {
      rates.clear();
      std::stringstream ss(argv[++i]);
      for (std::string r; std::getline(ss, r, ',');) rates.push_back(std::atol(r.c_str()));
    } else if (a == "--no-survey-time") {
      surveyTime = false;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 3 || rates.size() != 2) {
    std::cerr << "usage: bench_bytes ZR7 ZR7_INT WORKDIR [--peer PROGRAM]... [--rates SLOW,FAST] "
                 "[--no-survey-time]\n";
    return 2;
  }
  if (!bench::VTermApi::Get().error.empty()) {
    std::cerr << bench::VTermApi::Get().error << "\n";
    return 2;
  }
  const std::string zr7 = fs::absolute(pos[0]).string();
  auto folder = [&](const std::string& name) {
    fs::path d = fs::path(pos[2]) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    fs::copy_file(pos[1], d / "zr7.int", fs::copy_options::overwrite_existing);
    return d.string();
  };
  const long slow = rates[0], fast = rates[1];
  auto rate = [](long bps) {
    return bps % 1000 ? Format("%ld baud", bps) : Format("%ld kbit/s", bps / 1000);
  };

  Run st = Station(zr7, folder("fast"), fast, true);
  if (!st.failure.empty()) std::cerr << "station at " << rate(fast) << ": " << st.failure << "\n";
  Run stSlow = Station(zr7, folder("slow"), slow, surveyTime);
  if (!stSlow.failure.empty())
    std::cerr << "station at " << rate(slow) << ": " << stSlow.failure << "\n";
  std::vector<PeerResult> pr;
  for (const std::string& p : peers) {
    PeerResult r{fs::path(p).filename().string(), Peer(p, folder("peer-fast"), fast),
                 Peer(p, folder("peer-slow"), slow)};
    if (!r.fast.failure.empty()) std::cerr << p << ": " << r.fast.failure << "\n";
    pr.push_back(std::move(r));
  }

  const std::string ratioGoal = "<= 1.1 x least bytes";
  auto fewerThanDialog = [&](const Change& c, auto pick) {
    for (const PeerResult& p : pr)
      if (p.name == "dialog") return pick(p.fast).ok && c.sent < pick(p.fast).sent;
    return false;
  };
  bench::Figure(
      "Bytes: start-up frame", Bytes(st.start), ratioGoal + ", < dialog",
      PeerText(pr, [](const PeerResult& p) { return Bytes(p.fast.start); }),
      Within(st.start, 1.1) && fewerThanDialog(st.start, [](const Run& s) { return s.start; }));
  bench::Figure("Bytes: menu move (Down)", Bytes(st.menuMove), ratioGoal + ", < dialog",
                PeerText(pr, [](const PeerResult& p) { return Bytes(p.fast.menuMove); }),
                Within(st.menuMove, 1.1) &&
                    fewerThanDialog(st.menuMove, [](const Run& s) { return s.menuMove; }));
  bench::Figure("Bytes: item change 1 -> 2", Bytes(st.item12), ratioGoal, "",
                Within(st.item12, 1.1));
  if (!st.items.empty()) {
    std::vector<Change> v = st.items;
    std::sort(v.begin(), v.end(), [](const Change& a, const Change& b) { return a.sent < b.sent; });
    const Change& typical = v[v.size() / 2];
    bench::Figure(Format("Bytes: item change, median of %zu", v.size()), Bytes(typical), ratioGoal,
                  "", Within(typical, 1.1));
  }
  bench::Figure("Bytes: whole survey (form to menu)", Bytes(st.survey), ratioGoal, "",
                Within(st.survey, 1.1));
  // Keys typed while a frame is on the line: one frame for where they end, not one per key.
  bench::Figure(Format("Bytes: 6 letters typed at once, %s", rate(slow).c_str()),
                Bytes(stSlow.typedBurst), ratioGoal, "", Within(stSlow.typedBurst, 1.1));
  bench::Figure(Format("Bytes: 3 Downs at once, %s", rate(slow).c_str()), Bytes(stSlow.menuBurst),
                ratioGoal,
                PeerText(pr, [](const PeerResult& p) { return Bytes(p.slow.menuBurst); }),
                Within(stSlow.menuBurst, 1.1));

  for (auto [bps, s, pick] : {std::tuple{slow, &stSlow, 0}, std::tuple{fast, &st, 1}}) {
    auto peerMs = [&](auto get) {
      return PeerText(pr, [&](const PeerResult& p) {
        const Change& c = get(pick ? p.fast : p.slow);
        return c.ok ? Format("%.0f ms", c.ms) : std::string("-");
      });
    };
    auto atMostDialog = [&](const Change& c, auto get) {
      for (const PeerResult& p : pr)
        if (p.name == "dialog")
          return c.ok && get(pick ? p.fast : p.slow).ok && c.ms <= get(pick ? p.fast : p.slow).ms;
      return false;
    };
    auto startOf = [](const Run& x) -> const Change& { return x.start; };
    auto moveOf = [](const Run& x) -> const Change& { return x.menuMove; };
    bench::Figure("Time at " + rate(bps) + ": start-up frame",
                  s->start.ok ? Format("%.0f ms", s->start.ms) : "not measured", "<= dialog",
                  peerMs(startOf), atMostDialog(s->start, startOf));
    bench::Figure("Time at " + rate(bps) + ": menu move",
                  s->menuMove.ok ? Format("%.0f ms", s->menuMove.ms) : "not measured", "<= dialog",
                  peerMs(moveOf), atMostDialog(s->menuMove, moveOf));
    bench::Figure("Time at " + rate(bps) + ": item change 1 -> 2",
                  s->item12.ok ? Format("%.0f ms", s->item12.ms) : "not measured", "-", "", -1);
    bench::Figure("Time at " + rate(bps) + ": whole survey",
                  s->survey.ok ? Format("%.1f s", s->survey.ms / 1000) : "not measured", "-", "",
                  -1);
  }
  return 0;
}
