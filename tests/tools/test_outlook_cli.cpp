// tarvio-outlook as a child process on a store seeded by tarvio-mapistore:
// profiles, folder and category lists, the preference check, contacts added
// from a phone load reply and loaded back, bad arguments.

#include <gtest/gtest.h>

#include "base/uJson.h"
#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace {

using testsupport::runChild;

// Store tree imported into the Outlook profile. An unnamed default store holds Contacts with a
// contact-class subfolder Family and two contacts, and a store named Archive holds Contacts and
// Old. The two contacts' keywords overlap on Family.
constexpr const char* kSeed = R"({"stores":[
 {"default":true,"folders":[{"name":"Contacts","folders":[{"name":"Family","class":"IPF.Contact"}],
   "items":[{"class":"IPM.Contact","props":{"PR_SURNAME":"a","PublicStrings:Keywords":["Work","Family"]}},
            {"class":"IPM.Contact","props":{"PR_SURNAME":"b","PublicStrings:Keywords":["Family","Club"]}}]}]},
 {"name":"Archive","folders":[{"name":"Contacts","folders":[{"name":"Old","class":"IPF.Contact"}]}]}]})";

// Fixture giving each test its own temporary root. SetUp makes two profiles, Outlook (the default)
// and Work, and seeds only Outlook, so Work starts with no folders, items or categories.
class OutlookTool : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  // Declared after tmp because its initializer calls tmp.path(), and members initialize in
  // declaration order.
  std::string root = (tmp.path() / "root").string();

  void SetUp() override {
    ASSERT_EQ(mapistore({"init", "Outlook", "--default"}).exitCode, 0);
    ASSERT_EQ(mapistore({"init", "Work"}).exitCode, 0);
    testsupport::writeFile(tmp.path() / "seed.json", kSeed);
    // Import runs after both inits; on failure the tool's output is printed with the assertion.
    auto r = mapistore({"import", "Outlook", (tmp.path() / "seed.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }

  testsupport::ChildRun mapistore(std::vector<std::string> args) { return run("tarvio-mapistore", args); }
  testsupport::ChildRun outlook(std::vector<std::string> args) { return run("tarvio-outlook", args); }

  // Both tools get "--root" with the same directory, so tarvio-outlook sees the stores
  // tarvio-mapistore wrote. The caller's arguments follow those two.
  testsupport::ChildRun run(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(testsupport::binDir() / exe).string(), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, 60000);
  }

  // Writes to the same pref.json on every call, so each returned path holds only the latest text
  // and must be used before the next call.
  std::string prefFile(const std::string& text) {
    const auto p = tmp.path() / "pref.json";
    testsupport::writeFile(p, text);
    return p.string();
  }
};

TEST_F(OutlookTool, ListsProfilesFoldersAndCategories) {
  auto profiles = outlook({"profiles"});
  EXPECT_EQ(profiles.exitCode, 0);
  EXPECT_EQ(profiles.out, "Outlook\nWork\n");

  auto folders = outlook({"folders", "Outlook", "0x200"});
  ASSERT_EQ(folders.exitCode, 0) << folders.out;
  TJson list;
  ASSERT_TRUE(jsonParse(folders.out, list)) << folders.out;
  // The unnamed default store is reported as "Personal Folders", and its Contacts folder is the
  // default rather than an entry of the list.
  EXPECT_EQ(list["default"]["msgstore_name"], "Personal Folders");
  EXPECT_EQ(list["default"]["folder_name"], "Contacts");
  std::vector<std::string> names;
  for (const auto& f : list["list"]) names.push_back(f["msgstore_name"].get<std::string>() + "/" +
                                                     f["folder_name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Personal Folders/Family", "Archive/Contacts", "Archive/Old"}));
  // 0x200 is 512, so hex and decimal masks must give byte-identical output.
  EXPECT_EQ(outlook({"folders", "Outlook", "512"}).out, folders.out);

  auto groups = outlook({"groups", "Outlook", "512"});
  EXPECT_EQ(groups.exitCode, 0);
  // Union of both contacts' keywords in first-seen order: Work and Family from "a", then Club from
  // "b", with the shared Family listed once.
  EXPECT_EQ(groups.out, "[\"Work\",\"Family\",\"Club\"]\n");
  // Work was not seeded, so any mask yields an empty array.
  EXPECT_EQ(outlook({"groups", "Work", "0x400"}).out, "[]\n");
}

TEST_F(OutlookTool, ChecksAPhonesPreferences) {
  auto good = outlook({"check-pref", prefFile(R"({"general_profile":"Outlook","contact_method":0})")});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.out, "true\n");

  // Unknown profile, empty profile name and unparsable JSON all fail with exit 1. Only the tail is
  // checked because the tool may print a reason before "false".
  for (const char* bad : {R"({"general_profile":"Nope"})", R"({"general_profile":""})", "not json"}) {
    auto r = outlook({"check-pref", prefFile(bad)});
    EXPECT_EQ(r.exitCode, 1) << bad;
    // The size guard keeps substr from throwing on output shorter than six characters.
    EXPECT_TRUE(r.out.size() >= 6 && r.out.substr(r.out.size() - 6) == "false\n") << r.out;
  }
}

TEST_F(OutlookTool, BadArgumentsGiveUsageAndExitCode2) {
  // Each case is malformed at the argument level: a missing command, an unknown command or wrong
  // counts, a bare "0x", trailing letters, and 0x1FFFFFFFF, which needs 33 bits. All of these must
  // exit 2 with the usage.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"profiles", "extra"},
      {"folders", "Outlook"},
      {"folders", "Outlook", "0x"},
      {"groups", "Outlook", "12ab"},
      {"groups", "Outlook", "0x1FFFFFFFF"},
      {"check-pref"},
  };
  for (const auto& args : cases) {
    auto r = outlook(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.out;
    EXPECT_NE(r.out.find("usage: tarvio-outlook"), std::string::npos) << r.out;
  }
  // An unreadable pref file counts as bad input (2), while a well-formed call naming an unknown
  // profile fails at logon with 1.
  auto missing = outlook({"check-pref", (tmp.path() / "none.json").string()});
  EXPECT_EQ(missing.exitCode, 2);
  auto logon = outlook({"folders", "Nope", "512"});
  EXPECT_EQ(logon.exitCode, 1);
  EXPECT_NE(logon.out.find("logon to profile [Nope] failed"), std::string::npos) << logon.out;
}

// The lines of an output that are JSON objects, parsed.
std::vector<TJson> jsonLines(const std::string& out) {
  // Splits on newlines, with the last line ending at the string's end if it has no newline. Only
  // lines beginning with '{' that parse are kept, so plain messages and arrays are skipped.
  std::vector<TJson> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    TJson j;
    if (out[start] == '{' && jsonParse(out.substr(start, end - start), j)) lines.push_back(j);
    start = end + 1;
  }
  return lines;
}

TEST_F(OutlookTool, AddsAPhoneLoadReplyAsContactsAndLoadsThemBack) {
  // Slaves attach to masters by slave_id_master. Master 3 gets a name, a phone and an email.
  // Master 4 gets only an event dated 2015-02-30, which no calendar has, so 4 alone is rejected.
  testsupport::writeFile(tmp.path() / "reply.json", R"({"status":"S","msg":"","result":{
    "master":[{"_id":3,"deleted":0},{"_id":4,"deleted":0}],
    "slaves":[{"_id":10,"slave_id_master":3,"mimetype":"vnd.android.cursor.item/name","data2":"Zoë","data3":"Lee"},
              {"_id":11,"slave_id_master":4,"mimetype":"vnd.android.cursor.item/contact_event","data1":"2015-02-30","data2":"3"},
              {"_id":12,"slave_id_master":3,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"+49 30 1","data2":"2"},
              {"_id":13,"slave_id_master":3,"mimetype":"vnd.android.cursor.item/email_v2","data1":"z@x.org","data5":"1"}]}})");
  auto add = outlook({"contacts-add", "Work", (tmp.path() / "reply.json").string()});
  // One rejected record makes the whole run exit 1, yet the good record is still added.
  EXPECT_EQ(add.exitCode, 1) << add.out;  // one record has no valid date
  EXPECT_NE(add.out.find("record [4] was not added"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("is not a valid date"), std::string::npos) << add.out;
  // One JSON line per master in reply order, with _id as a string. The rejected one carries an
  // empty outlook_entryid.
  const auto added = jsonLines(add.out);
  ASSERT_EQ(added.size(), 2u) << add.out;
  EXPECT_EQ(added[0]["_id"], "3");
  EXPECT_FALSE(jsonStr(added[0], "outlook_entryid").empty());
  EXPECT_EQ(added[1]["_id"], "4");
  EXPECT_EQ(added[1]["outlook_entryid"], "");

  auto load = outlook({"contacts-load", "Work"});
  ASSERT_EQ(load.exitCode, 0) << load.out;
  const auto loaded = jsonLines(load.out);
  // One contact plus the loadAll summary line; "1 / 1" confirms record 4 was never stored.
  ASSERT_EQ(loaded.size(), 2u) << load.out;
  EXPECT_EQ(loaded[0]["Hash"], added[0]["Hash"]);
  // Subject is surname (data3), a comma, then given name (data2).
  EXPECT_EQ(loaded[0]["Subject"], "Lee, Zoë");
  EXPECT_EQ(loaded[0]["Values"]["outlook_entryid"], added[0]["outlook_entryid"]);
  EXPECT_EQ(loaded[1]["tag"], "loadAll");
  EXPECT_EQ(loaded[1]["msg"], "contacts load 1 / 1 OK");

  // With contact_method 3 the load prints only the summary and no items, yet still exits 0.
  auto disabled = outlook({"contacts-load", "Work", prefFile(R"({"general_profile":"Work","contact_method":3})")});
  EXPECT_EQ(disabled.exitCode, 0);
  EXPECT_EQ(disabled.out, R"({"tag":"loadAll","status":"S","msg":"contacts sync disabled","errors":null})"
                          "\n");
}

TEST_F(OutlookTool, ContactCommandsRejectBadInput) {
  // Missing profile, missing reply path and a surplus argument all exit 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"contacts-load"}, {"contacts-add", "Work"}, {"contacts-load", "Work", "a", "b"}}) {
    auto r = outlook(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.out;
  }
  EXPECT_EQ(outlook({"contacts-add", "Work", (tmp.path() / "none.json").string()}).exitCode, 2);
  // A top-level array, unparsable text and an object without master are each rejected with 2.
  for (const char* bad : {"[1,2]", "not json", R"({"slaves":[]})"}) {
    testsupport::writeFile(tmp.path() / "bad.json", bad);
    auto r = outlook({"contacts-add", "Work", (tmp.path() / "bad.json").string()});
    EXPECT_EQ(r.exitCode, 2) << bad << r.out;
  }
  EXPECT_EQ(outlook({"contacts-load", "Work", prefFile("not json")}).exitCode, 2);
  auto logon = outlook({"contacts-load", "Nope"});
  EXPECT_EQ(logon.exitCode, 1);
  EXPECT_NE(logon.out.find("logon to profile [Nope] failed"), std::string::npos) << logon.out;
  // Nothing was added by the rejected commands.
  auto load = outlook({"contacts-load", "Work"});
  EXPECT_EQ(jsonLines(load.out).size(), 1u) << load.out;
}

TEST_F(OutlookTool, AddsCalendarTaskAndNoteRepliesAndLoadsThemBack) {
  struct Case {
    const char* kind;
    const char* reply;
    const char* loadedMsg;
  };
  // Unlike the contacts reply, these carry master at the top level without a result wrapper.
  // Calendar record 6 has rrule_interval 0.
  const std::vector<Case> cases = {
      {"calendar",
       R"({"master":[{"_id":5,"title":"Standup","eventLocation":"","description":"","eventStatus":1,"allDay":0,
           "accessLevel":0,"availability":0,"hasAlarm":1,"rrule_type":1,"rrule_interval":1,"rrule_dow":42,
           "rrule_dom":-1,"rrule_wom":-1,"rrule_moy":-1,"rrule_occurrences":10,"rrule_until":"",
           "dtstart":1717401600000,"dtend":1717403400000,"deleted":0},
          {"_id":6,"title":"Bad","rrule_type":1,"rrule_interval":0,"rrule_dow":2,"dtstart":1717401600000,"dtend":1717403400000}],
          "slaves":[{"_id":20,"slave_id_master":5,"mimetype":"reminder","minutes":10}]})",
       "calendars load 1 / 1 OK"},
      {"tasks",
       R"({"master":[{"_id":7,"title":"Report","note":"a\nb","start_date":0,"due_date":1437955200000,"complete_date":0,
           "alert_time":0,"priority":2,"complete_percent":25,"status":1,"mileage":"","billing":"","company":"","iscomplete":0}],
          "slaves":[{"_id":21,"slave_id_master":7,"title":"Work"}]})",
       "tasks load 1 / 1 OK"},
      {"notes",
       R"({"master":[{"_id":8,"title":"Shopping","note":"milk\nbread"}],"slaves":[]})",
       "notes load 1 / 1 OK"},
  };
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    testsupport::writeFile(tmp.path() / "reply.json", c.reply);
    // Command names are the kind plus "-add" or "-load". The add's exit code is not checked here
    // because the calendar reply contains the rejected record 6.
    auto add = outlook({kind + "-add", "Work", (tmp.path() / "reply.json").string()});
    const auto added = jsonLines(add.out);
    ASSERT_FALSE(added.empty()) << kind << add.out;
    EXPECT_FALSE(jsonStr(added[0], "outlook_entryid").empty()) << kind << add.out;
    auto load = outlook({kind + "-load", "Work"});
    ASSERT_EQ(load.exitCode, 0) << kind << load.out;
    const auto loaded = jsonLines(load.out);
    // Exactly one item plus the summary: for calendar this shows record 6 was skipped.
    ASSERT_EQ(loaded.size(), 2u) << kind << load.out;
    EXPECT_EQ(loaded[0]["Hash"], added[0]["Hash"]) << kind << load.out;
    EXPECT_EQ(loaded[1]["msg"], c.loadedMsg) << kind;
  }
  // The calendar record the format cannot hold was not added.
  testsupport::writeFile(tmp.path() / "reply.json", cases[0].reply);
  // Re-adding the same calendar reply to check the rejection message for record 6.
  auto add = outlook({"calendar-add", "Work", (tmp.path() / "reply.json").string()});
  EXPECT_EQ(add.exitCode, 1) << add.out;
  EXPECT_NE(add.out.find("record [6] was not added"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("interval 0"), std::string::npos) << add.out;
  // A missing reply path exits 2.
  EXPECT_EQ(outlook({"notes-add", "Work"}).exitCode, 2);
}

// A series of all-day events with one occurrence changed on the phone: the
// phone names the occurrence by its date at 00:00 UTC, and Outlook reads it
// back by that name in every zone, so the fingerprint stays.
TEST_F(OutlookTool, AnAllDayOccurrenceChangedOnThePhoneReadsBackTheSame) {
  // The event lasts 86400000 ms, one day. The exception's dtstart equals its originalInstanceTime,
  // 259200000 ms (three days) after the series start, so it is the series' fourth daily
  // occurrence.
  testsupport::writeFile(tmp.path() / "reply.json", R"({"master":[{"_id":9,"title":"Holiday","eventLocation":"",
      "description":"","eventStatus":0,"allDay":1,"accessLevel":0,"availability":0,"hasAlarm":0,"rrule_type":0,
      "rrule_interval":1,"rrule_dow":-1,"rrule_dom":-1,"rrule_wom":-1,"rrule_moy":-1,"rrule_occurrences":10,
      "rrule_until":"","dtstart":1711324800000,"dtend":1711411200000,"deleted":0}],
    "slaves":[{"_id":30,"slave_id_master":9,"mimetype":"exception","title":"Moved","eventLocation":"","eventStatus":0,
      "allDay":1,"dtstart":1711584000000,"dtend":1711670400000,"availability":0,"originalInstanceTime":1711584000000,
      "originalAllDay":1}]})");
  const std::string prefs = prefFile(
      R"({"general_profile":"Work","calendar_method":0,"calendar_account":{"account_name":"My calendar","account_type":"LOCAL"}})");
  // Every zone adds the series again into the same root, so the loaded list grows and the copy
  // must be found by entry ID rather than position.
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"}) {
    SCOPED_TRACE(zone);
    // TZ applies to the children started in this iteration and is restored when it ends.
    testsupport::ScopedEnv tz("TZ", std::string(zone));
    auto add = outlook({"calendar-add", "Work", (tmp.path() / "reply.json").string()});
    const auto added = jsonLines(add.out);
    ASSERT_EQ(add.exitCode, 0) << add.out;
    ASSERT_EQ(added.size(), 1u) << add.out;
    auto load = outlook({"calendar-load", "Work", prefs});
    ASSERT_EQ(load.exitCode, 0) << load.out;
    const TJson* read = nullptr;
    const auto loaded = jsonLines(load.out);
    // Lines without Values, such as the summary, are passed over.
    for (const TJson& e : loaded)
      if (e.contains("Values") && e["Values"]["outlook_entryid"] == added[0]["outlook_entryid"]) read = &e;
    ASSERT_NE(read, nullptr) << load.out;
    EXPECT_EQ((*read)["Hash"], added[0]["Hash"]) << load.out;
  }
}

}  // namespace
