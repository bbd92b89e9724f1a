// Calendars, tasks and notes through whole runs, and a disabled kind left alone.

#include <map>
#include <utility>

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
  // The store items of a folder as exported.
  TJson outlookItems(const std::string& folder) const {
    TJson out = TJson::array();
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == folder && f.contains("items"))
          for (const TJson& item : f["items"]) out.push_back(item);
    return out;
  }
  size_t outlookCount(const std::string& folder) const { return outlookItems(folder).size(); }
  // The category list of each store item of a folder, by subject.
  std::map<std::string, std::vector<std::string>> outlookCategories(const std::string& folder) const {
    std::map<std::string, std::vector<std::string>> out;
    auto conn = h->connect();
    for (const TJson& item : outlookItems(folder)) {
      const mapi::Message m =
          conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(item, "entryid")));
      out[m.getString(mapi::PR_SUBJECT)] = m.getStrings(mapi::NPR_CATEGORIES);
    }
    return out;
  }
  void outlookRetitle(const std::string& folder, const std::string& from, const std::string& to) {
    for (const TJson& item : outlookItems(folder)) {
      if (jsonStr(item["props"], "PR_SUBJECT") != from) continue;
      auto conn = h->connect();
      mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(item, "entryid")));
      m.setString(mapi::PR_SUBJECT, to);
      m.saveChanges();
      return;
    }
    ADD_FAILURE() << "no store item " << from;
  }
  // The live phone records of a kind by title: the master and the rows.
  std::map<std::string, std::pair<TJson, std::vector<TJson>>> phoneRecords(Kind k) const {
    std::map<std::string, std::pair<TJson, std::vector<TJson>>> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(k);
      for (const auto& [id, rec] : s.records) {
        const TJson master = rec.master.parse();
        if (jsonInt(master, "deleted") != 0) continue;
        auto& entry = out[jsonStr(master, "title")];
        entry.first = master;
        for (int64_t row : rec.rows) entry.second.push_back(s.rows.at(row).values.parse());
      }
    });
    return out;
  }
  std::map<std::string, std::vector<std::string>> phoneCategories(Kind k) const {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [title, record] : phoneRecords(k)) {
      auto& names = out[title];
      for (const TJson& row : record.second) names.push_back(jsonStr(row, "title"));
    }
    return out;
  }
  // The phone user removes a category row of the record with that title.
  void phoneRemoveCategory(Kind k, const std::string& title, const std::string& category) {
    std::string error;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(k);
      for (const auto& [id, rec] : s.records) {
        if (jsonStr(rec.master.parse(), "title") != title) continue;
        TJson rows = TJson::array();
        for (int64_t row : rec.rows) {
          TJson v = s.rows.at(row).values.parse();
          if (jsonStr(v, "title") != category) rows.push_back(std::move(v));
        }
        EXPECT_TRUE(m.userChange(k, id, TJson::object(), rows, &error)) << error;
        return;
      }
      ADD_FAILURE() << "no phone record " << title;
    });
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

// Store items whose categories differ only in case or repeat (made by
// another program or an import) reach the phone with each name once and then
// settle in every mode: no spelling is removed from the store, no row piles up
// on the phone. A phone user who removes such a category removes every
// spelling of it from the store.
TEST_F(KindsE2e, StoreCategoriesInSeveralSpellingsSettle) {
  using Names = std::vector<std::string>;
  const struct {
    const char* subject;
    Names stored, phone;
  } ITEMS[] = {{"Case", {"Work", "work"}, {"Work"}},
               {"Twice", {"Work", "Work"}, {"Work"}},
               {"Three", {"Home", "Work", "home"}, {"Home", "Work"}}};
  const struct {
    TSyncType kind;
    Kind phoneKind;
    const char* folder;
    const char* cls;
  } KINDS_OF_ITEMS[] = {{stTask, Kind::Task, "Tasks", "IPM.Task"}, {stNote, Kind::Note, "Notes", "IPM.StickyNote"}};
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    TJson folders = TJson::array();
    for (const auto& k : KINDS_OF_ITEMS) {
      TJson items = TJson::array();
      for (const auto& i : ITEMS)
        items.push_back({{"class", k.cls}, {"props", {{"PR_SUBJECT", i.subject}, {"NPR_CATEGORIES", i.stored}}}});
      folders.push_back({{"name", k.folder}, {"items", items}});
    }
    h->seedStore({{"stores", TJson::array({{{"default", true}, {"folders", folders}}})}});
    // Mode 2 keeps only store items the phone has: the first run goes both ways.
    for (const auto& k : KINDS_OF_ITEMS) h->enable(k.kind, mode == 2 ? 0 : mode);
    EXPECT_TRUE(sync().reviewed);
    for (const auto& k : KINDS_OF_ITEMS) h->enable(k.kind, mode);
    const TJson phoneBefore = h->phone().state()["data"];
    EXPECT_FALSE(sync().reviewed) << "the second run planned work";
    EXPECT_FALSE(sync().reviewed) << "the third run planned work";
    EXPECT_EQ(h->phone().state()["data"], phoneBefore);
    for (const auto& k : KINDS_OF_ITEMS) {
      SCOPED_TRACE(k.folder);
      const auto outlook = outlookCategories(k.folder);
      const auto phone = phoneCategories(k.phoneKind);
      for (const auto& i : ITEMS) {
        EXPECT_EQ(outlook.at(i.subject), i.stored) << i.subject;
        EXPECT_EQ(phone.at(i.subject), i.phone) << i.subject;
      }
    }
    if (mode == 1) continue;  // the phone's edits do not reach the store
    for (const auto& k : KINDS_OF_ITEMS) {
      phoneRemoveCategory(k.phoneKind, "Case", "Work");
      phoneRemoveCategory(k.phoneKind, "Three", "Home");
    }
    EXPECT_TRUE(sync().reviewed);
    EXPECT_FALSE(sync().reviewed) << "the run after the removals planned work";
    for (const auto& k : KINDS_OF_ITEMS) {
      SCOPED_TRACE(k.folder);
      const auto outlook = outlookCategories(k.folder);
      EXPECT_EQ(outlook.at("Case"), Names{});
      EXPECT_EQ(outlook.at("Three"), Names{"Work"});
      EXPECT_EQ(phoneCategories(k.phoneKind).at("Three"), Names{"Work"});
    }
  }
}

// An Outlook user's edit of a title reaches the phone (or, phone to Outlook,
// is undone in the store) and leaves the phone's other values as they were:
// a task's priority the store has no code for, CR LF in a task's text, a lone
// CR in a note's text.
TEST_F(KindsE2e, AnOutlookEditLeavesThePhonesOtherValues) {
  const TJson task{{"title", "Plan"}, {"note", "first\r\nsecond"}, {"priority", 3}};
  const TJson note{{"title", "Shop"}, {"note", "milk\rbread"}};
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    phoneAdd(Kind::Task, task);
    phoneAdd(Kind::Note, note);
    h->enable(stTask, 0);
    h->enable(stNote, 0);
    EXPECT_TRUE(sync().reviewed);
    h->enable(stTask, mode);
    h->enable(stNote, mode);
    outlookRetitle("Tasks", "Plan", "Plan B");
    outlookRetitle("Notes", "Shop", "Shop now");
    EXPECT_TRUE(sync().reviewed);
    EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";

    const auto tasks = phoneRecords(Kind::Task), notes = phoneRecords(Kind::Note);
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(notes.size(), 1u);
    const TJson& t = tasks.begin()->second.first;
    const TJson& n = notes.begin()->second.first;
    EXPECT_EQ(jsonStr(t, "title"), mode == 2 ? "Plan" : "Plan B");
    EXPECT_EQ(jsonStr(n, "title"), mode == 2 ? "Shop" : "Shop now");
    EXPECT_EQ(t["note"], task["note"]);
    EXPECT_EQ(t["priority"], 3);
    EXPECT_EQ(n["note"], note["note"]);
    EXPECT_EQ(outlookItems("Tasks")[0]["props"]["PR_SUBJECT"], mode == 2 ? "Plan" : "Plan B");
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
