#pragma once
// Seeded random rounds over whole runs: records drawn from the kinds'
// generators (PhoneRecordGen.h) added, edited, deleted and soft-deleted on
// both sides, the store's also as items and edits of the store-item
// generator (StoreItemGen.h) written straight to the store, and one record
// edited on both sides, with the mode's invariant checked after every round.
// Mode 0 (deletion policy 3): both sides hold the same records as the compare
// sees them (the phone's in the stored form); mode 1: the phone mirrors the
// store, which the run leaves as it was; mode 2: the other way round. Every
// round ends with a run that plans nothing, and in none of its runs may a
// phone value change whose stored form stays the same (a value no user
// changed that round, rewritten by the sync: rewrittenPhoneValues,
// HarnessRecords.h). A kind joins the rounds when it has a generator. Used by
// the end-to-end test and by tarvio-soak-sync.
//
// One case takes a second run to settle: the store's user removes a value
// behind which the phone holds another of the same place (two mobiles, the
// store shows the last; two reminders; categories differing in case). The
// run removes the phone's row the store's value came from; the phone's other
// value then shows through, and the next run carries it over. Such rounds
// are counted (settlingRuns), not failed; a round whose sides still differ
// after that run fails.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

class ConvergenceRounds {
 public:
  // A fresh harness with the kinds in AMode and three records of each on each side.
  ConvergenceRounds(int AMode, uint32_t ASeed, std::vector<TSyncType> AKinds = {stContact});
  ~ConvergenceRounds();

  // One round: a run, the checks, then random edits on both sides for the
  // next round. Returns "" or what went wrong. A round whose only fault is
  // phone values rewritten goes on to its edits (the sides agree).
  std::string round();
  SyncHarness& harness() { return *harness_; }
  int rounds() const { return rounds_; }
  // Runs made beyond the first of a round to settle it (see above).
  int settlingRuns() const { return settlingRuns_; }
  // What differed before each such run.
  const std::vector<std::string>& settlingNotes() const { return settlingNotes_; }
  // Phone values rewritten in the last round, and in all rounds so far.
  int lastRoundRewrites() const { return lastRoundRewrites_; }
  int rewrites() const { return rewrites_; }

 private:
  void shake(TSyncType AKind);
  std::string freshLabel();
  TJson freshRecord(TSyncType AKind);
  TJson freshStoreItem(TSyncType AKind);
  // What is wrong with the two sides of every kind after a run; "" when nothing.
  std::string sidesProblem();

  int mode_;
  std::vector<TSyncType> kinds_;
  std::mt19937 rng_;
  int serial_ = 0;
  int rounds_ = 0;
  int settlingRuns_ = 0;
  int lastRoundRewrites_ = 0;
  int rewrites_ = 0;
  std::vector<std::string> settlingNotes_;
  std::unique_ptr<SyncHarness> harness_;
};

}  // namespace syncharness
