// UTC text: the form zr7.db, the central server and the export hold, written and read back.
#include "platform/utc.hpp"

#include <gtest/gtest.h>

namespace {

using plat::ParseUtcText;
using plat::UtcText;

// Put in the output variable before each parse. No row expects it as a real result, so finding it
// afterwards shows that the parser wrote nothing.
constexpr int64_t kUntouched = 123'456'789;

TEST(UtcText, MomentsAndTextsBothWays) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  // The rows from 2100 are one day apart, 4107542400000 - 4107456000000 = 86400000 ms, so 28
  // February must be followed directly by 1 March. The last two rows are the ends of what a
  // four-digit year can hold.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},  // a century that is a leap year
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {4107456000000, "2100-02-28T00:00:00.000Z"},  // a century that is not
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {1709164800000, "2024-02-29T00:00:00.000Z"},
      {1766400000999, "2025-12-22T10:40:00.999Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
  };
  // Each row is checked in both directions, so a mistake shared by the writer and the reader
  // cannot cancel itself out.
  for (const Case& c : cases) {
    EXPECT_EQ(UtcText(c.ms), c.text);
    int64_t back = kUntouched;
    EXPECT_TRUE(ParseUtcText(c.text, back)) << c.text;
    EXPECT_EQ(back, c.ms) << c.text;
  }
  EXPECT_EQ(UtcText(951782400999, plat::UtcPrecision::Second), "2000-02-29T00:00:00Z")
      << "to the second rounds down";
  // Down means towards the past, also before 1970: dropping the fraction towards zero would turn
  // -1 into 1970-01-01T00:00:00Z.
  EXPECT_EQ(UtcText(-1, plat::UtcPrecision::Second), "1969-12-31T23:59:59Z");
}

TEST(UtcText, ReadsBothFormsAndRefusesEverythingElseWithoutWriting) {
  struct Case {
    const char* text;
    int64_t ms;  // kUntouched: refused
  };
  // Several malformed rows have the length of a valid form, 24 characters with milliseconds or 20
  // without, so a check of length alone would let them through: the one-digit month is made up by
  // a trailing blank, and the text without separators has exactly 20.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2024-02-29T12:00:00.001Z", 1709208000001},
      {"2000-02-29T00:00:00Z", 951782400000},
      // Moments no calendar has.
      {"2027-02-29T00:00:00.000Z", kUntouched},
      {"2100-02-29T00:00:00.000Z", kUntouched},
      {"2025-04-31T00:00:00.000Z", kUntouched},
      {"2025-02-30T00:00:00.000Z", kUntouched},
      {"2025-00-10T00:00:00.000Z", kUntouched},
      {"2025-13-10T00:00:00.000Z", kUntouched},
      {"2025-12-00T00:00:00.000Z", kUntouched},
      {"2025-12-22T24:00:00.000Z", kUntouched},
      {"2025-12-22T23:60:00.000Z", kUntouched},
      {"2025-12-22T23:59:60.000Z", kUntouched},
      // Not the form.
      {"", kUntouched},
      {"2025-12-22 10:40:00.000Z", kUntouched},
      {"2025-12-22T10:40:00.000", kUntouched},
      {"2025-12-22T10:40:00.000z", kUntouched},
      {"2025-12-22T10:40:00.00Z", kUntouched},
      {"2025-12-22T10:40:00.0000Z", kUntouched},
      {"2025-12-22T10:40:00,000Z", kUntouched},
      {"2025-12-22T10:40:00.000+03:00", kUntouched},
      {"2025-12-22T10:40:0a.000Z", kUntouched},
      {"+025-12-22T10:40:00.000Z", kUntouched},
      {"2025-1-22T10:40:00.000Z ", kUntouched},
      {"20251222T104000.000Z", kUntouched},
      {" 2025-12-22T10:40:00.000", kUntouched},
  };
  for (const Case& c : cases) {
    // Set afresh for each row, or a value left by an earlier one could hide a write.
    int64_t ms = kUntouched;
    EXPECT_EQ(ParseUtcText(c.text, ms), c.ms != kUntouched) << '"' << c.text << '"';
    EXPECT_EQ(ms, c.ms) << '"' << c.text << '"';
  }
}

TEST(UtcText, DaysAndCalendarFields) {
  struct Case {
    const char* text;
    int64_t day;  // kUntouched: refused
  };
  // Days count from 1970-01-01 and go negative before it: 2000-02-29 is 951782400000 / 86400000 =
  // 11016.
  const Case cases[] = {
      {"1970-01-01", 0},          {"1969-12-31", -1},        {"2000-02-29", 11016},
      {"2100-02-28", 47540},      {"9999-12-31", 2932896},   {"2100-02-29", kUntouched},
      {"2025-04-31", kUntouched}, {"2025-4-30", kUntouched}, {"2025-04-30T", kUntouched},
  };
  for (const Case& c : cases) {
    int64_t day = kUntouched;
    EXPECT_EQ(plat::ParseDateText(c.text, day), c.day != kUntouched) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
  }
  // Sunday 7 January 2024, 00:00:00.000 and the last millisecond before it.
  plat::CivilTime sun = plat::CivilOf(1704585600000);
  EXPECT_EQ(sun.dayOfWeek, 0);
  EXPECT_EQ(sun.day, 7);
  plat::CivilTime sat = plat::CivilOf(1704585599999);
  EXPECT_EQ(sat.dayOfWeek, 6);
  EXPECT_EQ(sat.day, 6);
  // Three fields in one comparison: 23 * 10000 + 59 * 100 + 59 = 235959.
  EXPECT_EQ(sat.hour * 10000 + sat.minute * 100 + sat.second, 235959);
  EXPECT_EQ(sat.millisecond, 999);
}

}  // namespace
