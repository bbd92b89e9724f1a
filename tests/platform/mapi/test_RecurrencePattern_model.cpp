// Property tests of the recurrence model: random patterns round-trip through
// the blob, and the occurrence enumerator and the occurrence test agree with a
// day-by-day check.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/mapi/RecurrencePattern.h"

using namespace mapi;

namespace {

// Counts the days from the week's first day to d, kept non-negative by the +7: a Monday (1) with
// weeks starting on Wednesday (3) gives (1 - 3 + 7) % 7 = 5.
int weekStartOffset(WallTime d, int firstDOW) { return (d.weekday() - firstDOW + 7) % 7; }

// Day-by-day definition of the seven appointment patterns, written from the
// pattern values alone (no FirstDateTime).
bool occursOn(const PatternValues& v, WallTime d) {
  // Only the start's date counts, so an occurrence on the start day matches whatever StartTime is.
  const WallTime s = v.StartDate.datePart();
  if (d < s) return false;
  const CivilTime c = d.civil();
  const int dim = daysInMonth(c.year, c.month);
  // Whole months between the two dates, used for the monthly intervals.
  const int64_t monthDiff = monthsSince1601(d) - monthsSince1601(s);
  // Lists the days of d's month whose weekday bit, three places up, is set. nth 5 takes the last;
  // an nth past the list gives -1, which no day equals.
  auto nthInMonth = [&](int dayBitsValue, int nth) {
    std::vector<int> days;
    for (int i = 1; i <= dim; ++i)
      if (dayBitsValue >> (3 + WallTime::fromCivil(c.year, c.month, i).weekday()) & 1) days.push_back(i);
    const int want = nth == 5 ? days.back() : (nth <= static_cast<int>(days.size()) ? days[nth - 1] : -1);
    return c.day == want;
  };
  switch (v.RecurrenceType) {
    case rtDaily:
      // Every Interval days, counted from the start date.
      return (d.daysSince1970() - s.daysSince1970()) % v.Interval == 0;
    case rtEveryWeekday:
      // Monday to Friday; the interval is not consulted.
      return d.weekday() >= 1 && d.weekday() <= 5;
    case rtWeekly: {
      // Both dates are moved back to the first day of their week, so Interval counts whole weeks
      // from the start's week; the weekday must also be in the mask.
      const int64_t ws = d.daysSince1970() - weekStartOffset(d, v.FirstDOW);
      const int64_t ws0 = s.daysSince1970() - weekStartOffset(s, v.FirstDOW);
      return ((ws - ws0) / 7) % v.Interval == 0 && (v.WeekDays >> (3 + d.weekday()) & 1);
    }
    case rtMonthly:
      // A day past the month's end falls on its last day: the 31st gives 30 April and 29 February
      // 2024.
      return monthDiff % v.Interval == 0 && c.day == std::min(v.DayOfMonth, dim);
    case rtMonthNth:
      return monthDiff % v.Interval == 0 && nthInMonth(v.WeekDay, v.Xth);
    case rtYearly:
    case rtYearNth: {
      const CivilTime sc = s.civil();
      // A month earlier than the start's month first occurs the next year: a May 2024 start with
      // Month 3 gives 2025. The same month with an earlier day is left to the d < s test above.
      const int firstYear = v.Month >= sc.month ? sc.year : sc.year + 1;
      if (c.month != v.Month || (c.year - firstYear) % v.Interval != 0) return false;
      return v.RecurrenceType == rtYearly ? c.day == std::min(v.DayOfMonth, dim)
                                          : nthInMonth(v.WeekDay, v.Xth);
    }
  }
  return false;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  // Both bounds are inclusive.
  int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return in(1, 100) <= percent; }

  PatternValues pattern() {
    static const int kTypes[] = {rtDaily, rtEveryWeekday, rtWeekly, rtMonthly, rtMonthNth, rtYearly, rtYearNth};
    PatternValues v;
    v.RecurrenceType = kTypes[in(0, 6)];
    // Days up to 28 exist in every month.
    v.StartDate = WallTime::fromCivil(in(1990, 2100), in(1, 12), in(1, 28));
    v.StartTime = std::chrono::minutes(in(0, 1439));
    v.Duration = chance(10) ? 0 : in(1, 3 * 1440);
    v.FirstDOW = in(0, 6);
    // A non-empty set of the seven day bits, shifted into place.
    const int days = in(1, 127) << 3;
    switch (v.RecurrenceType) {
      case rtDaily: v.Interval = chance(50) ? 1 : in(2, 400); break;
      case rtEveryWeekday: v.Interval = 1; v.WeekDays = 0x3E << 3; break;
      case rtWeekly: v.Interval = in(1, 20); v.WeekDays = days; break;
      // Half the cases use 29 to 31 so that clamping to the month's length is reached.
      case rtMonthly: v.Interval = in(1, 24); v.DayOfMonth = chance(50) ? in(29, 31) : in(1, 31); break;
      case rtMonthNth: v.Interval = in(1, 24); v.WeekDay = days; v.Xth = in(1, 5); break;
      case rtYearly:
        v.Interval = in(1, 5); v.Month = in(1, 12); v.DayOfMonth = chance(50) ? in(29, 31) : in(1, 31);
        break;
      case rtYearNth: v.Interval = in(1, 5); v.Month = in(1, 12); v.WeekDay = days; v.Xth = in(1, 5); break;
    }
    // All three end types are drawn. Count and end date are set whatever the type, and the end
    // date may fall up to ten days before the start.
    v.RecurrenceEndType = in(0, 2);
    v.OccurrenceCount = in(1, 60);
    v.EndDate = v.StartDate.addDays(in(-10, 3000));
    return v;
  }

  std::string text() {
    static const char* kWords[] = {"", "Team", "Caf\xc3\xa9", "\xe4\xbc\x9a\xe8\xae\xae", "\xf0\x9f\x8e\x89 party",
                                   "Stra\xc3\x9f" "e 5", "\xe2\x82\xac 10", "x"};
    std::string s = kWords[in(0, 7)];
    if (chance(20)) s += std::string(static_cast<size_t>(in(1, 300)), 'a');
    return s;
  }

 private:
  std::mt19937 rng_;
};

// Stops at max so a series without an end still returns.
std::vector<WallTime> enumerate(const AppointmentRecurrence& r, size_t max) {
  std::vector<WallTime> out;
  OccurrenceEnumerator it(r);
  while (out.size() < max) {
    auto d = it.next();
    if (!d) break;
    out.push_back(*d);
  }
  return out;
}

}  // namespace

TEST(RecurrenceEnumerator, AgreesWithDayByDayCheck) {
  Generator g(7);
  for (int i = 0; i < 1500; ++i) {
    RecurrenceModel m;
    m.values = g.pattern();
    m.values.RecurrenceEndType = etAfterCount;
    const bool yearly = m.values.RecurrenceType == rtYearly || m.values.RecurrenceType == rtYearNth;
    // Yearly series get fewer occurrences to keep the day-by-day walk short.
    m.values.OccurrenceCount = g.in(1, yearly ? 8 : 40);
    const PatternValues& v = m.values;
    SCOPED_TRACE(testing::Message() << "case " << i << " type " << v.RecurrenceType << " interval "
                                    << v.Interval << " start " << v.StartDate << " days " << v.WeekDays
                                    << "/" << v.WeekDay << " dom " << v.DayOfMonth << " nth " << v.Xth
                                    << " month " << v.Month << " firstDOW " << v.FirstDOW);
    const AppointmentRecurrence r = m.toRecurrence(false);
    std::vector<WallTime> expected;
    // Walks one day at a time from the start until the count is reached.
    for (WallTime d = v.StartDate; expected.size() < static_cast<size_t>(v.OccurrenceCount); d = d.addDays(1))
      if (occursOn(v, d)) expected.push_back(d);
    ASSERT_EQ(enumerate(r, 1000), expected);
    EXPECT_EQ(WallTime::fromMinutes1601(r.endDate), expected.back());
    // The occurrence test: each occurrence is one, its neighbours only when
    // they are occurrences too, nothing before the start or past the end.
    const std::set<WallTime> occurrences(expected.begin(), expected.end());
    for (const WallTime d : expected)
      for (const WallTime near : {d.addDays(-1), d, d.addDays(1)})
        ASSERT_EQ(isOccurrenceDate(r, near.addMinutes(near.daysSince1970() * 37 % 1440)), occurrences.count(near) == 1)
            << near;

    // Ending by date: the count of occurrences up to that date.
    m.values.RecurrenceEndType = etByDate;
    // The end date falls on the last occurrence or up to three days before it, so the derived
    // count is the occurrences on or before it.
    m.values.EndDate = expected.back().addDays(g.in(-3, 0));
    const AppointmentRecurrence byDate = m.toRecurrence(false);
    const size_t within = static_cast<size_t>(
        std::count_if(expected.begin(), expected.end(), [&](WallTime d) { return d <= m.values.EndDate; }));
    EXPECT_EQ(byDate.occurrenceCount, within);
    EXPECT_EQ(enumerate(byDate, 1000).size(), within);
  }
}

TEST(RecurrenceModel, RandomPatternsRoundTrip) {
  Generator g(20240510);
  for (int i = 0; i < 3000; ++i) {
    const bool seriesAllDay = g.chance(20);
    RecurrenceModel x;
    x.values = g.pattern();
    SCOPED_TRACE(testing::Message() << "case " << i << " type " << x.values.RecurrenceType);
    // Exceptions on real occurrences, some deleted, some changed.
    const AppointmentRecurrence plain = x.toRecurrence(seriesAllDay);
    std::set<int64_t> used;
    OccurrenceEnumerator it(plain);
    for (int k = 0, n = g.in(0, 6); k < n; ++k) {
      auto d = it.next();
      if (!d) break;
      // Skipping some occurrences leaves gaps between the exceptions.
      if (g.chance(40)) continue;
      // The enumerator yields dates; adding StartTime gives the occurrence's original start.
      const WallTime original = *d + x.values.StartTime;
      RecurrenceException& e = x.exceptions.Add(original);
      // Set before the deleted branch, so deleted exceptions carry an end too.
      e.setEndDate(original.addMinutes(x.values.Duration));
      if (g.chance(35)) {
        e.setDeleted(true);
        continue;
      }
      const WallTime start = original.addMinutes(g.in(-2880, 2880));
      e.setStartDate(start);
      e.setEndDate(start.addMinutes(g.in(0, 3000)));
      if (g.chance(60)) e.setDescription(g.text());
      if (g.chance(50)) e.setLocation(g.text());
      if (g.chance(40)) e.setBusyStatus(g.in(0, 3));
      if (g.chance(30)) e.setAllDay(g.chance(50));
      // The exception's own all-day flag wins when it was set, otherwise the series' flag; all-day
      // exceptions get midnight dates.
      if (e.AllDayChanged() ? e.AllDay() : seriesAllDay) {
        e.setStartDate(start.datePart());
        e.setEndDate(start.datePart().addDays(g.in(0, 3)));
      }
    }

    const std::string blob = x.toBlob(seriesAllDay);
    const RecurrenceModel y = RecurrenceModel::fromBlob(blob, seriesAllDay);
    // Fields the blob derives: the last date of a counted series, the count
    // of a dated one, the end date of an endless one.
    PatternValues expected = x.values;
    const AppointmentRecurrence stored = decodeRecurrence(blob);
    // Fields the blob derives are replaced by what the stored recurrence gives.
    switch (x.values.RecurrenceEndType) {
      case etAfterCount:
        expected.EndDate = lastOccurrenceDate(stored, static_cast<uint32_t>(x.values.OccurrenceCount));
        break;
      case etByDate:
        expected.OccurrenceCount = static_cast<int>(countOccurrencesUntil(stored, x.values.EndDate));
        break;
      default:
        expected.EndDate = WallTime::fromMinutes1601(recur::kNoEndDate);
    }
    EXPECT_EQ(y.values, expected);
    EXPECT_TRUE(y.exceptions == x.exceptions);
    // Stable: the decoded model writes the same bytes.
    EXPECT_EQ(y.toBlob(seriesAllDay), blob);
  }
}
