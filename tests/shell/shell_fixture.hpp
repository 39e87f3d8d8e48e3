// Common start for the shell tests: a fresh machine with the toolkit started as at run start.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/editor.hpp"
#include "console/mouse.hpp"
#include "console/windows.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/files.hpp"
#include "platform/mouse_driver.hpp"
#include "shell/menu.hpp"
#include "survey/state/state.hpp"
#include "tests/support/machine.hpp"

namespace shelltest {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(true); }

  void Start(bool mouse) {
    test::FreshMachine();
    test::Script().mousePresent = mouse;
    InitEditor();
    InitMouse();
    InitWindows();
    survey = SurveyState{};
    AutoStep = 0;
    const char* none[] = {"zr7"};
    plat::SetArgs(1, none);
  }

  SurveyState survey;  // the run's state as the station would hand it over
};

// Every cell of row y from x1 to x2 has attribute a.
inline ::testing::AssertionResult AttrRun(int y, int x1, int x2, uint8_t a) {
  for (int x = x1; x <= x2; ++x)
    if (test::At(x, y) != a)
      return ::testing::AssertionFailure()
             << "cell (" << x << "," << y << ") has attribute " << std::hex << int(test::At(x, y))
             << ", wanted " << int(a);
  return ::testing::AssertionSuccess();
}

// Row y from column x holds text s (CP866), compared as UTF-8 for readable failures.
inline ::testing::AssertionResult TextAt(int x, int y, std::string_view s) {
  std::string got = test::Text(y, x, x + static_cast<int>(s.size()) - 1);
  if (got == s) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "row " << y << " from column " << x << ": \"" << cp866::ToUtf8(got) << "\", wanted \""
         << cp866::ToUtf8(s) << "\"";
}

inline std::string Spaces(std::size_t n) { return std::string(n, ' '); }

}  // namespace shelltest
