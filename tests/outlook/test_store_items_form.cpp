// The stored form against what the store itself holds: seeded store items
// (tools/sync-harness/StoreItemGen.h), written straight to the store stand-in
// rather than through the adapter's writer, are read by the kind's Outlook
// adapter, in several PC zones. For every item x:
// - the stored form of read(x) is read(x), as values and as fingerprint, so
//   a record the store reads back is never planned again;
// - the phone record an add of read(x) gives (the phone adapter's request,
//   carried out by the phone simulator, loaded back as a run's phone load
//   does, in the stored form) fingerprints as read(x).
//
// The seed is fixed; TARVIO_TEST_SEED picks another and
// TARVIO_TEST_ITERATIONS gives a longer run. A failure names the seed.

#include <cstdlib>
#include <map>
#include <random>

#include "outlook/uOutlookStoredForm.h"
#include "phone/uSyncAdapterAndroidCalendar.h"
#include "phone/uSyncAdapterAndroidContacts.h"
#include "phone/uSyncAdapterAndroidNote.h"
#include "phone/uSyncAdapterAndroidTask.h"
#include "support/TestSupport.h"
#include "support/outlook/OutlookKindFixture.h"
#include "support/phone/PhoneAdapterFixture.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"
#include "tools/phone-sim/PhoneSim.h"
#include "tools/sync-harness/PhoneRecordGen.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace {

using namespace outlooktest;

const char* const PHONE_ID = "phone-1";

uint32_t testSeed() { return testsupport::testSeedOr(20261215u); }
int testIterations(int fallback) { return testsupport::testIterationsOr(fallback); }

// A record's values without the engine's keys, compared without regard to
// key order (row order stays: the reader gives rows in a fixed order).
nlohmann::json dataOf(const TJson& AValues) {
  auto strip = [](const TJson& o) {
    nlohmann::json out = nlohmann::json::object();
    if (!o.is_object()) return out;
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!outlookform::isEngineKey(it.key())) out[it.key()] = nlohmann::json::parse(it->dump());
    return out;
  };
  nlohmann::json rows = nlohmann::json::array();
  for (const TJson& r : jsonArr(AValues, "slaves")) rows.push_back(strip(r));
  return {{"master", strip(jsonObj(AValues, "master"))}, {"slaves", rows}};
}

template <class E>
std::string fingerprint(const TJson& AValues) {
  return TEntityCustom::createFromDocument<E>(TJson{{"Values", AValues}})->Hash();
}

class StoreItemsForm : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OutlookKindTest::SetUp();
    prefs->set("contact_account", TJson{{"account_name", "owner@example.com"}, {"account_type", "com.google"}});
    phonesim::Options o;
    o.serviceStarted = true;
    o.deviceId = PHONE_ID;
    sim = std::make_unique<phonesim::PhoneSim>(o);
    std::string error;
    ASSERT_TRUE(sim->start(0, &error)) << error;
    sim->setAppVersion(phonesim::PKG_TASK, REQUIRED_APP_VERSION);
    sim->setAppVersion(phonesim::PKG_NOTE, REQUIRED_APP_VERSION);
    port = std::make_unique<testsupport::ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim->port()));
  }
  void TearDown() override { sim->stop(); }

  template <class OutlookAdapter, class PhoneAdapter, class Entity>
  void checkKind(TSyncType AKind, uint32_t ASeed, int ACount);

  std::unique_ptr<phonesim::PhoneSim> sim;
  std::unique_ptr<testsupport::ScopedEnv> port;
  TSyncAndroidPhone androidPhone{phonetest::simPhone(PHONE_ID)};
};

template <class OutlookAdapter, class PhoneAdapter, class Entity>
void StoreItemsForm::checkKind(TSyncType AKind, uint32_t ASeed, int ACount) {
  const syncharness::TStoreItemGen& gen = syncharness::storeItemGen(AKind);
  const syncharness::TPhoneRecordGen& labels = *syncharness::phoneRecordGen(AKind);
  std::mt19937 rng(ASeed);
  std::map<std::string, TJson> items;  // label -> item
  std::vector<TJson> list;
  for (int i = 0; i < ACount; ++i) {
    TJson item = gen.make(rng);
    gen.setLabel(item, "S" + std::to_string(i));
    items[gen.label(item)] = item;
    list.push_back(std::move(item));
  }
  seed(jsonWrite(syncharness::storeItemsDescription(AKind, list)));

  auto reader = make<OutlookAdapter>();
  EXPECT_EQ(jsonParseObject(reader->loadAll())["errors"], TJson::array());
  ASSERT_EQ(reader->Entities().count(), ACount);
  auto phoneWriter =
      TSyncAdapterCustom::make<PhoneAdapter>(prefs, &db, connection.get(), &androidPhone, window.handle());
  std::map<std::string, std::string> traces;  // entry id -> the item and what the store reads of it
  for (TSyncEntityCustom* e : reader->Entities()) {
    const TJson read = e->Values();
    const std::string label = labels.label(read);
    TJson formed = read;
    reader->storedForm(formed);
    const std::string trace =
        "item " + jsonWrite(items[label]) + "\nread " + jsonWrite(dataOf(read)) + "\nform " + jsonWrite(dataOf(formed));
    traces[e->SyncIdOutlook().entryid] = trace;
    EXPECT_EQ(dataOf(formed), dataOf(read)) << trace;
    EXPECT_EQ(fingerprint<Entity>(formed), e->Hash()) << trace;
    phoneWriter->operationAdd(e->genAdd());
  }
  phoneWriter->commitAdd();
  for (TOperationEntity* op : phoneWriter->OperationsAdd())
    EXPECT_TRUE(op->isCommitted()) << traces[op->SyncIdOutlook().entryid];

  auto phoneReader =
      TSyncAdapterCustom::make<PhoneAdapter>(prefs, &db, connection.get(), &androidPhone, window.handle());
  phoneReader->setStoredFormSource(reader.get());
  EXPECT_EQ(jsonStr(jsonParseObject(phoneReader->loadAll()), "status"), "S");
  int seen = 0;
  for (TSyncEntityCustom* p : phoneReader->Entities()) {
    const TSyncDatabaseEntity link = db.findByAndroid(AKind, p->SyncIdAndroid());
    TSyncEntityCustom* o = link.isAssigned() ? reader->findByOutlook(link.SyncIdOutlook) : nullptr;
    if (!o) continue;
    ++seen;
    EXPECT_EQ(p->Hash(), o->Hash()) << traces[o->SyncIdOutlook().entryid] << "\nphone, in stored form "
                                    << jsonWrite(dataOf(p->Values()));
  }
  EXPECT_EQ(seen, ACount);
}

TEST_P(StoreItemsForm, Contacts) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookContacts, TSyncAdapterAndroidContacts, TSyncEntityContact>(stContact, testSeed(),
                                                                                          testIterations(40));
}

TEST_P(StoreItemsForm, CalendarOnAnAccountWithChangedOccurrences) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookCalendar, TSyncAdapterAndroidCalendar, TSyncEntityCalendar>(stCalendar, testSeed(),
                                                                                           testIterations(40));
}

TEST_P(StoreItemsForm, CalendarOnAGoogleAccount) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  prefs->set(PREF_CALENDAR_ACCOUNT, syncharness::CALENDAR_ACCOUNT_GOOGLE);
  checkKind<TSyncAdapterOutlookCalendar, TSyncAdapterAndroidCalendar, TSyncEntityCalendar>(stCalendar, testSeed() + 1,
                                                                                           testIterations(20));
}

TEST_P(StoreItemsForm, Tasks) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookTask, TSyncAdapterAndroidTask, TSyncEntityTask>(stTask, testSeed(), testIterations(40));
}

TEST_P(StoreItemsForm, Notes) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookNote, TSyncAdapterAndroidNote, TSyncEntityNote>(stNote, testSeed(), testIterations(30));
}

INSTANTIATE_TEST_SUITE_P(Zones, StoreItemsForm,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Asia/Kolkata"),
                         ZoneTestName());

}  // namespace
