#include "results/dateline.hpp"

#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "platform/cp866.hpp"
#include "tests/support/machine.hpp"

namespace {

TEST(DateLine, FieldsAndPieces) {
  struct Case {
    plat::DateTime at;
    const char* line;
  };
  const Case cases[] = {
      {{1991, 3, 5, 2, 9, 7, 3, 0}, " 5 марта    1991 г.    Вторник      9: 7: 3"},
      {{1999, 12, 31, 5, 23, 59, 59, 99}, "31 декабря  1999 г.    Пятница     23:59:59"},
      {{2024, 1, 7, 0, 0, 0, 0, 0}, " 7 января   2024 г.    Воскресенье  0: 0: 0"},
      {{2025, 9, 20, 6, 12, 30, 5, 0}, "20 сентября 2025 г.    Суббота     12:30: 5"},
      {{1991, 5, 1, 3, 8, 0, 0, 0}, " 1 мая      1991 г.    Среда        8: 0: 0"},
      // A month or weekday out of range adds no piece.
      {{1991, 13, 1, 7, 1, 2, 3, 0}, " 11991 г.  1: 2: 3"},
  };
  for (const Case& c : cases) {
    test::FreshMachine().clock = c.at;
    std::string want = cp866::FromUtf8(c.line);
    EXPECT_EQ(DateLine(), want) << c.line;
  }
  test::FreshMachine().clock = cases[0].at;
  EXPECT_EQ(DateLine().size(), 43u);
}

// The clock steps over midnight while the line is built: the line shows one moment, the one
// read first, never the old date with the new time (nor the new date with the old time).
class MidnightBackend : public test::ScriptedBackend {
 public:
  plat::DateTime Now() override {
    return read++ == 0 ? plat::DateTime{1991, 3, 5, 2, 23, 59, 59, 99}
                       : plat::DateTime{1991, 3, 6, 3, 0, 0, 0, 0};
  }
  int read = 0;
};

TEST(DateLine, DateAndTimeAreOneMoment) {
  test::FreshMachine();
  MidnightBackend clock;
  plat::SetBackend(&clock);
  std::string line = DateLine();
  test::FreshMachine();
  EXPECT_EQ(line, cp866::FromUtf8(" 5 марта    1991 г.    Вторник     23:59:59"));
}

}  // namespace
