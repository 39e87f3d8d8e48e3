// Test hook, inert in production: when ZR7_TEST_IDLE_FD names a pipe the program inherited,
// the terminal backend writes one line to it each time it has read input and each time it is
// about to wait in the kernel with nothing left to do. A test harness that knows how many bytes
// it typed then waits for "idle, all of them read" instead of for a quiet spell, so its tests
// do not depend on the machine's speed. Without the variable nothing is opened or written.
//
// Lines (decimal numbers, one space apart):
//   read IN OUT               after a read; IN bytes read from the terminal so far, OUT written
//   idle IN OUT COLS ROWS     about to block: no timed wake-up due, no partial sequence held,
//                             the screen written out, for a terminal of COLS x ROWS
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat::term {

inline constexpr const char* kIdleFdVariable = "ZR7_TEST_IDLE_FD";

class IdleReport {
 public:
  IdleReport() = default;
  // Takes the descriptor the variable names (a pipe above standard error, else nothing) and
  // removes the variable, so that nothing the program starts inherits either.
  static IdleReport FromEnvironment();

  bool On() const { return fd_ >= 0; }
  void Wrote(std::size_t n) { out_ += n; }
  void Read(std::size_t n) {
    in_ += n;
    if (On()) Send(false, 0, 0);
  }
  void Idle(int cols, int rows) {
    if (On()) Send(true, cols, rows);
  }

 private:
  void Send(bool idle, int cols, int rows);
  int fd_ = -1;
  uint64_t in_ = 0, out_ = 0;
};

}  // namespace plat::term
