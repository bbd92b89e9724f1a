#pragma once
// What a phone's calendar shows of a calendar record ({"master","slaves"} as
// the simulator stores it): the record's series expanded in the phone's own
// zone, taken to be the PC's (mapi::LocalZone::current()), with the
// occurrences its exception rows name hidden or moved. The simulator itself
// never expands a series; the checks use this to see what the phone shows.
// The rules are listed in README.md ("What the phone shows of a series").
// Pure: reads the zone, no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "base/uJson.h"

namespace phonesim {

struct ShownOccurrence {
  int64_t startMs = 0, endMs = 0;  // Unix ms; an all-day occurrence: its date at 00:00 UTC
  bool changed = false;            // shown at an exception row's times
  bool allDay = false;
  friend bool operator==(const ShownOccurrence&, const ShownOccurrence&) = default;
};

// The occurrences that start up to AHorizonMs (inclusive), ordered by start.
// Exception rows that name an occurrence after the horizon are left out;
// a row that names no occurrence of the expansion is listed in AStrayRows
// (its original instant as decimal text) and, unless it cancels, still shows.
std::vector<ShownOccurrence> expandSeries(const TJson& AMaster, const TJson& ASlaves, int64_t AHorizonMs,
                                          std::vector<std::string>* AStrayRows = nullptr);

}  // namespace phonesim
