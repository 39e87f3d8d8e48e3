// The input decoder: terminal bytes, as they arrive, to keys in the PC's codes and mouse reports.
// No side effects; the terminal I/O feeds it what read() gave and the time it was read.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"

namespace plat::term {

struct Decoded {
  // Refused: a character the station cannot show (none in CP866), or bytes that are none.
  enum Kind : uint8_t { Key, Mouse, Refused } kind = Key;
  uint8_t ch = 0, scan = 0;  // key: character, or 0 and the scan code of an extended key
  // mouse: 1-based terminal cell; button 0 left, 1 middle, 2 right, 3 none
  int col = 0, row = 0;
  uint8_t button = 0;
  enum Action : uint8_t { Press, Release, Motion } action = Press;
};

// Bytes 80h..FFh of a terminal that is not UTF-8: their CP866 codes, -1 for none.
using LegacyInput = std::array<int16_t, 128>;

class InputDecoder {
 public:
  // An Esc with nothing after it for this long is the Esc key.
  static constexpr int64_t kEscTimeoutMs = 35;
  static constexpr std::size_t kMaxSequence = 256;

  InputDecoder() = default;
  explicit InputDecoder(const LegacyInput& legacy) : legacy_(legacy), utf8_(false) {}

  // Bytes read at nowMs (any clock in milliseconds). They continue whatever is pending, however
  // late they are read: a terminal writes a sequence at once, so bytes already waiting belong
  // to it.
  void Feed(std::string_view bytes, int64_t nowMs, std::vector<Decoded>& out);
  // The input was found empty at nowMs: an unfinished sequence that is due gives its key or goes.
  void Tick(int64_t nowMs, std::vector<Decoded>& out);
  // When Tick has something to do; -1 when nothing waits.
  int64_t Deadline() const {
    return pending_.empty() && discard_ == Discard::None ? -1 : last_ + kEscTimeoutMs;
  }
  std::size_t Pending() const { return pending_.size(); }

 private:
  // Decodes one item at pending_[i]: the bytes it takes, 0 if it needs more.
  std::size_t One(std::size_t i, std::vector<Decoded>& out);
  std::size_t Csi(std::size_t i, std::vector<Decoded>& out);
  std::size_t Ss3(std::size_t i, std::vector<Decoded>& out);
  std::size_t Utf8(std::size_t i, std::vector<Decoded>& out);
  std::size_t String(std::size_t i);
  void Parse(std::vector<Decoded>& out);

  std::string pending_;
  int64_t last_ = 0;
  // Inside an over-long or broken sequence: drop up to its end.
  enum class Discard : uint8_t { None, Csi, String } discard_ = Discard::None;
  LegacyInput legacy_{};
  bool utf8_ = true;
};

// Turns mouse reports into the driver's view: position in 640x200 units of the 80x25 screen,
// whose top-left cell stands offCol columns and offRow rows into the terminal; buttons held.
class MouseMapper {
 public:
  InputEvent Map(const Decoded& d, int offCol, int offRow);
  uint8_t held = 0;  // bit 0 left, bit 1 right, bit 2 middle
};

}  // namespace plat::term
