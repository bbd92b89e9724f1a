// The preferences window's folder and category lists on the message-store
// stand-in, compared as exact JSON text.

#include "support/outlook/OutlookFixture.h"
#include "outlook/uGlobalOutlook.h"

namespace {

// The default store's Contacts tree holds each case the list must sort out: a plain contact
// folder, a contact folder under a note folder, a class in lower case, a class with a further
// suffix, a non-ASCII name, and a contact folder under Deleted Items. A second store, Archive, has
// its own Contacts root.
constexpr const char* kTree = R"({"stores":[
 {"default":true,"folders":[
   {"name":"Contacts","folders":[
     {"name":"Family","class":"IPF.Contact"},
     {"name":"Clients","class":"IPF.Contact"},
     {"name":"Memos","class":"IPF.Note","folders":[{"name":"Inner","class":"IPF.Contact"}]},
     {"name":"lower","class":"ipf.contact"},
     {"name":"Custom","class":"IPF.Contact.Custom"},
     {"name":"Fam\u00edlia \u65e5\u672c","class":"IPF.Contact"}]},
   {"name":"Deleted Items","folders":[{"name":"Old Contacts","class":"IPF.Contact"}]}]},
 {"name":"Archive","folders":[{"name":"Contacts","folders":[{"name":"Old","class":"IPF.Contact"}]}]}]})";

// Builds the expected JSON text item by item. Each test then states the whole answer of
// loadAllFolders, so a change in field order or escaping shows as a mismatch.
class FolderListTest : public OutlookTest {
 protected:
  // One folder item as the list writes it; the names are given already escaped.
  std::string item(const std::string& store, const std::string& path, const std::string& escapedStore,
                   const std::string& escapedFolder) {
    // Entry ids come from the fixture's storeId and folderId for the same store and path, so the
    // expected text follows whatever ids the seeded tree got.
    return R"({"msgstore_name":")" + escapedStore + R"(","msgstore_entryid":")" + storeId(store) +
           R"(","folder_name":")" + escapedFolder + R"(","folder_entryid":")" + folderId(store, path) + R"("})";
  }
  std::string item(const std::string& store, const std::string& path) {
    // The folder name is the last path segment. For "Contacts/Memos/Inner", rfind gives 14 and the
    // name is "Inner"; a path without a slash, such as "Contacts", is its own name.
    return item(store, path, store, path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
  }
};

TEST_F(FolderListTest, ListsEveryContactFolderOfEveryStoreButTheDefault) {
  seed(kTree);
  TOutlookConnection c;
  c.logon("Outlook");
  const std::string def = "Personal Folders";
  const std::string expected =
      R"({"default":)" + item(def, "Contacts") + R"(,"list":[)" + item(def, "Contacts/Family") + "," +
      item(def, "Contacts/Clients") + "," + item(def, "Contacts/Memos/Inner") + "," + item(def, "Contacts/lower") +
      "," + item(def, "Contacts/Fam\u00edlia \u65e5\u672c", def, R"(Fam\u00edlia \u65e5\u672c)") + "," +
      item("Archive", "Contacts") + "," + item("Archive", "Contacts/Old") + "]}";
  // 0x200 is 512, the number the error log shows for the Contacts root when it cannot be opened.
  EXPECT_EQ(c.loadAllFolders(0x200), expected);
  EXPECT_TRUE(lines(0, llError).empty()) << ::testing::PrintToString(lines(0, llError));
}

// Each fault marks an open that fails: one subfolder, a whole store, and one store's Contacts
// root. The walk logs each failure and goes on, so A, C and the Fine store still appear.
TEST_F(FolderListTest, StoresAndFoldersThatCannotBeOpenedAreLoggedAndTheRestWalked) {
  seed(R"({"stores":[
   {"default":true,"folders":[{"name":"Contacts","folders":[
     {"name":"A","class":"IPF.Contact"},{"name":"B","class":"IPF.Contact","fault":["open"]},
     {"name":"C","class":"IPF.Contact"}]}]},
   {"name":"Broken","fault":["open"]},
   {"name":"NoContacts","folders":[{"name":"Contacts","fault":["open"]}]},
   {"name":"Fine","folders":[{"name":"Contacts","folders":[{"name":"X","class":"IPF.Contact"}]}]}]})");
  TOutlookConnection c;
  c.logon("Outlook");
  const std::string def = "Personal Folders";
  const std::string expected = R"({"default":)" + item(def, "Contacts") + R"(,"list":[)" + item(def, "Contacts/A") +
                               "," + item(def, "Contacts/C") + "," + item("Fine", "Contacts") + "," +
                               item("Fine", "Contacts/X") + "]}";
  EXPECT_EQ(c.loadAllFolders(0x200), expected);

  const auto errors = lines(0, llError);
  // The three lines come in walk order: the default store's subfolders first, then the other
  // stores in the order they were seeded.
  ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(startsWith(errors[0], "Open sub folder failed: "));
  EXPECT_TRUE(startsWith(errors[1], "Open msgstore Broken failed: "));
  EXPECT_TRUE(startsWith(errors[2], "Open root folder (512) from msgstore NoContacts failed: "));
}

// With 0x20 the test checks the walk's debug lines rather than its result. Each line names the
// store, the folder, its class and a number.
TEST_F(FolderListTest, DeletedItemsIsVisitedButNotDescendedInto) {
  seed(kTree);
  TOutlookConnection c;
  c.logon("Outlook");
  c.loadAllFolders(0x20);
  const auto debug = linesOf("uGlobalOutlook");
  std::vector<std::string> visited;
  for (const auto& e : debug)
    if (e.level == llDebug) visited.push_back(e.msg);
  auto has = [&](const std::string& line) {
    return std::find(visited.begin(), visited.end(), line) != visited.end();
  };
  EXPECT_TRUE(has("load folder: Personal Folders, Deleted Items, IPF.Note, 8"));
  EXPECT_TRUE(has("load folder: Personal Folders, Contacts, IPF.Contact, 512"));
  EXPECT_TRUE(has("load folder: Personal Folders, Inbox, IPF.Note, 2"));
  EXPECT_TRUE(has("load folder: Personal Folders, Memos, IPF.Note, 1"));
  EXPECT_TRUE(has("load folder: Archive, Deleted Items, IPF.Note, 8"));
  // No debug line mentions Old Contacts: the walk opened Deleted Items itself but none of its
  // subfolders.
  for (const auto& line : visited) EXPECT_EQ(line.find("Old Contacts"), std::string::npos) << line;
}

TEST_F(FolderListTest, WithoutALogonBothListsAreEmpty) {
  TOutlookConnection never;
  TOutlookConnection failed;
  failed.logon("Nope");
  // One connection never logged on, and the other's logon to an unknown profile failed. Both must
  // give empty results and one error line per call.
  for (TOutlookConnection* c : {&never, &failed}) {
    // Error lines are counted from this point, so each pass sees only its own connection's two
    // lines.
    const size_t from = lineCount();
    EXPECT_EQ(c->loadAllFolders(0x200), R"({"default":null,"list":[]})");
    EXPECT_EQ(c->loadAllGroups(0x200), "[]");
    const auto errors = lines(from, llError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(startsWith(errors[0], "loadAllFolders failed: "));
    EXPECT_TRUE(startsWith(errors[1], "loadAllGroups failed: "));
  }
}

TEST_F(FolderListTest, AMissingDefaultFolderGivesANullDefault) {
  // Only the default store's Contacts root fails to open.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","fault":["open"]}]}]})");
  TOutlookConnection c;
  c.logon("Outlook");
  // A missing default root empties the whole answer, not only "default". It logs one
  // loadAllFolders error rather than a line per folder.
  EXPECT_EQ(c.loadAllFolders(0x200), R"({"default":null,"list":[]})");
  ASSERT_EQ(lines(0, llError).size(), 1u);
  EXPECT_TRUE(startsWith(lines(0, llError)[0], "loadAllFolders failed: "));
}

// Keywords of the Contacts folder's items are taken in item order. Duplicates are dropped by exact
// text, so "work" and "Work" both stay. A repeat within one item counts once, and items with no
// keywords or an empty list add nothing.
TEST_F(FolderListTest, CategoriesAreListedOnceInOrderOfFirstUse) {
  seed(R"({"stores":[{"default":true,"folders":[
    {"name":"Contacts","items":[
      {"class":"IPM.Contact","props":{"PR_SURNAME":"a","PublicStrings:Keywords":["Work","Family"]}},
      {"class":"IPM.Contact","props":{"PR_SURNAME":"b"}},
      {"class":"IPM.Contact","props":{"PR_SURNAME":"c","PublicStrings:Keywords":[]}},
      {"class":"IPM.Contact","props":{"PR_SURNAME":"d","PublicStrings:Keywords":["Family","work"]}},
      {"class":"IPM.Contact","props":{"PR_SURNAME":"e","PublicStrings:Keywords":["Work","Fr\u00fcnde","Work"]}}],
     "folders":[{"name":"Sub","class":"IPF.Contact","items":[
      {"class":"IPM.Contact","props":{"PR_SURNAME":"f","PublicStrings:Keywords":["Elsewhere"]}}]}]},
    {"name":"Calendar","items":[
      {"class":"IPM.Appointment","props":{"PR_SUBJECT":"x","PublicStrings:Keywords":["Holiday"]}}]}]}]})");
  TOutlookConnection c;
  c.logon("Outlook");
  // "Elsewhere" from the Sub contact folder is absent, so only the folder itself is read.
  // "Holiday" from the Calendar item is absent too.
  EXPECT_EQ(c.loadAllGroups(0x200), R"(["Work","Family","work","Fr\u00fcnde"])");
  // With 0x400 the only category is the appointment's; with 0x2000 none is found.
  EXPECT_EQ(c.loadAllGroups(0x400), R"(["Holiday"])");
  EXPECT_EQ(c.loadAllGroups(0x2000), "[]");
  EXPECT_TRUE(lines(0, llError).empty());
}

}  // namespace
