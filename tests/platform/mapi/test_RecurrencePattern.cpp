// The pattern object as a calendar mapping uses it: values set, exceptions
// added, saved into an appointment and read back.

#include <gtest/gtest.h>

#include <functional>

#include "platform/mapi/RecurrencePattern.h"

using namespace mapi;

namespace {

// An in-memory RecurrenceHost. writeRecurrence stores the blob and type and marks the appointment
// recurring, and clearRecurrence undoes all three. writes counts only writeRecurrence calls, so a
// refused save can be shown to have written nothing.
struct MemoryAppointment : RecurrenceHost {
  std::optional<std::string> blob;
  bool recurring = false;
  int type = 0;
  bool allDayFlag = false;
  int writes = 0;

  std::optional<std::string> recurrenceBlob() const override { return blob; }
  bool allDay() const override { return allDayFlag; }
  void writeRecurrence(const std::string& b, int t) override {
    blob = b;
    recurring = true;
    type = t;
    ++writes;
  }
  void clearRecurrence() override {
    blob.reset();
    recurring = false;
    type = 0;
  }
};

WallTime at(int y, int m, int d, int h = 0, int mi = 0) { return WallTime::fromCivil(y, m, d, h, mi); }

// The values a mapping writes for a series starting 2024-05-06 09:00, one hour.
void setSeries(PatternValues& v, int type, int interval) {
  // Starts from default values so each case's lambda changes a known series. StartDate keeps the
  // 9:00 time here, but the read-back shows the date alone, since the stored date plus StartTime
  // equals 9:00.
  v = PatternValues{};
  v.RecurrenceType = type;
  v.Interval = interval;
  v.StartDate = at(2024, 5, 6, 9, 0);
  v.StartTime = at(2024, 5, 6, 9, 0).timeOfDay();
  v.Duration = 60;
  v.RecurrenceEndType = etAfterCount;
  v.OccurrenceCount = 10;
}

}  // namespace

TEST(RecurrencePattern, SavedValuesReadBack) {
  struct Case {
    const char* name;
    std::function<void(PatternValues&)> set;
    // The type integer the save must hand to writeRecurrence: 1 for daily and every-weekday, 2 for
    // weekly, 3 for monthly and month-nth, 4 for yearly and year-nth.
    int typeProperty;
  };
  // Day bits sit three places up with Sunday lowest: 42 is Monday, Wednesday and Friday; 62 is
  // Monday to Friday; 32 is Friday; 4 is Tuesday; 2 is Monday. Xth 5 selects the last such day of
  // the month.
  const Case cases[] = {
      {"weekly Monday, Wednesday, Friday",
       [](PatternValues& v) { setSeries(v, rtWeekly, 1); v.WeekDays = 42 << 3; }, 2},
      {"every weekday", [](PatternValues& v) { setSeries(v, rtEveryWeekday, 1); v.WeekDays = 62 << 3; }, 1},
      {"every 2 days", [](PatternValues& v) { setSeries(v, rtDaily, 2); }, 1},
      {"monthly on the 31st",
       [](PatternValues& v) { setSeries(v, rtMonthly, 1); v.DayOfMonth = 31; v.RecurrenceEndType = etNoEnd; }, 3},
      {"last Friday every 3 months",
       [](PatternValues& v) { setSeries(v, rtMonthNth, 3); v.WeekDay = 32 << 3; v.Xth = 5; }, 3},
      {"yearly on 29 February",
       [](PatternValues& v) { setSeries(v, rtYearly, 1); v.DayOfMonth = 29; v.Month = 2; }, 4},
      {"second Tuesday of March",
       [](PatternValues& v) { setSeries(v, rtYearNth, 1); v.WeekDay = 4 << 3; v.Xth = 2; v.Month = 3; }, 4},
      {"until 31 January 2025",
       [](PatternValues& v) {
         setSeries(v, rtWeekly, 2);
         v.WeekDays = 2 << 3;
         v.RecurrenceEndType = etByDate;
         v.EndDate = at(2025, 1, 31);
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appt = std::make_shared<MemoryAppointment>();
    RecurrencePattern p(appt);
    c.set(p.values());
    // Copied before saving, because after SaveChanges the object shows the values read back from
    // the appointment.
    PatternValues written = p.values();
    p.SaveChanges();
    ASSERT_TRUE(appt->blob);
    EXPECT_TRUE(appt->recurring);
    EXPECT_EQ(appt->type, c.typeProperty);

    RecurrencePattern again(appt);
    const PatternValues& read = again.values();
    EXPECT_EQ(read.RecurrenceType, written.RecurrenceType);
    EXPECT_EQ(read.Interval, written.Interval);
    EXPECT_EQ(read.WeekDays, written.WeekDays);
    EXPECT_EQ(read.WeekDay, written.WeekDay);
    EXPECT_EQ(read.DayOfMonth, written.DayOfMonth);
    EXPECT_EQ(read.Xth, written.Xth);
    EXPECT_EQ(read.Month, written.Month);
    EXPECT_EQ(read.StartDate + read.StartTime, at(2024, 5, 6, 9, 0));
    // EndTime comes from StartTime plus the 60-minute Duration.
    EXPECT_EQ(read.StartDate + read.EndTime(), at(2024, 5, 6, 10, 0));
    EXPECT_EQ(read.RecurrenceEndType, written.RecurrenceEndType);
    // Only the end field the end type uses is compared; the other one is derived when the blob is
    // written.
    if (written.RecurrenceEndType == etAfterCount) {
      EXPECT_EQ(read.OccurrenceCount, 10);
    }
    if (written.RecurrenceEndType == etByDate) {
      EXPECT_EQ(read.EndDate, at(2025, 1, 31));
    }
    // The object itself now shows what the appointment holds.
    EXPECT_EQ(p.values(), read);
  }
}

TEST(RecurrencePattern, ValuesTheFormatCannotHoldAreRefused) {
  struct Case {
    const char* name;
    std::function<void(PatternValues&)> change;
    const char* message;
  };
  // Each change is made to a valid daily series, and the save must fail with the phrase in its
  // message. WeekDays 5 sets only bits below the three-place shift, which is the stray bit; 16 is
  // Monday.
  const Case cases[] = {
      {"daily interval 0", [](PatternValues& v) { v.Interval = 0; }, "interval 0"},
      {"weekly without days", [](PatternValues& v) { v.RecurrenceType = rtWeekly; v.WeekDays = 0; }, "set of days"},
      {"weekly with a stray bit", [](PatternValues& v) { v.RecurrenceType = rtWeekly; v.WeekDays = 5; }, "set of days"},
      {"weekly interval 0",
       [](PatternValues& v) { v.RecurrenceType = rtWeekly; v.WeekDays = 16; v.Interval = 0; }, "interval 0"},
      {"Nth 0", [](PatternValues& v) { v.RecurrenceType = rtMonthNth; v.WeekDay = 16; v.Xth = 0; }, "week of month"},
      {"Nth 6", [](PatternValues& v) { v.RecurrenceType = rtMonthNth; v.WeekDay = 16; v.Xth = 6; }, "week of month"},
      {"Nth without a day", [](PatternValues& v) { v.RecurrenceType = rtYearNth; v.Xth = 1; v.Month = 1; }, "set of days"},
      {"day 0", [](PatternValues& v) { v.RecurrenceType = rtMonthly; v.DayOfMonth = 0; }, "day of month"},
      {"day 32", [](PatternValues& v) { v.RecurrenceType = rtMonthly; v.DayOfMonth = 32; }, "day of month"},
      {"month 13", [](PatternValues& v) { v.RecurrenceType = rtYearly; v.DayOfMonth = 1; v.Month = 13; }, "month"},
      {"month 0", [](PatternValues& v) { v.RecurrenceType = rtYearly; v.DayOfMonth = 1; v.Month = 0; }, "month"},
      {"task pattern", [](PatternValues& v) { v.RecurrenceType = 4; }, "not an appointment pattern"},
      {"count 0", [](PatternValues& v) { v.OccurrenceCount = 0; }, "occurrence count"},
      {"end type 3", [](PatternValues& v) { v.RecurrenceEndType = 3; }, "end type"},
      {"start before 1601", [](PatternValues& v) { v.StartDate = at(1500, 1, 1); }, "1601"},
      {"negative duration", [](PatternValues& v) { v.Duration = -5; }, "duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appt = std::make_shared<MemoryAppointment>();
    RecurrencePattern p(appt);
    setSeries(p.values(), rtDaily, 1);
    c.change(p.values());
    try {
      p.SaveChanges();
      ADD_FAILURE() << "saved";
    } catch (const RecurrenceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Zero writes shows the checks ran before anything reached the host.
    EXPECT_EQ(appt->writes, 0);
  }
}

TEST(RecurrencePattern, ExceptionsAreKeptAndFoundByOriginalStart) {
  auto appt = std::make_shared<MemoryAppointment>();
  {
    RecurrencePattern p(appt);
    setSeries(p.values(), rtDaily, 1);
    // Exceptions are keyed by the occurrence's original start.
    RecurrenceException& moved = p.Exceptions().Add(at(2024, 5, 8, 9, 0));
    moved.setStartDate(at(2024, 5, 8, 14, 30));
    moved.setEndDate(at(2024, 5, 8, 15, 0));
    // Multi-byte UTF-8 text, up to a four-byte emoji, must come back unchanged.
    moved.setDescription("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x89");
    // An empty location still counts as a change, as LocationChanged shows after the reload.
    moved.setLocation("");
    moved.setBusyStatus(0);
    p.Exceptions().Add(at(2024, 5, 7, 9, 0)).setDeleted(true);
    // A second exception for the same occurrence is refused, whether it is given the same start or
    // another time on the same day of this daily series.
    EXPECT_THROW(p.Exceptions().Add(at(2024, 5, 8, 9, 0)), RecurrenceError);
    EXPECT_THROW(p.Exceptions().Add(at(2024, 5, 8, 11, 0)), RecurrenceError);  // same occurrence
    p.SaveChanges();
  }
  RecurrencePattern p(appt);
  RecurrenceExceptions& list = p.Exceptions();
  ASSERT_EQ(list.Count(), 2);
  // Read back in order of original start: the 7 May deletion comes first, though it was added
  // second.
  EXPECT_EQ(list[0].OriginalStartDate(), at(2024, 5, 7, 9, 0));
  EXPECT_TRUE(list[0].Deleted());
  const RecurrenceException& moved = list[1];
  EXPECT_EQ(moved.OriginalStartDate(), at(2024, 5, 8, 9, 0));
  EXPECT_EQ(moved.StartDate() + moved.StartTime(), at(2024, 5, 8, 14, 30));
  EXPECT_EQ(moved.EndDate() + moved.EndTime(), at(2024, 5, 8, 15, 0));
  EXPECT_EQ(moved.Description(), "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x89");
  EXPECT_TRUE(moved.LocationChanged());
  EXPECT_EQ(moved.Location(), "");
  EXPECT_TRUE(moved.BusyStatusChanged());
  EXPECT_FALSE(moved.AllDayChanged());
  // An index past the end throws std::out_of_range.
  EXPECT_THROW(list.Item(2), std::out_of_range);

  // Deleting the moved occurrence and saving again leaves only the deletion in the blob.
  list.Delete(1);
  p.SaveChanges();
  RecurrencePattern after(appt);
  ASSERT_EQ(after.Exceptions().Count(), 1);
  EXPECT_TRUE(after.Exceptions()[0].Deleted());
}

// An all-day exception keeps its inclusive end date in the object; the blob
// holds the exclusive end.
TEST(RecurrencePattern, AllDayExceptionEndDates) {
  struct Case {
    WallTime start, inclusiveEnd, blobEnd;
  };
  // A one-day exception on 10 May is stored ending 11 May, and a two-day one ending 12 May.
  const Case cases[] = {
      {at(2024, 5, 10), at(2024, 5, 10), at(2024, 5, 11)},
      {at(2024, 5, 10), at(2024, 5, 11), at(2024, 5, 12)},
  };
  for (const Case& c : cases) {
    auto appt = std::make_shared<MemoryAppointment>();
    appt->allDayFlag = true;
    RecurrencePattern p(appt);
    setSeries(p.values(), rtDaily, 1);
    // An all-day series: midnight start and a 1440-minute duration.
    p.values().StartTime = std::chrono::milliseconds(0);
    p.values().Duration = 1440;
    RecurrenceException& e = p.Exceptions().Add(at(2024, 5, 9));
    e.setStartDate(c.start);
    e.setEndDate(c.inclusiveEnd);
    p.SaveChanges();
    const AppointmentRecurrence r = decodeRecurrence(*appt->blob);
    ASSERT_EQ(r.exceptions.size(), 1u);
    // The blob's end is one day past the inclusive end held in the object.
    EXPECT_EQ(WallTime::fromMinutes1601(r.exceptions[0].endDateTime), c.blobEnd);
    RecurrencePattern again(appt);
    EXPECT_EQ(again.Exceptions()[0].EndDate(), c.inclusiveEnd);
    EXPECT_EQ(again.Exceptions()[0].StartDate(), c.start);
  }
  // An exception that is itself marked all-day in a timed series too.
  auto appt = std::make_shared<MemoryAppointment>();
  RecurrencePattern p(appt);
  setSeries(p.values(), rtDaily, 1);
  RecurrenceException& e = p.Exceptions().Add(at(2024, 5, 9, 9, 0));
  // The exception's own all-day flag makes its end read back as inclusive, even though the series
  // is timed.
  e.setAllDay(true);
  e.setStartDate(at(2024, 5, 9));
  e.setEndDate(at(2024, 5, 9));
  p.SaveChanges();
  RecurrencePattern again(appt);
  EXPECT_TRUE(again.Exceptions()[0].AllDay());
  EXPECT_EQ(again.Exceptions()[0].EndDate(), at(2024, 5, 9));
}

TEST(RecurrencePattern, ClearResetAndCorruptData) {
  auto appt = std::make_shared<MemoryAppointment>();
  RecurrencePattern p(appt);
  setSeries(p.values(), rtDaily, 1);
  p.SaveChanges();
  ASSERT_TRUE(appt->recurring);
  // Reset clears the values and exceptions in the object without calling the host.
  p.Reset();
  EXPECT_EQ(p.values(), PatternValues{});
  EXPECT_EQ(p.Exceptions().Count(), 0);
  EXPECT_TRUE(appt->blob) << "Reset changes only the object";
  // Clear goes through clearRecurrence, which removes the blob, the recurring flag and the type.
  p.Clear();
  EXPECT_FALSE(appt->blob);
  EXPECT_FALSE(appt->recurring);
  EXPECT_EQ(appt->type, 0);

  // Six bytes that do not decode: reading values or saving throws, and writes stays at 1 from the
  // first save.
  appt->blob = std::string("\x04\x30\x04\x30\x0A\x20", 6);
  RecurrencePattern corrupt(appt);
  EXPECT_THROW(corrupt.values(), RecurrenceError);
  EXPECT_THROW(corrupt.SaveChanges(), RecurrenceError);
  EXPECT_EQ(appt->writes, 1);
  corrupt.Clear();  // a corrupt recurrence can still be removed
  EXPECT_FALSE(appt->blob);
}
