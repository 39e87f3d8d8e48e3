// The terminal input decoder on any byte stream. Byte 0: bit 0 selects a terminal that is not
// UTF-8, the other bits seed how the stream is cut into reads. The same bytes must decode alike
// whether they come in one read or in many at the same moment; pending bytes stay bounded; after
// the Esc timeout nothing is left waiting; every event is well formed, and the mouse maps onto
// the driver's 640x200 screen.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/terminal/input.hpp"

using plat::term::Decoded;
using plat::term::InputDecoder;

namespace {

InputDecoder Make(bool legacy) {
  if (!legacy) return InputDecoder();
  plat::term::LegacyInput table;
  for (int i = 0; i < 128; ++i) table[i] = static_cast<int16_t>(i % 5 == 0 ? -1 : 0x80 + i);
  return InputDecoder(table);
}

bool Same(const Decoded& a, const Decoded& b) {
  return a.kind == b.kind && a.ch == b.ch && a.scan == b.scan && a.col == b.col && a.row == b.row &&
         a.button == b.button && a.action == b.action;
}

void CheckEvents(const std::vector<Decoded>& events) {
  plat::term::MouseMapper mapper;
  for (const Decoded& d : events) {
    if (d.kind == Decoded::Key) {
      FUZZ_CHECK(d.ch != 0 || d.scan != 0);
    } else if (d.kind != Decoded::Refused) {
      FUZZ_CHECK(d.kind == Decoded::Mouse);
      FUZZ_CHECK(d.col >= 1 && d.row >= 1 && d.button <= 3);
      plat::InputEvent e = mapper.Map(d, 0, 0);
      FUZZ_CHECK(e.x >= 0 && e.x <= 639 && e.y >= 0 && e.y <= 199 && e.buttons <= 7);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool legacy = data[0] & 1;
  uint32_t seed = data[0] >> 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // What a read leaves pending: at most one unfinished sequence.
  const std::size_t bound = InputDecoder::kMaxSequence + 8;

  std::vector<Decoded> whole;
  InputDecoder a = Make(legacy);
  a.Feed(bytes, 0, whole);
  FUZZ_CHECK(a.Pending() <= bound);
  a.Tick(1000, whole);
  FUZZ_CHECK(a.Pending() == 0 && a.Deadline() == -1);
  CheckEvents(whole);

  // The same moment, many reads.
  std::vector<Decoded> pieces;
  InputDecoder b = Make(legacy);
  for (std::size_t at = 0; at < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 7, bytes.size() - at);
    b.Feed(bytes.substr(at, n), 0, pieces);
    FUZZ_CHECK(b.Pending() <= bound);
    at += n;
  }
  b.Tick(1000, pieces);
  FUZZ_CHECK(pieces.size() == whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(Same(pieces[i], whole[i]));

  // Reads spread out in time: a pause may end a sequence, but never loses track.
  std::vector<Decoded> timed;
  InputDecoder c = Make(legacy);
  int64_t now = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 5, bytes.size() - at);
    now += (seed >> 8) % 50;
    if (c.Deadline() >= 0 && now >= c.Deadline()) c.Tick(now, timed);
    c.Feed(bytes.substr(at, n), now, timed);
    FUZZ_CHECK(c.Pending() <= bound);
    at += n;
  }
  c.Tick(now + InputDecoder::kEscTimeoutMs, timed);
  FUZZ_CHECK(c.Pending() == 0 && c.Deadline() == -1);
  CheckEvents(timed);
  return 0;
}
