// The Outlook connection on the message-store stand-in: logon, the folder
// sets per kind from the preferences, lookups, the preference check, the
// profile list, and connections used from several threads at once.

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "support/outlook/OutlookFixture.h"
#include "core/uGlobalPref.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiTags.h"
#include "support/DrainLoop.h"

namespace {

constexpr const char* kStores = R"({"stores":[
 {"default":true,"folders":[
   {"name":"Contacts","folders":[{"name":"Family","class":"IPF.Contact"}]},
   {"name":"Calendar","folders":[{"name":"Work","class":"IPF.Appointment"}]}]},
 {"name":"Second","folders":[
   {"name":"Contacts","folders":[{"name":"Shared","class":"IPF.Contact"},{"name":"Private","class":"IPF.Contact"}]}]},
 {"name":"Third","folders":[{"name":"Contacts","folders":[{"name":"Team","class":"IPF.Contact"}]}]},
 {"name":"Locked","folders":[{"name":"Contacts","folders":[{"name":"Old","class":"IPF.Contact"}]}]},
 {"name":"NoTrash","folders":[{"name":"Contacts","folders":[{"name":"Kept","class":"IPF.Contact"}]}]}]})";

// Fixture for TOutlookConnection over the seeded stores, with open faults set so the error paths
// of openFolders can be reached.
class OutlookConnectionTest : public OutlookTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first; seed comes next, and the faults follow it, because storeId and
    // folderId can only name stores and folders once they are seeded.
    OutlookTest::SetUp();
    seed(kStores);
    // Opening Second/Contacts/Private fails, while the rest of Second still opens.
    fault("Second", "Contacts/Private");
    // NoTrash opens, but its trash folder does not.
    fault("NoTrash", "Deleted Items");
    // The whole Locked store fails to open. The fault is keyed by the store's id bytes, decoded
    // from the hex text that storeId returns.
    mapi::setFault(env, "Outlook", mapi::fromHex(storeId("Locked")), mapi::FAULT_OPEN);
    // Maps each store's id text to its display name, so describe can print "Store/Folder" without
    // asking the connection.
    for (const char* s : {"Personal Folders", "Second", "Third", "Locked", "NoTrash"}) storeNames[storeId(s)] = s;
  }

  // Makes opening the folder at path in store fail; the id text is decoded to bytes as the fault
  // keys expect.
  void fault(const std::string& store, const std::string& path) {
    mapi::setFault(env, "Outlook", mapi::fromHex(folderId(store, path)), mapi::FAULT_OPEN);
  }

  // "Store/Folder" for each record.
  std::vector<std::string> describe(const TAryMapiFolders& folders) {
    std::vector<std::string> out;
    // An id missing from storeNames is inserted by operator[] and prints as "/Folder" with an
    // empty store part.
    for (const auto& f : folders) out.push_back(storeNames[f.msgstore_entryid] + "/" + f.display_name);
    return out;
  }

  // Store id text to display name, filled in SetUp.
  std::map<std::string, std::string> storeNames;
};

TEST_F(OutlookConnectionTest, LogonToAProfileRegistersThePhotoHashProperty) {
  TOutlookConnection c;
  // Before logon there is no session, and the photo hash property is not yet a named property.
  EXPECT_EQ(c.MapiSession(), nullptr);
  EXPECT_FALSE(c.photoHashProp().isNamed());
  c.logon("Outlook");
  ASSERT_NE(c.MapiSession(), nullptr);
  EXPECT_TRUE(c.MapiSession()->active());
  EXPECT_EQ(c.Profile(), "Outlook");
  // Logon turns the photo hash property into the connection's named property definition.
  EXPECT_EQ(c.photoHashProp(), mapi::NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH);
  TOutlookConnection notLoggedOn;
  // A connection that never logged on keeps the unnamed definition, even though another connection
  // has logged on.
  EXPECT_FALSE(notLoggedOn.photoHashProp().isNamed());
  // A good logon writes no log line.
  EXPECT_TRUE(lines().empty());

  TOutlookConnection byPrefs;
  // The preference form of logon takes the profile from general_profile.
  byPrefs.logon(TJson{{"general_profile", "Outlook"}});
  EXPECT_EQ(byPrefs.Profile(), "Outlook");
}

// An unknown profile does not throw. It logs one line naming the profile and leaves a session
// object that is inactive. After that, openFolders throws, while the lookups return empty results.
TEST_F(OutlookConnectionTest, UnknownProfileLeavesAnInactiveSessionAndLaterCallsFailCleanly) {
  TOutlookConnection c;
  c.logon("Nope");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(startsWith(lines()[0], "logon EXCEPTION: "));
  EXPECT_NE(lines()[0].find("Nope"), std::string::npos);
  EXPECT_EQ(c.Profile(), "");
  ASSERT_NE(c.MapiSession(), nullptr);
  EXPECT_FALSE(c.MapiSession()->active());
  EXPECT_THROW(c.openFolders(), std::exception);
  EXPECT_TRUE(c.getFolders(stContact).empty());
  EXPECT_FALSE(c.getMsgStore(storeId("Personal Folders")).mapi_msgstore);
}

TEST_F(OutlookConnectionTest, NoOutlookRaisesToTheCaller) {
  // An empty OutlookInfo stands for a machine without Outlook.
  env.writeOutlookInfo(mapi::OutlookInfo{});
  TOutlookConnection c;
  try {
    c.logon("Outlook");
    FAIL() << "logon returned";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No Outlook installed.");
  }
  // Unlike the unknown-profile case, no session object is left behind.
  EXPECT_EQ(c.MapiSession(), nullptr);
  EXPECT_EQ(c.Profile(), "");
  EXPECT_THROW(c.openFolders(), std::exception);
}

// mapiClient stays empty while the default mail client is standard. It names Outlook only after
// setDefaultMailClient picks another client, and the session is still active then.
TEST_F(OutlookConnectionTest, OutlookIsChosenAsMapiClientOnlyWhenAnotherIsTheDefault) {
  TOutlookConnection standard;
  standard.logon("Outlook");
  EXPECT_EQ(standard.MapiSession()->mapiClient(), "");

  setDefaultMailClient("Other Mail");
  TOutlookConnection other;
  other.logon("Outlook");
  EXPECT_EQ(other.MapiSession()->mapiClient(), "Microsoft Outlook");
  EXPECT_TRUE(other.MapiSession()->active());
}

// One openFolders case. Contacts and calendars are "Store/Folder" texts in the order getFolders
// returns them.
struct OpenCase {
  std::string name;
  std::function<TJson()> prefs;
  std::vector<std::string> contacts;
  std::vector<std::string> calendars;
  std::vector<std::string> stores;  // opened stores, in order; each has its trash unless listed in noTrash
  std::vector<std::string> noTrash;
  std::vector<std::string> errors;  // beginnings of the error lines, in order
  std::vector<std::string> unopened;  // contact folders that could not be opened
};

// Each case logs on anew and opens folders from its preferences. It then checks every kind's
// folder set, the opened stores and their trash folders, the stores left unopened, the error lines
// and the unopened contact folders.
TEST_F(OutlookConnectionTest, OpenFoldersBuildsEachKindsFolderSetFromThePreferences) {
  const std::string def = "Personal Folders";
  // Builds the three contact preferences: method, the folderall switch and the selected folders.
  auto contactPrefs = [](int method, bool all, TJson folders) {
    return TJson{{"contact_method", method}, {"contact_folderall", all}, {"contact_folders", std::move(folders)}};
  };
  const std::vector<std::string> defaultsOnly = {def + "/Contacts"};
  const std::vector<std::string> defaultCalendar = {def + "/Calendar"};

  const std::vector<OpenCase> cases = {
      {"no preferences", [] { return TJson(); }, defaultsOnly, defaultCalendar, {def}, {}, {}, {}},
      {"selected folder of the default store follows the default folder",
       [&] { return contactPrefs(0, true, {selected(def, "Contacts/Family")}); },
       {def + "/Contacts", def + "/Family"}, defaultCalendar, {def}, {}, {}, {}},
      {"the default folder itself is not added twice",
       [&] { return contactPrefs(1, true, {selected(def, "Contacts"), selected(def, "Contacts/Family")}); },
       {def + "/Contacts", def + "/Family"}, defaultCalendar, {def}, {}, {}, {}},
      {"folders in two further stores open each store once",
       [&] {
         // The default contact folder comes first, then the selections in preference order. Second
         // is opened once although it is selected twice, so the opened stores are def, Second and
         // Third.
         TJson p = contactPrefs(0, true,
                                {selected("Second", "Contacts/Shared"), selected("Third", "Contacts/Team"),
                                 selected("Second", "Contacts")});
         // Calendars take the same rule under their own keys. The result is def/Calendar, then
         // Second/Calendar, then def/Work.
         p["calendar_method"] = 1;
         p["calendar_folderall"] = true;
         p["calendar_folders"] = {selected("Second", "Calendar"), selected(def, "Calendar/Work")};
         return p;
       },
       {def + "/Contacts", "Second/Shared", "Third/Team", "Second/Contacts"},
       {def + "/Calendar", "Second/Calendar", def + "/Work"},
       {def, "Second", "Third"}, {}, {}, {}},
      {"mode 2 ignores the selection", [&] { return contactPrefs(2, true, {selected(def, "Contacts/Family")}); },
       defaultsOnly, defaultCalendar, {def}, {}, {}, {}},
      {"mode 3 ignores the selection", [&] { return contactPrefs(3, true, {selected("Second", "Contacts/Shared")}); },
       defaultsOnly, defaultCalendar, {def}, {}, {}, {}},
      {"folderall false ignores the selection",
       [&] { return contactPrefs(0, false, {selected("Second", "Contacts/Shared")}); }, defaultsOnly,
       defaultCalendar, {def}, {}, {}, {}},
      {"a store that cannot be opened",
       [&] { return contactPrefs(0, true, {selected("Locked", "Contacts/Old"), selected(def, "Contacts/Family")}); },
       {def + "/Contacts", def + "/Family"}, defaultCalendar, {def}, {},
       {"openFolders: open msgstore [Locked] failed: "}, {"Old"}},
      {"a folder that cannot be opened",
       [&] { return contactPrefs(0, true, {selected("Second", "Contacts/Private")}); }, defaultsOnly,
       defaultCalendar, {def, "Second"}, {}, {"openFolders: open folder [Private]-[Second] failed: "}, {"Private"}},
      {"ids that are not hex text",
       [&] {
         TJson badStore = selected("Second", "Contacts/Shared");
         // Dropping the first character leaves text that is not hex. The store is not opened and
         // only Third appears among the stores.
         badStore["msgstore_entryid"] = storeId("Second").substr(1);
         TJson badFolder = selected("Third", "Contacts/Team");
         // "G" is not a hex digit, so the folder id cannot be decoded and Team stays unopened,
         // while its store Third still opens.
         badFolder["folder_entryid"] = "0G" + folderId("Third", "Contacts/Team").substr(2);
         return contactPrefs(0, true, {badStore, badFolder});
       },
       defaultsOnly, defaultCalendar, {def, "Third"}, {},
       {"openFolders: open msgstore [Second] failed: ", "openFolders: open folder [Team]-[Third] failed: "},
       {"Shared", "Team"}},
      {"a selection that is not an array", [&] { return contactPrefs(0, true, TJson{{"a", 1}}); }, defaultsOnly,
       defaultCalendar, {def}, {}, {"openFolders: init sub-folders: contact_folders is not an array"}, {}},
      {"a store whose Deleted Items cannot be opened",
       [&] {
         // The second element names NoTrash by an id that differs in its flag
         // bytes only: still one store, so still one trash error.
         TJson again = selected("NoTrash", "Contacts");
         // Replaces the first byte with FF. Because store lookup ignores the flag bytes, this
         // still resolves to NoTrash, giving one opened store and one trash error line.
         again["msgstore_entryid"] = "FF" + storeId("NoTrash").substr(2);
         return contactPrefs(0, true, {selected("NoTrash", "Contacts/Kept"), selected("Third", "Contacts/Team"), again});
       },
       {def + "/Contacts", "NoTrash/Kept", "Third/Team", "NoTrash/Contacts"}, defaultCalendar,
       {def, "NoTrash", "Third"}, {"NoTrash"},
       {"openFolders: open trash folders: "}, {}},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TOutlookConnection c;
    c.logon("Outlook");
    // Only the lines this case writes are compared.
    const size_t from = lineCount();
    c.openFolders(tc.prefs());

    EXPECT_EQ(describe(c.getFolders(stContact)), tc.contacts);
    EXPECT_EQ(describe(c.getFolders(stCalendar)), tc.calendars);
    // In every case, tasks and notes are the default store's folder alone; the contact and
    // calendar preferences do not touch them.
    EXPECT_EQ(describe(c.getFolders(stTask)), std::vector<std::string>{def + "/Tasks"});
    EXPECT_EQ(describe(c.getFolders(stNote)), std::vector<std::string>{def + "/Notes"});
    EXPECT_EQ(c.getDefaultFolder(stContact).entryid, folderId(def, "Contacts"));
    EXPECT_EQ(c.DefaultMsgStore().entryid, storeId(def));
    EXPECT_EQ(c.DefaultMsgStore().display_name, def);

    std::vector<std::string> trashStores;
    // Every opened store is found by its id and has its Deleted Items as trash, unless the case
    // lists it in noTrash.
    for (const auto& s : tc.stores) {
      const TMapiMsgStore store = c.getMsgStore(storeId(s));
      EXPECT_EQ(store.display_name, s);
      EXPECT_TRUE(store.mapi_msgstore);
      const TMapiFolder trash = c.getTrashFolderByMsgStoreId(storeId(s));
      if (std::find(tc.noTrash.begin(), tc.noTrash.end(), s) != tc.noTrash.end()) {
        EXPECT_FALSE(trash.mapi_folder) << s;
      } else {
        EXPECT_EQ(trash.entryid, folderId(s, "Deleted Items")) << s;
        EXPECT_EQ(trash.display_name, "Deleted Items");
      }
    }
    // A store that no selection opened answers with an empty store.
    for (const char* s : {"Second", "Third", "Locked", "NoTrash"}) {
      if (std::find(tc.stores.begin(), tc.stores.end(), s) == tc.stores.end()) {
        EXPECT_FALSE(c.getMsgStore(storeId(s)).mapi_msgstore) << s;
      }
    }

    // Error lines are matched by their beginnings, because the text after them comes from the
    // failing MAPI call.
    const auto errors = lines(from, llError);
    ASSERT_EQ(errors.size(), tc.errors.size()) << ::testing::PrintToString(errors);
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_TRUE(startsWith(errors[i], tc.errors[i]));

    std::vector<std::string> unopened;
    // Each unopened folder is listed with its name but has no folder object.
    for (const auto& f : c.getUnopenedFolders(stContact)) {
      unopened.push_back(f.display_name);
      EXPECT_FALSE(f.mapi_folder);
    }
    EXPECT_EQ(unopened, tc.unopened);
    // No case makes a calendar folder unopened.
    EXPECT_TRUE(c.getUnopenedFolders(stCalendar).empty());
  }
}

// An unopened folder keeps the store and folder ids exactly as the preferences gave them, even
// when the text is "abc" and cannot be decoded.
TEST_F(OutlookConnectionTest, UnopenedFoldersKeepThePreferenceTexts) {
  TJson locked = selected("Locked", "Contacts/Old");
  TJson badHex = selected("Second", "Contacts/Shared");
  badHex["folder_entryid"] = "abc";
  TOutlookConnection c;
  c.logon("Outlook");
  c.openFolders(TJson{{"contact_method", 0}, {"contact_folderall", true}, {"contact_folders", {locked, badHex}}});
  const auto& unopened = c.getUnopenedFolders(stContact);
  ASSERT_EQ(unopened.size(), 2u);
  EXPECT_EQ(unopened[0].msgstore_entryid, storeId("Locked"));
  EXPECT_EQ(unopened[0].entryid, folderId("Locked", "Contacts/Old"));
  EXPECT_EQ(unopened[1].msgstore_entryid, storeId("Second"));
  EXPECT_EQ(unopened[1].entryid, "abc");
}

// A fault on the default contact folder is not logged and skipped; it reaches the caller as a
// MapiError.
TEST_F(OutlookConnectionTest, AnUnopenableDefaultFolderMakesOpenFoldersRaise) {
  fault("Personal Folders", "Contacts");
  TOutlookConnection c;
  c.logon("Outlook");
  EXPECT_THROW(c.openFolders(), mapi::MapiError);
}

TEST_F(OutlookConnectionTest, StoresCompareBySessionFoldersByExactTextAndMissesAreEmpty) {
  TOutlookConnection c;
  c.logon("Outlook");
  c.openFolders(TJson{{"contact_method", 0}, {"contact_folderall", true},
                      {"contact_folders", {selected("Second", "Contacts/Shared")}}});
  const std::string second = storeId("Second");
  const std::string shared = folderId("Second", "Contacts/Shared");

  // The store lookup asks the session, which ignores the flag bytes.
  std::string flagged = second;
  // Flips the first byte of the id text between FF and 00, so the result differs from the stored
  // id only in its flag byte.
  flagged.replace(0, 2, flagged.substr(0, 2) == "FF" ? "00" : "FF");
  EXPECT_EQ(c.getMsgStore(flagged).display_name, "Second");
  // Text that is not hex finds no store and does not throw.
  EXPECT_FALSE(c.getMsgStore("not hex").mapi_msgstore);
  // Third was not opened by these preferences, so it is a miss, with empty text.
  EXPECT_EQ(c.getMsgStore(storeId("Third")).entryid, "");

  // Folders and trash folders compare as exact text.
  const TMapiFolder found = c.getFolder(stContact, second, shared);
  EXPECT_EQ(found.display_name, "Shared");
  EXPECT_TRUE(found.mapi_folder);
  auto lower = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // The same id with lowercase hex digits is treated as a different folder.
  const TMapiFolder none = c.getFolder(stContact, second, lower(shared));
  EXPECT_EQ(none.entryid, "");
  EXPECT_EQ(none.display_name, "");
  EXPECT_FALSE(none.mapi_folder);
  // The folder was opened as a contact folder, so the calendar lookup does not find it.
  EXPECT_FALSE(c.getFolder(stCalendar, second, shared).mapi_folder);
  EXPECT_TRUE(c.getTrashFolderByMsgStoreId(second).mapi_folder);
  EXPECT_FALSE(c.getTrashFolderByMsgStoreId(lower(second)).mapi_folder);
  // Trash lookup is by exact text as well, so the flagged id that found the store above finds no
  // trash here.
  EXPECT_FALSE(c.getTrashFolderByMsgStoreId(flagged).mapi_folder);
}

// One check_pref case. setup changes the case's own environment before the call.
struct CheckCase {
  std::string name;
  std::function<void(mapi::Environment&)> setup;
  std::string pref;
  bool result;
  std::vector<std::string> lines;  // beginnings of every line, in order
};

// check_pref is static and logs on by itself. Each case runs in a fresh isolated environment with
// standard Outlook and the Outlook profile, so faults set by one case do not reach the next.
TEST_F(OutlookConnectionTest, CheckPrefAnswersWhetherTheProfileAndItsDefaultFoldersOpen) {
  auto nothing = [](mapi::Environment&) {};
  // Contact method 0 with no folders selected, so openFolders opens only the defaults.
  const std::string valid =
      R"({"general_profile":"Outlook","contact_method":0,"contact_folderall":true,"contact_folders":[]})";
  const std::vector<CheckCase> cases = {
      {"empty profile", nothing, R"({"general_profile":""})", false, {"check_pref started"}},
      {"valid", nothing, valid, true,
       {"check_pref started", "openFolders: open default msgstore.", "openFolders: open msgstores abd folders.",
        "check_pref finished"}},
      {"no Outlook", [](mapi::Environment& e) { e.writeOutlookInfo(mapi::OutlookInfo{}); }, valid, false,
       {"check_pref started", "check_pref EXCEPTION: No Outlook installed.", "check_pref finished"}},
      {"not JSON", nothing, "{general_profile", false,
       {"check_pref started", "check_pref EXCEPTION: ", "check_pref finished"}},
      {"unknown profile", nothing, R"({"general_profile":"Nope"})", false,
       {"check_pref started", "logon EXCEPTION: "}},
      {"default folder cannot be opened",
       [](mapi::Environment& e) {
         // Logs on with a separate session to learn the default store's task folder id, then
         // faults it. The check then fails after both openFolders steps have been logged.
         mapi::Session s(e.root());
         s.logonInfo().profileName = "Outlook";
         s.logon();
         mapi::setFault(e, "Outlook", s.openDefaultMsgStore().folderId(mapi::FOLDER_TASKS), mapi::FAULT_OPEN);
       },
       valid, false,
       {"check_pref started", "openFolders: open default msgstore.", "openFolders: open msgstores abd folders.",
        "check_pref EXCEPTION: ", "check_pref finished"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::IsolatedEnv caseIso;
    mapi::Environment caseEnv(caseIso.mapiRoot());
    caseEnv.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(caseEnv, "Outlook", true);
    tc.setup(caseEnv);
    const size_t from = lineCount();
    EXPECT_EQ(TOutlookConnection::check_pref(tc.pref), tc.result);
    const auto got = lines(from);
    ASSERT_EQ(got.size(), tc.lines.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(startsWith(got[i], tc.lines[i]));
  }
}

// The profile names are joined with CR LF, with none after the last one.
TEST_F(OutlookConnectionTest, GetProfilesListsTheNamesWithCrLfBetween) {
  mapi::createProfile(env, "Work", false);
  EXPECT_EQ(TOutlookConnection::getProfiles(), "Outlook\r\nWork");

  {
    testsupport::IsolatedEnv empty;
    mapi::Environment(empty.mapiRoot()).writeOutlookInfo(mapi::Environment::standardOutlook());
    // An environment with Outlook but no profiles gives empty text and logs nothing.
    EXPECT_EQ(TOutlookConnection::getProfiles(), "");
    EXPECT_TRUE(lines().empty());
  }
  {
    testsupport::IsolatedEnv noOutlook;
    // Without Outlook info the result is also empty, but one error line is logged.
    EXPECT_EQ(TOutlookConnection::getProfiles(), "");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(startsWith(lines()[0], "Error getProfiles: "));
  }
}

// logoff releases the session and resets the pointer. A second call on the null pointer does
// nothing and logs nothing.
TEST_F(OutlookConnectionTest, LogoffFreesTheSession) {
  auto s = std::make_unique<mapi::Session>(iso.mapiRoot());
  s->logonInfo().profileName = "Outlook";
  s->logon();
  TOutlookConnection::logoff(s);
  EXPECT_EQ(s, nullptr);
  TOutlookConnection::logoff(s);
  EXPECT_TRUE(lines().empty());
}

// Connections of other threads (the preferences window, the wizard, the sync
// run) log on at the same time; each writes and reads the photo hash through
// its own property definition.
TEST_F(OutlookConnectionTest, ConnectionsOnSeveralThreadsEachUseTheirOwnPhotoHashProperty) {
  // Each thread logs on with its own connection, writes a distinct hash through its own property,
  // and reads it back by entry id from the default store.
  constexpr int kThreads = 4;
  std::atomic<int> done{0};
  std::vector<std::string> readBack(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      try {
        TOutlookConnection c;
        c.logon("Outlook");
        c.openFolders();
        mapi::Message m = c.getDefaultFolder(stContact).mapi_folder.createMessage("IPM.Contact");
        m.setString(c.photoHashProp(), "hash-" + std::to_string(i));
        m.saveChanges();
        const mapi::Message again = c.DefaultMsgStore().mapi_msgstore.openMessage(m.entryId());
        readBack[i] = again.getString(c.photoHashProp());
      } catch (const std::exception& e) {
        readBack[i] = std::string("failed: ") + e.what();
      }
      ++done;
    });
  }
  // Waits until every thread has counted itself done and only then joins.
  EXPECT_TRUE(testsupport::drainUntil([&] { return done == kThreads; }));
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(readBack[i], "hash-" + std::to_string(i));
  // Any error line logged by any thread fails the test.
  for (const auto& line : lines(0, llError)) ADD_FAILURE() << line;
}

}  // namespace
