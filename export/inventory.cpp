/*
 * Builds the item table (text, scale, keyed answer) that the export describes surveys with, and
 * works out which table a survey row goes by. Built-in and stored texts pass through the same
 * conversion, so both get their scales and keyed answers from ScoringKey by item number. A row is
 * matched by the texts it carries first, then by the built-in hash, then by the earlier set's
 * name.
 */
#include "export/inventory.hpp"

#include "platform/cp866.hpp"
#include "survey/item_set.hpp"
#include "survey/scoring.hpp"

namespace zexp {
namespace {

ItemTexts MakeTexts(const ::ItemSet& shown) {
  ItemTexts set;
  set.Name = shown.Name;
  set.Sha256 = shown.Sha256;
  for (int i = 1; i <= kItems; ++i) {
    ItemInfo& item = set.Items[static_cast<std::size_t>(i)];
    const KeyEntry& k = ScoringKey[i];
    item.Scale = k.scale == ::Scale::E   ? norms::Scale::E
                 : k.scale == ::Scale::N ? norms::Scale::N
                                         : norms::Scale::L;
    // The built-in key's value is narrowed to 1 or 0, so that KeyedOf can compare it directly with
    // an answer.
    item.Keyed = k.keyed == 1 ? 1 : 0;
    for (const std::string& line : shown.Lines(i)) {
      std::string u = cp866::ToUtf8(line);
      auto from = u.find_first_not_of(' ');
      auto to = u.find_last_not_of(' ');
      // A blank line is dropped before the joining space is added, so it leaves no double space.
      if (from == std::string::npos) continue;
      if (!item.Text.empty()) item.Text += ' ';
      item.Text += u.substr(from, to - from + 1);
    }
  }
  return set;
}

}  // namespace

const ItemTexts& BuiltinItemSet() {
  // Built on first use and kept until exit, so pointers that ShownTexts returns to it stay valid.
  static const ItemTexts set = MakeTexts(BuiltInItemSet());
  return set;
}

bool StoredItemTexts(const std::string& name, const std::string& sha256, const std::string& texts,
                     ItemTexts& out, std::string& why) {
  // The file form with a stand-in name: the name stored was checked by the station, and the
  // texts are what the station parsed and hashed.
  ::ItemSet parsed;
  if (!ParseItemSet("name: set\n" + texts, parsed, why)) return false;
  // On either failure out is left untouched.
  if (parsed.Sha256 != sha256) return why = "texts that do not match their hash", false;
  out = MakeTexts(parsed);
  out.Name = name;
  return true;
}

const ItemTexts* ShownTexts(const SurveyRow& row) {
  if (row.Texts) return row.Texts;
  const ItemTexts& builtin = BuiltinItemSet();
  if (row.ItemSetSha256 == builtin.Sha256) return &builtin;
  if (row.ItemSetSha256.empty() && row.ItemSet == kEarlierItemSetName) return &builtin;
  return nullptr;
}

const ItemTexts& ItemSetOf(const SurveyRow& row) {
  const ItemTexts* t = ShownTexts(row);
  return t ? *t : BuiltinItemSet();
}

ItemSetId ItemSetIdOf(const SurveyRow& row) {
  if (row.ItemSet.empty() && row.ItemSetSha256.empty()) return {};
  return {row.ItemSet, row.ItemSetSha256.empty() ? "none" : row.ItemSetSha256};
}

std::string ItemSetKey(const ItemSetId& set) {
  // The prefix keeps two unhashed sets with different names apart, where comparing "none" would
  // join them.
  return set.Sha256 == "none" ? "name " + set.Name : set.Sha256;
}

}  // namespace zexp
