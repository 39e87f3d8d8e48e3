// A backend for tests: input comes from a script, tones, bells and printer output are recorded,
// the clock is set by the test. Waiting for input with the script used up throws at once. Linked
// only by tests, benchmarks and fuzz targets; the station itself never holds one.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/errors.hpp"
#include "platform/keys.hpp"

namespace test {

struct ScriptExhausted : plat::InputEnded {
  ScriptExhausted() : plat::InputEnded("the program waits for input the script does not have") {}
};

struct ToneRec {
  unsigned hz;  // 0 for a delay in silence
  unsigned ms;
  bool operator==(const ToneRec&) const = default;
};

class ScriptedBackend : public plat::Backend {
 public:
  // ---- the script: each wait of the program delivers the next event ----
  void Key(uint8_t ch);               // one plain key
  void Keys(std::string_view cp866);  // one key per byte
  void ExtKey(uint8_t scan);          // an extended key (0, scan)
  void Enter() { Key(plat::keys::kEnter); }
  void Esc() { Key(plat::keys::kEsc); }
  void F1() { ExtKey(plat::keys::kF1); }
  void Up() { ExtKey(plat::keys::kUp); }
  void Down() { ExtKey(plat::keys::kDown); }
  // The mouse at a 0-based text cell (driver units = cell x 8), buttons bit 0 left.
  void MouseAt(int col, int row, uint8_t buttons = 0);
  void MouseUnits(int x, int y, uint8_t buttons = 0);
  // A quick left click: press and release arriving together in one wait.
  void ClickAt(int col, int row);
  // The last two waits' events arrive together, in one wait.
  void Join();
  // Several keys arriving together: delivered in one wait.
  void Burst(std::string_view cp866);
  // The last queued wait's events arrive ms after the wait before them (monotonic clock).
  void After(int64_t ms);
  // The last queued events come while the program is busy: the next look at the input takes
  // them, waiting or not.
  void Unwaited();
  std::size_t Pending() const { return script_.size(); }

  bool mousePresent = true;
  plat::DateTime clock{1991, 3, 5, 2, 9, 7, 3, 0};
  bool advanceClockOnDelay = true;
  int64_t monoUs = 1'000'000;            // the monotonic clock; Delay and After advance it
  int64_t utcStartMs = 668'160'427'000;  // the wall clock at monoUs = 1 s (1991-03-05 08:07:07Z)
  int utcOffsetMin = 60;
  int shows = 0;

  // ---- what the program did ----
  std::vector<ToneRec> tones;  // sounding tones and silent delays, in order
  int bells = 0;
  int presents = 0;
  int waits = 0;
  std::string printed;  // everything sent to the printer
  int printerJobs = 0;
  int printerOpenError = 0;  // non-zero makes PrinterOpen fail with it
  int printerWriteError = 0;
  // Tones only, without the silent delays.
  std::vector<ToneRec> Tones() const;

  // Backend
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override;
  void Present(const plat::ScreenView& view) override;
  bool HasMouse() override { return mousePresent; }
  void Bell() override { ++bells; }
  void ToneOn(unsigned hz) override { tone_ = hz; }
  void ToneOff() override { tone_ = 0; }
  void Delay(unsigned ms) override;
  plat::DateTime Now() override { return clock; }
  int64_t MonotonicUs() override { return monoUs; }
  int64_t UtcMs() override { return utcStartMs + (monoUs - 1'000'000) / 1000; }
  int UtcOffsetMin(int64_t) override { return utcOffsetMin; }
  void Show() override { ++shows; }
  int PrinterOpen() override;
  int PrinterWrite(const std::string& bytes) override;
  int PrinterClose() override;

 private:
  std::deque<std::vector<plat::InputEvent>> script_;
  std::deque<int64_t> advance_;  // microseconds each wait of script_ takes before it arrives
  std::deque<bool> unwaited_;    // which of script_ a look without waiting takes too
  unsigned tone_ = 0;
  bool printerOpen_ = false;
};

}  // namespace test
