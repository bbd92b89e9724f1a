// Sync runs of contacts between the message-store stand-in and the phone
// simulator, through the comparer with the real Outlook and phone adapters,
// in which the phone stops answering at each position of the phone commit
// (having carried that request out, or not). After the service is back, a
// second run must leave both sides as an uninterrupted run does, with no
// record twice and each phone record linked once, and a third run must find
// nothing to do.

#include <algorithm>
#include <set>

#include "support/outlook/OutlookAdapterFixture.h"
#include "phone/uSyncAdapterAndroidCalendar.h"
#include "phone/uSyncAdapterAndroidContacts.h"
#include "phone/uSyncAdapterAndroidNote.h"
#include "phone/uSyncAdapterAndroidTask.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncCompare.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

using namespace outlooktest;

// The same id goes to the simulator's options, to its reset state in fresh() and to the device
// built by simPhone(), so the adapters' phone and the simulator agree on which device they talk
// about.
const char* const PHONE_ID = "phone-1";
// Used both as the contact_account preference of every run and as the account of the contact
// seeded on the phone, so that seeded contact lies in the account the runs sync.
const TJson CONTACT_ACCOUNT{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};

// The Outlook side of the kinds this test leaves disabled.
class TDisabledOutlookAdapter : public TSyncAdapterCustom {
 public:
  explicit TDisabledOutlookAdapter(TSyncType k) : FKind(k) {}
  void setSyncType() override { FSyncType = FKind; }
  TSyncSide syncSide() const override { return ssOutlook; }
  // Reports status "S" and adds no entities, so a run loads the disabled kinds without error; the
  // three commits below return empty strings.
  std::string loadAll() override { return genResultJSON("loadAll", "S", "disabled"); }
  std::string commitAdd() override { return ""; }
  std::string commitUpdate() override { return ""; }
  std::string commitDelete() override { return ""; }

 private:
  TSyncType FKind;
};

// Only createAdapter builds anything here; the other factory methods throw, so a run that called
// one would fail at once.
class TRunFactory : public ISyncRunFactory {
 public:
  std::string connectedDeviceJSON() override { return ""; }
  std::unique_ptr<ISyncPhone> createPhone(const std::string&) override { throw std::runtime_error("not used"); }
  std::unique_ptr<ISyncOutlookSession> createOutlookConnection(const TSyncPrefValues&) override {
    throw std::runtime_error("not used");
  }
  std::unique_ptr<TSyncAdapterCustom> createAdapter(TSyncType k, TSyncSide side, TSyncPrefValuesPtr prefs,
                                                    TSyncDatabase* db, TOutlookConnection* conn, ISyncPhone* phone,
                                                    win::HWND ui) override {
    using A = TSyncAdapterCustom;
    // On the Outlook side only contacts get the real adapter, and every other kind gets a disabled
    // one, set up through Create with the same arguments. On the phone side each of the four kinds
    // gets its real adapter, and any other kind gets nullptr.
    if (side == ssOutlook) {
      if (k == stContact) return A::make<TSyncAdapterOutlookContacts>(prefs, db, conn, phone, ui);
      auto a = std::make_unique<TDisabledOutlookAdapter>(k);
      a->Create(prefs, db, conn, phone, ui);
      return a;
    }
    switch (k) {
      case stContact: return A::make<TSyncAdapterAndroidContacts>(prefs, db, conn, phone, ui);
      case stCalendar: return A::make<TSyncAdapterAndroidCalendar>(prefs, db, conn, phone, ui);
      case stTask: return A::make<TSyncAdapterAndroidTask>(prefs, db, conn, phone, ui);
      case stNote: return A::make<TSyncAdapterAndroidNote>(prefs, db, conn, phone, ui);
    }
    return nullptr;
  }
};

TAndroidDevice simPhone() {
  TAndroidDevice d;
  TDeviceInfo_Service s;
  s.android_deviceid = PHONE_ID;
  d.setDeviceInfo_Service(s);
  return d;
}

// The values are spliced into the JSON text unescaped, so given, surname and mobile must hold no
// quotes or backslashes.
std::string contactItem(const std::string& given, const std::string& surname, const std::string& mobile) {
  return R"({"class":"IPM.Contact","props":{"PR_GIVEN_NAME":")" + given + R"(","PR_SURNAME":")" + surname +
         R"(","PR_MOBILE_TELEPHONE_NUMBER":")" + mobile + R"("}})";
}

// What one side holds: the fingerprints, sorted.
struct TSideState {
  // sides() sorts these, so two states compare equal exactly when both sides hold the same
  // fingerprints the same number of times.
  std::vector<std::string> hashes;
  bool operator==(const TSideState&) const = default;
};

class PhoneAdapterInterruptedCommit : public OutlookAdapterTest {
 protected:
  void SetUp() override {
    OutlookAdapterTest::SetUp();
    phonesim::Options o;
    o.serviceStarted = true;
    o.deviceId = PHONE_ID;
    sim = std::make_unique<phonesim::PhoneSim>(o);
    std::string error;
    ASSERT_TRUE(sim->start(0, &error)) << error;
    // Sets TARVIO_SERVICE_PORT to the port the simulator reports, so the adapters' service calls
    // reach it.
    port = std::make_unique<testsupport::ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim->port()));
  }
  void TearDown() override { sim->stop(); }

  // A new world: profile P<n> with three contacts, a phone with one, an empty link database.
  void fresh() {
    // worlds counts every fresh() in the test: 1 + 2 × 4 = 9 per mode, so profiles P1 to P18 over
    // both modes, and no world sees another's store.
    profile = "P" + std::to_string(++worlds);
    mapi::createProfile(env, profile, false);
    seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[)" + contactItem("Ann", "Lee", "555 01") +
             "," + contactItem("Bob", "Ray", "555 02") + "," + contactItem("Cy", "Fox", "555 03") + "]}]}]}",
         profile);
    // Resets the phone to its default state and then adds one user contact, Dee Orr with mobile
    // 555 04, which Outlook does not have. The id and error are not checked.
    sim->edit([](phonesim::PhoneModel& m) {
      std::string error;
      m.loadState(phonesim::PhoneModel::defaultState(PHONE_ID), &error);
      int64_t id = 0;
      m.userAdd(phonesim::Kind::Contact, CONTACT_ACCOUNT,
                TJson::array({{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Dee Orr"}, {"data2", "Dee"},
                               {"data3", "Orr"}},
                              {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "555 04"}, {"data2", "2"}}}),
                &id, &error);
    });
    // A new directory gives each world an empty link database, so no link from an earlier world
    // carries over.
    linkDir = std::make_unique<testsupport::TempDir>();
  }

  TSyncPrefValuesPtr runPrefs(int mode) {
    auto p = std::make_shared<TSyncPrefValues>();
    p->set("general_profile", profile);
    p->set("contact_account", CONTACT_ACCOUNT);
    // Every kind is first set to method 3, then contacts get the mode under test; the tests pass 0
    // and 1.
    for (TSyncType k : ALL_SYNC_TYPES) p->setSyncMethod(k, 3);
    p->setSyncMethod(stContact, mode);
    p->set(PREF_KEY_DELETE[stContact], 3);
    return p;
  }
  std::unique_ptr<TOutlookConnection> logon(const TSyncPrefValues& p) {
    auto c = std::make_unique<TOutlookConnection>();
    c->logon(profile);
    c->openFolders(p.snapshot());
    return c;
  }

  // One run as the worker makes it; whether it had anything to commit.
  bool run(int mode) {
    auto p = runPrefs(mode);
    auto conn = logon(*p);
    TSyncCompare c(p, &phone, conn.get(), window.handle(), factory, linkDir->str());
    EXPECT_TRUE(c.loadOutlook());
    EXPECT_TRUE(c.loadAndroid());
    c.compare();
    if (!c.needCommit()) return false;
    c.commitOutlook();
    c.commitAndroid();
    return true;
  }

  // Outlook edits that give the phone commit two additions, an update and a
  // deletion, in that order.
  void editOutlook() {
    // The edits go straight through MAPI, not through the adapter. They add Eve Kim and Fay Lu
    // with no mobile, set Ray's mobile to 555 99 and delete Fox.
    auto conn = logon(*runPrefs(0));
    mapi::Folder folder = conn->getDefaultFolder(stContact).mapi_folder;
    mapi::MsgStore store = folder.store();
    for (auto [given, surname] : {std::pair{"Eve", "Kim"}, std::pair{"Fay", "Lu"}}) {
      mapi::Message m = folder.createMessage("IPM.Contact");
      m.setString(mapi::PR_GIVEN_NAME, given);
      m.setString(mapi::PR_SURNAME, surname);
      m.saveChanges();
    }
    // Items are matched by surname, so Ray and Fox must each name only one item; the two just
    // added are listed too, under Kim and Lu.
    for (const auto& [name, id] : outlookIds(*conn)) {
      if (name == "Ray") {
        mapi::Message m = store.openMessage(mapi::fromHex(id));
        m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, "555 99");
        m.saveChanges();
      } else if (name == "Fox") {
        folder.deleteMessage(mapi::fromHex(id));
      }
    }
  }
  // Reads the folder with a fresh contacts adapter over the current link database. The surname
  // comes from the last name row's data3 and stays empty when there is none.
  std::vector<std::pair<std::string, std::string>> outlookIds(TOutlookConnection& conn) {
    std::vector<std::pair<std::string, std::string>> out;
    auto p = runPrefs(0);
    TSyncDatabase db(linkDir->str());
    auto a = TSyncAdapterCustom::make<TSyncAdapterOutlookContacts>(p, &db, &conn, &phone, window.handle());
    a->loadAll();
    for (TSyncEntityCustom* e : a->Entities()) {
      std::string surname;
      for (const TJson& row : e->Values()["slaves"])
        if (jsonStr(row, "mimetype") == "vnd.android.cursor.item/name") surname = jsonStr(row, "data3");
      out.emplace_back(surname, e->SyncIdOutlook().entryid);
    }
    return out;
  }

  // Both sides loaded afresh, with the checks that hold after any sync.
  std::pair<TSideState, TSideState> sides() {
    // Beyond collecting fingerprints, it checks that every phone record is linked, that no two
    // link to the same Outlook id, and that each link resolves to a loaded Outlook item.
    auto p = runPrefs(0);
    auto conn = logon(*p);
    TSyncDatabase db(linkDir->str());
    auto o = TSyncAdapterCustom::make<TSyncAdapterOutlookContacts>(p, &db, conn.get(), &phone, window.handle());
    auto a = TSyncAdapterCustom::make<TSyncAdapterAndroidContacts>(p, &db, conn.get(), &phone, window.handle());
    EXPECT_EQ(jsonStr(jsonParseObject(o->loadAll()), "status"), "S");
    EXPECT_EQ(jsonStr(jsonParseObject(a->loadAll()), "status"), "S");
    TSideState outlook, android;
    for (TSyncEntityCustom* e : o->Entities()) outlook.hashes.push_back(e->Hash());
    std::set<std::string> linkedTo;
    for (TSyncEntityCustom* e : a->Entities()) {
      android.hashes.push_back(e->Hash());
      EXPECT_TRUE(e->isLinked()) << e->Subject();
      EXPECT_TRUE(linkedTo.insert(e->SyncIdOutlook().hash()).second) << "two phone records linked to one item";
      EXPECT_TRUE(o->findByOutlook(e->SyncIdOutlook())) << "linked to no item: " << e->Subject();
    }
    // Sorting makes the comparison independent of load order and puts any duplicate fingerprint
    // next to its twin, where adjacent_find catches it.
    for (auto* s : {&outlook, &android}) {
      std::sort(s->hashes.begin(), s->hashes.end());
      EXPECT_EQ(std::adjacent_find(s->hashes.begin(), s->hashes.end()), s->hashes.end()) << "a record twice";
    }
    return {outlook, android};
  }

  std::unique_ptr<phonesim::PhoneSim> sim;
  std::unique_ptr<testsupport::ScopedEnv> port;
  // Built once for the fixture from simPhone(), so every run and load talks to the same device id.
  TSyncAndroidPhone phone{simPhone()};
  TRunFactory factory;
  std::string profile;
  int worlds = 0;
  std::unique_ptr<testsupport::TempDir> linkDir;
};

TEST_F(PhoneAdapterInterruptedCommit, SecondRunRepairsEveryStop) {
  for (int mode : {0, 1}) {
    // What an uninterrupted run leaves.
    fresh();
    ASSERT_TRUE(run(mode));
    editOutlook();
    ASSERT_TRUE(run(mode));
    const auto expected = sides();
    // In mode 0, 5 matches 3 seeded + Dee + 2 added − 1 deleted. In mode 1, 4 is the same count
    // without Dee.
    ASSERT_EQ(expected.first.hashes.size(), mode == 0 ? 5u : 4u);
    EXPECT_EQ(expected.first, expected.second);
    EXPECT_FALSE(run(mode));

    // Covers 2 × 4 = 8 stop cases per mode: the phone either carries out the request it stops on
    // or does not, at each of positions 0 to 3.
    for (bool apply : {false, true}) {
      for (int at = 0; at < 4; ++at) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (apply ? ", carried out" : ", not carried out") +
                     ", stopped at phone operation " + std::to_string(at));
        fresh();
        ASSERT_TRUE(run(mode));
        editOutlook();
        phonesim::Fault stop = phonesim::Fault::of("stop");
        stop.after = at;
        stop.apply = apply;
        std::string error;
        // The fault fires once on the contact endpoint. The interrupted run still returns true,
        // because it had work, and the stopped service below confirms the stop took effect.
        ASSERT_TRUE(sim->addFault("/v1/process_contact", stop, 1, &error)) << error;
        ASSERT_TRUE(run(mode));
        EXPECT_FALSE(sim->serviceStarted());
        sim->clearFaults();
        ASSERT_TRUE(sim->setServiceStarted(true));
        // The repairing run's result is left unchecked; only the state it leaves is compared with
        // the uninterrupted one.
        run(mode);
        EXPECT_EQ(sides(), expected);
        EXPECT_FALSE(run(mode)) << "the third run found work";
      }
    }
  }
}

}  // namespace
