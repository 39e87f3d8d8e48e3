// The one seam between the emulated PC and whatever shows and feeds it: a real terminal or a
// test script. Nothing above the platform layer sees this interface.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// What the screen shows: the visible video page and the cursor.
struct ScreenView {
  const uint8_t* cells = nullptr;          // 80x25 (character, attribute) pairs, row-major
  int cursorCol = 0, cursorRow = 0;        // 0-based, absolute
  uint8_t cursorStart = 6, cursorEnd = 7;  // BIOS cursor shape; start bit 5 hides it
  bool mouseShown = false;                 // the driver's pointer is visible
  int mouseCol = 0, mouseRow = 0;          // its cell, 0-based
};

struct InputEvent {
  enum Kind : uint8_t { Key, Mouse } kind = Key;
  uint8_t ch = 0;       // key: character, 0 for an extended key
  uint8_t scan = 0;     // key: scan code of an extended key
  int x = 0, y = 0;     // mouse: position in driver units (0..639, 0..199)
  uint8_t buttons = 0;  // mouse: bit 0 left, bit 1 right, bit 2 middle
  // When the input was taken in (MonotonicUs, read right after the wake-up); -1: not known,
  // the time it is handed over stands for it.
  int64_t us = -1;
};

struct DateTime {
  int year = 1991, month = 1, day = 1, dayOfWeek = 2;  // dayOfWeek 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Appends the input that has arrived. With wait set, first shows the screen as given to the
  // last Present and blocks until at least one event has arrived (or a deferred signal is due).
  // Throws InputEnded (errors.hpp) when no input will ever come again.
  virtual void GetInput(std::vector<InputEvent>& out, bool wait) = 0;
  // The screen as it should look now; only differences need reach the device.
  virtual void Present(const ScreenView& view) = 0;
  virtual bool HasMouse() = 0;
  virtual void Bell() = 0;
  virtual void ToneOn(unsigned hz) = 0;
  virtual void ToneOff() = 0;
  virtual void Delay(unsigned ms) = 0;  // sleeps; a sounding tone goes on meanwhile
  virtual DateTime Now() = 0;
  // Monotonic time in microseconds: durations and response times, never the date.
  virtual int64_t MonotonicUs() = 0;
  // The wall clock for timestamps: milliseconds since 1970-01-01 UTC, and the local offset
  // east of UTC at that moment, in minutes.
  virtual int64_t UtcMs() = 0;
  virtual int UtcOffsetMin(int64_t utcMs) = 0;
  // Sends the screen given to the last Present to the device now; returns once its bytes are
  // written. A response timer starts after this, not when the program drew the cells.
  virtual void Show() = 0;
  // The printer device: 0 or an error code.
  virtual int PrinterOpen() = 0;
  virtual int PrinterWrite(const std::string& cp866Bytes) = 0;
  virtual int PrinterClose() = 0;
};

// The backend in use; set once at start-up (tests set a scripted one). Using the machine before
// a backend is set is a programming error: the process says so and aborts.
Backend& TheBackend();
void SetBackend(Backend* b);

}  // namespace plat
