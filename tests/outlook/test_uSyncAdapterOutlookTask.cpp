// The task kind through the adapter base on the store stand-in: its keys both
// ways (dates without shift against local completion and reminder times,
// priority codes, percent, companies, a CR LF body) and categories applied in
// another case.

#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiTags.h"

namespace {

using namespace outlooktest;
using mapi::WallTime;

TJson task() {
  return {{"title", " Report "},   {"note", "a\nb"},     {"start_date", utcMs(2015, 7, 20)},
          {"due_date", utcMs(2015, 7, 27)}, {"complete_date", 0}, {"alert_time", utcMs(2015, 7, 26, 10)},
          {"priority", 2},          {"complete_percent", 25.0}, {"status", 1},
          {"mileage", "12 km"},     {"billing", "ACME"},  {"company", "A\r\nB"},
          {"iscomplete", 0}};
}

class OutlookTask : public OutlookKindTest {
 protected:
  std::string add(TJson m, TJson slaves = TJson::array()) {
    return OutlookKindTest::add<TSyncAdapterOutlookTask>(std::move(m), std::move(slaves));
  }
  bool update(const std::string& id, TJson m, TJson slaves = TJson::array()) {
    return OutlookKindTest::update<TSyncAdapterOutlookTask>(id, std::move(m), std::move(slaves));
  }
  TJson load(const std::string& id) { return OutlookKindTest::load<TSyncAdapterOutlookTask>(id); }
};

TEST_F(OutlookTask, KeysRoundTripWithDatesUnshiftedAndReminderLocal) {
  // Two hours ahead of UTC in July (daylight time applied).
  ScopedPcZone pc("Europe/Berlin");
  const TJson m = task();
  const std::string id = add(m, TJson::array({category("Work"), category("Home")}));
  ASSERT_FALSE(id.empty());
  const mapi::Message item = open(id);
  EXPECT_EQ(timeOf(item, mapi::NPR_TASK_DUEDATE).text(), "2015-07-27 00:00:00");
  EXPECT_EQ(timeOf(item, mapi::NPR_TASK_STARTDATE).text(), "2015-07-20 00:00:00");
  EXPECT_EQ(timeOf(item, mapi::NPR_REMINDERSIGNALTIME).text(), "2015-07-26 08:00:00");
  EXPECT_EQ(timeOf(item, mapi::NPR_COMMON_REMINDERTIME).text(), "2015-07-26 08:00:00");
  EXPECT_TRUE(item.getBoolean(mapi::NPR_COMMON_REMINDERSET));
  EXPECT_EQ(item.getInteger(mapi::PR_PRIORITY), 1);
  EXPECT_EQ(item.getInteger(mapi::PR_IMPORTANCE), 2);
  EXPECT_DOUBLE_EQ(item.getDouble(mapi::NPR_TASK_PERCENTCOMPLETE), 0.25);
  EXPECT_EQ(item.getStrings(mapi::NPR_COMMON_COMPANIES), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(item.bodyText(), "a\r\nb");
  EXPECT_EQ(item.getString(mapi::NPR_CATEGORIES), "Work\r\nHome\r\n");

  TJson expected = m;
  const TJson v = load(id);
  EXPECT_EQ(v["master"], expected);
  EXPECT_EQ(v["slaves"], TJson::array({{{"title", "Work"}}, {{"title", "Home"}}}));
}

TEST_F(OutlookTask, EmptyDatesDeleteTheirPropertiesAndClearTheReminder) {
  ScopedPcZone pc("America/New_York");
  TJson m = task();
  m["complete_date"] = utcMs(2015, 7, 28, 9);
  const std::string id = add(m);
  EXPECT_EQ(timeOf(open(id), mapi::NPR_TASK_DATECOMPLETED).text(), "2015-07-28 13:00:00");
  EXPECT_EQ(load(id)["master"]["complete_date"], utcMs(2015, 7, 28, 9));
  for (const char* k : {"start_date", "due_date", "complete_date", "alert_time"}) m[k] = 0;
  ASSERT_TRUE(update(id, m));
  const mapi::Message item = open(id);
  for (const mapi::PropDef& p : std::vector<mapi::PropDef>{mapi::NPR_TASK_STARTDATE, mapi::NPR_TASK_DUEDATE,
                                                          mapi::NPR_TASK_DATECOMPLETED, mapi::NPR_REMINDERSIGNALTIME,
                                                          mapi::NPR_COMMON_REMINDERTIME})
    EXPECT_FALSE(item.hasProp(p));
  EXPECT_FALSE(item.getBoolean(mapi::NPR_COMMON_REMINDERSET));
  const TJson v = load(id)["master"];
  for (const char* k : {"start_date", "due_date", "complete_date", "alert_time"}) EXPECT_EQ(v[k], 0) << k;
}

// A date the store cannot hold fails the operation, names the key and its
// value, and leaves the item as it was.
TEST_F(OutlookTask, DatesBeyondTheStoreFailAndLeaveTheItem) {
  ScopedPcZone pc("Europe/Berlin");
  const std::string id = add(task());
  ASSERT_FALSE(id.empty());
  const TJson before = load(id);
  struct Case {
    const char* key;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {"start_date", 1000000000000000000},
      {"due_date", -1000000000000000000},
      {"complete_date", INT64_MAX},
      {"alert_time", INT64_MIN},
      {"due_date", WallTime::fromCivil(9999, 12, 31, 23, 59).unixMs() + 60000},
      {"start_date", WallTime::fromCivil(1, 1, 1).unixMs() - 1},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.key) + " " + std::to_string(c.value) + " ";
    TJson m = task();
    m["title"] = "changed";
    m[c.key] = c.value;
    EXPECT_TRUE(add(m).empty()) << text;
    EXPECT_NE(logOf("uSyncAdapterOutlookTask", llDebug).back().find(text), std::string::npos) << text;
    EXPECT_FALSE(update(id, m)) << text;
    EXPECT_NE(logOf("uSyncAdapterOutlookTask", llDebug).back().find(text), std::string::npos) << text;
    EXPECT_EQ(load(id), before) << text;
  }
  // The first and last moments the store holds are written.
  TJson m = task();
  m["start_date"] = WallTime::fromCivil(1, 1, 1).unixMs();
  m["due_date"] = WallTime::fromCivil(9999, 12, 31, 23, 59).unixMs();
  ASSERT_TRUE(update(id, m));
  EXPECT_EQ(load(id)["master"]["start_date"], m["start_date"]);
  EXPECT_EQ(load(id)["master"]["due_date"], m["due_date"]);
}

TEST_F(OutlookTask, PriorityCodes) {
  const std::string id = add(task());
  struct Case {
    std::optional<int> stored;
    int read;
  };
  // A code the phone does not know reads as 0, as its fingerprint has always taken it.
  for (const Case& c : std::vector<Case>{{-1, 0}, {0, 1}, {1, 2}, {std::nullopt, 1}, {5, 0}}) {
    mapi::Message item = open(id);
    if (c.stored) item.setInteger(mapi::PR_PRIORITY, *c.stored);
    else item.deleteProp(mapi::PR_PRIORITY);
    item.saveChanges(mapi::FORCE_SAVE);
    TJson v = load(id)["master"];
    EXPECT_EQ(v["priority"], c.read);
    if (c.stored && *c.stored == 5) {
      // Written back as read, it stays the other program's code.
      const int importance = open(id).getInteger(mapi::PR_IMPORTANCE);
      ASSERT_TRUE(update(id, v));
      EXPECT_EQ(open(id).getInteger(mapi::PR_PRIORITY), 5);
      EXPECT_EQ(open(id).getInteger(mapi::PR_IMPORTANCE), importance);
      // A phone change to high is written.
      v["priority"] = 2;
      ASSERT_TRUE(update(id, v));
      EXPECT_EQ(open(id).getInteger(mapi::PR_PRIORITY), 1);
      EXPECT_EQ(open(id).getInteger(mapi::PR_IMPORTANCE), 2);
    }
  }
  // A code the phone does not use leaves both properties as they were.
  TJson m = task();
  m["priority"] = 9;
  ASSERT_TRUE(update(id, m));
  EXPECT_EQ(open(id).getInteger(mapi::PR_PRIORITY), 1);
  EXPECT_EQ(open(id).getInteger(mapi::PR_IMPORTANCE), 2);
}

TEST_F(OutlookTask, CategoriesAreMatchedWithoutRegardToCase) {
  const std::string id = add(task(), TJson::array({category("Work"), category("Home")}));
  ASSERT_TRUE(update(id, task(), TJson::array({category("work", 1), category("Home", 3), category("Gym", 2)})));
  EXPECT_EQ(open(id).getString(mapi::NPR_CATEGORIES), "Work\r\nGym\r\n");
  ASSERT_TRUE(update(id, task(), TJson::array()));
  EXPECT_EQ(open(id).getString(mapi::NPR_CATEGORIES), "Work\r\nGym\r\n");
  // A name changed in case only: the update adds the new row and deletes the
  // old one after it; the item ends with the new name.
  ASSERT_TRUE(update(id, task(), TJson::array({category("WORK", 1), category("Work", 3)})));
  EXPECT_EQ(open(id).getString(mapi::NPR_CATEGORIES), "Gym\r\nWORK\r\n");
  // Blanks only: no rows. An update without rows leaves them; a name added
  // stands alone, no blank value beside it to read as a category.
  mapi::Message item = open(id);
  item.setString(mapi::NPR_CATEGORIES, "  \r\n");
  item.saveChanges(mapi::FORCE_SAVE);
  EXPECT_TRUE(load(id)["slaves"].empty());
  ASSERT_TRUE(update(id, task(), TJson::array()));
  EXPECT_EQ(open(id).getString(mapi::NPR_CATEGORIES), "  \r\n");
  ASSERT_TRUE(update(id, task(), TJson::array({category("Gym")})));
  EXPECT_EQ(open(id).getString(mapi::NPR_CATEGORIES), "Gym\r\n");
  EXPECT_EQ(load(id)["slaves"], TJson::array({{{"title", "Gym"}}}));
}

}  // namespace
