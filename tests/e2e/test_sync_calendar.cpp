// Calendar events through whole runs: what the phone sends and how the store
// holds it.

#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "platform/mapi/RecurrencePattern.h"

namespace e2e {
namespace {

class CalendarE2e : public E2eTest {
 protected:
  // The items of the store's default Calendar folder as exported.
  TJson outlookEvents() const {
    TJson out = TJson::array();
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == "Calendar" && f.contains("items"))
          for (const TJson& item : f["items"]) out.push_back(item);
    return out;
  }
};

// Operations of a run's final page that were not committed.
std::vector<std::string> failedOperations(const syncharness::RunResult& r) {
  std::vector<std::string> out;
  const TJson& data = r.reports.back().data["SyncData"];
  for (const char* side : {"outlook", "android"})
    for (const TJson& item : jsonArr(data, side))
      if (jsonInt(item, "operation") == 4) out.push_back(side + (": " + jsonStr(item, "subject")));
  return out;
}

// A series of all-day events with one occurrence changed, on the phone or in
// Outlook, in a zone east of UTC: both sides name the occurrence by its date
// at 00:00 UTC, so a later edit of the series on the phone reaches Outlook
// with its exception row matched, and then nothing is left to do.
class AllDaySeriesE2e : public CalendarE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(AllDaySeriesE2e, AChangedOccurrenceKeepsItsNameAndTheSeriesTakesPhoneEdits) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int64_t day = 86400000, first = 1711324800000;  // 2024-03-25 00:00 UTC
  const bool onPhone = GetParam();
  h->enable(stCalendar, 0);
  TJson rows = TJson::array();
  if (onPhone)
    rows.push_back({{"mimetype", "exception"}, {"title", "Moved"}, {"eventStatus", 0}, {"allDay", 1},
                    {"dtstart", first + 3 * day}, {"dtend", first + 4 * day},
                    {"originalInstanceTime", first + 3 * day}, {"originalAllDay", 1}});
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Holiday"}, {"dtstart", first}, {"dtend", first + day}, {"eventTimezone", "UTC"},
                           {"allDay", 1}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 10}},
                          rows, &id, &error))
        << error;
  });
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  TJson events = outlookEvents();
  ASSERT_EQ(events.size(), 1u) << errors();

  if (!onPhone) {
    auto conn = h->connect();
    mapi::Message item =
        conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(events[0], "entryid")));
    mapi::RecurrencePattern p(item);
    const mapi::WallTime date = p.values().StartDate.addDays(3);
    auto& changed = p.Exceptions().Add(date);
    changed.setDescription("Moved");
    changed.setStartDate(date);
    changed.setEndDate(date);
    p.SaveChanges();
    item.saveChanges();
    r = sync();
    EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& store = m.store(Kind::Calendar);
      ASSERT_EQ(store.records.at(id).rows.size(), 1u);
      const TJson row = store.rows.at(store.records.at(id).rows[0]).values.parse();
      EXPECT_EQ(jsonAsInt64(row.at("originalInstanceTime")), first + 3 * day) << row.dump();
    });
  }

  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"title", "Holidays"}}, TJson(), &error)) << error;
  });
  r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  events = outlookEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(jsonStr(events[0]["props"], "PR_SUBJECT"), "Holidays");
  EXPECT_FALSE(sync().reviewed) << "the third run planned work";
}

INSTANTIATE_TEST_SUITE_P(ChangedOn, AllDaySeriesE2e, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Phone" : "Outlook"; });

// The phone's service leaves the recurrence keys out of a single event; such
// an event used to be written to the store as a daily series with interval 0,
// which the store refused.
TEST_F(CalendarE2e, PhoneEventWithoutRecurrenceKeysStaysSingle) {
  h->enable(stCalendar, 0);
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Dentist"}, {"dtstart", 1767261600000}, {"dtend", 1767265200000},
                           {"eventTimezone", "UTC"}, {"allDay", 0}},
                          TJson::array(), &id, &error))
        << error;
  });
  sync();
  const TJson events = outlookEvents();
  ASSERT_EQ(events.size(), 1u) << errors();
  const TJson& props = events[0]["props"];
  EXPECT_EQ(jsonStr(props, "PR_SUBJECT"), "Dentist");
  EXPECT_FALSE(props.contains("NPR_APPT_ISRECURRING") && props["NPR_APPT_ISRECURRING"] == true) << props.dump();
  EXPECT_NE(jsonInt(props, "PR_ICON_INDEX"), 1025);
  EXPECT_FALSE(sync().reviewed) << "the second run planned work";
  // The phone's event was not turned into a series either.
  h->phone().edit([&](phonesim::PhoneModel& m) {
    const TJson& master = m.store(Kind::Calendar).records.at(id).master;
    EXPECT_TRUE(!master.contains("rrule_type") || jsonInt(master, "rrule_type") == -1) << master.dump();
  });
}

}  // namespace
}  // namespace e2e
