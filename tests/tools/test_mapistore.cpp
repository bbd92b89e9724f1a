// tarvio-mapistore as a child process: init, import, export, profiles, and
// the round trip export -> import into a new profile -> export.

#include <gtest/gtest.h>

#include "base/uJson.h"
#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace {

using testsupport::runChild;

class MapistoreTool : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::string root = (tmp.path() / "root").string();

  testsupport::ChildRun tool(std::vector<std::string> args) {
    std::vector<std::string> argv{(testsupport::binDir() / "tarvio-mapistore").string(), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, 60000);
  }

  TJson exportJson(const std::string& profile) {
    auto r = tool({"export", profile});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    TJson j;
    EXPECT_TRUE(jsonParse(r.out, j)) << r.out;
    return j;
  }

  // The description with every "entryid" removed.
  static TJson withoutIds(TJson j) {
    if (j.is_object()) {
      j.erase("entryid");
      for (auto& [k, v] : j.items()) v = withoutIds(v);
    } else if (j.is_array()) {
      for (auto& v : j) v = withoutIds(v);
    }
    return j;
  }
};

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
  ASSERT_EQ(tool({"init", "Outlook", "--default"}).exitCode, 0);
  testsupport::writeFile(tmp.path() / "seed.json", kSeed);
  auto imp = tool({"import", "Outlook", (tmp.path() / "seed.json").string()});
  ASSERT_EQ(imp.exitCode, 0) << imp.out;
  EXPECT_NE(imp.out.find("5 items imported"), std::string::npos) << imp.out;

  TJson first = exportJson("Outlook");
  ASSERT_EQ(first["stores"].size(), 2u);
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
  EXPECT_EQ(props["PR_MOBILE_TELEPHONE_NUMBER"], "+49 30 1234");
  EXPECT_EQ(props["PublicStrings:Keywords"], TJson::parse(R"(["Friends","Work"])"));
  EXPECT_EQ(props["PR_LAST_MODIFICATION_TIME"]["time"], "2024-05-10T08:30:00.123Z");
  EXPECT_EQ(props["Tarvio:0x0001"], "5D41402ABC4B2A76");
  EXPECT_EQ(props["Task:0x8102"], 0.25);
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
  EXPECT_EQ(jsonWriteIndented(withoutIds(second)), jsonWriteIndented(withoutIds(first)));

  auto list = tool({"profiles"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out, "Outlook\t(default)\nCopy\n");
}

TEST_F(MapistoreTool, BadInputIsRejectedWithoutWriting) {
  ASSERT_EQ(tool({"init", "Outlook"}).exitCode, 0);
  TJson before = exportJson("Outlook");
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
    testsupport::writeFile(tmp.path() / "bad.json", text);
    auto r = tool({"import", "Outlook", (tmp.path() / "bad.json").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
  EXPECT_EQ(exportJson("Outlook"), before);

  EXPECT_EQ(tool({"import", "Nobody", (tmp.path() / "bad.json").string()}).exitCode, 1);
  EXPECT_EQ(tool({"export", "Nobody"}).exitCode, 1);
  EXPECT_EQ(tool({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(tool({}).exitCode, 2);
}

}  // namespace
