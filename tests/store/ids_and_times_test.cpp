// Survey ids: the form other programs parse.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
