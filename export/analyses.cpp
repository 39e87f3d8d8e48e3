/*
 * Collects, survey by survey, the counts and sums that the codebook, the summary and the local
 * norms need. Add takes one written survey at a time: the source and item set counts and the
 * summary see it first, then the norms part may turn it away and count why. Facts and BuildNorms
 * only read what Add left, so their results are complete only after the last Add.
 */
#include "export/analyses.hpp"

#include <algorithm>

#include "platform/utc.hpp"

namespace zexp {

Analyses::Analyses(const AnalysesOptions& o) : o_(o), builder_(norms::DefaultBands(), o.MinGroup) {}

void Analyses::Add(uint32_t source, const SurveyRow& row, const Flags& flags) {
  if (perSource_.size() <= source) perSource_.resize(source + 1, 0);
  ++perSource_[source];
  const ItemTexts& set = ItemSetOf(row);
  ItemSetId id = ItemSetIdOf(row);
  // A linear search keeps the sets in the order they were first met, which is the order the
  // codebook lists them in.
  auto seen = std::find_if(itemSets_.begin(), itemSets_.end(),
                           [&](const auto& p) { return p.first == id; });
  if (seen == itemSets_.end())
    itemSets_.emplace_back(id, 1);
  else
    ++seen->second;
  if (o_.Summary) summary_.Add(row, flags);
  if (!o_.Norms) return;
  const std::optional<bool>* f[] = {&flags.LieHigh, &flags.TooFast, &flags.LongRun, &flags.AllSame,
                                    &flags.Retest};
  bool flagged = false;
  // A survey with two flags raises two counters here but flagged_ only once; k must follow the
  // same flag order as names in BuildNorms.
  for (int k = 0; k < 5; ++k)
    if (f[k]->value_or(false)) {
      flagged = true;
      ++flagCounts_[k];
    }
  // The early returns leave a survey out under the first reason that fits, so none is counted
  // under two of them.
  if (flagged && !o_.NormsWithFlagged) return void(++flagged_);
  if (!row.HasItems) return void(++noItems_);
  // A register record tells no set: it joins the norms of the set the protocols showed.
  if (id.Known()) {
    if (!normsSet_) normsSet_ = id;
    if (!(*normsSet_ == id)) return void(++otherSet_);
  }
  int age = AgeAtSurvey(row);
  // Not a reason to leave: the survey still goes to the builder, with its negative age.
  if (age < 0) ++noAge_;
  const char* sex = row.Male ? "М" : "Ж";
  std::array<std::vector<int>, 3> keyed;
  for (int i = 1; i <= kItems; ++i)
    keyed[static_cast<std::size_t>(set.Items[static_cast<std::size_t>(i)].Scale)].push_back(
        KeyedOf(set, row, i));
  for (norms::Scale s : {norms::Scale::E, norms::Scale::N, norms::Scale::L})
    builder_.Add(s, sex, age, keyed[static_cast<std::size_t>(s)]);
  if (row.HasTimes) {
    // used_ counts only surveys with times; while it is 0 the first one sets both ends, or the
    // initial 0 would stay as the earliest.
    if (used_ == 0 || row.StartedUtcMs < firstMs_) firstMs_ = row.StartedUtcMs;
    if (used_ == 0 || row.StartedUtcMs > lastMs_) lastMs_ = row.StartedUtcMs;
    ++used_;
  }
}

CodebookFacts Analyses::Facts(const Table& table, const std::vector<std::string>& sourceNames,
                              const std::string& normsFile) const {
  CodebookFacts f;
  f.Data = &table;
  for (std::size_t i = 0; i < sourceNames.size() && i < perSource_.size(); ++i)
    if (perSource_[i] > 0) f.Sources.emplace_back(sourceNames[i], perSource_[i]);
  f.ItemSets = itemSets_;

  f.NormsFile = normsFile;
  return f;
}

bool Analyses::BuildNorms(norms::Norms& n, std::string& error) const {
  n = norms::Norms{};
  ItemSetId set = normsSet_.value_or(ItemSetId{BuiltinItemSet().Name, BuiltinItemSet().Sha256});
  n.item_set_name = set.Name;
  n.item_set_sha256 = set.Sha256;
  if (used_ > 0) {
    n.first_utc = plat::UtcText(firstMs_, plat::UtcPrecision::Second);
    n.last_utc = plat::UtcText(lastMs_, plat::UtcPrecision::Second);
  }
  auto add = [&](int64_t count, const std::string& what) {
    if (count > 0)
      n.excluded += (n.excluded.empty() ? "" : "; ") + std::to_string(count) + " " + what;
  };
  std::string flagged;
  const char* names[] = {"lie_high", "too_fast", "long_run", "all_same", "retest"};
  for (int k = 0; k < 5; ++k)
    if (flagCounts_[k] > 0)
      flagged += (flagged.empty() ? "" : ", ") + std::string(names[k]) + " " +
                 std::to_string(flagCounts_[k]);
  // With flagged surveys let in, flagged_ stays 0 and add drops this entry, whatever flagCounts_
  // holds.
  add(flagged_, "surveys with validity flags (" + flagged + ")");
  add(noItems_, "surveys without their item answers");
  add(otherSet_, "surveys of another item set");
  add(noAge_, "surveys without an age, in the norms of their sex only");
  return builder_.Build(n, error);
}

}  // namespace zexp
