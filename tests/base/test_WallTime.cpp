#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/WallTime.h"

using mapi::WallTime;

TEST(WallTime, CivilFormsAgreeAcrossEpochs) {
  struct Case {
    int y, mo, d, h, mi;
    int64_t unixMs;
    double delphi;
    int weekday;
  };
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 25569.0, 4},
      {1969, 12, 31, 23, 59, -60000, 25568.0 + 1439.0 / 1440.0, 3},
      {1899, 12, 30, 0, 0, -25569LL * 86400000, 0.0, 6},
      {1899, 12, 29, 6, 0, -25570LL * 86400000 + 6 * 3600000, -1.25, 5},
      {1601, 1, 1, 0, 0, -134774LL * 86400000, -109205.0, 1},
      {2024, 5, 10, 12, 0, 1715342400000, 45422.5, 5},
      {2100, 2, 28, 23, 0, 4107538800000, 73109.0 + 23.0 / 24.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
    const WallTime t = WallTime::fromCivil(c.y, c.mo, c.d, c.h, c.mi);
    EXPECT_EQ(t.unixMs(), c.unixMs);
    EXPECT_NEAR(t.toDelphi(), c.delphi, 1e-9);
    EXPECT_EQ(WallTime::fromDelphi(c.delphi), t);
    EXPECT_EQ(t.weekday(), c.weekday);
    EXPECT_EQ(t.datePart(), WallTime::fromCivil(c.y, c.mo, c.d));
    EXPECT_EQ(t.datePart() + t.timeOfDay(), t);
    EXPECT_EQ(WallTime::fromMinutes1601(t.minutes1601()), t);
    EXPECT_EQ(WallTime::fromFileTime(t.fileTime()), t);
    const mapi::CivilTime ct = t.civil();
    EXPECT_EQ(ct.year * 10000 + ct.month * 100 + ct.day, c.y * 10000 + c.mo * 100 + c.d);
    EXPECT_EQ(ct.hour * 60 + ct.minute, c.h * 60 + c.mi);
  }
}

TEST(WallTime, MinutesSince1601MatchTheCalendarFormat) {
  // Values from the published examples of the calendar format.
  EXPECT_EQ(WallTime::fromCivil(2007, 4, 16).minutes1601(), 0x0CBC96A0);
  EXPECT_EQ(WallTime::fromCivil(2011, 4, 7).minutes1601(), 0x0CDC7E20);
  EXPECT_EQ(WallTime::fromCivil(4500, 12, 31, 23, 59).minutes1601(), 0x5AE980DF);
  EXPECT_EQ(mapi::monthStartFrom1601(mapi::monthsSince1601(WallTime::fromCivil(2024, 2, 29))),
            WallTime::fromCivil(2024, 2, 1));
}

TEST(WallTime, RejectsImpossibleValues) {
  EXPECT_THROW(WallTime::fromCivil(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(WallTime::fromCivil(2024, 13, 1), std::invalid_argument);
  EXPECT_THROW(WallTime::fromCivil(2024, 1, 1, 24, 0), std::invalid_argument);
  EXPECT_THROW(WallTime::fromDelphi(1e300), std::invalid_argument);
  EXPECT_NO_THROW(WallTime::fromCivil(2024, 2, 29));
}

// The store keeps the years 0001 to 9999; beyond them the conversion to its
// ticks refuses, naming the value, instead of overflowing.
TEST(WallTime, StoreTicksCoverTheStoresYearsOnly) {
  const WallTime first = WallTime::fromCivil(1, 1, 1);
  const WallTime last = WallTime::fromCivil(9999, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(first.unixMs(), WallTime::kStoreMinMs);
  EXPECT_EQ(last.unixMs(), WallTime::kStoreMaxMs);
  for (const WallTime t : {first, last}) {
    EXPECT_EQ(WallTime::fromFileTime(t.fileTime()), t);
    EXPECT_EQ(WallTime::fromUnixMsInStore(t.unixMs(), "x"), t);
  }
  for (const int64_t ms :
       {WallTime::kStoreMinMs - 1, WallTime::kStoreMaxMs + 1, INT64_MIN, INT64_MAX, int64_t{1'000'000'000'000'000}}) {
    EXPECT_THROW(WallTime::fromUnixMs(ms).fileTime(), std::out_of_range) << ms;
    try {
      WallTime::fromUnixMsInStore(ms, "due_date");
      ADD_FAILURE() << ms;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()).rfind("due_date " + std::to_string(ms) + " is outside", 0), 0u) << e.what();
    }
  }
}

TEST(WallTime, RoundsToTheNearestMinuteAndFormats) {
  const WallTime t = WallTime::fromCivil(1969, 12, 31, 23, 59, 30);
  EXPECT_EQ(t.roundedToMinute(), WallTime::fromCivil(1970, 1, 1));
  EXPECT_EQ(WallTime::fromCivil(1969, 12, 31, 23, 59, 29).roundedToMinute(),
            WallTime::fromCivil(1969, 12, 31, 23, 59));
  EXPECT_EQ(t.text(), "1969-12-31 23:59:30");
  EXPECT_EQ(t.addMs(5).text(), "1969-12-31 23:59:30.005");
}
