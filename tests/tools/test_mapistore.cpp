// tarvio-mapistore as a child process: init, import, export, profiles, the
// round trip export -> import into a new profile -> export, and the changes
// of one item (set, delete).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace {

using testsupport::runChild;

// Each test gets a fresh temporary directory, and every tool run works on a store root inside it,
// so tests never share a store.
class MapistoreTool : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  // root is declared after tmp and is initialised from it, so the members must keep this order.
  std::string root = (tmp.path() / "root").string();

  testsupport::ChildRun tool(std::vector<std::string> args) {
    // Every run is given --root ahead of the command's own arguments.
    std::vector<std::string> argv{(testsupport::binDir() / "tarvio-mapistore").string(), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, 60000);
  }

  // Failures here are EXPECTs, so on a bad run this returns a default TJson. The caller's own
  // checks then fail on it, instead of the test stopping at this point.
  TJson exportJson(const std::string& profile) {
    auto r = tool({"export", profile});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    TJson j;
    EXPECT_TRUE(jsonParse(r.out, j)) << r.out;
    return j;
  }

  // Every item of the description, in the order export gives them.
  static std::vector<TJson> items(const TJson& description) {
    std::vector<TJson> out;
    std::function<void(const TJson&)> walk = [&](const TJson& folder) {
      for (const TJson& item : folder["items"]) out.push_back(item);
      for (const TJson& sub : folder["folders"]) walk(sub);
    };
    for (const TJson& store : description["stores"])
      for (const TJson& folder : store["folders"]) walk(folder);
    return out;
  }
  // The items whose PR_SUBJECT or PR_DISPLAY_NAME is that text.
  static std::vector<TJson> named(const TJson& description, const std::string& subject) {
    std::vector<TJson> out;
    for (const TJson& item : items(description))
      if (item["props"].value("PR_SUBJECT", TJson()) == subject ||
          item["props"].value("PR_DISPLAY_NAME", TJson()) == subject)
        out.push_back(item);
    return out;
  }

  // The description with every "entryid" removed.
  static TJson withoutIds(TJson j) {
    // The recursion works on the copy taken by value, so the caller's description is unchanged.
    // Entry ids differ between profiles, which is why the round trip compares descriptions without
    // them.
    if (j.is_object()) {
      j.erase("entryid");
      for (auto& [k, v] : j.items()) v = withoutIds(v);
    } else if (j.is_array()) {
      for (auto& v : j) v = withoutIds(v);
    }
    return j;
  }
};

// The seed holds five items: Ann, Locked and Kin in Contacts and its Family subfolder, Buy milk in
// Notes, and Done in a second store. The keys mix known names, hex tags, named properties by set
// and number, arrays, times, a float, hex binary, explicitly typed values, an attachment and an
// item with a fault list.
constexpr const char* kSeed = R"({"stores":[
 {"default":true,"folders":[
   {"name":"Contacts","items":[
     {"class":"IPM.Contact","props":{
       "PR_GIVEN_NAME":"Ann","PR_SURNAME":"L\u00e9e","0x3A1C001F":"+49 30 1234",
       "Address:0x8083":"ann@example.org","PublicStrings:Keywords":["Friends","Work"],
       "PR_BIRTHDAY":{"time":"1980-05-04T22:00:00.000Z"},"Tarvio:0x1":"5D41402ABC4B2A76",
       "Address:0x8015":true,"Task:0x8102":0.25,"Address:0x8006":32791,
       "PR_LAST_MODIFICATION_TIME":{"time":"2024-05-10T08:30:00.123Z"},
       "Common:0x8539":[],"PR_BODY":"line 1\r\nline 2","PR_RTF_COMPRESSED":{"hex":"00FF10"},
       "PublicStrings:Custom":{"type":"PT_I8","value":7},
       "Address:0x8005":{"type":"PT_STRING8","value":"Lee, Ann"}},
      "attachments":[{"props":{"PR_ATTACH_FILENAME":"a.jpg","PR_ATTACH_DATA_BIN":{"hex":"FFD8FFE0"},
                               "PR_ATTACHMENT_CONTACTPHOTO":true}}]},
     {"class":"IPM.Contact.Custom","fault":["open"],"props":{"PR_SURNAME":"Locked"}}],
    "folders":[{"name":"Family","class":"IPF.Contact","items":[
      {"class":"IPM.Contact","props":{"PR_SURNAME":"Kin"}}]}]},
   {"name":"Notes","items":[{"class":"IPM.StickyNote","props":{"PR_SUBJECT":"Buy milk"}}]}]},
 {"name":"Archive","folders":[{"name":"Old","class":"IPF.Task","items":[
   {"class":"IPM.Task","props":{"PR_SUBJECT":"Done","Task:0x811C":true}}]}]}]})";

TEST_F(MapistoreTool, ExportImportExportRoundTrip) {
  // --default makes Outlook the default profile, which the profiles listing at the end shows.
  ASSERT_EQ(tool({"init", "Outlook", "--default"}).exitCode, 0);
  testsupport::writeFile(tmp.path() / "seed.json", kSeed);
  auto imp = tool({"import", "Outlook", (tmp.path() / "seed.json").string()});
  ASSERT_EQ(imp.exitCode, 0) << imp.out;
  EXPECT_NE(imp.out.find("5 items imported"), std::string::npos) << imp.out;

  TJson first = exportJson("Outlook");
  ASSERT_EQ(first["stores"].size(), 2u);
  // The default store comes back as "Personal Folders", although the seed gives it no name.
  EXPECT_EQ(first["stores"][0]["name"], "Personal Folders");
  EXPECT_EQ(first["stores"][0]["default"], true);
  EXPECT_EQ(first["stores"][1]["name"], "Archive");
  // Folders imported by name land in the standard tree.
  const TJson* contacts = nullptr;
  for (const auto& f : first["stores"][0]["folders"])
    if (f["name"] == "Contacts") contacts = &f;
  ASSERT_NE(contacts, nullptr);
  EXPECT_EQ((*contacts)["class"], "IPF.Contact");
  ASSERT_EQ((*contacts)["items"].size(), 2u);
  const TJson& ann = (*contacts)["items"][0];
  EXPECT_EQ(ann["entryid"].get<std::string>().size(), 48u);
  const TJson& props = ann["props"];
  // Export writes a property under its known name when one exists. The seed's 0x3A1C001F returns
  // as PR_MOBILE_TELEPHONE_NUMBER, and Tarvio:0x1 returns as Tarvio:0x0001 with four hex digits.
  EXPECT_EQ(props["PR_MOBILE_TELEPHONE_NUMBER"], "+49 30 1234");
  EXPECT_EQ(props["PublicStrings:Keywords"], TJson::parse(R"(["Friends","Work"])"));
  EXPECT_EQ(props["PR_LAST_MODIFICATION_TIME"]["time"], "2024-05-10T08:30:00.123Z");
  EXPECT_EQ(props["Tarvio:0x0001"], "5D41402ABC4B2A76");
  EXPECT_EQ(props["Task:0x8102"], 0.25);
  // The PT_I8 and PT_STRING8 wrappers survive, so a value's explicit type outlives the import.
  EXPECT_EQ(props["PublicStrings:Custom"]["type"], "PT_I8");
  EXPECT_EQ(props["Address:0x8005"]["type"], "PT_STRING8");
  EXPECT_EQ(ann["attachments"][0]["props"]["PR_ATTACHMENT_CONTACTPHOTO"], true);
  EXPECT_EQ((*contacts)["items"][1]["fault"], TJson::parse(R"(["open"])"));
  EXPECT_EQ((*contacts)["folders"][0]["items"][0]["props"]["PR_SURNAME"], "Kin");

  // Into a new profile and out again: the same description, entry ids aside.
  testsupport::writeFile(tmp.path() / "first.json", jsonWrite(first));
  ASSERT_EQ(tool({"init", "Copy"}).exitCode, 0);
  auto again = tool({"import", "Copy", (tmp.path() / "first.json").string()});
  ASSERT_EQ(again.exitCode, 0) << again.out;
  TJson second = exportJson("Copy");
  // The descriptions are compared as indented text, so a failure shows the difference line by
  // line.
  EXPECT_EQ(jsonWriteIndented(withoutIds(second)), jsonWriteIndented(withoutIds(first)));

  auto list = tool({"profiles"});
  EXPECT_EQ(list.exitCode, 0);
  // Copy was made without --default, so it is listed without the mark.
  EXPECT_EQ(list.out, "Outlook\t(default)\nCopy\n");
}

TEST_F(MapistoreTool, BadInputIsRejectedWithoutWriting) {
  ASSERT_EQ(tool({"init", "Outlook"}).exitCode, 0);
  // This snapshot, taken before any bad import, is compared at the end to show that nothing was
  // written.
  TJson before = exportJson("Outlook");
  // In the fifth case, folder A's item is valid and the error lies in folder B. If import wrote
  // anything before checking everything, that valid item would change the final export. The
  // birthday case uses a date that does not exist.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "not JSON"},
      {R"({"folders":[]})", "expected {\"stores\""},
      {R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{"PR_NO_SUCH":"x"}}]}]}]})",
       "props.PR_NO_SUCH: unknown property key"},
      {R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{"PR_BIRTHDAY":{"time":"2015-02-30T00:00:00Z"}}}]}]}]})",
       "is not a time"},
      {R"({"stores":[{"default":true,"folders":[{"name":"A","items":[{"class":"IPM.Note"}]},{"name":"B","items":[{"class":"IPM.Note","props":{"PR_SUBJECT":5}}]}]}]})",
       "folders[1].items[0].props.PR_SUBJECT: expected a string"},
      {R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"props":{}}]}]}]})", "needs a \"class\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // The same file is overwritten for each case. After the loop it still holds the last case,
    // which is what the Nobody import below is given.
    testsupport::writeFile(tmp.path() / "bad.json", text);
    auto r = tool({"import", "Outlook", (tmp.path() / "bad.json").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
  EXPECT_EQ(exportJson("Outlook"), before);

  // An unknown profile exits with 1, like bad input. An unknown command or no command at all exits
  // with 2.
  EXPECT_EQ(tool({"import", "Nobody", (tmp.path() / "bad.json").string()}).exitCode, 1);
  EXPECT_EQ(tool({"export", "Nobody"}).exitCode, 1);
  EXPECT_EQ(tool({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(tool({}).exitCode, 2);
}

// Two items in different folders share the subject Twice, so that naming by subject is ambiguous.
// The contact is named Ann Lee through PR_DISPLAY_NAME.
constexpr const char* kEditSeed = R"({"stores":[{"default":true,"folders":[
 {"name":"Contacts","items":[
   {"class":"IPM.Contact","props":{"PR_DISPLAY_NAME":"Ann Lee","PR_GIVEN_NAME":"Ann",
     "PublicStrings:Custom":{"type":"PT_I8","value":7},
     "PR_LAST_MODIFICATION_TIME":{"time":"2024-05-10T08:30:00.123Z"}}}]},
 {"name":"Calendar","items":[
   {"class":"IPM.Appointment","props":{"PR_SUBJECT":"Dentist","NPR_APPT_LOCATION":"Smile Clinic",
     "NPR_APPT_BUSYSTATUS":2}}]},
 {"name":"Tasks","items":[
   {"class":"IPM.Task","props":{"PR_SUBJECT":"Renew passport"}},
   {"class":"IPM.Task","props":{"PR_SUBJECT":"Twice"}}]},
 {"name":"Notes","items":[{"class":"IPM.StickyNote","props":{"PR_SUBJECT":"Twice"}}]}]}]})";

class MapistoreEdit : public MapistoreTool {
 protected:
  // Every test in this fixture starts from kEditSeed imported into the default profile Outlook.
  void SetUp() override {
    ASSERT_EQ(tool({"init", "Outlook", "--default"}).exitCode, 0);
    testsupport::writeFile(tmp.path() / "seed.json", kEditSeed);
    ASSERT_EQ(tool({"import", "Outlook", (tmp.path() / "seed.json").string()}).exitCode, 0);
  }
  TJson only(const std::string& subject) {
    // Each call exports anew, so it sees the latest set. It flags the test unless exactly one item
    // matches, and returns a default TJson when none does.
    const std::vector<TJson> found = named(exportJson("Outlook"), subject);
    EXPECT_EQ(found.size(), 1u) << subject;
    return found.empty() ? TJson() : found[0];
  }
};

// Properties set by name or by key on an item named by its subject (a
// contact's display name) or by its entry id: text as given, other types as
// export writes them, a named property of no known type in the type the item
// holds.
// The item's modification time moves on, as when its user saves it.
TEST_F(MapistoreEdit, SetChangesOneProperty) {
  // This snapshot serves at the end to check that set neither added nor removed an item.
  const TJson before = exportJson("Outlook");
  struct Case {
    std::vector<std::string> args;
    const char* subject;
    const char* key;  // as export writes it
    TJson expected;
  };
  // Names set through an NPR_ name come back under the key export writes, for example
  // NPR_APPT_LOCATION as Appointment:0x8208. Text "42" for a text property stays the string "42".
  // "9" for the PT_I8 property keeps its type, and "1" for the busy status becomes the integer 1.
  const Case cases[] = {
      {{"Ann Lee", "PR_MOBILE_TELEPHONE_NUMBER", "+49 170 1234567"}, "Ann Lee", "PR_MOBILE_TELEPHONE_NUMBER",
       "+49 170 1234567"},
      {{"Ann Lee", "PR_GIVEN_NAME", "42"}, "Ann Lee", "PR_GIVEN_NAME", "42"},
      {{"Ann Lee", "PublicStrings:Custom", "9"}, "Ann Lee", "PublicStrings:Custom",
       TJson::parse(R"({"type":"PT_I8","value":9})")},
      {{"Dentist", "NPR_APPT_LOCATION", "Smile Clinic, 2nd floor"}, "Dentist", "Appointment:0x8208",
       "Smile Clinic, 2nd floor"},
      {{"Dentist", "NPR_APPT_BUSYSTATUS", "1"}, "Dentist", "Appointment:0x8205", 1},
      {{"Dentist", "NPR_CATEGORIES", R"(["Family","Work"])"}, "Dentist", "PublicStrings:Keywords",
       TJson::parse(R"(["Family","Work"])")},
      {{"Renew passport", "NPR_TASK_DUEDATE", R"({"time":"2026-03-01T00:00:00.000Z"})"}, "Renew passport",
       "Task:0x8105", TJson::parse(R"({"time":"2026-03-01T00:00:00.000Z"})")},
  };
  // The cases run one after another on the same store, and each checks only its own key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"set", "Outlook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(only(c.subject)["props"][c.key], c.expected);
  }
  // After the sets, Ann's modification time no longer holds the seeded value.
  EXPECT_NE(only("Ann Lee")["props"]["PR_LAST_MODIFICATION_TIME"]["time"], "2024-05-10T08:30:00.123Z");

  // By entry id, in either case: of two items with one subject, only that one.
  const std::vector<TJson> twice = named(exportJson("Outlook"), "Twice");
  ASSERT_EQ(twice.size(), 2u);
  // The entry id is lowercased to show that matching by entry id ignores case.
  std::string id = twice[1]["entryid"];
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto r = tool({"set", "Outlook", id, "PR_BODY", "second line\r\nthird"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::vector<TJson> after = named(exportJson("Outlook"), "Twice");
  // Only the item named by that id gained the body. Its namesake has none.
  EXPECT_FALSE(after[0]["props"].contains("PR_BODY"));
  EXPECT_EQ(after[1]["props"]["PR_BODY"], "second line\r\nthird");
  // The item count is unchanged, so set added no item.
  EXPECT_EQ(items(exportJson("Outlook")).size(), items(before).size());
}

// Every key export shows is one set takes: each property of an item set
// again to the value export shows (a text property's text) leaves the item
// as it was, types included.
TEST_F(MapistoreTool, SetTakesEveryKeyExportShows) {
  ASSERT_EQ(tool({"init", "Outlook", "--default"}).exitCode, 0);
  testsupport::writeFile(tmp.path() / "seed.json", kSeed);
  ASSERT_EQ(tool({"import", "Outlook", (tmp.path() / "seed.json").string()}).exitCode, 0);
  // ann() exports anew on each call and finds the item by its given name, returning a default
  // TJson if it is missing.
  auto ann = [&] {
    for (const TJson& item : items(exportJson("Outlook")))
      if (item["props"].value("PR_GIVEN_NAME", TJson()) == "Ann") return item;
    return TJson();
  };
  const TJson before = ann();
  ASSERT_TRUE(before.is_object());
  const TJson& props = before["props"];
  // This guards against the loop below passing because it had nothing to set.
  ASSERT_GE(props.size(), 14u);
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (it.key() == "PR_LAST_MODIFICATION_TIME") continue;  // every save moves it on
    const TJson& v = it.value();
    // Plain strings and the text inside a PT_STRING8 or PT_UNICODE wrapper are passed as text.
    // Every other value is passed as its JSON text, for example {"type":"PT_I8","value":7} or
    // true.
    const bool typedText = v.is_object() && (v.value("type", "") == "PT_STRING8" || v.value("type", "") == "PT_UNICODE");
    const std::string value = v.is_string() ? v.get<std::string>() : typedText ? v["value"].get<std::string>() : jsonWrite(v);
    // The item is named by its entry id, so the lookup does not depend on a subject or display
    // name.
    const auto r = tool({"set", "Outlook", before["entryid"], it.key(), value});
    EXPECT_EQ(r.exitCode, 0) << it.key() << "\n" << r.out;
  }
  TJson after = ann()["props"], expected = props;
  after.erase("PR_LAST_MODIFICATION_TIME");
  expected.erase("PR_LAST_MODIFICATION_TIME");
  // Apart from the modification time, the item must be exactly as before, types included.
  EXPECT_EQ(jsonWriteIndented(after), jsonWriteIndented(expected));
}

// properties lists each name set takes with the key export shows for it and
// the form of its value; a name from the list sets the property export shows
// under that key.
TEST_F(MapistoreEdit, PropertiesListsTheNamesSetTakes) {
  const auto list = tool({"properties"});
  ASSERT_EQ(list.exitCode, 0) << list.out;
  std::map<std::string, std::pair<std::string, std::string>> listed;  // name -> key, value form
  std::istringstream lines(list.out);
  // Each line of output reads as a name, then a key, then the rest of the line as the value form.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, key, form;
    words >> name >> key;
    // std::ws skips the blanks after the key, so a form that holds spaces is kept whole.
    std::getline(words >> std::ws, form);
    listed[name] = {key, form};
  }
  // A PR_ name is listed with itself as its key.
  EXPECT_EQ(listed["PR_GIVEN_NAME"], std::make_pair(std::string("PR_GIVEN_NAME"), std::string("text")));
  EXPECT_EQ(listed["NPR_CATEGORIES"].second, R"(["text",...])");
  EXPECT_EQ(listed["NPR_APPT_BUSYSTATUS"].second, "integer");
  const struct {
    const char* name;
    const char* subject;
    const char* value;
    TJson expected;
  } cases[] = {
      {"NPR_APPT_STARTDATE", "Dentist", R"({"time":"2026-01-07T15:00:00.000Z"})",
       TJson::parse(R"({"time":"2026-01-07T15:00:00.000Z"})")},
      {"NPR_TASK_COMPLETE", "Renew passport", "true", true},
      {"NPR_CONTACT_EMAILEMAILADDRESS", "Ann Lee", "ann@example.org", "ann@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this guard, listed[c.name] below would insert an empty entry and check against an
    // empty key.
    ASSERT_TRUE(listed.count(c.name));
    const auto r = tool({"set", "Outlook", c.subject, c.name, c.value});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The result is looked up under the key the list gives for the name, not under the name
    // itself.
    EXPECT_EQ(only(c.subject)["props"][listed[c.name].first], c.expected);
  }
}

TEST_F(MapistoreEdit, DeleteRemovesOneItem) {
  const size_t count = items(exportJson("Outlook")).size();
  // Renew passport is the only item with that subject, so the subject alone names it.
  auto r = tool({"delete", "Outlook", "Renew passport"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(named(exportJson("Outlook"), "Renew passport").empty());

  // The first of the two Twice items is deleted by entry id. The second must survive.
  const std::string id = named(exportJson("Outlook"), "Twice")[0]["entryid"];
  r = tool({"delete", "Outlook", id});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const TJson after = exportJson("Outlook");
  ASSERT_EQ(named(after, "Twice").size(), 1u);
  EXPECT_NE(named(after, "Twice")[0]["entryid"], id);
  // count - 2 shows that each delete removed exactly one item.
  EXPECT_EQ(items(after).size(), count - 2);
}

// An item, a property or a value the store cannot take: a message that says
// which, exit code 1 (2 for a command that lacks its arguments), and the
// store as it was.
TEST_F(MapistoreEdit, BadEditsChangeNothing) {
  const TJson before = exportJson("Outlook");
  const std::vector<TJson> twice = named(before, "Twice");
  ASSERT_EQ(twice.size(), 2u);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> messages;
  };
  // The ambiguous delete must show both entry ids and both folder paths, store name first. A
  // command lacking arguments exits with 2 rather than 1.
  const Case cases[] = {
      {{"set", "Outlook", "Nobody", "PR_SUBJECT", "x"}, 1,
       {"no item of [Outlook] has the subject or entry id [Nobody]"}},
      {{"delete", "Outlook", "Nobody"}, 1, {"no item of [Outlook] has the subject or entry id [Nobody]"}},
      {{"delete", "Outlook", "Twice"}, 1,
       {"2 items of [Outlook] have the subject [Twice]; name one by its entry id", twice[0]["entryid"],
        twice[1]["entryid"], "Personal Folders/Tasks\n", "Personal Folders/Notes\n"}},
      {{"set", "Outlook", "Dentist", "PR_NO_SUCH", "x"}, 1,
       {"unknown property [PR_NO_SUCH]", "tarvio-mapistore properties lists every name"}},
      {{"set", "Outlook", "Dentist", "NPR_APPT_START", R"({"time":"2026-01-07T15:00:00.000Z"})"}, 1,
       {"unknown property [NPR_APPT_START]", "did you mean NPR_APPT_STARTDATE?"}},
      {{"set", "Outlook", "Dentist", "Appointment:0x820D", "tomorrow"}, 1, {"Appointment:0x820D: a time is {"}},
      {{"set", "Outlook", "Dentist", "NPR_APPT_BUSYSTATUS", "busy"}, 1, {"NPR_APPT_BUSYSTATUS: expected an integer"}},
      {{"set", "Outlook", "Dentist", "NPR_CATEGORIES", "Work"}, 1, {"NPR_CATEGORIES: expected an array of strings"}},
      {{"delete", "Nobody", "Dentist"}, 1, {"profile [Nobody] does not exist"}},
      {{"set", "Outlook", "Dentist", "NPR_APPT_LOCATION"}, 2, {"set needs a profile, an item, a property and a value"}},
      {{"delete", "Outlook"}, 2, {"delete needs a profile and an item"}},
  };
  for (const Case& c : cases) {
    // Each case is traced by its last argument.
    SCOPED_TRACE(c.args.back());
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
  }
  // None of these failing commands may leave a change in the store.
  EXPECT_EQ(exportJson("Outlook"), before);
}

// An unknown property name is answered with the known names nearest to it,
// case aside; a name far from all of them gets no suggestion.
TEST_F(MapistoreEdit, UnknownNameSuggestsTheNearest) {
  const struct {
    const char* typed;
    const char* suggestion;  // "" for none
  } cases[] = {
      {"NPR_APPT_LOCATON", "did you mean NPR_APPT_LOCATION?\n"},
      {"PR_SUBJET", "did you mean PR_SUBJECT?\n"},
      {"npr_task_duedat", "did you mean NPR_TASK_DUEDATE?\n"},
      {"FAVOURITE_COLOUR", ""},
  };
  // Matching ignores case: the lowercase npr_task_duedat is still answered with NPR_TASK_DUEDATE.
  // FAVOURITE_COLOUR is far from every known name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto r = tool({"set", "Outlook", "Dentist", c.typed, "x"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("unknown property [") + c.typed + "]"), std::string::npos) << r.out;
    // An empty suggestion means the output must contain no "did you mean" at all.
    if (*c.suggestion)
      EXPECT_NE(r.out.find(c.suggestion), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out.find("did you mean"), std::string::npos) << r.out;
  }
}

}  // namespace
