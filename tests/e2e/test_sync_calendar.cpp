// Calendar events through whole runs: what the phone sends and how the store
// holds it.

#include "support/e2e/E2eFixture.h"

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
