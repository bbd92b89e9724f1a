#pragma once
// A wall-clock date and time without a zone, held as milliseconds since
// 1970-01-01 00:00. The same type carries UTC instants; which one a value is
// follows from where it comes from (store properties are UTC, recurrence
// fields are local to the series).
//
// Conversions to the forms the store and the calendar format use: the Delphi
// day count (days since 1899-12-30 with the time as fraction), minutes since
// 1601-01-01 and FILETIME ticks (100 ns since 1601-01-01). All date
// arithmetic floors, so dates before 1970 (and before 1899) come out right.

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace mapi {

struct CivilTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class WallTime {
 public:
  static constexpr int64_t kMsPerMinute = 60'000;
  static constexpr int64_t kMsPerDay = 86'400'000;

  // The zero of the Delphi day count, 1899-12-30 00:00 ("no date").
  constexpr WallTime() : ms_(kDelphiEpochMs) {}

  // The date-times the store keeps: 0001-01-01 00:00 to 9999-12-31
  // 23:59:59.999, the years its date texts have.
  static constexpr int64_t kStoreMinMs = -62'135'596'800'000;
  static constexpr int64_t kStoreMaxMs = 253'402'300'799'999;

  static constexpr WallTime fromUnixMs(int64_t ms) { return WallTime(ms, 0); }
  // fromUnixMs for a value taken from a record: throws std::out_of_range
  // naming `what` and the value when the store cannot keep it.
  static WallTime fromUnixMsInStore(int64_t ms, std::string_view what);
  // Throws std::invalid_argument for a month outside 1..12, a day outside the
  // month, or a time of day outside 00:00:00.000..23:59:59.999.
  static WallTime fromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, int millisecond = 0);
  static WallTime fromDays(int64_t daysSince1970) { return WallTime(daysSince1970 * kMsPerDay, 0); }
  // Delphi day count; a negative value keeps its fraction as a positive time
  // of day, as Delphi does (-1.25 is 1899-12-29 06:00). Rounds to the ms.
  static WallTime fromDelphi(double days);
  static WallTime fromMinutes1601(int64_t minutes);
  static WallTime fromFileTime(int64_t ticks);

  constexpr int64_t unixMs() const { return ms_; }
  double toDelphi() const;
  // Whole minutes since 1601-01-01, rounded down.
  int64_t minutes1601() const;
  // Throws std::out_of_range outside the store's date-times.
  int64_t fileTime() const;
  bool inStoreRange() const { return ms_ >= kStoreMinMs && ms_ <= kStoreMaxMs; }

  int64_t daysSince1970() const;  // floor
  WallTime datePart() const { return fromDays(daysSince1970()); }
  std::chrono::milliseconds timeOfDay() const {
    return std::chrono::milliseconds(ms_ - daysSince1970() * kMsPerDay);
  }
  CivilTime civil() const;
  int year() const { return civil().year; }
  int month() const { return civil().month; }
  int day() const { return civil().day; }
  int weekday() const;  // 0 Sunday .. 6 Saturday

  WallTime addMs(int64_t ms) const { return WallTime(ms_ + ms, 0); }
  WallTime addMinutes(int64_t m) const { return addMs(m * kMsPerMinute); }
  WallTime addDays(int64_t d) const { return addMs(d * kMsPerDay); }
  WallTime operator+(std::chrono::milliseconds d) const { return addMs(d.count()); }
  WallTime operator-(std::chrono::milliseconds d) const { return addMs(-d.count()); }
  std::chrono::milliseconds operator-(WallTime o) const { return std::chrono::milliseconds(ms_ - o.ms_); }
  // Rounded to the nearest whole minute (halves away from the past).
  WallTime roundedToMinute() const;

  // "yyyy-mm-dd hh:nn:ss" (".zzz" appended when the milliseconds are not 0).
  std::string text() const;

  friend constexpr auto operator<=>(WallTime, WallTime) = default;

 private:
  static constexpr int64_t kDelphiEpochMs = -25569LL * kMsPerDay;
  constexpr WallTime(int64_t ms, int) : ms_(ms) {}
  int64_t ms_;
};

std::ostream& operator<<(std::ostream& os, WallTime t);  // its text()

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);
bool isLeapYear(int year);
int daysInMonth(int year, int month);
// Months since January 1601 of the month that holds d (January 1601 = 0).
int64_t monthsSince1601(WallTime d);
// The first day (00:00) of the month that is n months after January 1601.
WallTime monthStartFrom1601(int64_t n);

}  // namespace mapi
