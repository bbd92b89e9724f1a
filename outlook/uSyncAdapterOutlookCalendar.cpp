#include "outlook/uSyncAdapterOutlookCalendar.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "core/uGlobalPref.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalAccount.h"
#include "base/LocalZone.h"
#include "outlook/uOutlookStoredForm.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "sync/uSyncEntityCalendar.h"

using namespace mapi;

namespace {

constexpr int kIconSingle = 1024;
constexpr int kIconRecurring = 1025;

DateTime toDateTime(WallTime t) { return DateTime{t.fileTime()}; }
WallTime toWallTime(DateTime t) { return WallTime::fromFileTime(t.ticks); }
WallTime fromMs(int64_t ms) { return WallTime::fromUnixMs(ms); }
// A time of a record's row (Unix milliseconds); one the store cannot keep
// fails the operation, naming its key and value.
WallTime timeOf(const TJson& row, const char* key) { return WallTime::fromUnixMsInStore(jsonInt64(row, key), key); }

const LocalZone& pcZone() { return LocalZone::current(); }

// An instant as the PC's clock names it: a time in the hour the clocks repeat
// names its first pass.
WallTime pcClock(WallTime t) { return pcZone().toUtc(pcZone().toLocal(t)); }

int64_t distanceMs(WallTime a, WallTime b) {
  const int64_t d = (a - b).count();
  return d < 0 ? -d : d;
}

int64_t wholeMinutes(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  return (ms + (ms >= 0 ? 30000 : -30000)) / 60000;
}

// "originalInstanceTime": a number, or decimal text as the reader writes it.
int64_t originalMs(const TJson& row) { return jsonAsInt64(entityField(row, "originalInstanceTime")); }

std::string structText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += std::to_string(c) + "\r\n";
  return out;
}

// The mapping's value tables, read by the writer, the reader and the stored
// form alike. "eventStatus" and the response status (3 accepted, 4 declined,
// 2 tentative):
int responseOfStatus(int status) { return status == 1 ? 3 : status == 2 ? 4 : 2; }
int statusOfResponse(int response) { return response == 3 ? 1 : response == 4 ? 2 : 0; }
// "availability" (1 free, else busy) and the busy status (0 free, 2 busy):
int busyOfAvailability(int availability) { return availability == 1 ? 0 : 2; }
int availabilityOfBusy(bool busy) { return busy ? 0 : 1; }
// An exception row's "eventStatus": 2 for a deleted occurrence, else 0.
bool deletedOfStatus(int status) { return status == 2; }
int statusOfDeleted(bool deleted) { return deleted ? 2 : 0; }
// The week of the month a pattern holds: Android's "last" (-1) is the
// store's last week (5).
int storedWeekOfMonth(int wom) { return wom == -1 ? 5 : wom; }

// The duration property holds minutes in 32 bits.
void checkDuration(int64_t minutes, WallTime start, WallTime end) {
  if (minutes > std::numeric_limits<int32_t>::max() || minutes < std::numeric_limits<int32_t>::min())
    throw std::runtime_error("appointment_datetime: from " + start.text() + " to " + end.text() + " is " +
                             std::to_string(minutes) + " minutes, longer than the store's duration holds");
}

// The recurrence keys of an appointment that does not repeat.
void putNoRecurrence(TJson& m) {
  m["rrule_type"] = -1;
  m["rrule_interval"] = 1;
  m["rrule_dow"] = -1;
  m["rrule_dom"] = -1;
  m["rrule_wom"] = -1;
  m["rrule_moy"] = -1;
  m["rrule_occurrences"] = -1;
  m["rrule_until"] = "";
}

bool isPatternType(int type) { return type == 0 || type == 1 || type == 2 || type == 3 || type == 5 || type == 6; }

// A recurrence held in memory: the stored form runs the pattern through the
// store's own encoding without an item.
class MemoryRecurrenceHost : public RecurrenceHost {
 public:
  explicit MemoryRecurrenceHost(bool allDay) : allDay_(allDay) {}
  std::optional<std::string> recurrenceBlob() const override { return blob_; }
  bool allDay() const override { return allDay_; }
  void writeRecurrence(const std::string& blob, int) override { blob_ = blob; }
  void clearRecurrence() override { blob_.reset(); }

 private:
  bool allDay_;
  std::optional<std::string> blob_;
};

bool isException(const TJson& row) { return jsonStr(row, KEY_MIMETYPE) == MIMETYPE_EXCEPTION; }
bool isReminder(const TJson& row) { return jsonStr(row, KEY_MIMETYPE) == MIMETYPE_REMINDER; }

// An exception row made in an all-day series: it names its occurrence by the
// date at 00:00 UTC.
bool namedByDate(const TJson& row) {
  return jsonInt(row, "originalAllDay") != 0 && originalMs(row) % WallTime::kMsPerDay == 0;
}

// "yyyymmdd" of a date.
std::string yyyymmdd(WallTime t) {
  const CivilTime c = t.civil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
  return buf;
}

// ---------------------------------------------------------------- the phone's days
// A phone expands a series in its own zone (taken to be the PC's) from its
// first instant and its rule values. A timed series whose first occurrence
// falls on another date there than in the series' own clock (a Monday 09:00
// meeting in Adelaide is a Sunday evening in New York) reaches the phone with
// its days moved by that difference, wherever the moved values name the same
// dates in every period; otherwise it keeps its own days.

constexpr int kAllDays = 0x7F;  // "rrule_dow": Sunday 1 .. Saturday 64

int rotateDays(int dow, int days) {
  return days > 0 ? ((dow << 1) | (dow >> 6)) & kAllDays : ((dow >> 1) | ((dow & 1) << 6)) & kAllDays;
}

// A yearly date (month, day) moved by a day, in a year without 29 February.
bool moveYearDate(int& moy, int& dom, int days) {
  if (moy < 1 || moy > 12 || dom < 1 || dom > daysInMonth(2001, moy)) return false;
  const WallTime t = WallTime::fromCivil(2001, moy, dom).addDays(days);
  moy = t.month();
  dom = t.day();
  return true;
}

// "rrule_until" with its date moved by a number of days; any other text stays.
std::string movedUntil(const std::string& until, int days) {
  if (until.size() < 8 || !std::all_of(until.begin(), until.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
    return until;
  const int y = std::stoi(until.substr(0, 4)), mo = std::stoi(until.substr(4, 2)), d = std::stoi(until.substr(6, 2));
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return until;
  return yyyymmdd(WallTime::fromCivil(y, mo, d).addDays(days)) + until.substr(8);
}

// Whether a series' own day keys, moved by ADays, name the dates on which its
// occurrences fall in the PC's zone in every period. The store puts a day past
// a month's end on its last day, where a phone skips that month; a week of the
// phone's runs from Sunday to Saturday.
bool daysCarry(const TJson& m, int ADays) {
  if (ADays == 0) return true;
  if (ADays != 1 && ADays != -1) return false;
  switch (jsonInt(m, "rrule_type")) {
    case 0: return true;
    case 1: {
      const int dow = jsonInt(m, "rrule_dow");
      if (dow <= 0 || dow > kAllDays) return false;
      if (jsonInt(m, "rrule_interval") <= 1 || std::popcount(static_cast<unsigned>(dow)) == 1) return true;
      // Beyond every week, one week's days must stay in one week of the phone's.
      return ADays > 0 ? !(dow & 64) : !(dow & 1);
    }
    case 2: {
      const int dom = jsonInt(m, "rrule_dom");
      // The 31st falls on every month's last day, so the day after is the 1st.
      return ADays > 0 ? (dom >= 1 && dom <= 27) || dom == 31 : dom >= 2 && dom <= 28;
    }
    case 5: {
      int moy = jsonInt(m, "rrule_moy"), dom = jsonInt(m, "rrule_dom");
      if ((ADays > 0 && moy == 2 && dom == 28) || (ADays < 0 && moy == 3 && dom == 1)) return false;
      return moveYearDate(moy, dom, ADays);
    }
    default: return false;  // the Nth week day moves into another week of the month
  }
}

// The day keys and end date of a series moved by ADays (daysCarry holds).
void moveDays(TJson& m, int ADays) {
  switch (jsonInt(m, "rrule_type")) {
    case 1: m["rrule_dow"] = rotateDays(jsonInt(m, "rrule_dow"), ADays); break;
    case 2: {
      const int dom = jsonInt(m, "rrule_dom");
      m["rrule_dom"] = ADays > 0 && dom == 31 ? 1 : dom + ADays;
      break;
    }
    case 5: {
      int moy = jsonInt(m, "rrule_moy"), dom = jsonInt(m, "rrule_dom");
      moveYearDate(moy, dom, ADays);
      m["rrule_moy"] = moy;
      m["rrule_dom"] = dom;
      break;
    }
    default: break;
  }
  const std::string until = jsonStr(m, "rrule_until");
  if (!until.empty()) m["rrule_until"] = movedUntil(until, ADays);
}

// The keys that name a series' days and end.
constexpr const char* kDayKeys[] = {"rrule_dow", "rrule_dom", "rrule_moy", "rrule_occurrences", "rrule_until"};

TJson dayKeys(const TJson& m) {
  TJson keys = TJson::object();
  for (const char* key : kDayKeys) keys[key] = m.value(key, TJson());
  return keys;
}

// The series' own day keys that a phone's keys stand for, when the phone's
// name the PC's days of a series whose first occurrence lies ADays apart
// there: its week days, day of the month and end date moved back by ADays,
// whether or not they keep the start's day, so each occurrence stays on the
// instant the phone shows it. Nothing where the series' days so moved would
// not reach the phone as its keys again (the reader then gives the phone the
// series' own days, as it holds them).
std::optional<TJson> ownDays(const TJson& phone, int ADays) {
  if (ADays != 1 && ADays != -1) return std::nullopt;
  TJson own = phone;
  switch (jsonInt(phone, "rrule_type")) {
    case 0: break;
    case 1: {
      const int dow = jsonInt(phone, "rrule_dow");
      if (dow <= 0 || dow > kAllDays) return std::nullopt;
      own["rrule_dow"] = rotateDays(dow, -ADays);
      break;
    }
    case 2: {
      const int dom = jsonInt(phone, "rrule_dom");
      own["rrule_dom"] = ADays > 0 && dom == 1 ? 31 : dom - ADays;
      break;
    }
    case 5: {
      int moy = jsonInt(phone, "rrule_moy"), dom = jsonInt(phone, "rrule_dom");
      if (!moveYearDate(moy, dom, -ADays)) return std::nullopt;
      own["rrule_moy"] = moy;
      own["rrule_dom"] = dom;
      break;
    }
    default: return std::nullopt;
  }
  const std::string until = jsonStr(phone, "rrule_until");
  if (!until.empty()) own["rrule_until"] = movedUntil(until, -ADays);
  if (!daysCarry(own, ADays)) return std::nullopt;
  TJson again = own;
  moveDays(again, ADays);
  for (const char* key : {"rrule_dow", "rrule_dom", "rrule_moy"})
    if (jsonInt(again, key) != jsonInt(phone, key)) return std::nullopt;
  return own;
}

}  // namespace

void TSyncAdapterOutlookCalendar::setSyncType() { FSyncType = stCalendar; }

bool TSyncAdapterOutlookCalendar::isExceptionSyncSupported() const {
  if (!FPrefValues) return false;
  const TJson account = FPrefValues->get(PREF_CALENDAR_ACCOUNT);
  if (!account.is_object()) return false;
  return GlobalAccount().isAccountSupportCalendarExceptionsSync(jsonStr(account, "account_name"),
                                                               jsonStr(account, "account_type"));
}

void TSyncAdapterOutlookCalendar::logZoneError(const std::string& AError, WallTime AX,
                                               const std::string& AStruct) const {
  TMainLogManager::e(unitName(), "Timezone error: " + AError + ", " + AX.text() + ", [" + structText(AStruct) + "]");
}

WallTime TSyncAdapterOutlookCalendar::toSeries(const TSeries& s, WallTime utc) const {
  if (!s.tz) return pcZone().toLocal(utc);
  const ZoneConversion c = timeZoneFromUTC(utc, *s.tz);
  if (!c.error.empty()) logZoneError(c.error, utc, *s.tz);
  return c.value;
}

WallTime TSyncAdapterOutlookCalendar::fromSeries(const TSeries& s, WallTime local) const {
  if (!s.tz) return pcZone().toUtc(local);
  const ZoneConversion c = timeZoneToUTC(local, *s.tz);
  if (!c.error.empty()) logZoneError(c.error, local, *s.tz);
  return c.value;
}

// ---------------------------------------------------------------- reading

TSyncAdapterOutlookCalendar::TAppointmentTimes TSyncAdapterOutlookCalendar::readAppointmentTimes(
    const Message& AItem) {
  TAppointmentTimes t;
  t.allDay = AItem.getBoolean(NPR_APPT_ALLDAYEVENT);
  t.start = toWallTime(AItem.getDateTime(NPR_APPT_STARTDATE));
  const int duration = AItem.getInteger(NPR_APPT_DURATION);
  if (duration <= 0 || t.allDay)
    t.end = toWallTime(AItem.getDateTime(NPR_APPT_ENDDATE));
  else
    t.end = t.start.addMinutes(duration);
  return t;
}

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookCalendar::convertMessage(Message& AItem) {
  TEarlierForms forms;
  auto entity = TEntityCustom::createFromDocument<TSyncEntityCalendar>(readDocument(AItem, &forms));
  if (forms.any) {
    std::lock_guard<std::mutex> lock(FEarlierLock);
    FEarlierForms[itemKey(outlookIdOf(AItem))] = std::move(forms);
  }
  return entity;
}

std::string TSyncAdapterOutlookCalendar::itemKey(const TSyncIdOutlook& AId) {
  return AId.storeid + '\n' + AId.folderid + '\n' + AId.entryid;
}

TJson TSyncAdapterOutlookCalendar::readDocument(Message& AItem, TEarlierForms* AForms) {
  TJson master = TJson::object();
  TJson slaves = TJson::array();
  master["title"] = AItem.getString(PR_SUBJECT);
  master["eventLocation"] = AItem.getString(NPR_APPT_LOCATION);
  master["description"] = bodyFromOutlook(AItem);
  master["eventStatus"] = statusOfResponse(AItem.getInteger(NPR_APPT_RESPONSESTATUS));

  TAppointmentTimes t = readAppointmentTimes(AItem);
  if (t.allDay) {
    t.start = pcZone().toLocal(t.start).datePart();
    t.end = pcZone().toLocal(t.end).datePart();
  }
  master["allDay"] = t.allDay ? 1 : 0;
  master["accessLevel"] = AItem.getInteger(PR_SENSITIVITY);
  master["availability"] = availabilityOfBusy(AItem.getInteger(NPR_APPT_BUSYSTATUS) != 0);
  master["hasAlarm"] = AItem.getBoolean(NPR_COMMON_REMINDERSET) ? 1 : 0;

  readRecurrence(AItem, master, slaves, t.allDay, t.start, t.end, AForms);
  master["dtstart"] = t.start.unixMs();
  master["dtend"] = t.end.unixMs();
  member(master, KEY_DELETED) = 0;

  if (AItem.getBoolean(NPR_COMMON_REMINDERSET))
    slaves.push_back(
        {{KEY_MIMETYPE, MIMETYPE_REMINDER}, {"minutes", AItem.getInteger(NPR_COMMON_REMINDER_MINUTES_BEFORE)}});

  return entityDocument(std::move(master), std::move(slaves));
}

void TSyncAdapterOutlookCalendar::readRecurrence(Message& AItem, TJson& m, TJson& slaves, bool AAllDay,
                                                 WallTime& AStart, WallTime& AEnd, TEarlierForms* AForms) {
  if (!AItem.getBoolean(NPR_APPT_ISRECURRING)) {
    putNoRecurrence(m);
    return;
  }
  TSeries s;
  if (AItem.hasProp(NPR_TIMEZONESTRUCT)) s.tz = AItem.getBinary(NPR_TIMEZONESTRUCT);
  s.allDay = AAllDay;
  RecurrencePattern pattern(AItem);
  if (!readPattern(pattern, s, m, AStart, AEnd)) return;
  if (!s.allDay && s.phoneShift == 0 && pcZone().toLocal(s.first).datePart() != s.firstLocal.datePart()) {
    try {
      TSeries pc;
      pc.master = &m;
      auto days = std::make_shared<RecurrencePattern>(std::make_shared<MemoryRecurrenceHost>(false));
      setPatternValues(days->values(), pc, m, AStart, AEnd);
      s.phoneDays = std::move(days);
    } catch (const std::exception&) {
      // Keys the store cannot hold: rows keep their names by the series' dates.
    }
  }
  if (isExceptionSyncSupported()) {
    const TSeriesTexts texts{AItem.getString(PR_SUBJECT), AItem.getString(NPR_APPT_LOCATION),
                             AItem.getInteger(NPR_APPT_BUSYSTATUS) != 0};
    readExceptions(texts, pattern, s, slaves);
    if (AForms) readEarlierForms(pattern, s, *AForms);
  }
}

void TSyncAdapterOutlookCalendar::readEarlierForms(RecurrencePattern& APattern, const TSeries& s,
                                                   TEarlierForms& AForms) const {
  if (s.allDay) return;
  // The days differ only for a series whose first occurrence falls on
  // another date on the PC's clock.
  if (pcZone().toLocal(s.first).daysSince1970() != s.firstLocal.daysSince1970()) {
    AForms.any = true;
    AForms.phoneShift = s.phoneShift;
    AForms.ownKeys = s.ownKeys;
  }
  RecurrenceExceptions& list = APattern.Exceptions();
  for (int i = 0; i < list.Count(); ++i) {
    const WallTime date = occurrenceDate(s, list.Item(i).OriginalStartDate());
    const WallTime name = exceptionName(APattern, s, date);
    // By the series' clock: the occurrence's own instant.
    const WallTime own = date == s.firstLocal.datePart() ? s.first : fromSeries(s, date + s.firstLocal.timeOfDay());
    // On the PC's date: of the first occurrence's PC times on the dates
    // around it, the one nearest to that instant.
    const WallTime firstPc = pcZone().toLocal(s.first);
    const WallTime ownPcDate = pcZone().toLocal(own).datePart();
    auto onPcDate = [&](WallTime d) { return d == firstPc.datePart() ? s.first : pcZone().toUtc(d + firstPc.timeOfDay()); };
    WallTime pcDate = onPcDate(ownPcDate);
    for (const WallTime d : {ownPcDate.addDays(-1), ownPcDate.addDays(1)})
      if (distanceMs(onPcDate(d), own) < distanceMs(pcDate, own)) pcDate = onPcDate(d);
    for (const WallTime earlier : {own, pcDate}) {
      if (earlier == name) continue;
      std::vector<int64_t>& names = AForms.names[name.unixMs()];
      if (std::find(names.begin(), names.end(), earlier.unixMs()) == names.end()) names.push_back(earlier.unixMs());
    }
  }
  if (!AForms.names.empty()) AForms.any = true;
}

bool TSyncAdapterOutlookCalendar::readPattern(RecurrencePattern& pattern, TSeries& s, TJson& m, WallTime& AStart,
                                              WallTime& AEnd) const {
  const PatternValues& v = pattern.values();
  const WallTime first = v.StartDate.datePart() + v.StartTime;
  const WallTime firstEnd = v.StartDate.datePart() + v.EndTime();
  if (s.allDay) {
    AStart = first.datePart();
    AEnd = firstEnd.datePart();
  } else {
    AStart = instantOf(s, first, AStart);
    // The occurrence lasts the pattern's minutes, also where the clocks
    // change inside it (a clock time of its end would read an hour off) or
    // its start lies in the hour they skip (which reads an hour on).
    AEnd = AStart + (firstEnd - first);
  }
  s.firstLocal = first;
  s.first = AStart;
  const int nthDow = v.WeekDay < 8 ? -1 : v.WeekDay >> kWeekDayShift;
  const int daysDow = v.WeekDays < 8 ? -1 : v.WeekDays >> kWeekDayShift;
  auto put = [&](int type, int interval, int dow, int dom, int wom, int moy) {
    m["rrule_type"] = type;
    m["rrule_interval"] = interval;
    m["rrule_dow"] = dow;
    m["rrule_dom"] = dom;
    m["rrule_wom"] = wom;
    m["rrule_moy"] = moy;
  };
  switch (v.RecurrenceType) {
    case rtDaily: put(0, v.Interval, -1, -1, -1, -1); break;
    case rtEveryWeekday: put(1, 1, 62, -1, -1, -1); break;
    case rtWeekly: put(1, v.Interval, daysDow, -1, -1, -1); break;
    case rtMonthly: put(2, v.Interval, -1, v.DayOfMonth, -1, -1); break;
    case rtMonthNth: put(3, v.Interval, nthDow, -1, v.Xth, -1); break;
    case rtYearly: put(5, v.Interval, -1, v.DayOfMonth, -1, v.Month); break;
    case rtYearNth: put(6, v.Interval, nthDow, 0, v.Xth, v.Month); break;
    default: return false;
  }
  writeRecurrenceEnd(v, m);
  s.ownKeys = dayKeys(m);
  s.phoneShift = phoneShiftOf(s, m);
  if (s.phoneShift != 0) moveDays(m, s.phoneShift);
  putPhoneEnd(v, s, m);
  return true;
}

int TSyncAdapterOutlookCalendar::phoneShiftOf(const TSeries& s, const TJson& AOwnKeys) const {
  if (s.allDay) return 0;
  const int64_t days = pcZone().toLocal(s.first).daysSince1970() - s.firstLocal.daysSince1970();
  return days != 0 && daysCarry(AOwnKeys, static_cast<int>(days)) ? static_cast<int>(days) : 0;
}

void TSyncAdapterOutlookCalendar::writeRecurrenceEnd(const PatternValues& v, TJson& m) {
  switch (v.RecurrenceEndType) {
    case etNoEnd:
      m["rrule_occurrences"] = -1;
      m["rrule_until"] = "";
      break;
    case etAfterCount:
      m["rrule_occurrences"] = v.OccurrenceCount;
      m["rrule_until"] = "";
      break;
    case etByDate:
      m["rrule_occurrences"] = -1;
      m["rrule_until"] = yyyymmdd(v.EndDate) + "T000000Z";
      break;
    default: break;
  }
}

void TSyncAdapterOutlookCalendar::putPhoneEnd(const PatternValues& v, const TSeries& s, TJson& m) const {
  const bool count = v.RecurrenceEndType == etAfterCount;
  if (!count && (v.RecurrenceEndType != etByDate || s.allDay)) return;
  // The PC date on which the phone shows the occurrence of a date of the
  // series' clock, and the instant at which it shows one on a PC date.
  auto phoneDate = [&](WallTime ADate) {
    const WallTime date = ADate.datePart();
    return s.allDay ? date : pcZone().toLocal(occurrenceName(s, date)).datePart();
  };
  auto phoneAt = [&](WallTime APcDate) { return s.allDay ? APcDate : phoneInstant(s, APcDate); };
  // An end date lies before the phone's last meeting only where the series'
  // last date is its first and the phone shows that on a later date.
  const std::string until = jsonStr(m, "rrule_until").substr(0, 8);
  if (!count && until >= yyyymmdd(phoneDate(v.EndDate))) return;

  // Outlook's occurrences, by their dates in the series' clock.
  std::optional<OccurrenceEnumerator> dates;
  std::optional<WallTime> date;
  try {
    RecurrenceModel model;
    model.values = v;
    dates.emplace(model.toRecurrence(s.allDay));
    date = dates->next();
  } catch (const std::exception&) {
    return;
  }
  if (!date) return;
  // The phone's own count: the record's start first, then each occurrence
  // its rule names after it. A monthly or yearly rule has none in a month
  // without its day, where Outlook's falls on the month's last day.
  const int type = jsonInt(m, "rrule_type");
  const int dom = jsonInt(m, "rrule_dom");
  const bool monthsWithout = (type == 2 && dom >= 29) || (type == 5 && jsonInt(m, "rrule_moy") == 2 && dom == 29);
  auto ruleNames = [&](WallTime APcDate) {
    const CivilTime c = APcDate.civil();
    if (type == 2) return dom == c.day;
    if (type == 5) return jsonInt(m, "rrule_moy") == c.month && dom == c.day;
    return true;
  };
  // The phone shows the start apart from the first occurrence where it lies
  // off the series' days, or before the phone's day for it.
  const bool startApart = phoneAt(date->addDays(s.phoneShift)) > s.first;
  if (count && !monthsWithout && !startApart) return;

  constexpr int kMaxCounted = 10000;
  int counted = 0, shown = 1;
  WallTime last = *date, phoneLast = phoneDate(s.firstLocal);
  for (; date; date = dates->next()) {
    if (++counted > kMaxCounted) return;
    last = *date;
    if (!count || shown == v.OccurrenceCount) continue;
    const WallTime p = date->addDays(s.phoneShift);
    if (!ruleNames(p) || phoneAt(p) <= s.first) continue;
    ++shown;
    phoneLast = p;
  }
  const WallTime end = phoneDate(last);
  if (count ? shown == v.OccurrenceCount && phoneLast == end : until >= yyyymmdd(end)) return;
  m["rrule_occurrences"] = -1;
  m["rrule_until"] = yyyymmdd(end) + "T000000Z";
}

void TSyncAdapterOutlookCalendar::readExceptions(const TSeriesTexts& texts, RecurrencePattern& APattern,
                                                 const TSeries& s, TJson& slaves) const {
  RecurrenceExceptions& list = APattern.Exceptions();
  const std::string& subject = texts.subject;
  const std::string& location = texts.location;
  const bool seriesBusy = texts.busy;
  const PatternValues& v = APattern.values();
  for (int i = 0; i < list.Count(); ++i) {
    try {
      const RecurrenceException& e = list.Item(i);
      // An exception the store still keeps outside the series' dates (the
      // series was shortened) stands for no occurrence: neither side shows it.
      const WallTime date = s.allDay ? e.OriginalStartDate().datePart() : occurrenceDate(s, e.OriginalStartDate());
      if (date < v.StartDate.datePart() || (v.RecurrenceEndType != etNoEnd && date > v.EndDate.datePart())) continue;
      TJson row = TJson::object();
      member(row, KEY_ID) = i;
      member(row, KEY_MIMETYPE) = MIMETYPE_EXCEPTION;
      row["title"] = e.DescriptionChanged() ? e.Description() : subject;
      row["eventLocation"] = e.LocationChanged() ? e.Location() : location;
      row["eventStatus"] = statusOfDeleted(e.Deleted());
      const bool allDay = e.AllDayChanged() ? e.AllDay() : s.allDay;
      row["allDay"] = allDay ? 1 : 0;
      WallTime start = e.StartDate() + e.StartTime();
      WallTime end = e.EndDate() + e.EndTime();
      if (allDay && e.Deleted()) {
        // A deleted occurrence keeps the series' times.
        start = start.datePart();
        end = start.addMinutes(APattern.values().Duration).datePart();
      } else if (allDay) {
        // The pattern keeps an all-day end inclusive; the phone's end is the
        // day after.
        start = start.datePart();
        end = end.datePart().addDays(1);
      } else if (e.Deleted()) {
        // A deleted occurrence keeps the series' times, as the phone's
        // expansion shows the occurrence.
        const WallTime at = exceptionName(APattern, s, occurrenceDate(s, e.OriginalStartDate()));
        end = at + (end - start);
        start = at;
      } else {
        start = pcClock(fromSeries(s, start));
        end = pcClock(fromSeries(s, end));
      }
      row["dtstart"] = start.unixMs();
      row["dtend"] = end.unixMs();
      row["availability"] = availabilityOfBusy(e.BusyStatusChanged() ? e.BusyStatus() != 0 : seriesBusy);
      // An occurrence of an all-day series is named by its date at 00:00 UTC,
      // as the phone names it, whatever zone the series keeps and whether it
      // was changed or deleted; an occurrence of a timed series by the
      // instant at which the phone's expansion shows it.
      const WallTime original = s.allDay ? e.OriginalStartDate().datePart()
                                         : exceptionName(APattern, s, occurrenceDate(s, e.OriginalStartDate()));
      row["originalInstanceTime"] = std::to_string(original.unixMs());
      row["originalAllDay"] = s.allDay ? 1 : 0;
      slaves.push_back(std::move(row));
    } catch (const std::exception& ex) {
      TMainLogManager::e(unitName(), std::string("load exception of event from Outlook EXCEPTION: ") + ex.what());
    }
  }
}

// ---------------------------------------------------------------- writing

void TSyncAdapterOutlookCalendar::fillMessage(Message& AItem, TOperationEntity& AEntity) {
  const TJson& master = entityField(AEntity.Values(), KEY_MASTER);
  const TJson& slaves = entityField(AEntity.Values(), KEY_SLAVES);
  // What the item's occurrences fall back to before this write.
  const TSeriesValues before{AItem.getString(PR_SUBJECT), AItem.getString(NPR_APPT_LOCATION),
                             AItem.getInteger(NPR_APPT_BUSYSTATUS), AItem.getBoolean(NPR_APPT_ISRECURRING),
                             readAppointmentTimes(AItem)};
  // An update leaves alone each value the item already reads as the update's
  // value in stored form, so the item keeps its own form of every value the
  // phone did not change: a busy status other than free or busy, a response
  // other than the three the phone names, seconds of its times, an all-day
  // day held from another zone's midnight, the start it keeps beside its
  // pattern. A new item takes them all.
  const bool update = AEntity.Operation() == opUpdate;
  TJson present, carried;
  if (update) {
    const TJson read = readDocument(AItem);
    present = entityField(entityField(read, KEY_VALUES), KEY_MASTER);
    TJson formed = TJson::object();
    member(formed, KEY_MASTER) = master;
    member(formed, KEY_SLAVES) = TJson::array();
    storedForm(formed);
    carried = std::move(member(formed, KEY_MASTER));
  }
  auto changes = [&](std::initializer_list<const char*> keys) {
    if (!update) return true;
    for (const char* key : keys)
      if (!present.contains(key) || !carried.contains(key) || present[key] != carried[key]) return true;
    return false;
  };

  if (!AItem.hasProp(PR_ICON_INDEX)) AItem.setInteger(PR_ICON_INDEX, kIconSingle);
  if (changes({"title"})) AItem.setString(PR_SUBJECT, jsonStr(master, "title"));
  if (changes({"eventLocation"})) {
    const std::string location = jsonStr(master, "eventLocation");
    AItem.setString(PR_LOCATION, location);
    AItem.setString(NPR_APPT_LOCATION, location);
  }
  if (changes({"description"})) bodyToOutlook(AItem, jsonStr(master, "description"));

  const bool allDay = jsonInt(master, "allDay") != 0;
  WallTime start = timeOf(master, "dtstart");
  WallTime end = timeOf(master, "dtend");
  if (allDay) {
    start = pcZone().toUtc(start.datePart());
    end = pcZone().toUtc(end.datePart());
  }
  // The times the item keeps beside a pattern stay while the series reads
  // as it did; any change of its times or recurrence writes them all.
  const bool timesChange = changes({"allDay", "dtstart", "dtend", "rrule_type", "rrule_interval", "rrule_dow",
                                    "rrule_dom", "rrule_wom", "rrule_moy", "rrule_occurrences", "rrule_until"});
  if (timesChange) appointment_datetime(AItem, allDay, start, end);

  if (changes({"eventStatus"}))
    AItem.setInteger(NPR_APPT_RESPONSESTATUS, responseOfStatus(jsonInt(master, "eventStatus")));
  if (changes({"accessLevel"})) AItem.setInteger(PR_SENSITIVITY, jsonInt(master, "accessLevel"));
  if (changes({"availability"}))
    AItem.setInteger(NPR_APPT_BUSYSTATUS, busyOfAvailability(jsonInt(master, "availability")));

  writeRecurrence(AItem, master, slaves, start, end, before, !timesChange);

  if (slaves.is_array()) {
    for (const TJson& row : slaves)
      if (jsonInt(row, KEY_SLAVE_OPERATION) == opDelete && isReminder(row)) removeReminder(AItem, row);
    for (const TJson& row : slaves)
      if (jsonInt(row, KEY_SLAVE_OPERATION) != opDelete && isReminder(row)) setReminder(AItem, row);
  }
}

void TSyncAdapterOutlookCalendar::appointment_datetime(Message& AItem, bool AAllDay, WallTime AStart,
                                                       WallTime AEnd) {
  const WallTime startDate = pcZone().toLocal(AStart).datePart();
  const WallTime endDate = pcZone().toLocal(AEnd).datePart();
  if (AAllDay && endDate < startDate)
    TMainLogManager::e(unitName(), "appointment_datetime: allday, " + AStart.text() + ", " + AEnd.text());
  if (!AAllDay && AStart > AEnd)
    TMainLogManager::e(unitName(), "appointment_datetime: normal, " + AStart.text() + ", " + AEnd.text());
  int64_t duration;
  WallTime end = AEnd;
  if (AAllDay) {
    // Days between the local dates; the end is local 00:00 of the end date,
    // so a day across a daylight-saving change still ends at midnight.
    const int64_t days = endDate.daysSince1970() - startDate.daysSince1970();
    end = pcZone().toUtc(startDate.addDays(days));
    duration = days * 1440;
  } else {
    duration = wholeMinutes(AEnd - AStart);
  }
  // Before anything is written: the operation fails with the item unchanged.
  checkDuration(duration, AStart, AEnd);
  AItem.setInteger(NPR_APPT_DURATION, 0);
  AItem.setInteger(NPR_APPT_DURATION, static_cast<int32_t>(duration));
  AItem.setDateTime(NPR_APPT_STARTDATE, toDateTime(AStart));
  AItem.setDateTime(NPR_APPT_ENDDATE, toDateTime(end));
  AItem.setDateTime(NPR_CLIPEND, toDateTime(end));
  AItem.setDateTime(NPR_APPT_RECURRENCESTART, toDateTime(AStart));
  AItem.setDateTime(NPR_COMMON_START, toDateTime(AStart));
  AItem.setDateTime(PR_START_DATE, toDateTime(AStart));
  AItem.setDateTime(NPR_CLIPSTART, toDateTime(AStart));
  AItem.setDateTime(NPR_APPT_RECURRENCEEND, toDateTime(end));
  AItem.setDateTime(NPR_COMMON_END, toDateTime(end));
  AItem.setDateTime(PR_END_DATE, toDateTime(end));
  AItem.setBoolean(NPR_APPT_ALLDAYEVENT, AAllDay);
}

void TSyncAdapterOutlookCalendar::setReminder(Message& AItem, const TJson& ARow) {
  const WallTime start = toWallTime(AItem.getDateTime(NPR_APPT_STARTDATE));
  const int64_t minutes = jsonInt64(ARow, "minutes");
  // The minutes property holds 32 bits and the reminder's time must be a
  // date the store keeps; the difference is taken in 64 bits.
  const bool fits = minutes >= std::numeric_limits<int32_t>::min() && minutes <= std::numeric_limits<int32_t>::max();
  if (!fits || !start.addMinutes(-minutes).inStoreRange())
    throw std::runtime_error("setReminder: reminder minutes " + std::to_string(minutes) + " before " +
                             start.text() + " are outside what the store keeps");
  AItem.setInteger(NPR_COMMON_REMINDER_MINUTES_BEFORE, static_cast<int32_t>(minutes));
  AItem.setDateTime(NPR_COMMON_REMINDER_DATE, toDateTime(start));
  AItem.setDateTime(NPR_COMMON_REMINDERNEXTTIME, toDateTime(start.addMinutes(-minutes)));
  AItem.setBoolean(NPR_COMMON_REMINDERSET, true);
}

void TSyncAdapterOutlookCalendar::removeReminder(Message& AItem, const TJson&) {
  AItem.setBoolean(NPR_COMMON_REMINDERSET, false);
}

void TSyncAdapterOutlookCalendar::writeRecurrence(Message& AItem, const TJson& m, const TJson& slaves,
                                                  WallTime AStart, WallTime AEnd, const TSeriesValues& ABefore,
                                                  bool AKeepPattern) {
  RecurrencePattern pattern(AItem);
  const int type = jsonInt(m, "rrule_type");
  if (type == -1) {
    // An item that does not repeat keeps its recurrence flag as it is.
    if (!ABefore.recurring && !AItem.hasProp(NPR_APPT_RECUR)) return;
    pattern.Reset();
    pattern.Clear();
    return;
  }
  if (!isPatternType(type))
    throw std::runtime_error("fillMessage: rrule_type " + std::to_string(type) + " is not a recurrence type");
  AItem.setInteger(PR_ICON_INDEX, kIconRecurring);
  TSeries s;
  if (AItem.hasProp(NPR_TIMEZONESTRUCT)) s.tz = AItem.getBinary(NPR_TIMEZONESTRUCT);
  s.allDay = jsonInt(m, "allDay") != 0;
  s.master = &m;
  // The values are set one by one: the exceptions the pattern holds stay.
  std::optional<PatternValues> held;
  if (ABefore.recurring) held = pattern.values();
  const std::optional<TJson> asHeld = held ? heldDays(*held, s, ABefore, m) : std::nullopt;
  const TJson own = setPatternValues(pattern.values(), s, asHeld ? *asHeld : m, AStart, AEnd, asHeld.has_value());
  if (held && AKeepPattern) {
    // The series reads as the update gives it: its values stay as the item
    // holds them (where two patterns give the phone the same values, the
    // item's own stays).
    pattern.values() = *held;
    TSeries was = s;
    TJson keys;
    WallTime start = ABefore.times.start, end = ABefore.times.end;
    RecurrencePattern shown(std::make_shared<MemoryRecurrenceHost>(false));
    shown.values() = *held;
    readPattern(shown, was, keys, start, end);
    nameFirst(s, pattern.values(), AStart);
    s.phoneShift = was.phoneShift;
  } else {
    if (held) keepHeldStart(pattern.values(), *held, s, ABefore, AStart, AEnd);
    nameFirst(s, pattern.values(), AStart);
    s.phoneShift = phoneShiftOf(s, own);
  }
  applyExceptionRows(pattern, s, slaves);
  if (s.rowLeft) markWrittenInPart();
  // Exception rows are compared only where the account keeps them; there an
  // occurrence no row named is as the phone holds it and stays so.
  if (isExceptionSyncSupported()) keepUnnamedOccurrences(pattern, s, ABefore, AItem);
  savePattern(pattern);
}

void TSyncAdapterOutlookCalendar::keepUnnamedOccurrences(RecurrencePattern& APattern, const TSeries& s,
                                                         const TSeriesValues& ABefore, const Message& AItem) const {
  // An occurrence without an override shows the series' value, so a new
  // series value would change it: the value it showed becomes its own.
  const std::string subject = AItem.getString(PR_SUBJECT);
  const std::string location = AItem.getString(NPR_APPT_LOCATION);
  const int busy = AItem.getInteger(NPR_APPT_BUSYSTATUS);
  RecurrenceExceptions& list = APattern.Exceptions();
  for (int i = 0; i < list.Count(); ++i) {
    RecurrenceException& e = list.Item(i);
    if (e.Deleted() || s.touched.count(occurrenceKey(s, e.OriginalStartDate()))) continue;
    if (!e.DescriptionChanged() && subject != ABefore.subject) e.setDescription(ABefore.subject);
    if (!e.LocationChanged() && location != ABefore.location) e.setLocation(ABefore.location);
    if (!e.BusyStatusChanged() && (busy != 0) != (ABefore.busyStatus != 0)) e.setBusyStatus(ABefore.busyStatus);
  }
}

void TSyncAdapterOutlookCalendar::keepHeldStart(PatternValues& v, const PatternValues& held, const TSeries& s,
                                                const TSeriesValues& ABefore, WallTime AStart, WallTime AEnd) const {
  if (s.allDay || ABefore.times.allDay) return;
  TSeries was = s;
  WallTime start = ABefore.times.start, end = ABefore.times.end;
  TJson keys;
  RecurrencePattern shown(std::make_shared<MemoryRecurrenceHost>(false));
  shown.values() = held;
  if (!readPattern(shown, was, keys, start, end)) return;
  if (start != AStart || end != AEnd) return;
  v.StartDate = held.StartDate;
  v.StartTime = held.StartTime;
  v.Duration = held.Duration;
}

void TSyncAdapterOutlookCalendar::nameFirst(TSeries& s, const PatternValues& v, WallTime AStart) const {
  s.firstLocal = (v.StartDate.datePart() + v.StartTime).roundedToMinute();
  s.first = s.allDay ? s.firstLocal : instantOf(s, s.firstLocal, AStart);
}

void TSyncAdapterOutlookCalendar::savePattern(RecurrencePattern& APattern) {
  // Values the format cannot hold raise here, before anything is written.
  try {
    APattern.SaveChanges();
  } catch (const RecurrenceError& e) {
    throw std::runtime_error(std::string("fillMessage: ") + e.what());
  }
}

std::optional<TJson> TSyncAdapterOutlookCalendar::heldDays(const PatternValues& AHeld, const TSeries& s,
                                                         const TSeriesValues& ABefore, const TJson& APhone) const {
  if (s.allDay || ABefore.times.allDay) return std::nullopt;
  TSeries was = s;
  TJson keys;
  WallTime start = ABefore.times.start, end = ABefore.times.end;
  RecurrencePattern shown(std::make_shared<MemoryRecurrenceHost>(false));
  shown.values() = AHeld;
  if (!readPattern(shown, was, keys, start, end) || was.ownKeys.is_null()) return std::nullopt;
  for (const char* key : {"rrule_type", "rrule_interval", "rrule_dow", "rrule_dom", "rrule_wom", "rrule_moy"})
    if (jsonInt(APhone, key) != jsonInt(keys, key)) return std::nullopt;
  // The phone's days are the item's: the item's own stay. A new end moves
  // by the days the phone's dates lie from the series' own.
  TJson own = APhone;
  for (const char* key : {"rrule_dow", "rrule_dom", "rrule_moy"}) own[key] = was.ownKeys[key];
  if (jsonInt(APhone, "rrule_occurrences") == jsonInt(keys, "rrule_occurrences") &&
      jsonStr(APhone, "rrule_until") == jsonStr(keys, "rrule_until")) {
    own["rrule_occurrences"] = was.ownKeys["rrule_occurrences"];
    own["rrule_until"] = was.ownKeys["rrule_until"];
  } else if (!jsonStr(APhone, "rrule_until").empty()) {
    own["rrule_until"] = movedUntil(jsonStr(APhone, "rrule_until"), -was.phoneShift);
  }
  return own;
}

TJson TSyncAdapterOutlookCalendar::setPatternValues(PatternValues& v, const TSeries& s, const TJson& APhone,
                                                    WallTime AStart, WallTime AEnd, bool AOwnDays) const {
  WallTime localStart, localEnd;
  if (s.allDay) {
    // An all-day series starts on the event's date at 00:00, as its
    // exception rows do: no zone moves it.
    localStart = timeOf(APhone, "dtstart").datePart();
    localEnd = timeOf(APhone, "dtend").datePart();
  } else {
    localStart = toSeries(s, AStart);
    localEnd = toSeries(s, AEnd);
  }
  // A series whose first occurrence lies on another date in the PC's zone
  // came to the phone in the PC's days: the pattern takes the series' own.
  std::optional<TJson> own;
  if (!s.allDay && !AOwnDays) {
    const int64_t days = pcZone().toLocal(AStart).daysSince1970() - localStart.daysSince1970();
    if (days != 0) own = ownDays(APhone, static_cast<int>(days));
  }
  const TJson& m = own ? *own : APhone;

  const int type = jsonInt(m, "rrule_type");
  const int rawDow = jsonInt(m, "rrule_dow");
  int interval = jsonInt(m, "rrule_interval");
  if (interval < 0) interval = 1;
  const bool weekdays = interval == 1 && rawDow == 62;
  // The pattern's day bits are the phone's times 8: a set beyond the seven
  // days is refused before it could overflow.
  const bool usesDow = (type == 1 && !weekdays) || type == 3 || type == 6;
  if (usesDow && rawDow > 0x7F)
    throw std::runtime_error("fillMessage: rrule_dow " + std::to_string(rawDow) + " is not a set of days");
  const int dow = rawDow > 0 && rawDow <= 0x7F ? rawDow << kWeekDayShift : rawDow;
  const int dom = jsonInt(m, "rrule_dom");
  const int wom = storedWeekOfMonth(jsonInt(m, "rrule_wom"));
  const int moy = jsonInt(m, "rrule_moy");

  const WallTime today = pcZone().toLocal(WallTime::fromUnixMs(DateTime::now().toUnixMs())).datePart();
  v.StartTime = std::chrono::milliseconds(0);
  v.Duration = 0;
  v.FirstDOW = 0;
  v.RecurrenceType = 0;
  v.RecurrenceEndType = etNoEnd;
  v.OccurrenceCount = 10;
  v.StartDate = today;
  v.EndDate = today;
  v.Interval = 0;
  v.WeekDays = 0;
  v.WeekDay = 0;
  v.Month = 0;
  v.Xth = 0;
  v.DayOfMonth = 0;
  v.RegenerateInterval = 0;

  v.StartDate = localStart.datePart();
  v.StartTime = localStart.timeOfDay();
  // A timed meeting lasts the minutes between its instants, also where the
  // clocks change inside it; an all-day one its days.
  const int64_t duration = s.allDay ? wholeMinutes(localEnd - localStart) : wholeMinutes(AEnd - AStart);
  checkDuration(duration < 0 ? -duration : duration, localStart, localEnd);
  v.Duration = static_cast<int>(duration < 0 ? -duration : duration);

  switch (type) {
    case 0:
      if (weekdays) v.RecurrenceType = rtEveryWeekday;
      else {
        v.RecurrenceType = rtDaily;
        v.Interval = interval;
      }
      break;
    case 1:
      if (weekdays) v.RecurrenceType = rtEveryWeekday;
      else {
        v.RecurrenceType = rtWeekly;
        v.Interval = interval;
        v.WeekDays = dow;
      }
      break;
    case 2:
      v.RecurrenceType = rtMonthly;
      v.Interval = interval;
      v.DayOfMonth = dom;
      break;
    case 3:
      v.RecurrenceType = rtMonthNth;
      v.Interval = interval;
      v.WeekDay = dow;
      v.Xth = wom;
      break;
    case 5:
      v.RecurrenceType = rtYearly;
      v.Interval = interval;
      v.DayOfMonth = dom;
      v.Month = moy;
      break;
    case 6:
      v.RecurrenceType = rtYearNth;
      v.Interval = interval;
      v.WeekDay = dow;
      v.Xth = wom;
      v.Month = moy;
      break;
  }
  setRecurrenceEnd(v, m);
  return m;
}

void TSyncAdapterOutlookCalendar::applyExceptionRows(RecurrencePattern& pattern, TSeries& s,
                                                     const TJson& slaves) const {
  if (!slaves.is_array()) return;
  // Rows by the occurrence they name. The first insert or update of an
  // occurrence gives its exception, replacing one the item holds; a later
  // row for it, and a deletion of it, are dropped. (Where the phone names an
  // occurrence apart from the row the store showed for it, the compare
  // deletes the one and inserts the other.)
  // A row that stands on no occurrence of the series is not written: the
  // store would hold an exception for a date the series has no meeting on.
  // A deletion takes the exception the store holds under the row's name.
  auto operation = [](const TJson& row) { return isException(row) ? jsonInt(row, KEY_SLAVE_OPERATION) : 0; };
  std::map<int64_t, const TJson*> given;
  std::map<const TJson*, WallTime> stands;
  for (const TJson& row : slaves) {
    const int op = operation(row);
    if (op != opAdd && op != opUpdate) continue;
    const std::optional<WallTime> original = occurrenceOf(pattern, s, row);
    if (!original) {
      const WallTime name = WallTime::fromUnixMsInStore(originalMs(row), "originalInstanceTime");
      TMainLogManager::e(unitName(), "fillMessage: [" + jsonStr(*s.master, "title") +
                                         "] has no occurrence on " +
                                         (s.allDay ? name : pcZone().toLocal(name)).text().substr(0, 16) +
                                         ", where the phone changed one; its exceptions are left as they are");
      s.rowLeft = true;
      continue;
    }
    stands.emplace(&row, *original);
    given.emplace(occurrenceKey(s, *original), &row);
  }
  for (const TJson& row : slaves) {
    const int op = operation(row);
    if (op != opAdd && op != opUpdate && op != opDelete) continue;
    auto at = stands.find(&row);
    if (op != opDelete && at == stands.end()) continue;
    const WallTime original = op == opDelete ? originalOf(s, row) : at->second;
    const int64_t key = occurrenceKey(s, original);
    auto g = given.find(key);
    if (op == opDelete ? g != given.end() : g->second != &row) continue;
    if (!s.touched.insert(key).second) continue;  // a second deletion of one occurrence
    switch (op) {
      case opAdd: _add_exceptions(pattern, s, row, original); break;
      case opUpdate: _upd_exceptions(pattern, s, row, original); break;
      default: _del_exceptions(pattern, s, row); break;
    }
  }
}

void TSyncAdapterOutlookCalendar::setRecurrenceEnd(PatternValues& v, const TJson& m) {
  const int occ = jsonInt(m, "rrule_occurrences");
  const std::string until = jsonStr(m, "rrule_until");
  if (until.empty()) {
    if (occ < 1) v.RecurrenceEndType = etNoEnd;
    else {
      v.RecurrenceEndType = etAfterCount;
      v.OccurrenceCount = occ;
    }
    return;
  }
  // A bare date ("yyyymmdd", as the phone writes the end of an all-day
  // series) names that date in every zone; only a text with a time is an
  // instant.
  const bool bareDate = until.size() == 8 && std::all_of(until.begin(), until.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  int64_t ms = 0;
  if (!TGlobalUtils::ISO8601ToUnixMs(bareDate ? until + "T000000Z" : until, ms)) {
    v.RecurrenceEndType = etNoEnd;
    return;
  }
  v.RecurrenceEndType = etByDate;
  if (occ >= 1) v.OccurrenceCount = occ;
  v.EndDate = fromMs(ms);
}

WallTime TSyncAdapterOutlookCalendar::originalOf(const TSeries& s, const TJson& ARow) const {
  const WallTime utc = WallTime::fromUnixMsInStore(originalMs(ARow), "originalInstanceTime");
  // A row made while the series was all-day names its occurrence by the
  // date at 00:00 UTC, also once the series is timed.
  if (!s.allDay && namedByDate(ARow)) return utc + s.firstLocal.timeOfDay();
  if (!s.allDay) return occurrenceNamed(s, utc) + s.firstLocal.timeOfDay();
  // In an all-day series 00:00 UTC names the occurrence on that date, as the
  // reader writes it.
  if (utc.timeOfDay().count() == 0) return utc;
  return toSeries(s, utc);
}

WallTime TSyncAdapterOutlookCalendar::occurrenceDate(const TSeries& s, WallTime ALocal) const {
  const auto time = s.firstLocal.timeOfDay();
  WallTime best = ALocal.datePart();
  for (const WallTime d : {best.addDays(-1), best.addDays(1)})
    if (distanceMs(ALocal, d + time) < distanceMs(ALocal, best + time)) best = d;
  return best;
}

int64_t TSyncAdapterOutlookCalendar::occurrenceKey(const TSeries& s, WallTime AOriginal) const {
  return (s.allDay ? AOriginal.datePart() : occurrenceDate(s, AOriginal)).unixMs();
}

WallTime TSyncAdapterOutlookCalendar::phoneInstant(const TSeries& s, WallTime APcDate) const {
  const WallTime first = pcZone().toLocal(s.first);
  if (APcDate == first.datePart()) return s.first;
  return pcZone().toUtc(APcDate + first.timeOfDay());
}

WallTime TSyncAdapterOutlookCalendar::occurrenceName(const TSeries& s, WallTime ADate) const {
  // The phone shows the first occurrence at its instant and every other on
  // the PC's date its days name, at the first one's time of day.
  if (ADate == s.firstLocal.datePart()) return s.first;
  return phoneInstant(s, ADate.addDays(s.phoneShift));
}

WallTime TSyncAdapterOutlookCalendar::exceptionName(RecurrencePattern& APattern, const TSeries& s,
                                                   WallTime ADate) const {
  const WallTime name = occurrenceName(s, ADate);
  if (!s.phoneDays) return name;
  auto phoneShows = [&](WallTime AAt) {
    try {
      return s.phoneDays->isOccurrence(pcZone().toLocal(AAt).datePart());
    } catch (const RecurrenceError&) {
      return true;
    }
  };
  if (phoneShows(name)) return name;
  // The phone's meeting on the PC's date of the occurrence's own instant.
  const WallTime own = ADate == s.firstLocal.datePart() ? s.first : fromSeries(s, ADate + s.firstLocal.timeOfDay());
  const WallTime at = phoneInstant(s, pcZone().toLocal(own).datePart());
  if (!phoneShows(at)) return name;
  const TJson row = {{"originalInstanceTime", at.unixMs()}, {"originalAllDay", 0}};
  const std::optional<WallTime> back = occurrenceOf(APattern, s, row);
  return back && back->datePart() == ADate ? at : name;
}

WallTime TSyncAdapterOutlookCalendar::occurrenceNamed(const TSeries& s, WallTime AName) const {
  const WallTime date = toSeries(s, AName).datePart();
  WallTime best = date;
  int64_t bestDistance = distanceMs(occurrenceName(s, date), AName);
  for (const WallTime d : {date.addDays(-1), date.addDays(1)}) {
    const int64_t distance = distanceMs(occurrenceName(s, d), AName);
    if (distance < bestDistance) {
      best = d;
      bestDistance = distance;
    }
  }
  return best;
}

WallTime TSyncAdapterOutlookCalendar::instantOf(const TSeries& s, WallTime ALocal, WallTime AHint) const {
  const WallTime at = fromSeries(s, ALocal);
  const WallTime hint = AHint.roundedToMinute();
  if (hint != at && toSeries(s, hint) == ALocal) return hint;
  return at;
}

std::optional<WallTime> TSyncAdapterOutlookCalendar::occurrenceOf(RecurrencePattern& APattern, const TSeries& s,
                                                                  const TJson& ARow) const {
  auto occurs = [&](WallTime date) {
    try {
      return APattern.isOccurrence(date);
    } catch (const RecurrenceError&) {
      return true;  // values the store cannot hold: saving the pattern refuses them
    }
  };
  const WallTime original = originalOf(s, ARow);
  if (occurs(original.datePart())) return original;
  if (s.allDay || namedByDate(ARow)) return std::nullopt;
  // The phone shows the occurrence on a date of the PC's clock: the store's
  // occurrence on that date, where it has one (a series whose days the phone
  // could not be given moved shows other dates on the phone).
  const WallTime name = WallTime::fromUnixMsInStore(originalMs(ARow), "originalInstanceTime");
  const WallTime pcDate = pcZone().toLocal(name).datePart();
  std::optional<WallTime> best;
  const WallTime date = toSeries(s, name).datePart();
  for (const WallTime d : {date.addDays(-1), date, date.addDays(1)}) {
    const WallTime at = d + s.firstLocal.timeOfDay();
    if (pcZone().toLocal(fromSeries(s, at)).datePart() != pcDate || !occurs(d)) continue;
    if (!best || distanceMs(fromSeries(s, at), name) < distanceMs(fromSeries(s, *best), name)) best = at;
  }
  return best;
}

int TSyncAdapterOutlookCalendar::findException(RecurrencePattern& APattern, const TSeries& s,
                                               WallTime AOriginal) const {
  RecurrenceExceptions& list = APattern.Exceptions();
  const int64_t key = occurrenceKey(s, AOriginal);
  for (int i = 0; i < list.Count(); ++i)
    if (occurrenceKey(s, list.Item(i).OriginalStartDate()) == key) return i;
  return -1;
}

void TSyncAdapterOutlookCalendar::_add_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow,
                                                  WallTime original) const {
  // An occurrence holds one exception: a row for one that holds it already
  // (named apart from how the store shows it) replaces it.
  const int index = findException(APattern, s, original);
  if (index != -1) applyExceptionValues(APattern.Exceptions().Item(index), s, ARow, true);
  else applyExceptionValues(APattern.Exceptions().Add(original), s, ARow, false);
}

void TSyncAdapterOutlookCalendar::_upd_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow,
                                                  WallTime original) const {
  const int index = findException(APattern, s, original);
  if (index == -1)
    throw std::runtime_error("_upd_exceptions: exception NOT FOUND, originalStartDateTime: " + original.text());
  applyExceptionValues(APattern.Exceptions().Item(index), s, ARow, true);
}

void TSyncAdapterOutlookCalendar::_del_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow) const {
  const WallTime original = originalOf(s, ARow);
  const int index = findException(APattern, s, original);
  if (index == -1)
    throw std::runtime_error("_del_exceptions: exception NOT FOUND, originalStartDateTime: " + original.text());
  APattern.Exceptions().Delete(index);
}

void TSyncAdapterOutlookCalendar::applyExceptionValues(RecurrenceException& e, const TSeries& s, const TJson& row,
                                                       bool AExisting) const {
  const TJson& m = *s.master;
  // A value equal to the series' drops the override, so a reverted change
  // shows the series again.
  const std::string title = jsonStr(row, "title");
  if (title != jsonStr(m, "title")) e.setDescription(title);
  else e.clearDescription();
  const std::string location = jsonStr(row, "eventLocation");
  if (location != jsonStr(m, "eventLocation")) e.setLocation(location);
  else e.clearLocation();

  const bool allDay = jsonInt(row, "allDay") != 0;
  WallTime start = timeOf(row, "dtstart");
  WallTime end = timeOf(row, "dtend");
  if (allDay) {
    end = end.addDays(-1);
    if (start > end) end = start.addDays(1);
  } else {
    // A time the row shows as the reader reads the exception's own stays as
    // the item keeps it: the PC's clock names a time in the hour the clocks
    // repeat by its first pass, which the item may not keep.
    const bool timed = AExisting && !(e.AllDayChanged() ? e.AllDay() : s.allDay);
    const WallTime heldStart = e.StartDate() + e.StartTime(), heldEnd = e.EndDate() + e.EndTime();
    start = timed && pcClock(fromSeries(s, heldStart)) == start ? heldStart : toSeries(s, start);
    end = timed && pcClock(fromSeries(s, heldEnd)) == end ? heldEnd : toSeries(s, end);
  }
  e.setStartDate(start);
  e.setEndDate(end);

  if (jsonInt(row, "allDay") != jsonInt(m, "allDay")) e.setAllDay(allDay);
  else e.clearAllDay();
  const int availability = jsonInt(row, "availability");
  if (availability != jsonInt(m, "availability")) e.setBusyStatus(busyOfAvailability(availability));
  else e.clearBusyStatus();
  e.setDeleted(deletedOfStatus(jsonInt(row, "eventStatus")));
}

// ---------------------------------------------------------------- stored form

namespace {

// The times of an appointment as appointment_datetime writes them into a new
// item and readAppointmentTimes reads them back (UTC milliseconds).
void storedSingleTimes(TJson& m) {
  const bool allDay = jsonInt(m, "allDay") != 0;
  WallTime start = timeOf(m, "dtstart");
  WallTime end = timeOf(m, "dtend");
  if (allDay) {
    const WallTime startUtc = pcZone().toUtc(start.datePart());
    const WallTime startDate = pcZone().toLocal(startUtc).datePart();
    const WallTime endDate = pcZone().toLocal(pcZone().toUtc(end.datePart())).datePart();
    const int64_t days = endDate.daysSince1970() - startDate.daysSince1970();
    const WallTime endUtc = pcZone().toUtc(startDate.addDays(days));
    checkDuration(days * 1440, startUtc, endUtc);
    toDateTime(startUtc);  // the store's years, as the writer checks them
    toDateTime(endUtc);
    start = startDate;
    end = pcZone().toLocal(endUtc).datePart();
  } else {
    const int64_t minutes = wholeMinutes(end - start);
    checkDuration(minutes, start, end);
    if (minutes > 0) end = start.addMinutes(minutes);
  }
  m["dtstart"] = start.unixMs();
  m["dtend"] = end.unixMs();
}

}  // namespace

void TSyncAdapterOutlookCalendar::storedForm(TJson& AValues) const { storedFormOf(AValues, false); }

void TSyncAdapterOutlookCalendar::storedFormEarlier(TJson& AValues) const { storedFormOf(AValues, true); }

void TSyncAdapterOutlookCalendar::storedFormOf(TJson& AValues, bool AEarlier) const {
  if (!AValues.is_object()) return;
  auto found = AValues.find(KEY_MASTER);
  if (found == AValues.end() || !found->is_object()) return;
  TJson& m = *found;
  TJson noRows = TJson::array();
  auto slavesAt = AValues.find(KEY_SLAVES);
  TJson& slaves = slavesAt != AValues.end() && slavesAt->is_array() ? *slavesAt : noRows;

  // Rows by kind: the exceptions, the last reminder (the one the writer
  // leaves set); other rows have no place in an appointment. The reminders
  // before the last are folded into it: the store holds them all as that one
  // reminder, so when the store has none, none of them stays on the phone.
  std::vector<TJson> exceptions;
  std::optional<TJson> reminder;
  TJson folded = TJson::array();
  for (TJson& row : slaves) {
    if (isException(row)) {
      exceptions.push_back(std::move(row));
    } else if (isReminder(row)) {
      if (reminder) folded.push_back(std::move(*reminder));
      reminder = std::move(row);
    }
  }
  if (reminder && !folded.empty()) (*reminder)[KEY_FOLDED] = std::move(folded);
  if (reminder) storedReminder(*reminder);
  storedMaster(m, exceptions, reminder.has_value(), AEarlier);

  TJson rows = TJson::array();
  for (TJson& row : exceptions) rows.push_back(std::move(row));
  if (reminder) rows.push_back(std::move(*reminder));
  if (slavesAt != AValues.end()) *slavesAt = std::move(rows);
}

void TSyncAdapterOutlookCalendar::storedReminder(TJson& ARow) {
  const int64_t minutes = jsonInt64(ARow, "minutes");
  if (minutes < std::numeric_limits<int32_t>::min() || minutes > std::numeric_limits<int32_t>::max()) return;
  TJson& at = ARow["minutes"];
  if (at == TJson(minutes)) return;
  TJson own = std::move(at);
  at = minutes;
  outlookform::rememberPhoneValue(ARow, "minutes", std::move(own));
}

void TSyncAdapterOutlookCalendar::storedMaster(TJson& m, std::vector<TJson>& AExceptions, bool AReminder,
                                               bool AEarlier) const {
  const TJson phoneMaster = m;
  std::vector<TJson> formed = AExceptions;
  try {
    storedSeries(m, phoneMaster, formed, AEarlier);
    AExceptions = std::move(formed);
  } catch (const std::exception&) {
    // The writer refuses these values: they stay as the phone has them.
    m = phoneMaster;
  }
  m["description"] = outlookform::storedBody(jsonStr(m, "description"));
  m["eventStatus"] = statusOfResponse(responseOfStatus(jsonInt(m, "eventStatus")));
  m["allDay"] = jsonInt(m, "allDay") != 0 ? 1 : 0;
  m["accessLevel"] = jsonInt(m, "accessLevel");
  m["availability"] = availabilityOfBusy(busyOfAvailability(jsonInt(m, "availability")) != 0);
  m["hasAlarm"] = AReminder ? 1 : 0;
  outlookform::rememberPhoneValues(phoneMaster, m);
}

void TSyncAdapterOutlookCalendar::storedSeries(TJson& m, const TJson& phoneMaster, std::vector<TJson>& AExceptions,
                                               bool AEarlier) const {
  const int type = jsonInt(m, "rrule_type");
  if (!isPatternType(type) && type != -1) return;  // the writer refuses it
  storedSingleTimes(m);
  if (type == -1 || !isExceptionSyncSupported()) AExceptions.clear();
  if (type == -1) {
    putNoRecurrence(m);
    return;
  }

  // The pattern as the writer sets it on a new item, through the store's
  // encoding, and read back as the reader reads it.
  TSeries s;
  s.allDay = jsonInt(m, "allDay") != 0;
  s.master = &phoneMaster;
  auto host = std::make_shared<MemoryRecurrenceHost>(s.allDay);
  {
    RecurrencePattern pattern(host);
    setPatternValues(pattern.values(), s, phoneMaster, timeOf(phoneMaster, "dtstart"), timeOf(phoneMaster, "dtend"));
    nameFirst(s, pattern.values(), timeOf(m, "dtstart"));
    // Each row as an insert; the first row for an occurrence gives it, as
    // the writer takes it, and a row the writer cannot take (a time beyond
    // the store's years) is left out.
    // A row that stands on no occurrence is not written: within the
    // series' dates it stays as the phone holds it (the writer leaves it and
    // says so), beyond them it is left out as the reader leaves such rows.
    std::map<int64_t, TJson> byOccurrence;
    // A record an earlier release wrote also keeps the rows the writer
    // cannot take as the phone holds them: they may name an occurrence in
    // that release's form.
    std::vector<TJson> unplaced;
    for (TJson& row : AExceptions) {
      try {
        TJson insert = row;
        insert[KEY_SLAVE_OPERATION] = opAdd;
        const std::optional<WallTime> original = occurrenceOf(pattern, s, insert);
        if (!original) {
          unplaced.push_back(std::move(row));
          continue;
        }
        const int64_t key = occurrenceKey(s, *original);
        if (byOccurrence.count(key)) continue;
        _add_exceptions(pattern, s, insert, *original);
        byOccurrence.emplace(key, std::move(row));
      } catch (const std::exception&) {
        if (AEarlier && !s.allDay) unplaced.push_back(std::move(row));
      }
    }
    AExceptions = std::move(unplaced);
    savePattern(pattern);

    RecurrencePattern back(host);
    WallTime start = timeOf(m, "dtstart"), end = timeOf(m, "dtend");
    if (!readPattern(back, s, m, start, end)) return;
    m["dtstart"] = start.unixMs();
    m["dtend"] = end.unixMs();
    const PatternValues& v = back.values();
    for (TJson& row : unplaced) {
      const WallTime date = originalOf(s, row).datePart();
      if (date >= v.StartDate.datePart() && (v.RecurrenceEndType == etNoEnd || date <= v.EndDate.datePart()))
        AExceptions.push_back(std::move(row));
    }
    if (byOccurrence.empty()) return;
    TJson read = TJson::array();
    const TSeriesTexts texts{jsonStr(m, "title"), jsonStr(m, "eventLocation"),
                             busyOfAvailability(jsonInt(m, "availability")) != 0};
    readExceptions(texts, back, s, read);
    // Each row read back takes the place of the phone's row for its
    // occurrence, keeping the phone's row id and keys the reader has not.
    for (const TJson& r : read) {
      auto hit = byOccurrence.find(occurrenceKey(s, originalOf(s, r)));
      if (hit == byOccurrence.end()) continue;
      TJson row = std::move(hit->second);
      byOccurrence.erase(hit);
      // In a record an earlier release wrote, a row of a timed series that
      // names no occurrence of the phone's expansion (that release's name of
      // an occurrence of a series kept in another zone's time) keeps its
      // name, for the compare to tell. The store keeps whole minutes: seconds
      // of a name are no other occurrence. Any other row takes the name the
      // store gives it, the phone's own kept beside it.
      const bool stray = AEarlier && !s.allDay && !namedByDate(row) &&
                         distanceMs(WallTime::fromUnixMs(originalMs(row)), WallTime::fromUnixMs(originalMs(r))) >= 60000;
      for (const auto& [key, value] : r.items()) {
        if (key == KEY_ID || (stray && key == "originalInstanceTime")) continue;
        auto at = row.find(key);
        TJson own;
        const bool changed = at == row.end() || *at != value;
        if (at != row.end() && changed) own = std::move(*at);
        row[key] = value;
        if (changed) outlookform::rememberPhoneValue(row, key, std::move(own));
      }
      AExceptions.push_back(std::move(row));
    }
  }
}

// ---------------------------------------------------------------- the phone's own values

namespace {

// Whether the phone holds a reminder once the update's rows are applied to
// its rows (the stored form's hasAlarm follows the reminder rows).
bool reminderAfter(const TJson& AUpdateRows, const TJson& APhoneRows) {
  std::set<int64_t> deleted;
  for (const TJson& row : AUpdateRows) {
    if (!isReminder(row)) continue;
    if (jsonInt(row, KEY_SLAVE_OPERATION) != opDelete) return true;
    deleted.insert(jsonAsInt64(entityField(row, KEY_ID)));
  }
  return std::any_of(APhoneRows.begin(), APhoneRows.end(), [&](const TJson& t) {
    return isReminder(t) && !deleted.count(jsonAsInt64(entityField(t, KEY_ID)));
  });
}

}  // namespace

void TSyncAdapterOutlookCalendar::keepPhoneValues(TJson& AUpdate, const TJson& APhone) const {
  if (!AUpdate.is_object()) return;
  auto masterAt = AUpdate.find(KEY_MASTER);
  const TJson& phoneMaster = entityField(APhone, KEY_MASTER);
  if (masterAt == AUpdate.end() || !masterAt->is_object() || !phoneMaster.is_object()) return;
  TJson& master = *masterAt;
  const TJson& update = jsonArr(AUpdate, KEY_SLAVES);
  const TJson& phoneRows = jsonArr(APhone, KEY_SLAVES);

  // The master, which the phone merges: formed with the reminders it will hold.
  const bool reminder = reminderAfter(update, phoneRows);
  const int64_t itemStart = jsonInt64(master, "dtstart");
  outlookform::keepPhoneValues(
      master, phoneMaster,
      [&](const TJson& candidate) {
        TJson f = candidate;
        std::vector<TJson> none;
        storedMaster(f, none, reminder);
        return f;
      },
      false);

  // Exception and reminder rows, which the phone replaces whole: an exception
  // is formed in its series, the master as the update leaves it.
  auto rowsAt = AUpdate.find(KEY_SLAVES);
  if (rowsAt == AUpdate.end() || !rowsAt->is_array()) return;
  // A start the phone keeps with seconds the store has not: a new row names
  // its occurrence as the phone expands it, those seconds from the store's
  // whole minute.
  const int64_t seconds = jsonInt64(master, "dtstart") - itemStart;
  if (seconds != 0 && seconds > -60000 && seconds < 60000 && jsonInt(master, "allDay") == 0)
    for (TJson& row : *rowsAt)
      if (row.is_object() && isException(row) && jsonInt(row, KEY_SLAVE_OPERATION) == opAdd &&
          jsonInt(row, "allDay") == 0)
        row["originalInstanceTime"] = std::to_string(originalMs(row) + seconds);
  std::unordered_map<int64_t, const TJson*> byId;
  for (const TJson& t : phoneRows)
    if (t.is_object()) byId.emplace(jsonAsInt64(entityField(t, KEY_ID)), &t);
  for (TJson& row : *rowsAt) {
    if (!row.is_object() || jsonInt(row, KEY_SLAVE_OPERATION) != opUpdate) continue;
    auto t = byId.find(jsonAsInt64(entityField(row, KEY_ID)));
    if (t == byId.end() || jsonStr(*t->second, KEY_MIMETYPE) != jsonStr(row, KEY_MIMETYPE)) continue;
    if (isReminder(row)) {
      outlookform::keepPhoneValues(
          row, *t->second,
          [](const TJson& candidate) {
            TJson f = candidate;
            storedReminder(f);
            return f;
          },
          true);
    } else if (isException(row)) {
      outlookform::keepPhoneValues(
          row, *t->second,
          [&](const TJson& candidate) {
            TJson series = master;
            std::vector<TJson> one{candidate};
            storedMaster(series, one, reminder);
            return one.size() == 1 ? std::move(one[0]) : TJson();
          },
          true);
    }
  }
}

namespace {

// The values of a phone record that an earlier release's form lies in: the
// series' first instant, rule and end, and each timed exception row's name.
TJson earlierMarkOf(const TJson& AValues) {
  const TJson& m = entityField(AValues, KEY_MASTER);
  TJson master = TJson::array();
  for (const char* key : {"dtstart", "rrule_type", "rrule_interval", "rrule_dow", "rrule_dom", "rrule_wom",
                          "rrule_moy", "rrule_occurrences", "rrule_until"})
    master.push_back(key == std::string_view("rrule_until") ? TJson(jsonStr(m, key)) : TJson(jsonAsInt64(entityField(m, key))));
  TJson rows = TJson::array();
  for (const TJson& row : jsonArr(AValues, KEY_SLAVES))
    if (row.is_object() && isException(row) && jsonInt(row, "allDay") == 0) rows.push_back(originalMs(row));
  TJson mark = TJson::object();
  mark["master"] = std::move(master);
  mark["rows"] = std::move(rows);
  return mark;
}

}  // namespace

bool TSyncAdapterOutlookCalendar::phoneHoldsItem(const TSyncEntityCustom& APhone,
                                                 const TSyncEntityCustom& AOutlook) const {
  if (APhone.Hash() == AOutlook.Hash()) return false;
  TJson document = APhone.exportAsDocument();
  TJson& values = member(document, KEY_VALUES);
  TJson& master = member(values, KEY_MASTER);
  master = outlookform::phoneHeld(master);
  for (TJson& row : member(values, KEY_SLAVES)) row = outlookform::phoneHeld(row);
  return TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(document))->Hash() == AOutlook.Hash();
}

std::string TSyncAdapterOutlookCalendar::earlierFormMark(const TJson& APhone) const {
  return jsonWrite(earlierMarkOf(APhone));
}

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookCalendar::phoneInItemForm(const TSyncEntityCustom& APhone,
                                                                                const TSyncEntityCustom& AOutlook,
                                                                                const std::string& AMark) const {
  TEarlierForms forms;
  {
    std::lock_guard<std::mutex> lock(FEarlierLock);
    auto at = FEarlierForms.find(itemKey(AOutlook.SyncIdOutlook()));
    if (at == FEarlierForms.end()) return nullptr;
    forms = at->second;
  }
  TJson marked;
  if (!jsonParse(AMark, marked) || !marked.is_object()) return nullptr;
  const TJson& values = APhone.Values();
  const TJson& om = entityField(AOutlook.Values(), KEY_MASTER);
  const TJson& phoneMaster = entityField(values, KEY_MASTER);
  if (!om.is_object() || !phoneMaster.is_object() || jsonInt(phoneMaster, "allDay") != 0) return nullptr;
  const TJson now = earlierMarkOf(values);
  TJson master = phoneMaster;
  TJson rows = jsonArr(values, KEY_SLAVES);
  // An earlier release gave the phone Outlook's count beside the series' own
  // days, which its start need not fall on: the stored form read that count
  // as the phone counts it, from the start, as an end date. With Outlook's
  // days the count is Outlook's again.
  TJson counted = phoneMaster;
  const TJson& own = entityField(phoneMaster, KEY_PHONE_OWN);
  if (own.is_object() && jsonInt(own, "rrule_occurrences") >= 1 && own.contains("rrule_until") &&
      jsonStr(own, "rrule_until").empty()) {
    counted["rrule_occurrences"] = own["rrule_occurrences"];
    counted["rrule_until"] = "";
  }
  bool earlier = false;

  // The series' own days with its first instant, as the phone held them at
  // the first sync.
  const bool ownDays = now["master"] == marked.value("master", TJson()) &&
                       jsonInt64(phoneMaster, "dtstart") == jsonInt64(om, "dtstart") &&
                       jsonInt(phoneMaster, "rrule_type") == jsonInt(om, "rrule_type") &&
                       dayKeys(counted) == forms.ownKeys && dayKeys(counted) != dayKeys(om);
  if (ownDays) {
    for (const char* key : kDayKeys) master[key] = om.value(key, TJson());
    earlier = true;
  }

  // Rows named as an earlier release named the occurrence, as at the first
  // sync, where the item gives no row that name.
  std::set<int64_t> itemNames, markedNames;
  for (const TJson& r : jsonArr(AOutlook.Values(), KEY_SLAVES))
    if (r.is_object() && isException(r)) itemNames.insert(originalMs(r));
  for (const TJson& n : jsonArr(marked, "rows"))
    if (n.is_number_integer()) markedNames.insert(n.get<int64_t>());
  for (TJson& row : rows) {
    if (!row.is_object() || !isException(row) || jsonInt(row, "allDay") != 0) continue;
    const int64_t name = originalMs(row);
    if (itemNames.count(name) || !markedNames.count(name)) continue;
    for (const auto& [current, names] : forms.names) {
      if (std::find(names.begin(), names.end(), name) == names.end() || !itemNames.count(current)) continue;
      row["originalInstanceTime"] = std::to_string(current);
      earlier = true;
      break;
    }
  }
  // A row the phone's user made on the series' own days names the
  // occurrence on that date in the series' clock: the phone then shows it
  // where the item's days show that occurrence.
  if (ownDays && forms.phoneShift != 0) {
    const WallTime first = timeOf(om, "dtstart");
    const WallTime firstPc = pcZone().toLocal(first);
    for (TJson& row : rows) {
      if (!row.is_object() || !isException(row) || jsonInt(row, "allDay") != 0) continue;
      const int64_t name = originalMs(row);
      if (itemNames.count(name)) continue;
      const WallTime at = pcZone().toLocal(WallTime::fromUnixMs(name));
      if (at.timeOfDay() != firstPc.timeOfDay() || at.datePart() == firstPc.datePart()) continue;
      const WallTime date = at.datePart().addDays(forms.phoneShift);
      const WallTime shown = date == firstPc.datePart() ? first : pcZone().toUtc(date + firstPc.timeOfDay());
      row["originalInstanceTime"] = std::to_string(shown.unixMs());
    }
  }
  if (!earlier) return nullptr;

  TJson document = APhone.exportAsDocument();
  TJson& read = member(document, KEY_VALUES);
  member(read, KEY_MASTER) = std::move(master);
  member(read, KEY_SLAVES) = std::move(rows);
  auto entity = TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(document));
  entity->setSyncIdOutlook(APhone.SyncIdOutlook());
  entity->setSyncIdAndroid(APhone.SyncIdAndroid());
  return entity;
}
