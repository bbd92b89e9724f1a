#pragma once
// Seeded Outlook store items over what the store holds, for the property
// tests of the stored form, the convergence rounds and tarvio-soak-sync. An
// item is one element of tarvio-mapistore's description (platform/mapi/
// MapiJson.h): {"class": ..., "props": {...}, "attachments": [...]}, its
// properties keyed by their known names ("PR_SUBJECT", "NPR_APPT_BUSYSTATUS").
// Items are written straight to the store, not through the Outlook adapter's
// writer, so they hold what the writer never writes: every property the four
// readers read; addresses with parts and as full text only; e-mail slots with
// and without display names; categories differing in case, repeated or
// blank; texts with CR LF, LF and lone CR line ends; every busy status,
// response status and sensitivity; priorities -1, 0, 1 and others;
// reminders set, unset and with only one of their times; recurrences of
// every pattern with changed and deleted occurrences, in the PC's zone or
// with another zone's structure (also at clock times whose date in that zone
// is not the PC's: early mornings far ahead of it, evenings far behind); all-day and timed appointments on and next
// to clock changes. Times an Outlook user sets in local time (an all-day
// start, a birthday, a pattern's clock time) are made in the PC's zone in
// force when the item is made.
//
// Every kind has the same four functions, gathered in a TStoreItemGen, as
// TPhoneRecordGen has for phone records (PhoneRecordGen.h): make an item,
// edit one as an Outlook user would (one to three properties set, changed or
// cleared; of a series also an occurrence changed or deleted, its end moved
// by a day or an occurrence, or one of its week days or its day of the month
// moved by one; on an item as the store describes it, whoever wrote it; the
// label stays), and set and read the label by which the harness tells a record on
// either side: a contact's surname, an appointment's location, a task's and
// a note's subject (what the kind's TPhoneRecordGen reads as the label of the
// record the store reads back).

#include <random>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "core/uSyncTypes.h"

namespace syncharness {

struct TStoreItemGen {
  TSyncType kind;
  // The kind's default folder in a new profile, and its items' class.
  const char* folder;
  const char* itemClass;
  TJson (*make)(std::mt19937& ARng);
  void (*edit)(TJson& AItem, std::mt19937& ARng);
  void (*setLabel)(TJson& AItem, const std::string& ALabel);
  std::string (*label)(const TJson& AItem);
};

// The generator of a kind (every kind has one).
const TStoreItemGen& storeItemGen(TSyncType AKind);

// A description that adds these items to the kind's default folder of the
// default store (for mapi::importProfile and SyncHarness::seedStore).
TJson storeItemsDescription(TSyncType AKind, const std::vector<TJson>& AItems);

// An item's properties as a description written by mapi::exportProfile keys
// them ("Address:0x8083"), keyed by their known names like the generator's
// (the first name of a property known by two).
TJson knownPropNames(const TJson& AProps);

}  // namespace syncharness
