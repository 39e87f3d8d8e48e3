#include "export/ledger.hpp"

namespace zexp {
namespace {

int64_t High(const Key& k) { return static_cast<int64_t>(uint64_t{k[0]} << 32 | k[1]); }

}  // namespace

// One transaction for the whole export: nothing here outlives it. Rows are appended and
// indexed once complete, which is faster than keeping an index up to date.
Ledger::Ledger()
    : db_("CREATE TABLE claims (record_hi INTEGER, record_lo INTEGER, content INTEGER);"
          "CREATE TABLE seen (hi INTEGER, lo INTEGER, source INTEGER, passes INTEGER);"
          "BEGIN"),
      claim_(db_, "INSERT INTO claims VALUES (?1, ?2, ?3)"),
      seen_(db_, "INSERT INTO seen VALUES (?1, ?2, ?3, ?4)") {}

void Ledger::Claim(const Key& record, uint32_t content) {
  claim_.Bind(1, High(record)).Bind(2, record[2]).Bind(3, content).Step();
  claim_.Reset();
}

std::optional<bool> Ledger::Claimed(const Key& record, uint32_t content) {
  // Protocols are read before registers, so the claims are complete when first asked about.
  if (!claimed_) {
    db_.Exec("CREATE INDEX claims_by_record ON claims (record_hi, record_lo, content)");
    claimed_.emplace(
        db_, "SELECT max(content = ?3) FROM claims WHERE record_hi = ?1 AND record_lo = ?2");
  }
  claimed_->Bind(1, High(record)).Bind(2, record[2]).Bind(3, content).Step();
  std::optional<bool> r;
  if (!claimed_->Null(0)) r = claimed_->Int(0) != 0;
  claimed_->Reset();
  return r;
}

void Ledger::Seen(const Key& id, uint32_t source, bool passes) {
  seen_.Bind(1, High(id)).Bind(2, id[2]).Bind(3, source).Bind(4, passes ? 1 : 0).Step();
  seen_.Reset();
}

int64_t Ledger::Seal() {
  // A bare column beside min() comes from the row that has the minimum.
  db_.Exec(
      "CREATE TABLE owners AS SELECT hi, lo, min(source) AS source, passes, 0 AS exported "
      "FROM seen GROUP BY hi, lo;"
      "CREATE UNIQUE INDEX owners_by_id ON owners (hi, lo)");
  int64_t merged = db_.Count("SELECT (SELECT count(*) FROM seen) - (SELECT count(*) FROM owners)");
  db_.Exec("DROP TABLE seen");
  owner_.emplace(db_,
                 "UPDATE owners SET exported = 1 WHERE hi = ?1 AND lo = ?2 AND source = ?3 AND "
                 "passes AND NOT exported");
  return merged;
}

int64_t Ledger::Kept() { return db_.Count("SELECT count(*) FROM owners WHERE passes"); }

bool Ledger::Take(const Key& id, uint32_t source) {
  owner_->Bind(1, High(id)).Bind(2, id[2]).Bind(3, source).Step();
  owner_->Reset();
  return db_.Changes() == 1;
}

}  // namespace zexp
