#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/TestSupport.h"
#include "base/LocalZone.h"
#include "platform/mapi/TimeZoneStruct.h"

using mapi::LocalZone;
using mapi::SystemTime;
using mapi::TimeZoneStruct;
using mapi::WallTime;

namespace {

// "yyyy-mm-dd hh:mm"
WallTime at(const char* text) {
  int y, mo, d, h, mi;
  EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << text;
  return WallTime::fromCivil(y, mo, d, h, mi);
}

TimeZoneStruct makeStruct(int bias, int daylightBias, SystemTime standard, SystemTime daylight) {
  TimeZoneStruct tz;
  tz.bias = bias;
  tz.standardBias = 0;
  tz.daylightBias = daylightBias;
  tz.standardDate = standard;
  tz.daylightDate = daylight;
  return tz;
}

SystemTime rule(int month, int week, int hour, int dayOfWeek = 0) {
  SystemTime st;
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(week);
  st.dayOfWeek = static_cast<uint16_t>(dayOfWeek);
  st.hour = static_cast<uint16_t>(hour);
  return st;
}

// The structures Windows stores for these zones.
TimeZoneStruct westEurope() { return makeStruct(-60, -60, rule(10, 5, 3), rule(3, 5, 2)); }
TimeZoneStruct usEastern() { return makeStruct(300, -60, rule(11, 1, 2), rule(3, 2, 2)); }
TimeZoneStruct ausEastern() { return makeStruct(-600, -60, rule(4, 1, 3), rule(10, 1, 2)); }

}  // namespace

// Instants on both sides of each transition of 2024 (and of 1945 in India,
// where the clocks went back an hour), both directions, through libc and TZ.
TEST(LocalZone, SystemZoneAroundTransitions) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* local;
    bool secondOfOverlap = false;
  };
  const Case toLocal[] = {
      {"Europe/Berlin", "2024-03-31 00:59", "2024-03-31 01:59"},
      {"Europe/Berlin", "2024-03-31 01:00", "2024-03-31 03:00"},
      {"Europe/Berlin", "2024-10-27 00:59", "2024-10-27 02:59"},
      {"Europe/Berlin", "2024-10-27 01:00", "2024-10-27 02:00", true},
      {"America/New_York", "2024-03-10 06:59", "2024-03-10 01:59"},
      {"America/New_York", "2024-03-10 07:00", "2024-03-10 03:00"},
      {"America/New_York", "2024-11-03 05:59", "2024-11-03 01:59"},
      {"America/New_York", "2024-11-03 06:00", "2024-11-03 01:00", true},
      {"Australia/Sydney", "2024-04-06 15:59", "2024-04-07 02:59"},
      {"Australia/Sydney", "2024-04-06 16:00", "2024-04-07 02:00", true},
      {"Australia/Sydney", "2024-10-05 15:59", "2024-10-06 01:59"},
      {"Australia/Sydney", "2024-10-05 16:00", "2024-10-06 03:00"},
      {"Asia/Kolkata", "1945-10-14 17:29", "1945-10-14 23:59"},
      {"Asia/Kolkata", "1945-10-14 17:30", "1945-10-14 23:00", true},
      {"Asia/Kolkata", "2024-06-01 12:00", "2024-06-01 17:30"},
  };
  for (const Case& c : toLocal) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
    testsupport::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(LocalZone::system().toLocal(at(c.utc)), at(c.local));
    // The second instant of an overlap reads back as the first (rule below).
    if (!c.secondOfOverlap) {
      EXPECT_EQ(LocalZone::current().toUtc(at(c.local)), at(c.utc));
    }
  }
  // Local times in a gap move forward by the gap; in an overlap they take
  // the earlier instant.
  const Case toUtc[] = {
      {"Europe/Berlin", "2024-03-31 01:30", "2024-03-31 02:30"},      // gap
      {"Europe/Berlin", "2024-10-27 00:30", "2024-10-27 02:30"},      // overlap
      {"America/New_York", "2024-03-10 07:30", "2024-03-10 02:30"},   // gap
      {"America/New_York", "2024-11-03 05:30", "2024-11-03 01:30"},   // overlap
      {"Australia/Sydney", "2024-10-05 16:30", "2024-10-06 02:30"},   // gap
      {"Australia/Sydney", "2024-04-06 15:30", "2024-04-07 02:30"},   // overlap
      {"Asia/Kolkata", "1945-10-14 17:00", "1945-10-14 23:30"},       // overlap
  };
  for (const Case& c : toUtc) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    testsupport::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(LocalZone::system().toUtc(at(c.local)), at(c.utc));
  }
}

// Set, changed and removed in quick succession, TZ takes effect at each
// conversion; without it the system's zone is back.
TEST(LocalZone, TheSystemZoneFollowsTzAtOnce) {
  const WallTime t = at("2024-07-01 12:00");
  int64_t systemOffset = 0;
  {
    testsupport::ScopedEnv none("TZ", std::nullopt);
    systemOffset = LocalZone::system().offsetMsAt(t);
  }
  const int64_t kolkata = 330 * 60000LL, newYork = -240 * 60000LL;
  for (int round = 0; round < 3; ++round) {
    {
      testsupport::ScopedEnv tz("TZ", systemOffset == kolkata ? "America/New_York" : "Asia/Kolkata");
      EXPECT_EQ(LocalZone::system().offsetMsAt(t), systemOffset == kolkata ? newYork : kolkata);
    }
    {
      testsupport::ScopedEnv none("TZ", std::nullopt);
      EXPECT_EQ(LocalZone::system().offsetMsAt(t), systemOffset);
    }
    {
      testsupport::ScopedEnv tz("TZ", "UTC");
      EXPECT_EQ(LocalZone::system().offsetMsAt(t), 0);
    }
  }
}

TEST(LocalZone, ScopedOverrideReplacesTheSystemZone) {
  testsupport::ScopedEnv tz("TZ", "UTC");
  {
    mapi::ScopedLocalZone zone(std::make_shared<mapi::TimeZoneStructZone>(westEurope()));
    EXPECT_EQ(LocalZone::current().toLocal(at("2024-07-01 12:00")), at("2024-07-01 14:00"));
  }
  EXPECT_EQ(LocalZone::current().toLocal(at("2024-07-01 12:00")), at("2024-07-01 12:00"));
}

// Every hour of 2020 to 2030: the structure of a zone converts as the system
// zone of the same region does, in both directions.
TEST(TimeZoneStruct, AgreesWithTheSystemZoneEveryHour) {
  struct Case {
    const char* zone;
    TimeZoneStruct tz;
  };
  const Case cases[] = {{"Europe/Berlin", westEurope()},
                        {"America/New_York", usEastern()},
                        {"Australia/Sydney", ausEastern()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    testsupport::ScopedEnv env("TZ", c.zone);
    const std::string bytes = c.tz.serialize();
    const LocalZone& sys = LocalZone::system();
    int mismatches = 0;
    for (WallTime t = at("2020-01-01 00:00"); t < at("2031-01-01 00:00") && mismatches < 5;
         t = t.addMinutes(60)) {
      const auto fromUtc = mapi::timeZoneFromUTC(t, bytes);
      const auto toUtc = mapi::timeZoneToUTC(t, bytes);
      EXPECT_TRUE(fromUtc.error.empty() && toUtc.error.empty());
      if (fromUtc.value != sys.toLocal(t) || toUtc.value != sys.toUtc(t)) {
        ++mismatches;
        ADD_FAILURE() << "at " << t << ": from UTC " << fromUtc.value << " vs " << sys.toLocal(t)
                      << ", to UTC " << toUtc.value << " vs " << sys.toUtc(t);
      }
    }
  }
}

TEST(TimeZoneStruct, TransitionDayIsTheWeekOfTheMonth) {
  const std::string we = westEurope().serialize();
  // Daylight time runs to the last Sunday of October, not to 5 October.
  EXPECT_EQ(mapi::timeZoneToUTC(at("2024-10-10 12:00"), we).value, at("2024-10-10 10:00"));
  EXPECT_EQ(mapi::timeZoneToUTC(at("2024-10-28 12:00"), we).value, at("2024-10-28 11:00"));
  // ... and starts on the last Sunday of March, at 02:00 standard time.
  EXPECT_EQ(mapi::timeZoneFromUTC(at("2024-03-31 00:59"), we).value, at("2024-03-31 01:59"));
  EXPECT_EQ(mapi::timeZoneFromUTC(at("2024-03-31 01:00"), we).value, at("2024-03-31 03:00"));
  // The first and last Sunday of a month starting on a Sunday (September 2024).
  WallTime local;
  ASSERT_TRUE(mapi::transitionInYear(rule(9, 1, 2), 2024, local));
  EXPECT_EQ(local, at("2024-09-01 02:00"));
  ASSERT_TRUE(mapi::transitionInYear(rule(9, 5, 2), 2024, local));
  EXPECT_EQ(local, at("2024-09-29 02:00"));
  ASSERT_TRUE(mapi::transitionInYear(rule(6, 5, 0, 6), 2024, local));  // last Saturday
  EXPECT_EQ(local, at("2024-06-29 00:00"));
}

TEST(TimeZoneStruct, BiasOnlyAndUnusableStructures) {
  // A structure of bias -60 with daylight dates in March and October
  // (week 5 = the last week): an hour more in summer.
  const std::string s = makeStruct(-60, -60, rule(10, 5, 0), rule(3, 5, 0)).serialize();
  EXPECT_EQ(mapi::timeZoneToUTC(at("2024-07-01 12:00"), s).value, at("2024-07-01 10:00"));
  EXPECT_EQ(mapi::timeZoneToUTC(at("2024-12-01 12:00"), s).value, at("2024-12-01 11:00"));
  EXPECT_EQ(mapi::timeZoneFromUTC(at("2024-12-01 11:00"), s).value, at("2024-12-01 12:00"));

  const WallTime x = at("2024-07-01 12:00");
  TimeZoneStruct noDst = makeStruct(-330, 0, SystemTime{}, SystemTime{});
  EXPECT_EQ(mapi::timeZoneToUTC(x, noDst.serialize()).value, at("2024-07-01 06:30"));
  EXPECT_EQ(mapi::timeZoneToUTC(x, "").value, x);
  EXPECT_EQ(mapi::timeZoneToUTC(x, std::string(48, '\0')).value, x);
  EXPECT_EQ(mapi::timeZoneToUTC(x, westEurope().serialize().substr(0, 47)).value, x);

  TimeZoneStruct broken = westEurope();
  broken.standardDate.month = 13;
  const auto r = mapi::timeZoneToUTC(x, broken.serialize());
  EXPECT_NE(r.error.find("month"), std::string::npos) << r.error;
  EXPECT_EQ(r.value, at("2024-07-01 11:00"));  // the bias alone
}

TEST(TimeZoneStruct, ParseAndSerializeAreInverse) {
  TimeZoneStruct tz = usEastern();
  tz.standardYear = 2007;
  tz.daylightDate.milliseconds = 7;
  const std::string bytes = tz.serialize();
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x2C);  // 300 little-endian
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 0xC4);  // -60
  EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 0xFF);
  EXPECT_EQ(TimeZoneStruct::parse(bytes), tz);
  EXPECT_THROW(TimeZoneStruct::parse(bytes.substr(1)), std::invalid_argument);
}
