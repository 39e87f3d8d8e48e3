// The item-set file form: what zr7 --items prints is a set the station reads back as its own
// texts, and the hash is of the texts alone, as an independent SHA-256 (Python's) computes it.
#include "survey/item_set.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/station.hpp"

namespace {

std::string Station() { return std::string(ZR7_BINARY_DIR) + "/zr7"; }

// Python's SHA-256 of the file's entries: everything after the name line, comments left out.
std::string PythonSha(const std::string& file) {
  int status = 0;
  std::string out = test::RunCommand(
      "/usr/bin/python3 -c \"import hashlib, sys\n"
      "lines = open(sys.argv[1], encoding='utf-8').read().split('\\n')[1:]\n"
      "text = '\\n'.join(l.rstrip(' \\r') for l in lines if not l.startswith('#'))\n"
      "print(hashlib.sha256(text.encode()).hexdigest())\" '" +
          file + "'",
      status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(ItemSet, WhatTheStationPrintsReadsBackAsTheBuiltInSet) {
  test::TempCwd dir;
  int status = 0;
  const std::string printed = test::RunCommand("'" + Station() + "' --items", status);
  ASSERT_EQ(status, 0);
  test::WriteFile("zr7.items", printed);
  ItemSet set;
  std::string error;
  ASSERT_TRUE(ParseItemSet(printed, set, error)) << error;
  const ItemSet& built = BuiltInItemSet();
  EXPECT_EQ(set.Name, std::string(kBuiltInItemSetName));
  ASSERT_EQ(set.Items.size(), 57u);
  EXPECT_EQ(set.Items, built.Items);
  EXPECT_EQ(set.Texts, built.Texts);
  EXPECT_EQ(set.Sha256, built.Sha256);
  EXPECT_EQ(PythonSha("zr7.items"), built.Sha256 + "\n");
  EXPECT_EQ(ItemSetFileText(set), printed);

  // Found in the current folder in any letter case, as the station looks for it.
  std::rename("zr7.items", "ZR7.Items");
  ItemSet found;
  std::string file;
  ASSERT_TRUE(LoadItemSet(nullptr, found, file, error)) << error;
  EXPECT_EQ(file, "ZR7.Items");
  EXPECT_EQ(found.Sha256, built.Sha256);
}

// The set shipped as a file beside the sources is the compiled one: the station's reader takes
// it as such, and zr7 --items prints it byte for byte.
TEST(ItemSet, TheShippedFileIsTheBuiltInSet) {
  const std::string path = std::string(ZR7_SOURCE_DIR) + "/data/zr7.items";
  ItemSet set;
  std::string file, error;
  ASSERT_TRUE(LoadItemSet(path.c_str(), set, file, error)) << error;
  EXPECT_EQ(set.Name, std::string(kBuiltInItemSetName));
  EXPECT_EQ(set.Items, BuiltInItemSet().Items);
  EXPECT_EQ(set.Sha256, BuiltInItemSet().Sha256);
  int status = 0;
  EXPECT_EQ(test::RunCommand("'" + Station() + "' --items", status), test::ReadFile(path));
  EXPECT_EQ(status, 0);
}

// What an editor may do to a file without changing a text: a byte-order mark, CR LF line
// ends, trailing spaces, comments anywhere, another name. The texts and their hash stay.
TEST(ItemSet, TheHashIsOfTheTextsAlone) {
  const std::string canonical = ItemSetFileText(BuiltInItemSet());
  std::string edited = "\xEF\xBB\xBF";
  std::size_t lineNo = 0;
  for (std::size_t start = 0; start < canonical.size(); ++lineNo) {
    std::size_t end = canonical.find('\n', start);
    std::string line = canonical.substr(start, end - start);
    start = end + 1;
    if (lineNo == 0) line = "name: другое имя";
    if (lineNo % 7 == 3 && !line.empty()) line += "   ";
    edited += line + "\r\n";
    if (lineNo % 11 == 5) edited += "# a note of the institution\r\n";
  }
  ItemSet set;
  std::string error;
  ASSERT_TRUE(ParseItemSet(edited, set, error)) << error;
  EXPECT_EQ(set.Name, "другое имя");
  EXPECT_EQ(set.Items, BuiltInItemSet().Items);
  EXPECT_EQ(set.Sha256, BuiltInItemSet().Sha256);
  EXPECT_EQ(set.Sha256.size(), 64u);
}

}  // namespace
