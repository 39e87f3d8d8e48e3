// The item-set reader on any file: what it takes is a set the screen can show (57 entries of
// one to three lines of at most 72 CP866 characters, no control codes, a name), and that set
// written out again reads back as the same texts with the same hash.
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "survey/item_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ItemSet set;
  std::string error;
  if (!ParseItemSet(text, set, error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(!set.Name.empty());
  FUZZ_CHECK(set.Items.size() == kItemSetEntries);
  for (const auto& entry : set.Items) {
    FUZZ_CHECK(!entry.empty() && entry.size() <= kItemSetMaxLines);
    for (const std::string& line : entry) {
      FUZZ_CHECK(!line.empty() && line.size() <= kItemSetLineWidth);
      FUZZ_CHECK(line.back() != ' ');
      for (char c : line) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
    }
  }
  FUZZ_CHECK(set.Sha256.size() == 64);
  ItemSet again;
  FUZZ_CHECK(ParseItemSet(ItemSetFileText(set), again, error));
  FUZZ_CHECK(again.Name == set.Name && again.Items == set.Items && again.Sha256 == set.Sha256);
  return 0;
}
