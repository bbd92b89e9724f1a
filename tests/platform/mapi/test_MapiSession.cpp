// The message-store stand-in over a real SQLite file in a temporary root:
// logon, special folders, messages and properties, sessions side by side.

#include <gtest/gtest.h>

#include <thread>

#include "support/MapiProfileFixture.h"
#include "support/TestSupport.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

using namespace mapi;

namespace {

// Fixture for the message-store tests, built on MapiProfileTest, which supplies `iso`, `env`,
// `logon()` and the profile helpers. The tests expect a default profile named "Outlook" to be
// present already.
class MapiStore : public MapiProfileTest {
 protected:
  // Creates, fills and saves a contact in one step. The entry id is read after `saveChanges`
  // because a new message has an empty id until its first save.
  static EntryId addContact(Folder& f, const std::string& given, const std::string& surname) {
    Message m = f.createMessage("IPM.Contact");
    m.setString(PR_GIVEN_NAME, given);
    m.setString(PR_SURNAME, surname);
    m.saveChanges();
    return m.entryId();
  }
};

// Covers the two logon refusals. An unknown profile gives MAPI_E_LOGON_FAILED with the profile
// name in the message. A missing installation record gives MAPI_E_NOT_INITIALIZED, even for a
// profile that exists.
TEST_F(MapiStore, LogonFailsForUnknownProfileAndWithoutOutlook) {
  Session s(iso.mapiRoot());
  s.logonInfo().profileName = "Nobody";
  try {
    s.logon();
    FAIL() << "logon to an unknown profile succeeded";
  } catch (const MapiError& e) {
    EXPECT_EQ(e.code(), MAPI_E_LOGON_FAILED);
    EXPECT_NE(std::string(e.what()).find("Nobody"), std::string::npos);
  }
  // A failed logon leaves no half-open session: the session is not active and its profile name is
  // empty.
  EXPECT_FALSE(s.active());
  EXPECT_EQ(s.profileName(), "");

  // No installation record: no Outlook, whatever profiles exist.
  std::filesystem::remove(iso.mapiRoot() / "outlook.json");
  // `outlookInfo` reflects the deleted record at once, so the installation state is not held over
  // from before the removal.
  EXPECT_FALSE(env.outlookInfo().installed);
  // With no record, the version reads as the fixed text "NoOutlookInstalled", not as an empty
  // string.
  EXPECT_EQ(env.outlookInfo().version, "NoOutlookInstalled");
  Session t(iso.mapiRoot());
  t.logonInfo().profileName = "Outlook";
  try {
    t.logon();
    FAIL() << "logon without Outlook succeeded";
  } catch (const MapiError& e) {
    EXPECT_EQ(e.code(), MAPI_E_NOT_INITIALIZED);
  }
  // A root directory that does not exist counts as "not installed" rather than raising an error.
  Environment missing(iso.dir().path() / "no-such-root");
  EXPECT_FALSE(missing.outlookInfo().installed);
}

TEST_F(MapiStore, ProfilesAndSpecialFolders) {
  createProfile(env, "Work", false);
  auto s = logon();
  // Profile names are joined with the given separator and have no trailing separator. "Outlook"
  // comes before the added "Work".
  EXPECT_EQ(s->getProfiles("\r\n"), "Outlook\r\nWork");
  // `createProfile` with false did not make "Work" the default, so the fixture's profile keeps
  // that role.
  EXPECT_EQ(s->defaultProfile(), "Outlook");

  MsgStore store = s->openDefaultMsgStore();
  EXPECT_TRUE(store.isDefault());
  EXPECT_EQ(store.getString(PR_DISPLAY_NAME), "Personal Folders");
  // The PR_ENTRYID property and `entryId()` give the same bytes.
  EXPECT_EQ(store.getProp(PR_ENTRYID).asBinary(), store.entryId());

  // Each special-folder code is paired with the display name the store gives that folder. The loop
  // checks the name, the back link to the store, and agreement with the store's id lookup.
  const std::pair<uint32_t, const char*> specials[] = {
      {FOLDER_INBOX, "Inbox"},       {FOLDER_OUTBOX, "Outbox"},   {FOLDER_DELETED, "Deleted Items"},
      {FOLDER_SENT, "Sent Items"},   {FOLDER_CONTACTS, "Contacts"}, {FOLDER_CALENDAR, "Calendar"},
      {FOLDER_JOURNAL, "Journal"},   {FOLDER_NOTES, "Notes"},     {FOLDER_TASKS, "Tasks"},
      {FOLDER_DRAFTS, "Drafts"},     {FOLDER_IPM_SUBTREE, "Top of Personal Folders"}};
  for (const auto& [code, name] : specials) {
    SCOPED_TRACE(name);
    Folder f = store.openFolderByType(code);
    EXPECT_EQ(f.displayName(), name);
    EXPECT_EQ(f.getProp(PR_STORE_ENTRYID).asBinary(), store.entryId());
    // `compareEntryIds` is used instead of byte equality. FurtherStoresAndStoresTable shows that
    // it ignores the first byte.
    EXPECT_TRUE(store.compareEntryIds(store.folderId(code), f.entryId()));
  }
  EXPECT_EQ(store.openFolderByType(FOLDER_CONTACTS).containerClass(), "IPF.Contact");
  // The wastebasket id on the store and the contacts id on the Inbox both equal the ids `folderId`
  // gives for those special folders.
  EXPECT_EQ(store.getProp(PR_IPM_WASTEBASKET_ENTRYID).asBinary(), store.folderId(FOLDER_DELETED));
  EXPECT_EQ(store.openFolderByType(FOLDER_INBOX).getProp(PR_IPM_CONTACT_ENTRYID).asBinary(),
            store.folderId(FOLDER_CONTACTS));
  // The search root has no id in this store, so `folderId` is empty and opening it by type throws
  // instead of yielding a folder.
  EXPECT_TRUE(store.folderId(FOLDER_SEARCH_ROOT).empty());
  EXPECT_THROW(store.openFolderByType(FOLDER_SEARCH_ROOT), MapiError);

  // Entry ids survive the trip through hex text and open the same folder.
  std::string hex = toHex(store.folderId(FOLDER_TASKS));
  // `fromHex` trims the padding spaces, so the padded text still decodes to the folder id.
  EXPECT_EQ(store.openFolder(fromHex(" " + hex + " ")).displayName(), "Tasks");
  // A store id survives the same hex round trip and is accepted by `openMsgStore`.
  MsgStore again = s->openMsgStore(fromHex(toHex(store.entryId())));
  EXPECT_EQ(again.displayName(), "Personal Folders");
}

TEST_F(MapiStore, MessagePropertiesAndLibraryConventions) {
  auto s = logon();
  Folder contacts = s->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
  Message m = contacts.createMessage("IPM.Contact");
  // A created message is new and has an empty id. It gets its id from the first save.
  EXPECT_TRUE(m.isNew());
  EXPECT_TRUE(m.entryId().empty());
  // Absent reads as "", 0, false and the zero date-time.
  EXPECT_EQ(m.getString(PR_SURNAME), "");
  EXPECT_EQ(m.getInteger(NPR_FILEUNDERID), 0);
  EXPECT_FALSE(m.getBoolean(NPR_CONTACT_HASPICTURE));
  EXPECT_TRUE(m.getDateTime(PR_BIRTHDAY).isZero());
  EXPECT_FALSE(m.hasProp(NPR_CATEGORIES));

  // Text set on the multi-valued categories is split at CRLF and the trailing empty value is
  // dropped, leaving two values. Reading it back as a string appends CRLF after each value, which
  // reproduces the original text.
  m.setString(NPR_CATEGORIES, "Friends\r\nWork\r\n");
  EXPECT_EQ(m.getStrings(NPR_CATEGORIES), (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(m.getString(NPR_CATEGORIES), "Friends\r\nWork\r\n");
  m.setString(NPR_CONTACT_EMAILEMAILADDRESS, "ann@example.org");
  m.setInteger(NPR_FILEUNDERID, 32791);
  DateTime birthday = DateTime::fromParts(1980, 5, 4);
  m.setDateTime(PR_BIRTHDAY, birthday);
  m.setString(NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH, "ABC");
  m.setMessageText("line 1\r\nline 2");
  // Taken before the save so the modification stamp can be bounded from below.
  DateTime before = DateTime::now();
  m.saveChanges(FORCE_SAVE);

  EXPECT_FALSE(m.isNew());
  // An entry id given at save is 24 bytes long.
  ASSERT_EQ(m.entryId().size(), 24u);
  DateTime stamped = m.getDateTime(PR_LAST_MODIFICATION_TIME);
  // The stamp is whole milliseconds: its ticks divide by `kTicksPerMs`, which the rounding test in
  // test_MapiTypes shows is 10,000.
  EXPECT_EQ(stamped.ticks % DateTime::kTicksPerMs, 0);
  // One millisecond of slack is allowed. Rounding to milliseconds can put the stamp below a
  // `before` value that had sub-millisecond ticks.
  EXPECT_GE(stamped.ticks, before.ticks - DateTime::kTicksPerMs);

  Message r = s->openDefaultMsgStore().openMessage(m.entryId());
  EXPECT_EQ(r.messageClass(), "IPM.Contact");
  EXPECT_EQ(r.getString(NPR_CATEGORIES), "Friends\r\nWork\r\n");
  EXPECT_EQ(r.getString(NPR_CONTACT_EMAILEMAILADDRESS), "ann@example.org");
  EXPECT_EQ(r.getInteger(NPR_FILEUNDERID), 32791);
  EXPECT_EQ(r.getDateTime(PR_BIRTHDAY), birthday);
  // The property was set through `setString`, yet it is stored and read back as PT_STRING8.
  EXPECT_EQ(r.getProp(NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH).type, PT_STRING8);
  EXPECT_EQ(r.bodyText(), "line 1\r\nline 2");
  // Text written by `setMessageText` reads the same through `bodyText` and through PR_BODY_A.
  EXPECT_EQ(r.getString(PR_BODY_A), "line 1\r\nline 2");
  // A reopened message returns exactly the stamp seen after the save.
  EXPECT_EQ(r.getDateTime(PR_LAST_MODIFICATION_TIME), stamped);
  // The reopened message still points at the folder and the store it was created in.
  EXPECT_EQ(r.parentEntryId(), contacts.entryId());
  EXPECT_EQ(r.storeEntryId(), contacts.storeEntryId());

  // Deleting by the 8-bit tag removes the property whatever form it has.
  r.deleteProp(PR_BODY_A);
  // Checking PR_BODY rather than PR_BODY_A shows the property is gone in its other form too.
  EXPECT_FALSE(r.hasProp(PR_BODY));
  // PR_ENTRYID cannot be written. Text that is not a date is refused on a date-time property.
  EXPECT_THROW(r.setProp(PR_ENTRYID, PropValue::ofBinary("x")), MapiError);
  EXPECT_THROW(r.setString(PR_BIRTHDAY, "not a date"), MapiError);
}

// Session b sees only saved state. A pending edit and an unsaved new message in session a stay
// invisible to b until `saveChanges` runs.
TEST_F(MapiStore, UnsavedChangesAreInvisibleToAnotherSession) {
  auto a = logon();
  auto b = logon();
  Folder fa = a->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
  EntryId id = addContact(fa, "Ann", "Lee");

  Message ma = a->openDefaultMsgStore().openMessage(id);
  ma.setString(PR_SURNAME, "Changed");
  Message fresh = fa.createMessage("IPM.Contact");
  fresh.setString(PR_SURNAME, "Unsaved");

  MsgStore sb = b->openDefaultMsgStore();
  EXPECT_EQ(sb.openMessage(id).getString(PR_SURNAME), "Lee");
  Table t = sb.openFolderByType(FOLDER_CONTACTS).getContentsTable();
  t.open();
  // There is one row: the saved Ann Lee. The unsaved "fresh" message is not listed.
  EXPECT_EQ(t.rowCount(), 1);

  ma.saveChanges();
  // Once a has saved, a fresh open in b reads the changed surname.
  EXPECT_EQ(sb.openMessage(id).getString(PR_SURNAME), "Changed");
}

// Session a must see a named property that b creates after a has already looked the name up and
// found it absent.
TEST_F(MapiStore, ANamedPropertyCreatedByAnotherSessionIsSeen) {
  auto a = logon();
  auto b = logon();
  const PropDef mood = PropDef::byName(PS_PUBLIC_STRINGS, "Mood", PT_UNICODE);
  const PropDef later = PropDef::byName(PS_PUBLIC_STRINGS, "Later", PT_UNICODE);
  Folder fa = a->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
  EntryId id = addContact(fa, "Ann", "Lee");
  // Session a learns that neither name exists yet.
  Message ma = a->openDefaultMsgStore().openMessage(id);
  EXPECT_FALSE(ma.hasProp(mood));
  EXPECT_FALSE(ma.hasProp(later));

  // Session b creates one and sets it.
  Message mb = b->openDefaultMsgStore().openMessage(id);
  mb.setString(mood, "calm");
  mb.saveChanges();

  // Reading the item again, a table of the folder and a restriction all see it;
  // the other name is still absent.
  Message again = a->openDefaultMsgStore().openMessage(id);
  EXPECT_EQ(again.getString(mood), "calm");
  EXPECT_FALSE(again.hasProp(later));
  EXPECT_FALSE(ma.hasProp(mood));  // the copy opened before keeps what it read

  Message mb2 = b->openDefaultMsgStore().openMessage(id);
  mb2.setString(later, "soon");
  mb2.saveChanges();
  // This table comes from a's folder object. It must resolve "Later", which b created after a last
  // looked it up.
  Table t = fa.getContentsTable();
  t.addColumn(later);
  // An Exists restriction on b's new name matches exactly the one contact.
  t.filter(Restriction::makeExists(later));
  t.open();
  ASSERT_EQ(t.rowCount(), 1);
  EXPECT_EQ(t.fieldAsString(later), "soon");
}

// Saving over a version that another session saved since this message was opened fails with
// MAPI_E_OBJECT_CHANGED. FORCE_SAVE overwrites it.
TEST_F(MapiStore, ConcurrentSaveNeedsForce) {
  auto a = logon();
  auto b = logon();
  EntryId id;
  {
    Folder f = a->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
    id = addContact(f, "Ann", "Lee");
  }
  Message ma = a->openDefaultMsgStore().openMessage(id);
  Message mb = b->openDefaultMsgStore().openMessage(id);
  mb.setString(PR_SURNAME, "B");
  mb.saveChanges();
  ma.setString(PR_SURNAME, "A");
  try {
    ma.saveChanges();
    FAIL() << "a stale save went through";
  } catch (const MapiError& e) {
    EXPECT_EQ(e.code(), MAPI_E_OBJECT_CHANGED);
  }
  // The forced save wins, so b reads "A" even though b's own save came first.
  ma.saveChanges(FORCE_SAVE);
  EXPECT_EQ(b->openDefaultMsgStore().openMessage(id).getString(PR_SURNAME), "A");
}

TEST_F(MapiStore, MoveToDeletedItemsKeepsEntryId) {
  auto s = logon();
  MsgStore store = s->openDefaultMsgStore();
  Folder contacts = store.openFolderByType(FOLDER_CONTACTS);
  Folder trash = store.openFolderByType(FOLDER_DELETED);
  EntryId id = addContact(contacts, "Ann", "Lee");
  EntryId other = addContact(contacts, "Bob", "Ray");

  // With true, the message leaves contacts and keeps its entry id. With false (further down), a
  // copy is made and gets a new id.
  contacts.copyMessage(id, trash, true);

  Message moved = store.openMessage(id);
  EXPECT_EQ(moved.entryId(), id);
  EXPECT_EQ(moved.parentEntryId(), trash.entryId());
  EXPECT_EQ(moved.getString(PR_SURNAME), "Lee");
  Table t = contacts.getContentsTable();
  t.open();
  ASSERT_EQ(t.rowCount(), 1);
  // Only Bob remains in contacts.
  EXPECT_EQ(t.fieldAsBinary(PR_ENTRYID), other);
  // The message is no longer in the contacts folder: a second move fails.
  EXPECT_THROW(contacts.copyMessage(id, trash, true), MapiError);

  // A copy gets its own entry id.
  trash.copyMessage(id, contacts, false);
  // Opening the same table object again re-reads the folder, so the copy is now listed.
  t.open();
  ASSERT_EQ(t.rowCount(), 2);
  // The second row is checked. No row in contacts can carry the moved message's id, since that
  // message now sits in the trash.
  t.first();
  t.next();
  EXPECT_NE(t.fieldAsBinary(PR_ENTRYID), id);
}

// Fault flags recorded for a profile make chosen objects fail when opened or saved.
TEST_F(MapiStore, FaultFlagsMakeOpenAndSaveFail) {
  EntryId contactsId, itemId, storeId;
  {
    auto s = logon();
    MsgStore store = s->openDefaultMsgStore();
    storeId = store.entryId();
    Folder contacts = store.openFolderByType(FOLDER_CONTACTS);
    contactsId = contacts.entryId();
    itemId = addContact(contacts, "Ann", "Lee");
  }
  setFault(env, "Outlook", itemId, FAULT_OPEN);
  auto s = logon();
  MsgStore store = s->openDefaultMsgStore();
  EXPECT_THROW(store.openMessage(itemId), MapiError);
  Table t = store.openFolder(contactsId).getContentsTable();
  t.open();
  EXPECT_EQ(t.rowCount(), 1);  // still listed, just not openable

  setFault(env, "Outlook", contactsId, FAULT_SAVE);
  // Under a save fault, opening the folder and creating a message still work. Only the save fails.
  Message m = store.openFolder(contactsId).createMessage("IPM.Contact");
  EXPECT_THROW(m.saveChanges(), MapiError);
  // The failed save leaves the message new, with no id given.
  EXPECT_TRUE(m.isNew());

  setFault(env, "Outlook", contactsId, FAULT_OPEN);
  EXPECT_THROW(store.openFolderByType(FOLDER_CONTACTS), MapiError);
  setFault(env, "Outlook", storeId, FAULT_OPEN);
  // An open fault on the store makes `openDefaultMsgStore` itself throw.
  EXPECT_THROW(s->openDefaultMsgStore(), MapiError);
}

TEST_F(MapiStore, FurtherStoresAndStoresTable) {
  EntryId archive = addStore(env, "Outlook", "Archive");
  auto s = logon();
  Table t = s->getMsgStoresTable();
  t.addColumn(PR_ENTRYID);
  t.addColumn(PR_DISPLAY_NAME);
  t.open();
  std::vector<std::string> names;
  // Rows come in order: the default store first, then the added Archive.
  for (t.first(); !t.eof(); t.next()) names.push_back(t.fieldAsString(PR_DISPLAY_NAME));
  EXPECT_EQ(names, (std::vector<std::string>{"Personal Folders", "Archive"}));
  MsgStore a = s->openMsgStore(archive);
  EXPECT_FALSE(a.isDefault());
  EXPECT_FALSE(s->compareEntryIds(a.entryId(), s->openDefaultMsgStore().entryId()));
  EntryId flagged = archive;
  // Changing only the first byte still compares equal, so `compareEntryIds` ignores that byte.
  flagged[0] = '\x01';
  EXPECT_TRUE(s->compareEntryIds(archive, flagged));
  // A folder of one store is not found in another.
  EXPECT_THROW(a.openFolder(s->openDefaultMsgStore().folderId(FOLDER_CONTACTS)), MapiError);
}

// Two threads each log on with their own session and write to the same contacts folder. After each
// save, a table filtered on the thread's tag must count exactly that thread's saves so far. For
// example, when i is 9 the table must show 10 rows.
TEST_F(MapiStore, TwoSessionsFromTwoThreads) {
  constexpr int kPerThread = 60;
  // Exceptions are caught inside the thread, because an exception escaping a `std::thread`
  // function calls `std::terminate`. Failures are reported through ADD_FAILURE and the shared
  // atomic counter.
  auto work = [&](const std::string& tag, std::atomic<int>& failures) {
    try {
      auto s = logon();
      Folder f = s->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
      for (int i = 0; i < kPerThread; ++i) {
        Message m = f.createMessage("IPM.Contact");
        m.setString(PR_SURNAME, tag + std::to_string(i));
        m.setString(NPR_CATEGORIES, tag);
        m.saveChanges();
        Table t = f.getContentsTable();
        t.addColumn(PR_SURNAME);
        // Content matching defaults to substring. Neither "one" nor "two" contains the other, so
        // each filter sees only its own thread's rows.
        t.filter(Restriction::makeContent(NPR_CATEGORIES, tag));
        t.open();
        if (t.rowCount() != i + 1) ++failures;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << tag << ": " << e.what();
      ++failures;
    }
  };
  std::atomic<int> failures{0};
  std::thread one(work, "one", std::ref(failures));
  std::thread two(work, "two", std::ref(failures));
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = logon();
  Table t = s->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS).getContentsTable();
  t.open();
  // Both threads' rows are present: 2 × 60 = 120.
  EXPECT_EQ(t.rowCount(), 2 * kPerThread);
}

// After logoff, a folder opened earlier fails with MAPI_E_END_OF_SESSION instead of continuing to
// work.
TEST_F(MapiStore, ObjectsFailAfterLogoff) {
  auto s = logon();
  Folder f = s->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
  s->logoff();
  EXPECT_FALSE(s->active());
  try {
    f.getContentsTable();
    FAIL();
  } catch (const MapiError& e) {
    EXPECT_EQ(e.code(), MAPI_E_END_OF_SESSION);
  }
}

}  // namespace
