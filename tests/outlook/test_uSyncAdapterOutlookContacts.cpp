// The contacts kind: the name rebuild (pure composition and Outlook's
// settings on new and existing items), reading a full contact into rows,
// the reading cases, and writing rows checked on the stored properties.

#include <set>

#include "support/outlook/OutlookAdapterFixture.h"
#include "core/uGlobalUtils.h"
#include "base/LocalZone.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiProfile.h"
#include "sync/uSyncEntityContact.h"

namespace {

using namespace outlooktest;

// ---------------------------------------------------------------- names

TEST(ContactNames, CompositionTable) {
  // Each case gives the name parts, the order value and parser style passed to
  // composeContactNames, and the three strings it must return; the order and style come straight
  // from the Outlook settings that the fixture tests below write.
  struct Case {
    TContactNameParts parts;  // prefix, given, middle, surname, generation, company
    int order;
    std::string style;
    std::string display, initials, fileAs;
  };
  // Worked row: prefix "Dr.", given "John", middle "Q", surname "Smith", generation "Jr." with
  // style "H" expect display "Dr. Smith Q John Jr.", initials "J.Q.S." (prefix and generation give
  // no initial) and file-as "Smith, John Q"; a lower-case "h" composes like "E", and an order of 1
  // files like 32791.
  const std::vector<Case> cases = {
      {{"", "John", "", "Smith", "", ""}, 32791, "E", "John Smith", "J.S.", "Smith, John"},
      {{"", "John", "", "Smith", "", ""}, 32791, "H", "Smith John", "J.S.", "Smith, John"},
      {{"", "John", "", "Smith", "", ""}, 32791, "h", "John Smith", "J.S.", "Smith, John"},
      {{"", "John", "", "Smith", "", "Acme"}, 32793, "E", "John Smith", "J.S.", "Smith, John \r\nAcme"},
      {{"", "John", "", "Smith", "", "Acme"}, 32792, "E", "John Smith", "J.S.", "Acme\r\nSmith, John"},
      {{"", "John", "Q", "Smith", "Jr.", ""}, 32823, "E", "John Q Smith Jr.", "J.Q.S.", "John Q Smith Jr."},
      {{"Dr.", "John", "Q", "Smith", "Jr.", ""}, 32791, "H", "Dr. Smith Q John Jr.", "J.Q.S.", "Smith, John Q"},
      {{"", "", "", "Smith", "", ""}, 32791, "E", "Smith", "S.", "Smith"},
      {{"", "John", "", "", "", ""}, 32791, "E", "John", "J.", "John"},
      {{"", "", "", "", "", "Acme"}, 32791, "E", "", "", "Acme"},
      {{"", "", "", "", "III", ""}, 32791, "E", "III", "", "III"},
      {{"", "", "", "", "III", ""}, 14870, "E", "III", "", "III"},
      {{"", "", "", "", "", ""}, 14870, "E", "", "", ""},
      {{"", "John", "", "Smith", "", "Acme"}, 1, "E", "John Smith", "J.S.", "Smith, John"},
      {{"", "", "Q", "", "", "Acme"}, 32792, "E", "Q", "Q.", "Acme"},
      // Initials take whole characters, never a byte of one.
      {{"", "Ødegaard", "", "张伟", "", ""}, 32791, "E", "Ødegaard 张伟", "Ø.张.", "张伟, Ødegaard"},
      {{"", "😀x", "e\xcc\x81mile", "", "", ""}, 32791, "E", "😀x e\xcc\x81mile", "😀.e\xcc\x81.", "😀x e\xcc\x81mile"},
  };
  // Display and file-as failures print the order too, since those are the two fields that depend
  // on it; initials depend only on the parts.
  for (const auto& c : cases) {
    const TContactNames n = composeContactNames(c.parts, c.order, c.style);
    EXPECT_EQ(n.displayName, c.display) << c.parts.given << "/" << c.parts.surname << " " << c.order;
    EXPECT_EQ(n.initials, c.initials) << c.parts.given << "/" << c.parts.surname;
    EXPECT_EQ(n.fileAs, c.fileAs) << c.parts.given << "/" << c.parts.surname << " " << c.order;
  }
}

// ---------------------------------------------------------------- adapter fixture

TJson nameRow(const std::string& given, const std::string& surname, int op = 1) {
  // A name row as the adapter receives it: data2 is the given name, data3 the surname; op fills
  // slave_operation and defaults to 1, the value the add tests use.
  return {{"mimetype", std::string(MT_NAME)}, {"data2", given}, {"data3", surname}, {"slave_operation", op}};
}

std::unique_ptr<TOperationEntity> makeOp(int code, TJson slaves) {
  // The document carries the master operation code (1 in added, 2 in updated) and the slave rows
  // under Values, the shape createFromDocument parses into a TOperationEntity.
  TJson doc = {{"Values", {{"master", {{"master_operation", code}}}, {"slaves", std::move(slaves)}}}};
  return TEntityCustom::createFromDocument<TOperationEntity>(doc);
}

// The helpers each drive one full adapter pass against the seeded store and hand back what the
// store holds afterwards, so a test can check the stored properties rather than the adapter's
// internal state.
class OutlookContacts : public OutlookAdapterTest {
 protected:
  // The registry key whose FileAsOrder and NameParserStyle values the adapter reads when it
  // rebuilds contact names.
  const std::string contactKey = "Software\\Microsoft\\Office\\15.0\\Outlook\\Contact";

  // Adds one contact through commitAdd; the stored item's properties.
  TJson added(TJson slaves) {
    auto a = contacts();
    auto op = makeOp(1, std::move(slaves));
    // The pre-increment gives every added operation its own phone id, so several calls in one test
    // never reuse one.
    op->setSyncIdAndroid(phoneId(std::to_string(++lastId)));
    a->operationAdd(std::move(op));
    a->commitAdd();
    // Only the first queued operation is checked, because added always queues exactly one.
    committed = a->OperationsAdd().Items(0)->isCommitted();
    const TJson items = folderItems("Personal Folders", "Contacts");
    // The newest item is the last in the folder, so repeated calls in one test each inspect the
    // contact they just added; a null TJson means nothing was stored.
    return items.empty() ? TJson() : items.back()["props"];
  }

  // Applies an update to the first contact; its stored properties after.
  TJson updated(TJson slaves) {
    auto a = contacts();
    // Loading first is needed because the update must carry the Outlook id of an existing entity,
    // and it targets the first loaded contact.
    a->loadAll();
    auto op = makeOp(2, std::move(slaves));
    op->setSyncIdOutlook(a->Entities().Items(0)->SyncIdOutlook());
    // The phone id is fixed, since the update tests work on a single seeded contact.
    op->setSyncIdAndroid(phoneId("1"));
    a->operationUpdate(std::move(op));
    a->commitUpdate();
    committed = a->OperationsUpdate().Items(0)->isCommitted();
    return folderItems("Personal Folders", "Contacts")[0]["props"];
  }

  // The rows of the first loaded contact, without the fingerprint keys.
  TJson loadedRows() {
    auto a = contacts();
    a->loadAll();
    // A test that seeds more or fewer than one contact fails here, and the early return keeps the
    // following lines from indexing an empty list.
    EXPECT_EQ(a->Entities().count(), 1);
    if (a->Entities().count() < 1) return TJson();
    TJson rows = a->Entities().Items(0)->Values()["slaves"];
    for (auto& r : rows) {
      // The fingerprint columns change with the stored content, so they are dropped before rows
      // are compared with fixed expectations.
      r.erase("hash");
      r.erase("hashtype");
    }
    return rows;
  }

  // Counter behind the phone ids handed out by added.
  int lastId = 0;
  // Set by added and updated from the queued operation, so tests can tell a failed commit from a
  // stored one.
  bool committed = false;
};

TEST_F(OutlookContacts, NamesUseOutlooksSettingsOnNewAndExistingItems) {
  // Writes through this object land in the registry the adapter reads, because it is rooted at the
  // same isolated MAPI root.
  mapi::Settings settings(iso.mapiRoot());
  struct Case {
    std::function<void()> setup;
    std::string display;
    std::string fileAs;
    int order;
  };
  // The cases run in order and the settings they write persist, so the third case overwrites both
  // values from the second.
  const std::vector<Case> cases = {
      {[] {}, "John Smith", "Smith, John", 32791},
      {[&] {
         settings.writeInteger(mapi::HKEY_CURRENT_USER, contactKey, "FileAsOrder", 32823);
         settings.writeString(mapi::HKEY_CURRENT_USER, contactKey, "NameParserStyle", "H");
       },
       "Smith John", "John Smith", 32823},
      {[&] {
         // Both values are written with the wrong registry type, and the expected result is the
         // default composition, so a value of the wrong type is ignored rather than parsed.
         settings.writeString(mapi::HKEY_CURRENT_USER, contactKey, "FileAsOrder", "32823");
         settings.writeInteger(mapi::HKEY_CURRENT_USER, contactKey, "NameParserStyle", 72);
       },
       "John Smith", "Smith, John", 32791},
  };
  for (const auto& c : cases) {
    c.setup();
    // Each case adds a fresh contact, so the names are composed for a new item.
    const TJson props = added(TJson::array({nameRow("John", "Smith")}));
    EXPECT_EQ(jsonStr(props, "PR_DISPLAY_NAME"), c.display);
    EXPECT_EQ(jsonStr(props, "PR_SUBJECT"), c.display);
    EXPECT_EQ(jsonStr(props, "PR_CONVERSATION_TOPIC"), c.display);
    // The URL component name is the display name with ".EML" appended.
    EXPECT_EQ(jsonStr(props, "PR_URL_COMP_NAME"), c.display + ".EML");
    EXPECT_EQ(jsonStr(props, "PR_INITIALS"), "J.S.");
    EXPECT_EQ(jsonStr(props, "NPR_CONTACT_FILEUNDER"), c.fileAs);
    // The stored file-under id is the order value that was in effect.
    EXPECT_EQ(jsonInt(props, "NPR_FILEUNDERID"), c.order);
  }
}

TEST_F(OutlookContacts, AnExistingItemKeepsItsConversationTopic) {
  // The seeded contact has a given name and a conversation topic but no display name.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":)"
       R"({"PR_GIVEN_NAME":"Ann","PR_CONVERSATION_TOPIC":"as it was"}}]}]}]})");
  // An update without rows still rebuilds the names.
  TJson props = updated(TJson::array());
  // The empty update still commits, and its name rebuild derives the display name "Ann" from the
  // given name alone.
  EXPECT_TRUE(committed);
  EXPECT_EQ(jsonStr(props, "PR_DISPLAY_NAME"), "Ann");
  // Unlike a new item, whose topic is set to the display name, an existing item's topic survives
  // the rebuild.
  EXPECT_EQ(jsonStr(props, "PR_CONVERSATION_TOPIC"), "as it was");
  // Slave operation 2 replaces the name parts, so the display and file-as names follow the new
  // name while the topic stays put.
  props = updated(TJson::array({nameRow("Bo", "Berg", 2)}));
  EXPECT_EQ(jsonStr(props, "PR_DISPLAY_NAME"), "Bo Berg");
  EXPECT_EQ(jsonStr(props, "NPR_CONTACT_FILEUNDER"), "Berg, Bo");
  EXPECT_EQ(jsonStr(props, "PR_CONVERSATION_TOPIC"), "as it was");
}

TEST_F(OutlookContacts, SettingsAreReadOncePerCommitPass) {
  mapi::Settings settings(iso.mapiRoot());
  // Both adds share one adapter, so they are committed in a single pass.
  auto a = contacts();
  for (int i = 0; i < 2; ++i) {
    auto op = makeOp(1, TJson::array({nameRow("John", "Smith")}));
    op->setSyncIdAndroid(phoneId(std::to_string(i)));
    a->operationAdd(std::move(op));
  }
  // Outlook's settings change while the pass runs: the pass keeps what it read.
  window.onProgress = [&] { settings.writeString(mapi::HKEY_CURRENT_USER, contactKey, "NameParserStyle", "H"); };
  // The progress hook fires during the pass and switches the style to "H", yet both items below
  // still get the default display name.
  a->commitAdd();
  // Clearing the hook keeps the later update pass from writing the setting again.
  window.onProgress = nullptr;
  const TJson items = folderItems("Personal Folders", "Contacts");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(jsonStr(items[0]["props"], "PR_DISPLAY_NAME"), "John Smith");
  EXPECT_EQ(jsonStr(items[1]["props"], "PR_DISPLAY_NAME"), "John Smith");
  // The next pass reads them again.
  a->loadAll();
  // An update without rows only rebuilds the names, which now reflect the "H" style written during
  // the previous pass.
  auto op = makeOp(2, TJson::array());
  op->setSyncIdOutlook(a->Entities().Items(0)->SyncIdOutlook());
  op->setSyncIdAndroid(phoneId("0"));
  a->operationUpdate(std::move(op));
  a->commitUpdate();
  EXPECT_EQ(jsonStr(folderItems("Personal Folders", "Contacts")[0]["props"], "PR_DISPLAY_NAME"), "Smith John");
}

// ---------------------------------------------------------------- reading

// A zone ten hours ahead of UTC all year.
class PlusTen : public mapi::LocalZone {
 public:
  // The offset does not depend on the wall time, so every date shifts by exactly ten hours.
  int64_t offsetMsAt(mapi::WallTime) const override { return 10 * 3600 * 1000; }
};

TEST_F(OutlookContacts, AFullContactReadsAsItsRows) {
  // With the ten-hour zone, the stored birthday 1980-05-03T14:00Z reads as the local date
  // 1980-05-04.
  mapi::ScopedLocalZone zone(std::make_shared<PlusTen>());
  // A 3-by-2 image with 18 bytes, three per pixel, all set to 200.
  mapi::Image image{3, 2, std::vector<uint8_t>(18, 200)};
  const std::string jpeg = mapi::encodeJpeg(image);
  // The expected photo row carries this base64 text, and its data5 is the MD5 of that text.
  const std::string base64 = mapi::base64Encode(jpeg);
  // NPR_BIRTHDAYLOCAL names another year than PR_BIRTHDAY; the expected event row shows that
  // PR_BIRTHDAY wins, while the anniversary, having only its local property, reads from that.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{
    "NPR_CATEGORIES":["Friends","Work"],
    "NPR_CONTACT_EMAILEMAILADDRESS":"a@x.org","NPR_CONTACT_EMAILDISPLAYNAME":"Ann",
    "NPR_CONTACT_EMAIL3EMAILADDRESS":"c@x.org",
    "PR_BIRTHDAY":{"time":"1980-05-03T14:00:00.000Z"},"NPR_BIRTHDAYLOCAL":{"time":"1999-01-01T00:00:00.000Z"},
    "NPR_APPTANNIVERSARYLOCAL":{"time":"2001-06-09T00:00:00.000Z"},
    "NPR_CONTACT_IMADDRESS":"ann@im","PR_NICKNAME":"Annie","PR_BODY":"line 1\r\nline 2\r\n",
    "PR_COMPANY_NAME":"Acme","PR_TITLE":"Boss","PR_DEPARTMENT_NAME":"R&D","PR_PROFESSION":"Chemist","PR_OFFICE_LOCATION":"B2",
    "PR_HOME_TELEPHONE_NUMBER":"h1","PR_HOME2_TELEPHONE_NUMBER":"h2","PR_MOBILE_TELEPHONE_NUMBER":"m",
    "PR_BUSINESS_TELEPHONE_NUMBER":"w1","PR_BUSINESS2_TELEPHONE_NUMBER":"w2","PR_BUSINESS_FAX_NUMBER":"wf",
    "PR_HOME_FAX_NUMBER":"hf","PR_PAGER_TELEPHONE_NUMBER":"p","PR_OTHER_TELEPHONE_NUMBER":"o",
    "PR_CALLBACK_TELEPHONE_NUMBER":"cb","PR_CAR_TELEPHONE_NUMBER":"car","PR_COMPANY_MAIN_PHONE_NUMBER":"cm",
    "PR_ISDN_NUMBER":"isdn","PR_PRIMARY_FAX_NUMBER":"of","PR_RADIO_TELEPHONE_NUMBER":"r","PR_TELEX_NUMBER":"tx",
    "PR_TTYTDD_PHONE_NUMBER":"tty","PR_ASSISTANT_TELEPHONE_NUMBER":"as",
    "NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH":"PHONEHASH",
    "NPR_CONTACT_FILEUNDER":"Smith, Ann","PR_GIVEN_NAME":"Ann","PR_SURNAME":"Smith","PR_DISPLAY_NAME_PREFIX":"Dr.",
    "PR_MIDDLE_NAME":"B","PR_GENERATION":"Jr.",
    "PR_HOME_ADDRESS_STREET":"hs","PR_HOME_ADDRESS_POST_OFFICE_BOX":"hb","PR_HOME_ADDRESS_CITY":"hc",
    "PR_HOME_ADDRESS_STATE_OR_PROVINCE":"hst","PR_HOME_ADDRESS_POSTAL_CODE":"hp","PR_HOME_ADDRESS_COUNTRY":"hco",
    "NPR_CONTACT_BUSINESSADDRESS":"full business text",
    "PR_OTHER_ADDRESS_CITY":"oc",
    "NPR_CONTACT_WEBPAGE":"https://x.org"},
    "attachments":[{"props":{"PR_ATTACHMENT_CONTACTPHOTO":true,"PR_ATTACH_DATA_BIN":{"hex":")" +
       mapi::toHex(jpeg) + R"("}}}]}]}]}]})");

  // The common prefix of every mimetype in the expected rows.
  const std::string G = "vnd.android.cursor.item/";
  // Rows are compared in order, so this list also fixes the reading order; e-mail 3 without a
  // display name repeats the address in data3, the note's CRLF becomes LF, and a business address
  // with only the full text puts that text in data4.
  const TJson expected = TJson::parse(R"([
    {"mimetype":")" + G + R"(group_membership","data1":"","data2":"Friends"},
    {"mimetype":")" + G + R"(group_membership","data1":"","data2":"Work"},
    {"mimetype":")" + G + R"(email_v2","data1":"a@x.org","data2":"0","data3":"Ann","data5":"1"},
    {"mimetype":")" + G + R"(email_v2","data1":"c@x.org","data2":"0","data3":"c@x.org","data5":"3"},
    {"mimetype":")" + G + R"(contact_event","data1":"1980-05-04","data2":"3","data3":""},
    {"mimetype":")" + G + R"(contact_event","data1":"2001-06-09","data2":"1","data3":""},
    {"mimetype":")" + G + R"(im","data1":"ann@im","data2":"2","data3":""},
    {"mimetype":")" + G + R"(nickname","data1":"Annie","data2":"1","data3":""},
    {"mimetype":")" + G + R"(note","data1":"line 1\nline 2\n"},
    {"mimetype":")" + G + R"(organization","data1":"Acme","data2":"1","data3":"","data4":"Boss","data5":"R&D","data6":"Chemist","data7":"","data8":"","data9":"B2","data10":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"h1","data2":"1","data3":"","data5":"1"},
    {"mimetype":")" + G + R"(phone_v2","data1":"h2","data2":"1","data3":"","data5":"2"},
    {"mimetype":")" + G + R"(phone_v2","data1":"m","data2":"2","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"w1","data2":"3","data3":"","data5":"1"},
    {"mimetype":")" + G + R"(phone_v2","data1":"w2","data2":"3","data3":"","data5":"2"},
    {"mimetype":")" + G + R"(phone_v2","data1":"wf","data2":"4","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"hf","data2":"5","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"p","data2":"6","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"o","data2":"7","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"cb","data2":"8","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"car","data2":"9","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"cm","data2":"10","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"isdn","data2":"11","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"of","data2":"13","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"r","data2":"14","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"tx","data2":"15","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"tty","data2":"16","data3":""},
    {"mimetype":")" + G + R"(phone_v2","data1":"as","data2":"19","data3":""},
    {"mimetype":")" + G + R"(photo","data4":"PHONEHASH","data5":")" + TGlobalUtils::hashMD5(base64) +
                                      R"(","data6":"","data7":"","data15":")" + base64 + R"("},
    {"mimetype":")" + G + R"(name","data1":"Smith, Ann","data2":"Ann","data3":"Smith","data4":"Dr.","data5":"B","data6":"Jr.","data7":"","data8":"","data9":""},
    {"mimetype":")" + G + R"(postal-address_v2","data2":"1","data3":"","data6":"","data4":"hs","data5":"hb","data7":"hc","data8":"hst","data9":"hp","data10":"hco"},
    {"mimetype":")" + G + R"(postal-address_v2","data2":"2","data3":"","data6":"","data4":"full business text","data5":"","data7":"","data8":"","data9":"","data10":""},
    {"mimetype":")" + G + R"(postal-address_v2","data2":"3","data3":"","data6":"","data4":"","data5":"","data7":"oc","data8":"","data9":"","data10":""},
    {"mimetype":")" + G + R"(website","data1":"https://x.org","data2":"","data3":""}
  ])");
  // Hash keys are already stripped, so the photo row compares only on data4, data5, data6, data7
  // and data15.
  const TJson rows = loadedRows();
  // On a count mismatch the whole row list is printed, one key per line.
  ASSERT_EQ(rows.size(), expected.size()) << rows.dump(1);
  // The index is printed so a failing row can be matched to its expected line.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << i;
}

TEST_F(OutlookContacts, ReadingCases) {
  // Each case becomes one seeded contact holding just the given property text, and its rows are
  // compared as written JSON strings.
  struct Case {
    std::string props;
    std::vector<std::string> rows;  // compact rows without the mimetype prefix
  };
  // The cases show what reads as nothing: blank categories, whitespace-only bodies, empty values
  // and a file-as name alone all yield no rows, and a company filed under its own name yields only
  // the organization row.
  const std::vector<Case> cases = {
      {R"("PR_COMPANY_NAME":"Acme","NPR_CONTACT_FILEUNDER":"Acme")",
       {R"({"mimetype":"organization","data1":"Acme","data2":"1","data3":"","data4":"","data5":"","data6":"","data7":"","data8":"","data9":"","data10":""})"}},
      {R"("NPR_CATEGORIES":["  "," "])", {}},
      {R"("NPR_CONTACT_EMAIL2EMAILADDRESS":"b@x")",
       {R"({"mimetype":"email_v2","data1":"b@x","data2":"0","data3":"b@x","data5":"2"})"}},
      {R"("PR_BODY":"\r\n  \r\n\t")", {}},
      {R"("NPR_CONTACT_FILEUNDER":"Just file-as")", {}},
      {R"("NPR_BIRTHDAYLOCAL":{"time":"1980-05-04T00:00:00.000Z"})",
       {R"({"mimetype":"contact_event","data1":"1980-05-04","data2":"3","data3":""})"}},
      {R"("PR_MOBILE_TELEPHONE_NUMBER":"","PR_NICKNAME":"")", {}},
  };
  std::string list;
  // Joins the cases into one comma-separated item list in case order.
  for (const auto& c : cases) list += (list.empty() ? "" : ",") + std::string(R"({"class":"IPM.Contact","props":{)") + c.props + "}}";
  // All cases share one folder, and the loop below relies on entities loading in the seeded order.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + list + "]}]}]}");
  auto a = contacts();
  a->loadAll();
  // Every case must load as an entity even when it yields no rows.
  ASSERT_EQ(a->Entities().count(), static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> got;
    // Each row is copied by value, so the erasures below leave the entity untouched.
    for (TJson r : a->Entities().Items(static_cast<int>(i))->Values()["slaves"]) {
      r.erase("hash");
      r.erase("hashtype");
      // Cutting the prefix length leaves the short mimetype the case strings use.
      r["mimetype"] = jsonStr(r, "mimetype").substr(std::string("vnd.android.cursor.item/").size());
      got.push_back(jsonWrite(r));
    }
    // On failure the case's property text identifies which contact went wrong.
    EXPECT_EQ(got, cases[i].rows) << cases[i].props;
  }
}

TEST_F(OutlookContacts, APictureThatIsNoJpegBitmapOrIconFailsTheRow) {
  // The explicit length of ten keeps the zero bytes that a C string would cut off.
  const std::string gif = mapi::toHex(std::string("GIF89a\x01\x00\x01\x00", 10));
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{)"
       R"("PR_SURNAME":"g"},"attachments":[{"props":{"PR_ATTACHMENT_CONTACTPHOTO":true,"PR_ATTACH_DATA_BIN":{"hex":")" +
       gif + R"("}}}]}]}]}]})");
  auto a = contacts();
  // loadAll reports its result as JSON text holding a message and an error list.
  const TJson r = jsonParseObject(a->loadAll());
  // The item with the rejected picture is counted as not loaded, and exactly one error is
  // reported.
  EXPECT_EQ(r["msg"], "contacts load 0 / 1 OK");
  EXPECT_EQ(r["errors"].size(), 1u);
}

// ---------------------------------------------------------------- writing

TJson row(std::string_view mimetype, TJson cols, int op = 1) {
  // Sets the mimetype and slave operation on the given columns; op 1 is used for adds, 2 for
  // updates and 3 in the removal tests.
  cols["mimetype"] = std::string(mimetype);
  cols["slave_operation"] = op;
  return cols;
}

TEST_F(OutlookContacts, WritersStoreEachRowInItsSlot) {
  mapi::ScopedLocalZone zone(std::make_shared<PlusTen>());
  // Slots come from data5 for e-mail and for home and work phones, and from data2 for phone and
  // postal types; the sip row has no target, the second mobile is the one stored, and the name's
  // data1 is rebuilt from the parts.
  const TJson props = added(TJson::array({
      row(MT_GROUP, {{"data2", "Club"}}),
      row(MT_EMAIL, {{"data1", "a@x"}, {"data3", ""}, {"data5", "1"}}),
      row(MT_EMAIL, {{"data1", "b@x"}, {"data3", "Bee"}, {"data5", "3"}}),
      row(MT_EMAIL, {{"data1", "none@x"}, {"data5", "0"}}),
      row(MT_EMAIL, {{"data1", "none2@x"}}),
      row(MT_EVENT, {{"data1", "1980-05-04"}, {"data2", "3"}}),
      row(MT_EVENT, {{"data1", "--06-09"}, {"data2", "1"}}),
      row(MT_IM, {{"data1", "im"}}),
      row(MT_NICKNAME, {{"data1", "nick"}}),
      row(MT_NOTE, {{"data1", "one\r\ntwo\nthree"}}),
      row(MT_ORGANIZATION, {{"data1", "Co"}, {"data4", "T"}, {"data5", "D"}, {"data6", "P"}, {"data9", "O"}}),
      row(MT_PHONE, {{"data1", "home2"}, {"data2", "1"}, {"data5", "2"}}),
      row(MT_PHONE, {{"data1", "nohome"}, {"data2", "1"}}),
      row(MT_PHONE, {{"data1", "work2"}, {"data2", "3"}, {"data5", "2"}}),
      row(MT_PHONE, {{"data1", "mobile1"}, {"data2", "2"}}),
      row(MT_PHONE, {{"data1", "mobile2"}, {"data2", "2"}, {"data5", "7"}}),
      row(MT_PHONE, {{"data1", "main"}, {"data2", "12"}}),
      row(MT_PHONE, {{"data1", "workmobile"}, {"data2", "17"}}),
      row(MT_PHONE, {{"data1", "otherfax"}, {"data2", "13"}}),
      row(MT_NAME, {{"data1", "ignored"}, {"data2", "Ann"}, {"data3", "Lee"}}),
      row(MT_POSTAL, {{"data1", "x"}, {"data2", "2"}, {"data4", "s"}, {"data5", "b"}, {"data6", "n"},
                      {"data7", "c"}, {"data8", "st"}, {"data9", "pc"}, {"data10", "co"}}),
      row(MT_POSTAL, {{"data2", "4"}, {"data4", "nowhere"}}),
      row(MT_WEBSITE, {{"data1", "w"}}),
      row("vnd.android.cursor.item/sip_address", {{"data1", "sip"}}),
  }));
  // Rows that have no place in the store do not stop the commit.
  EXPECT_TRUE(committed);
  // The birthday is stored both as the UTC instant of local midnight and as a local midnight
  // value; a note's lone LF becomes CRLF, and the empty display name of e-mail 1 falls back to its
  // address.
  const TJson expected = TJson::parse(R"({
    "NPR_CATEGORIES":["Club"],
    "NPR_CONTACT_EMAILEMAILADDRESS":"a@x","NPR_CONTACT_EMAILADDRTYPE":"SMTP","NPR_CONTACT_EMAILDISPLAYNAME":"a@x",
    "NPR_CONTACT_EMAIL3EMAILADDRESS":"b@x","NPR_CONTACT_EMAIL3ADDRTYPE":"SMTP","NPR_CONTACT_EMAIL3DISPLAYNAME":"Bee",
    "NPR_CONTACT_EMAIL2EMAILADDRESS":"none@x","NPR_CONTACT_EMAIL2DISPLAYNAME":"none@x",
    "PR_BIRTHDAY":{"time":"1980-05-03T14:00:00.000Z"},"NPR_BIRTHDAYLOCAL":{"time":"1980-05-04T00:00:00.000Z"},
    "NPR_CONTACT_IMADDRESS":"im","PR_NICKNAME":"nick","PR_BODY":"one\r\ntwo\r\nthree",
    "PR_COMPANY_NAME":"Co","PR_TITLE":"T","PR_DEPARTMENT_NAME":"D","PR_PROFESSION":"P","PR_OFFICE_LOCATION":"O",
    "PR_HOME2_TELEPHONE_NUMBER":"home2","PR_HOME_TELEPHONE_NUMBER":"nohome","PR_BUSINESS2_TELEPHONE_NUMBER":"work2",
    "PR_MOBILE_TELEPHONE_NUMBER":"mobile2","PR_PRIMARY_FAX_NUMBER":"otherfax",
    "PR_GIVEN_NAME":"Ann","PR_SURNAME":"Lee","NPR_CONTACT_FILEUNDER":"Lee, Ann",
    "NPR_CONTACT_BUSINESSADDRESS_STREET":"s","NPR_CONTACT_BUSINESSADDRESS_POST_OFFICE_BOX":"b",
    "NPR_CONTACT_BUSINESSADDRESS_CITY":"c","NPR_CONTACT_BUSINESSADDRESS_STATE_OR_PROVINCE":"st",
    "NPR_CONTACT_BUSINESSADDRESS_POSTAL_CODE":"pc","NPR_CONTACT_BUSINESSADDRESS_COUNTRY":"co",
    "NPR_CONTACT_WEBPAGE":"w"})");
  // Only the listed keys are checked, so properties the writer adds beyond them do not fail the
  // test.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(props[key], value) << key;
  // The slot-less e-mail rows take the free slot 2 in turn; the second finds none.
  for (const char* absent : {"PR_WEDDING_ANNIVERSARY", "NPR_APPTANNIVERSARYLOCAL", "PR_COMPANY_MAIN_PHONE_NUMBER", "NPR_CONTACT_BUSINESSADDRESS",
                             "PR_HOME_ADDRESS_STREET", "PR_OTHER_ADDRESS_STREET"})
    EXPECT_FALSE(props.contains(absent)) << absent;
}

TEST_F(OutlookContacts, RemoversClearTheirSlotsAndOnlyContactPhotos) {
  // A 2-by-2 image, three bytes per pixel.
  const std::string jpeg = mapi::encodeJpeg(mapi::Image{2, 2, std::vector<uint8_t>(12, 50)});
  // The same photo attachment is seeded twice, so the removal must take every contact photo.
  const std::string photo = R"({"props":{"PR_ATTACHMENT_CONTACTPHOTO":true,"PR_ATTACH_DATA_BIN":{"hex":")" +
                            mapi::toHex(jpeg) + R"("}}})";
  // The second attachment is no contact photo and must survive the photo removal.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{
    "PR_SURNAME":"Lee","NPR_CATEGORIES":["work","Home"],"NPR_CONTACT_HASPICTURE":true,
    "NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH":"H","PR_BODY":"note","PR_BIRTHDAY":{"time":"1980-05-03T14:00:00.000Z"},
    "NPR_BIRTHDAYLOCAL":{"time":"1980-05-04T00:00:00.000Z"},"PR_HOME2_TELEPHONE_NUMBER":"h2","PR_HOME_TELEPHONE_NUMBER":"h1",
    "NPR_CONTACT_BUSINESSADDRESS":"full","NPR_CONTACT_BUSINESSADDRESS_CITY":"bc","PR_HOME_ADDRESS_CITY":"hc",
    "NPR_CONTACT_EMAIL2EMAILADDRESS":"e2","NPR_CONTACT_EMAIL2ADDRTYPE":"SMTP","NPR_CONTACT_EMAIL2DISPLAYNAME":"E2"},
    "attachments":[)" + photo + R"(,{"props":{"PR_ATTACH_LONG_FILENAME":"keep.txt","PR_ATTACH_DATA_BIN":{"hex":"4142"}}},)" +
       photo + "]}]}]}]}");
  // Removal rows match by slot or value: the note, the birthday event, home slot 2, postal type 2
  // and e-mail slot 2 are cleared, and the photo row with its placeholder data5 removes every
  // contact photo.
  const TJson props = updated(TJson::array({
      row(MT_GROUP, {{"data2", "Work"}}, 1),
      row(MT_GROUP, {{"data2", "work"}}, 3),
      row(MT_PHOTO, {{"data5", "x"}}, 3),
      row(MT_NOTE, {{"data1", "note"}}, 3),
      row(MT_EVENT, {{"data1", "1980-05-04"}, {"data2", "3"}}, 3),
      row(MT_PHONE, {{"data1", "h2"}, {"data2", "1"}, {"data5", "2"}}, 3),
      row(MT_POSTAL, {{"data2", "2"}}, 3),
      row(MT_EMAIL, {{"data1", "e2"}, {"data5", "2"}}, 3),
  }));
  EXPECT_TRUE(committed);
  // Removing "work" takes the seeded "work", and the added "Work" is appended after "Home".
  EXPECT_EQ(props["NPR_CATEGORIES"], TJson::parse(R"(["Home","Work"])"));
  // Removing the photo clears both the picture flag and the stored phone hash.
  EXPECT_EQ(props["NPR_CONTACT_HASPICTURE"], false);
  EXPECT_EQ(jsonStr(props, "NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH"), "");
  // Note and birthday properties are deleted outright, while the phone, address and e-mail slots
  // below are set to empty strings.
  for (const char* gone : {"PR_BODY", "PR_BIRTHDAY", "NPR_BIRTHDAYLOCAL"}) EXPECT_FALSE(props.contains(gone)) << gone;
  // Only the home number in slot 2 is cleared; slot 1 keeps "h1".
  EXPECT_EQ(jsonStr(props, "PR_HOME2_TELEPHONE_NUMBER"), "");
  EXPECT_EQ(jsonStr(props, "PR_HOME_TELEPHONE_NUMBER"), "h1");
  // Postal type 2 clears the business address's full text and its parts, and the home address
  // stays.
  EXPECT_EQ(jsonStr(props, "NPR_CONTACT_BUSINESSADDRESS"), "");
  EXPECT_EQ(jsonStr(props, "NPR_CONTACT_BUSINESSADDRESS_CITY"), "");
  EXPECT_EQ(jsonStr(props, "PR_HOME_ADDRESS_CITY"), "hc");
  EXPECT_EQ(jsonStr(props, "NPR_CONTACT_EMAIL2EMAILADDRESS"), "");
  EXPECT_EQ(jsonStr(props, "NPR_CONTACT_EMAIL2DISPLAYNAME"), "");
  // Read from the store after the commit, so every attachment the removal deleted is already gone.
  const TJson atts = folderItems("Personal Folders", "Contacts")[0]["attachments"];
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(jsonStr(atts[0]["props"], "PR_ATTACH_LONG_FILENAME"), "keep.txt");
}

// The item keeps a category once: the writer adds a name it holds in any
// case no second time, the reader gives a name once, and removing a name
// removes it whole, before a name is added (a change of case).
TEST_F(OutlookContacts, CategoriesAreWrittenOnce) {
  // Duplicates in the same case, in another case, and inside a multi-line value all collapse to
  // one category each.
  const TJson props = added(TJson::array({nameRow("Cy", "Oda"), row(MT_GROUP, {{"data2", "Friends"}}),
                                          row(MT_GROUP, {{"data2", "Friends"}}), row(MT_GROUP, {{"data2", "friends"}}),
                                          row(MT_GROUP, {{"data2", "Work\r\nfriends"}})}));
  EXPECT_TRUE(committed);
  // The line break in the last row splits it into "Work" and "friends", and "friends" matches the
  // held "Friends".
  EXPECT_EQ(props["NPR_CATEGORIES"], TJson::parse(R"(["Friends","Work"])"));
}

TEST_F(OutlookContacts, CategoriesAreReadOnceAndRemovedWhole) {
  // The seeded list holds "Friends" three times in two spellings.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{
    "PR_SURNAME":"Oda","NPR_CATEGORIES":["Friends","friends","Home","Friends"]}}]}]}]})");
  TJson groups = TJson::array();
  for (const TJson& r : loadedRows())
    if (jsonStr(r, "mimetype") == MT_GROUP) groups.push_back(jsonStr(r, "data2"));
  // Reading keeps the first spelling of each name and drops later matches in any case.
  EXPECT_EQ(groups, TJson::parse(R"(["Friends","Home"])"));

  // The add of "FRIENDS" and the removal of "Friends" arrive in one update.
  const TJson after = updated(TJson::array({row(MT_GROUP, {{"data2", "FRIENDS"}}, 1),
                                            row(MT_GROUP, {{"data2", "Friends"}}, 3)}));
  EXPECT_TRUE(committed);
  // The removal takes every spelling before the add runs, so "FRIENDS" is appended after "Home".
  EXPECT_EQ(after["NPR_CATEGORIES"], TJson::parse(R"(["Home","FRIENDS"])"));
}

// A list of blank values reads as no category; a group the phone adds to it
// leaves no blank value beside it that would then read as a category.
TEST_F(OutlookContacts, AGroupAddedToABlankListStandsAlone) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{
    "PR_SURNAME":"Oda","NPR_CATEGORIES":[" ",""]}}]}]}]})");
  // The seeded list holds only blank values, which read as no category.
  const TJson after = updated(TJson::array({row(MT_GROUP, {{"data2", "Friends"}}, 1)}));
  EXPECT_TRUE(committed);
  // The blank values are gone once a real group is written.
  EXPECT_EQ(after["NPR_CATEGORIES"], TJson::parse(R"(["Friends"])"));
}

TEST_F(OutlookContacts, APhotoIsStoredAsJpegWithThePhonesHash) {
  // A 5x3 24-bit bitmap.
  std::string bmp = "BM";
  // Appends a 32-bit value in little-endian byte order, as the bitmap headers store them.
  auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bmp += char((v >> (8 * i)) & 0xFF); };
  auto le16 = [&](uint16_t v) { bmp += char(v & 0xFF); bmp += char(v >> 8); };
  // Each row of 5 pixels takes 15 bytes, padded to a multiple of four, giving a stride of 16.
  const int w = 5, h = 3, stride = 16;
  // The file header: total size, a reserved zero, and a pixel data offset of 54, the 14-byte file
  // header plus the 40-byte info header.
  le32(54 + stride * h); le32(0); le32(54);
  // The 40-byte info header: width, height, one plane, 24 bits per pixel, no compression, and the
  // pixel data size.
  le32(40); le32(w); le32(h); le16(1); le16(24); le32(0); le32(stride * h); le32(2835); le32(2835); le32(0); le32(0);
  // Every pixel byte is the same, giving a uniform image.
  bmp += std::string(stride * h, '\x7f');
  // The photo row comes before the name row, yet the loaded rows below still list the photo first.
  added(TJson::array({row(MT_PHOTO, {{"data5", "PHASH"}, {"data15", mapi::base64Encode(bmp)}}), nameRow("P", "Q")}));
  EXPECT_TRUE(committed);
  const TJson rows = loadedRows();
  // The photo row is the first of the loaded rows.
  const TJson& photo = rows[0];
  EXPECT_EQ(jsonStr(photo, "data4"), "PHASH");
  // The stored picture is read back through data15, the base64 column.
  const mapi::Bytes stored = mapi::base64Decode(jsonStr(photo, "data15"));
  // The bitmap was converted on writing, since the stored bytes are sniffed as a JPEG.
  EXPECT_EQ(mapi::sniffImage(stored), mapi::ImageFormat::Jpeg);
  const mapi::Image img = mapi::decodeImage(stored);
  // The conversion keeps the 5-by-3 size.
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);
}

TEST_F(OutlookContacts, ABadRowFailsTheWholeOperationAndTheItemStaysAsItWas) {
  // The seeded nickname lets the test see whether the good row of a failed update was written.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{)"
       R"("PR_GIVEN_NAME":"Ann","PR_NICKNAME":"before"}}]}]}]})");
  // The whole stored item is captured, so any change to properties or attachments counts.
  const TJson before = folderItems("Personal Folders", "Contacts")[0];
  // The explicit length keeps the zero bytes after the PNG signature.
  const std::string png = mapi::base64Encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12));
  // An impossible day, year zero, base64 text that is no image, and a PNG each make one bad row.
  for (const TJson& bad : {row(MT_EVENT, {{"data1", "2015-02-30"}, {"data2", "3"}}, 2),
                           row(MT_EVENT, {{"data1", "0000-01-01"}, {"data2", "1"}}, 2),
                           row(MT_PHOTO, {{"data15", "abc"}}, 1), row(MT_PHOTO, {{"data15", png}}, 1)}) {
    // The good nickname row runs beside the bad one, so a partial write would show up.
    updated(TJson::array({row(MT_NICKNAME, {{"data1", "after"}}, 2), bad}));
    // The bad row alone must make the whole operation fail to commit.
    EXPECT_FALSE(committed) << bad.dump();
    // The stored item must match its earlier snapshot exactly, the nickname "before" included.
    EXPECT_EQ(folderItems("Personal Folders", "Contacts")[0], before) << bad.dump();
  }
  // A new contact with an impossible month fails the same way when it is added.
  added(TJson::array({nameRow("New", "One"), row(MT_EVENT, {{"data1", "2015-13-01"}, {"data2", "3"}})}));
  EXPECT_FALSE(committed);
  // No item is created, so the folder still holds only the seeded contact.
  EXPECT_EQ(folderItems("Personal Folders", "Contacts").size(), 1u);
}

// ---------------------------------------------------------------- stored form

namespace formtest {

// A phone row as contactStoredForm takes it, carrying its row id in _id.
TJson phoneRow(int id, std::string_view mimetype, TJson cols) {
  cols["_id"] = id;
  cols["mimetype"] = std::string(mimetype);
  return cols;
}

// The rows' form, without row order and key order (neither carries meaning)
// and without the phone's own values the form keeps beside them.
std::multiset<std::string> formOf(TJson rows, TJson master = TJson::object()) {
  // contactStoredForm works on the master and slave rows in place.
  TJson values = {{"master", std::move(master)}, {"slaves", std::move(rows)}};
  contactStoredForm(values);
  std::multiset<std::string> out;
  for (TJson& r : values["slaves"]) {
    // phone_own holds the phone's own values beside the form, so comparisons ignore it.
    r.erase("phone_own");
    // Reparsing into nlohmann::json, whose objects keep their keys sorted, makes key order
    // irrelevant, and the multiset makes row order irrelevant while keeping duplicates.
    out.insert(nlohmann::json::parse(r.dump()).dump());
  }
  return out;
}
// Puts the expected rows into the same canonical form as formOf, without running
// contactStoredForm.
std::multiset<std::string> rowsOf(const TJson& rows) {
  std::multiset<std::string> out;
  for (const TJson& r : rows) out.insert(nlohmann::json::parse(r.dump()).dump());
  return out;
}

}  // namespace formtest

// The form keeps what the store can hold, as the reader gives it, with the
// phone row id of the row the writer keeps.
TEST(ContactStoredForm, RowsAsTheStoreKeepsThem) {
  using formtest::phoneRow;
  // Each case gives a name printed on failure, the phone rows going in and the rows the form
  // should hold.
  struct Case {
    const char* name;
    TJson rows;
    TJson expected;
  };
  // Worked case: of home rows "h" (no slot), "h1" (slot 1) and "hx" (slot 0), h1 keeps slot 1 and
  // h takes the free slot 2; e-mails e, e2 and e3 fill slots 1 to 3, leaving none for e4.
  const std::vector<Case> cases = {
      {"Android's own contact: slot-less e-mail and home number take slot 1",
       {phoneRow(1, MT_PHONE, {{"data1", "0151"}, {"data2", "2"}}),
        phoneRow(2, MT_PHONE, {{"data1", "030"}, {"data2", "1"}}),
        phoneRow(3, MT_EMAIL, {{"data1", "a@w"}, {"data2", "2"}})},
       {phoneRow(1, MT_PHONE, {{"data1", "0151"}, {"data2", "2"}, {"data3", ""}}),
        phoneRow(2, MT_PHONE, {{"data1", "030"}, {"data2", "1"}, {"data3", ""}, {"data5", "1"}}),
        phoneRow(3, MT_EMAIL, {{"data1", "a@w"}, {"data2", "0"}, {"data3", "a@w"}, {"data5", "1"}})}},
      {"two mobiles: the last stays",
       {phoneRow(1, MT_PHONE, {{"data1", "m1"}, {"data2", "2"}}), phoneRow(2, MT_PHONE, {{"data1", "m2"}, {"data2", "2"}})},
       {phoneRow(2, MT_PHONE, {{"data1", "m2"}, {"data2", "2"}, {"data3", ""}})}},
      {"slot-less rows take the slots the named ones leave; a third home number has none",
       {phoneRow(1, MT_PHONE, {{"data1", "h"}, {"data2", "1"}}),
        phoneRow(2, MT_PHONE, {{"data1", "h1"}, {"data2", "1"}, {"data5", "1"}}),
        phoneRow(3, MT_PHONE, {{"data1", "hx"}, {"data2", "1"}, {"data5", "0"}}),
        phoneRow(4, MT_EMAIL, {{"data1", "e"}, {"data5", "0"}}), phoneRow(5, MT_EMAIL, {{"data1", "e2"}, {"data5", "2"}}),
        phoneRow(6, MT_EMAIL, {{"data1", "e3"}}), phoneRow(7, MT_EMAIL, {{"data1", "e4"}})},
       {phoneRow(2, MT_PHONE, {{"data1", "h1"}, {"data2", "1"}, {"data3", ""}, {"data5", "1"}}),
        phoneRow(1, MT_PHONE, {{"data1", "h"}, {"data2", "1"}, {"data3", ""}, {"data5", "2"}}),
        phoneRow(4, MT_EMAIL, {{"data1", "e"}, {"data2", "0"}, {"data3", "e"}, {"data5", "1"}}),
        phoneRow(5, MT_EMAIL, {{"data1", "e2"}, {"data2", "0"}, {"data3", "e2"}, {"data5", "2"}}),
        phoneRow(6, MT_EMAIL, {{"data1", "e3"}, {"data2", "0"}, {"data3", "e3"}, {"data5", "3"}})}},
      {"rows with no place go",
       {phoneRow(1, MT_PHONE, {{"data1", "main"}, {"data2", "12"}}), phoneRow(2, MT_PHONE, {{"data1", "c"}, {"data2", "0"}}),
        phoneRow(3, MT_PHONE, {{"data1", "wm"}, {"data2", "17"}}), phoneRow(4, MT_POSTAL, {{"data2", "0"}, {"data4", "s"}}),
        phoneRow(5, MT_EVENT, {{"data1", "--05-04"}, {"data2", "3"}}),
        phoneRow(6, MT_EVENT, {{"data1", "2001-02-03"}, {"data2", "2"}}),
        phoneRow(7, "vnd.android.cursor.item/sip_address", {{"data1", "sip"}}),
        phoneRow(8, MT_EMAIL, {{"data1", "x"}, {"data5", "4"}}), phoneRow(9, MT_WEBSITE, {{"data1", ""}})},
       TJson::array()},
      {"columns the store does not keep are emptied",
       {phoneRow(1, MT_NAME, {{"data1", "Ann Lee"}, {"data2", "Ann"}, {"data3", "Lee"}, {"data7", "an"}, {"data9", "li"},
                              {"data10", "1"}}),
        phoneRow(2, MT_POSTAL, {{"data1", "full"}, {"data2", "1"}, {"data3", "lbl"}, {"data4", "s"}, {"data6", "nb"}}),
        phoneRow(3, MT_EVENT, {{"data1", "1980-5-4 1980-05-04"}, {"data2", "3"}, {"data3", "x"}}),
        phoneRow(4, MT_NOTE, {{"data1", "a\r\nb\rc"}}), phoneRow(5, MT_IM, {{"data1", "im"}, {"data5", "3"}})},
       {phoneRow(1, MT_NAME, {{"data1", "Ann Lee"}, {"data2", "Ann"}, {"data3", "Lee"}, {"data4", ""}, {"data5", ""},
                              {"data6", ""}, {"data7", ""}, {"data8", ""}, {"data9", ""}}),
        phoneRow(2, MT_POSTAL, {{"data2", "1"}, {"data3", ""}, {"data4", "s"}, {"data5", ""}, {"data6", ""},
                                {"data7", ""}, {"data8", ""}, {"data9", ""}, {"data10", ""}}),
        phoneRow(3, MT_EVENT, {{"data1", "1980-05-04"}, {"data2", "3"}, {"data3", ""}}),
        phoneRow(4, MT_NOTE, {{"data1", "a\nbc"}}), phoneRow(5, MT_IM, {{"data1", "im"}, {"data2", "2"}, {"data3", ""}})}},
      {"categories: one row per line, none when all are blank",
       {phoneRow(1, MT_GROUP, {{"data2", "a\r\nb"}}), phoneRow(2, MT_GROUP, {{"data2", ""}})},
       {phoneRow(1, MT_GROUP, {{"data1", ""}, {"data2", "a"}}), phoneRow(1, MT_GROUP, {{"data1", ""}, {"data2", "b"}})}},
      {"blank categories", {phoneRow(1, MT_GROUP, {{"data2", " "}})}, TJson::array()},
      {"a group held twice or in another case: once, with the row that added it",
       {phoneRow(125, MT_GROUP, {{"data2", "Friends"}}), phoneRow(126, MT_GROUP, {{"data2", "Friends"}}),
        phoneRow(127, MT_GROUP, {{"data2", "friends"}}), phoneRow(128, MT_GROUP, {{"data2", "FRIENDS\nWork"}})},
       {phoneRow(125, MT_GROUP, {{"data1", ""}, {"data2", "Friends"}}),
        phoneRow(128, MT_GROUP, {{"data1", ""}, {"data2", "Work"}})}},
  };
  // Each case runs on fresh values, since formOf copies the rows it is given.
  for (const Case& c : cases)
    EXPECT_EQ(formtest::formOf(c.rows), formtest::rowsOf(c.expected)) << c.name;

  // The master keeps only the identity and the deletion mark.
  TJson values = {{"master", {{"_id", 4}, {"_sync_id", "s"}, {"deleted", 0}, {"account_name", "a"}, {"starred", 1}}},
                  {"slaves", TJson::array()}};
  // Only _id, _sync_id and deleted survive on the master; account_name and starred are dropped.
  contactStoredForm(values);
  EXPECT_EQ(values["master"], TJson::parse(R"({"_id":4,"_sync_id":"s","deleted":0})"));
}

// The writer gives a slot-less row the slot the form gives it; on an item
// being updated, slots it holds are taken unless the update clears them.
TEST_F(OutlookContacts, SlotLessRowsTakeAFreeSlot) {
  // Slots 1 and 2 of e-mail and slot 1 of the home phone are held before the update.
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[{"class":"IPM.Contact","props":{
    "PR_SURNAME":"Lee","NPR_CONTACT_EMAILEMAILADDRESS":"old1@x","NPR_CONTACT_EMAIL2EMAILADDRESS":"old2@x",
    "PR_HOME_TELEPHONE_NUMBER":"h1"}}]}]}]})");
  // The removal frees e-mail slot 2 before the slot-less rows are placed, so new1 takes slot 2 and
  // new2 takes slot 3.
  const TJson props = updated(TJson::array({
      row(MT_EMAIL, {{"data1", "old2@x"}, {"data5", "2"}}, 3),
      row(MT_EMAIL, {{"data1", "new1@x"}}),
      row(MT_EMAIL, {{"data1", "new2@x"}, {"data5", "0"}}),
      row(MT_PHONE, {{"data1", "h2"}, {"data2", "1"}}),
  }));
  EXPECT_TRUE(committed);
  // Slot 1 was not cleared, so it keeps its old address and is never offered to a slot-less row.
  EXPECT_EQ(props["NPR_CONTACT_EMAILEMAILADDRESS"], "old1@x");
  EXPECT_EQ(props["NPR_CONTACT_EMAIL2EMAILADDRESS"], "new1@x");
  // A data5 of "0" counts as no slot, so new2 takes the next free slot.
  EXPECT_EQ(props["NPR_CONTACT_EMAIL3EMAILADDRESS"], "new2@x");
  EXPECT_EQ(props["PR_HOME_TELEPHONE_NUMBER"], "h1");
  // Home slot 1 is held, so the slot-less home number goes to slot 2.
  EXPECT_EQ(props["PR_HOME2_TELEPHONE_NUMBER"], "h2");
}

}  // namespace
