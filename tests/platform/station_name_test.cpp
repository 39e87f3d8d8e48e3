// The station's name (what ZR7_STATION gives, made safe to store and send, or host/terminal)
// and its wall clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/backend.hpp"
#include "platform/clock.hpp"
#include "tests/support/machine.hpp"

namespace {

struct EnvGuard {
  EnvGuard() {
    if (const char* v = getenv("ZR7_STATION")) saved = v, had = true;
  }
  ~EnvGuard() {
    if (had)
      setenv("ZR7_STATION", saved.c_str(), 1);
    else
      unsetenv("ZR7_STATION");
  }
  std::string saved;
  bool had = false;
};

TEST(StationName, GivenNamesAreCleanedAndCutAtAWholeCharacter) {
  EnvGuard guard;
  struct Case {
    std::string given, want;
  };
  const std::string ya = "я";  // two bytes in UTF-8
  std::string many;
  for (int i = 0; i < 40; ++i) many += ya;
  const Case cases[] = {
      {"room3/pts/2", "room3/pts/2"},
      {"a\x1b[2Jb\tc\x7f", "a[2Jbc"},  // no control code reaches the database or the server
      {"Кабинет 3", "Кабинет 3"},
      {many, many.substr(0, 64)},                // 32 whole letters
      {"x" + many, ("x" + many).substr(0, 63)},  // the 33rd letter would be cut in half
  };
  for (const Case& c : cases) {
    setenv("ZR7_STATION", c.given.c_str(), 1);
    EXPECT_EQ(plat::StationName(), c.want) << c.given;
  }
}

}  // namespace

namespace {

// Surveys take the machine's clock, which a test sets; a program or thread with no machine
// (the exporter, the central sender in a test) reads the host's instead of stopping.
TEST(WallClock, TheMachinesWhileOneRunsElseTheHosts) {
  test::ScriptedBackend& m = test::FreshMachine();
  m.utcStartMs = 86'400'000;  // 1970-01-02: no host's clock
  EXPECT_EQ(plat::UtcMs(), 86'400'000);
  plat::SetBackend(nullptr);
  const int64_t before = plat::HostUtcMs();
  const int64_t now = plat::UtcMs();
  const int64_t after = plat::HostUtcMs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  test::FreshMachine();
}

}  // namespace
