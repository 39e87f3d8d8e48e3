#include "tests/support/machine.hpp"

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/mouse_driver.hpp"

namespace test {

namespace {
std::unique_ptr<test::ScriptedBackend> backend;
}

test::ScriptedBackend& FreshMachine() {
  plat::SetBackend(nullptr);
  backend = std::make_unique<test::ScriptedBackend>();
  plat::SetBackend(backend.get());
  plat::SetHeapLimit(0);
  plat::SetFileFaultHook(nullptr);
  plat::InitConsole();
  plat::InitMouseDriver();
  plat::AssignConsole(plat::Console);
  return *backend;
}

test::ScriptedBackend& Script() {
  if (!backend) FreshMachine();
  return *backend;
}

std::string Text(int y, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += static_cast<char>(Ch(x, y));
  return s;
}

std::string Utf8Row(int y, int x1, int x2) { return cp866::ToUtf8(Text(y, x1, x2)); }

int CursorCol() {
  return static_cast<int>(static_cast<uint8_t>(plat::CursorX() + (plat::WinMin & 0xFF)));
}

int CursorRow() {
  return static_cast<int>(static_cast<uint8_t>(plat::CursorY() + (plat::WinMin >> 8)));
}

void FillPattern() {
  uint8_t* v = plat::VideoCells();
  for (int i = 0; i < 2000; ++i) {
    v[i * 2] = static_cast<uint8_t>('A' + i % 26);
    v[i * 2 + 1] = static_cast<uint8_t>(i % 128 + 1);
  }
}

std::string Snapshot() {
  return std::string(reinterpret_cast<const char*>(plat::VideoCells()), 4000);
}

}  // namespace test
