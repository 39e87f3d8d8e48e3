// What the export learns beside the table from each survey it writes: the summary, the
// counts the codebook gives, and the sums of local norms. Sums and counts only.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/codebook.hpp"
#include "export/inventory.hpp"
#include "export/norms.hpp"
#include "export/summary.hpp"
#include "export/validity.hpp"

namespace zexp {

struct AnalysesOptions {
  bool Summary = false;
  bool Norms = false;  // gather local norms
  bool NormsWithFlagged = false;
  int MinGroup = norms::kDefaultMinGroup;
};

class Analyses {
 public:
  explicit Analyses(const AnalysesOptions& o);
  // A survey written from source number `source`.
  void Add(uint32_t source, const SurveyRow& row, const Flags& flags);
  const Summary& Summed() const { return summary_; }
  // sourceNames[i] names source i.
  CodebookFacts Facts(const Table& table, const std::vector<std::string>& sourceNames,
                      const std::string& normsFile) const;
  // The norms of the surveys added; false and why when no group reaches the minimum.
  bool BuildNorms(norms::Norms& n, std::string& error) const;

 private:
  AnalysesOptions o_;
  Summary summary_;
  norms::Builder builder_;
  std::vector<int64_t> perSource_;
  std::vector<std::pair<ItemSetId, int64_t>> itemSets_;
  std::optional<ItemSetId> normsSet_;
  int64_t flagged_ = 0, noItems_ = 0, otherSet_ = 0, noAge_ = 0;
  int64_t used_ = 0, firstMs_ = 0, lastMs_ = 0;
  std::array<int64_t, 5> flagCounts_{};
};

}  // namespace zexp
