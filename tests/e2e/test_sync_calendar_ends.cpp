// Where a series ends and how long its meetings last, through whole runs: the
// phone counts a series' occurrences by its own rule (a month without the
// day has none, the record's start always counts), so a series whose end the
// phone would count or date otherwise than Outlook reaches it with an end
// date; and a first meeting that spans a change of the PC's clocks keeps its
// length.

#include <limits>
#include <string>
#include <vector>

#include "base/LocalZone.h"
#include "support/TestSupport.h"
#include "support/e2e/ZoneSeries.h"
#include "support/outlook/OutlookKindFixture.h"
#include "tools/phone-sim/SeriesExpansion.h"
#include "tools/sync-harness/PhoneView.h"

namespace e2e {
namespace {

using mapi::WallTime;
using phonesim::ShownOccurrence;

constexpr int64_t kDayMs = WallTime::kMsPerDay;

const std::string kBerlin = outlooktest::berlinStruct();
const std::string kAuckland = outlooktest::zoneStruct(-720, -60, 4, 1, 3, 9, 5, 2);
const std::string kLosAngeles = outlooktest::zoneStruct(480, -60, 11, 1, 2, 3, 2, 2);
const std::string kHonolulu = [] {
  mapi::TimeZoneStruct tz;
  tz.bias = 600;
  return tz.serialize();
}();
const std::string kKiritimati = [] {
  mapi::TimeZoneStruct tz;
  tz.bias = -840;
  return tz.serialize();
}();

auto monthlyOn(int day) {
  return [=](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtMonthly;
    v.Interval = 1;
    v.DayOfMonth = day;
  };
}

// A PC date as "yyyy-mm-dd".
std::string pcDate(int64_t ms) {
  return mapi::LocalZone::current().toLocal(WallTime::fromUnixMs(ms)).text().substr(0, 10);
}

// What the phone shows of its record, far beyond any end.
std::vector<ShownOccurrence> phoneShows(const TJson& record) {
  const int64_t first = jsonInt64(record["master"], "dtstart");
  return phonesim::expandSeries(record["master"], record["slaves"], first + 20 * 366 * kDayMs);
}

class SeriesEndsE2e : public ZoneSeriesBase {
 protected:
  // A fresh sync of one store series (firstRunOf): its phone copy.
  TJson firstRun(const Series& c, int mode) {
    firstRunOf(c, mode);
    return phoneRecords()[c.what];
  }
  // Outlook's meetings of a series, cancelled ones left out.
  std::vector<ShownOccurrence> outlookShows(const std::string& what) {
    auto conn = h->connect();
    const mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(outlookEntries()[what]));
    return syncharness::outlookShownOccurrences(m, std::numeric_limits<int64_t>::max());
  }
};

// Series whose end the phone's rule would place elsewhere, each with a
// changed or cancelled occurrence, and the PC date of the last meeting the
// phone shows: Outlook's last, or where the phone's rule has no meeting on
// that date (a month without the day), the last one before it.
struct EndCase {
  const char* pc;
  Series series;
  const char* phoneLast;
};

std::vector<EndCase> endCases() {
  auto leapDay = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtYearly;
    v.Interval = 1;
    v.Month = 2;
    v.DayOfMonth = 29;
  };
  auto firstFriday = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtMonthNth;
    v.Interval = 1;
    v.WeekDay = 32 << mapi::kWeekDayShift;
    v.Xth = 1;
  };
  auto secondTuesdayOnce = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtMonthNth;
    v.Interval = 1;
    v.WeekDay = 4 << mapi::kWeekDayShift;
    v.Xth = 2;
    v.RecurrenceEndType = mapi::etByDate;
    v.EndDate = v.StartDate;
  };
  return {
      // Outlook: 31 Jan, 28 Feb, 31 Mar (moved an hour), 30 Apr; the phone's
      // count would give 31 May and 31 Jul as well.
      {"Europe/Berlin",
       {"31st, four times", kBerlin, WallTime::fromCivil(2027, 1, 31, 10), 4, {}, {59}, false, 60, monthlyOn(31)},
       "2027-03-31"},
      // Outlook: 2028 to 2030 (28 February in the others); the phone's count
      // would give 2032 and 2036.
      {"Europe/Berlin",
       {"29 February, three times", kBerlin, WallTime::fromCivil(2028, 2, 29, 10), 3, {}, {0}, false, 60, leapDay},
       "2028-02-29"},
      // 09:00 on the 1st in Auckland is the evening before in New York: the
      // phone shows the first meeting on 31 December and again on 1 January,
      // then each a day from Outlook's, the last (Outlook's 30 November) on
      // 1 December; its count would end a meeting early.
      {"America/New_York",
       {"Auckland, the 1st, twelve times", kAuckland, WallTime::fromCivil(2027, 1, 1, 9), 12, {59}, {}, false, 60,
        monthlyOn(1)},
       "2027-12-01"},
      // One meeting, ending on its own date: 14:00 in Honolulu is 01:00 the
      // next day in Berlin. It is moved an hour.
      {"Europe/Berlin",
       {"Honolulu, second Tuesday, once", kHonolulu, WallTime::fromCivil(2027, 3, 9, 14), 1, {}, {0}, false, 60,
        secondTuesdayOnce},
       "2027-03-10"},
      // One meeting counted: 02:00 on the first Friday in Kiritimati is
      // Thursday evening at Lord Howe. The phone shows its start, on no
      // first Friday, as that meeting, and its count of one says so.
      {"Australia/Lord_Howe",
       {"Kiritimati, first Friday, once", kKiritimati, WallTime::fromCivil(2025, 4, 4, 2), 1, {}, {}, false, 60,
        firstFriday},
       "2025-04-03"},
  };
}

class SeriesEndsModesE2e : public SeriesEndsE2e, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesEndsModesE2e, ThePhonesSeriesEndsOnOutlooksLastMeetingAndSettles) {
  const int mode = GetParam();
  for (const EndCase& k : endCases()) {
    const Series& c = k.series;
    SCOPED_TRACE(c.what + " on a PC in " + k.pc);
    testsupport::ScopedEnv tz("TZ", std::string(k.pc));
    const TJson record = firstRun(c, mode);
    ASSERT_TRUE(record.is_object()) << errors();

    const std::vector<ShownOccurrence> phone = phoneShows(record);
    const std::vector<ShownOccurrence> outlook = outlookShows(c.what);
    ASSERT_FALSE(phone.empty());
    ASSERT_FALSE(outlook.empty());
    EXPECT_EQ(pcDate(phone.back().startMs), k.phoneLast) << record.dump();
    // Nothing on the phone beyond Outlook's last meeting but the day the
    // phone's copy of a series from another date shows it on.
    EXPECT_LE(phone.back().startMs, outlook.back().startMs + kDayMs) << record.dump();

    const auto items = outlookExport();
    expectSettled(mode);
    EXPECT_EQ(outlookExport(), items) << "Outlook's item changed";
    EXPECT_EQ(phoneRecords()[c.what], record);
    EXPECT_EQ(outlookTimes()[c.what]["exceptions"].size(), c.cancelled.size() + c.changed.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SeriesEndsModesE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// The phone's user gives such a series a new end: Outlook's series takes it,
// and then nothing is left to do. (A count stays the phone's: the phone
// counts it by its own rule.)
struct EndEdit {
  size_t endCase;         // in endCases()
  TJson phoneEnd;         // the phone's new end values
  WallTime lastLocal;     // Outlook's last meeting, in the series' clock
  const char* phoneLast;  // the PC date of the phone's last, when an end date
};

class SeriesEndEditE2e : public SeriesEndsE2e, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesEndEditE2e, APhoneEditOfTheEndLands) {
  const int mode = GetParam();
  const std::vector<EndCase> cases = endCases();
  const std::vector<EndEdit> edits = {
      // A count of three: Outlook counts 28 February, and ends on 31 March
      // (moved an hour).
      {0, {{"rrule_occurrences", 3}, {"rrule_until", ""}}, WallTime::fromCivil(2027, 3, 31, 11), nullptr},
      // The phone's 1 June stands for Outlook's 1 June in Auckland.
      {2, {{"rrule_occurrences", -1}, {"rrule_until", "20270601T000000Z"}}, WallTime::fromCivil(2027, 6, 1, 9),
       "2027-06-01"},
  };
  for (const EndEdit& e : edits) {
    const EndCase& k = cases[e.endCase];
    const Series& c = k.series;
    SCOPED_TRACE(c.what + " on a PC in " + k.pc);
    testsupport::ScopedEnv tz("TZ", std::string(k.pc));
    const TJson record = firstRun(c, mode);
    ASSERT_TRUE(record.is_object()) << errors();
    h->enable(stCalendar, mode);
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), e.phoneEnd, TJson(), &error)) << error;
    });
    const auto r = sync();
    EXPECT_TRUE(r.reviewed);
    expectClean(r, "the run after the phone's edit");
    EXPECT_FALSE(sync().reviewed) << "the run after that planned work";

    const mapi::TimeZoneStructZone series(mapi::TimeZoneStruct::parse(c.tz));
    const std::vector<ShownOccurrence> outlook = outlookShows(c.what);
    ASSERT_FALSE(outlook.empty());
    EXPECT_EQ(outlook.back().startMs, series.toUtc(e.lastLocal).unixMs())
        << "Outlook ends on " << series.toLocal(WallTime::fromUnixMs(outlook.back().startMs)).text();
    if (e.phoneLast) {
      const std::vector<ShownOccurrence> phone = phoneShows(phoneRecords()[c.what]);
      ASSERT_FALSE(phone.empty());
      EXPECT_EQ(pcDate(phone.back().startMs), e.phoneLast);
    }
    EXPECT_EQ(outlookTimes()[c.what]["exceptions"].size(), c.cancelled.size() + c.changed.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SeriesEndEditE2e, ::testing::Values(0, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A weekly Saturday 06:55-07:25 meeting in Los Angeles from 3 April 2027 on a
// PC in Auckland: its first meeting runs from 02:55 summer time to 02:25
// standard time there, the clocks going back inside it. It keeps its half
// hour on both sides, through a retitle on the side the mode syncs from.
class MeetingLengthE2e : public SeriesEndsE2e, public ::testing::WithParamInterface<int> {};

TEST_P(MeetingLengthE2e, AFirstMeetingAcrossTheClocksGoingBackKeepsItsLength) {
  const int mode = GetParam();
  testsupport::ScopedEnv tz("TZ", std::string("Pacific/Auckland"));
  auto saturdays = [](mapi::PatternValues& v) {
    v.RecurrenceType = mapi::rtWeekly;
    v.Interval = 1;
    v.WeekDays = 64 << mapi::kWeekDayShift;
  };
  const Series c{"Los Angeles, Saturday", kLosAngeles, WallTime::fromCivil(2027, 4, 3, 6, 55), 10, {}, {}, false, 30,
                 saturdays};
  const TJson record = firstRun(c, mode);
  ASSERT_TRUE(record.is_object()) << errors();
  EXPECT_EQ(jsonInt64(record["master"], "dtend") - jsonInt64(record["master"], "dtstart"), 30 * 60000)
      << record.dump();

  // Every property of the item but those a retitle changes: its times,
  // duration and recurrence among them.
  auto untitledProps = [&] {
    TJson props = outlookExport()[c.what]["props"];
    props.erase("PR_SUBJECT");
    props.erase("PR_LAST_MODIFICATION_TIME");
    return props;
  };
  const auto items = outlookExport();
  const TJson untitled = untitledProps();
  expectSettled(mode);
  EXPECT_EQ(outlookExport(), items) << "Outlook's item changed";
  EXPECT_EQ(phoneRecords()[c.what], record);

  if (mode == 1) {
    auto conn = h->connect();
    mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(outlookEntries()[c.what]));
    item.setString(mapi::PR_SUBJECT, "Edited");
    item.saveChanges();
  } else {
    h->phone().edit([&](phonesim::PhoneModel& m) {
      std::string error;
      EXPECT_TRUE(m.userChange(Kind::Calendar, jsonInt64(record, "id"), {{"title", "Edited"}}, TJson(), &error))
          << error;
    });
  }
  const auto r = sync();
  EXPECT_TRUE(r.reviewed);
  expectClean(r, "the run after the retitle");
  EXPECT_FALSE(sync().reviewed) << "the run after that planned work";
  EXPECT_EQ(untitledProps(), untitled);
  const TJson after = phoneRecords()[c.what]["master"];
  EXPECT_EQ(jsonStr(after, "title"), "Edited");
  EXPECT_EQ(jsonInt64(after, "dtend") - jsonInt64(after, "dtstart"), 30 * 60000) << after.dump();
}

INSTANTIATE_TEST_SUITE_P(Modes, MeetingLengthE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

}  // namespace
}  // namespace e2e
