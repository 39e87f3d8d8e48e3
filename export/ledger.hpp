// What the export must remember of every survey between its two passes: which source owns
// it, and which register records the protocols name. Kept in a scratch database, so memory
// does not grow with the number of surveys.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "export/scratch_db.hpp"

namespace zexp {

// 96 bits of SHA-256 of an id (a chance collision among a million surveys is about 1 in 10^16).
using Key = std::array<uint32_t, 3>;

class Ledger {
 public:
  Ledger();
  // A protocol names register record `record` holding `content` (particulars and scores).
  void Claim(const Key& record, uint32_t content);
  // Whether a protocol names the record: none (nullopt), with the same content (true) or other
  // content (false).
  std::optional<bool> Claimed(const Key& record, uint32_t content);
  // The first pass met survey id in source. The first source that holds a survey owns it.
  void Seen(const Key& id, uint32_t source, bool passes);
  // After the first pass: the copies merged into the survey of an earlier source.
  int64_t Seal();
  // The surveys the filters keep, once each.
  int64_t Kept();
  // The second pass: true, once, when this source owns the survey and the filters keep it.
  bool Take(const Key& id, uint32_t source);

 private:
  ScratchDb db_;
  ScratchDb::Query claim_, seen_;
  std::optional<ScratchDb::Query> claimed_;  // once every claim is in, indexed
  std::optional<ScratchDb::Query> owner_;    // after the first pass
};

}  // namespace zexp
