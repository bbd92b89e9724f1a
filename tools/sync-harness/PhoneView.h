#pragma once
// What each side shows of an appointment, and where the two differ: Outlook's
// occurrences from the item's recurrence (in the series' own clock, turned
// into instants through its time-zone structure, else the PC's zone), the
// phone's from its record as the phone expands it (phonesim::expandSeries).
// The checks compare what a user of each side sees on which date, not only
// the records.

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "platform/mapi/MapiMessage.h"
#include "platform/mapi/RecurrencePattern.h"
#include "tools/phone-sim/SeriesExpansion.h"
#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

// Outlook's occurrences of an appointment that start up to AHorizonMs, by
// start: a series' dates at the pattern's clock time in the series' zone,
// deleted ones left out, changed ones at their exception's times; an all-day
// series' as dates (00:00 UTC); a single appointment's one occurrence as the
// calendar adapter reads its times. Throws mapi::RecurrenceError for a
// recurrence it cannot read.
std::vector<phonesim::ShownOccurrence> outlookShownOccurrences(const mapi::Message& AItem, int64_t AHorizonMs);

// A series whose occurrences a phone's recurrence values cannot carry onto
// the PC's dates exactly, given how many days the first occurrence's PC date
// lies after its date in the series' own zone (APcDateShift, -1..1). The
// cases are listed in README.md (whole-run soak).
bool seriesLeftOut(const mapi::PatternValues& AValues, int APcDateShift);

struct ShownFinding {
  enum Kind {
    OffDate,  // an occurrence on one side without one on the other on its PC date, or within the two hours the clocks may move it
    Stray,    // a phone exception row that names no occurrence of the phone's expansion
    Left,     // an off-date occurrence of a series seriesLeftOut names
  };
  Kind kind;
  std::string text;  // the record's label and the occurrence
  friend auto operator<=>(const ShownFinding&, const ShownFinding&) = default;
};

// Compares what Outlook shows of AItem with what the phone shows of its
// record ({"master","slaves"} as the phone holds it), up to three years after
// the first occurrence and at most 400 of Outlook's occurrences; occurrences
// in the last two days before that horizon are not compared.
std::vector<ShownFinding> compareShown(const mapi::Message& AItem, const TJson& APhoneRecord,
                                       const std::string& ALabel);

// compareShown over every calendar item of the harness's store that has one
// phone record of its label (records marked deleted left out).
std::vector<ShownFinding> calendarShownFindings(SyncHarness& AHarness);

}  // namespace syncharness
