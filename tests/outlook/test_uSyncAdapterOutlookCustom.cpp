// The Outlook adapter base through the contacts kind: what loadAll takes
// (class and category filters, folders, unreadable rows and folders, a
// failing contents table, cancel), link dates, and the three commits against
// the real store (default folder, link refresh, the trash of the item's own
// store, failures that keep the link, cancel).

#include <algorithm>
#include <cmath>
#include <map>

#include "support/RawSqlite.h"
#include "support/outlook/OutlookAdapterFixture.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiProfile.h"

namespace {

using namespace outlooktest;

// Tests the Outlook contacts adapter against a seeded MAPI store. Each test seeds stores and
// folders as JSON, sets preferences, links in the sync database or faults, then calls loadAll or
// one of the three commits. It then checks the status JSON, the loaded entities, the store
// contents and the links. The free helpers build item JSON, read back each entity's name row as
// its surname, and build operation entities carrying one operation code. OutlookAdapterBase adds
// folder selection and a one-shot load of identities. OutlookAdapterDelete seeds and links four
// items across three stores before each deletion test.
std::string contact(const std::string& surname, const std::string& extra = "",
                    const std::string& cls = "IPM.Contact") {
  return R"({"class":")" + cls + R"(","props":{"PR_SURNAME":")" + surname + "\"" + (extra.empty() ? "" : "," + extra) +
         "}}";
}

// Gives n contacts with surnames prefix0 to prefix(n-1) and no surrounding brackets, so callers
// splice it into an items array; items(2, "a") gives surnames a0 and a1.
std::string items(int n, const std::string& prefix) {
  std::string s;
  // The comma goes before every item but the first, so the joined text stays a valid JSON list
  // body.
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + contact(prefix + std::to_string(i));
  return s;
}

// The surname of each loaded entity (its name row), in load order.
std::vector<std::string> loadedSurnames(TSyncAdapterCustom& a) {
  // Each entity adds exactly one string, an empty one when it has no name row, so indexes here
  // line up with Entities().
  std::vector<std::string> out;
  for (TSyncEntityCustom* e : a.Entities()) {
    std::string s;
    // If an entity had several name rows, the last one's data3 would win.
    for (const auto& row : e->Values()["slaves"])
      if (jsonStr(row, "mimetype") == "vnd.android.cursor.item/name") s = jsonStr(row, "data3");
    out.push_back(s);
  }
  return out;
}

// Relies on loadedSurnames keeping entity order, so the first matching index is the entity's
// index; gives null when no surname matches.
TSyncEntityCustom* bySurname(TSyncAdapterCustom& a, const std::string& surname) {
  const auto names = loadedSurnames(a);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == surname) return a.Entities().Items(static_cast<int>(i));
  return nullptr;
}

// The tests pass 1 to adds, 2 to updates and 3 or 5 to deletions; the same code goes on the master
// and on the name slave.
std::unique_ptr<TOperationEntity> operation(int code, const std::string& surname = "") {
  TJson slaves = TJson::array();
  // With an empty surname the slaves array stays empty and only the master carries the code.
  if (!surname.empty())
    slaves.push_back({{"mimetype", "vnd.android.cursor.item/name"}, {"data3", surname}, {"slave_operation", code}});
  TJson doc = {{"Values", {{"master", {{"master_operation", code}}}, {"slaves", slaves}}}};
  auto op = TEntityCustom::createFromDocument<TOperationEntity>(doc);
  // The subject mirrors the surname, empty when none was given.
  op->setSubject(surname);
  return op;
}

TJson status(const std::string& text) { return jsonParseObject(text); }

class OutlookAdapterBase : public OutlookAdapterTest {
 protected:
  // Replaces the whole selected list on each call and sets the all-folders flag true; the default
  // Contacts folder still loads alongside the listed ones, as the counting test shows.
  void select(std::initializer_list<std::pair<const char*, const char*>> folders) {
    TJson list = TJson::array();
    for (const auto& [store, path] : folders) list.push_back(selected(store, path));
    prefs->set(PREF_KEY_FOLDERALL[stContact], true);
    prefs->set(PREF_KEY_FOLDERS[stContact], list);
  }
  // The Outlook identities a load gives, in load order.
  std::vector<TSyncIdOutlook> loadedIds() {
    std::vector<TSyncIdOutlook> ids;
    // A fresh adapter on each call, so the ids reflect the store as it is now, before the test
    // adds any links.
    auto a = contacts();
    a->loadAll();
    for (TSyncEntityCustom* e : a->Entities()) ids.push_back(e->SyncIdOutlook());
    return ids;
  }
};

TEST_F(OutlookAdapterBase, ADisabledKindLoadsNothing) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(2, "a") + "]}]}]}");
  // Disabling the kind still yields status S, not an error, and nothing is read.
  prefs->setSyncMethod(stContact, 3);
  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["tag"], "loadAll");
  EXPECT_EQ(r["status"], "S");
  EXPECT_EQ(r["msg"], "contacts sync disabled");
  EXPECT_EQ(a->Entities().count(), 0);
}

TEST_F(OutlookAdapterBase, LoadsEveryClassThatContainsTheContactClass) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + contact("plain") + "," +
       contact("custom", "", "IPM.Contact.Custom") + "," + contact("note", "", "IPM.Note") + "," +
       contact("lower", "", "ipm.contact") + "]}]}]}");
  // IPM.Contact.Custom loads because it extends IPM.Contact; IPM.Note does not match, and neither
  // does lowercase ipm.contact, so the class test is case-sensitive.
  auto a = contacts();
  const TJson r = status(a->loadAll());
  // Rows of other classes are left out of both figures, so four rows give 2 / 2.
  EXPECT_EQ(r["msg"], "contacts load 2 / 2 OK");
  EXPECT_EQ(r["errors"], TJson::array());
  EXPECT_EQ(loadedSurnames(*a), (std::vector<std::string>{"plain", "custom"}));
}

TEST_F(OutlookAdapterBase, CategoryFilterMatrix) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" +
       contact("work", R"("PublicStrings:Keywords":["Work"])") + "," +
       contact("workshop", R"("PublicStrings:Keywords":["Club","Workshop"])") + "," +
       contact("lower", R"("PublicStrings:Keywords":["work"])") + "," + contact("none") + "," +
       contact("empty", R"("PublicStrings:Keywords":[])") + "]}]}]}");
  // groupAll turns category filtering on, groups lists the wanted names, groupNone also admits
  // items without categories, and loaded is the expected surnames in load order.
  struct Case {
    bool groupAll;
    TJson groups;
    bool groupNone;
    std::vector<std::string> loaded;
  };
  const std::vector<std::string> all = {"work", "workshop", "lower", "none", "empty"};
  // Matching is case-sensitive and not whole-name: Work matches the keyword Workshop but not work.
  // An empty keyword list counts as no category, just like a missing one.
  const std::vector<Case> cases = {
      {false, {"Work"}, false, all},
      {true, {"Work"}, false, {"work", "workshop"}},
      {true, {"Work"}, true, {"work", "workshop", "none", "empty"}},
      {true, {"Club", "work"}, false, {"workshop", "lower"}},
      {true, TJson::array(), true, {"none", "empty"}},
      // Selected categories with nothing selected: no category test at all,
      // so linked items never look deleted.
      {true, TJson::array(), false, all},
      {true, TJson(), false, all},
  };
  // A new adapter per case makes each load read the prefs set just above; the failure message
  // prints the case.
  for (const auto& c : cases) {
    prefs->set(PREF_KEY_GROUPALL[stContact], c.groupAll);
    prefs->set(PREF_KEY_GROUPS[stContact], c.groups);
    prefs->set(PREF_KEY_GROUP_NONE[stContact], c.groupNone);
    auto a = contacts();
    a->loadAll();
    EXPECT_EQ(loadedSurnames(*a), c.loaded) << c.groupAll << " " << c.groups.dump() << " " << c.groupNone;
  }
}

TEST_F(OutlookAdapterBase, CountsOverAllFoldersAgainstTheLastFolder) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(3, "d") +
       R"(],"folders":[{"name":"Family","class":"IPF.Contact","items":[)" + items(5, "f") + "]}]}]}]}");
  // Only Family is listed, yet the default Contacts folder loads too, giving 3 + 5 items.
  select({{"Personal Folders", "Contacts/Family"}});
  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "S");
  // The first figure counts entities over both folders (3 + 5 = 8); the second is the last
  // folder's total, 5. The final progress report carries the same pair.
  EXPECT_EQ(r["msg"], "contacts load 8 / 5 OK");
  EXPECT_EQ(a->Entities().count(), 8);
  ASSERT_FALSE(window.progress.empty());
  const TJson last = window.progress.back();
  EXPECT_EQ(last["ProgressType"], 0);
  EXPECT_EQ(last["ProgressData"]["count"], 8);
  EXPECT_EQ(last["ProgressData"]["max"], 5);
  EXPECT_EQ(last["ProgressData"]["syncside"], 0);
}

TEST_F(OutlookAdapterBase, AnUnreadableRowOrFolderIsRecordedNotLost) {
  // A PNG signature plus four bytes, hex-encoded, stored as the contact photo of the item named
  // png, which the test expects to be unreadable.
  const std::string png = mapi::toHex(std::string("\x89PNG\r\n\x1a\n0000", 12));
  std::string list = items(4, "a") + R"(,{"class":"IPM.Contact","props":{"PR_SURNAME":"png"},"attachments":[)" +
                     R"({"props":{"PR_ATTACHMENT_CONTACTPHOTO":true,"PR_ATTACH_DATA_BIN":{"hex":")" + png +
                     R"("}}}]},)" + items(5, "b");
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + list +
       R"(],"folders":[{"name":"Locked","class":"IPF.Contact"}]}]}]})");
  // Opening Locked fails, so any identity in that folder reports unread, even an entry id the
  // store never held.
  mapi::setFault(env, "Outlook", mapi::fromHex(folderId("Personal Folders", "Contacts/Locked")), mapi::FAULT_OPEN);
  select({{"Personal Folders", "Contacts/Locked"}});

  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "S");
  // Nine of the ten rows in the default folder load and exactly one error entry is recorded, yet
  // the status stays S.
  EXPECT_EQ(r["msg"], "contacts load 9 / 10 OK");
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0]["status"], "E");
  EXPECT_TRUE(startsWith(jsonStr(r["errors"][0], "msg"), "exception: "));

  std::string pngId;
  for (const auto& item : folderItems("Personal Folders", "Contacts"))
    if (jsonStr(item["props"], "PR_SURNAME") == "png") pngId = jsonStr(item, "entryid");
  // Identity built by hand from the png item's store, folder and entry ids with date 0.
  TSyncIdOutlook unread{"Outlook", storeId("Personal Folders"), folderId("Personal Folders", "Contacts"), pngId, 0};
  EXPECT_TRUE(a->isOutlookUnread(unread));
  TSyncIdOutlook inLocked{"Outlook", storeId("Personal Folders"), folderId("Personal Folders", "Contacts/Locked"),
                          "00AA", 0};
  EXPECT_TRUE(a->isOutlookUnread(inLocked));
  // A loaded entity's identity is the readable control case.
  TSyncIdOutlook readable = a->Entities().Items(0)->SyncIdOutlook();
  EXPECT_FALSE(a->isOutlookUnread(readable));
}

// A message whose stored properties are damaged (cut short in the store's
// file) used to fail the whole contents table, and with it the kind, on every
// run. It is now an unread item: reported and logged by its entry id, never
// taken as deleted, while the others load with their links.
TEST_F(OutlookAdapterBase, ADamagedItemIsReportedAndTheOthersLoad) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(3, "d") + "]}]}]}");
  const std::vector<TSyncIdOutlook> ids = loadedIds();
  ASSERT_EQ(ids.size(), 3u);
  // Items are linked to phone records 0, 1 and 2 in load order, so the survivors' links can be
  // checked after the damage.
  for (size_t i = 0; i < ids.size(); ++i) db.addLink(stContact, ids[i], phoneId(std::to_string(i)));
  {
    // The row id is the top 27 bits of the entry id's last four bytes (little-endian).
    const std::string raw = mapi::fromHex(ids[1].entryid);
    // E.g. last bytes 40 01 00 00 give nid 0x140, and the row id is 0x140 >> 5 = 10.
    uint32_t nid = 0;
    for (int i = 0; i < 4; ++i) nid |= uint32_t(static_cast<unsigned char>(raw[raw.size() - 4 + i])) << (8 * i);
    // Opens the profile's SQLite file directly and cuts the last three bytes from that row's
    // props; exactly one row must change, or the wrong item was targeted.
    testsupport::RawSqlite store(env.profileFile("Outlook").string());
    EXPECT_EQ(store.exec("UPDATE messages SET props = substr(props, 1, length(props) - 3) WHERE id = " +
                         std::to_string(nid >> 5) + ";"),
              SQLITE_OK);
    EXPECT_EQ(store.changes(), 1);
  }

  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "S") << r.dump();
  // Two of three load, and the single error names the damaged entry id.
  EXPECT_EQ(r["msg"], "contacts load 2 / 3 OK");
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_NE(jsonStr(r["errors"][0], "msg").find(ids[1].entryid), std::string::npos) << r.dump();
  EXPECT_EQ(loadedSurnames(*a), (std::vector<std::string>{"d0", "d2"}));
  // d2 still gets its link to phone record 2, so the damaged row does not shift the others' links.
  EXPECT_EQ(bySurname(*a, "d2")->SyncIdAndroid().itemid, "2");
  EXPECT_TRUE(a->isOutlookUnread(ids[1]));
  // The damaged entry id appears in exactly one error-level log line.
  const auto errorsLogged = adapterLog(llError);
  EXPECT_EQ(std::count_if(errorsLogged.begin(), errorsLogged.end(),
                          [&](const std::string& l) { return l.find(ids[1].entryid) != std::string::npos; }),
            1);
}

TEST_F(OutlookAdapterBase, AFailingContentsTableEndsTheLoadButKeepsWhatLoaded) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(3, "d") +
       R"(],"folders":[{"name":"Family","class":"IPF.Contact","items":[)" + items(2, "f") + "]}]}]}]}");
  select({{"Personal Folders", "Contacts/Family"}});
  TSyncIdOutlook linked;
  {
    // A first load, before the fault is set, captures d1's real identity for the link.
    auto first = contacts();
    first->loadAll();
    linked = bySurname(*first, "d1")->SyncIdOutlook();
  }
  db.addLink(stContact, linked, phoneId("41"));
  // Reading Family's contents table now fails, which ends the whole load with status E and no
  // errors list.
  mapi::setFault(env, "Outlook", mapi::fromHex(folderId("Personal Folders", "Contacts/Family")),
                 mapi::FAULT_CONTENTS);

  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "E");
  EXPECT_TRUE(startsWith(jsonStr(r, "msg"), "contacts EXCEPTION: ")) << r.dump();
  EXPECT_TRUE(r["errors"].is_null());
  // Default-folder items read before the failure stay loaded with their links applied: d1 keeps
  // record 41.
  EXPECT_EQ(loadedSurnames(*a), (std::vector<std::string>{"d0", "d1", "d2"}));
  EXPECT_EQ(bySurname(*a, "d1")->SyncIdAndroid().itemid, "41");
}

TEST_F(OutlookAdapterBase, CancelDuringLoadAppliesNoLinks) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(3, "d") + "]}]}]}");
  TSyncIdOutlook first;
  {
    auto a = contacts();
    a->loadAll();
    first = a->Entities().Items(0)->SyncIdOutlook();
  }
  db.addLink(stContact, first, phoneId("7"));
  // Cancel fires on the next window query; the load stops after one entity, and that entity's
  // existing link is not applied.
  window.cancelAt = window.queries + 1;
  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "CANCELLED");
  // A cancelled load reports an empty message and logs loadAll CANCELLED at info level.
  EXPECT_EQ(r["msg"], "");
  EXPECT_EQ(a->Entities().count(), 1);
  EXPECT_FALSE(a->Entities().Items(0)->SyncIdAndroid().isAssigned());
  const auto lines = adapterLog(llInfo);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "loadAll CANCELLED"), lines.end());
}

TEST_F(OutlookAdapterBase, ALinkIsModifiedUnlessItsDateRoundsToTheSameMillisecond) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(3, "d") + "]}]}]}");
  const std::vector<TSyncIdOutlook> ids = loadedIds();
  // One millisecond as a fraction of a day, since these dates are day-based doubles: 1 /
  // 86,400,000.
  const double ms = 1.0 / 86400000.0;
  TSyncIdOutlook same = ids[0], near = ids[1], other = ids[2];
  // A shift of 0.4 ms rounds to the same millisecond as the stored date, but a whole 1 ms does
  // not, so only the third link reads as modified.
  near.date += 0.4 * ms;
  other.date += 1.0 * ms;
  db.addLink(stContact, same, phoneId("1"));
  db.addLink(stContact, near, phoneId("2"));
  db.addLink(stContact, other, phoneId("3"));

  auto a = contacts();
  a->loadAll();
  std::vector<std::pair<std::string, bool>> got;
  for (TSyncEntityCustom* e : a->Entities()) got.emplace_back(e->SyncIdAndroid().itemid, e->isModified());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"1", false}, {"2", false}, {"3", true}}));
  // An unchanged link leaves the Android _sync_id empty.
  EXPECT_TRUE(a->Entities().Items(0)->SyncIdAndroid()._sync_id.empty());
}

TEST_F(OutlookAdapterBase, AnAddGoesToTheDefaultFolderOfTheDefaultStore) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","folders":[{"name":"Family","class":"IPF.Contact"}]}]},
              {"name":"Second","folders":[{"name":"Contacts"}]}]})");
  select({{"Personal Folders", "Contacts/Family"}, {"Second", "Contacts"}});
  // A stale link of the same phone record to another item is replaced.
  db.addLink(stContact, {"Outlook", "AA", "BB", "CC", 1.0}, phoneId("5"));

  auto a = contacts();
  auto op = operation(1, "Added");
  op->setSyncIdAndroid(phoneId("5"));
  // Phone record 5 already has a link, to an unrelated Outlook id.
  a->operationAdd(std::move(op));
  EXPECT_EQ(a->commitAdd(), "");
  EXPECT_TRUE(a->OperationsAdd().Items(0)->isCommitted());
  // The item goes to Contacts of the default store, although only Family and Second are selected.
  EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"Added"}));
  EXPECT_TRUE(surnames("Personal Folders", "Contacts/Family").empty());
  EXPECT_TRUE(surnames("Second", "Contacts").empty());

  const TSyncDatabaseEntity link = db.findByAndroid(stContact, phoneId("5"));
  ASSERT_TRUE(link.isAssigned());
  EXPECT_EQ(link.SyncIdOutlook.storeid, storeId("Personal Folders"));
  EXPECT_EQ(link.SyncIdOutlook.folderid, folderId("Personal Folders", "Contacts"));
  EXPECT_EQ(link.SyncIdOutlook.entryid, jsonStr(folderItems("Personal Folders", "Contacts")[0], "entryid"));
  // The stale link to AA/BB/CC no longer exists after the add.
  EXPECT_FALSE(db.findByOutlook(stContact, {"Outlook", "AA", "BB", "CC", 1.0}, "phone-1").isAssigned());

  // Loading it back gives the date the link holds: not modified.
  auto b = contacts();
  b->loadAll();
  ASSERT_EQ(b->Entities().count(), 1);
  EXPECT_EQ(b->Entities().Items(0)->SyncIdAndroid().itemid, "5");
  EXPECT_FALSE(b->Entities().Items(0)->isModified());
}

TEST_F(OutlookAdapterBase, AnUpdateWritesTheItemAndRefreshesTheLinkDate) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + contact("Old") + "]}]}]}");
  auto a = contacts();
  a->loadAll();
  TSyncIdOutlook id = a->Entities().Items(0)->SyncIdOutlook();
  // A date of 1.0 is set on purpose, so the refresh after the commit is visible.
  id.date = 1.0;
  db.addLink(stContact, id, phoneId("9"));

  auto op = operation(2, "New");
  op->setSyncIdOutlook(id);
  op->setSyncIdAndroid(phoneId("9"));
  a->operationUpdate(std::move(op));
  a->commitUpdate();
  EXPECT_TRUE(a->OperationsUpdate().Items(0)->isCommitted());
  EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"New"}));

  auto b = contacts();
  b->loadAll();
  EXPECT_EQ(b->Entities().Items(0)->SyncIdAndroid().itemid, "9");
  EXPECT_FALSE(b->Entities().Items(0)->isModified());
  // The link's date was replaced by the saved item's date, which is why the reload sees no change.
  EXPECT_NE(db.findByAndroid(stContact, phoneId("9")).SyncIdOutlook.date, 1.0);
}

class OutlookAdapterDelete : public OutlookAdapterBase {
 protected:
  // Seeds home in default Contacts, outside in Other, second in Second and kept in NoTrash, whose
  // Deleted Items cannot be opened. All four are loaded and linked while Other is still selected.
  void SetUp() override {
    OutlookAdapterBase::SetUp();
    seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + contact("home") +
         R"(],"folders":[{"name":"Other","class":"IPF.Contact","items":[)" + contact("outside") +
         R"(]}]}]},{"name":"Second","folders":[{"name":"Contacts","items":[)" + contact("second") +
         R"(]}]},{"name":"NoTrash","folders":[{"name":"Contacts","items":[)" + contact("kept") + "]}]}]}");
    mapi::setFault(env, "Outlook", mapi::fromHex(folderId("NoTrash", "Deleted Items")), mapi::FAULT_OPEN);
    select({{"Second", "Contacts"}, {"NoTrash", "Contacts"}, {"Personal Folders", "Contacts/Other"}});
    auto a = contacts();
    a->loadAll();
    for (const char* s : {"home", "outside", "second", "kept"}) {
      ids[s] = bySurname(*a, s)->SyncIdOutlook();
      db.addLink(stContact, ids[s], phoneId(s));
    }
    // "Other" leaves the folder set.
    select({{"Second", "Contacts"}, {"NoTrash", "Contacts"}});
    connection.reset();
  }

  // The default code 3 deletes; the operation carries the item's loaded identity and its phone
  // record.
  std::unique_ptr<TOperationEntity> deletion(const std::string& which, int code = 3) {
    auto op = operation(code, which);
    op->setSyncIdOutlook(ids[which]);
    op->setSyncIdAndroid(phoneId(which));
    return op;
  }
  // True while the phone record still has a link.
  bool linked(const std::string& which) { return db.findByAndroid(stContact, phoneId(which)).isAssigned(); }

  std::map<std::string, TSyncIdOutlook> ids;
};

TEST_F(OutlookAdapterDelete, MovesTheItemToTheTrashOfItsOwnStore) {
  auto a = contacts();
  a->operationDelete(deletion("second"));
  a->commitDelete();
  EXPECT_TRUE(a->OperationsDelete().Items(0)->isCommitted());
  EXPECT_TRUE(surnames("Second", "Contacts").empty());
  // The item lands in Second's own Deleted Items with its entry id unchanged, not in the default
  // store's trash.
  const TJson trash = folderItems("Second", "Deleted Items");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(jsonStr(trash[0], "entryid"), ids["second"].entryid);
  EXPECT_TRUE(folderItems("Personal Folders", "Deleted Items").empty());
  EXPECT_FALSE(linked("second"));
  // The commit of deletions ends with a report of 1 of 1.
  EXPECT_EQ(window.progress.back()["ProgressData"]["count"], 1);
  EXPECT_EQ(window.progress.back()["ProgressData"]["max"], 1);
}

TEST_F(OutlookAdapterDelete, TheOperationCodeDecidesNotThePolicy) {
  // An ignored deletion is only marked done.
  {
    auto a = contacts();
    // Code 5 is queued directly through AddEntity, not through operationDelete.
    a->OperationsDelete().AddEntity(deletion("home", 5));
    a->commitDelete();
    EXPECT_TRUE(a->OperationsDelete().Items(0)->isCommitted());
    EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"home"}));
    EXPECT_TRUE(linked("home"));
  }
  // A policy outside the known values keeps the deletion, and it is carried out.
  prefs->set(PREF_KEY_DELETE[stContact], 7);
  auto a = contacts();
  a->operationDelete(deletion("home"));
  // Policy 7 leaves the queued code at 3.
  EXPECT_EQ(a->OperationsDelete().Items(0)->Operation(), 3);
  a->commitDelete();
  EXPECT_TRUE(a->OperationsDelete().Items(0)->isCommitted());
  EXPECT_TRUE(surnames("Personal Folders", "Contacts").empty());
  EXPECT_FALSE(linked("home"));
}

TEST_F(OutlookAdapterDelete, AFolderOutsideTheSetOrNoTrashFailsAndKeepsTheLink) {
  auto a = contacts();
  a->operationDelete(deletion("outside"));
  a->operationDelete(deletion("kept"));
  // outside's folder has left the set and NoTrash's trash cannot be opened, so both fail, neither
  // item moves and both links stay.
  a->commitDelete();
  EXPECT_FALSE(a->OperationsDelete().Items(0)->isCommitted());
  EXPECT_FALSE(a->OperationsDelete().Items(1)->isCommitted());
  EXPECT_EQ(surnames("Personal Folders", "Contacts/Other"), (std::vector<std::string>{"outside"}));
  EXPECT_EQ(surnames("NoTrash", "Contacts"), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(linked("outside"));
  EXPECT_TRUE(linked("kept"));
}

TEST_F(OutlookAdapterBase, WithoutLogonNothingLoadsAndNothingCommits) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + items(2, "a") + "]}]}]}");
  // A new connection that never logged on replaces the fixture's one.
  connection = std::make_unique<TOutlookConnection>();
  auto a = contacts();
  const TJson r = status(a->loadAll());
  EXPECT_EQ(r["status"], "E");
  EXPECT_EQ(r["msg"], "contacts EXCEPTION: mapi not logon");
  // The add fails too, and the store still holds only the two seeded items.
  a->operationAdd(operation(1, "x"));
  a->commitAdd();
  EXPECT_FALSE(a->OperationsAdd().Items(0)->isCommitted());
  EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"a0", "a1"}));
}

TEST_F(OutlookAdapterBase, AFailedSaveLeavesTheItemAndTheLinkAsTheyWere) {
  // The item's save fault makes writing it back fail.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact",)"
       R"("props":{"PR_SURNAME":"Old"},"fault":["save"]}]}]}]})");
  auto a = contacts();
  a->loadAll();
  TSyncIdOutlook id = a->Entities().Items(0)->SyncIdOutlook();
  db.addLink(stContact, id, phoneId("3"));
  auto op = operation(2, "New");
  op->setSyncIdOutlook(id);
  op->setSyncIdAndroid(phoneId("3"));
  a->operationUpdate(std::move(op));
  a->commitUpdate();
  EXPECT_FALSE(a->OperationsUpdate().Items(0)->isCommitted());
  EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"Old"}));
  // The link's date still equals the loaded one, so a failed save does not refresh it.
  EXPECT_EQ(db.findByAndroid(stContact, phoneId("3")).SyncIdOutlook.date, id.date);
}

TEST_F(OutlookAdapterBase, CancelAfterTheFirstOfThreeAdds) {
  auto a = contacts();
  for (const char* s : {"one", "two", "three"}) {
    auto op = operation(1, s);
    op->setSyncIdAndroid(phoneId(s));
    a->operationAdd(std::move(op));
  }
  // Cancel fires on the next query: the first add commits, and the other two stay uncommitted with
  // no links.
  window.cancelAt = window.queries + 1;
  a->commitAdd();
  std::vector<bool> committed;
  for (TOperationEntity* op : a->OperationsAdd()) committed.push_back(op->isCommitted());
  EXPECT_EQ(committed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(surnames("Personal Folders", "Contacts"), (std::vector<std::string>{"one"}));
  EXPECT_TRUE(db.findByAndroid(stContact, phoneId("one")).isAssigned());
  EXPECT_FALSE(db.findByAndroid(stContact, phoneId("two")).isAssigned());
  const int before = window.queries;
  // Both queues are empty at this point.
  a->commitUpdate();
  a->commitDelete();
  EXPECT_EQ(window.queries, before);  // empty queues ask nothing
  const auto lines = adapterLog(llInfo);
  // A cancelled commit logs commitAdd CANCELLED at info level.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "commitAdd CANCELLED"), lines.end());
}

}  // namespace
