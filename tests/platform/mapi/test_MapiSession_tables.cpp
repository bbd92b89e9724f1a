// Tables of the message-store stand-in: restrictions evaluated per row,
// columns, hierarchy tables and attachment tables.

#include <gtest/gtest.h>

#include <set>

#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"
#include "support/MapiProfileFixture.h"
#include "support/TestSupport.h"

using namespace mapi;

namespace {

// Fixture that logs on once per test and opens the default contacts folder, which each test fills.
class MapiTables : public MapiProfileTest {
 protected:
  std::unique_ptr<Session> session;
  Folder contacts;

  void SetUp() override {
    MapiProfileTest::SetUp();
    session = logon();
    contacts = session->openDefaultMsgStore().openFolderByType(FOLDER_CONTACTS);
  }

  // `std::nullopt` leaves the categories unset, while an empty vector sets them with no values.
  // Exists and Size restrictions treat these two cases differently.
  void add(const std::string& cls, const std::string& label, const std::optional<std::vector<std::string>>& cats) {
    Message m = contacts.createMessage(cls);
    m.setString(PR_SURNAME, label);
    if (cats) m.setStrings(NPR_CATEGORIES, *cats);
    m.saveChanges();
  }

  // Returns the surnames of the matching rows. Labels are unique, so the set size must equal
  // `rowCount`; a duplicated or skipped row would break that equality.
  std::set<std::string> select(const Restriction& r) {
    Table t = contacts.getContentsTable();
    t.addColumn(PR_ENTRYID);
    t.addColumn(PR_SURNAME);
    t.addColumn(NPR_CATEGORIES);
    t.filter(r);
    t.open();
    std::set<std::string> out;
    for (t.first(); !t.eof(); t.next()) out.insert(t.fieldAsString(PR_SURNAME));
    EXPECT_EQ(static_cast<int>(out.size()), t.rowCount());
    return out;
  }
};

// Eight messages cover the category states: unset, empty, one value, two values, lower case,
// another class, a note, and "Friends" only.
TEST_F(MapiTables, RestrictionMatrix) {
  using V = std::vector<std::string>;
  add("IPM.Contact", "absent", std::nullopt);
  add("IPM.Contact", "empty", V{});
  add("IPM.Contact", "work", V{"Work"});
  add("IPM.Contact", "several", V{"Friends", "Workshop"});
  add("IPM.Contact", "lower", V{"work"});
  add("IPM.Contact.Custom", "custom", V{"Work"});
  add("IPM.Note", "note", V{"Work"});
  add("IPM.Contact", "friends", V{"Friends"});

  const PropDef cats = NPR_CATEGORIES;
  // Class matching is a substring match, so "IPM.Contact.Custom" matches and "IPM.Note" does not.
  auto isContact = [] { return Restriction::makeContent(PR_MESSAGE_CLASS, "IPM.Contact"); };
  // "No categories" means the property is absent, or present with size ≤ 0, which is the empty
  // list.
  auto noCategories = [&] {
    return Restriction::makeOr({Restriction::makeNot(Restriction::makeExists(cats)),
                                Restriction::makeSize(cats, RelOp::LessOrEqual, 0)});
  };
  using S = std::set<std::string>;
  // Worked example for "size of two values": text size counts UTF-16 bytes plus a terminator per
  // value. "Friends" gives (7+1)×2 = 16 and "Workshop" gives (8+1)×2 = 18, for a total of 34.
  // "several" matches the substring "Work" only through "Workshop", so a whole-value match
  // excludes it.
  const std::vector<std::pair<std::string, std::pair<Restriction, S>>> cases = {
      {"class substring", {isContact(), {"absent", "empty", "work", "several", "lower", "custom", "friends"}}},
      {"class is case-sensitive", {Restriction::makeContent(PR_MESSAGE_CLASS, "ipm.contact"), {}}},
      {"category substring", {Restriction::makeContent(cats, "Work"), {"work", "several", "custom", "note"}}},
      {"category caseless",
       {Restriction::makeContent(cats, "WORK", MatchType::SubString, true), {"work", "several", "lower", "custom", "note"}}},
      {"category whole value", {Restriction::makeContent(cats, "Work", MatchType::FullString), {"work", "custom", "note"}}},
      {"category prefix", {Restriction::makeContent(cats, "Fri", MatchType::Prefix), {"several", "friends"}}},
      {"exists", {Restriction::makeExists(cats), {"empty", "work", "several", "lower", "custom", "note", "friends"}}},
      {"not exists", {Restriction::makeNot(Restriction::makeExists(cats)), {"absent"}}},
      {"size zero on multi-valued", {Restriction::makeSize(cats, RelOp::LessOrEqual, 0), {"empty"}}},
      {"size above zero", {Restriction::makeSize(cats, RelOp::Greater, 0), {"work", "several", "lower", "custom", "note", "friends"}}},
      {"size of two values", {Restriction::makeSize(cats, RelOp::Equal, 2 * (7 + 1) + 2 * (8 + 1)), {"several"}}},
      {"no categories", {noCategories(), {"absent", "empty"}}},
      {"class and (name or none)",
       {Restriction::makeAnd({isContact(), Restriction::makeOr({Restriction::makeContent(cats, "Work"), noCategories()})}),
        {"absent", "empty", "work", "several", "custom"}}},
      {"empty Or matches nothing", {Restriction::makeAnd({isContact(), Restriction::makeOr()}), {}}},
      {"empty And matches all", {Restriction::makeAnd(), {"absent", "empty", "work", "several", "lower", "custom", "note", "friends"}}},
      {"property compare", {Restriction::makeProperty(PR_SURNAME, RelOp::Equal, PropValue::ofString("lower")), {"lower"}}},
      {"unknown named property", {Restriction::makeExists(PropDef::byName(PS_PUBLIC_STRINGS, "Nothing", PT_UNICODE)), {}}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(select(c.first), c.second);
  }
}

TEST_F(MapiTables, ColumnsAndRows) {
  add("IPM.Contact", "one", std::vector<std::string>{"A", "B"});
  add("IPM.Contact", "two", std::nullopt);
  Table t = contacts.getContentsTable();
  // Before `open`, a table reports eof and `rowCount` throws.
  EXPECT_TRUE(t.eof());
  EXPECT_THROW(t.rowCount(), MapiError);
  t.addColumn(PR_ENTRYID);
  t.addColumn(PR_MESSAGE_CLASS);
  t.addColumn(NPR_CATEGORIES);
  t.open();
  ASSERT_EQ(t.rowCount(), 2);
  t.first();
  // A multi-valued column reads as text with CRLF after each value.
  EXPECT_EQ(t.fieldAsString(NPR_CATEGORIES), "A\r\nB\r\n");
  EXPECT_EQ(t.fieldAsString(PR_MESSAGE_CLASS), "IPM.Contact");
  Message m = session->openDefaultMsgStore().openMessage(t.fieldAsBinary(PR_ENTRYID));
  EXPECT_EQ(m.getString(PR_SURNAME), "one");
  // Only the columns added to the table can be read.
  EXPECT_THROW(t.field(PR_SURNAME), MapiError);  // not a column
  t.next();
  // A row without the property gives an absent field, which reads as "".
  EXPECT_TRUE(t.field(NPR_CATEGORIES).absent());
  EXPECT_EQ(t.fieldAsString(NPR_CATEGORIES), "");
  t.next();
  EXPECT_TRUE(t.eof());
  // Reading a field past the last row throws.
  EXPECT_THROW(t.field(PR_ENTRYID), MapiError);
  t.close();
  // After `close`, the table reports eof again.
  EXPECT_TRUE(t.eof());
}

TEST_F(MapiTables, HierarchyTable) {
  Folder family = contacts.createFolder("Family", "IPF.Contact");
  family.createFolder("Cousins", "IPF.Contact");
  contacts.createFolder("Mail", "IPF.Note");
  // A second subfolder with the same name under the same parent is refused.
  EXPECT_THROW(contacts.createFolder("Family", "IPF.Contact"), MapiError);

  // The table is taken by value. `setColumns` sets all four columns at once, and each row is
  // formatted as name|class|type.
  auto names = [](Table t) {
    t.setColumns({PR_ENTRYID, PR_DISPLAY_NAME, PR_FOLDER_TYPE, PR_CONTAINER_CLASS});
    t.open();
    std::vector<std::string> out;
    for (t.first(); !t.eof(); t.next())
      out.push_back(t.fieldAsString(PR_DISPLAY_NAME) + "|" + t.fieldAsString(PR_CONTAINER_CLASS) + "|" +
                    std::to_string(t.fieldAsInteger(PR_FOLDER_TYPE)));
    return out;
  };
  EXPECT_EQ(names(contacts.getHierarchyTable()),
            (std::vector<std::string>{"Family|IPF.Contact|1", "Mail|IPF.Note|1"}));
  // CONVENIENT_DEPTH also lists descendants, placing Cousins right after its parent Family.
  EXPECT_EQ(names(contacts.getHierarchyTable(CONVENIENT_DEPTH)),
            (std::vector<std::string>{"Family|IPF.Contact|1", "Cousins|IPF.Contact|1", "Mail|IPF.Note|1"}));
  Folder root = session->openDefaultMsgStore().rootFolder();
  EXPECT_EQ(root.folderType(), FOLDER_ROOT);
  // The root's only child is the top folder, which has no container class, so the middle field is
  // empty.
  EXPECT_EQ(names(root.getHierarchyTable()), (std::vector<std::string>{"Top of Personal Folders||1"}));
  EXPECT_EQ(family.parentEntryId(), contacts.entryId());
  // PR_SUBFOLDERS is true once contacts has children.
  EXPECT_EQ(contacts.getProp(PR_SUBFOLDERS).asBoolean(), true);
}

TEST_F(MapiTables, AttachmentTable) {
  Message m = contacts.createMessage("IPM.Contact");
  Attachment a = m.createAttachment();
  a.setProp(PR_ATTACH_FILENAME, PropValue::ofString("notes.txt"));
  a.setData("hello");
  Attachment b = m.createAttachment();
  b.setData("photo");
  b.setProp(PR_ATTACHMENT_CONTACTPHOTO, PropValue::ofBool(true));
  m.saveChanges();

  Message r = session->openDefaultMsgStore().openMessage(m.entryId());
  // PR_HASATTACH is set when the message is reopened.
  EXPECT_TRUE(r.getBoolean(PR_HASATTACH));
  Table t = r.attachmentTable();
  t.setColumns({PR_ATTACH_NUM, PR_ATTACHMENT_CONTACTPHOTO});
  t.open();
  ASSERT_EQ(t.rowCount(), 2);
  std::vector<int32_t> photos;
  // Collects the number of the attachment flagged as the contact photo. Exactly one attachment is
  // expected.
  for (t.first(); !t.eof(); t.next())
    if (t.fieldAsBoolean(PR_ATTACHMENT_CONTACTPHOTO)) photos.push_back(t.fieldAsInteger(PR_ATTACH_NUM));
  ASSERT_EQ(photos.size(), 1u);
  r.deleteAttachment(photos[0]);
  // Deleting the same number a second time throws. The deletion is kept by the `saveChanges` that
  // follows.
  EXPECT_THROW(r.deleteAttachment(photos[0]), MapiError);
  r.saveChanges();
  Message again = session->openDefaultMsgStore().openMessage(m.entryId());
  Table t2 = again.attachmentTable();
  t2.open();
  ASSERT_EQ(t2.rowCount(), 1);
  // The remaining attachment is the text one.
  EXPECT_EQ(again.openAttachment(t2.fieldAsInteger(PR_ATTACH_NUM)).data(), "hello");
}

}  // namespace
