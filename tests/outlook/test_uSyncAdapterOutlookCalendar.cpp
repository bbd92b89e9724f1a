// The calendar kind through the adapter base on the store stand-in: the
// master mapping, reminders, times (duration against end date, all-day events
// across daylight-saving changes), recurrence types and ends, values the
// format cannot hold, exception rows found again in every zone setting,
// overrides dropped when reverted, duplicates, and the failure paths.

#include <functional>
#include <map>

#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"

namespace {

using namespace outlooktest;
using mapi::WallTime;

// Baseline phone master: a timed, single event (rrule_type -1) with no alarm and a two-line
// description. Tests copy it and change keys.
TJson event(int64_t start, int64_t end, bool allDay = false) {
  return {{"title", "Meet"},     {"eventLocation", "Room 1"}, {"description", "line 1\nline 2"},
          {"eventStatus", 1},    {"allDay", allDay ? 1 : 0},  {"accessLevel", 2},
          {"availability", 0},   {"hasAlarm", 0},             {"rrule_type", -1},
          {"rrule_interval", 1}, {"rrule_dow", -1},           {"rrule_dom", -1},
          {"rrule_wom", -1},     {"rrule_moy", -1},           {"rrule_occurrences", -1},
          {"rrule_until", ""},   {"dtstart", start},          {"dtend", end},
          {"deleted", 0}};
}

// Makes the master a daily series of 20 meetings at the given interval.
TJson daily(TJson m, int interval = 1) {
  m["rrule_type"] = 0;
  m["rrule_interval"] = interval;
  m["rrule_occurrences"] = 20;
  return m;
}

// A reminder slave row. In the tests below, op 1 sets it and 3 removes it; 2 updates other rows.
TJson reminder(int minutes, int op = 1) {
  return {{"mimetype", "reminder"}, {"minutes", minutes}, {"slave_operation", op}};
}

// Calendar-kind fixture: the kind helpers bound to TSyncAdapterOutlookCalendar, plus direct access
// to the stored item behind the adapter.
class OutlookCalendar : public OutlookKindTest {
 protected:
  std::string add(TJson master, TJson slaves = TJson::array()) {
    return OutlookKindTest::add<TSyncAdapterOutlookCalendar>(std::move(master), std::move(slaves));
  }
  bool update(const std::string& id, TJson master, TJson slaves = TJson::array()) {
    return OutlookKindTest::update<TSyncAdapterOutlookCalendar>(id, std::move(master), std::move(slaves));
  }
  TJson load(const std::string& id) { return OutlookKindTest::load<TSyncAdapterOutlookCalendar>(id); }
  // Messages the calendar adapter logged at or above the given level.
  std::vector<std::string> log(TLogLevel atLeast = llVerbose) const {
    return logOf("uSyncAdapterOutlookCalendar", atLeast);
  }
  // Changes stored properties of an item directly.
  void patch(const std::string& id, const std::function<void(mapi::Message&)>& f) {
    // Writes behind the adapter, as a change made in Outlook would. The edits are saved at once
    // with FORCE_SAVE, so the next load reads them.
    mapi::Message m = open(id);
    f(m);
    m.saveChanges(mapi::FORCE_SAVE);
  }
  // The exception rows of a loaded record.
  static std::vector<TJson> exceptionRows(const TJson& v) {
    // Keeps only exception rows, in the order the load lists them; the tests index them as [0]
    // changed and [1] deleted.
    std::vector<TJson> out;
    for (const auto& r : v["slaves"])
      if (r["mimetype"] == "exception") out.push_back(r);
    return out;
  }
};

// ---------------------------------------------------------------- master

TEST_F(OutlookCalendar, MasterRoundTripsAndIsStoredAsOutlookHoldsIt) {
  // All times are given in UTC. With a Berlin PC the checks are on stored instants, not on local
  // text.
  ScopedPcZone pc("Europe/Berlin");
  TJson m = event(utcMs(2024, 5, 10, 8), utcMs(2024, 5, 10, 9, 30));
  const std::string id = add(m, TJson::array({reminder(15)}));
  ASSERT_FALSE(id.empty());

  const mapi::Message item = open(id);
  // 1024 is the single-item icon. The duration is the 90 minutes from 08:00 to 09:30. Response
  // status 3 stands for eventStatus 1 and busy status 2 for availability 0, as the tables in the
  // next test show.
  EXPECT_EQ(item.getInteger(mapi::PR_ICON_INDEX), 1024);
  EXPECT_EQ(item.getInteger(mapi::NPR_APPT_DURATION), 90);
  EXPECT_EQ(item.getInteger(mapi::NPR_APPT_RESPONSESTATUS), 3);
  EXPECT_EQ(item.getInteger(mapi::NPR_APPT_BUSYSTATUS), 2);
  EXPECT_EQ(item.getString(mapi::PR_LOCATION), "Room 1");
  // The phone's "\n" line ends are stored as "\r\n".
  EXPECT_EQ(item.bodyText(), "line 1\r\nline 2");
  EXPECT_FALSE(item.getBoolean(mapi::NPR_APPT_ISRECURRING));
  // Every end property holds the same instant, 09:30 UTC.
  for (const mapi::PropDef& p : std::vector<mapi::PropDef>{mapi::NPR_APPT_ENDDATE, mapi::NPR_CLIPEND, mapi::NPR_COMMON_END, mapi::PR_END_DATE})
    EXPECT_EQ(timeOf(item, p).unixMs(), utcMs(2024, 5, 10, 9, 30));
  // The next reminder time is the start less the 15 minutes: 08:00 - 15 = 07:45 UTC.
  EXPECT_EQ(timeOf(item, mapi::NPR_COMMON_REMINDERNEXTTIME).unixMs(), utcMs(2024, 5, 10, 7, 45));

  // The master was sent with hasAlarm 0 but with a reminder row, so it reads back as 1. The row
  // reads back without its slave_operation.
  m["hasAlarm"] = 1;
  const TJson back = load(id);
  EXPECT_EQ(back["master"], m);
  EXPECT_EQ(back["slaves"], TJson::array({{{"mimetype", "reminder"}, {"minutes", 15}}}));
}

TEST_F(OutlookCalendar, StatusAndAvailabilityCodes) {
  struct Case {
    int eventStatus, response, readBack;
  };
  // eventStatus maps to the stored response and back: 0→2, 1→3, 2→4. An unknown 7 is stored as 2
  // and reads back as 0.
  for (const Case& c : std::vector<Case>{{0, 2, 0}, {1, 3, 1}, {2, 4, 2}, {7, 2, 0}}) {
    TJson m = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
    m["eventStatus"] = c.eventStatus;
    const std::string id = add(m);
    EXPECT_EQ(open(id).getInteger(mapi::NPR_APPT_RESPONSESTATUS), c.response) << c.eventStatus;
    EXPECT_EQ(load(id)["master"]["eventStatus"], c.readBack) << c.eventStatus;
  }
  // Busy status as stored -> availability. An update that leaves the
  // availability as read keeps the stored status; a changed one is written
  // as free or busy.
  struct Busy {
    int stored, availability, phone, written;
  };
  const std::string id = add(event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9)));
  // {0,1,1,0}: stored 0 reads as availability 1; the phone sends 1 back unchanged, so 0 stays.
  // {0,1,0,2}: the phone changes it to 0, which is written as 2. {3,0,1,0}: changed to 1, written
  // as 0. {1,0,2,1}: changed to 2, written as 1.
  for (const Busy& b : std::vector<Busy>{
           {0, 1, 1, 0}, {1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {0, 1, 0, 2}, {3, 0, 1, 0}, {1, 0, 2, 1}}) {
    patch(id, [&](mapi::Message& m) {
      m.setInteger(mapi::NPR_APPT_BUSYSTATUS, b.stored);
      // Response status 1 makes the item read as organized, eventStatus 0.
      m.setInteger(mapi::NPR_APPT_RESPONSESTATUS, 1);
    });
    TJson v = load(id);
    EXPECT_EQ(v["master"]["availability"], b.availability) << b.stored;
    EXPECT_EQ(v["master"]["eventStatus"], 0) << "organized reads as 0";
    v["master"]["availability"] = b.phone;
    ASSERT_TRUE(update(id, v["master"]));
    EXPECT_EQ(open(id).getInteger(mapi::NPR_APPT_BUSYSTATUS), b.written) << b.stored << " " << b.phone;
  }
}

// Each pass sets the stored end date to 10:00 the next day; only the duration varies.
TEST_F(OutlookCalendar, EndComesFromDurationUnlessItIsMissing) {
  const std::string id = add(event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9, 30)));
  struct Case {
    std::optional<int> duration;
    int64_t dtend;
  };
  // 90 and 45 minutes are added to the 08:00 start. A duration of 0, of -5, or a deleted one falls
  // back to the stored end date.
  const std::vector<Case> cases = {
      {90, utcMs(2024, 1, 1, 9, 30)}, {45, utcMs(2024, 1, 1, 8, 45)}, {0, utcMs(2024, 1, 2, 10)},
      {-5, utcMs(2024, 1, 2, 10)},    {std::nullopt, utcMs(2024, 1, 2, 10)}};
  for (const Case& c : cases) {
    patch(id, [&](mapi::Message& m) {
      m.setDateTime(mapi::NPR_APPT_ENDDATE, mapi::DateTime::fromUnixMs(utcMs(2024, 1, 2, 10)));
      if (c.duration) m.setInteger(mapi::NPR_APPT_DURATION, *c.duration);
      else m.deleteProp(mapi::NPR_APPT_DURATION);
    });
    EXPECT_EQ(load(id)["master"]["dtend"], c.dtend) << (c.duration ? *c.duration : -1);
  }
}

TEST_F(OutlookCalendar, RemindersRemovedFirstThenSet) {
  const std::string id = add(event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9)), TJson::array({reminder(10)}));
  TJson m = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
  // Set and removed in one operation: it ends set, with the set row's minutes.
  ASSERT_TRUE(update(id, m, TJson::array({reminder(30, 1), reminder(10, 3)})));
  mapi::Message item = open(id);
  EXPECT_TRUE(item.getBoolean(mapi::NPR_COMMON_REMINDERSET));
  EXPECT_EQ(item.getInteger(mapi::NPR_COMMON_REMINDER_MINUTES_BEFORE), 30);
  // The next reminder time follows the row kept: 08:00 - 30 = 07:30.
  EXPECT_EQ(timeOf(item, mapi::NPR_COMMON_REMINDERNEXTTIME).unixMs(), utcMs(2024, 1, 1, 7, 30));
  // Removing the only reminder leaves hasAlarm 0 and no slave row.
  ASSERT_TRUE(update(id, m, TJson::array({reminder(30, 3)})));
  const TJson v = load(id);
  EXPECT_EQ(v["master"]["hasAlarm"], 0);
  EXPECT_TRUE(v["slaves"].empty());
  // A record that was never recurring keeps the single icon; a recurring one
  // gets the recurring icon and keeps it when written as single again.
  EXPECT_EQ(open(id).getInteger(mapi::PR_ICON_INDEX), 1024);
  ASSERT_TRUE(update(id, daily(m)));
  EXPECT_EQ(open(id).getInteger(mapi::PR_ICON_INDEX), 1025);
  ASSERT_TRUE(update(id, m));
  EXPECT_EQ(open(id).getInteger(mapi::PR_ICON_INDEX), 1025);
  EXPECT_FALSE(open(id).getBoolean(mapi::NPR_APPT_ISRECURRING));
}

// ---------------------------------------------------------------- all-day across daylight-saving changes

TEST_F(OutlookCalendar, AllDayEventsEndAtLocalMidnightAcrossDaylightSavingChanges) {
  struct Zone {
    const char* name;
    std::vector<std::array<int, 3>> days;  // dates on or next to the changes
  };
  const std::vector<Zone> zones = {
      {"Europe/Berlin", {{2024, 3, 30}, {2024, 3, 31}, {2024, 10, 26}, {2024, 10, 27}, {2024, 5, 10}}},
      {"Europe/London", {{2024, 3, 31}, {2024, 10, 27}, {2024, 10, 26}}},
      {"America/New_York", {{2024, 3, 10}, {2024, 3, 9}, {2024, 11, 3}, {2024, 11, 2}}},
      {"Australia/Sydney", {{2024, 4, 7}, {2024, 4, 6}, {2024, 10, 6}, {2024, 10, 5}}},
  };
  for (const Zone& z : zones) {
    ScopedPcZone pc(z.name);
    for (const auto& d : z.days) {
      for (int days : {1, 2}) {
        // The start is a UTC midnight. The end adds 1 or 2 days on that clock, so the phone's
        // all-day event spans whole UTC days.
        const int64_t start = utcMs(d[0], d[1], d[2]);
        const int64_t end = WallTime::fromUnixMs(start).addDays(days).unixMs();
        const std::string id = add(event(start, end, true));
        ASSERT_FALSE(id.empty());
        const mapi::Message item = open(id);
        const auto& zone = mapi::LocalZone::current();
        const std::string what = std::string(z.name) + " " + WallTime::fromUnixMs(start).text() + " +" +
                                 std::to_string(days);
        // Outlook holds the same dates as local midnights in the PC's zone. On a day with a
        // daylight-saving change the duration is still 1440 minutes per day.
        EXPECT_EQ(zone.toLocal(timeOf(item, mapi::NPR_APPT_ENDDATE)), WallTime::fromUnixMs(end)) << what;
        EXPECT_EQ(zone.toLocal(timeOf(item, mapi::NPR_APPT_STARTDATE)), WallTime::fromUnixMs(start)) << what;
        EXPECT_EQ(item.getInteger(mapi::NPR_APPT_DURATION), 1440 * days) << what;
        // Read back, the local midnights give the phone's UTC midnights again.
        const TJson v = load(id);
        EXPECT_EQ(v["master"]["dtstart"], start) << what;
        EXPECT_EQ(v["master"]["dtend"], end) << what;
      }
    }
  }
}

// ---------------------------------------------------------------- recurrence

TEST_F(OutlookCalendar, RecurrenceTypesMapBothWays) {
  // Each case gives the phone's rule values, the pattern fields expected in the store, and the
  // values read back.
  struct Case {
    int type, interval, dow, dom, wom, moy;
    int patternType, patternInterval, weekDays, weekDay, dayOfMonth, nth, month;
    std::array<int, 6> readBack;  // type, interval, dow, dom, wom, moy
  };
  // dow 62 is Monday to Friday (2+4+8+16+32, with 1 the Sunday bit). Daily or weekly with 62
  // becomes the every-weekday pattern and reads back as weekly. Weekly masks here are stored as
  // the phone mask times 8 (42→336, 62→496, 2→16), and the Nth day 4 becomes 32. A weekly interval
  // of -5 is stored and read back as 1. Type 6 reads dom back as 0.
  const std::vector<Case> cases = {
      {0, 2, -1, -1, -1, -1, mapi::rtDaily, 2, 0, 0, 0, 0, 0, {0, 2, -1, -1, -1, -1}},
      {0, 1, 62, -1, -1, -1, mapi::rtEveryWeekday, 0, 0, 0, 0, 0, 0, {1, 1, 62, -1, -1, -1}},
      {1, 1, 62, -1, -1, -1, mapi::rtEveryWeekday, 0, 0, 0, 0, 0, 0, {1, 1, 62, -1, -1, -1}},
      {1, 1, 42, -1, -1, -1, mapi::rtWeekly, 1, 336, 0, 0, 0, 0, {1, 1, 42, -1, -1, -1}},
      {1, 2, 62, -1, -1, -1, mapi::rtWeekly, 2, 496, 0, 0, 0, 0, {1, 2, 62, -1, -1, -1}},
      {1, -5, 2, -1, -1, -1, mapi::rtWeekly, 1, 16, 0, 0, 0, 0, {1, 1, 2, -1, -1, -1}},
      {2, 1, -1, 15, -1, -1, mapi::rtMonthly, 1, 0, 0, 15, 0, 0, {2, 1, -1, 15, -1, -1}},
      {3, 2, 4, -1, 5, -1, mapi::rtMonthNth, 2, 0, 32, 0, 5, 0, {3, 2, 4, -1, 5, -1}},
      {5, 1, -1, 29, -1, 2, mapi::rtYearly, 1, 0, 0, 29, 0, 2, {5, 1, -1, 29, -1, 2}},
      {6, 1, 4, -1, 2, 3, mapi::rtYearNth, 1, 0, 32, 0, 2, 3, {6, 1, 4, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    TJson m = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
    m["rrule_type"] = c.type;
    m["rrule_interval"] = c.interval;
    m["rrule_dow"] = c.dow;
    m["rrule_dom"] = c.dom;
    m["rrule_wom"] = c.wom;
    m["rrule_moy"] = c.moy;
    const std::string id = add(m);
    ASSERT_FALSE(id.empty()) << c.type << "/" << c.dow;
    mapi::RecurrencePattern p(open(id));
    const mapi::PatternValues& v = p.values();
    const std::string what = std::to_string(c.type) + "/" + std::to_string(c.interval) + "/" + std::to_string(c.dow);
    EXPECT_EQ(v.RecurrenceType, c.patternType) << what;
    // The interval is not compared for the every-weekday pattern, and WeekDays is compared only
    // for the weekly one.
    if (c.patternType != mapi::rtEveryWeekday) {
      EXPECT_EQ(v.Interval, c.patternInterval) << what;
    }
    if (c.patternType == mapi::rtWeekly) {
      EXPECT_EQ(v.WeekDays, c.weekDays) << what;
    }
    EXPECT_EQ(v.WeekDay, c.weekDay) << what;
    EXPECT_EQ(v.DayOfMonth, c.dayOfMonth) << what;
    EXPECT_EQ(v.Xth, c.nth) << what;
    EXPECT_EQ(v.Month, c.month) << what;
    // Every recurring item gets the recurring icon 1025.
    EXPECT_EQ(open(id).getInteger(mapi::PR_ICON_INDEX), 1025);
    const TJson r = load(id)["master"];
    const std::array<int, 6> got = {r["rrule_type"].get<int>(), r["rrule_interval"].get<int>(),
                                    r["rrule_dow"].get<int>(),  r["rrule_dom"].get<int>(),
                                    r["rrule_wom"].get<int>(),  r["rrule_moy"].get<int>()};
    EXPECT_EQ(got, c.readBack) << what;
  }
}

TEST_F(OutlookCalendar, RecurrenceEndsMapBothWays) {
  struct Case {
    int occurrences;
    std::string until;
    int endType, count;
    std::string endDate;  // "" when not checked
    int readOccurrences;
    std::string readUntil;
  };
  // No count and no date give no end, and a count ends after that many meetings. A UTC until
  // string ends by that date even when a count is also given; the count then reads as -1. A dashed
  // date still ends by a date. "not a date" gives no end and drops its count.
  const std::vector<Case> cases = {
      {-1, "", mapi::etNoEnd, -1, "", -1, ""},
      {10, "", mapi::etAfterCount, 10, "", 10, ""},
      {-1, "20240131T000000Z", mapi::etByDate, -1, "2024-01-31 00:00:00", -1, "20240131T000000Z"},
      {5, "20240131T000000Z", mapi::etByDate, -1, "2024-01-31 00:00:00", -1, "20240131T000000Z"},
      {5, "2024-02-10", mapi::etByDate, -1, "", -1, ""},
      {10, "not a date", mapi::etNoEnd, -1, "", -1, ""},
  };
  for (const Case& c : cases) {
    TJson m = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
    m["rrule_type"] = 0;
    m["rrule_occurrences"] = c.occurrences;
    m["rrule_until"] = c.until;
    const std::string id = add(m);
    ASSERT_FALSE(id.empty()) << c.until;
    mapi::RecurrencePattern p(open(id));
    EXPECT_EQ(p.values().RecurrenceEndType, c.endType) << c.until << "/" << c.occurrences;
    if (c.count > 0) {
      EXPECT_EQ(p.values().OccurrenceCount, c.count);
    }
    if (!c.endDate.empty()) {
      EXPECT_EQ(p.values().EndDate.text(), c.endDate);
    }
    const TJson r = load(id)["master"];
    EXPECT_EQ(r["rrule_occurrences"], c.readOccurrences) << c.until;
    // Where the case does not fix the end date, only its form is checked: eight digits followed by
    // "T000000Z".
    if (c.endType != mapi::etByDate || !c.readUntil.empty()) EXPECT_EQ(r["rrule_until"], c.readUntil) << c.until;
    else EXPECT_EQ(r["rrule_until"].get<std::string>().substr(8), "T000000Z");
  }
  // A master without "rrule_type" is a daily series.
  TJson m = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
  m.erase("rrule_type");
  m["rrule_occurrences"] = 3;
  const std::string id = add(m);
  EXPECT_EQ(load(id)["master"]["rrule_type"], 0);
}

// Where a phone, counting a series by its own rule (the record's start first;
// a month without a monthly rule's day has none), would end it on another
// meeting than Outlook's last, the phone gets the PC date of that meeting as
// its end date; elsewhere the end stays as Outlook holds it. Each reads back
// through the stored form unchanged.
TEST_F(OutlookCalendar, ThePhoneGetsAnEndDateWhereItsRuleWouldEndElsewhere) {
  ScopedPcZone pc("Europe/Berlin");
  struct Case {
    const char* what;
    WallTime first;  // PC clock
    std::function<void(mapi::PatternValues&)> pattern;
    int count;             // 0: the pattern's own end
    TJson phone;           // the end the phone gets
  };
  auto monthly = [](int day) {
    return [=](mapi::PatternValues& v) {
      v.RecurrenceType = mapi::rtMonthly;
      v.Interval = 1;
      v.DayOfMonth = day;
    };
  };
  auto ends = [](int occurrences, const char* until) {
    return TJson{{"rrule_occurrences", occurrences}, {"rrule_until", until}};
  };
  // Traced: "the 31st" from January with 4 meetings ends in Outlook on the 30th of April, per the
  // expected value. A phone counting only months with a 31st would reach July, so it gets that end
  // date. From July, two meetings both fall in months with a 31st, so the count stays. In the
  // weekday case, the Sunday start makes the phone end on the fifth weekday, Friday the 8th.
  const std::vector<Case> cases = {
      {"daily", WallTime::fromCivil(2027, 1, 4, 9), [](mapi::PatternValues& v) { v.Interval = 1; }, 10,
       ends(10, "")},
      {"the 15th", WallTime::fromCivil(2027, 1, 15, 9), monthly(15), 4, ends(4, "")},
      {"the 31st, no short month", WallTime::fromCivil(2027, 7, 31, 9), monthly(31), 2, ends(2, "")},
      {"the 31st", WallTime::fromCivil(2027, 1, 31, 9), monthly(31), 4, ends(-1, "20270430T000000Z")},
      {"the 31st until a date", WallTime::fromCivil(2027, 1, 31, 9),
       [=](mapi::PatternValues& v) {
         // The same 31st series, ending by the date of its fourth Outlook meeting instead of a
         // count, gives the phone the same end.
         monthly(31)(v);
         v.RecurrenceEndType = mapi::etByDate;
         v.EndDate = WallTime::fromCivil(2027, 4, 30);
       },
       0, ends(-1, "20270430T000000Z")},
      {"29 February", WallTime::fromCivil(2028, 2, 29, 9),
       [](mapi::PatternValues& v) {
         // Outlook's yearly pattern on 29 February. Its three meetings end on 28 February two
         // years later, per the expected value.
         v.RecurrenceType = mapi::rtYearly;
         v.Interval = 1;
         v.Month = 2;
         v.DayOfMonth = 29;
       },
       3, ends(-1, "20300228T000000Z")},
      // The start, a Sunday, is no meeting of Outlook's: the phone shows it
      // and counts it.
      {"Monday to Friday from a Sunday", WallTime::fromCivil(2027, 1, 3, 9),
       [](mapi::PatternValues& v) { v.RecurrenceType = mapi::rtEveryWeekday; }, 5, ends(-1, "20270108T000000Z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record starts as a plain daily series. The patch then replaces its whole pattern, so
    // only the pattern decides the load.
    const std::string id = add(daily(event(utcMs(2026, 1, 1, 12), utcMs(2026, 1, 1, 13))));
    ASSERT_FALSE(id.empty());
    patch(id, [&](mapi::Message& m) {
      mapi::RecurrencePattern p(m);
      mapi::PatternValues& v = p.values();
      // Resets the pattern to its defaults before filling it, so nothing of the daily pattern
      // remains.
      v = mapi::PatternValues{};
      v.StartDate = c.first.datePart();
      v.StartTime = c.first.timeOfDay();
      v.Duration = 60;
      v.RecurrenceEndType = mapi::etAfterCount;
      v.OccurrenceCount = c.count;
      // The case's own fields are set last, so they can override the count end.
      c.pattern(v);
      p.SaveChanges();
    });
    const TJson v = load(id);
    const TJson& master = v["master"];
    // Only the keys a case names are checked.
    for (const auto& [key, value] : c.phone.items()) EXPECT_EQ(master[key], value) << key;
    TJson formed = {{"master", master}, {"slaves", v["slaves"]}};
    // The stored form of what was read must give the same values, so a later compare finds no
    // change to write.
    make<TSyncAdapterOutlookCalendar>()->storedForm(formed);
    for (const char* key : {"dtstart", "dtend", "rrule_occurrences", "rrule_until"})
      EXPECT_EQ(formed["master"][key], master[key]) << key;
  }
}

// A first meeting across the PC's clocks going back (06:55-07:25 in Los
// Angeles on 3 April 2027 runs from 02:55 summer time to 02:25 standard time
// in Auckland) keeps its half hour, read and in stored form.
TEST_F(OutlookCalendar, AFirstMeetingAcrossAChangeOfThePcsClocksKeepsItsLength) {
  ScopedPcZone pc("Pacific/Auckland");
  const std::string losAngeles = zoneStruct(480, -60, 11, 1, 2, 3, 2, 2);
  const WallTime first = WallTime::fromCivil(2027, 4, 3, 6, 55);
  const std::string id = add(daily(event(utcMs(2026, 1, 1, 12), utcMs(2026, 1, 1, 13))));
  ASSERT_FALSE(id.empty());
  patch(id, [&](mapi::Message& m) {
    m.setBinary(mapi::NPR_TIMEZONESTRUCT, losAngeles);
    // The first meeting's instant is 06:55 in the Los Angeles structure, converted to UTC. Start
    // and end are stored 30 minutes apart.
    const WallTime start = mapi::timeZoneToUTC(first, losAngeles).value;
    m.setInteger(mapi::NPR_APPT_DURATION, 30);
    m.setDateTime(mapi::NPR_APPT_STARTDATE, mapi::DateTime::fromUnixMs(start.unixMs()));
    m.setDateTime(mapi::NPR_APPT_ENDDATE, mapi::DateTime::fromUnixMs(start.addMinutes(30).unixMs()));
    mapi::RecurrencePattern p(m);
    mapi::PatternValues& v = p.values();
    v = mapi::PatternValues{};
    v.RecurrenceType = mapi::rtWeekly;
    v.Interval = 1;
    // 64 is the Saturday bit, the weekday of the first meeting.
    v.WeekDays = 64 << mapi::kWeekDayShift;
    v.StartDate = first.datePart();
    v.StartTime = first.timeOfDay();
    v.Duration = 30;
    v.RecurrenceEndType = mapi::etAfterCount;
    v.OccurrenceCount = 10;
    p.SaveChanges();
  });
  const TJson v = load(id);
  const TJson& master = v["master"];
  // The read dtstart is the same UTC instant, not shifted by the PC's change of clocks.
  EXPECT_EQ(master["dtstart"], mapi::timeZoneToUTC(first, losAngeles).value.unixMs());
  EXPECT_EQ(jsonInt64(master, "dtend") - jsonInt64(master, "dtstart"), 30 * 60000);
  TJson formed = {{"master", master}, {"slaves", v["slaves"]}};
  make<TSyncAdapterOutlookCalendar>()->storedForm(formed);
  EXPECT_EQ(formed["master"]["dtstart"], master["dtstart"]);
  EXPECT_EQ(formed["master"]["dtend"], master["dtend"]);

  // A phone's hour from 02:30 before the clocks go back to 02:30 after: an
  // hour in Outlook too, and in the stored form.
  const TJson phone = daily(event(utcMs(2027, 4, 3, 13, 30), utcMs(2027, 4, 3, 14, 30)));
  const std::string made = add(phone);
  ASSERT_FALSE(made.empty());
  const TJson read = load(made)["master"];
  // 13:30 to 14:30 UTC is one hour. The check is that the clock change in Auckland neither adds
  // nor drops time.
  EXPECT_EQ(jsonInt64(read, "dtend") - jsonInt64(read, "dtstart"), 60 * 60000) << read.dump();
  TJson phoneFormed = {{"master", phone}, {"slaves", TJson::array()}};
  make<TSyncAdapterOutlookCalendar>()->storedForm(phoneFormed);
  EXPECT_EQ(jsonInt64(phoneFormed["master"], "dtend") - jsonInt64(phoneFormed["master"], "dtstart"), 60 * 60000);
}

// A reminder at the far end of the minutes' range is kept when its time is a
// date the store keeps (here about 4000 years after the start).
TEST_F(OutlookCalendar, ReminderAtTheEndOfTheMinutesRange) {
  // INT32_MIN minutes before the start puts the reminder far after it. The row is kept with the
  // same minutes.
  const std::string id = add(event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9)), TJson::array({reminder(INT32_MIN)}));
  ASSERT_FALSE(id.empty()) << testing::PrintToString(log(llDebug));
  EXPECT_EQ(load(id)["slaves"], TJson::array({{{"mimetype", "reminder"}, {"minutes", INT32_MIN}}}));
}

// Android's "last Friday" (week -1) is the store's last week; an end date
// given as a bare date is that date in every zone.
TEST_F(OutlookCalendar, LastWeekOfTheMonthAndABareEndDate) {
  ScopedPcZone pc("Europe/Berlin");
  TJson m = event(utcMs(2024, 1, 26, 8), utcMs(2024, 1, 26, 9));
  // Type 3 with dow 32 (Friday) and wom -1.
  m["rrule_type"] = 3;
  m["rrule_dow"] = 32;
  m["rrule_wom"] = -1;
  m["rrule_until"] = "20240628";
  const std::string id = add(m);
  ASSERT_FALSE(id.empty()) << testing::PrintToString(log(llDebug));
  mapi::RecurrencePattern p(open(id));
  // The last week is stored as 5 and reads back as 5, not as -1.
  EXPECT_EQ(p.values().Xth, 5);
  // The bare date ends at that date's midnight and reads back in the UTC form.
  EXPECT_EQ(p.values().EndDate.text(), "2024-06-28 00:00:00");
  const TJson r = load(id)["master"];
  EXPECT_EQ(r["rrule_wom"], 5);
  EXPECT_EQ(r["rrule_until"], "20240628T000000Z");
}

// What the compare holds of a phone record's rows: the reminder the writer
// keeps, exception rows as the reader names them, none for an account that
// takes no changed occurrences.
TEST_F(OutlookCalendar, StoredFormOfTheRows) {
  ScopedPcZone pc("Europe/Berlin");
  // An all-day daily series starting at a UTC midnight, with an unknown eventStatus 5 and
  // availability 2.
  const int64_t day = 86400000, first = utcMs(2024, 3, 25);
  TJson m = event(first, first + day, true);
  m["rrule_type"] = 0;
  m["rrule_occurrences"] = 10;
  m["availability"] = 2;
  m["eventStatus"] = 5;
  m["description"] = "a\r\nb\rc";
  // An occurrence named by the instant of local midnight (2024-03-27 23:00
  // UTC is 28 March 00:00 in Berlin), confirmed, and one cancelled.
  const TJson moved = {{"_id", 7},
                       {"mimetype", "exception"},
                       {"title", "Moved"},
                       {"eventStatus", 1},
                       {"allDay", 1},
                       {"dtstart", first + 4 * day},
                       {"dtend", first + 5 * day},
                       {"originalInstanceTime", first + 3 * day - 3600000},
                       {"originalAllDay", 1}};
  const TJson cancelled = {{"_id", 8},          {"mimetype", "exception"}, {"eventStatus", 2},
                           {"allDay", 1},       {"dtstart", first + day},  {"dtend", first + 2 * day},
                           {"originalInstanceTime", first + day}};
  const TJson values = {{"master", m},
                        {"slaves", TJson::array({{{"_id", 1}, {"mimetype", "reminder"}, {"minutes", 10}},
                                                 moved, cancelled,
                                                 {{"_id", 2}, {"mimetype", "reminder"}, {"minutes", 30}},
                                                 {{"_id", 3}, {"mimetype", "attendee"}, {"name", "Ann"}}})}};
  TJson form = values;
  make<TSyncAdapterOutlookCalendar>()->storedForm(form);
  const TJson& fm = form["master"];
  // In stored form, availability 2 and eventStatus 5 both become 0. "\r\n" becomes "\n" and a lone
  // "\r" is dropped. hasAlarm is 1 because reminder rows exist.
  EXPECT_EQ(fm["availability"], 0);
  EXPECT_EQ(fm["eventStatus"], 0);
  EXPECT_EQ(fm["description"], "a\nbc");
  EXPECT_EQ(fm["hasAlarm"], 1);
  std::map<int, TJson> rows;
  // Rows are keyed by _id, so the check does not depend on their order.
  for (const TJson& r : form["slaves"]) rows[r["_id"].get<int>()] = r;
  // Three rows remain: the attendee row is gone, and the first reminder is folded into the second.
  ASSERT_EQ(rows.size(), 3u) << form.dump();
  EXPECT_EQ(rows[2]["minutes"], 30);
  // The reminder before it is folded into it: the store holds both as one.
  ASSERT_EQ(rows[2]["folded"].size(), 1u) << form.dump();
  EXPECT_EQ(rows[2]["folded"][0]["_id"], 1);
  EXPECT_EQ(rows[2]["folded"][0]["minutes"], 10);
  // The occurrence named first + 3 days - 1 hour is Berlin's local midnight. The stored form names
  // it by the UTC midnight of that date, as a string.
  EXPECT_EQ(rows[7]["originalInstanceTime"], std::to_string(first + 3 * day));
  // The moved row's eventStatus 1 becomes 0; the cancelled row keeps 2.
  EXPECT_EQ(rows[7]["eventStatus"], 0);
  EXPECT_EQ(rows[7]["title"], "Moved");
  EXPECT_EQ(rows[8]["eventStatus"], 2);

  // With a com.google account no exception row is kept, only the last reminder.
  prefs->set(PREF_CALENDAR_ACCOUNT, TJson{{"account_name", "a@example.com"}, {"account_type", "com.google"}});
  TJson google = values;
  make<TSyncAdapterOutlookCalendar>()->storedForm(google);
  ASSERT_EQ(google["slaves"].size(), 1u) << google.dump();
  EXPECT_EQ(google["slaves"][0]["_id"], 2);
}

TEST_F(OutlookCalendar, ValuesTheFormatCannotHoldFailAndLeaveTheItem) {
  struct Case {
    const char* what;
    TJson keys;
    TJson slaves = TJson::array();
    const char* text = "";  // in the operation's failure line
  };
  // An exception row added to the series' first occurrence.
  auto row = [](const char* key, int64_t value) {
    TJson r = {{"mimetype", "exception"},
               {"slave_operation", 1},
               {"title", "x"},
               {"eventStatus", 0},
               {"allDay", 0},
               {"dtstart", utcMs(2024, 1, 1, 10)},
               {"dtend", utcMs(2024, 1, 1, 11)},
               {"originalInstanceTime", utcMs(2024, 1, 1, 8)}};
    r[key] = value;
    return TJson::array({r});
  };
  // 10^18 ms lies beyond any date the store keeps; the cases use it with both signs.
  constexpr int64_t kFar = 1000000000000000000;  // about 31.7 million years
  // Rule cases carry no text, so any failure line matches them. Range cases name the key and the
  // value.
  const std::vector<Case> cases = {
      {"daily interval 0", {{"rrule_type", 0}, {"rrule_interval", 0}}},
      {"weekly interval 0", {{"rrule_type", 1}, {"rrule_interval", 0}, {"rrule_dow", 2}}},
      {"weekly without a day", {{"rrule_type", 1}, {"rrule_interval", 2}, {"rrule_dow", -1}}},
      {"Nth without a day", {{"rrule_type", 3}, {"rrule_dow", 0}, {"rrule_wom", 2}}},
      {"week of month 6", {{"rrule_type", 3}, {"rrule_dow", 2}, {"rrule_wom", 6}}},
      {"day of month 32", {{"rrule_type", 2}, {"rrule_dom", 32}}},
      {"day of month -1", {{"rrule_type", 2}, {"rrule_dom", -1}}},
      {"month 13", {{"rrule_type", 5}, {"rrule_dom", 3}, {"rrule_moy", 13}}},
      {"days beyond the week", {{"rrule_type", 1}, {"rrule_dow", 200}}},
      {"type 4", {{"rrule_type", 4}}},
      {"type 7", {{"rrule_type", 7}}},
      {"start beyond the store's dates", {{"dtstart", kFar}}, {}, "dtstart 1000000000000000000 "},
      {"end beyond the store's dates", {{"dtend", -kFar}}, {}, "dtend -1000000000000000000 "},
      {"all-day start beyond the store's dates",
       {{"allDay", 1}, {"dtstart", INT64_MAX}},
       {},
       "dtstart 9223372036854775807 "},
      {"end in the year 10000", {{"dtend", WallTime::fromCivil(9999, 12, 31).unixMs() + 86400000}}, {}, "dtend "},
      {"exception start beyond the store's dates", {}, row("dtstart", kFar), "dtstart 1000000000000000000 "},
      {"exception end beyond the store's dates", {}, row("dtend", INT64_MIN), "dtend -9223372036854775808 "},
      {"occurrence beyond the store's dates",
       {},
       row("originalInstanceTime", -kFar),
       "originalInstanceTime -1000000000000000000 "},
      {"reminder before the year 1",
       {},
       TJson::array({reminder(INT32_MAX)}),
       "reminder minutes 2147483647 "},
      {"reminder minutes beyond 32 bits",
       {},
       TJson::array({{{"mimetype", "reminder"}, {"minutes", int64_t{1} << 40}, {"slave_operation", 1}}}),
       "reminder minutes 1099511627776 "},
      {"timed event longer than the duration holds",
       {{"dtstart", WallTime::fromCivil(1, 1, 1).unixMs()}, {"dtend", WallTime::fromCivil(9999, 12, 31).unixMs()}},
       {},
       "longer than the store's duration holds"},
      {"all-day event longer than the duration holds",
       {{"allDay", 1},
        {"dtstart", WallTime::fromCivil(1, 1, 2).unixMs()},
        {"dtend", WallTime::fromCivil(9999, 12, 30).unixMs()}},
       {},
       "longer than the store's duration holds"},
  };
  const TJson good = event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9));
  const std::string id = add(daily(good));
  const TJson before = load(id);
  for (const Case& c : cases) {
    // Exception cases need a series to apply to; the others start from the single good master.
    TJson m = c.slaves.empty() ? good : daily(good);
    // A changed title makes any partial write show in the compare with the earlier record.
    m["title"] = "changed";
    for (const auto& [k, v] : c.keys.items()) m[k] = v;
    const size_t logged = log(llDebug).size();
    // add must return no id and log the case's text.
    EXPECT_TRUE(add(m, c.slaves).empty()) << c.what;
    EXPECT_NE(log(llDebug).back().find(c.text), std::string::npos) << c.what << ": " << log(llDebug).back();
    EXPECT_FALSE(update(id, m, c.slaves)) << c.what;
    // The failed update leaves the record exactly as it was loaded before the loop.
    EXPECT_EQ(load(id), before) << c.what;
    const auto lines = log(llDebug);
    ASSERT_GT(lines.size(), logged) << c.what;
    // The last line of the failed update carries status "E" and the same text.
    EXPECT_NE(lines.back().find("\"status\":\"E\""), std::string::npos) << c.what << ": " << lines.back();
    EXPECT_NE(lines.back().find(c.text), std::string::npos) << c.what << ": " << lines.back();
  }
  // After all cases the profile still holds a single store.
  EXPECT_EQ(mapi::exportProfile(env, "Outlook")["stores"].size(), 1u);
}

// ---------------------------------------------------------------- another zone's date

// A series kept in another zone's structure whose first occurrence falls on
// another date in the PC's zone. The phone gets the PC's days where its
// values can name them in every period, else the series' own; the stored
// form of what it gets is the same, and written back as it stands (with a
// new title) it leaves the pattern as it was.
TEST_F(OutlookCalendar, SeriesFromAnotherDateGetThePcsDaysWhereEveryPeriodKeepsThem) {
  // Three zone structures, named for their zones. Each case sets one on the item, so the pattern's
  // clock differs from the PC's.
  const std::string adelaide = zoneStruct(-570, -60, 4, 1, 3, 10, 1, 2);
  const std::string losAngeles = zoneStruct(480, -60, 11, 1, 2, 3, 2, 2);
  const std::string auckland = zoneStruct(-720, -60, 4, 1, 3, 9, 5, 2);
  struct Case {
    const char* what;
    const char* pc;
    std::string tz;
    WallTime first;  // in the series' clock
    std::function<void(mapi::PatternValues&)> pattern;
    TJson phone;  // the values the phone gets
  };
  auto weekly = [](int interval, int days) {
    return [=](mapi::PatternValues& v) {
      v.RecurrenceType = mapi::rtWeekly;
      v.Interval = interval;
      v.WeekDays = days << mapi::kWeekDayShift;
    };
  };
  auto monthly = [](int day) {
    return [=](mapi::PatternValues& v) {
      v.RecurrenceType = mapi::rtMonthly;
      v.Interval = 1;
      v.DayOfMonth = day;
    };
  };
  // Traced: 09:00 in Adelaide is the evening before in New York, so Monday to Friday becomes
  // Sunday to Thursday, 1|2|4|8|16, and the end date also falls a day earlier. 17:00 on the 31st
  // in Los Angeles is the 1st in Tokyo. 08:00 on 1 January in Auckland is 31 December in Los
  // Angeles.
  const std::vector<Case> cases = {
      {"Monday to Friday, Adelaide on New York", "America/New_York", adelaide, WallTime::fromCivil(2026, 3, 2, 9),
       [](mapi::PatternValues& v) { v.RecurrenceType = mapi::rtEveryWeekday; },
       {{"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", 1 | 2 | 4 | 8 | 16}}},
      {"Mondays until a date, Adelaide on New York", "America/New_York", adelaide,
       WallTime::fromCivil(2026, 3, 2, 9),
       [=](mapi::PatternValues& v) {
         weekly(1, 2)(v);
         v.RecurrenceEndType = mapi::etByDate;
         v.EndDate = WallTime::fromCivil(2026, 4, 27);
       },
       {{"rrule_dow", 1}, {"rrule_until", "20260426T000000Z"}}},
      {"the 31st, Los Angeles on Tokyo", "Asia/Tokyo", losAngeles, WallTime::fromCivil(2026, 1, 31, 17), monthly(31),
       {{"rrule_dom", 1}}},
      {"1 January, Auckland on Los Angeles", "America/Los_Angeles", auckland, WallTime::fromCivil(2027, 1, 1, 8),
       [](mapi::PatternValues& v) {
         v.RecurrenceType = mapi::rtYearly;
         v.Interval = 1;
         v.DayOfMonth = 1;
         v.Month = 1;
       },
       {{"rrule_dom", 31}, {"rrule_moy", 12}}},
      // Kept: the day before the second Monday is not always the second Sunday.
      {"second Monday, Adelaide on New York", "America/New_York", adelaide, WallTime::fromCivil(2026, 3, 9, 9),
       [](mapi::PatternValues& v) {
         v.RecurrenceType = mapi::rtMonthNth;
         v.Interval = 1;
         v.WeekDay = 2 << mapi::kWeekDayShift;
         v.Xth = 2;
       },
       {{"rrule_dow", 2}, {"rrule_wom", 2}}},
      // Kept: the day before the 1st lies in the month before.
      {"the 1st, Adelaide on New York", "America/New_York", adelaide, WallTime::fromCivil(2026, 3, 1, 9), monthly(1),
       {{"rrule_dom", 1}}},
      // Kept: the Sunday moves into the week before on a phone's weeks.
      {"Sundays and Mondays fortnightly, Adelaide on New York", "America/New_York", adelaide,
       WallTime::fromCivil(2026, 3, 1, 9), weekly(2, 1 | 2), {{"rrule_dow", 1 | 2}, {"rrule_interval", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedPcZone pc(c.pc);
    const std::string id = add(daily(event(utcMs(2026, 1, 1, 12), utcMs(2026, 1, 1, 13))));
    ASSERT_FALSE(id.empty());
    patch(id, [&](mapi::Message& m) {
      m.setBinary(mapi::NPR_TIMEZONESTRUCT, c.tz);
      mapi::RecurrencePattern p(m);
      mapi::PatternValues& v = p.values();
      v = mapi::PatternValues{};
      c.pattern(v);
      v.StartDate = c.first.datePart();
      v.StartTime = c.first.timeOfDay();
      v.Duration = 60;
      // After the reset the end type is no end, so cases without a date end after 8 meetings.
      if (v.RecurrenceEndType == mapi::etNoEnd) {
        v.RecurrenceEndType = mapi::etAfterCount;
        v.OccurrenceCount = 8;
      }
      p.SaveChanges();
    });
    // The pattern as held before the load, kept to compare after the write back.
    const mapi::PatternValues held = mapi::RecurrencePattern(open(id)).values();
    TJson v = load(id);
    const TJson& master = v["master"];
    for (const auto& [key, value] : c.phone.items()) EXPECT_EQ(master[key], value) << key << " " << master.dump();
    // dtstart is the first meeting in the series' own clock, converted to UTC.
    EXPECT_EQ(master["dtstart"], mapi::timeZoneToUTC(c.first, c.tz).value.unixMs());

    TJson formed = {{"master", master}, {"slaves", v["slaves"]}};
    make<TSyncAdapterOutlookCalendar>()->storedForm(formed);
    for (const char* key : {"dtstart", "dtend", "rrule_type", "rrule_interval", "rrule_dow", "rrule_dom", "rrule_wom",
                            "rrule_moy", "rrule_occurrences", "rrule_until"})
      EXPECT_EQ(formed["master"][key], master[key]) << key;

    // Written back with only a new title, the phone's shifted days must map back onto the same
    // pattern.
    TJson edited = master;
    edited["title"] = "Retitled";
    ASSERT_TRUE(update(id, edited));
    EXPECT_EQ(mapi::RecurrencePattern(open(id)).values(), held);
  }
}

// A phone change of the week days of such a series lands on the same
// instants in Outlook's own days, and is read back as the phone holds it.
TEST_F(OutlookCalendar, APhoneChangeOfTheDaysOfASeriesFromAnotherDateKeepsItsInstants) {
  ScopedPcZone pc("America/New_York");
  const std::string adelaide = zoneStruct(-570, -60, 4, 1, 3, 10, 1, 2);
  const std::string id = add(daily(event(utcMs(2026, 1, 1, 12), utcMs(2026, 1, 1, 13))));
  ASSERT_FALSE(id.empty());
  patch(id, [&](mapi::Message& m) {
    m.setBinary(mapi::NPR_TIMEZONESTRUCT, adelaide);
    mapi::RecurrencePattern p(m);
    mapi::PatternValues& v = p.values();
    v = mapi::PatternValues{};
    v.RecurrenceType = mapi::rtWeekly;
    v.Interval = 1;
    v.WeekDays = 2 << mapi::kWeekDayShift;  // Monday 09:00 in Adelaide
    v.StartDate = WallTime::fromCivil(2026, 3, 2);
    v.StartTime = std::chrono::hours(9);
    v.Duration = 60;
    v.RecurrenceEndType = mapi::etAfterCount;
    v.OccurrenceCount = 8;
    p.SaveChanges();
  });
  TJson master = load(id)["master"];
  ASSERT_EQ(master["rrule_dow"], 1);  // Sundays in New York
  master["rrule_dow"] = 1 | 4;        // and Tuesdays
  ASSERT_TRUE(update(id, master));
  // Sunday and Tuesday in New York are Monday and Wednesday in Adelaide: 2|8 in the store's
  // shifted mask.
  EXPECT_EQ(mapi::RecurrencePattern(open(id)).values().WeekDays, (2 | 8) << mapi::kWeekDayShift);
  EXPECT_EQ(load(id)["master"]["rrule_dow"], 1 | 4);
}

// ---------------------------------------------------------------- exceptions

// A series with a changed and a deleted occurrence made on its pattern, in
// series-local time.
struct SeriesSetup {
  // When set, the series is all-day at UTC midnights; otherwise each meeting runs 08:00-09:00 UTC.
  bool allDay;
  // A zone structure written into the item before the exceptions; without one, the item keeps what
  // the add stored.
  std::optional<std::string> tz;
};

// Fixture for series that already hold one changed and one deleted occurrence.
class OutlookCalendarExceptions : public OutlookCalendar {
 protected:
  // Creates the series and its two exceptions; its entry id.
  std::string series(const SeriesSetup& s) {
    // Through daily(), the series starts on 25 March with 20 meetings.
    const int64_t start = s.allDay ? utcMs(2024, 3, 25) : utcMs(2024, 3, 25, 8);
    const int64_t end = s.allDay ? utcMs(2024, 3, 26) : utcMs(2024, 3, 25, 9);
    const std::string id = add(daily(event(start, end, s.allDay)));
    EXPECT_FALSE(id.empty());
    patch(id, [&](mapi::Message& m) {
      if (s.tz) m.setBinary(mapi::NPR_TIMEZONESTRUCT, *s.tz);
      mapi::RecurrencePattern p(m);
      // The first meeting in the pattern's own clock, so the exceptions are placed in series-local
      // time.
      const WallTime first = p.values().StartDate + p.values().StartTime;
      // Around the spring change (31 March) and well after it.
      auto& changed = p.Exceptions().Add(first.addDays(6));
      changed.setDescription("moved");
      // A timed occurrence moves one hour later and keeps its hour of length; an all-day one keeps
      // its day.
      changed.setStartDate(first.addDays(6).addMinutes(s.allDay ? 0 : 60));
      changed.setEndDate(first.addDays(6).addMinutes(s.allDay ? 0 : 120));
      // The tenth meeting, nine days on, is deleted.
      p.Exceptions().Add(first.addDays(9)).setDeleted(true);
      p.SaveChanges();
    });
    return id;
  }
};

TEST_F(OutlookCalendarExceptions, EveryRowReadIsFoundAgainAsUpdateAndDeletion) {
  // Each PC zone is run with no structure, the PC's own structure, the other zone's, and Tokyo's,
  // each both timed and all-day.
  for (const char* pcName : {"Europe/Berlin", "America/New_York"}) {
    ScopedPcZone pc(pcName);
    const std::string own = std::string(pcName) == "Europe/Berlin" ? berlinStruct() : newYorkStruct();
    const std::string foreign = std::string(pcName) == "Europe/Berlin" ? newYorkStruct() : berlinStruct();
    for (const std::optional<std::string>& tz : {std::optional<std::string>(), std::optional(own),
                                                 std::optional(foreign), std::optional(tokyoStruct())}) {
      for (bool allDay : {false, true}) {
        const std::string what = std::string(pcName) + (tz ? (*tz == own ? " own" : " foreign") : " none") +
                                 (allDay ? " all-day" : " timed");
        const std::string id = series({allDay, tz});
        const TJson before = load(id);
        const auto rows = exceptionRows(before);
        ASSERT_EQ(rows.size(), 2u) << what;
        EXPECT_EQ(rows[0]["eventStatus"], 0) << what;
        EXPECT_EQ(rows[1]["eventStatus"], 2) << what;
        // originalInstanceTime is read as a string of milliseconds.
        EXPECT_TRUE(rows[0]["originalInstanceTime"].is_string()) << what;
        if (allDay) {
          // Changed or deleted, an all-day occurrence is named by its date at 00:00 UTC.
          EXPECT_EQ(rows[0]["originalInstanceTime"], std::to_string(utcMs(2024, 3, 31))) << what;
          EXPECT_EQ(rows[1]["originalInstanceTime"], std::to_string(utcMs(2024, 4, 3))) << what;
          EXPECT_EQ(rows[0]["dtstart"], utcMs(2024, 3, 31)) << what;
          EXPECT_EQ(rows[0]["dtend"], utcMs(2024, 4, 1)) << what;
          EXPECT_EQ(rows[1]["dtend"], utcMs(2024, 4, 4)) << what;
        }
        // Sent back unchanged: found, and nothing changes.
        TJson upd = TJson::array();
        // Copies each row, so rows stays as read for the later steps.
        for (TJson r : rows) {
          r["slave_operation"] = 2;
          upd.push_back(r);
        }
        ASSERT_TRUE(update(id, before["master"], upd)) << what;
        EXPECT_EQ(load(id), before) << what;
        // Deleted one by one.
        for (size_t i = 0; i < rows.size(); ++i) {
          TJson r = rows[i];
          r["slave_operation"] = 3;
          ASSERT_TRUE(update(id, before["master"], TJson::array({r}))) << what << " row " << i;
          // Each deletion removes exactly one row.
          EXPECT_EQ(exceptionRows(load(id)).size(), rows.size() - 1 - i) << what;
        }
        // Added again from the rows: the record reads as before.
        TJson addRows = TJson::array();
        for (TJson r : rows) {
          r["slave_operation"] = 1;
          addRows.push_back(r);
        }
        ASSERT_TRUE(update(id, before["master"], addRows)) << what;
        TJson after = load(id);
        EXPECT_EQ(exceptionRows(after).size(), 2u) << what;
        for (size_t i = 0; i < 2 && i < exceptionRows(after).size(); ++i) {
          TJson a = exceptionRows(after)[i], b = rows[i];
          // The re-added rows read exactly as the originals, including originalInstanceTime.
          EXPECT_EQ(a, b) << what;
        }
      }
    }
  }
}

TEST_F(OutlookCalendarExceptions, OccurrencesInAMissingOrRepeatedHourAreFound) {
  ScopedPcZone pc("Europe/Berlin");
  struct Case {
    const char* what;
    int64_t first;     // 02:30 local on the day before the change
    int64_t original;  // the phone's instant of the occurrence on the change day
  };
  // Missing hour: 01:30 UTC is 02:30 winter time the day before, and on the change day the same
  // 01:30 UTC is 03:30 summer time. Repeated hour: 00:30 UTC on the change day is the first 02:30.
  const std::vector<Case> cases = {
      // 02:30 does not happen on 31 March: the phone names 03:30 summer time.
      {"missing hour", utcMs(2024, 3, 30, 1, 30), utcMs(2024, 3, 31, 1, 30)},
      // 02:30 happens twice on 27 October: the first one, still summer time.
      {"repeated hour", utcMs(2024, 10, 26, 0, 30), utcMs(2024, 10, 27, 0, 30)},
  };
  for (const Case& c : cases) {
    const TJson m = daily(event(c.first, c.first + 3600000));
    // The row moves the occurrence two hours later.
    TJson row = {{"mimetype", "exception"}, {"title", "moved"},      {"eventLocation", "Room 1"},
                 {"eventStatus", 0},        {"allDay", 0},           {"dtstart", c.original + 7200000},
                 {"dtend", c.original + 10800000}, {"availability", 0}, {"originalInstanceTime", std::to_string(c.original)},
                 {"originalAllDay", 0}};
    const std::string id = add(m, TJson::array({row}));
    ASSERT_FALSE(id.empty()) << c.what;
    const TJson before = load(id);
    ASSERT_EQ(exceptionRows(before).size(), 1u) << c.what;
    TJson read = exceptionRows(before)[0];
    // The read row names the occurrence by the same instant the phone sent.
    EXPECT_EQ(read["originalInstanceTime"], std::to_string(c.original)) << c.what;
    read["slave_operation"] = 2;
    ASSERT_TRUE(update(id, before["master"], TJson::array({read}))) << c.what;
    EXPECT_EQ(load(id), before) << c.what;
    read["slave_operation"] = 3;
    ASSERT_TRUE(update(id, before["master"], TJson::array({read}))) << c.what;
    EXPECT_TRUE(exceptionRows(load(id)).empty()) << c.what;

    // Made in Outlook at the occurrence's nominal 02:30.
    patch(id, [](mapi::Message& item) {
      mapi::RecurrencePattern p(item);
      // Outlook's own exception on the change day, at the series' nominal start time, which falls
      // in the missing or repeated hour.
      p.Exceptions().Add(p.values().StartDate.addDays(1) + p.values().StartTime).setDescription("outlook");
      p.SaveChanges();
    });
    const TJson made = load(id);
    ASSERT_EQ(exceptionRows(made).size(), 1u) << c.what;
    TJson row2 = exceptionRows(made)[0];
    row2["slave_operation"] = 2;
    ASSERT_TRUE(update(id, made["master"], TJson::array({row2}))) << c.what;
    EXPECT_EQ(load(id), made) << c.what;
    row2["slave_operation"] = 3;
    ASSERT_TRUE(update(id, made["master"], TJson::array({row2}))) << c.what;
    EXPECT_TRUE(exceptionRows(load(id)).empty()) << c.what;
  }
}

// A series shortened in the store keeps its exceptions past the new end; no
// side shows those occurrences, so the phone gets no row for them.
TEST_F(OutlookCalendarExceptions, AnExceptionPastTheSeriesEndGivesNoRow) {
  ScopedPcZone pc("Europe/Berlin");
  const std::string id = series({false, std::nullopt});
  ASSERT_EQ(exceptionRows(load(id)).size(), 2u);
  patch(id, [](mapi::Message& m) {
    mapi::RecurrencePattern p(m);
    p.values().OccurrenceCount = 8;  // the deleted occurrence (day 9) now lies past the end
    p.SaveChanges();
  });
  // The store still holds both exceptions, yet the load gives a row only for the moved one, which
  // lies inside the series.
  ASSERT_EQ(mapi::RecurrencePattern(open(id)).Exceptions().Count(), 2);
  const std::vector<TJson> rows = exceptionRows(load(id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "moved");
}

TEST_F(OutlookCalendarExceptions, AWestOfUtcPhoneDeletionLandsOnItsDate) {
  ScopedPcZone pc("America/New_York");
  // In New York, the UTC midnight that names this date is the evening before; the deletion must
  // still land on the date it names.
  const TJson m = daily(event(utcMs(2024, 5, 1), utcMs(2024, 5, 2), true));
  const std::string id = add(m, TJson::array({{{"mimetype", "exception"},
                                               {"title", "Meet"},
                                               {"eventLocation", "Room 1"},
                                               {"eventStatus", 2},
                                               {"allDay", 1},
                                               {"dtstart", utcMs(2024, 5, 3)},
                                               {"dtend", utcMs(2024, 5, 4)},
                                               {"availability", 0},
                                               {"originalInstanceTime", utcMs(2024, 5, 3)},
                                               {"originalAllDay", 1}}}));
  ASSERT_FALSE(id.empty());
  mapi::RecurrencePattern p(open(id));
  ASSERT_EQ(p.Exceptions().Count(), 1);
  // The stored original date is the date itself, and it reads back as the same UTC midnight.
  EXPECT_EQ(p.Exceptions().Item(0).OriginalStartDate().text(), "2024-05-03 00:00:00");
  EXPECT_EQ(exceptionRows(load(id))[0]["originalInstanceTime"], std::to_string(utcMs(2024, 5, 3)));
}

TEST_F(OutlookCalendarExceptions, AnAllDaySeriesStartsOnItsDateWhateverItsStructure) {
  ScopedPcZone pc("Europe/Berlin");
  const TJson m = daily(event(utcMs(2024, 5, 1), utcMs(2024, 5, 2), true));
  const std::string id = add(m);
  // Behind the adapter, the item gets New York's structure while the PC is in Berlin.
  patch(id, [](mapi::Message& item) { item.setBinary(mapi::NPR_TIMEZONESTRUCT, newYorkStruct()); });
  ASSERT_TRUE(update(id, m));
  mapi::RecurrencePattern p(open(id));
  // The update writes the all-day pattern at the date's midnight, with start time 0 and 1440
  // minutes, whatever structure the item held.
  EXPECT_EQ(p.values().StartDate.text(), "2024-05-01 00:00:00");
  EXPECT_EQ(p.values().StartTime.count(), 0);
  EXPECT_EQ(p.values().Duration, 1440);
  const TJson v = load(id);
  EXPECT_EQ(v["master"]["dtstart"], utcMs(2024, 5, 1));
  EXPECT_EQ(v["master"]["dtend"], utcMs(2024, 5, 2));
}

TEST_F(OutlookCalendarExceptions, AnOverrideSetBackToTheSeriesValueIsDropped) {
  ScopedPcZone pc("Europe/Berlin");
  const std::string id = series({false, std::nullopt});
  const TJson before = load(id);
  // The moved row, sent as an update.
  TJson row = exceptionRows(before)[0];
  row["slave_operation"] = 2;
  struct Change {
    const char* key;
    TJson value;
  };
  for (const Change& c : std::vector<Change>{{"title", "other"},
                                             {"eventLocation", "Hall"},
                                             {"availability", 1},
                                             {"allDay", 1}}) {
    TJson changed = row;
    changed[c.key] = c.value;
    // Making the row all-day needs whole UTC days for its times.
    if (std::string(c.key) == "allDay") {
      changed["dtstart"] = utcMs(2024, 3, 31);
      changed["dtend"] = utcMs(2024, 4, 1);
    }
    ASSERT_TRUE(update(id, before["master"], TJson::array({changed}))) << c.key;
    EXPECT_EQ(exceptionRows(load(id))[0][c.key], c.value) << c.key;
    TJson reverted = row;
    // Reverting sets the key back to the series' value; for allDay the untouched row is sent.
    reverted[c.key] = before["master"][c.key];
    if (std::string(c.key) == "allDay") reverted = row;
    ASSERT_TRUE(update(id, before["master"], TJson::array({reverted}))) << c.key;
    EXPECT_EQ(exceptionRows(load(id))[0][c.key], before["master"][c.key]) << c.key;
  }
  mapi::RecurrencePattern p(open(id));
  const auto& e = p.Exceptions().Item(0);
  // After the reverts, none of the override flags stays set.
  EXPECT_FALSE(e.LocationChanged());
  EXPECT_FALSE(e.BusyStatusChanged());
  EXPECT_FALSE(e.AllDayChanged());
  // A series-wide change sent with the occurrence's row reaches it.
  TJson m = before["master"];
  m["eventLocation"] = "New room";
  TJson follows = row;
  follows["eventLocation"] = "New room";
  // The master and the row carry the same new location, so the occurrence follows the series
  // rather than holding an override.
  ASSERT_TRUE(update(id, m, TJson::array({follows})));
  EXPECT_EQ(exceptionRows(load(id))[0]["eventLocation"], "New room");
  EXPECT_FALSE(mapi::RecurrencePattern(open(id)).Exceptions().Item(0).LocationChanged());
}

// An update carries only the exception rows that changed: an occurrence it
// does not name keeps what it showed, also where that was the series' old
// title, location or busy status. Without exception support the rows are
// not compared, and such occurrences follow the series.
TEST_F(OutlookCalendarExceptions, AnOccurrenceNoRowNamesKeepsItsValuesWhenTheSeriesChanges) {
  ScopedPcZone pc("Europe/Berlin");
  const TJson local{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
  const TJson google{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};
  for (bool supported : {true, false}) {
    prefs->set(PREF_CALENDAR_ACCOUNT, local);
    const std::string id = series({false, std::nullopt});
    // An occurrence moved by an hour that keeps the series' title.
    const TJson same = {{"mimetype", "exception"}, {"title", "Meet"}, {"eventLocation", "Room 1"},
                        {"eventStatus", 0}, {"allDay", 0}, {"dtstart", utcMs(2024, 4, 6, 8)},
                        {"dtend", utcMs(2024, 4, 6, 9)}, {"availability", 0},
                        {"originalInstanceTime", std::to_string(utcMs(2024, 4, 6, 7))}, {"originalAllDay", 0},
                        {"slave_operation", 1}};
    // The added row is the 09:00 summer-time meeting (07:00 UTC), moved an hour later, keeping the
    // series' title and location.
    ASSERT_TRUE(update(id, load(id)["master"], TJson::array({same})));
    const TJson before = load(id);
    const auto rows = exceptionRows(before);
    // Rows read in occurrence order: moved, deleted, then the one just added.
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0]["title"], "moved");
    ASSERT_EQ(rows[2]["title"], "Meet");

    TJson m = before["master"];
    m["title"] = "Standup";
    m["eventLocation"] = "Hall";
    m["availability"] = 1;
    // In the unsupported pass, the update runs with the com.google account. LOCAL is then set back
    // so the load reads the rows.
    if (!supported) prefs->set(PREF_CALENDAR_ACCOUNT, google);
    ASSERT_TRUE(update(id, m)) << supported;
    prefs->set(PREF_CALENDAR_ACCOUNT, local);
    const TJson after = load(id);
    EXPECT_EQ(after["master"]["title"], "Standup");
    const auto now = exceptionRows(after);
    ASSERT_EQ(now.size(), 3u);
    // Supported: rows not sent keep what they showed, even the old title. Unsupported: the moved
    // occurrence keeps its own title but takes the new location and availability. The one that
    // matched the old title follows to "Standup".
    if (supported) {
      EXPECT_EQ(now[0], rows[0]);
      EXPECT_EQ(now[2], rows[2]);
      EXPECT_EQ(now[1]["eventStatus"], 2);
    } else {
      EXPECT_EQ(now[0]["title"], "moved");
      EXPECT_EQ(now[0]["eventLocation"], "Hall");
      EXPECT_EQ(now[0]["availability"], 1);
      EXPECT_EQ(now[2]["title"], "Standup");
    }
  }
}

// An occurrence holds one exception. The first row that inserts or updates
// an occurrence gives it, replacing the one the item holds (also where the
// row names it an hour apart), and a deletion of that occurrence beside it
// is dropped: where the phone names an occurrence apart from the row the
// store showed, the compare inserts the one and deletes the other. An update
// or deletion of an occurrence that holds none fails with the item unchanged.
TEST_F(OutlookCalendarExceptions, ARowForAnOccurrenceThatHoldsOneReplacesIt) {
  ScopedPcZone pc("Europe/Berlin");
  const int64_t hour = 3600000;
  // Sets the operation and can give a title with status 0, which turns a cancelled row into a
  // changed one. It also shifts the occurrence's instant by the given milliseconds.
  auto with = [](TJson r, int op, const char* title = nullptr, int64_t shift = 0) {
    r["slave_operation"] = op;
    if (title) {
      r["title"] = title;
      r["eventStatus"] = 0;
    }
    r["originalInstanceTime"] = std::to_string(std::stoll(jsonStr(r, "originalInstanceTime")) + shift);
    return r;
  };
  const std::string probe = series({false, std::nullopt});
  const auto rows = exceptionRows(load(probe));  // [0] moved, [1] cancelled
  ASSERT_EQ(rows.size(), 2u);
  struct Case {
    const char* what;
    TJson slaves;
    const char* first;   // the titles the two occurrences then show ("" cancelled)
    const char* second;
  };
  // Traced: inserting on the moved occurrence replaces it, even an hour apart. Inserting on the
  // cancelled one two hours apart, beside its deletion, brings it back as "back", and the deletion
  // is dropped. Of two updates, the first wins.
  const std::vector<Case> cases = {
      {"inserted where one exists", TJson::array({with(rows[0], 1, "again")}), "again", ""},
      {"inserted an hour apart", TJson::array({with(rows[0], 1, "again", -hour)}), "again", ""},
      {"inserted two hours apart, the store's row deleted",
       TJson::array({with(rows[1], 1, "back", 2 * hour), with(rows[1], 3)}), "moved", "back"},
      {"deleted, then inserted", TJson::array({with(rows[1], 3), with(rows[1], 1, "back", hour)}), "moved", "back"},
      {"two updates", TJson::array({with(rows[0], 2, "first"), with(rows[0], 2, "second")}), "first", ""},
  };
  for (const Case& c : cases) {
    const std::string id = series({false, std::nullopt});
    const TJson before = load(id);
    ASSERT_TRUE(update(id, before["master"], c.slaves)) << c.what << ": " << log(llDebug).back();
    const auto now = exceptionRows(load(id));
    ASSERT_EQ(now.size(), 2u) << c.what;
    for (size_t i = 0; i < 2; ++i) {
      const std::string title = i == 0 ? c.first : c.second;
      // Each occurrence keeps the name the store's row had, whatever shift the sent row carried.
      EXPECT_EQ(now[i]["originalInstanceTime"], rows[i]["originalInstanceTime"]) << c.what;
      EXPECT_EQ(now[i]["eventStatus"], title.empty() ? 2 : 0) << c.what;
      if (!title.empty()) {
        EXPECT_EQ(now[i]["title"], title) << c.what;
      }
    }
  }

  const TJson before = load(probe);
  TJson missing = rows[0];
  // A series meeting (09:00 summer time) that holds no exception.
  missing["originalInstanceTime"] = std::to_string(utcMs(2024, 4, 5, 7));  // an occurrence without an exception
  for (const auto& [op, text] : std::vector<std::pair<int, const char*>>{
           {2, "_upd_exceptions: exception NOT FOUND"}, {3, "_del_exceptions: exception NOT FOUND"}}) {
    TJson m = before["master"];
    m["title"] = "changed";
    // The changed title shows that the master is not written either.
    EXPECT_FALSE(update(probe, m, TJson::array({with(missing, op)}))) << text;
    EXPECT_EQ(load(probe), before) << text;
    EXPECT_NE(log(llDebug).back().find(text), std::string::npos) << log(llDebug).back();
  }

  // A row for a date the series has no meeting on (past its last, 13 April)
  // is not written: the rest of the update is, the store's exceptions stay
  // as they were, the log names the item and the date, and the operation is
  // not done.
  auto exceptionsHeld = [&] {
    mapi::RecurrencePattern p(open(probe));
    TJson out = TJson::array();
    for (int i = 0; i < p.Exceptions().Count(); ++i) {
      const mapi::RecurrenceException& e = p.Exceptions().Item(i);
      // Reduces each exception to its original date, start, end, deleted flag and description for
      // a plain compare.
      out.push_back({e.OriginalStartDate().text(), (e.StartDate() + e.StartTime()).text(),
                     (e.EndDate() + e.EndTime()).text(), e.Deleted(), e.Description()});
    }
    return out;
  };
  const TJson held = exceptionsHeld();
  TJson none = rows[0];
  // One week past the last of the 20 meetings.
  none["originalInstanceTime"] = std::to_string(utcMs(2024, 4, 20, 7));
  for (const int op : {1, 2}) {
    TJson m = before["master"];
    m["title"] = "retitled " + std::to_string(op);
    // update reports failure, yet the new title is stored.
    EXPECT_FALSE(update(probe, m, TJson::array({with(none, op, "moved again")}))) << op;
    EXPECT_EQ(load(probe)["master"]["title"], m["title"]) << op;
    EXPECT_EQ(exceptionsHeld(), held) << op;
    const std::vector<std::string> errors = log(llError);
    ASSERT_FALSE(errors.empty());
    // The error names the title in brackets and the date in the PC's clock, 09:00 in Berlin.
    EXPECT_NE(errors.back().find("[" + jsonStr(m, "title") + "] has no occurrence on 2024-04-20 09:00"),
              std::string::npos)
        << errors.back();
  }
}

TEST_F(OutlookCalendarExceptions, WithoutExceptionSupportRowsAreNotReadButStillApplied) {
  ScopedPcZone pc("Europe/Berlin");
  const std::string id = series({false, std::nullopt});
  const auto rows = exceptionRows(load(id));
  // com.google with an empty account name turns off exception support.
  prefs->set(PREF_CALENDAR_ACCOUNT, TJson{{"account_name", ""}, {"account_type", "com.google"}});
  const TJson v = load(id);
  EXPECT_TRUE(exceptionRows(v).empty());
  TJson r = rows[0];
  r["slave_operation"] = 3;
  ASSERT_TRUE(update(id, v["master"], TJson::array({r})));
  // The deletion still reaches the store: of the two exceptions, one is left.
  EXPECT_EQ(mapi::RecurrencePattern(open(id)).Exceptions().Count(), 1);
}

// ---------------------------------------------------------------- failures while reading

TEST_F(OutlookCalendar, ACorruptRecurrenceFailsOnlyItsRowAndABadStructureIsLogged) {
  ScopedPcZone pc("Europe/Berlin");
  const std::string good = add(daily(event(utcMs(2024, 1, 1, 8), utcMs(2024, 1, 1, 9))));
  const std::string bad = add(daily(event(utcMs(2024, 1, 2, 8), utcMs(2024, 1, 2, 9))));
  // The recurrence property gets four bytes the reader cannot parse.
  patch(bad, [](mapi::Message& m) { m.setBinary(mapi::NPR_APPT_RECUR, std::string("\x04\x30\x04\x30", 4)); });
  auto a = make<TSyncAdapterOutlookCalendar>();
  const TJson status = jsonParseObject(a->loadAll());
  // loadAll still reports S, keeps the good item and lists one error for the bad one.
  EXPECT_EQ(status["status"], "S");
  EXPECT_EQ(a->Entities().count(), 1);
  ASSERT_EQ(status["errors"].size(), 1u);
  EXPECT_TRUE(startsWith(status["errors"][0]["msg"], "exception: ")) << status.dump();

  // A structure whose transition dates cannot be read: the bias alone applies.
  std::string broken = berlinStruct();
  broken[14 + 2] = 13;  // standard month 13
  patch(good, [&](mapi::Message& m) { m.setBinary(mapi::NPR_TIMEZONESTRUCT, broken); });
  const TJson v = load(good);
  // January in Berlin is standard time, so with only the bias applied the start still reads as
  // 08:00 UTC.
  EXPECT_EQ(v["master"]["dtstart"], utcMs(2024, 1, 1, 8));
  bool logged = false;
  // The error line must start with "Timezone error: ".
  for (const auto& l : log(llError)) logged = logged || l.rfind("Timezone error: ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
