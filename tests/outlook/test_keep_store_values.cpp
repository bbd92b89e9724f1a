// A phone edit of one value of an event, a task or a note changes in the
// store only the property it maps to. Each case gives an item a value in a
// form of the store's own (another program's priority or busy status, spaces
// around a text, an empty company, a signal time without a reminder, lone CRs
// and LFs in the body, categories held two to a value, seconds of a start, an
// all-day day from another zone's midnight, a start kept beside a pattern
// that names another time); the phone's record (the item as read, in the
// phone's own line ends) comes back with its title edited, and every other
// property of the item must stay byte for byte as it was.

#include <functional>

#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiTags.h"

namespace {

using namespace outlooktest;
using mapi::Message;

enum class Kind { event, task, note };

struct Case {
  const char* name;
  Kind kind;
  std::function<void(Message&)> hold;
};

const char* const kBody = "\xe6\x9d\xb1\xe4\xba\xac\r\xc3\x98" "degaard\nend";  // 東京\rØdegaard\nend

// An appointment's start and end as the store keeps them (UTC milliseconds).
void holdTimes(Message& m, int64_t start, int64_t end) {
  for (const mapi::PropDef& p : {mapi::NPR_APPT_STARTDATE, mapi::PropDef(mapi::PR_START_DATE), mapi::NPR_COMMON_START})
    m.setDateTime(p, mapi::DateTime::fromUnixMs(start));
  for (const mapi::PropDef& p : {mapi::NPR_APPT_ENDDATE, mapi::PropDef(mapi::PR_END_DATE), mapi::NPR_COMMON_END})
    m.setDateTime(p, mapi::DateTime::fromUnixMs(end));
}

const std::vector<Case> CASES = {
    {"another program's priority 5", Kind::task,
     [](Message& m) {
       m.setInteger(mapi::PR_PRIORITY, 5);
       m.setInteger(mapi::PR_IMPORTANCE, 2);
     }},
    {"another program's priority -2", Kind::task,
     [](Message& m) {
       m.setInteger(mapi::PR_PRIORITY, -2);
       m.setInteger(mapi::PR_IMPORTANCE, 1);
     }},
    {"spaces around mileage, billing and companies", Kind::task,
     [](Message& m) {
       m.setString(mapi::NPR_COMMON_MILEAGE, " 12 km ");
       m.setString(mapi::NPR_COMMON_BILLINGINFORMATION, "  ACME\t");
       m.setStrings(mapi::NPR_COMMON_COMPANIES, {" Initech ", "Hooli "});
     }},
    {"an empty company", Kind::task, [](Message& m) { m.setStrings(mapi::NPR_COMMON_COMPANIES, {""}); }},
    {"a signal time without a reminder", Kind::task,
     [](Message& m) {
       m.setBoolean(mapi::NPR_COMMON_REMINDERSET, false);
       m.setDateTime(mapi::NPR_REMINDERSIGNALTIME, mapi::DateTime::fromUnixMs(utcMs(2025, 3, 30, 1, 30)));
     }},
    {"lone CR and LF in a task's body", Kind::task, [](Message& m) { m.setMessageText(kBody); }},
    {"lone CR and LF in a note's body", Kind::note, [](Message& m) { m.setMessageText(kBody); }},
    {"a task's categories two to a value, and a blank one", Kind::task,
     [](Message& m) { m.setStrings(mapi::NPR_CATEGORIES, {"Work\r\nHome", " ", ""}); }},
    {"a note's categories two to a value, and a blank one", Kind::note,
     [](Message& m) { m.setStrings(mapi::NPR_CATEGORIES, {"Work\r\nHome", " ", ""}); }},
    {"another program's busy status (out of office)", Kind::event,
     [](Message& m) { m.setInteger(mapi::NPR_APPT_BUSYSTATUS, 3); }},
    {"a tentative busy status", Kind::event, [](Message& m) { m.setInteger(mapi::NPR_APPT_BUSYSTATUS, 1); }},
    {"a response not given", Kind::event, [](Message& m) { m.setInteger(mapi::NPR_APPT_RESPONSESTATUS, 5); }},
    {"the recurrence flag of a single event", Kind::event,
     [](Message& m) { m.setBoolean(mapi::NPR_APPT_ISRECURRING, false); }},
    {"seconds of a start and end", Kind::event,
     [](Message& m) { holdTimes(m, utcMs(2025, 3, 20, 9) + 9000, utcMs(2025, 3, 20, 10) + 9000); }},
    {"an all-day day from UTC midnight", Kind::event,
     [](Message& m) {
       m.setBoolean(mapi::NPR_APPT_ALLDAYEVENT, true);
       m.setInteger(mapi::NPR_APPT_DURATION, 1440);
       holdTimes(m, utcMs(2025, 3, 20), utcMs(2025, 3, 21));
     }},
};

// A weekly series whose item keeps a start an hour after the one its pattern
// names (as another program may leave it).
const Case SERIES_START_BESIDE_PATTERN = {
    "a series' start kept an hour from its pattern's", Kind::event,
    [](Message& m) { holdTimes(m, utcMs(2025, 3, 20, 10), utcMs(2025, 3, 20, 11)); }};

TJson newEvent() {
  return {{"title", "Report"},    {"eventLocation", "Room 4"}, {"description", "a\nb"}, {"eventStatus", 1},
          {"allDay", 0},          {"accessLevel", 0},          {"availability", 0},     {"hasAlarm", 0},
          {"dtstart", utcMs(2025, 3, 20, 9)}, {"dtend", utcMs(2025, 3, 20, 10)},       {"rrule_type", -1}};
}

TJson newSeries() {
  TJson m = newEvent();
  m["rrule_type"] = 1;
  m["rrule_interval"] = 1;
  m["rrule_dow"] = 16;  // Thursdays
  m["rrule_occurrences"] = 10;
  return m;
}

TJson newTask() {
  return {{"title", "Report"}, {"note", "a\nb"},           {"start_date", utcMs(2025, 3, 20)},
          {"due_date", 0},     {"complete_date", 0},       {"alert_time", 0},
          {"priority", 1},     {"complete_percent", 25.0}, {"status", 1},
          {"mileage", "9 km"}, {"billing", "Globex"},      {"company", "Initech"},
          {"iscomplete", 0}};
}

class KeepStoreValues : public OutlookKindTest {
 protected:
  // The item's stored properties by key, as the store exports them.
  TJson storedProps(const std::string& entryid) {
    const auto wanted = mapi::tryFromHex(entryid);
    std::function<const TJson*(const TJson&)> find = [&](const TJson& folders) -> const TJson* {
      for (const TJson& f : folders) {
        for (const TJson& item : jsonArr(f, "items"))
          if (mapi::tryFromHex(jsonStr(item, "entryid")) == wanted) return &item;
        if (const TJson* in = find(jsonArr(f, "folders"))) return in;
      }
      return nullptr;
    };
    const TJson all = mapi::exportProfile(env, "Outlook");
    for (const TJson& store : jsonArr(all, "stores"))
      if (const TJson* item = find(jsonArr(store, "folders"))) return jsonObj(*item, "props");
    ADD_FAILURE() << "no item " << entryid;
    return TJson::object();
  }

  template <class T>
  void check(const Case& c, const TJson& AMaster) {
    SCOPED_TRACE(c.name);
    const std::string id = add<T>(AMaster);
    ASSERT_FALSE(id.empty());
    {
      Message item = open(id);
      c.hold(item);
      item.saveChanges(mapi::FORCE_SAVE);
    }
    // The phone's record: the item as read, in the phone's own line ends,
    // its title edited on the phone.
    const TJson read = load<T>(id);
    TJson phone = read["master"];
    const char* body = c.kind == Kind::event ? "description" : "note";
    std::string note = jsonStr(phone, body);
    for (size_t at = 0; (at = note.find('\n', at)) != std::string::npos; at += 2) note.insert(at, "\r");
    phone[body] = note;
    phone["title"] = "Report, revised";

    const TJson before = storedProps(id);
    // An event's rows (reminder, occurrences) are not part of the edit.
    ASSERT_TRUE(update<T>(id, phone, c.kind == Kind::event ? TJson::array() : read["slaves"]));
    TJson after = storedProps(id);
    EXPECT_EQ(open(id).getString(mapi::PR_SUBJECT), "Report, revised");
    TJson was = before;
    for (TJson* props : {&was, &after})
      for (const mapi::PropDef& p : {mapi::PropDef(mapi::PR_SUBJECT), mapi::PropDef(mapi::PR_LAST_MODIFICATION_TIME)})
        props->erase(mapi::propKey(p));
    EXPECT_EQ(after, was);
    // The phone's record still reads as the item, so nothing is planned again.
    const TJson readAfter = load<T>(id);
    phone[body] = jsonStr(readAfter["master"], body);
    EXPECT_EQ(readAfter["master"], phone);
    EXPECT_EQ(readAfter["slaves"], read["slaves"]);
  }
};

TEST_F(KeepStoreValues, APhoneEditOfTheTitleLeavesTheItemsOtherProperties) {
  for (const char* zone : {"UTC", "America/Los_Angeles"}) {
    ScopedPcZone pc(zone);
    SCOPED_TRACE(zone);
    for (const Case& c : CASES) {
      switch (c.kind) {
        case Kind::event: check<TSyncAdapterOutlookCalendar>(c, newEvent()); break;
        case Kind::task: check<TSyncAdapterOutlookTask>(c, newTask()); break;
        case Kind::note: check<TSyncAdapterOutlookNote>(c, {{"title", "Report"}, {"note", "a\nb"}}); break;
      }
    }
    check<TSyncAdapterOutlookCalendar>(SERIES_START_BESIDE_PATTERN, newSeries());
  }
}

}  // namespace
