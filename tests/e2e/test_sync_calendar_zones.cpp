// Series that Outlook keeps in another zone's clock, through whole runs on a
// PC in five zones: the store names an occurrence by its date in the series'
// clock, the phone (whose record carries no zone) expands the series in its
// own. Cancelled and changed occurrences on the other side of a clock change
// from the series' start, in both hemispheres, and series that start, or
// have an occurrence changed, in the hour the PC's clocks repeat.

#include <functional>

#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "support/e2e/ZoneSeries.h"
#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "tools/sync-harness/PhoneView.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace e2e {
namespace {

using mapi::WallTime;

constexpr int64_t kMinute = 60000;

const std::string kBerlin = outlooktest::berlinStruct();
const std::string kNewYork = outlooktest::newYorkStruct();
const std::string kSydney = outlooktest::zoneStruct(-600, -60, 4, 1, 3, 10, 1, 2);
const std::string kLordHowe = outlooktest::zoneStruct(-630, -30, 4, 1, 2, 10, 1, 2);
const std::string kTokyo = outlooktest::tokyoStruct();

// An instant in the second pass of the hour the PC's clocks repeat in 2024,
// a quarter of an hour or more into it; none when they never go back.
std::optional<WallTime> pcRepeatedHour() {
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  for (WallTime day = WallTime::fromCivil(2024, 1, 1); day < WallTime::fromCivil(2025, 1, 1); day = day.addDays(1)) {
    const int64_t before = pc.offsetMsAt(day), after = pc.offsetMsAt(day.addDays(1));
    if (after >= before) continue;
    WallTime lo = day, hi = day.addDays(1);  // the change lies in (lo, hi]
    while ((hi - lo).count() > kMinute) {
      const WallTime mid = lo.addMs((hi - lo).count() / 2);
      (pc.offsetMsAt(mid) == before ? lo : hi) = mid;
    }
    return hi.addMs((before - after) / 2);
  }
  return std::nullopt;
}

// The series of the table, on a PC in the current zone.
std::vector<Series> seriesCases() {
  std::vector<Series> out = {
      // Spring in Europe: the cancelled and changed occurrences after the change.
      {"Berlin, spring", kBerlin, WallTime::fromCivil(2024, 3, 25, 9), 15, {8}, {10}},
      // Autumn in Australia while Europe's spring: clocks going opposite ways.
      {"Sydney, autumn", kSydney, WallTime::fromCivil(2024, 3, 28, 9), 20, {12}, {14}},
      {"New York, autumn", kNewYork, WallTime::fromCivil(2024, 10, 30, 8, 30), 10, {6}, {7}},
      {"Lord Howe, autumn", kLordHowe, WallTime::fromCivil(2024, 4, 3, 10), 10, {6}, {5}},
      // Starting at a clock time the first day skips (it reads an hour on).
      {"Berlin, skipped hour", kBerlin, WallTime::fromCivil(2024, 3, 31, 2, 30), 10, {4}, {6}, false, 30},
      // No change of its own, across Europe's and America's autumn changes.
      {"Tokyo", kTokyo, WallTime::fromCivil(2024, 10, 20, 10, 30), 20, {10}, {15}},
  };
  if (const std::optional<WallTime> repeated = pcRepeatedHour()) {
    const WallTime tokyo = repeated->addMinutes(540);
    out.push_back({"starts in the repeated hour", kTokyo, tokyo, 6, {3}, {2}});
    out.push_back({"changed in the repeated hour", kTokyo, tokyo.addDays(-3), 8, {5}, {3}, true});
  }
  return out;
}

class ZoneSeriesE2e : public ZoneSeriesBase, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(ZoneSeriesE2e, SeriesSettleFailNothingAndKeepTheirTimes) {
  const auto [zone, mode] = GetParam();
  testsupport::ScopedEnv tz("TZ", std::string(zone));
  const std::vector<Series> cases = seriesCases();
  std::vector<TJson> items;
  for (const Series& c : cases) items.push_back(storeItem(c));
  h->seedStore(syncharness::storeItemsDescription(stCalendar, items));

  // The phone's copies come from the store (in mode 2 a first run in mode 1
  // makes them: that mode deletes what the phone lacks).
  h->enable(stCalendar, mode == 2 ? 1 : mode);
  expectClean(sync(), "first run");
  const auto times = outlookTimes();
  auto phone = phoneRecords();
  ASSERT_EQ(phone.size(), cases.size()) << errors();
  expectSettled(mode);
  EXPECT_EQ(outlookTimes(), times);
  EXPECT_EQ(phoneRecords(), phone);

  // The phone names a cancelled occurrence as its own expansion shows it: at
  // the series' clock time on the PC's (the phone's) clock, near the store's.
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  for (const Series& c : cases) {
    const TJson& p = phone[c.what];
    const WallTime first = WallTime::fromUnixMs(jsonInt64(p["master"], "dtstart"));
    const WallTime cancelledAt = mapi::TimeZoneStructZone(mapi::TimeZoneStruct::parse(c.tz))
                                     .toUtc(c.local.addDays(c.cancelled[0]));
    int found = 0;
    for (const TJson& row : p["slaves"]) {
      if (jsonStr(row, "mimetype") != "exception" || jsonInt(row, "eventStatus") != 2) continue;
      ++found;
      const WallTime name = WallTime::fromUnixMs(jsonAsInt64(row["originalInstanceTime"]));
      EXPECT_EQ(pc.toLocal(name).timeOfDay(), pc.toLocal(first).timeOfDay()) << c.what << " " << row.dump();
      EXPECT_LE(std::abs((name - cancelledAt).count()), 2 * 3600000) << c.what << " " << row.dump();
    }
    EXPECT_EQ(found, 1) << c.what << " " << p.dump();
  }

  // A user's edit of each series' title, on the side the mode takes it from:
  // it reaches the other side, moves no time, and then nothing is left.
  if (mode == 1) {
    const auto entries = outlookEntries();
    auto conn = h->connect();
    for (const Series& c : cases) {
      mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entries.at(c.what)));
      item.setString(mapi::PR_SUBJECT, "Edited");
      item.saveChanges();
    }
  } else {
    h->phone().edit([&](phonesim::PhoneModel& m) {
      for (const Series& c : cases) {
        std::string error;
        EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(phone[c.what], "id"), {{"title", "Edited"}}, TJson(),
                                 &error))
            << error;
      }
    });
  }
  const auto r = sync();
  EXPECT_TRUE(r.reviewed);
  expectClean(r, "the run after the edit");
  EXPECT_FALSE(sync().reviewed) << "the run after that planned work";
  EXPECT_EQ(outlookTimes(), times);
  phone = phoneRecords();
  for (const Series& c : cases) EXPECT_EQ(jsonStr(phone[c.what]["master"], "title"), "Edited") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneSeriesE2e,
                         ::testing::Combine(::testing::Values("UTC", "Europe/Berlin", "America/Los_Angeles",
                                                              "Asia/Tokyo", "Australia/Lord_Howe"),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param);
                           for (char& ch : n)
                             if (ch == '/') ch = '_';
                           return n + "_Mode" + std::to_string(std::get<1>(info.param));
                         });

// Series from a zone whose date differs from the PC's at the meeting's time:
// the phone gets the days on which Outlook's occurrences fall in the PC's
// zone (a phone expands a series in its own zone), names its changed and
// cancelled occurrences as its expansion shows them, and the way back keeps
// Outlook's days.
struct OtherDateCase {
  const char* pc;  // the PC's zone
  Series series;
  TJson phoneDays;      // the rule values the phone gets
  int64_t movedDays;    // an occurrence the phone's user moves, as days after the first
};

const std::string kAdelaide = outlooktest::zoneStruct(-570, -60, 4, 1, 3, 10, 1, 2);
const std::string kLosAngeles = outlooktest::zoneStruct(480, -60, 11, 1, 2, 3, 2, 2);
const std::string kAuckland = outlooktest::zoneStruct(-720, -60, 4, 1, 3, 9, 5, 2);

auto weekly(int interval, int days) {
  return [=](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtWeekly;
    v.Interval = interval;
    v.WeekDays = days << mapi::kWeekDayShift;
  };
}

std::vector<OtherDateCase> otherDateCases() {
  auto monthly = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtMonthly;
    v.Interval = 1;
    v.DayOfMonth = 15;
  };
  return {
      // Monday 09:00 in Adelaide is Sunday evening in New York; both zones
      // change their clocks in the weeks it spans.
      {"America/New_York",
       {"Adelaide, Monday", kAdelaide, WallTime::fromCivil(2026, 3, 2, 9), 10, {14}, {42}, false, 60, weekly(1, 2)},
       {{"rrule_dow", 1}},
       28},
      // Monday 17:00 in Los Angeles is Tuesday morning in Tokyo.
      {"Asia/Tokyo",
       {"Los Angeles, Monday", kLosAngeles, WallTime::fromCivil(2026, 3, 2, 17), 8, {7}, {21}, false, 60,
        weekly(1, 2)},
       {{"rrule_dow", 4}},
       14},
      // Every other Thursday 03:45 at +10:30 (+11 in summer) is Wednesday in UTC.
      {"UTC",
       {"Lord Howe, fortnightly", kLordHowe, WallTime::fromCivil(2026, 3, 5, 3, 45), 8, {14}, {42}, false, 60,
        weekly(2, 16)},
       {{"rrule_dow", 8}, {"rrule_interval", 2}},
       28},
      // The 15th at 08:00 in Auckland is the 14th in Los Angeles.
      {"America/Los_Angeles",
       {"Auckland, monthly", kAuckland, WallTime::fromCivil(2026, 1, 15, 8), 8, {90}, {120}, false, 60, monthly},
       {{"rrule_dom", 14}},
       59},
  };
}

class OtherDateSeriesE2e : public ZoneSeriesBase, public ::testing::WithParamInterface<int> {
 protected:
  // The phone, expanding each record in the PC's zone, shows every occurrence
  // where Outlook shows it (within the hours the clocks move), and each of its
  // exception rows names one of them.
  void expectShownAlike(const std::string& when) {
    for (const syncharness::ShownFinding& f : syncharness::calendarShownFindings(*h))
      ADD_FAILURE() << when << ": " << f.text;
  }
  // The instant at which the phone shows the occurrence of the series on the
  // given day after its first: on that occurrence's date in the PC's zone,
  // at the first occurrence's time of day there.
  static WallTime phoneOccurrence(const Series& c, const TJson& master, int days) {
    const mapi::LocalZone& pc = mapi::LocalZone::current();
    const WallTime first = WallTime::fromUnixMs(jsonInt64(master, "dtstart"));
    const WallTime at = mapi::TimeZoneStructZone(mapi::TimeZoneStruct::parse(c.tz)).toUtc(c.local.addDays(days));
    return pc.toUtc(pc.toLocal(at).datePart() + pc.toLocal(first).timeOfDay());
  }
};

TEST_P(OtherDateSeriesE2e, ThePhoneGetsThePcsDaysAndTheWayBackKeepsOutlooks) {
  const int mode = GetParam();
  for (const OtherDateCase& k : otherDateCases()) {
    const Series& c = k.series;
    SCOPED_TRACE(std::string(c.what) + " on a PC in " + k.pc);
    testsupport::ScopedEnv tz("TZ", std::string(k.pc));
    firstRunOf(c, mode);
    expectShownAlike("after the first run");
    const auto times = outlookTimes();
    auto phone = phoneRecords();
    ASSERT_EQ(phone.size(), 1u) << errors();
    TJson record = phone[c.what];
    const TJson& master = record["master"];
    for (const auto& [key, value] : k.phoneDays.items()) EXPECT_EQ(master[key], value) << key;
    EXPECT_EQ(jsonInt64(master, "dtstart"),
              mapi::TimeZoneStructZone(mapi::TimeZoneStruct::parse(c.tz)).toUtc(c.local).unixMs());

    // Each exception row names the occurrence the phone shows on that date.
    std::map<int64_t, int> named;
    for (const TJson& row : record["slaves"])
      if (jsonStr(row, "mimetype") == "exception") ++named[jsonAsInt64(row["originalInstanceTime"])];
    EXPECT_EQ(named, (std::map<int64_t, int>{{phoneOccurrence(c, master, c.cancelled[0]).unixMs(), 1},
                                             {phoneOccurrence(c, master, c.changed[0]).unixMs(), 1}}))
        << record.dump();

    expectSettled(mode);
    EXPECT_EQ(outlookTimes(), times);
    EXPECT_EQ(phoneRecords()[c.what], record);
    if (mode == 1) continue;

    // The phone's user retitles the series and moves one occurrence two
    // hours on: Outlook takes both, and its series keeps its days.
    const WallTime original = phoneOccurrence(c, master, static_cast<int>(k.movedDays));
    const WallTime moved = original.addMinutes(120);
    TJson rows = record["slaves"];
    rows.push_back({{"mimetype", "exception"}, {"title", "Series"}, {"eventLocation", c.what}, {"eventStatus", 0},
                    {"allDay", 0}, {"dtstart", moved.unixMs()}, {"dtend", moved.addMinutes(c.minutes).unixMs()},
                    {"availability", 0}, {"originalInstanceTime", original.unixMs()}, {"originalAllDay", 0}});
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), {{"title", "Edited"}}, rows, &error))
          << error;
    });
    const auto r = sync();
    EXPECT_TRUE(r.reviewed);
    expectClean(r, "the run after the phone's edit");
    EXPECT_FALSE(sync().reviewed) << "the run after that planned work";
    expectShownAlike("after the phone's edit");
    TJson after = outlookTimes()[c.what];
    ASSERT_EQ(after["exceptions"].size(), 3u) << after.dump();
    const mapi::TimeZoneStructZone series(mapi::TimeZoneStruct::parse(c.tz));
    const WallTime movedLocal = c.local.addDays(k.movedDays);
    bool found = false;
    for (const TJson& e : after["exceptions"]) {
      if (e["original"] != movedLocal.text()) continue;
      found = true;
      EXPECT_EQ(e["start"], series.toLocal(moved).text()) << e.dump();
    }
    EXPECT_TRUE(found) << "no exception for " << movedLocal.text() << " in " << after.dump();
    // Nothing else of the series moved.
    TJson before = times.at(c.what);
    EXPECT_EQ(after["start"], before["start"]);
    EXPECT_EQ(after["minutes"], before["minutes"]);
    for (const TJson& e : before["exceptions"]) {
      const bool kept = std::find(after["exceptions"].begin(), after["exceptions"].end(), e) != after["exceptions"].end();
      EXPECT_TRUE(kept) << e.dump() << " in " << after.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OtherDateSeriesE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// "Phone to Outlook" over a phone series of all-day events against the
// store's copy held as timed from local midnight to midnight (as another
// program may keep it), with a cancelled occurrence: the phone's record is
// written, its cancelled occurrence replacing the store's, and then nothing
// is left to do.
class AllDayAgainstTimedE2e : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AllDayAgainstTimedE2e, ThePhonesSeriesIsWrittenAndSettles) {
  testsupport::ScopedEnv tz("TZ", std::string(GetParam()));
  const int64_t day = 86400000, first = WallTime::fromCivil(2024, 3, 25).unixMs();
  const int64_t cancelled = first + 8 * day;
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Holiday"}, {"dtstart", first}, {"dtend", first + day}, {"eventTimezone", "UTC"},
                           {"allDay", 1}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 14}},
                          TJson::array({{{"mimetype", "exception"}, {"eventStatus", 2}, {"allDay", 1},
                                         {"dtstart", cancelled}, {"dtend", cancelled + day},
                                         {"originalInstanceTime", cancelled}, {"originalAllDay", 1}}}),
                          &id, &error))
        << error;
  });
  h->enable(stCalendar, 0);
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();

  // The store's copy becomes timed, from local midnight to midnight.
  std::string entry;
  const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
  for (const TJson& s : all["stores"])
    for (const TJson& f : s["folders"])
      if (jsonStr(f, "name") == "Calendar" && f.contains("items")) entry = jsonStr(f["items"][0], "entryid");
  ASSERT_FALSE(entry.empty()) << errors();
  {
    auto conn = h->connect();
    mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entry));
    item.setBoolean(mapi::NPR_APPT_ALLDAYEVENT, false);
    item.saveChanges();
  }

  h->enable(stCalendar, 2);
  r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  EXPECT_FALSE(sync().reviewed) << "the run after it planned work";
  auto conn = h->connect();
  mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entry));
  EXPECT_TRUE(item.getBoolean(mapi::NPR_APPT_ALLDAYEVENT));
  mapi::RecurrencePattern p(item);
  ASSERT_EQ(p.Exceptions().Count(), 1);
  EXPECT_TRUE(p.Exceptions().Item(0).Deleted());
  EXPECT_EQ(p.Exceptions().Item(0).OriginalStartDate().datePart(), WallTime::fromUnixMs(cancelled));
}

INSTANTIATE_TEST_SUITE_P(Zones, AllDayAgainstTimedE2e,
                         ::testing::Values("UTC", "Europe/Berlin", "America/Los_Angeles", "Asia/Tokyo",
                                           "Australia/Lord_Howe"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '/') ch = '_';
                           return n;
                         });

// A user's edit of a series by one day with its start kept (its week day,
// its day of the month, its end date), on the side the mode syncs from: the
// edit stands there and reaches the other side on the dates the first side
// shows, and the next run plans nothing. Series in the PC's zone, made on
// the phone, and from a zone whose date differs from the PC's.
struct DayEditOrigin {
  const char* what;
  const char* pc;
  std::string tz;  // the series' structure; "" for one the phone makes
  WallTime local;  // its first occurrence, in its own clock
};

enum class DayEdit { WeekDayOn, WeekDayBack, MonthDayOn, MonthDayBack, EndOn, EndBack, OutlookEndBack };

struct DayEditCase {
  DayEdit edit;
  const char* name;
};

const DayEditCase kDayEdits[] = {
    {DayEdit::WeekDayOn, "week day +1"},   {DayEdit::WeekDayBack, "week day -1"},
    {DayEdit::MonthDayOn, "month day +1"}, {DayEdit::MonthDayBack, "month day -1"},
    {DayEdit::EndOn, "end date +1"},       {DayEdit::EndBack, "end date -1"},
    {DayEdit::OutlookEndBack, "Outlook's end date -1"},
};

int rotated(int dow, int days) { return days > 0 ? ((dow << 1) | (dow >> 6)) & 0x7F : ((dow >> 1) | ((dow & 1) << 6)) & 0x7F; }

std::string untilMoved(const std::string& until, int days) {
  const WallTime d = WallTime::fromCivil(std::stoi(until.substr(0, 4)), std::stoi(until.substr(4, 2)),
                                         std::stoi(until.substr(6, 2)))
                         .addDays(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year(), d.month(), d.day());
  return buf + until.substr(8);
}

class DayEditE2e : public ZoneSeriesBase, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  // The series of the case: weekly on the first occurrence's day, monthly on
  // its day of the month, or daily until ten days after it.
  static Series seriesFor(const DayEditOrigin& o, DayEdit edit) {
    const WallTime first = o.local;
    switch (edit) {
      case DayEdit::WeekDayOn:
      case DayEdit::WeekDayBack:
        return {o.what, o.tz, first, 10, {14}, {21}, false, 60, weekly(1, 1 << first.weekday())};
      case DayEdit::MonthDayOn:
      case DayEdit::MonthDayBack:
        return {o.what, o.tz, first, 8, {}, {}, false, 60, [first](mapi::PatternValues& v) {
                  v.RecurrenceType = mapi::rtMonthly;
                  v.Interval = 1;
                  v.DayOfMonth = first.day();
                }};
      default:
        return {o.what, o.tz, first, 11, {4}, {6}, false, 60, [first](mapi::PatternValues& v) {
                  v.RecurrenceEndType = mapi::etByDate;
                  v.EndDate = first.datePart().addDays(10);
                }};
    }
  }
  // The phone's record as the phone's user would make the series.
  static TJson phoneMaster(const Series& c) {
    const WallTime start = mapi::LocalZone::current().toUtc(c.local);
    TJson m = {{"title", "Series"}, {"eventLocation", c.what}, {"dtstart", start.unixMs()},
               {"dtend", start.addMinutes(c.minutes).unixMs()}, {"eventTimezone", "America/New_York"},
               {"allDay", 0}, {"rrule_interval", 1}};
    mapi::PatternValues v;
    v.RecurrenceType = mapi::rtDaily;
    v.RecurrenceEndType = mapi::etAfterCount;
    v.OccurrenceCount = c.count;
    c.pattern(v);
    if (v.RecurrenceType == mapi::rtWeekly) {
      m["rrule_type"] = 1;
      m["rrule_dow"] = v.WeekDays >> mapi::kWeekDayShift;
    } else if (v.RecurrenceType == mapi::rtMonthly) {
      m["rrule_type"] = 2;
      m["rrule_dom"] = v.DayOfMonth;
    } else {
      m["rrule_type"] = 0;
    }
    if (v.RecurrenceEndType == mapi::etByDate) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d%02d%02dT000000Z", v.EndDate.year(), v.EndDate.month(), v.EndDate.day());
      m["rrule_until"] = buf;
    } else {
      m["rrule_occurrences"] = v.OccurrenceCount;
    }
    return m;
  }
  void expectShownAlike(const std::string& when) {
    for (const syncharness::ShownFinding& f : syncharness::calendarShownFindings(*h))
      if (f.kind != syncharness::ShownFinding::Left) ADD_FAILURE() << when << ": " << f.text;
  }
};

const DayEditOrigin kDayEditOrigins[] = {
    {"the PC's zone", "America/New_York", outlooktest::newYorkStruct(), WallTime::fromCivil(2026, 3, 4, 9)},
    {"made on the phone", "America/New_York", "", WallTime::fromCivil(2026, 3, 4, 9)},
    // Wednesday 09:00 in Adelaide is Tuesday evening in New York.
    {"Adelaide", "America/New_York", kAdelaide, WallTime::fromCivil(2026, 3, 4, 9)},
    // Wednesday 17:00 in Los Angeles is Thursday morning in Tokyo.
    {"Los Angeles", "Asia/Tokyo", kLosAngeles, WallTime::fromCivil(2026, 3, 4, 17)},
};

TEST_P(DayEditE2e, AnEditByOneDayStandsAndReachesTheOtherSide) {
  const auto [originIndex, mode] = GetParam();
  const DayEditOrigin& o = kDayEditOrigins[originIndex];
  testsupport::ScopedEnv tz("TZ", std::string(o.pc));
  for (const DayEditCase& e : kDayEdits) {
    if (e.edit == DayEdit::OutlookEndBack && mode != 2) continue;
    SCOPED_TRACE(std::string(e.name) + ", " + o.what + " on a PC in " + o.pc + ", mode " + std::to_string(mode));
    const Series c = seriesFor(o, e.edit);
    h.reset();
    h = std::make_unique<SyncHarness>();
    if (o.tz.empty()) {
      h->phone().edit([&](phonesim::PhoneModel& m) {
        std::string error;
        int64_t id = 0;
        EXPECT_TRUE(m.userAdd(Kind::Calendar, phoneMaster(c), TJson::array(), &id, &error)) << error;
      });
      h->enable(stCalendar, 0);
    } else {
      h->seedStore(syncharness::storeItemsDescription(stCalendar, {storeItem(c)}));
      h->enable(stCalendar, mode == 2 ? 1 : mode);
    }
    expectClean(sync(), "first run");
    h->enable(stCalendar, mode);
    EXPECT_FALSE(sync().reviewed) << "the second run planned work";
    TJson record = phoneRecords()[c.what];
    ASSERT_TRUE(record.is_object()) << errors();
    const TJson& master = record["master"];

    // The edit.
    TJson edited = TJson::object();
    switch (e.edit) {
      case DayEdit::WeekDayOn: edited["rrule_dow"] = rotated(jsonInt(master, "rrule_dow"), 1); break;
      case DayEdit::WeekDayBack: edited["rrule_dow"] = rotated(jsonInt(master, "rrule_dow"), -1); break;
      case DayEdit::MonthDayOn: edited["rrule_dom"] = jsonInt(master, "rrule_dom") + 1; break;
      case DayEdit::MonthDayBack: edited["rrule_dom"] = jsonInt(master, "rrule_dom") - 1; break;
      case DayEdit::EndOn: edited["rrule_until"] = untilMoved(jsonStr(master, "rrule_until"), 1); break;
      default: edited["rrule_until"] = untilMoved(jsonStr(master, "rrule_until"), -1); break;
    }
    if (e.edit == DayEdit::OutlookEndBack) {
      auto conn = h->connect();
      mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(outlookEntries().at(c.what)));
      mapi::RecurrencePattern p(item);
      p.values().EndDate = p.values().EndDate.addDays(-1);
      p.SaveChanges();
      item.saveChanges();
    } else {
      h->phone().edit([&](phonesim::PhoneModel& m) {
        std::string error;
        EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), edited, TJson(), &error)) << error;
      });
    }
    const auto r = sync();
    EXPECT_TRUE(r.reviewed) << "the edit planned nothing";
    expectClean(r, "the run after the edit");
    EXPECT_FALSE(sync().reviewed) << "the run after that planned work";
    // The phone's values stand (for Outlook's edit in "Phone to Outlook",
    // the phone's own), and Outlook shows the dates the phone shows.
    const TJson after = phoneRecords()[c.what]["master"];
    if (e.edit == DayEdit::OutlookEndBack) {
      EXPECT_EQ(after, master);
    } else {
      for (const auto& [key, value] : edited.items()) EXPECT_EQ(after[key], value) << key << " " << after.dump();
    }
    expectShownAlike("after the edit");
  }
}

const char* const kDayEditOriginNames[] = {"PcZone", "PhoneMade", "AdelaideOnNewYork", "LosAngelesOnTokyo"};

INSTANTIATE_TEST_SUITE_P(Origins, DayEditE2e, ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(0, 2)),
                         [](const auto& info) {
                           return std::string(kDayEditOriginNames[std::get<0>(info.param)]) + "_Mode" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A daily series the phone made in Berlin's time, with one occurrence moved
// in the week after Berlin's clocks went back and before New York's: the
// phone names that occurrence by Berlin's clock, an hour from where a phone
// on New York's clock shows it. Synced from a fresh profile on a PC in New
// York, the row stays as the phone made it and nothing is planned after the
// first run, in any mode.
TEST_F(ZoneSeriesBase, APhoneRowNamedByAnotherZonesClockStaysAsThePhoneMadeIt) {
  testsupport::ScopedEnv tz("TZ", "America/New_York");
  const int64_t hour = 3600000;
  const WallTime first = WallTime::fromCivil(2026, 10, 20, 7);     // 09:00 in Berlin
  const WallTime original = WallTime::fromCivil(2026, 10, 27, 8);  // 09:00 in Berlin, a week on
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    const TJson row = {{"mimetype", "exception"}, {"title", "Moved"}, {"eventStatus", 0}, {"allDay", 0},
                       {"dtstart", original.unixMs() + 2 * hour}, {"dtend", original.unixMs() + 3 * hour},
                       {"originalInstanceTime", original.unixMs()}, {"originalAllDay", 0}};
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      int64_t id = 0;
      EXPECT_TRUE(m.userAdd(Kind::Calendar,
                            {{"title", "Daily"}, {"eventLocation", "Berlin"}, {"dtstart", first.unixMs()},
                             {"dtend", first.unixMs() + hour}, {"eventTimezone", "Europe/Berlin"}, {"allDay", 0},
                             {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 14}},
                            TJson::array({row}), &id, &error))
          << error;
    });
    h->enable(stCalendar, 0);
    expectClean(sync(), "first run");
    const auto phone = phoneRecords();
    ASSERT_EQ(phone.size(), 1u) << errors();
    h->enable(stCalendar, mode);
    EXPECT_FALSE(sync().reviewed) << "the run after the first planned work";
    const auto after = phoneRecords();
    EXPECT_EQ(after, phone);
    int rows = 0;
    for (const TJson& r : after.at("Berlin")["slaves"])
      if (jsonStr(r, "mimetype") == "exception") {
        ++rows;
        EXPECT_EQ(jsonAsInt64(r["originalInstanceTime"]), original.unixMs()) << r.dump();
      }
    EXPECT_EQ(rows, 1);
  }
}

// A phone change of the days of a series from another zone's date: week
// days that leave out the start's day, another day of the month or another
// end date. Outlook takes them moved by the days between the two zones'
// dates, so its meetings fall on the instants the phone shows; the phone
// keeps the user's values and the next run plans nothing.
struct DaysEditCase {
  const char* pc;  // the PC's zone
  Series series;
  TJson edit;     // the phone's user's new values
  TJson outlook;  // what Outlook's pattern then holds (see patternDays)
};

std::vector<DaysEditCase> daysEditCases() {
  auto monthly = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtMonthly;
    v.Interval = 1;
    v.DayOfMonth = 15;
  };
  // Monday 09:00 in Adelaide is Sunday evening in New York; Monday 17:00 in
  // Los Angeles is Tuesday morning in Tokyo. Each ends on a date.
  const Series adelaideMondays{"Adelaide, Mondays", kAdelaide, WallTime::fromCivil(2026, 3, 2, 9), 0, {}, {}, false,
                               60, weekly(1, 2), WallTime::fromCivil(2026, 4, 27)};
  const Series adelaideMonthly{"Adelaide, the 15th", kAdelaide, WallTime::fromCivil(2026, 1, 15, 9), 0, {}, {}, false,
                               60, monthly, WallTime::fromCivil(2026, 7, 15)};
  const Series laMondays{"Los Angeles, Mondays", kLosAngeles, WallTime::fromCivil(2026, 3, 2, 17), 0, {}, {}, false,
                         60, weekly(1, 2), WallTime::fromCivil(2026, 4, 27)};
  const Series laMonthly{"Los Angeles, the 15th", kLosAngeles, WallTime::fromCivil(2026, 1, 15, 17), 0, {}, {}, false,
                         60, monthly, WallTime::fromCivil(2026, 7, 15)};
  return {
      {"America/New_York", adelaideMondays, {{"rrule_dow", 4}}, {{"weekDays", 8}, {"endDate", "2026-04-27"}}},
      {"America/New_York", adelaideMondays, {{"rrule_dow", 4 | 16}}, {{"weekDays", 8 | 32}}},
      {"America/New_York", adelaideMonthly, {{"rrule_dom", 20}}, {{"dayOfMonth", 21}, {"endDate", "2026-07-15"}}},
      {"America/New_York", adelaideMondays, {{"rrule_until", "20260510T000000Z"}},
       {{"weekDays", 2}, {"endDate", "2026-05-11"}}},
      {"Asia/Tokyo", laMondays, {{"rrule_dow", 16}}, {{"weekDays", 8}, {"endDate", "2026-04-27"}}},
      {"Asia/Tokyo", laMonthly, {{"rrule_dom", 10}}, {{"dayOfMonth", 9}}},
      {"Asia/Tokyo", laMondays, {{"rrule_until", "20260512T000000Z"}}, {{"weekDays", 2}, {"endDate", "2026-05-11"}}},
  };
}

// The days an item's pattern holds.
TJson patternDays(mapi::Message& item) {
  const mapi::PatternValues v = mapi::RecurrencePattern(item).values();
  return {{"weekDays", v.WeekDays >> mapi::kWeekDayShift},
          {"dayOfMonth", v.DayOfMonth},
          {"endDate", v.EndDate.text().substr(0, 10)}};
}

class DaysEditE2e : public ZoneSeriesBase, public ::testing::WithParamInterface<int> {
 protected:
  // Each meeting Outlook shows has one of the phone's beside it, within the
  // hours the two zones' clock changes move it, and so has each of the
  // phone's but its first (a phone shows its first instant even on a day its
  // rule does not name; Outlook does not).
  void expectSameInstants(const std::string& location, const TJson& record) {
    const std::string entry = outlookEntries().at(location);
    auto conn = h->connect();
    const mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entry));
    const int64_t first = jsonInt64(record["master"], "dtstart");
    const int64_t horizon = first + 400 * WallTime::kMsPerDay;
    const std::vector<phonesim::ShownOccurrence> outlook = syncharness::outlookShownOccurrences(item, horizon);
    std::vector<phonesim::ShownOccurrence> phone = phonesim::expandSeries(record["master"], record["slaves"], horizon);
    auto near = [](int64_t a, int64_t b) { return std::abs(a - b) <= 2 * 3600000; };
    if (!phone.empty() && !outlook.empty() && !near(phone[0].startMs, outlook[0].startMs) &&
        phone[0].startMs == first)
      phone.erase(phone.begin());
    auto text = [](const std::vector<phonesim::ShownOccurrence>& list) {
      std::string out;
      for (const phonesim::ShownOccurrence& o : list) out += " " + WallTime::fromUnixMs(o.startMs).text();
      return out;
    };
    ASSERT_EQ(phone.size(), outlook.size()) << "phone:" << text(phone) << "\nOutlook:" << text(outlook);
    for (size_t i = 0; i < phone.size(); ++i)
      EXPECT_TRUE(near(phone[i].startMs, outlook[i].startMs)) << "phone:" << text(phone) << "\nOutlook:" << text(outlook);
  }
};

TEST_P(DaysEditE2e, ThePhonesNewDaysLandOnTheInstantsItShows) {
  const int mode = GetParam();
  for (const DaysEditCase& k : daysEditCases()) {
    const Series& c = k.series;
    SCOPED_TRACE(std::string(c.what) + " on a PC in " + k.pc + ", the phone's edit " + k.edit.dump());
    testsupport::ScopedEnv tz("TZ", std::string(k.pc));
    firstRunOf(c, mode);
    const TJson before = outlookTimes().at(c.what);
    const TJson record = phoneRecords()[c.what];
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), k.edit, TJson(), &error)) << error;
    });
    h->enable(stCalendar, mode);
    const auto r = sync();
    EXPECT_TRUE(r.reviewed);
    expectClean(r, "the run after the phone's edit");
    EXPECT_FALSE(sync().reviewed) << "the run after that planned work";

    const TJson phone = phoneRecords()[c.what];
    for (const auto& [key, value] : k.edit.items()) EXPECT_EQ(phone["master"][key], value) << key;
    {
      auto conn = h->connect();
      mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(outlookEntries().at(c.what)));
      const TJson days = patternDays(item);
      for (const auto& [key, value] : k.outlook.items()) EXPECT_EQ(days[key], value) << key;
    }
    EXPECT_EQ(outlookTimes().at(c.what)["start"], before["start"]);
    expectSameInstants(c.what, phone);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DaysEditE2e, ::testing::Values(0, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A series the phone cannot be given on the PC's days (every other week on
// Saturday and Sunday, 18:00 in Los Angeles: a day on in UTC, the Saturday
// would leave the phone's week) keeps its own days on the phone, which then
// shows other dates than Outlook. A phone move of an occurrence lands on the
// one Outlook shows on that date; a move of one where Outlook shows none
// leaves Outlook's exceptions as they are, and the run says it is not done.
class ExceptionGuardE2e : public ZoneSeriesBase {};

TEST_F(ExceptionGuardE2e, APhoneMoveLandsOnTheOccurrenceOutlookShowsThatDay) {
  testsupport::ScopedEnv tz("TZ", std::string("UTC"));
  const Series c{"Los Angeles, weekends", kLosAngeles, WallTime::fromCivil(2026, 4, 4, 18), 12, {}, {}, false, 60,
                 weekly(2, 1 | 64)};
  h->seedStore(syncharness::storeItemsDescription(stCalendar, {storeItem(c)}));
  h->enable(stCalendar, 0);
  expectClean(sync(), "first run");
  const TJson record = phoneRecords()[c.what];
  ASSERT_EQ(record["master"]["rrule_dow"], 1 | 64) << record.dump();
  // The phone's occurrence at an instant (UTC, the PC's clock), two hours later.
  auto moved = [](WallTime original) {
    const WallTime at = original.addMinutes(120);
    return TJson{{"mimetype", "exception"}, {"title", "Series"}, {"eventLocation", "Los Angeles, weekends"},
                 {"eventStatus", 0}, {"allDay", 0}, {"dtstart", at.unixMs()}, {"dtend", at.addMinutes(60).unixMs()},
                 {"availability", 0}, {"originalInstanceTime", original.unixMs()}, {"originalAllDay", 0}};
  };
  auto change = [&](const TJson& rows) {
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), TJson::object(), rows, &error)) << error;
    });
  };

  // Sunday 19 April 01:00 on the phone is Saturday 18 April 18:00 in Los
  // Angeles (Outlook holds no meeting on Sunday the 19th).
  TJson rows = TJson::array({moved(WallTime::fromCivil(2026, 4, 19, 1))});
  change(rows);
  auto r = sync();
  EXPECT_TRUE(r.reviewed);
  expectClean(r, "the run after the phone's move");
  const TJson held = outlookTimes().at(c.what)["exceptions"];
  ASSERT_EQ(held.size(), 1u) << held.dump();
  EXPECT_EQ(held[0]["original"], "2026-04-18 18:00:00");
  EXPECT_EQ(held[0]["start"], "2026-04-18 20:00:00");
  EXPECT_EQ(held[0]["deleted"], false);
  EXPECT_FALSE(sync().reviewed) << "the run after the move planned work";

  // Saturday 11 April on the phone: Outlook shows no meeting that day.
  rows.push_back(moved(WallTime::fromCivil(2026, 4, 11, 1)));
  change(rows);
  const size_t logged = log.entries().size();
  r = sync();
  EXPECT_EQ(failedOperations(r), std::vector<std::string>{"outlook: Series"});
  EXPECT_EQ(outlookTimes().at(c.what)["exceptions"], held);
  bool warned = false;
  for (size_t i = logged; i < log.entries().size(); ++i) {
    const std::string& msg = log.entries()[i].msg;
    warned = warned || (msg.find("[Series]") != std::string::npos && msg.find("2026-04-11 01:00") != std::string::npos);
  }
  EXPECT_TRUE(warned) << errors();
}

// An all-day weekly series with a changed and a cancelled occurrence that the
// phone's user makes timed, keeping those all-day rows as they were: Outlook
// takes the times, keeps its exceptions on their dates, and the next run
// plans nothing.
class AllDayMadeTimedE2e : public ZoneSeriesBase,
                           public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(AllDayMadeTimedE2e, TheEditLandsAndTheNextRunPlansNothing) {
  const auto [zone, mode] = GetParam();
  testsupport::ScopedEnv tz("TZ", std::string(zone));
  const int64_t day = WallTime::kMsPerDay, first = WallTime::fromCivil(2024, 3, 25).unixMs();  // a Monday
  const int64_t changed = first + 7 * day, cancelled = first + 14 * day;
  auto row = [&](int64_t original, int status, int64_t start) {
    return TJson{{"mimetype", "exception"}, {"title", status == 2 ? "Team" : "Moved"}, {"eventLocation", "Weekly"},
                 {"eventStatus", status}, {"allDay", 1}, {"dtstart", start}, {"dtend", start + day},
                 {"availability", 0}, {"originalInstanceTime", original}, {"originalAllDay", 1}};
  };
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    std::string error;
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Team"}, {"eventLocation", "Weekly"}, {"dtstart", first}, {"dtend", first + day},
                           {"eventTimezone", "UTC"}, {"allDay", 1}, {"rrule_type", 1}, {"rrule_interval", 1},
                           {"rrule_dow", 2}, {"rrule_occurrences", 10}},
                          TJson::array({row(changed, 0, changed + day), row(cancelled, 2, cancelled)}), &id, &error))
        << error;
  });
  h->enable(stCalendar, 0);
  expectClean(sync(), "first run");
  EXPECT_FALSE(sync().reviewed) << "the run after the first planned work";

  // Made timed: 09:00 to 10:00 on the PC's clock.
  const int64_t start = mapi::LocalZone::current().toUtc(WallTime::fromCivil(2024, 3, 25, 9)).unixMs();
  h->phone().edit([&](phonesim::PhoneModel& m) {
    std::string error;
    EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"allDay", 0}, {"dtstart", start}, {"dtend", start + 3600000}},
                             TJson(), &error))
        << error;
  });
  h->enable(stCalendar, mode);
  const auto r = sync();
  EXPECT_TRUE(r.reviewed);
  expectClean(r, "the run after the phone's edit");
  EXPECT_FALSE(sync().reviewed) << "the run after that planned work";
  EXPECT_FALSE(sync().reviewed) << "the third run planned work";

  const TJson held = outlookTimes().at("Weekly");
  EXPECT_EQ(held["start"], "2024-03-25 09:00:00");
  EXPECT_EQ(held["minutes"], 60);
  ASSERT_EQ(held["exceptions"].size(), 2u) << held.dump();
  EXPECT_EQ(jsonStr(held["exceptions"][0], "original").substr(0, 10), "2024-04-01") << held.dump();
  EXPECT_EQ(held["exceptions"][0]["deleted"], false);
  EXPECT_EQ(jsonStr(held["exceptions"][1], "original").substr(0, 10), "2024-04-08") << held.dump();
  EXPECT_EQ(held["exceptions"][1]["deleted"], true);
}

INSTANTIATE_TEST_SUITE_P(Zones, AllDayMadeTimedE2e,
                         ::testing::Combine(::testing::Values("Europe/Berlin", "America/Los_Angeles"),
                                            ::testing::Values(0, 2)),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param);
                           for (char& ch : n)
                             if (ch == '/') ch = '_';
                           return n + "_Mode" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace e2e
