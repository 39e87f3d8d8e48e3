// The long table: one row per survey and item, as trial-by-trial analyses want it.
#include "export/inventory.hpp"
#include "export/pseudonym.hpp"
#include "export/table.hpp"

namespace zexp {

void Table::LongColumns() {
  const LabelSet* scale = AddSet("scale", {{1, "E"}, {2, "N"}, {3, "L"}});
  // Pseudonymised, as in the wide table: the survey's keyed code, no file or record number.
  if (options_.Pseudonymise) {
    Add("survey_code", "Код опроса", Kind::Text, Measure::Nominal, 32);
  } else {
    Add("survey_id", "Идентификатор опроса", Kind::Text, Measure::Nominal, 36);
    Add("source", "Файл-источник", Kind::Text, Measure::Nominal, 30);
    Add("register_record", "Номер записи в реестре", Kind::Integer, Measure::Nominal, 6);
  }
  Add("item", "Номер вопроса", Kind::Integer, Measure::Nominal, 3);
  Add("scale", "Шкала вопроса", Kind::Word, Measure::Nominal, 2, scale);
  Add("keyed_answer", "Ответ, идущий в счёт шкалы", Kind::Code, Measure::Nominal, 3, answer_);
  Add("answer", "Ответ", Kind::Code, Measure::Nominal, 3, answer_);
  Add("keyed", "Ответ совпал с ключом", Kind::Code, Measure::Nominal, 3, flag_);
  Add("ms", "Время ответа, мс", Kind::Integer, Measure::Scale, 7);
  Add("moves", "Движения выбора", Kind::Integer, Measure::Scale, 4);
  Add("position", "Место вопроса в порядке показа", Kind::Integer, Measure::Ordinal, 3);
}

void Table::LongCells(const SurveyRow& row, int item, std::vector<Cell>& out) const {
  out.clear();
  const ItemTexts& set = ItemSetOf(row);
  const ItemInfo& it = set.Items[static_cast<std::size_t>(item)];
  if (options_.Pseudonymise) {
    out.push_back(row.SurveyId.empty()
                      ? Cell{}
                      : TextCell(KeyedCode(options_.Key, "survey", row.SurveyId, 16)));
  } else {
    out.push_back(row.SurveyId.empty() ? Cell{} : TextCell(row.SurveyId));
    out.push_back(TextCell(row.Source));
    out.push_back(row.RegisterRecord > 0 ? NumberCell(row.RegisterRecord) : Cell{});
  }
  out.push_back(NumberCell(item));
  out.push_back(NumberCell(static_cast<int>(it.Scale) + 1));
  out.push_back(NumberCell(it.Keyed));
  // An abandoned survey never reached its items from the one it stopped at.
  const bool reached = !row.AbandonedAt || item < row.AbandonedAt;
  const bool items = row.HasItems && reached, moves = row.HasMoves && reached;
  out.push_back(items ? NumberCell(row.Answer[item]) : Cell{});
  out.push_back(items ? NumberCell(KeyedOf(set, row, item)) : Cell{});
  out.push_back(items ? NumberCell(row.Ms[item]) : Cell{});
  out.push_back(moves ? NumberCell(row.Moves[item]) : Cell{});
  // The station shows the items in their published order.
  out.push_back(items ? NumberCell(item) : Cell{});
}

}  // namespace zexp
