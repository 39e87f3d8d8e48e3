// The real machine: the Linux terminal the program was started from, the sound card (or the
// terminal bell), the default printer of the spooler, the local clock.
//
//   plat::TerminalBackend* tb = plat::TerminalBackend::Open();
//   if (!tb) { print plat::TerminalBackend::OpenError(); exit 2 }
//   plat::InstallTerminalSignalHandlers();
//   plat::SetBackend(tb);  ... run ...  tb->Restore();  // on every way out
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace plat {

class TerminalBackend : public Backend {
 public:
  // Takes over the terminal (raw mode, alternate screen, mouse reporting). nullptr when
  // standard input or output is not a terminal; OpenError() then says why (without the
  // program's name).
  // The backend lives until the process ends.
  static TerminalBackend* Open();
  static const std::string& OpenError();

  // Leaves the terminal as it was found: cooked mode, normal screen, cursor visible, mouse
  // reporting off, attributes reset. Safe to call more than once; the backend is unusable after.
  void Restore();

  // Backend. GetInput and Delay end the program with ProgramExit{128 + signal} when SIGTERM,
  // SIGHUP, SIGINT or SIGQUIT has arrived (and when the terminal has gone away).
  void GetInput(std::vector<InputEvent>& out, bool wait) override;
  void Present(const ScreenView& view) override;
  bool HasMouse() override;
  void Bell() override;
  void ToneOn(unsigned hz) override;
  void ToneOff() override;
  void Delay(unsigned ms) override;
  DateTime Now() override;
  int64_t MonotonicUs() override;
  int64_t UtcMs() override;
  int UtcOffsetMin(int64_t utcMs) override;
  void Show() override;
  int PrinterOpen() override;
  int PrinterWrite(const std::string& cp866Bytes) override;
  int PrinterClose() override;

  ~TerminalBackend() override;
  struct Impl;

 private:
  explicit TerminalBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// SIGTERM, SIGHUP, SIGINT, SIGQUIT and the other signals that would end the process are held
// until the program next waits for input or sleeps (so a file being written is completed), then
// end it; a program that does not get there within a few seconds is ended where it is, the
// terminal restored first. SIGWINCH redraws. SIGXFSZ and SIGPIPE are ignored, so the write
// fails instead. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTRAP, SIGSYS, SIGXCPU)
// restores the terminal before the process dies of it.
void InstallTerminalSignalHandlers();

}  // namespace plat
