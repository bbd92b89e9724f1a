#include "outlook/uSyncAdapterOutlookCalendar.h"

#include <cstdio>
#include <stdexcept>

#include "core/uGlobalPref.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalAccount.h"
#include "base/LocalZone.h"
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

// "yyyymmdd" of a date.
std::string yyyymmdd(WallTime t) {
  const CivilTime c = t.civil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
  return buf;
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
  TJson master = TJson::object();
  TJson slaves = TJson::array();
  master["title"] = AItem.getString(PR_SUBJECT);
  master["eventLocation"] = AItem.getString(NPR_APPT_LOCATION);
  master["description"] = bodyFromOutlook(AItem);
  const int response = AItem.getInteger(NPR_APPT_RESPONSESTATUS);
  master["eventStatus"] = response == 3 ? 1 : response == 4 ? 2 : 0;

  TAppointmentTimes t = readAppointmentTimes(AItem);
  if (t.allDay) {
    t.start = pcZone().toLocal(t.start).datePart();
    t.end = pcZone().toLocal(t.end).datePart();
  }
  master["allDay"] = t.allDay ? 1 : 0;
  master["accessLevel"] = AItem.getInteger(PR_SENSITIVITY);
  master["availability"] = AItem.getInteger(NPR_APPT_BUSYSTATUS) == 0 ? 1 : 0;
  master["hasAlarm"] = AItem.getBoolean(NPR_COMMON_REMINDERSET) ? 1 : 0;

  readRecurrence(AItem, master, slaves, t.allDay, t.start, t.end);
  master["dtstart"] = t.start.unixMs();
  master["dtend"] = t.end.unixMs();
  member(master, KEY_DELETED) = 0;

  if (AItem.getBoolean(NPR_COMMON_REMINDERSET))
    slaves.push_back(
        {{KEY_MIMETYPE, MIMETYPE_REMINDER}, {"minutes", AItem.getInteger(NPR_COMMON_REMINDER_MINUTES_BEFORE)}});

  return TEntityCustom::createFromDocument<TSyncEntityCalendar>(entityDocument(std::move(master), std::move(slaves)));
}

void TSyncAdapterOutlookCalendar::readRecurrence(Message& AItem, TJson& m, TJson& slaves, bool AAllDay,
                                                 WallTime& AStart, WallTime& AEnd) {
  if (!AItem.getBoolean(NPR_APPT_ISRECURRING)) {
    m["rrule_type"] = -1;
    m["rrule_interval"] = 1;
    m["rrule_dow"] = -1;
    m["rrule_dom"] = -1;
    m["rrule_wom"] = -1;
    m["rrule_moy"] = -1;
    m["rrule_occurrences"] = -1;
    m["rrule_until"] = "";
    return;
  }
  TSeries s;
  if (AItem.hasProp(NPR_TIMEZONESTRUCT)) s.tz = AItem.getBinary(NPR_TIMEZONESTRUCT);
  s.allDay = AAllDay;
  RecurrencePattern pattern(AItem);
  const PatternValues& v = pattern.values();
  const WallTime first = v.StartDate.datePart() + v.StartTime;
  const WallTime firstEnd = v.StartDate.datePart() + v.EndTime();
  if (AAllDay) {
    AStart = first.datePart();
    AEnd = firstEnd.datePart();
  } else {
    AStart = fromSeries(s, first);
    AEnd = fromSeries(s, firstEnd);
  }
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
    default: return;
  }
  writeRecurrenceEnd(v, m);
  if (isExceptionSyncSupported()) readExceptions(AItem, pattern, s, slaves);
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

void TSyncAdapterOutlookCalendar::readExceptions(Message& AItem, RecurrencePattern& APattern, const TSeries& s,
                                                 TJson& slaves) {
  RecurrenceExceptions& list = APattern.Exceptions();
  const std::string subject = AItem.getString(PR_SUBJECT);
  const std::string location = AItem.getString(NPR_APPT_LOCATION);
  const bool seriesBusy = AItem.getInteger(NPR_APPT_BUSYSTATUS) != 0;
  for (int i = 0; i < list.Count(); ++i) {
    try {
      const RecurrenceException& e = list.Item(i);
      TJson row = TJson::object();
      member(row, KEY_ID) = i;
      member(row, KEY_MIMETYPE) = MIMETYPE_EXCEPTION;
      row["title"] = e.DescriptionChanged() ? e.Description() : subject;
      row["eventLocation"] = e.LocationChanged() ? e.Location() : location;
      row["eventStatus"] = e.Deleted() ? 2 : 0;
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
      } else {
        start = fromSeries(s, start);
        end = fromSeries(s, end);
      }
      row["dtstart"] = start.unixMs();
      row["dtend"] = end.unixMs();
      row["availability"] = (e.BusyStatusChanged() ? e.BusyStatus() != 0 : seriesBusy) ? 0 : 1;
      // An occurrence of an all-day series is named by its date at 00:00 UTC,
      // as the phone names it, whatever zone the series keeps and whether it
      // was changed or deleted; an occurrence of a timed series by its UTC
      // instant.
      const WallTime original = s.allDay ? e.OriginalStartDate().datePart() : fromSeries(s, e.OriginalStartDate());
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
  if (!AItem.hasProp(PR_ICON_INDEX)) AItem.setInteger(PR_ICON_INDEX, kIconSingle);
  AItem.setString(PR_SUBJECT, jsonStr(master, "title"));
  const std::string location = jsonStr(master, "eventLocation");
  AItem.setString(PR_LOCATION, location);
  AItem.setString(NPR_APPT_LOCATION, location);
  bodyToOutlook(AItem, jsonStr(master, "description"));

  const bool allDay = jsonInt(master, "allDay") != 0;
  WallTime start = timeOf(master, "dtstart");
  WallTime end = timeOf(master, "dtend");
  if (allDay) {
    start = pcZone().toUtc(start.datePart());
    end = pcZone().toUtc(end.datePart());
  }
  appointment_datetime(AItem, allDay, start, end);

  const int status = jsonInt(master, "eventStatus");
  AItem.setInteger(NPR_APPT_RESPONSESTATUS, status == 1 ? 3 : status == 2 ? 4 : 2);
  AItem.setInteger(PR_SENSITIVITY, jsonInt(master, "accessLevel"));
  AItem.setInteger(NPR_APPT_BUSYSTATUS, jsonInt(master, "availability") == 1 ? 0 : 2);

  writeRecurrence(AItem, master, slaves, start, end);

  if (slaves.is_array()) {
    for (const TJson& row : slaves)
      if (jsonInt(row, KEY_SLAVE_OPERATION) == opDelete && jsonStr(row, KEY_MIMETYPE) == "reminder")
        removeReminder(AItem, row);
    for (const TJson& row : slaves)
      if (jsonInt(row, KEY_SLAVE_OPERATION) != opDelete && jsonStr(row, KEY_MIMETYPE) == "reminder")
        setReminder(AItem, row);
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
  AItem.setInteger(NPR_APPT_DURATION, 0);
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
  const int minutes = jsonInt(ARow, "minutes");
  AItem.setInteger(NPR_COMMON_REMINDER_MINUTES_BEFORE, minutes);
  AItem.setDateTime(NPR_COMMON_REMINDER_DATE, toDateTime(start));
  AItem.setDateTime(NPR_COMMON_REMINDERNEXTTIME, toDateTime(start.addMinutes(-minutes)));
  AItem.setBoolean(NPR_COMMON_REMINDERSET, true);
}

void TSyncAdapterOutlookCalendar::removeReminder(Message& AItem, const TJson&) {
  AItem.setBoolean(NPR_COMMON_REMINDERSET, false);
}

void TSyncAdapterOutlookCalendar::writeRecurrence(Message& AItem, const TJson& m, const TJson& slaves,
                                                  WallTime AStart, WallTime AEnd) {
  RecurrencePattern pattern(AItem);
  const int type = jsonInt(m, "rrule_type");
  if (type == -1) {
    pattern.Reset();
    pattern.Clear();
    return;
  }
  if (type != 0 && type != 1 && type != 2 && type != 3 && type != 5 && type != 6)
    throw std::runtime_error("fillMessage: rrule_type " + std::to_string(type) + " is not a recurrence type");
  AItem.setInteger(PR_ICON_INDEX, kIconRecurring);
  const int rawDow = jsonInt(m, "rrule_dow");
  const int dow = rawDow > 0 ? rawDow * 8 : rawDow;
  const int dom = jsonInt(m, "rrule_dom");
  const int wom = jsonInt(m, "rrule_wom");
  const int moy = jsonInt(m, "rrule_moy");
  int interval = jsonInt(m, "rrule_interval");
  if (interval < 0) interval = 1;

  // The values are set one by one: the exceptions the pattern holds stay.
  PatternValues& v = pattern.values();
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

  TSeries s;
  if (AItem.hasProp(NPR_TIMEZONESTRUCT)) s.tz = AItem.getBinary(NPR_TIMEZONESTRUCT);
  s.allDay = jsonInt(m, "allDay") != 0;
  s.master = &m;
  WallTime localStart, localEnd;
  if (s.allDay) {
    // An all-day series starts on the event's date at 00:00, as its
    // exception rows do: no zone moves it.
    localStart = timeOf(m, "dtstart").datePart();
    localEnd = timeOf(m, "dtend").datePart();
  } else {
    localStart = toSeries(s, AStart);
    localEnd = toSeries(s, AEnd);
  }
  v.StartDate = localStart.datePart();
  v.StartTime = localStart.timeOfDay();
  const int64_t duration = wholeMinutes(localEnd - localStart);
  v.Duration = static_cast<int>(duration < 0 ? -duration : duration);

  const bool weekdays = interval == 1 && rawDow == 62;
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

  if (slaves.is_array()) {
    for (const TJson& row : slaves) {
      if (jsonStr(row, KEY_MIMETYPE) != "exception") continue;
      switch (jsonInt(row, KEY_SLAVE_OPERATION)) {
        case opAdd: _add_exceptions(pattern, s, row); break;
        case opUpdate: _upd_exceptions(pattern, s, row); break;
        case opDelete: _del_exceptions(pattern, s, row); break;
        default: break;
      }
    }
  }
  // Values the format cannot hold raise here, before anything is written.
  try {
    pattern.SaveChanges();
  } catch (const RecurrenceError& e) {
    throw std::runtime_error(std::string("fillMessage: ") + e.what());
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
  int64_t ms = 0;
  if (!TGlobalUtils::ISO8601ToUnixMs(until, ms)) {
    v.RecurrenceEndType = etNoEnd;
    return;
  }
  v.RecurrenceEndType = etByDate;
  if (occ >= 1) v.OccurrenceCount = occ;
  v.EndDate = fromMs(ms);
}

WallTime TSyncAdapterOutlookCalendar::originalOf(const TSeries& s, const TJson& ARow) const {
  const WallTime utc = WallTime::fromUnixMsInStore(originalMs(ARow), "originalInstanceTime");
  // In an all-day series 00:00 UTC names the occurrence on that date, as the
  // reader writes it.
  if (s.allDay && utc.timeOfDay().count() == 0) return utc;
  return toSeries(s, utc);
}

int TSyncAdapterOutlookCalendar::findException(RecurrencePattern& APattern, WallTime AOriginal) const {
  RecurrenceExceptions& list = APattern.Exceptions();
  for (int i = 0; i < list.Count(); ++i) {
    const int64_t diff = (list.Item(i).OriginalStartDate() - AOriginal).count();
    if (diff >= -1 && diff <= 1) return i;
  }
  // A series has one occurrence per date, so the date names it too: an
  // occurrence in the hour the clocks skip reads back an hour later.
  for (int i = 0; i < list.Count(); ++i)
    if (list.Item(i).OriginalStartDate().datePart() == AOriginal.datePart()) return i;
  return -1;
}

void TSyncAdapterOutlookCalendar::claim(TSeries& s, WallTime AOriginal, const char* AStep) {
  if (!s.touched.insert(AOriginal.datePart().unixMs()).second)
    throw std::runtime_error(std::string(AStep) + ": two exception rows for one occurrence, originalStartDateTime: " +
                             AOriginal.text());
}

void TSyncAdapterOutlookCalendar::_add_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow) {
  const WallTime original = originalOf(s, ARow);
  claim(s, original, "_add_exceptions");
  RecurrenceExceptions& list = APattern.Exceptions();
  for (int i = 0; i < list.Count(); ++i)
    if (list.Item(i).OriginalStartDate().datePart() == original.datePart())
      throw std::runtime_error("_add_exceptions: exception exists already, originalStartDateTime: " + original.text());
  applyExceptionValues(list.Add(original), s, ARow);
}

void TSyncAdapterOutlookCalendar::_upd_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow) {
  const WallTime original = originalOf(s, ARow);
  claim(s, original, "_upd_exceptions");
  const int index = findException(APattern, original);
  if (index == -1)
    throw std::runtime_error("_upd_exceptions: exception NOT FOUND, originalStartDateTime: " + original.text());
  applyExceptionValues(APattern.Exceptions().Item(index), s, ARow);
}

void TSyncAdapterOutlookCalendar::_del_exceptions(RecurrencePattern& APattern, TSeries& s, const TJson& ARow) {
  const WallTime original = originalOf(s, ARow);
  claim(s, original, "_del_exceptions");
  const int index = findException(APattern, original);
  if (index == -1)
    throw std::runtime_error("_del_exceptions: exception NOT FOUND, originalStartDateTime: " + original.text());
  APattern.Exceptions().Delete(index);
}

void TSyncAdapterOutlookCalendar::applyExceptionValues(RecurrenceException& e, const TSeries& s, const TJson& row) {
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
    start = toSeries(s, start);
    end = toSeries(s, end);
  }
  e.setStartDate(start);
  e.setEndDate(end);

  if (jsonInt(row, "allDay") != jsonInt(m, "allDay")) e.setAllDay(allDay);
  else e.clearAllDay();
  const int availability = jsonInt(row, "availability");
  if (availability != jsonInt(m, "availability")) e.setBusyStatus(availability == 1 ? 0 : 2);
  else e.clearBusyStatus();
  e.setDeleted(jsonInt(row, "eventStatus") == 2);
}
