#include "tools/sync-harness/PhoneView.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "base/LocalZone.h"
#include "base/WallTime.h"
#include "outlook/uGlobalOutlook.h"
#include "outlook/uSyncAdapterOutlookCalendar.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "tools/sync-harness/HarnessRecords.h"

namespace syncharness {

namespace {

using mapi::WallTime;
using phonesim::ShownOccurrence;

constexpr int64_t kClockChangesMs = 2 * 3600000;
constexpr int64_t kDayMs = WallTime::kMsPerDay;
constexpr int64_t kHorizonDays = 3 * 365 + 1;
constexpr size_t kMaxOccurrences = 400;
constexpr int64_t kIgnoredTailMs = 2 * kDayMs;

const mapi::LocalZone& pcZone() { return mapi::LocalZone::current(); }

// An appointment's series as the store keeps it.
struct StoreSeries {
  bool allDay = false;
  std::optional<std::string> tz;  // NPR_TIMEZONESTRUCT when present
  mapi::RecurrenceModel model;
  mapi::AppointmentRecurrence blob;
};

std::optional<StoreSeries> storeSeries(const mapi::Message& AItem) {
  if (!AItem.getBoolean(mapi::NPR_APPT_ISRECURRING)) return std::nullopt;
  StoreSeries s;
  s.allDay = AItem.getBoolean(mapi::NPR_APPT_ALLDAYEVENT);
  if (AItem.hasProp(mapi::NPR_TIMEZONESTRUCT)) s.tz = AItem.getBinary(mapi::NPR_TIMEZONESTRUCT);
  const std::string blob = AItem.getBinary(mapi::NPR_APPT_RECUR);
  s.blob = mapi::decodeRecurrence(blob);
  s.model = mapi::RecurrenceModel::fromBlob(blob, s.allDay);
  return s;
}

// A series clock time as an instant, as the calendar adapter reads it.
WallTime instantOf(const StoreSeries& s, WallTime ALocal) {
  return s.tz ? mapi::timeZoneToUTC(ALocal, *s.tz).value : pcZone().toUtc(ALocal);
}

std::vector<ShownOccurrence> seriesOccurrences(const StoreSeries& s, int64_t AHorizonMs) {
  const mapi::PatternValues& v = s.model.values;
  std::map<int64_t, const mapi::RecurrenceException*> exceptions;  // by original date
  for (int i = 0; i < s.model.exceptions.Count(); ++i) {
    const mapi::RecurrenceException& e = s.model.exceptions.Item(i);
    exceptions[e.OriginalStartDate().daysSince1970()] = &e;
  }
  std::vector<ShownOccurrence> out;
  mapi::OccurrenceEnumerator dates(s.blob);
  while (const std::optional<WallTime> date = dates.next()) {
    const WallTime start = s.allDay ? *date : instantOf(s, *date + v.StartTime);
    if (start.unixMs() > AHorizonMs) break;
    auto e = exceptions.find(date->daysSince1970());
    if (e == exceptions.end()) {
      out.push_back({start.unixMs(), start.addMinutes(v.Duration).unixMs(), false, s.allDay});
      continue;
    }
    if (e->second->Deleted()) continue;
    const bool allDay = e->second->AllDayChanged() ? e->second->AllDay() : s.allDay;
    // The pattern keeps an all-day exception's end date inclusive.
    const WallTime from = e->second->StartDate() + e->second->StartTime();
    const WallTime to = e->second->EndDate() + e->second->EndTime();
    if (allDay)
      out.push_back({from.datePart().unixMs(), to.datePart().addDays(1).unixMs(), true, true});
    else
      out.push_back({instantOf(s, from).unixMs(), instantOf(s, to).unixMs(), true, false});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ShownOccurrence& a, const ShownOccurrence& b) { return a.startMs < b.startMs; });
  return out;
}

// The date a user of either side sees an occurrence on: a timed one's on the
// PC's clock, an all-day one's own.
int64_t shownDate(const ShownOccurrence& o) {
  const WallTime t = WallTime::fromUnixMs(o.startMs);
  return (o.allDay ? t : pcZone().toLocal(t)).daysSince1970();
}

std::string shownText(const ShownOccurrence& o) {
  const WallTime t = WallTime::fromUnixMs(o.startMs);
  return o.allDay ? t.text().substr(0, 10) + " (all day)" : pcZone().toLocal(t).text().substr(0, 16) + " (PC clock)";
}

// One occurrence as both sides show it: on the same date, or for timed ones
// within what the phone's copy cannot carry: after a change of the clocks in
// one of the two zones, an hour (two where they change in opposite
// directions), which near midnight may be the next or the day before.
bool sameShown(const ShownOccurrence& a, const ShownOccurrence& b) {
  if (a.allDay || b.allDay) return shownDate(a) == shownDate(b);
  return std::abs(a.startMs - b.startMs) <= kClockChangesMs;
}

// How a pattern type reads in a finding.
std::string patternText(const mapi::PatternValues& v) {
  switch (v.RecurrenceType) {
    case mapi::rtDaily: return "daily";
    case mapi::rtEveryWeekday: return "every weekday";
    case mapi::rtWeekly: return "weekly";
    case mapi::rtMonthly: return "monthly on day " + std::to_string(v.DayOfMonth);
    case mapi::rtMonthNth: return "monthly on the Nth weekday";
    case mapi::rtYearly: return "yearly on " + std::to_string(v.Month) + "/" + std::to_string(v.DayOfMonth);
    case mapi::rtYearNth: return "yearly on the Nth weekday";
  }
  return "type " + std::to_string(v.RecurrenceType);
}

// Both sides' values behind a record's findings, for the first of them.
std::string sidesText(const std::optional<StoreSeries>& ASeries, const TJson& APhoneRecord) {
  TJson phone = TJson::object();
  const TJson& master = jsonObj(APhoneRecord, "master");
  for (auto it = master.begin(); it != master.end(); ++it)
    if (it.key() == "dtstart" || it.key() == "dtend" || it.key() == "allDay" || it.key().starts_with("rrule_"))
      phone[it.key()] = *it;
  phone["dtstart"] = pcZone().toLocal(WallTime::fromUnixMs(jsonInt64(master, "dtstart"))).text();
  for (const TJson& row : jsonArr(APhoneRecord, "slaves"))
    if (jsonStr(row, "mimetype") == "exception")
      phone["exceptions"].push_back(
          {jsonAsText(row.contains("originalInstanceTime") ? row["originalInstanceTime"] : TJson()),
           jsonInt(row, "eventStatus"), jsonInt64(row, "dtstart")});
  std::string out = "\n    phone record " + jsonWrite(phone);
  if (!ASeries) return out + "\n    Outlook: a single appointment";
  const mapi::PatternValues& v = ASeries->model.values;
  TJson outlook = {{"start", (v.StartDate.datePart() + v.StartTime).text()},
                   {"zone", ASeries->tz ? "structure" : "PC"},
                   {"type", v.RecurrenceType},
                   {"interval", v.Interval},
                   {"weekDays", v.WeekDays >> mapi::kWeekDayShift},
                   {"weekDay", v.WeekDay >> mapi::kWeekDayShift},
                   {"dayOfMonth", v.DayOfMonth},
                   {"xth", v.Xth},
                   {"month", v.Month},
                   {"endType", v.RecurrenceEndType},
                   {"count", v.OccurrenceCount},
                   {"endDate", v.EndDate.text()}};
  for (int i = 0; i < ASeries->model.exceptions.Count(); ++i) {
    const mapi::RecurrenceException& e = ASeries->model.exceptions.Item(i);
    outlook["exceptions"].push_back({e.OriginalStartDate().text(), e.Deleted(), (e.StartDate() + e.StartTime()).text()});
  }
  return out + "\n    Outlook series (its own clock) " + jsonWrite(outlook);
}

}  // namespace

std::vector<ShownOccurrence> outlookShownOccurrences(const mapi::Message& AItem, int64_t AHorizonMs) {
  if (const std::optional<StoreSeries> s = storeSeries(AItem)) return seriesOccurrences(*s, AHorizonMs);
  auto t = TSyncAdapterOutlookCalendar::readAppointmentTimes(AItem);
  if (t.allDay) {
    t.start = pcZone().toLocal(t.start).datePart();
    t.end = pcZone().toLocal(t.end).datePart();
  }
  if (t.start.unixMs() > AHorizonMs) return {};
  return {{t.start.unixMs(), t.end.unixMs(), false, t.allDay}};
}

// The series a phone's values cannot carry onto the PC's dates: the PC's
// date of an occurrence lies APcDateShift days from its date in the series'
// zone, and the phone's rule (built from PC dates) then misses some of
// Outlook's occurrences. Mirrors the list in README.md (whole-run soak).
bool seriesLeftOut(const mapi::PatternValues& v, int APcDateShift) {
  const int d = APcDateShift;
  const int day = v.DayOfMonth;
  switch (v.RecurrenceType) {
    case mapi::rtMonthNth:
    case mapi::rtYearNth:
      // The Nth weekday a day on is not the Nth of the day after.
      return d != 0;
    case mapi::rtMonthly:
      // Outlook shows day 29..31 on the last day of a month without it; a
      // phone skips such months. A day on, the 31st (each month's last day
      // in Outlook) becomes the 1st; a day back, the 1st becomes each
      // month's last day.
      if (d == 0) return day >= 29;
      if (d == 1) return !(day <= 27 || day == 31);
      if (d == -1) return !(day >= 2 && day <= 28);
      return true;
    case mapi::rtYearly:
      if (v.Month == 2 && day == 29) return true;
      if (d == 1) return v.Month == 2 && day == 28;
      if (d == -1) return v.Month == 3 && day == 1;
      return false;
    case mapi::rtWeekly: {
      // A Sunday moved back or a Saturday moved on lands in another week,
      // which a series of every other week or more does not have.
      const int days = v.WeekDays >> mapi::kWeekDayShift;
      if (v.Interval <= 1 || std::popcount(static_cast<unsigned>(days)) < 2) return false;
      return (d == -1 && (days & 1)) || (d == 1 && (days & 64));
    }
    default: return false;
  }
}

std::vector<ShownFinding> compareShown(const mapi::Message& AItem, const TJson& APhoneRecord,
                                       const std::string& ALabel) {
  const std::optional<StoreSeries> series = storeSeries(AItem);
  // One horizon for both sides: three years after Outlook's first
  // occurrence, or its 400th occurrence when that comes sooner.
  WallTime first = TSyncAdapterOutlookCalendar::readAppointmentTimes(AItem).start;
  int shift = 0;  // days from the first occurrence's date in the series' zone to its PC date
  if (series) {
    const mapi::PatternValues& v = series->model.values;
    first = series->allDay ? v.StartDate.datePart() : instantOf(*series, v.StartDate.datePart() + v.StartTime);
    if (!series->allDay)
      shift = static_cast<int>(pcZone().toLocal(first).daysSince1970() - v.StartDate.daysSince1970());
  }
  int64_t horizon = first.unixMs() + kHorizonDays * kDayMs;
  std::vector<ShownOccurrence> outlook = outlookShownOccurrences(AItem, horizon);
  if (outlook.size() > kMaxOccurrences) {
    horizon = outlook[kMaxOccurrences - 1].startMs;
    outlook.resize(kMaxOccurrences);
  }
  std::vector<std::string> strays;
  const std::vector<ShownOccurrence> phone =
      phonesim::expandSeries(jsonObj(APhoneRecord, "master"), jsonArr(APhoneRecord, "slaves"), horizon, &strays);

  std::vector<ShownFinding> out;
  const bool left = series && seriesLeftOut(series->model.values, shift);
  const std::string what =
      series ? patternText(series->model.values) + (shift ? ", PC date " + std::string(shift > 0 ? "+" : "") +
                                                               std::to_string(shift)
                                                         : std::string())
             : "single";
  const ShownFinding::Kind offDate = left ? ShownFinding::Left : ShownFinding::OffDate;
  // Each occurrence is paired with one of the other side's at most (the
  // nearest the other shows so): one side's occurrences left without a pair
  // are shown on no such date by the other, or shown twice by this one.
  std::vector<bool> outlookPaired(outlook.size()), phonePaired(phone.size());
  for (size_t i = 0; i < outlook.size(); ++i) {
    std::optional<size_t> best;
    for (size_t j = 0; j < phone.size(); ++j) {
      if (phonePaired[j] || !sameShown(outlook[i], phone[j])) continue;
      if (!best || std::abs(phone[j].startMs - outlook[i].startMs) < std::abs(phone[*best].startMs - outlook[i].startMs))
        best = j;
    }
    if (!best) continue;
    outlookPaired[i] = phonePaired[*best] = true;
  }
  // A phone shows a series' first instant even on a day its rule does not
  // name (a weekday series that starts on a Sunday); an Outlook pattern shows
  // no occurrence off its days: such a first occurrence counts with the
  // series that cannot be carried.
  // Its count then counts that day, so the series ends a day its rule names
  // sooner on the phone: the whole series counts so.
  const int64_t phoneFirst = jsonInt64(jsonObj(APhoneRecord, "master"), "dtstart");
  bool firstOffRule = false;
  for (size_t j = 0; j < phone.size(); ++j)
    firstOffRule = firstOffRule || (!phonePaired[j] && !phone[j].changed && phone[j].startMs == phoneFirst);
  const ShownFinding::Kind seriesKind = firstOffRule ? ShownFinding::Left : offDate;
  auto unmatched = [&](const std::vector<ShownOccurrence>& AFrom, const std::vector<bool>& APaired,
                       const char* AShows, const char* AOtherName) {
    for (size_t i = 0; i < AFrom.size(); ++i) {
      const ShownOccurrence& o = AFrom[i];
      if (APaired[i] || o.startMs > horizon - kIgnoredTailMs) continue;
      out.push_back({seriesKind, ALabel + " (" + what + "): " + AShows + " " + shownText(o) + (o.changed ? " changed" : "") +
                                  ", " + AOtherName + " nothing beside it on that date"});
    }
  };
  unmatched(outlook, outlookPaired, "Outlook shows", "the phone");
  unmatched(phone, phonePaired, "the phone shows", "Outlook");
  // In a series the phone's values cannot carry, a row can name only what
  // those values show: it is counted with the series.
  for (const std::string& name : strays)
    out.push_back({left || firstOffRule ? ShownFinding::Left : ShownFinding::Stray,
                   ALabel + ": the phone's exception row for " + name + " (" +
                       pcZone().toLocal(WallTime::fromUnixMs(std::stoll(name))).text() +
                       " PC clock) names no occurrence"});
  if (!out.empty()) out.front().text += sidesText(series, APhoneRecord);
  return out;
}

std::vector<ShownFinding> calendarShownFindings(SyncHarness& AHarness) {
  const std::map<std::string, TJson> phone = phoneValuesByLabel(AHarness, stCalendar);
  const OutlookItems items = outlookItems(AHarness, stCalendar);
  std::map<std::string, int> perLabel;
  for (const auto& [id, item] : items) ++perLabel[item.label];
  std::vector<ShownFinding> out;
  std::unique_ptr<TOutlookConnection> connection = AHarness.connect();
  for (const auto& [id, item] : items) {
    auto p = phone.find(item.label);
    if (p == phone.end() || perLabel[item.label] != 1) continue;
    const mapi::Message m = connection->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(id));
    try {
      for (ShownFinding& f : compareShown(m, p->second, item.label)) out.push_back(std::move(f));
    } catch (const mapi::RecurrenceError& e) {
      // A recurrence Outlook cannot read shows nothing; the reader skips it too.
      out.push_back({ShownFinding::OffDate, item.label + ": Outlook's recurrence does not read: " + e.what()});
    }
  }
  return out;
}

}  // namespace syncharness
