#pragma once
// The 48-byte time-zone structure of an appointment (named property
// Appointment 0x8233), little-endian:
//   0 bias, 4 standard bias, 8 daylight bias (signed minutes; UTC = local + bias
//   + the standard or daylight bias), 12 standard year, 14 standard date
//   (SYSTEMTIME), 30 daylight year, 32 daylight date (SYSTEMTIME).
//
// A transition date with year 0 recurs every year: its day field is the week
// of the month (1..4, 5 = the last) of the weekday in dayOfWeek (0 = Sunday),
// and hour/minute give the local clock time of the change (standard time for
// the start of daylight time, daylight time for its end). A date with a year
// is a single transition in that year, its day field a day of the month.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/WallTime.h"
#include "base/LocalZone.h"

namespace mapi {

struct SystemTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

struct TimeZoneStruct {
  static constexpr size_t kSize = 48;

  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  uint16_t standardYear = 0;
  SystemTime standardDate;
  uint16_t daylightYear = 0;
  SystemTime daylightDate;

  // Throws std::invalid_argument unless bytes is exactly 48 bytes long.
  static TimeZoneStruct parse(std::string_view bytes);
  std::string serialize() const;

  // Both transition dates name a month and a day; without them only the bias
  // applies.
  bool hasTransitions() const;
  // Throws std::invalid_argument when a transition date is out of range.
  void checkTransitions() const;
  // Local-to-UTC offset in minutes (local minus UTC) in force at an instant.
  int64_t offsetMinutesAt(WallTime utc) const;

  friend bool operator==(const TimeZoneStruct&, const TimeZoneStruct&) = default;
};

// The local clock time of a transition in a given year (throws
// std::invalid_argument for out-of-range fields); for a dated transition of
// another year, returns false.
bool transitionInYear(const SystemTime& st, int year, WallTime& local);

// A structure used as a zone (its conversions follow LocalZone's gap and
// overlap rule).
class TimeZoneStructZone : public LocalZone {
 public:
  explicit TimeZoneStructZone(TimeZoneStruct tz);
  int64_t offsetMsAt(WallTime utc) const override;
  const TimeZoneStruct& structure() const { return tz_; }

 private:
  TimeZoneStruct tz_;
};

// Result of convertTimeZone: the converted value, and an error text when the
// structure could not be fully used (value then holds what was computed so
// far: x itself, or x shifted by the bias alone).
struct ZoneConversion {
  WallTime value;
  std::string error;
};

// Converts x between UTC and the local time of the zone that the stored
// structure describes (toUTC: x is local; otherwise x is UTC). A structure
// that is empty, not 48 bytes long or all zero bytes leaves x unchanged.
ZoneConversion convertTimeZone(WallTime x, std::string_view structure, bool toUTC);
inline ZoneConversion timeZoneToUTC(WallTime x, std::string_view s) {
  return convertTimeZone(x, s, true);
}
inline ZoneConversion timeZoneFromUTC(WallTime x, std::string_view s) {
  return convertTimeZone(x, s, false);
}

}  // namespace mapi
