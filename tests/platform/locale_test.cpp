// The locale's character set and the conversions the file names and the terminal share.
#include "platform/locale.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp866.hpp"
#include "platform/files.hpp"

namespace {

TEST(Recoder, OneWholeCharacterOrNothing) {
  plat::Recoder koi("KOI8-R", "CP866");
  ASSERT_TRUE(koi.Ok());
  EXPECT_EQ(koi.One("Ж"_cp), "\xF6");
  EXPECT_EQ(koi.One("ё"_cp), "\xA3");
  EXPECT_EQ(koi.One("№"_cp), std::nullopt) << "KOI8-R has no numero sign";
  EXPECT_EQ(koi.One("a"), "a");

  plat::Recoder fromUtf8("CP1251", "UTF-8");
  EXPECT_EQ(fromUtf8.One("№"), "\xB9");
  EXPECT_EQ(fromUtf8.One("\xD0"), std::nullopt) << "half a character";

  // A character that leaves the set shifted would need bytes after it: refused.
  plat::Recoder jis("ISO-2022-JP", "UTF-8");
  ASSERT_TRUE(jis.Ok());
  EXPECT_EQ(jis.One("A"), "A");
  EXPECT_EQ(jis.One("あ"), std::nullopt);

  EXPECT_FALSE(plat::Recoder("NO-SUCH-SET", "UTF-8").Ok());
  EXPECT_EQ(plat::Recoder("NO-SUCH-SET", "UTF-8").One("a"), std::nullopt);
  EXPECT_TRUE(plat::KnownCharset("CP866"));
  EXPECT_FALSE(plat::KnownCharset("NO-SUCH-SET"));
}

// The character set of file names is read once per process: each case runs in a fresh one.
TEST(FileNames, TakeTheLocalesCharacterSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* var;
    const char* locale;
    const char* local;  // "Отчёт №1.txt" as the system spells it
  };
  const Case cases[] = {
      {"LANG", "C", "Отчёт №1.txt"},
      {"LC_ALL", "C.UTF-8", "Отчёт №1.txt"},
      // Named but not installed: the name tells the set; a name that tells none is no ASCII.
      {"LC_ALL", "ru_RU.KOI8-R", "\xEF\xD4\xDE\xA3\xD4 ?1.txt"},
      {"LC_CTYPE", "ru_RU.CP1251",
       "\xCE\xF2\xF7\xB8\xF2 \xB9"
       "1.txt"},
      {"LANG", "ru_RU", "Отчёт №1.txt"},
  };
  const std::string shown = "Отчёт №1.txt"_cp.str();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.locale);
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(v);
    setenv(c.var, c.locale, 1);
    EXPECT_EXIT(
        {
          std::string local = plat::LocalName(shown);
          std::string back = plat::ShownName(c.local);
          bool same = local == c.local;
          // What the set lacks comes back as '?', the rest as it was.
          bool returned = back == shown || (std::string(c.local).find('?') != std::string::npos &&
                                            back == "Отчёт ?1.txt"_cp.str());
          if (!same) std::fprintf(stderr, "LocalName gave %s\n", local.c_str());
          if (!returned) std::fprintf(stderr, "ShownName gave something else\n");
          std::fflush(stderr);
          _exit(same && returned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(v);
}

}  // namespace
