/*
 * Converts the millisecond count to and from civil dates and the Delphi, minute and tick counts,
 * using floor division throughout so that values before 1970 or 1601 land on the right day.
 * daysFromCivil and civilFromDays do the calendar work with March-based years and 400-year eras of
 * 146097 days; civil, text and the month helpers build on them, and the store-range checks guard
 * the tick conversions.
 */
#include "base/WallTime.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

namespace mapi {

namespace {

// C++ division truncates toward zero; this rounds down instead, so floorDiv(-1, 1000) is -1, not
// 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 1601-01-01 relative to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
// kDays1601To1970 is 369 years of 365 days plus 89 leap days.
constexpr int64_t kMs1601To1970 = kDays1601To1970 * WallTime::kMsPerDay;

}  // namespace

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Civil-date algorithms over 400-year eras (valid for any year, also before 1970).
int64_t daysFromCivil(int year, int month, int day) {
  // January and February count as months 10 and 11 of the previous year, so each year ends on the
  // leap day; 1970-01-01 gives y 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 * 146097
  // + 135080 - 719468 = 0.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
  // The inverse of daysFromCivil: days 0 gives doe 135080, yoe 369, doy 306, mp 10, so day 1,
  // month 1, year 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

WallTime WallTime::fromCivil(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
  // The day limit depends on the year, so 29 February is accepted only in leap years.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "invalid date-time %04d-%02d-%02d %02d:%02d:%02d.%03d", year,
                  month, day, hour, minute, second, millisecond);
    throw std::invalid_argument(buf);
  }
  const int64_t ms = daysFromCivil(year, month, day) * kMsPerDay +
                     ((hour * 60LL + minute) * 60LL + second) * 1000LL + millisecond;
  return WallTime(ms, 0);
}

WallTime WallTime::fromDelphi(double days) {
  // About +-270,000 years: far beyond any calendar value, and safe from overflow.
  if (!std::isfinite(days) || std::fabs(days) > 1e8)
    throw std::invalid_argument("date-time value out of range");
  // trunc keeps the day's sign while the fraction is taken as positive: -1.25 gives whole -1 and
  // frac 0.25, one day before the epoch plus six hours.
  const double whole = std::trunc(days);
  const double frac = std::fabs(days - whole);
  const int64_t ms = std::llround(frac * static_cast<double>(kMsPerDay));
  return WallTime(kDelphiEpochMs + static_cast<int64_t>(whole) * kMsPerDay + ms, 0);
}

double WallTime::toDelphi() const {
  const int64_t rel = ms_ - kDelphiEpochMs;
  // Flooring keeps the remainder non-negative: 1899-12-29 06:00 gives d -1 and frac 0.25, and the
  // result -1.25 matches fromDelphi.
  const int64_t d = floorDiv(rel, kMsPerDay);
  const double frac = static_cast<double>(rel - d * kMsPerDay) / static_cast<double>(kMsPerDay);
  // Delphi keeps the time of day positive also for days before its epoch.
  if (d < 0) return static_cast<double>(d) - frac;
  return static_cast<double>(d) + frac;
}

WallTime WallTime::fromMinutes1601(int64_t minutes) {
  return WallTime(minutes * kMsPerMinute - kMs1601To1970, 0);
}

// Floors, so one millisecond before 1601-01-01 gives -1.
int64_t WallTime::minutes1601() const { return floorDiv(ms_ + kMs1601To1970, kMsPerMinute); }

WallTime WallTime::fromFileTime(int64_t ticks) {
  // 10000 ticks of 100 ns make one millisecond; the sub-millisecond part is floored away.
  return WallTime(floorDiv(ticks, 10000) - kMs1601To1970, 0);
}

namespace {

[[noreturn]] void beyondStore(std::string_view what, int64_t ms) {
  throw std::out_of_range(std::string(what) + " " + std::to_string(ms) +
                          " is outside the dates the store keeps (0001-01-01 to 9999-12-31)");
}

}  // namespace

WallTime WallTime::fromUnixMsInStore(int64_t ms, std::string_view what) {
  const WallTime t(ms, 0);
  // what appears only in the exception text.
  if (!t.inStoreRange()) beyondStore(what, ms);
  return t;
}

int64_t WallTime::fileTime() const {
  // Beyond the store's years the multiplication could also overflow.
  if (!inStoreRange()) beyondStore("date-time", ms_);
  return (ms_ + kMs1601To1970) * 10000;
}

int64_t WallTime::daysSince1970() const { return floorDiv(ms_, kMsPerDay); }

CivilTime WallTime::civil() const {
  CivilTime c;
  const int64_t d = daysSince1970();
  civilFromDays(d, c.year, c.month, c.day);
  // Because d is floored, rest stays between 0 and one day less a millisecond, also before 1970.
  int64_t rest = ms_ - d * kMsPerDay;
  c.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  c.second = static_cast<int>(rest % 60);
  rest /= 60;
  c.minute = static_cast<int>(rest % 60);
  c.hour = static_cast<int>(rest / 60);
  return c;
}

int WallTime::weekday() const {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((daysSince1970() % 7) + 7 + 4) % 7);
}

WallTime WallTime::roundedToMinute() const {
  // Adding half a minute before flooring rounds an exact half upward: 12:00:30 becomes 12:01, and
  // -30 s becomes 0.
  return WallTime(floorDiv(ms_ + kMsPerMinute / 2, kMsPerMinute) * kMsPerMinute, 0);
}

std::string WallTime::text() const {
  const CivilTime c = civil();
  char buf[48];
  if (c.millisecond != 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
  return buf;
}

std::ostream& operator<<(std::ostream& os, WallTime t) { return os << t.text(); }

int64_t monthsSince1601(WallTime d) {
  const CivilTime c = d.civil();
  // March 1601 gives 2.
  return (static_cast<int64_t>(c.year) - 1601) * 12 + (c.month - 1);
}

WallTime monthStartFrom1601(int64_t n) {
  const int64_t y = 1601 + floorDiv(n, 12);
  // m is the floored remainder, so n = -1 gives year 1600, month 12.
  const int m = static_cast<int>(n - floorDiv(n, 12) * 12) + 1;
  return WallTime::fromDays(daysFromCivil(static_cast<int>(y), m, 1));
}

}  // namespace mapi
