// Test harness: a fresh emulated machine on a scripted backend, and readers of the screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "tests/support/scripted_backend.hpp"

namespace test {

// Installs a new scripted backend and resets the console, keyboard, mouse driver and heap
// limit. Layers above the platform reset their own state (InitEditor, InitWindows, ...).
test::ScriptedBackend& FreshMachine();
test::ScriptedBackend& Script();  // the backend of the last FreshMachine

// 1-based screen coordinates, whatever the current window.
inline uint8_t Ch(int x, int y) { return plat::VideoCells()[((y - 1) * 80 + (x - 1)) * 2]; }
inline uint8_t At(int x, int y) { return plat::VideoCells()[((y - 1) * 80 + (x - 1)) * 2 + 1]; }
// Characters of row y from column x1 to x2 (inclusive), CP866.
std::string Text(int y, int x1 = 1, int x2 = 80);
// The same as UTF-8, for readable failure messages.
std::string Utf8Row(int y, int x1 = 1, int x2 = 80);
// Absolute 1-based cursor position.
int CursorCol();
int CursorRow();
// Fills the screen with a pattern so that restores can be checked cell by cell.
void FillPattern();
std::string Snapshot();  // all 4000 bytes of the visible cells

}  // namespace test
