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
// HarnessRecords.h), nor a store value that no user's edit of the round
// explains (movedOutlookValues): no property may change of an item whose
// record no user changed since the last round's runs, or whose change the
// mode does not carry into the store (in mode 1 none; in mode 0 the store's
// user's only in a round that took a settling run, see below), and none
// beside a carried edit without changing what the item reads as. A kind
// joins the rounds when it has a generator.
// Edits stand: after every round, each edit of a calendar record's times or
// recurrence (timesEdits, HarnessRecords.h) made on the side the mode syncs
// from since the last round's runs (in mode 0 on either side, of a record
// the other side's user left alone; the store's in mode 1, the phone's in
// mode 2) must be on both sides as the compare sees them. An edit undone
// leaves the sides equal, so the other checks cannot see it; it is counted
// (editsUndone), not failed.
// Used by the end-to-end test and by tarvio-soak-sync.
//
// One case takes a second run to settle: the store's user removes a value
// behind which the phone holds another of the same place (two mobiles, the
// store shows the last; two reminders; categories differing in case). The
// run removes the phone's row the store's value came from; the phone's other
// value then shows through, and the next run carries it over. Such rounds
// are counted (settlingRuns), not failed; a round whose sides still differ
// after that run fails.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/sync-harness/HarnessRecords.h"
#include "tools/sync-harness/PhoneView.h"
#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

class ConvergenceRounds {
 public:
  // A fresh harness with the kinds in AMode and three records of each on each side.
  ConvergenceRounds(int AMode, uint32_t ASeed, std::vector<TSyncType> AKinds = {stContact});
  ~ConvergenceRounds();

  // One round: a run, the checks, then random edits on both sides for the
  // next round. Returns "" or what went wrong with the sides. Values
  // rewritten or moved are not counted as wrong here (the sides agree, and
  // the round goes on to its edits): they are counted below and described
  // in lastRoundFindings.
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
  // Store values changed that no user changed, in the last round, in all
  // rounds so far, and in all rounds of one kind.
  int lastRoundMoves() const { return lastRoundMoves_; }
  int moves() const { return moves_; }
  int moves(TSyncType AKind) const;
  // The values rewritten and moved in the last round, each with the record
  // or item it is on; "" when none.
  const std::string& lastRoundFindings() const { return lastRoundFindings_; }
  // What the phone shows of each calendar record against what Outlook shows
  // of its item (PhoneView.h), checked after every run of a round (a finding
  // seen after several runs of one round counts once), in the last round and
  // in all rounds so far: occurrences on a date the other side shows none
  // on, the phone's exception rows that name no occurrence, and the
  // off-date occurrences of series a phone's values cannot carry
  // (seriesLeftOut), counted apart. Described in lastRoundFindings.
  int lastRoundOffDates() const { return lastRoundShown_[0]; }
  int offDates() const { return shown_[0]; }
  int lastRoundStrayRows() const { return lastRoundShown_[1]; }
  int strayRows() const { return shown_[1]; }
  int lastRoundLeftOffDates() const { return lastRoundShown_[2]; }
  int leftOffDates() const { return shown_[2]; }
  // Edits of calendar records' times and recurrence that the round's runs
  // undid or did not carry (see above), in the last round (also one that
  // failed, once its runs ended) and in all rounds so far. Described in
  // lastRoundFindings.
  int lastRoundEditsUndone() const { return lastRoundUndone_; }
  int editsUndone() const { return undone_; }

 private:
  void shake(TSyncType AKind);
  std::string freshLabel();
  TJson freshRecord(TSyncType AKind);
  TJson freshStoreItem(TSyncType AKind);
  // What is wrong with the two sides of every kind after a run; "" when nothing.
  std::string sidesProblem();
  // The labels of the records a user of each side changed (added, edited or
  // removed) since the last round's runs, from the store's items and the
  // phone's records by label as they are now.
  struct EditedRecords {
    std::set<std::string> store, phone;
  };
  // Adds what the calendar's two sides show differently now to the round's findings.
  void checkShown();
  // Counts the edits that the sides do not both hold now, from the sides as
  // loaded after the round's runs, and adds them to the round's findings.
  void checkEdits(const std::vector<TimesEdit>& AEdits, const PhoneRows& APhone, const OutlookItems& AStore);
  EditedRecords editedRecords(TSyncType AKind, const OutlookItems& AStore,
                              const std::map<std::string, TJson>& APhone) const;

  int mode_;
  std::vector<TSyncType> kinds_;
  std::mt19937 rng_;
  int serial_ = 0;
  int rounds_ = 0;
  int settlingRuns_ = 0;
  int lastRoundRewrites_ = 0;
  int rewrites_ = 0;
  int lastRoundMoves_ = 0;
  int moves_ = 0;
  std::map<TSyncType, int> movesByKind_;
  std::string lastRoundFindings_;
  std::set<ShownFinding> roundShown_;
  int lastRoundShown_[3] = {0, 0, 0};  // by ShownFinding::Kind
  int shown_[3] = {0, 0, 0};
  int lastRoundUndone_ = 0;
  int undone_ = 0;
  // Both sides as the last round's runs left them, for the next round's edited records.
  std::map<TSyncType, OutlookItems> storeAtEnd_;
  std::map<TSyncType, std::map<std::string, TJson>> phoneAtEnd_;
  std::map<TSyncType, PhoneRows> phoneRowsAtEnd_;
  std::vector<std::string> settlingNotes_;
  std::unique_ptr<SyncHarness> harness_;
};

}  // namespace syncharness
