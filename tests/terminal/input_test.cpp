#include "platform/terminal/input.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/terminal/caps.hpp"

namespace {

using namespace plat::term;

struct Key {
  uint8_t ch, scan;
  bool operator==(const Key&) const = default;
};

std::vector<Key> Keys(const std::vector<Decoded>& ev) {
  std::vector<Key> k;
  for (const Decoded& d : ev)
    if (d.kind == Decoded::Key) k.push_back({d.ch, d.scan});
  return k;
}

std::string Show(const std::vector<Key>& ks) {
  std::string s;
  for (const Key& k : ks) s += "(" + std::to_string(k.ch) + "," + std::to_string(k.scan) + ")";
  return s;
}

// Feeds everything at once, then lets the Esc timeout pass.
std::vector<Decoded> DecodeAll(std::string_view bytes, InputDecoder d = InputDecoder()) {
  std::vector<Decoded> out;
  d.Feed(bytes, 1000, out);
  d.Tick(1000 + InputDecoder::kEscTimeoutMs, out);
  return out;
}

struct Case {
  const char* bytes;
  std::vector<Key> keys;
};

const std::vector<Case>& KeyTable() {
  static const std::vector<Case> t = {
      {"a", {{'a', 0}}},
      {"Z~", {{'Z', 0}, {'~', 0}}},
      {"\r", {{13, 0}}},
      {"\t", {{9, 0}}},
      {"\x7f", {{8, 0}}},
      {"\x08", {{8, 0}}},
      {"\x03\x1a\x1c\x11", {{3, 0}, {26, 0}, {28, 0}, {17, 0}}},  // Ctrl+C, Z, \, Q
      {"\x1b[A", {{0, 0x48}}},
      {"\x1b[B", {{0, 0x50}}},
      {"\x1b[C", {{0, 0x4D}}},
      {"\x1b[D", {{0, 0x4B}}},
      {"\x1bOA", {{0, 0x48}}},
      {"\x1bOB", {{0, 0x50}}},
      {"\x1bOC", {{0, 0x4D}}},
      {"\x1bOD", {{0, 0x4B}}},
      {"\x1b[H", {{0, 0x47}}},
      {"\x1b[F", {{0, 0x4F}}},
      {"\x1bOH", {{0, 0x47}}},
      {"\x1bOF", {{0, 0x4F}}},
      {"\x1b[1~", {{0, 0x47}}},
      {"\x1b[4~", {{0, 0x4F}}},
      {"\x1b[7~", {{0, 0x47}}},
      {"\x1b[8~", {{0, 0x4F}}},
      {"\x1b[5~", {{0, 0x49}}},
      {"\x1b[6~", {{0, 0x51}}},
      {"\x1b[2~", {{0, 0x52}}},
      {"\x1b[3~", {{0, 0x53}}},
      {"\x1bOP", {{0, 0x3B}}},
      {"\x1bOQ", {{0, 0x3C}}},
      {"\x1bOR", {{0, 0x3D}}},
      {"\x1bOS", {{0, 0x3E}}},
      {"\x1b[11~", {{0, 0x3B}}},
      {"\x1b[15~", {{0, 0x3F}}},
      {"\x1b[17~", {{0, 0x40}}},
      {"\x1b[21~", {{0, 0x44}}},
      {"\x1b[[A", {{0, 0x3B}}},  // the Linux console
      {"\x1b[[E", {{0, 0x3F}}},
      {"\x1b[1;5D", {{0, 0x73}}},  // Ctrl+Left
      {"\x1b[1;5C", {{0, 0x74}}},
      {"\x1b[1;5H", {{0, 0x77}}},
      {"\x1b[1;5F", {{0, 0x75}}},
      {"\x1b[7^", {{0, 0x77}}},  // rxvt Ctrl+Home
      {"\x1b[8^", {{0, 0x75}}},
      {"\x1bOd", {{0, 0x73}}},  // rxvt Ctrl+Left
      {"\x1bOc", {{0, 0x74}}},
      {"\x1bO5D", {{0, 0x73}}},  // old xterm
      {"\x1b[5;5~", {{0, 0x84}}},
      {"\x1b[1;2A", {{0, 0x48}}},   // Shift+Up is Up
      {"\x1b[1;2P", {{0, 0x54}}},   // Shift+F1
      {"\x1b[1;5P", {{0, 0x5E}}},   // Ctrl+F1
      {"\x1b[21;3~", {{0, 0x71}}},  // Alt+F10
      {"\x1b[Z", {{0, 0x0F}}},      // Shift+Tab
      {"\x1bOM", {{13, 0}}},        // keypad Enter
      {"\x1bOp\x1bOy", {{'0', 0}, {'9', 0}}},
      {"\x1bx", {{0, 0x2D}}},  // Alt+X
      {"\x1b"
       "1",
       {{0, 0x78}}},  // Alt+1
      {"\x1b\x1b[A", {{27, 0}, {0, 0x48}}},
      {"\x1b", {{27, 0}}},
      {"\xd0\x9c\xd0\xbc\xd0\x81\xd1\x91", {{0x8C, 0}, {0xAC, 0}, {0xF0, 0}, {0xF1, 0}}},  // МмЁё
      {"\xd0\x90\xd1\x8f", {{0x80, 0}, {0xEF, 0}}},                                        // Ая
      {"\xe2\x82\xac", {}},       // € is not in CP866
      {"\xe2\x96\xba", {}},       // ► typed is no control code
      {"\xc3\xa9x", {{'x', 0}}},  // é is not in CP866
  };
  return t;
}

TEST(Decoder, KeysFromTheirSequences) {
  for (const Case& c : KeyTable())
    EXPECT_EQ(Show(Keys(DecodeAll(c.bytes))), Show(c.keys))
        << "bytes: " << testing::PrintToString(std::string(c.bytes));
}

TEST(Decoder, SequencesSplitAcrossReads) {
  for (const Case& c : KeyTable()) {
    std::string bytes = c.bytes;
    InputDecoder d;
    std::vector<Decoded> out;
    int64_t t = 0;
    for (char b : bytes) d.Feed(std::string_view(&b, 1), t += 5, out);  // well inside the timeout
    d.Tick(t + InputDecoder::kEscTimeoutMs, out);
    EXPECT_EQ(Show(Keys(out)), Show(c.keys)) << "bytes: " << testing::PrintToString(bytes);
  }
}

TEST(Decoder, LoneEscIsAKeyAfterTheTimeout) {
  InputDecoder d;
  std::vector<Decoded> out;
  d.Feed("\x1b", 100, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.Deadline(), 100 + InputDecoder::kEscTimeoutMs);
  d.Tick(100 + InputDecoder::kEscTimeoutMs - 1, out);
  EXPECT_TRUE(out.empty());
  d.Tick(100 + InputDecoder::kEscTimeoutMs, out);
  EXPECT_EQ(Show(Keys(out)), Show({{27, 0}}));
  EXPECT_EQ(d.Deadline(), -1);
  // Esc, the input found empty past the timeout, then a key: two keys, not Alt.
  out.clear();
  d.Feed("\x1b", 200, out);
  d.Tick(200 + InputDecoder::kEscTimeoutMs + 5, out);
  d.Feed("x", 200 + InputDecoder::kEscTimeoutMs + 5, out);
  EXPECT_EQ(Show(Keys(out)), Show({{27, 0}, {'x', 0}}));
  // Bytes that were waiting when the station came to read them continue the sequence, however
  // long it was busy: no empty poll came between.
  out.clear();
  d.Feed("\x1b", 300, out);
  d.Feed("[A\x1b[<0;5", 1300, out);
  d.Feed(";7M", 2300, out);
  EXPECT_EQ(Show(Keys(out)), Show({{0, 0x48}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].kind, Decoded::Mouse);
  EXPECT_EQ(out[1].row, 7);
  // An unfinished sequence that times out goes whole.
  out.clear();
  d.Feed("\x1b[1;", 3000, out);
  d.Tick(3100, out);
  d.Feed("q", 3100, out);
  EXPECT_EQ(Show(Keys(out)), Show({{'q', 0}}));
}

TEST(Decoder, MalformedAndUnknownSequencesGoWhole) {
  const char* cases[] = {
      "\x1b[99~",                        // unknown key number
      "\x1b[1;5X",                       // unknown final
      "\x1b[23~\x1b[24~",                // F11, F12: no code here
      "\x1b[?1;2c",                      // a device attributes reply
      "\x1b[<0;5M",                      // a mouse report short of a coordinate
      "\x1b[<64;5;5M",                   // wheel
      "\x1b]11;rgb:0000/0000/0000\x07",  // a colour reply
      "\x1b]0;title\x1b\\",
      "\x1bP1$r0m\x1b\\",
      "\x1b[1 2q",  // a parameter after an intermediate
      "\x1b[200~",  // paste start
      "\x1b[1;5A",  // Ctrl+Up: no code on this keyboard
      "\x1b[1;3D",  // Alt+Left
      "\x1bO",      // cut off, timed out
      "\x1b[",
  };
  for (const char* c : cases) {
    std::vector<Decoded> out = DecodeAll(c);
    EXPECT_TRUE(out.empty()) << "bytes: " << testing::PrintToString(std::string(c)) << " gave "
                             << Show(Keys(out));
  }
  // Bytes that are no character give no key either, but are refused, not lost unheard.
  const char* broken[] = {
      "\xd0",                  // a UTF-8 lead without its continuation
      "\x80\xbf\xff\xc0\xaf",  // stray and impossible bytes
      "\xed\xa0\x80",          // a surrogate
      "\xf0\x82\x82\xac",      // overlong
  };
  for (const char* c : broken) {
    std::vector<Decoded> out = DecodeAll(c);
    EXPECT_TRUE(Keys(out).empty()) << testing::PrintToString(std::string(c));
    EXPECT_FALSE(out.empty()) << testing::PrintToString(std::string(c));
    for (const Decoded& d : out) EXPECT_EQ(d.kind, Decoded::Refused);
  }
  // An over-long sequence is dropped to its end; what follows it is read as usual.
  std::string longSeq = "\x1b[" + std::string(1000, '1') + "Ax";
  EXPECT_EQ(Show(Keys(DecodeAll(longSeq))), Show({{'x', 0}}));
  std::string longOsc = "\x1b]" + std::string(1000, 'a') + "\x07y";
  EXPECT_EQ(Show(Keys(DecodeAll(longOsc))), Show({{'y', 0}}));
  // A sequence broken off by a new one: the first goes, the second counts.
  EXPECT_EQ(Show(Keys(DecodeAll("\x1b[1;\x1b[B"))), Show({{0, 0x50}}));
}

TEST(Decoder, MouseReportsToDriverUnits) {
  InputDecoder d;
  MouseMapper m;
  std::vector<Decoded> out;
  d.Feed("\x1b[<35;11;6M", 0, out);  // motion, no button, cell (10,5)
  d.Feed("\x1b[<0;11;6M", 1, out);   // left press
  d.Feed("\x1b[<32;13;6M", 2, out);  // drag
  d.Feed("\x1b[<2;13;6M", 3, out);   // right press too
  d.Feed("\x1b[<0;13;6m", 4, out);   // left release
  d.Feed("\x1b[<2;13;6m", 5, out);
  d.Feed("\x1b[<1;1;1M", 6, out);   // middle press at the corner
  d.Feed("\x1b[<65;1;1M", 7, out);  // wheel: ignored
  ASSERT_EQ(out.size(), 7u);
  struct Want {
    int x, y, buttons;
  } want[] = {{80, 40, 0}, {80, 40, 1}, {96, 40, 1}, {96, 40, 3},
              {96, 40, 2}, {96, 40, 0}, {0, 0, 4}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    plat::InputEvent e = m.Map(out[i], 0, 0);
    EXPECT_EQ(e.kind, plat::InputEvent::Mouse);
    EXPECT_EQ(e.x, want[i].x) << i;
    EXPECT_EQ(e.y, want[i].y) << i;
    EXPECT_EQ(e.buttons, want[i].buttons) << i;
  }
  // A centred screen: the terminal's cell (offset + c) is the screen's cell c; beyond it, clamped.
  MouseMapper c;
  auto at = [&](const char* report, int offCol, int offRow) {
    std::vector<Decoded> o = DecodeAll(report);
    EXPECT_EQ(o.size(), 1u);
    return c.Map(o.at(0), offCol, offRow);
  };
  plat::InputEvent e = at("\x1b[<35;11;8M", 10, 7);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.y, 0);
  e = at("\x1b[<35;90;31M", 10, 7);
  EXPECT_EQ(e.x, 79 * 8);
  EXPECT_EQ(e.y, 23 * 8);
  e = at("\x1b[<35;200;100M", 10, 7);
  EXPECT_EQ(e.x, 639);
  EXPECT_EQ(e.y, 199);
  e = at("\x1b[<35;3;2M", 10, 7);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.y, 0);
  // The original report form, from terminals without the SGR one.
  e = at("\x1b[M !!", 0, 0);  // left press at (1,1)
  EXPECT_EQ(e.buttons, 1);
  e = at("\x1b[M#++", 0, 0);  // release at (11,11)
  EXPECT_EQ(e.buttons, 0);
  EXPECT_EQ(e.x, 80);
}

TEST(Decoder, LegacyCharsetInput) {
  InputDecoder d(CharsetInput("KOI8-R"));
  EXPECT_EQ(Show(Keys(DecodeAll("\xed\xcd\xb3\xa3"
                                "a",
                                d))),
            Show({{0x8C, 0}, {0xAC, 0}, {0xF0, 0}, {0xF1, 0}, {'a', 0}}));
}

int RefusedCount(const std::vector<Decoded>& ev) {
  int n = 0;
  for (const Decoded& d : ev) n += d.kind == Decoded::Refused;
  return n;
}

// A character the station cannot show is refused in its place; the ones around it still come.
TEST(Decoder, CharactersWithoutACp866CodeAreRefusedInPlace) {
  struct Refusal {
    const char* bytes;
    std::vector<Key> keys;
    int refused;
  };
  const Refusal cases[] = {
      {"\xd0\x98\xe2\x82\xac\xd0\xb2", {{0x88, 0}, {0xA2, 0}}, 1},  // И€в
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", {}, 2},                  // two emoji
      {"\xe6\x97\xa5x", {{'x', 0}}, 1},                             // 日x
      {"\xe2\x98\xba\xe2\x8c\x82", {}, 2},  // ☺ and ⌂ would be control codes
      {"ab\xd0", {{'a', 0}, {'b', 0}}, 1},  // cut off and timed out
      {"\x1b\xe6\x97\xa5", {}, 0},  // Alt with such a letter is a key the PC lacks, as before
  };
  for (const Refusal& c : cases) {
    std::vector<Decoded> out = DecodeAll(c.bytes);
    EXPECT_EQ(Show(Keys(out)), Show(c.keys)) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(RefusedCount(out), c.refused) << testing::PrintToString(std::string(c.bytes));
  }
  // The refusal stands where the character was.
  std::vector<Decoded> out = DecodeAll(
      "a\xe2\x82\xac"
      "b");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].kind, Decoded::Refused);
  // In an 8-bit locale, a byte whose character CP866 lacks (the euro sign of CP1251).
  InputDecoder d(CharsetInput("CP1251"));
  out = DecodeAll("\x88\xc0", d);
  EXPECT_EQ(Show(Keys(out)), Show({{0x80, 0}}));
  EXPECT_EQ(RefusedCount(out), 1);
}

// The keys a terminal can produce here: characters, and the scan codes of the PC keyboard.
bool PlausibleKey(const Decoded& d) {
  if (d.ch) return d.scan == 0;
  static const std::set<int> scans = [] {
    std::set<int> s = {0x0F, 0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51,
                       0x52, 0x53, 0x73, 0x74, 0x75, 0x76, 0x77, 0x84};
    for (int i = 0x10; i <= 0x32; ++i) s.insert(i);  // Alt+letter
    for (int i = 0x3B; i <= 0x44; ++i) s.insert(i);  // F1..F10
    for (int i = 0x54; i <= 0x71; ++i) s.insert(i);  // with Shift, Ctrl, Alt
    for (int i = 0x78; i <= 0x83; ++i) s.insert(i);  // Alt+digit
    return s;
  }();
  return scans.count(d.scan) > 0;
}

TEST(Decoder, RandomBytesNeverCrashOrGrow) {
  std::mt19937 rng(5);
  InputDecoder d;
  std::vector<Decoded> out;
  int64_t t = 0;
  std::size_t total = 0;
  std::string chunk;
  while (total < 100000) {
    chunk.clear();
    std::size_t n = 1 + rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      // Rich in the bytes that start and shape sequences.
      unsigned r = rng() % 8;
      chunk += r == 0   ? '\x1b'
               : r == 1 ? '['
               : r == 2 ? static_cast<char>('0' + rng() % 10)
                        : static_cast<char>(rng());
    }
    total += n;
    d.Feed(chunk, t += rng() % 60, out);
    ASSERT_LE(d.Pending(), InputDecoder::kMaxSequence + 64);
  }
  d.Tick(t + 1000, out);
  EXPECT_EQ(d.Pending(), 0u);
  for (const Decoded& e : out) {
    if (e.kind == Decoded::Key) {
      ASSERT_TRUE(PlausibleKey(e)) << int(e.ch) << "," << int(e.scan);
    } else if (e.kind == Decoded::Mouse) {
      ASSERT_GT(e.col, 0);
      ASSERT_GT(e.row, 0);
      ASSERT_LE(e.button, 3);
    }
  }
}

TEST(Decoder, RandomSequencesNeverLeakAsCharacters) {
  // Well-formed escape sequences, known or not, give extended keys, mouse reports or nothing:
  // none of their bytes becomes a typed character.
  std::mt19937 rng(11);
  InputDecoder d;
  std::vector<Decoded> out;
  int64_t t = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = "\x1b";
    bool ss3 = rng() % 4 == 0;
    s += ss3 ? 'O' : '[';
    std::string params;
    for (int k = rng() % 8; k > 0; --k)
      params += static_cast<char>(ss3 ? '0' + rng() % 10 : 0x30 + rng() % 16);
    s += params;
    if (!ss3)
      for (int k = rng() % 3 == 0 ? 1 : 0; k > 0; --k) s += static_cast<char>(0x20 + rng() % 16);
    char final = static_cast<char>(0x40 + rng() % 63);
    // These finals open longer forms of their own (a raw mouse report, the console's F-keys).
    if (!ss3 && s.size() == 2 && (final == 'M' || final == '[')) final = '~';
    s += final;
    std::vector<Decoded> got;
    d.Feed(s, t += 100, got);
    for (const Decoded& e : got) {
      // The keypad's application keys are characters by design.
      bool keypad =
          ss3 && std::string("\r\t =*+,-./0123456789").find(char(e.ch)) != std::string::npos;
      if (e.kind == Decoded::Key && !keypad) {
        ASSERT_EQ(e.ch, 0) << testing::PrintToString(s);
      }
    }
    ASSERT_EQ(d.Pending(), 0u) << testing::PrintToString(s);
  }
}

}  // namespace
