#pragma once
// Records of any kind on both sides of a harness, told apart by the label of
// their kind's generator (PhoneRecordGen.h): the phone's through the
// simulator's model (the phone user's edits), the store's through the kind's
// own Outlook adapter (what a store user's edit leaves on the item is what
// the writer leaves). The helpers raise std::runtime_error when an edit fails
// or the kind has no generator.

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "core/uSyncTypes.h"
#include "tools/sync-harness/PhoneRecordGen.h"
#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

// One side of a kind as the compare sees it: label -> the fingerprints of
// the records with that label (one each, unless the side holds duplicates).
using SideFingerprints = std::map<std::string, std::vector<std::string>>;

struct KindSides {
  SideFingerprints outlook;
  // In the stored form; records marked deleted left out. Where a label's
  // records hold exactly what the reader gives for the store's (the values
  // a run writes to the phone), their fingerprints as the phone holds them.
  SideFingerprints phone;
  // Each record's values as loaded, by label (for reports).
  std::map<std::string, std::string> outlookValues, phoneValues;
};
// Loads both sides of a kind through its adapters, as a run loads them.
KindSides loadSides(SyncHarness& AHarness, TSyncType AKind);
// What differs between two sides, "" when nothing ("store"/"phone" name them).
std::string sideDifference(const SideFingerprints& AOutlook, const SideFingerprints& APhone,
                           const std::string& AOutlookName = "store", const std::string& APhoneName = "phone");

// Phone side: records not marked deleted, by label.
std::vector<std::string> phoneLabels(SyncHarness& AHarness, TSyncType AKind);
int64_t phoneAddRecord(SyncHarness& AHarness, TSyncType AKind, const TJson& AValues);
void phoneEditRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng);
void phoneDeleteRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, bool ASoft);

// Store side, through the kind's Outlook adapter.
std::vector<std::string> outlookLabels(SyncHarness& AHarness, TSyncType AKind);
void outlookAddRecord(SyncHarness& AHarness, TSyncType AKind, const TJson& AValues);
void outlookEditRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng);
void outlookDeleteRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel);

// Store side, straight to the store as another program or the store's own
// user leaves it: an item of the kind's store generator (StoreItemGen.h), and
// that generator's edit of the item of a record, whoever wrote the item.
void outlookAddStoreItem(SyncHarness& AHarness, TSyncType AKind, const TJson& AItem);
void outlookEditStoreItem(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng);

// The phone's values of a kind by record and row: each record's master under
// row id 0, each data row under its own id; "raw" as the phone holds them,
// "formed" as the compare sees them (the stored form of the kind's Outlook
// adapter; a row with no place in the store is not there). Records marked
// deleted are left out.
struct PhoneRows {
  using Key = std::pair<int64_t, int64_t>;
  std::map<Key, TJson> raw, formed;
};
PhoneRows phoneRows(SyncHarness& AHarness, TSyncType AKind);
// The phone's values that differ between two snapshots while their stored
// form does not: a value the sync rewrote though neither side's user changed
// it (no user's change of the store reaches a value the compare does not
// see). A value the phone derives from its row's others (a formatted
// address, a normalized number) counts only when the row's stored form stayed
// the same, and so does an empty value the form fills from the row's others
// (an e-mail's display name) given as the form shows it; a series' count or
// end date counts only when neither changed in its stored form. Rows present
// in both, the engine's keys left out. One line per value with both rows as
// the phone held them; ACount: how many.
std::string rewrittenPhoneValues(const PhoneRows& ABefore, const PhoneRows& AAfter, int& ACount);

// The phone's records of a kind not marked deleted, by label, as the phone
// holds them ({"master": ..., "slaves": [...]}).
std::map<std::string, TJson> phoneValuesByLabel(SyncHarness& AHarness, TSyncType AKind);

// One store item of a kind: its label, the item as the store reads it back
// (tarvio-mapistore's description: "class", "props" by key, "attachments"),
// and its values as the kind's Outlook adapter reads them (what the compare
// sees).
struct OutlookItem {
  std::string label;
  TJson stored;
  std::string read;
};
// The store's items of a kind by entry id (upper-case hex).
using OutlookItems = std::map<std::string, OutlookItem>;
OutlookItems outlookItems(SyncHarness& AHarness, TSyncType AKind);
// The properties of an item after the kind's Outlook adapter writes the
// item's own values back to it as a run's update does (its master as read,
// no rows): what a write beside an edit changes that no edit asks for. Made
// on a copy of the item, which is removed again.
TJson outlookOwnValuesWritten(SyncHarness& AHarness, TSyncType AKind, const OutlookItem& AItem);
// The store's values that differ between two snapshots of a kind though no
// user changed them. An item whose label is not in ACarried (no user of
// either side changed its record, or the mode carries no such change into
// the store): every property that changed. An item whose record's change the
// run may carry: every property that changed while the item's values as read
// stayed the same; else every property the item held that changed to what
// AOwnValuesWritten (outlookOwnValuesWritten) gives it, which the write makes
// whatever the edit (one the item did not hold is derived by the write from
// its others, as Outlook derives a display name). A value held empty ("",
// [], false) is one not held, and numbers are read to 15 significant digits.
// The attachments count as one value; the modification time, which every
// save moves on, is left out; items in only one snapshot are left out. One
// line per value; ACount: how many.
std::string movedOutlookValues(const OutlookItems& ABefore, const OutlookItems& AAfter,
                               const std::set<std::string>& ACarried,
                               const std::function<TJson(const OutlookItem&)>& AOwnValuesWritten, int& ACount);

// A kind's records by label as the compare sees them ({"master","slaves"}):
// the store's as its adapter reads them (OutlookItem::read), the phone's in
// the stored form (PhoneRows::formed).
std::map<std::string, TJson> outlookRecordsRead(const OutlookItems& AItems);
std::map<std::string, TJson> phoneRecordsFormed(const PhoneRows& ARows, TSyncType AKind);

// A user's edit of when a calendar record happens: its times and recurrence
// values as the compare sees them, on the side it was made on.
struct TimesEdit {
  std::string label;
  bool onPhone = false;
  std::vector<std::string> keys;  // the values the edit changed
  TJson before, after;            // the record's times and recurrence values before and after it
};
// The edits of calendar records' times and recurrence between two snapshots
// of one side (records by label as the compare sees them): the records in
// both whose start, end, all-day flag or recurrence values differ as their
// fingerprint reads them (a value the record's recurrence type does not use
// is no edit).
std::vector<TimesEdit> timesEdits(const std::map<std::string, TJson>& ABefore,
                                  const std::map<std::string, TJson>& AAfter, bool AOnPhone);
// The edits that a side does not hold as the compare sees it (records by
// label, after the round's runs): the edit undone on its own side, not
// carried to the other, or the record gone. One entry per edit with both
// records; ACount: how many.
std::string undoneEdits(const std::vector<TimesEdit>& AEdits, const std::map<std::string, TJson>& AOutlook,
                        const std::map<std::string, TJson>& APhone, int& ACount);

}  // namespace syncharness
