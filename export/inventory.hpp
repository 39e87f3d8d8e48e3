// The items as the export describes them: text shown, scale, keyed answer, and the item set
// they belong to, named and hashed so that norms are never applied across sets.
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

struct ItemSet {
  std::string Name;
  std::string Sha256;  // of the texts, UTF-8, one item a line
  std::array<ItemInfo, kItems + 1> Items;  // [1..57]
};

const ItemSet& BuiltinItemSet();

// The set a survey was taken with. Surveys do not carry theirs yet: all are the built-in set.
const ItemSet& ItemSetOf(const SurveyRow& row);

// 1 where the answer to item i is the keyed one; the row must have its items.
inline int KeyedOf(const ItemSet& set, const SurveyRow& row, int i) {
  return row.Answer[i] == set.Items[i].Keyed ? 1 : 0;
}

}  // namespace zexp
