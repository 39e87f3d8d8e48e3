// The codebook that travels with the data: every column, every item with its key, the level
// bands, the validity rules with this export's thresholds, the item sets and the sources.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "export/inventory.hpp"
#include "export/summary.hpp"
#include "export/table.hpp"

namespace zexp {

struct CodebookFacts {
  const Table* Data = nullptr;
  std::vector<std::pair<std::string, int64_t>> Sources;  // file, surveys exported from it
  std::vector<std::pair<ItemSetId, int64_t>> ItemSets;   // set, surveys that showed it
  std::string NormsFile;                                 // applied norms, or empty
  std::map<std::string, const ItemTexts*> Texts;         // by ItemSetKey; null where not held
};

struct CodebookSection {
  std::string Title;
  std::string Note;  // a paragraph before the table, or empty
  TextTable Rows;    // header first
};

std::vector<CodebookSection> Codebook(const CodebookFacts& f);
std::string CodebookMarkdown(const std::vector<CodebookSection>& sections);
// One sheet: each section's title, its note, its table, then a blank row.
TextTable CodebookSheet(const std::vector<CodebookSection>& sections);

}  // namespace zexp
