#pragma once
// Seeded random rounds over whole contact runs: adds, edits, deletions and
// soft deletions on both sides, and edits of one record on both sides, with
// the mode's invariant checked after every run. Mode 0 (deletion policy 3):
// both sides hold the same contacts afterwards; mode 1: the phone mirrors the
// store, which the run leaves as it was; mode 2: the other way round. In every
// mode a second run right after queues nothing. Used by the end-to-end test
// and by tarvio-soak-sync.

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

class ConvergenceRounds {
 public:
  // A fresh harness with contacts in AMode and three contacts on each side.
  ConvergenceRounds(int AMode, uint32_t ASeed);
  ~ConvergenceRounds();

  // One round: a run, the checks, then random edits on both sides for the
  // next round. Returns "" or what went wrong.
  std::string round();
  SyncHarness& harness() { return *harness_; }
  int rounds() const { return rounds_; }

 private:
  void shake();

  int mode_;
  std::mt19937 rng_;
  int serial_ = 0;
  int rounds_ = 0;
  std::unique_ptr<SyncHarness> harness_;
};

}  // namespace syncharness
