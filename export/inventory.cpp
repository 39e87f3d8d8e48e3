#include "export/inventory.hpp"

#include "platform/cp866.hpp"
#include "survey/item_set.hpp"
#include "survey/scoring.hpp"

namespace zexp {
namespace {

ItemTexts MakeBuiltin() {
  const ::ItemSet& shown = BuiltInItemSet();
  ItemTexts set;
  set.Name = shown.Name;
  set.Sha256 = shown.Sha256;
  for (int i = 1; i <= kItems; ++i) {
    ItemInfo& item = set.Items[static_cast<std::size_t>(i)];
    const KeyEntry& k = ScoringKey[i];
    item.Scale = k.scale == ::Scale::E   ? norms::Scale::E
                 : k.scale == ::Scale::N ? norms::Scale::N
                                         : norms::Scale::L;
    item.Keyed = k.keyed == 1 ? 1 : 0;
    for (const std::string& line : shown.Lines(i)) {
      std::string u = cp866::ToUtf8(line);
      auto from = u.find_first_not_of(' ');
      auto to = u.find_last_not_of(' ');
      if (from == std::string::npos) continue;
      if (!item.Text.empty()) item.Text += ' ';
      item.Text += u.substr(from, to - from + 1);
    }
  }
  return set;
}

}  // namespace

const ItemTexts& BuiltinItemSet() {
  static const ItemTexts set = MakeBuiltin();
  return set;
}

const ItemTexts& ItemSetOf(const SurveyRow&) { return BuiltinItemSet(); }

ItemSetId ItemSetIdOf(const SurveyRow& row) {
  if (row.ItemSet.empty() && row.ItemSetSha256.empty()) return {};
  return {row.ItemSet, row.ItemSetSha256.empty() ? "none" : row.ItemSetSha256};
}

}  // namespace zexp
