// What the phone shows of a calendar record against what Outlook shows of
// its item, on an item in the store stand-in.

#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "base/LocalZone.h"
#include "platform/mapi/RecurrencePattern.h"
#include "tools/sync-harness/PhoneView.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace e2e {
namespace {

using mapi::WallTime;
using syncharness::ShownFinding;

// Adds nothing to E2eTest; the test uses its harness alone.
class PhoneViewE2e : public E2eTest {};

TEST_F(PhoneViewE2e, ComparesTheDatesEachSideShows) {
  // The zone set here is what LocalZone::current() returns until tz goes out of scope.
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  // Turns a wall time on the PC's clock into UTC milliseconds, so the phone's values name the same
  // instants. In this zone, 09:00 is 08:00 UTC before the spring change and 07:00 UTC after it.
  auto instant = [&](int mo, int d, int hour) { return pc.toUtc(WallTime::fromCivil(2024, mo, d, hour)).unixMs(); };

  // Mondays and Thursdays at 09:00 on the PC's clock, six times from Monday
  // 25 March (across the spring change): the Thursday after cancelled, the
  // Monday after at 11:00.
  mapi::RecurrenceModel m;
  mapi::PatternValues& v = m.values;
  v.RecurrenceType = mapi::rtWeekly;
  v.Interval = 1;
  // Day 1 and day 4, counting from Sunday as 0, are Monday and Thursday, each shifted by
  // kWeekDayShift.
  v.WeekDays = (1 << (1 + mapi::kWeekDayShift)) | (1 << (4 + mapi::kWeekDayShift));
  v.StartDate = WallTime::fromCivil(2024, 3, 25);
  v.StartTime = std::chrono::hours(9);
  v.Duration = 60;
  v.RecurrenceEndType = mapi::etAfterCount;
  v.OccurrenceCount = 6;
  // Exceptions are keyed by the original occurrence's wall time. This one is only marked deleted.
  m.exceptions.Add(WallTime::fromCivil(2024, 3, 28, 9)).setDeleted(true);
  mapi::RecurrenceException& moved = m.exceptions.Add(WallTime::fromCivil(2024, 4, 1, 9));
  moved.setStartDate(WallTime::fromCivil(2024, 4, 1, 11));
  moved.setEndDate(WallTime::fromCivil(2024, 4, 1, 12));
  // Wraps an instant as {"time": iso text} for the date props in the seeded item.
  auto time = [](int64_t ms) { return TJson{{"time", mapi::DateTime{WallTime::fromUnixMs(ms).fileTime()}.toIso()}}; };
  TJson p = {{"PR_SUBJECT", "Series"}, {"NPR_APPT_LOCATION", "S1"}, {"NPR_APPT_ALLDAYEVENT", false},
             {"NPR_APPT_DURATION", 60}, {"NPR_APPT_ISRECURRING", true},
             {"NPR_APPT_RECURRENCETYPE", m.recurrenceTypeProperty()},
             {"NPR_APPT_RECUR", {{"hex", mapi::toHex(m.toBlob(false))}}}};
  p["NPR_APPT_STARTDATE"] = time(instant(3, 25, 9));
  p["NPR_APPT_ENDDATE"] = time(instant(3, 25, 10));
  h->seedStore(syncharness::storeItemsDescription(stCalendar, {{{"class", "IPM.Appointment"}, {"props", p}}}));
  std::string entry;
  const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
  for (const TJson& s : jsonArr(all, "stores"))
    for (const TJson& f : s["folders"])
      for (const TJson& item : jsonArr(f, "items")) entry = jsonStr(item, "entryid");
  auto conn = h->connect();
  const mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entry));

  // rrule_dow uses bit 1 for Monday and bit 4 for Thursday (2 | 16), the same days as WeekDays.
  const TJson master = {{"dtstart", instant(3, 25, 9)}, {"dtend", instant(3, 25, 10)}, {"allDay", 0},
                        {"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", 2 | 16}, {"rrule_occurrences", 6}};
  const TJson cancelled = {{"mimetype", "exception"}, {"originalInstanceTime", std::to_string(instant(3, 28, 9))},
                           {"eventStatus", 2}, {"dtstart", instant(3, 28, 9)}, {"dtend", instant(3, 28, 10)}};
  TJson changed = {{"mimetype", "exception"}, {"originalInstanceTime", std::to_string(instant(4, 1, 9))},
                   {"eventStatus", 0}, {"dtstart", instant(4, 1, 11)}, {"dtend", instant(4, 1, 12)}};
  TJson otherDays = master;
  otherDays["rrule_dow"] = 4 | 32;  // Tuesdays and Fridays
  // 10:00 is no occurrence, so this row names nothing in the series.
  TJson hourOff = changed;
  hourOff["originalInstanceTime"] = std::to_string(instant(4, 1, 10));
  struct Case {
    const char* what;
    TJson record;
    // Expected counts of OffDate and Stray findings for the case.
    int offDate, stray;
  };
  // For the moved days, the 4 store dates plus the 5 phone dates give 9 OffDate findings.
  const std::vector<Case> cases = {
      {"the record as the phone should hold it", {{"master", master}, {"slaves", {cancelled, changed}}}, 0, 0},
      // Outlook's 1, 4, 8 and 11 April; the phone's 26 and 29 March, 2, 5 and 9 April.
      {"the days moved", {{"master", otherDays}, {"slaves", TJson::array()}}, 9, 0},
      // The row names no occurrence: 1 April shows at 09:00 as well as at 11:00.
      {"a changed row an hour off", {{"master", master}, {"slaves", {cancelled, hourOff}}}, 1, 1},
  };
  for (const Case& c : cases) {
    // Indexed by f.kind, so every finding kind must fall in 0..2.
    int counts[3] = {0, 0, 0};
    std::string text;
    // "S1" is the location set on the seeded item.
    for (const ShownFinding& f : syncharness::compareShown(item, c.record, "S1")) {
      ++counts[f.kind];
      text += f.text + "\n";
    }
    EXPECT_EQ(counts[ShownFinding::OffDate], c.offDate) << c.what << "\n" << text;
    EXPECT_EQ(counts[ShownFinding::Stray], c.stray) << c.what << "\n" << text;
    // No case expects a Left finding.
    EXPECT_EQ(counts[ShownFinding::Left], 0) << c.what << "\n" << text;
  }
}

}  // namespace
}  // namespace e2e
