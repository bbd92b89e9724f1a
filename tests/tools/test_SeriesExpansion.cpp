// What a phone shows of a calendar record: its series expanded on the PC's
// clock, with the occurrences its exception rows name hidden or moved.

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "base/LocalZone.h"
#include "base/WallTime.h"
#include "tools/phone-sim/SeriesExpansion.h"

namespace {

using mapi::WallTime;

// One hour in milliseconds.
constexpr int64_t kHour = 3600000;

// A master of a timed series starting at a PC-local time, an hour long (an
// all-day one when ARule says so: that day).
TJson series(WallTime ALocal, TJson ARule) {
  // An all-day master keeps ALocal's fields as a UTC midnight, taking unixMs() as it stands. A
  // timed one is converted from the PC-local time through the current zone, which TZ selects.
  const bool allDay = jsonInt(ARule, "allDay") != 0;
  const int64_t start = allDay ? ALocal.unixMs() : mapi::LocalZone::current().toUtc(ALocal).unixMs();
  // The length is 1 hour, or 24 for an all-day master. allDay starts at 0 and is overwritten by
  // the copy below when ARule carries it.
  TJson m = {{"dtstart", start}, {"dtend", start + (allDay ? 24 : 1) * kHour}, {"allDay", 0}};
  // Every rule key is copied over these defaults, so a rule could also replace dtstart or dtend.
  for (auto it = ARule.begin(); it != ARule.end(); ++it) m[it.key()] = *it;
  return m;
}

// "yyyy-mm-dd hh:nn" on the PC's clock (an all-day one: its date), "*" after a changed one.
std::vector<std::string> shown(const std::vector<phonesim::ShownOccurrence>& AList) {
  std::vector<std::string> out;
  for (const auto& o : AList) {
    // A timed start is turned back into PC-local time and an all-day one is read as a UTC date.
    // They are cut to 16 and 10 characters, which drops the seconds and the time respectively.
    const WallTime t = WallTime::fromUnixMs(o.startMs);
    out.push_back((o.allDay ? t : mapi::LocalZone::current().toLocal(t)).text().substr(0, o.allDay ? 10 : 16) +
                  (o.changed ? "*" : ""));
  }
  return out;
}

// The hour defaults to 09:00.
WallTime at(int y, int mo, int d, int h = 9) { return WallTime::fromCivil(y, mo, d, h); }

TEST(SeriesExpansion, ExpandsEachRuleOnThePcClock) {
  struct Case {
    const char* what;
    const char* zone;
    WallTime local;  // on the PC's clock in the zone
    TJson rule;
    std::vector<std::string> expected;
  };
  // rrule_occurrences counts the occurrences shown, not the periods: the 31st case spans January
  // to July to get its 4. For the last Friday, wom 5 lands on the fifth Friday where one exists
  // (2024-03-29, 2024-05-31) and otherwise on the last (2024-01-26 is the fourth). In the daily
  // case, interval 0 still steps one day at a time. In the until case, 23:30 PDT on 10 March is
  // already 11 March in UTC, yet it is kept; the until limit, not the count of 9, ends that series
  // at four.
  const std::vector<Case> cases = {
      {"no rule keys: one occurrence", "UTC", at(2024, 1, 1), TJson::object(), {"2024-01-01 09:00"}},
      // Weeks start on Sunday: the Sunday before the first Monday is in week 0, before the start.
      {"weekly every 2 weeks on Sunday and Monday", "UTC", at(2024, 1, 1),
       {{"rrule_type", 1}, {"rrule_interval", 2}, {"rrule_dow", 3}, {"rrule_occurrences", 5}},
       {"2024-01-01 09:00", "2024-01-14 09:00", "2024-01-15 09:00", "2024-01-28 09:00", "2024-01-29 09:00"}},
      {"weekly on Mondays, starting on a Wednesday", "UTC", at(2024, 1, 3, 12),
       {{"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", 2}, {"rrule_occurrences", 3}},
       {"2024-01-03 12:00", "2024-01-08 12:00", "2024-01-15 12:00"}},
      {"weekly without days: the start's weekday", "UTC", at(2024, 1, 3),
       {{"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", -1}, {"rrule_occurrences", 2}},
       {"2024-01-03 09:00", "2024-01-10 09:00"}},
      {"monthly on the 31st skips short months", "UTC", at(2024, 1, 31, 10),
       {{"rrule_type", 2}, {"rrule_interval", 1}, {"rrule_dom", 31}, {"rrule_occurrences", 4}},
       {"2024-01-31 10:00", "2024-03-31 10:00", "2024-05-31 10:00", "2024-07-31 10:00"}},
      {"the last Friday (-1) every month", "UTC", at(2024, 1, 26),
       {{"rrule_type", 3}, {"rrule_interval", 1}, {"rrule_dow", 32}, {"rrule_wom", -1}, {"rrule_occurrences", 3}},
       {"2024-01-26 09:00", "2024-02-23 09:00", "2024-03-29 09:00"}},
      {"the last Friday (5) every 2 months", "UTC", at(2024, 1, 26),
       {{"rrule_type", 3}, {"rrule_interval", 2}, {"rrule_dow", 32}, {"rrule_wom", 5}, {"rrule_occurrences", 3}},
       {"2024-01-26 09:00", "2024-03-29 09:00", "2024-05-31 09:00"}},
      {"yearly on 29 February, until a date", "UTC", at(2024, 2, 29),
       {{"rrule_type", 5}, {"rrule_interval", 1}, {"rrule_moy", 2}, {"rrule_dom", 29},
        {"rrule_until", "20320229T000000Z"}},
       {"2024-02-29 09:00", "2028-02-29 09:00", "2032-02-29 09:00"}},
      {"yearly on the second Sunday of May", "UTC", at(2024, 5, 12),
       {{"rrule_type", 6}, {"rrule_interval", 1}, {"rrule_moy", 5}, {"rrule_dow", 1}, {"rrule_wom", 2},
        {"rrule_occurrences", 3}},
       {"2024-05-12 09:00", "2025-05-11 09:00", "2026-05-10 09:00"}},
      // The until date is the PC's: 23:30 on the 10th is still on it.
      {"every 3 days until a date, and count", "America/Los_Angeles", at(2024, 3, 1, 23) + std::chrono::minutes(30),
       {{"rrule_type", 0}, {"rrule_interval", 3}, {"rrule_until", "20240310"}, {"rrule_occurrences", 9}},
       {"2024-03-01 23:30", "2024-03-04 23:30", "2024-03-07 23:30", "2024-03-10 23:30"}},
      {"daily on Monday to Friday", "UTC", at(2024, 1, 5),
       {{"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_dow", 62}, {"rrule_occurrences", 3}},
       {"2024-01-05 09:00", "2024-01-08 09:00", "2024-01-09 09:00"}},
      {"daily across the spring change keeps the clock time", "America/Los_Angeles", at(2024, 3, 9),
       {{"rrule_type", 0}, {"rrule_interval", 0}, {"rrule_occurrences", 3}},
       {"2024-03-09 09:00", "2024-03-10 09:00", "2024-03-11 09:00"}},
      {"all-day dates take no zone", "Australia/Lord_Howe", at(2024, 5, 1, 0),
       {{"allDay", 1}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 3}},
       {"2024-05-01", "2024-05-02", "2024-05-03"}},
  };
  for (const Case& c : cases) {
    // TJson is set inside the loop, before series() and shown() call LocalZone::current(), so each
    // case reads its own zone.
    testsupport::ScopedEnv tz("TZ", std::string(c.zone));
    const TJson master = series(c.local, c.rule);
    // The empty array means no exception rows. The 2035 horizon lies past every case's end, so
    // only the count or the until date decides where a case stops.
    const auto list = phonesim::expandSeries(master, TJson::array(), at(2035, 1, 1).unixMs());
    EXPECT_EQ(shown(list), c.expected) << c.what;
    // Every occurrence keeps the master's length in milliseconds, including those across the
    // spring change.
    for (const auto& o : list)
      EXPECT_EQ(o.endMs - o.startMs, jsonInt64(master, "dtend") - jsonInt64(master, "dtstart")) << c.what;
  }
}

TEST(SeriesExpansion, ExceptionRowsHideMoveOrStray) {
  // Berlin moves to summer time on 2024-03-31, between the third and the fourth occurrence of the
  // series below.
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  // The series has five daily occurrences at 09:00, from 29 March to 2 April.
  const TJson master = series(at(2024, 3, 29), {{"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 5}});
  // instant gives the UTC milliseconds of a Berlin wall time, which is the form
  // originalInstanceTime takes.
  auto instant = [&](WallTime ALocal) { return pc.toUtc(ALocal).unixMs(); };
  // The reminder row is not an exception and must be passed over. The 1 April row gives its
  // instant as a decimal string, not a number, and still matches.
  const TJson rows = {
      {{"mimetype", "reminder"}, {"minutes", 10}},
      // The occurrence after the spring change, named by its instant (an hour less apart).
      {{"mimetype", "exception"}, {"originalInstanceTime", instant(at(2024, 3, 31))}, {"eventStatus", 2}},
      {{"mimetype", "exception"},
       {"originalInstanceTime", std::to_string(instant(at(2024, 4, 1)))},
       {"eventStatus", 0},
       {"dtstart", instant(at(2024, 4, 1, 11))},
       {"dtend", instant(at(2024, 4, 1, 12))}},
      // An hour off the occurrence: names none, and still shows.
      {{"mimetype", "exception"},
       {"originalInstanceTime", instant(at(2024, 4, 2, 10))},
       {"eventStatus", 1},
       {"dtstart", instant(at(2024, 4, 2, 10))},
       {"dtend", instant(at(2024, 4, 2, 11))}},
      {{"mimetype", "exception"}, {"originalInstanceTime", instant(at(2024, 4, 3, 8))}, {"eventStatus", 2}},
  };
  std::vector<std::string> stray;
  // Passing &stray collects, as decimal text, the originalInstanceTime of each exception row that
  // names no occurrence.
  const auto list = phonesim::expandSeries(master, rows, at(2030, 1, 1).unixMs(), &stray);
  // 31 March is hidden and 1 April is moved and marked. 2 April shows twice: once at 09:00 from
  // the series, and once at 10:00 from the unmatched row that carries its own times.
  EXPECT_EQ(shown(list), (std::vector<std::string>{"2024-03-29 09:00", "2024-03-30 09:00", "2024-04-01 11:00*",
                                                   "2024-04-02 09:00", "2024-04-02 10:00*"}));
  // The row naming 3 April 08:00 lies past the fifth occurrence and is an hour off any occurrence,
  // so it is stray as well.
  EXPECT_EQ(stray, (std::vector<std::string>{std::to_string(instant(at(2024, 4, 2, 10))),
                                             std::to_string(instant(at(2024, 4, 3, 8)))}));

  // An all-day series' rows name an occurrence by its date at 00:00 UTC.
  const TJson allDay = {{"dtstart", at(2024, 5, 1, 0).unixMs()}, {"dtend", at(2024, 5, 2, 0).unixMs()},
                        {"allDay", 1}, {"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_occurrences", 3}};
  stray.clear();
  // The row names 8 May at 00:00 UTC, the second weekly occurrence, so only 1 and 15 May show.
  // Because it matched, nothing is stray.
  const auto days = phonesim::expandSeries(
      allDay, {{{"mimetype", "exception"}, {"originalInstanceTime", at(2024, 5, 8, 0).unixMs()}, {"eventStatus", 2}}},
      at(2030, 1, 1).unixMs(), &stray);
  EXPECT_EQ(shown(days), (std::vector<std::string>{"2024-05-01", "2024-05-15"}));
  EXPECT_TRUE(stray.empty());
}

TEST(SeriesExpansion, StopsAtTheHorizon) {
  testsupport::ScopedEnv tz("TZ", std::string("UTC"));
  // With rrule_occurrences -1 and no until date, only the horizon ends the series.
  const TJson master = series(at(2024, 1, 1), {{"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", -1}});
  std::vector<std::string> stray;
  const auto list = phonesim::expandSeries(
      master, {{{"mimetype", "exception"}, {"originalInstanceTime", at(2024, 2, 1).unixMs()}, {"eventStatus", 2}}},
      at(2024, 1, 10).unixMs(), &stray);
  // The ten are 1 to 10 January. The last starts exactly at the horizon (09:00 on the 10th), so a
  // start equal to the horizon is kept.
  EXPECT_EQ(list.size(), 10u);
  EXPECT_TRUE(stray.empty()) << "a row past the horizon is not judged";
}

}  // namespace
