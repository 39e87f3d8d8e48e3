// Survey ids and timestamps: the forms other programs parse.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/protocol.hpp"
#include "protocol/uuid.hpp"

namespace {

TEST(Uuid, VersionSevenLayout) {
  std::array<uint8_t, 10> rnd;
  rnd.fill(0xFF);
  // 0x019b45a8d800 ms is 2025-12-22T10:44:11.904Z.
  EXPECT_EQ(FormatUuidV7(0x019b45a8d800, rnd), "019b45a8-d800-7fff-bfff-ffffffffffff");
  rnd.fill(0);
  EXPECT_EQ(FormatUuidV7(1, rnd), "00000000-0001-7000-8000-000000000000");
}

TEST(Uuid, FreshIdsAreWellFormedDistinctAndSortByTime) {
  std::set<std::string> seen;
  std::string last;
  for (int i = 0; i < 2000; ++i) {
    std::string id = NewUuidV7(1766400000000 + i / 10);
    ASSERT_TRUE(IsUuidText(id)) << id;
    EXPECT_EQ(id[14], '7');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    if (i % 10 == 0) {
      EXPECT_LT(last, id) << "a later millisecond sorts after";
      last = id;
    }
  }
  EXPECT_FALSE(IsUuidText("019B45A8-D800-7FFF-BFFF-FFFFFFFFFFFF"));
  EXPECT_FALSE(IsUuidText("019b45a8d8007fffbfffffffffffffff"));
}

struct TimeCase {
  int64_t ms;
  const char* text;
};

TEST(UtcText, KnownMomentsBothWays) {
  const TimeCase cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},  // leap day of a century leap year
      {1766400000999, "2025-12-22T10:40:00.999Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(UtcText(c.ms), c.text);
    int64_t back = 0;
    EXPECT_TRUE(ParseUtcText(c.text, back)) << c.text;
    EXPECT_EQ(back, c.ms) << c.text;
  }
  int64_t v = 0;
  for (const char* bad : {"2025-12-22 10:40:00.000Z", "2025-02-30T00:00:00.000Z",
                          "2025-12-22T10:40:00.000", "2025-12-22T24:00:00.000Z"})
    EXPECT_FALSE(ParseUtcText(bad, v)) << bad;
}

}  // namespace
