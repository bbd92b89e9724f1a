// The pattern object on an appointment of the message-store stand-in (a real
// SQLite profile in a temporary root).

#include <gtest/gtest.h>

#include "support/MapiProfileFixture.h"
#include "support/TestSupport.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"

using namespace mapi;

namespace {

WallTime at(int y, int m, int d, int h = 0, int mi = 0) { return WallTime::fromCivil(y, m, d, h, mi); }

class RecurrenceStore : public MapiProfileTest {};

}  // namespace

// The first block writes the pattern and the appointment, then lets its session end. A new logon
// reopens the message by entry id, as a later reader would.
TEST_F(RecurrenceStore, PatternIsSavedWithTheAppointment) {
  EntryId id;
  {
    auto session = logon();
    Folder calendar = session->openDefaultMsgStore().openFolderByType(FOLDER_CALENDAR);
    Message appt = calendar.createMessage("IPM.Appointment");
    appt.setString(PR_SUBJECT, "Stand-up");
    appt.setBoolean(NPR_APPT_ALLDAYEVENT, false);
    RecurrencePattern p(appt);
    PatternValues& v = p.values();
    v.RecurrenceType = rtWeekly;
    v.Interval = 1;
    v.WeekDays = 42 << 3;  // Monday, Wednesday, Friday
    v.StartDate = at(2024, 5, 6);
    v.StartTime = std::chrono::hours(9);
    v.Duration = 15;
    v.RecurrenceEndType = etAfterCount;
    v.OccurrenceCount = 10;
    RecurrenceException& e = p.Exceptions().Add(at(2024, 5, 8, 9, 0));
    e.setStartDate(at(2024, 5, 8, 10, 0));
    e.setEndDate(at(2024, 5, 8, 10, 15));
    e.setDescription("Stand-up (moved)");
    p.SaveChanges();
    // The pattern writes to the message, and the message's own saveChanges follows so the reopened
    // copy has the recurrence.
    appt.saveChanges();
    id = appt.entryId();
  }
  auto session = logon();
  Message appt = session->openDefaultMsgStore().openMessage(id);
  EXPECT_TRUE(appt.getBoolean(NPR_APPT_ISRECURRING));
  // 2 is the weekly type, as in the in-memory tests.
  EXPECT_EQ(appt.getInteger(NPR_APPT_RECURRENCETYPE), 2);
  RecurrencePattern p(appt);
  EXPECT_EQ(p.values().WeekDays, 42 << 3);
  // Monday, Wednesday and Friday from 6 May give 6, 8, 10, 13, 15, 17, 20, 22, 24 and 27, the
  // moved 8 May included.
  EXPECT_EQ(p.values().EndDate, at(2024, 5, 27));  // the tenth occurrence
  ASSERT_EQ(p.Exceptions().Count(), 1);
  EXPECT_EQ(p.Exceptions()[0].Description(), "Stand-up (moved)");

  // Cleared and saved, then checked from a separate session.
  p.Clear();
  appt.saveChanges();
  auto reader = logon();
  Message again = reader->openDefaultMsgStore().openMessage(id);
  EXPECT_FALSE(again.hasProp(NPR_APPT_RECUR));
  EXPECT_FALSE(again.getBoolean(NPR_APPT_ISRECURRING));
  EXPECT_FALSE(again.hasProp(NPR_APPT_RECURRENCETYPE));
}

TEST_F(RecurrenceStore, StoredTimeZoneStructureConvertsTimes) {
  // A bias of 300 minutes with a daylight bias of -60, with daylight time from March to November.
  TimeZoneStruct tz;
  tz.bias = 300;
  tz.daylightBias = -60;
  tz.standardDate.month = 11;
  tz.standardDate.day = 1;
  tz.standardDate.hour = 2;
  tz.daylightDate.month = 3;
  tz.daylightDate.day = 2;
  tz.daylightDate.hour = 2;
  auto session = logon();
  Message appt = session->openDefaultMsgStore().openFolderByType(FOLDER_CALENDAR).createMessage("IPM.Appointment");
  appt.setBinary(NPR_TIMEZONESTRUCT, tz.serialize());
  appt.saveChanges();
  const std::string stored = session->openDefaultMsgStore().openMessage(appt.entryId()).getBinary(NPR_TIMEZONESTRUCT);
  // July is in daylight time, 240 minutes behind UTC, so 16:00 becomes 12:00. January uses the
  // 300-minute bias, so 9:00 becomes 14:00.
  EXPECT_EQ(timeZoneFromUTC(at(2024, 7, 1, 16, 0), stored).value, at(2024, 7, 1, 12, 0));
  EXPECT_EQ(timeZoneToUTC(at(2024, 1, 15, 9, 0), stored).value, at(2024, 1, 15, 14, 0));
}
