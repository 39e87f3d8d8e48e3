// The items as the export describes them: text shown, scale and keyed answer, and the item set
// of each survey, named and hashed so that norms are never applied across sets.
#pragma once
#include <array>
#include <string>

#include "export/norms.hpp"
#include "export/survey_row.hpp"

namespace zexp {

struct ItemInfo {
  norms::Scale Scale = norms::Scale::E;
  int Keyed = 1;     // the answer that scores: 1 Да, 0 Нет (reverse-keyed)
  std::string Text;  // as shown, UTF-8, lines joined by spaces
};

struct ItemTexts {
  std::string Name;
  std::string Sha256;                      // of the canonical texts, as the station stores it
  std::array<ItemInfo, kItems + 1> Items;  // [1..57]
};

// The built-in set: its texts and the scoring key (the key follows the items' order, so it is
// the same for every set).
const ItemTexts& BuiltinItemSet();

// The set's texts as a protocol database stores them (see ItemSetTexts); false with why when
// they are not 57 entries or do not hash to sha256.
bool StoredItemTexts(const std::string& name, const std::string& sha256, const std::string& texts,
                     ItemTexts& out, std::string& why);

// The texts a survey showed where they are known: those its source holds, or the built-in
// ones for the built-in hash and for surveys stored before sets were recorded (the station's
// own texts of that time). Null when the source does not hold them.
const ItemTexts* ShownTexts(const SurveyRow& row);

// The survey's set for its key, which is the same for every set: its texts where known, else
// the built-in set's.
const ItemTexts& ItemSetOf(const SurveyRow& row);

// Which set a survey showed: its name, and its hash ("none" for surveys stored before sets
// were hashed). Both empty for a register record without a protocol, which tells no set.
struct ItemSetId {
  std::string Name, Sha256;
  bool Known() const { return !Name.empty() || !Sha256.empty(); }
  bool operator==(const ItemSetId& o) const { return Sha256 == o.Sha256; }
};
ItemSetId ItemSetIdOf(const SurveyRow& row);
// What tells sets apart: the hash, or the name of a set stored without one.
std::string ItemSetKey(const ItemSetId& set);

// 1 where the answer to item i is the keyed one; the row must have its items.
inline int KeyedOf(const ItemTexts& set, const SurveyRow& row, int i) {
  return row.Answer[i] == set.Items[i].Keyed ? 1 : 0;
}

}  // namespace zexp
