// Contacts through whole runs: first syncs in each mode, nothing to do the
// second time, edits and deletions travelling, mirrors, twins linked.

#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "support/e2e/ServiceProxy.h"
#include "tools/sync-harness/HarnessRecords.h"

namespace e2e {
namespace {

class ContactsE2e : public E2eTest {
 protected:
  // Outlook holds Ann and Bob, the phone holds Dee.
  void seedBothSides() {
    seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01"), contactItem("Bob", "Ray", "555 02")}));
    phoneAddContact("Dee", "Orr", "555 04");
  }
};

TEST_F(ContactsE2e, FirstSyncInEachModeThenNothingToDo) {
  const std::vector<std::string> all{"Ann Lee 555 01", "Bob Ray 555 02", "Dee Orr 555 04"};
  const struct {
    int mode;
    std::vector<std::string> expected;
  } cases[] = {{0, all}, {1, {"Ann Lee 555 01", "Bob Ray 555 02"}}, {2, {"Dee Orr 555 04"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedBothSides();
    h->enable(stContact, c.mode);
    EXPECT_TRUE(sync().reviewed);
    EXPECT_EQ(outlookContacts(), c.expected);
    EXPECT_EQ(phoneContacts(), c.expected);
    const auto again = sync();
    EXPECT_FALSE(again.reviewed) << "the second run planned work";
  }
}

TEST_F(ContactsE2e, CancelAtTheReviewChangesNothing) {
  seedBothSides();
  h->enable(stContact, 0);
  const auto r = h->run(false);
  EXPECT_TRUE(r.reviewed);
  EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::Cancelled));
  EXPECT_EQ(outlookContacts(), (std::vector<std::string>{"Ann Lee 555 01", "Bob Ray 555 02"}));
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Dee Orr 555 04"}));
}

TEST_F(ContactsE2e, EditsTravelBothWaysInMode0) {
  seedBothSides();
  h->enable(stContact, 0);
  sync();
  // Bob changes in Outlook, Dee on the phone.
  outlookEditMobile("Ray", "555 22");
  phoneEditMobile("Orr", "555 44");
  EXPECT_TRUE(sync().reviewed);
  const std::vector<std::string> expected{"Ann Lee 555 01", "Bob Ray 555 22", "Dee Orr 555 44"};
  EXPECT_EQ(outlookContacts(), expected);
  EXPECT_EQ(phoneContacts(), expected);
  EXPECT_FALSE(sync().reviewed);
}

TEST_F(ContactsE2e, DeletionsFollowThePolicy) {
  // Ann is deleted in Outlook, Dee on the phone. Policy 1 carries deletions
  // out on the phone only, 2 in Outlook only, 3 on both sides, 0 on neither.
  const struct {
    int policy;
    bool phoneLosesAnn, outlookLosesDee;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedBothSides();
    h->enable(stContact, 0, c.policy);
    sync();
    outlookDelete("Lee");
    phoneDelete("Orr");
    sync();
    std::vector<std::string> outlook{"Bob Ray 555 02"}, phone{"Bob Ray 555 02"};
    if (!c.phoneLosesAnn) phone.push_back("Ann Lee 555 01");
    if (!c.outlookLosesDee) outlook.push_back("Dee Orr 555 04");
    EXPECT_EQ(outlookContacts(), sorted(outlook));
    EXPECT_EQ(phoneContacts(), sorted(phone));
  }
}

TEST_F(ContactsE2e, MirrorsFollowTheirSource) {
  // After a first sync in mode 0, each side gains and loses one record; the
  // mirror modes make the target equal to the source.
  for (int mode : {1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedBothSides();
    h->enable(stContact, 0);
    sync();
    phoneAddContact("Eve", "Kim", "555 05");
    phoneEditMobile("Ray", "555 20");
    outlookAdd("Fay", "Lu", "555 06");
    outlookEditMobile("Lee", "555 10");
    const std::vector<std::string> outlookBefore = outlookContacts(), phoneBefore = phoneContacts();
    h->enable(stContact, mode);
    EXPECT_TRUE(sync().reviewed);
    const auto& source = mode == 1 ? outlookBefore : phoneBefore;
    EXPECT_EQ(outlookContacts(), source);
    EXPECT_EQ(phoneContacts(), source);
    EXPECT_FALSE(sync().reviewed);
  }
}

TEST_F(ContactsE2e, TwinsCreatedOnBothSidesAreLinkedNotDuplicated) {
  seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01")}));
  phoneAddContact("Ann", "Lee", "555 01");
  h->enable(stContact, 0);
  sync();
  EXPECT_EQ(outlookContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  EXPECT_FALSE(sync().reviewed);
}

TEST_F(ContactsE2e, FolderSelectionLimitsWhatIsSynced) {
  seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01")}),
               TJson::array({{{"name", "Family"}, {"items", TJson::array({contactItem("Bob", "Ray", "555 02")})}}}));
  const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
  TJson selected;
  for (const TJson& s : all["stores"])
    for (const TJson& f : s["folders"])
      if (jsonStr(f, "name") == "Contacts")
        for (const TJson& sub : f["folders"])
          if (jsonStr(sub, "name") == "Family")
            selected = {{"folder_name", "Family"},
                        {"msgstore_name", jsonStr(s, "name")},
                        {"msgstore_entryid", jsonStr(s, "entryid")},
                        {"folder_entryid", jsonStr(sub, "entryid")}};
  ASSERT_FALSE(selected.is_null());
  // The default folder alone, then the selected folder besides it.
  h->enable(stContact, 1);
  h->prefs().set(PREF_KEY_FOLDERS[stContact], TJson::array({selected}));
  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  h->prefs().set(PREF_KEY_FOLDERALL[stContact], true);
  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01", "Bob Ray 555 02"}));
}

TEST_F(ContactsE2e, CategorySelectionLimitsWhatIsSynced) {
  seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01", "Family"), contactItem("Bob", "Ray", "555 02", "Work"),
                             contactItem("Cy", "Fox", "555 03")}));
  h->enable(stContact, 1);
  h->prefs().set(PREF_KEY_GROUPALL[stContact], true);
  h->prefs().set(PREF_KEY_GROUPS[stContact], TJson::array({"Family"}));
  h->prefs().set(PREF_KEY_GROUP_NONE[stContact], false);
  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  // Without categories too.
  h->prefs().set(PREF_KEY_GROUP_NONE[stContact], true);
  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01", "Cy Fox 555 03"}));
}

// The phone carries out an addition and its reply is lost: the addition is
// never sent a second time, the run lists it as not committed, and the next
// run pairs the two records instead of adding again.
TEST_F(ContactsE2e, AnAdditionWhoseReplyIsLostReachesThePhoneOnce) {
  seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01")}));
  h->enable(stContact, 0);
  ServiceProxy proxy(h->phonePort());
  testsupport::ScopedEnv port("TARVIO_SERVICE_PORT", std::to_string(proxy.port()));
  proxy.loseNextReply("/v1/process_contact");
  const syncharness::RunResult first = h->run();
  EXPECT_EQ(proxy.requests("/v1/process_contact"), 1);
  EXPECT_EQ(phoneLive(Kind::Contact), 1u);
  TJson result;
  for (const auto& r : first.reports)
    if (r.kind == static_cast<int>(MSG_SYNC_STATUS) && jsonInt(r.data, "SyncStatus") == 4) result = r.data["SyncData"];
  ASSERT_EQ(result["android"].size(), 1u) << jsonWrite(result);
  EXPECT_EQ(jsonInt(result["android"][0], "operation"), 4);  // not committed

  sync();
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  EXPECT_EQ(outlookContacts(), (std::vector<std::string>{"Ann Lee 555 01"}));
  EXPECT_EQ(proxy.requests("/v1/process_contact"), 1);
}

// A load that trickles in is ended by Cancel: the run stops reading it and
// ends as cancelled.
TEST_F(ContactsE2e, CancelEndsALoadThatTricklesIn) {
  phoneAddContact("Dee", "Orr", "555 04");
  h->enable(stContact, 0);
  ServiceProxy proxy(h->phonePort());
  testsupport::ScopedEnv port("TARVIO_SERVICE_PORT", std::to_string(proxy.port()));
  proxy.trickle("/v1/load_contact", [this] { h->requestCancel(); });
  const syncharness::RunResult r = h->run();
  EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::Cancelled));
  EXPECT_TRUE(proxy.trickleAbandoned());
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Dee Orr 555 04"}));
  EXPECT_TRUE(outlookContacts().empty());
}

// ---- contacts as Android's own apps write them ----

namespace android {

const char* const NAME = "vnd.android.cursor.item/name";
const char* const PHONE = "vnd.android.cursor.item/phone_v2";
const char* const EMAIL = "vnd.android.cursor.item/email_v2";
const char* const GROUP = "vnd.android.cursor.item/group_membership";
const char* const POSTAL = "vnd.android.cursor.item/postal-address_v2";

TJson contact(const std::string& given, const std::string& family, TJson rows) {
  rows.push_back({{"mimetype", NAME}, {"data1", given + " " + family}, {"data2", given}, {"data3", family}});
  return {{"master", {{"account_name", "owner@example.com"}, {"account_type", "com.google"}}}, {"slaves", rows}};
}

}  // namespace android

class AndroidContactsE2e : public ContactsE2e {
 protected:
  // The stored properties of the store contact with this surname.
  TJson storeContact(const std::string& surname) {
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s.value("folders", TJson::array()))
        for (const TJson& item : f.value("items", TJson::array()))
          if (jsonStr(item["props"], "PR_SURNAME") == surname) return item["props"];
    return TJson();
  }
  // The phone's rows of a record as "data2:data1" (type and value), sorted.
  std::vector<std::string> phoneRows(int64_t id, const char* mimetype) {
    std::vector<std::string> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Contact);
      auto rec = s.records.find(id);
      if (rec == s.records.end()) return;
      for (int64_t row : rec->second.rows) {
        const TJson v = s.rows.at(row).values.parse();
        if (jsonStr(v, "mimetype") == mimetype) out.push_back(jsonStr(v, "data2") + ":" + jsonStr(v, "data1"));
      }
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  // Mode 1 takes nothing from the phone: there the store holds the contact
  // already, as another device left it, and the first run pairs the two.
  void seedStoreTwin(int mode, const TJson& props) {
    if (mode == 1) seedContacts(TJson::array({{{"class", "IPM.Contact"}, {"props", props}}}));
    else seedContacts(TJson::array());
  }
};

// A contact made in Android's contacts app: a mobile, a home number and a work
// e-mail, no slot on the e-mail and phone rows. It reaches the store whole,
// and the run after plans nothing.
TEST_F(AndroidContactsE2e, AnAndroidMadeContactSettles) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedStoreTwin(mode, {{"PR_GIVEN_NAME", "Ann"}, {"PR_SURNAME", "Lee"}, {"PR_MOBILE_TELEPHONE_NUMBER", "0151 1"},
                         {"PR_HOME_TELEPHONE_NUMBER", "030 2"}, {"NPR_CONTACT_EMAILEMAILADDRESS", "ann@work.example"},
                         {"NPR_CONTACT_EMAILDISPLAYNAME", "ann@work.example"}});
    const int64_t id = syncharness::phoneAddRecord(
        *h, stContact,
        android::contact("Ann", "Lee",
                         TJson::array({{{"mimetype", android::PHONE}, {"data1", "0151 1"}, {"data2", "2"}},
                                       {{"mimetype", android::PHONE}, {"data1", "030 2"}, {"data2", "1"}},
                                       {{"mimetype", android::EMAIL}, {"data1", "ann@work.example"}, {"data2", "2"}}})));
    h->enable(stContact, mode);
    sync();
    const TJson props = storeContact("Lee");
    EXPECT_EQ(jsonStr(props, "PR_MOBILE_TELEPHONE_NUMBER"), "0151 1");
    EXPECT_EQ(jsonStr(props, "PR_HOME_TELEPHONE_NUMBER"), "030 2");
    // The export names the named property of e-mail 1 by its set and id.
    EXPECT_EQ(jsonStr(props, "Address:0x8083"), "ann@work.example") << props.dump();
    // The phone keeps its contact as it made it.
    EXPECT_EQ(phoneRows(id, android::PHONE), (std::vector<std::string>{"1:030 2", "2:0151 1"}));
    EXPECT_EQ(phoneRows(id, android::EMAIL), (std::vector<std::string>{"2:ann@work.example"}));
    EXPECT_FALSE(sync().reviewed) << "the second run planned work\n" << errors();
  }
}

// Two mobiles on the phone; the store shows the last. An edit of it in the
// store reaches that phone row, and the phone keeps its other number. From
// the phone to Outlook (mode 2) the phone's value wins back.
TEST_F(AndroidContactsE2e, AStoreEditOfOneOfTwoMobilesReachesItsRow) {
  const struct {
    int mode;
    std::string store;
    std::vector<std::string> phone;
  } cases[] = {{0, "333", {"2:111", "2:333"}}, {1, "333", {"2:111", "2:333"}}, {2, "222", {"2:111", "2:222"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedStoreTwin(c.mode, {{"PR_GIVEN_NAME", "Bo"}, {"PR_SURNAME", "Ray"}, {"PR_MOBILE_TELEPHONE_NUMBER", "222"}});
    const int64_t id = syncharness::phoneAddRecord(
        *h, stContact,
        android::contact("Bo", "Ray",
                         TJson::array({{{"mimetype", android::PHONE}, {"data1", "111"}, {"data2", "2"}},
                                       {{"mimetype", android::PHONE}, {"data1", "222"}, {"data2", "2"}}})));
    h->enable(stContact, c.mode);
    sync();
    EXPECT_EQ(jsonStr(storeContact("Ray"), "PR_MOBILE_TELEPHONE_NUMBER"), "222");
    EXPECT_FALSE(sync().reviewed) << errors();

    outlookEditMobile("Ray", "333");
    EXPECT_TRUE(sync().reviewed);
    EXPECT_EQ(jsonStr(storeContact("Ray"), "PR_MOBILE_TELEPHONE_NUMBER"), c.store);
    EXPECT_EQ(phoneRows(id, android::PHONE), c.phone);
    EXPECT_FALSE(sync().reviewed) << "the run after planned work\n" << errors();
    EXPECT_EQ(jsonStr(storeContact("Ray"), "PR_MOBILE_TELEPHONE_NUMBER"), c.store);
    EXPECT_EQ(phoneRows(id, android::PHONE), c.phone);
  }
}

// A phone contact in the group "Friends" twice, and once more as "friends":
// the store keeps the category once, the phone keeps its rows, and in every
// mode the sides agree after one run and the next plans nothing.
TEST_F(AndroidContactsE2e, AGroupHeldTwiceIsOneCategory) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedStoreTwin(mode, {{"PR_GIVEN_NAME", "Cy"}, {"PR_SURNAME", "Oda"}, {"NPR_CATEGORIES", TJson::array({"Friends"})}});
    auto group = [](const char* name) { return TJson{{"mimetype", android::GROUP}, {"data1", ""}, {"data2", name}}; };
    const int64_t id = syncharness::phoneAddRecord(
        *h, stContact, android::contact("Cy", "Oda", TJson::array({group("Friends"), group("Friends"), group("friends")})));
    h->enable(stContact, mode);
    sync();
    EXPECT_EQ(storeContact("Oda")["PublicStrings:Keywords"], TJson::array({"Friends"}));
    EXPECT_EQ(phoneRows(id, android::GROUP), (std::vector<std::string>{"Friends:", "Friends:", "friends:"}));
    const syncharness::KindSides sides = syncharness::loadSides(*h, stContact);
    EXPECT_EQ(syncharness::sideDifference(sides.outlook, sides.phone), "");
    EXPECT_FALSE(sync().reviewed) << "the second run planned work\n" << errors();
  }
}

// ---- values one side holds in a form of its own ----

class ContactFormsE2e : public AndroidContactsE2e {
 protected:
  // Sets properties of the store contact with this surname, as an Outlook user would.
  void outlookSet(const std::string& surname, const std::function<void(mapi::Message&)>& edit) {
    const std::string id = syncharness::outlookContactId(*h, surname);
    ASSERT_FALSE(id.empty()) << surname;
    auto conn = h->connect();
    mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(id));
    edit(m);
    m.saveChanges();
  }
  // The phone's rows of a mimetype, whole (less the ids), in row order; key
  // order left out.
  std::vector<nlohmann::json> rowsOf(int64_t id, const char* mimetype) {
    std::vector<nlohmann::json> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Contact);
      for (int64_t row : s.records.at(id).rows) {
        TJson v = s.rows.at(row).values.parse();
        if (jsonStr(v, "mimetype") != mimetype) continue;
        v.erase("_id");
        v.erase("slave_id_master");
        out.push_back(nlohmann::json::parse(v.dump()));
      }
    });
    return out;
  }
  int64_t onlyPhoneContact() {
    int64_t id = -1;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      for (const auto& [rid, rec] : m.store(Kind::Contact).records) id = rid;
    });
    return id;
  }
};

// An address Outlook holds as its full text alone reaches the phone as a
// street of that text; no sync takes the text from Outlook or piles rows up
// on the phone, whichever way the contact syncs after its first run.
TEST_F(ContactFormsE2e, AnAddressHeldAsFullTextOnlySettles) {
  const std::string text = "12 Harbour Road\r\nKingston";
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedContacts(TJson::array({{{"class", "IPM.Contact"},
                                {"props",
                                 {{"PR_GIVEN_NAME", "Ida"},
                                  {"PR_SURNAME", "Moe"},
                                  {"NPR_CONTACT_BUSINESSADDRESS", "12 Harbour Road\r\nKingston"}}}}}));
    h->enable(stContact, mode == 2 ? 0 : mode);
    sync();
    h->enable(stContact, mode);
    for (int run = 0; run < 3; ++run) h->run();
    EXPECT_EQ(jsonStr(storeContact("Moe"), "Address:0x801B"), text) << storeContact("Moe").dump();
    const std::vector<nlohmann::json> postal = rowsOf(onlyPhoneContact(), "vnd.android.cursor.item/postal-address_v2");
    ASSERT_EQ(postal.size(), 1u);
    EXPECT_EQ(postal[0].value("data2", ""), "2");
    EXPECT_EQ(postal[0].value("data4", ""), text);
    EXPECT_FALSE(sync().reviewed) << "a run planned work\n" << errors();
  }
}

// A contact made on the phone with values the store keeps in a form of its
// own: phonetic names, a neighbourhood, a company's phonetic name and symbol,
// an e-mail of the home type with no slot and no label. The Outlook user
// corrects the given name, the city, the job title and the e-mail address;
// the phone takes those values and keeps every other as it held it.
TEST_F(ContactFormsE2e, AnOutlookEditLeavesThePhonesOwnValues) {
  const TJson name{{"mimetype", android::NAME}, {"data1", "Jo Abe"}, {"data2", "Jo"}, {"data3", "Abe"},
                   {"data7", "jo"}, {"data8", "mi"}, {"data9", "abe"}};
  const TJson org{{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "Acme"}, {"data2", "1"},
                  {"data4", "Clerk"}, {"data7", "akume"}, {"data8", "ACM"}};
  const TJson postal{{"mimetype", "vnd.android.cursor.item/postal-address_v2"}, {"data1", "3 Elm St Osaka"},
                     {"data2", "1"}, {"data4", "3 Elm St"}, {"data6", "Kita"}, {"data7", "Osaka"}};
  const TJson email{{"mimetype", android::EMAIL}, {"data1", "jo@home.example"}, {"data2", "1"}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedContacts(TJson::array());
    const int64_t id = syncharness::phoneAddRecord(
        *h, stContact,
        {{"master", {{"account_name", "owner@example.com"}, {"account_type", "com.google"}}},
         {"slaves", TJson::array({name, org, postal, email})}});
    h->enable(stContact, 0);
    sync();
    h->enable(stContact, mode);
    outlookSet("Abe", [](mapi::Message& m) {
      m.setString(mapi::PR_GIVEN_NAME, "Joe");
      m.setString(mapi::PR_HOME_ADDRESS_CITY, "Kyoto");
      m.setString(mapi::PR_TITLE, "Chief");
      m.setString(mapi::NPR_CONTACT_EMAILEMAILADDRESS, "joe@home.example");
      m.setString(mapi::NPR_CONTACT_EMAILDISPLAYNAME, "joe@home.example");
    });
    EXPECT_TRUE(sync().reviewed);

    TJson n = name, o = org, p = postal, e = email;
    e["data1"] = "joe@home.example";
    n["data2"] = "Joe";
    n.erase("data1");  // the store's rebuilt name text stands for it
    o["data4"] = "Chief";
    p["data7"] = "Kyoto";
    p["data1"] = "3 Elm St\nKita\nKyoto";  // the phone derives it anew
    auto plain = [](const TJson& v) { return std::vector<nlohmann::json>{nlohmann::json::parse(v.dump())}; };
    std::vector<nlohmann::json> names = rowsOf(id, android::NAME);
    ASSERT_EQ(names.size(), 1u);
    names[0].erase("data1");
    EXPECT_EQ(names, plain(n));
    EXPECT_EQ(rowsOf(id, "vnd.android.cursor.item/organization"), plain(o));
    EXPECT_EQ(rowsOf(id, "vnd.android.cursor.item/postal-address_v2"), plain(p));
    EXPECT_EQ(rowsOf(id, android::EMAIL), plain(e));
    EXPECT_FALSE(sync().reviewed) << "the run after planned work\n" << errors();
  }
}

// The Outlook user corrects the city of a phone contact's address and its
// number. The phone derived a formatted address and a normalized number from
// the old values; the update leaves both out, so the phone derives them from
// the new ones, and the run after plans nothing.
TEST_F(ContactFormsE2e, AnOutlookEditOfACityAndANumberLeavesThePhoneToDeriveTheirForms) {
  const std::string oldAddress = "3 Elm St\nOsaka 530-0001", oldNumber = "+81612345678";
  const TJson postal{{"mimetype", android::POSTAL}, {"data1", oldAddress}, {"data2", "1"},
                     {"data4", "3 Elm St"}, {"data7", "Osaka"}, {"data9", "530-0001"}};
  const TJson number{{"mimetype", android::PHONE}, {"data1", "+81 6 1234 5678"}, {"data2", "2"}, {"data4", oldNumber}};
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedContacts(TJson::array());
    const int64_t id = syncharness::phoneAddRecord(*h, stContact, android::contact("Jo", "Abe", {postal, number}));
    h->enable(stContact, 0);
    sync();
    h->enable(stContact, mode);
    outlookSet("Abe", [](mapi::Message& m) {
      m.setString(mapi::PR_HOME_ADDRESS_CITY, "Kyoto");
      m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, "+81 75 987 6543");
    });
    h->phone().clearRequests();
    EXPECT_TRUE(sync().reviewed);

    int updates = 0;
    for (const TJson& r : h->phone().requests()) {
      if (jsonStr(r, "path") != "/v1/process_contact") continue;
      ++updates;
      const std::string body = jsonStr(r, "body");
      EXPECT_EQ(body.find(oldNumber), std::string::npos) << body;
      EXPECT_EQ(body.find("Osaka"), std::string::npos) << body;
    }
    EXPECT_EQ(updates, 1);
    auto p = postal, n = number;
    p["data7"] = "Kyoto";
    p["data1"] = "3 Elm St\nKyoto 530-0001";
    n["data1"] = "+81 75 987 6543";
    n["data4"] = "+81759876543";
    auto plain = [](const TJson& v) { return std::vector<nlohmann::json>{nlohmann::json::parse(v.dump())}; };
    EXPECT_EQ(rowsOf(id, android::POSTAL), plain(p));
    EXPECT_EQ(rowsOf(id, android::PHONE), plain(n));
    EXPECT_FALSE(sync().reviewed) << "the run after planned work\n" << errors();
  }
}

// An e-mail's display name that only repeats the address follows it. The
// first run gives the phone Outlook's address as the label where Outlook
// holds no display name; the phone's contacts app then changes the address
// alone, and an Outlook user may too. Whichever side the mode carries from,
// neither side gets the old address as the name of the new one; a name a user
// chose stays with the address on both sides; the run after plans nothing.
TEST_F(ContactFormsE2e, AnEmailsNameThatRepeatsItsAddressFollowsTheAddress) {
  const char* const NAME = "Ann Lee (a@x.example)";
  const struct {
    const char* what;
    const char* display;  // Outlook's display name at the start ("": none)
    bool phoneEdits;      // else the Outlook user edits the address
  } cases[] = {
      {"phone edit, label the old address", "", true},
      {"Outlook edit, display name the old address", "a@x.example", false},
      {"phone edit, a name a user chose", NAME, true},
      {"Outlook edit, a name a user chose", NAME, false},
  };
  for (const auto& c : cases) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      h.reset();
      h = std::make_unique<SyncHarness>();
      TJson props{{"PR_GIVEN_NAME", "Ann"}, {"PR_SURNAME", "Lee"}, {"NPR_CONTACT_EMAILEMAILADDRESS", "a@x.example"}};
      if (*c.display) props["NPR_CONTACT_EMAILDISPLAYNAME"] = c.display;
      seedContacts(TJson::array({{{"class", "IPM.Contact"}, {"props", props}}}));
      h->enable(stContact, 0);
      sync();
      const int64_t id = onlyPhoneContact();
      ASSERT_EQ(rowsOf(id, android::EMAIL).size(), 1u);
      ASSERT_EQ(rowsOf(id, android::EMAIL)[0].value("data3", ""), *c.display ? c.display : "a@x.example");

      h->enable(stContact, mode);
      if (c.phoneEdits) {
        h->phone().edit([&](phonesim::PhoneModel& m) {
          const phonesim::KindStore& s = m.store(Kind::Contact);
          TJson slaves = TJson::array();
          for (int64_t row : s.records.at(id).rows) {
            TJson v = s.rows.at(row).values.parse();
            if (jsonStr(v, "mimetype") == android::EMAIL) v["data1"] = "b@x.example";
            slaves.push_back(v);
          }
          std::string error;
          ASSERT_TRUE(m.userChange(Kind::Contact, id, TJson::object(), slaves, &error)) << error;
        });
      } else {
        outlookSet("Lee", [](mapi::Message& m) { m.setString(mapi::NPR_CONTACT_EMAILEMAILADDRESS, "b@x.example"); });
      }
      EXPECT_TRUE(sync().reviewed);

      // The side the mode carries from decides the address.
      const bool edited = mode == 0 || (mode == 1) != c.phoneEdits;
      const std::string address = edited ? "b@x.example" : "a@x.example";
      const TJson store = storeContact("Lee");
      const std::vector<nlohmann::json> email = rowsOf(id, android::EMAIL);
      ASSERT_EQ(email.size(), 1u);
      EXPECT_EQ(jsonStr(store, "Address:0x8083"), address) << store.dump();
      EXPECT_EQ(email[0].value("data1", ""), address);
      const std::string display = jsonStr(store, "Address:0x8080"), label = email[0].value("data3", "");
      if (c.display == std::string(NAME)) {
        EXPECT_EQ(display, NAME) << store.dump();
        EXPECT_EQ(label, NAME);
      } else if (!edited) {
        EXPECT_EQ(display, c.display) << store.dump();
        EXPECT_EQ(label, "a@x.example");
      } else if (c.phoneEdits) {
        // The phone's label, left as the old address by its contacts app,
        // follows the address as Outlook's display name does.
        EXPECT_EQ(display, address) << store.dump();
        EXPECT_EQ(label, address);
      } else {
        // The Outlook user's leftover stays in the item, where it reads as
        // no name; the phone's label follows the address.
        EXPECT_EQ(display, c.display) << store.dump();
        EXPECT_EQ(label, "");
      }
      EXPECT_FALSE(sync().reviewed) << "the run after planned work\n" << errors();
    }
  }
}

}  // namespace
}  // namespace e2e
