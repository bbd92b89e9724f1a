// Calendars, tasks and notes through whole runs, and a disabled kind left alone.

#include "support/e2e/E2eFixture.h"

namespace e2e {
namespace {

// A single event as the phone's companion service sends it (no recurrence).
const TJson EVENT{{"title", "Review"},      {"eventLocation", "Room 2"}, {"dtstart", 1767261600000},
                  {"dtend", 1767265200000},  {"eventTimezone", "UTC"},   {"allDay", 0},
                  {"rrule_type", -1},        {"rrule_interval", 1},      {"rrule_dow", -1},
                  {"rrule_dom", -1},         {"rrule_wom", -1},          {"rrule_moy", -1},
                  {"rrule_occurrences", -1}, {"rrule_until", ""}};
const TJson TASK{{"title", "Buy milk"}, {"note", "two litres"}};
const TJson NOTE{{"title", "Shopping"}, {"note", "bread"}};

const struct {
  TSyncType kind;
  Kind phoneKind;
  const char* folder;
  const TJson* master;
} KINDS[] = {{stCalendar, Kind::Calendar, "Calendar", &EVENT},
             {stTask, Kind::Task, "Tasks", &TASK},
             {stNote, Kind::Note, "Notes", &NOTE}};

class KindsE2e : public E2eTest {
 protected:
  size_t outlookCount(const std::string& folder) const {
    size_t n = 0;
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == folder && f.contains("items")) n += f["items"].size();
    return n;
  }
  void phoneAdd(Kind k, const TJson& master) {
    int64_t id = 0;
    std::string error;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      EXPECT_TRUE(m.userAdd(k, master, TJson::array(), &id, &error)) << error;
    });
  }
};

TEST_F(KindsE2e, FirstSyncOfEachKindInEachMode) {
  for (const auto& k : KINDS) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(k.folder) + ", mode " + std::to_string(mode));
      h.reset();
      h = std::make_unique<SyncHarness>();
      phoneAdd(k.phoneKind, *k.master);
      if (mode == 1) {
        // Outlook's copy first, then a record of the phone's own that the mirror removes.
        h->enable(k.kind, 0);
        sync();
        ASSERT_EQ(outlookCount(k.folder), 1u);
        TJson other = *k.master;
        other["title"] = "Phone only";
        phoneAdd(k.phoneKind, other);
      }
      h->enable(k.kind, mode);
      EXPECT_TRUE(sync().reviewed);
      EXPECT_EQ(outlookCount(k.folder), 1u) << errors();
      EXPECT_EQ(phoneLive(k.phoneKind), 1u);
      EXPECT_FALSE(sync().reviewed) << "the second run planned work";
    }
  }
}

// Values the store keeps in its own form (CR LF line ends, a second
// reminder, tentative, seconds, categories differing in case) settle: the run after the first plans nothing, and mode 1 leaves
// the phone's records as they were.
TEST_F(KindsE2e, RecordsTheStoreReshapesSettle) {
  TJson event = EVENT;
  event["description"] = "first line\r\nsecond line";
  event["availability"] = 2;  // tentative
  event["dtend"] = jsonInt64(event, "dtend") + 17000;  // seconds
  const TJson reminders = TJson::array({{{"mimetype", "reminder"}, {"minutes", 10}, {"method", 1}},
                                        {{"mimetype", "reminder"}, {"minutes", 60}, {"method", 1}}});
  const TJson task{{"title", "Buy milk"}, {"note", "two litres\r\nsemi-skimmed\rcold"}, {"priority", 2}};
  const TJson note{{"title", "Shopping"}, {"note", "bread\r\nbutter"}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    std::string error;
    int64_t id = 0;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      EXPECT_TRUE(m.userAdd(Kind::Calendar, event, reminders, &id, &error)) << error;
      EXPECT_TRUE(m.userAdd(Kind::Task, task, TJson::array({{{"title", "Work"}}, {{"title", "work"}}}), &id, &error))
          << error;
      EXPECT_TRUE(m.userAdd(Kind::Note, note, TJson::array(), &id, &error)) << error;
    });
    for (const auto& k : KINDS) h->enable(k.kind, 0);
    EXPECT_TRUE(sync().reviewed);
    for (const auto& k : KINDS) EXPECT_EQ(outlookCount(k.folder), 1u) << k.folder << errors();
    if (mode == 1)
      for (const auto& k : KINDS) h->enable(k.kind, 1);
    const TJson before = h->phone().state()["data"];
    EXPECT_FALSE(sync().reviewed) << "the second run planned work";
    EXPECT_EQ(h->phone().state()["data"], before);
  }
}

TEST_F(KindsE2e, DisabledKindIsUntouched) {
  seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01")}));
  for (const auto& k : KINDS) phoneAdd(k.phoneKind, *k.master);
  h->enable(stContact, 0);
  const auto before = h->phone().state()["data"];
  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  const auto after = h->phone().state()["data"];
  for (const auto& k : KINDS) {
    SCOPED_TRACE(k.folder);
    EXPECT_EQ(outlookCount(k.folder), 0u);
    const std::string name = phonesim::kindName(k.phoneKind);
    EXPECT_EQ(after[name], before[name]);
  }
}

}  // namespace
}  // namespace e2e
