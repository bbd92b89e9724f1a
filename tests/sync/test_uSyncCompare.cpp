#include <gtest/gtest.h>

#include "support/sync/SyncRunFixture.h"
#include "sync/uSyncEntityNote.h"

namespace synctest {
namespace {

// The codes queued on one side, additions then updates then deletions.
std::vector<int> codes(TSyncAdapterCustom& a) {
  std::vector<int> out;
  for (auto* q : {&a.OperationsAdd(), &a.OperationsUpdate(), &a.OperationsDelete()})
    for (TOperationEntity* op : *q) out.push_back(op->Operation());
  return out;
}

// One row of the mode tables: how the pair is set up and what each side gets
// before the deletion policy (3 stands for a deletion).
struct TCase {
  const char* name;
  int mode;
  std::function<void(TWorld&, TSyncDatabase&)> setup;
  std::vector<int> outlook;
  std::vector<int> phone;
  std::string subject = "r";
};

// P and O linked; O's stored time differs from the link's when modified.
void linked(TWorld& w, TSyncDatabase& db, const char* onote, const char* pnote, bool modified, bool pdeleted) {
  const std::string o = w.addOutlook(stContact, "r", onote);
  const std::string p = w.addPhone(stContact, "r", pnote);
  if (pdeleted) w.phone[stContact].records[p].master["deleted"] = 1;
  const double date = w.outlook[stContact].records[o].date - (modified ? 1 : 0);
  db.addLink(stContact, w.outlookId(o, date), w.phoneId(p));
}
// P linked to an Outlook item that was not loaded.
void orphanPhone(TWorld& w, TSyncDatabase& db, const char* title) {
  const std::string p = w.addPhone(stContact, title, "p");
  db.addLink(stContact, w.outlookId("0EDEAD"), w.phoneId(p));
}
// O linked to a phone record that was not loaded.
void orphanOutlook(TWorld& w, TSyncDatabase& db) {
  const std::string o = w.addOutlook(stContact, "r", "o");
  db.addLink(stContact, w.outlookId(o), w.phoneId("999"));
}
void unlinkedPhone(TWorld& w, bool deleted) {
  const std::string p = w.addPhone(stContact, "r", "p");
  if (deleted) w.phone[stContact].records[p].master["deleted"] = 1;
}
// The same record on both sides, not linked yet.
void samePair(TWorld& w) {
  w.addOutlook(stContact, "r", "same");
  w.addPhone(stContact, "r", "same");
}

std::vector<TCase> matrix() {
  auto both = [](bool mod, bool del, const char* on, const char* pn) {
    return [=](TWorld& w, TSyncDatabase& db) { linked(w, db, on, pn, mod, del); };
  };
  std::vector<TCase> cases;
  for (int mode : {0, 1, 2}) {
    const bool m0 = mode == 0, m1 = mode == 1, m2 = mode == 2;
    cases.push_back({"linked, P deleted", mode, both(false, true, "o", "p"), m1 ? std::vector<int>{} : std::vector<int>{3},
                     m1 ? std::vector<int>{1} : std::vector<int>{3}});
    cases.push_back({"linked, O modified", mode, both(true, false, "o", "p"), m0 || m1 ? std::vector<int>{} : std::vector<int>{2},
                     m0 || m1 ? std::vector<int>{2} : std::vector<int>{}});
    cases.push_back({"linked, O not modified", mode, both(false, false, "o", "p"), m1 ? std::vector<int>{} : std::vector<int>{2},
                     m1 ? std::vector<int>{2} : std::vector<int>{}});
    cases.push_back({"linked, O not loaded", mode, [](TWorld& w, TSyncDatabase& db) { orphanPhone(w, db, "r"); },
                     m2 ? std::vector<int>{1} : std::vector<int>{}, m2 ? std::vector<int>{} : std::vector<int>{3}});
    cases.push_back({"linked, O not loaded, P deleted", mode,
                     [](TWorld& w, TSyncDatabase& db) {
                       orphanPhone(w, db, "r");
                       w.phone[stContact].records.begin()->second.master["deleted"] = 1;
                     },
                     {}, {3}});
    cases.push_back({"linked, O not loaded, no subject", mode,
                     [](TWorld& w, TSyncDatabase& db) { orphanPhone(w, db, ""); },
                     m2 ? std::vector<int>{1} : std::vector<int>{}, m2 ? std::vector<int>{} : std::vector<int>{3}, ""});
    cases.push_back({"P not linked", mode, [](TWorld& w, TSyncDatabase&) { unlinkedPhone(w, false); },
                     m1 ? std::vector<int>{} : std::vector<int>{1}, m1 ? std::vector<int>{3} : std::vector<int>{}});
    cases.push_back({"P not linked, deleted", mode, [](TWorld& w, TSyncDatabase&) { unlinkedPhone(w, true); }, {}, {}});
    cases.push_back({"O linked, P not loaded", mode, [](TWorld& w, TSyncDatabase& db) { orphanOutlook(w, db); },
                     m1 ? std::vector<int>{} : std::vector<int>{3}, m1 ? std::vector<int>{1} : std::vector<int>{}});
    cases.push_back({"O not linked, merged", mode, [](TWorld& w, TSyncDatabase&) { samePair(w); }, {}, {}});
    cases.push_back({"O not linked, no merge", mode, [](TWorld& w, TSyncDatabase&) { w.addOutlook(stContact, "r", "o"); },
                     m2 ? std::vector<int>{3} : std::vector<int>{}, m2 ? std::vector<int>{} : std::vector<int>{1}});
  }
  return cases;
}

// A deletion of that side under that policy: carried out (3) or only listed (5).
int policyCode(int policy, TSyncSide side) {
  if (policy == 0) return 5;
  if (policy == 1) return side == ssOutlook ? 5 : 3;
  if (policy == 2) return side == ssOutlook ? 3 : 5;
  return 3;
}

TJson expectedList(const std::vector<int>& ops, const std::string& subject, bool result) {
  TJson list = TJson::array();
  for (int code : ops) {
    if (code == 3 && subject.empty()) continue;
    list.push_back({{"synctype", 0}, {"subject", subject}, {"operation", result ? 4 : code}});
  }
  return list;
}

class CompareMatrix : public SyncRunTest {};

TEST_F(CompareMatrix, EveryRowOfTheModeTablesUnderEveryDeletionPolicy) {
  for (const TCase& c : matrix()) {
    for (int policy : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(c.mode) + ", policy " + std::to_string(policy));
      world = TWorld();
      testsupport::TempDir dir;
      {
        TSyncDatabase db(dir.str());
        c.setup(world, db);
      }
      disableAll();
      setMode(stContact, c.mode, policy);
      auto cmp = std::make_unique<TSyncCompare>(prefs, &phone, nullptr, window.handle(), factory, dir.str());
      ASSERT_TRUE(cmp->loadOutlook());
      ASSERT_TRUE(cmp->loadAndroid());
      cmp->compare();

      auto expected = [&](std::vector<int> ops, TSyncSide side) {
        for (int& code : ops)
          if (code == 3) code = policyCode(policy, side);
        return ops;
      };
      const auto eo = expected(c.outlook, ssOutlook), ep = expected(c.phone, ssAndroid);
      EXPECT_EQ(codes(cmp->outlookAdapter(stContact)), eo);
      EXPECT_EQ(codes(cmp->deviceAdapter(stContact)), ep);
      EXPECT_EQ(cmp->needCommit(), !eo.empty() || !ep.empty());
      const TJson review = {{"outlook", expectedList(eo, c.subject, false)}, {"android", expectedList(ep, c.subject, false)}};
      const TJson result = {{"outlook", expectedList(eo, c.subject, true)}, {"android", expectedList(ep, c.subject, true)}};
      EXPECT_EQ(cmp->genReviewData(), jsonWrite(review));
      EXPECT_EQ(cmp->genResultData(), jsonWrite(result));
    }
  }
}

// Each phone adapter takes the stored form of the Outlook adapter of its kind.
TEST_F(CompareMatrix, PhoneAdaptersTakeTheFormOfTheirOutlookAdapter) {
  auto c = makeCompare();
  for (TSyncType k : ALL_SYNC_TYPES) {
    EXPECT_EQ(c->deviceAdapter(k).storedFormSource(), &c->outlookAdapter(k)) << k;
    EXPECT_EQ(c->outlookAdapter(k).storedFormSource(), nullptr) << k;
  }
}

TEST_F(CompareMatrix, AMergeLinksThePairInTheDatabase) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    world = TWorld();
    testsupport::TempDir dir;
    samePair(world);
    disableAll();
    setMode(stContact, mode);
    {
      TSyncCompare cmp(prefs, &phone, nullptr, window.handle(), factory, dir.str());
      cmp.loadOutlook();
      cmp.loadAndroid();
      cmp.compare();
    }  // no commit: the link stays all the same
    TSyncDatabase db(dir.str());
    const auto& [oid, o] = *world.outlook[stContact].records.begin();
    const auto link = db.findByOutlook(stContact, world.outlookId(oid), world.deviceid);
    EXPECT_EQ(link.SyncIdAndroid.itemid, world.phone[stContact].records.begin()->first);
  }
}

TEST_F(CompareMatrix, DisabledKindsGetNothing) {
  world.addOutlook(stTask, "t", "o");
  world.addPhone(stTask, "u", "p");
  disableAll();
  auto cmp = compared();
  EXPECT_FALSE(cmp->needCommit());
  EXPECT_EQ(cmp->genReviewData(), R"({"outlook":[],"android":[]})");
}

// Mode 0: a pair whose Outlook item was touched without a content change has
// its link's time refreshed, so a later phone edit wins.
TEST_F(CompareMatrix, TouchedWithoutChangeRefreshesTheLink) {
  disableAll();
  setMode(stContact, 0);
  {
    TSyncDatabase db(dbDir.str());
    linked(world, db, "same", "same", true, false);
  }
  EXPECT_FALSE(compared()->needCommit());
  world.phone[stContact].records.begin()->second.master["note"] = "phone edit";
  auto cmp = compared();
  EXPECT_EQ(codes(cmp->outlookAdapter(stContact)), std::vector<int>{2});
  EXPECT_TRUE(codes(cmp->deviceAdapter(stContact)).empty());
}

// Mode 2: the update of O from a merged phone record carries both identities.
TEST_F(CompareMatrix, Mode2MergeUpdateCarriesThePairsIdentities) {
  disableAll();
  setMode(stContact, 2);
  const std::string o = world.addOutlook(stContact, "r", "outlook text");
  TRecord p = makeRecord("r", "phone text");
  world.phone[stContact].records["7"] = p;
  // Same title and a shared similarity key needs equal title and note; give the
  // phone record a title row so its fingerprint differs but the key is shared.
  world.phone[stContact].records["7"].master["note"] = "outlook text";
  world.phone[stContact].records["7"].slaves = TJson::array({{{"title", "row"}}});
  auto cmp = compared();
  auto& ups = cmp->outlookAdapter(stContact).OperationsUpdate();
  ASSERT_EQ(ups.count(), 1);
  EXPECT_EQ(ups[0]->SyncIdOutlook().entryid, o);
  EXPECT_EQ(ups[0]->SyncIdAndroid().itemid, "7");
}

// An item moved to another folder (a new entry id) whose phone record is still
// linked to the old one: modes 1 and 2 pair them again instead of linking the
// phone record to the item that is gone.
TEST_F(CompareMatrix, AMovedItemIsLinkedAgain) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    world = TWorld();
    testsupport::TempDir dir;
    const std::string o = world.addOutlook(stContact, "r", "same");
    const std::string p = world.addPhone(stContact, "r", "same");
    {
      TSyncDatabase db(dir.str());
      db.addLink(stContact, world.outlookId("0EOLD"), world.phoneId(p));
    }
    disableAll();
    setMode(stContact, mode);
    for (int run = 0; run < 2; ++run) {
      TSyncCompare cmp(prefs, &phone, nullptr, window.handle(), factory, dir.str());
      cmp.loadOutlook();
      cmp.loadAndroid();
      cmp.compare();
      EXPECT_FALSE(cmp.needCommit()) << cmp.genReviewData();
      EXPECT_EQ(cmp.database().findByAndroid(stContact, world.phoneId(p)).SyncIdOutlook.entryid, o);
    }
  }
}

// Items that could not be read are never taken as deleted.
TEST_F(CompareMatrix, UnreadableOutlookItemsAreNotDeletions) {
  for (int mode : {0, 1, 2}) {
    for (bool wholeFolder : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (wholeFolder ? " folder" : " item"));
      world = TWorld();
      testsupport::TempDir dir;
      {
        TSyncDatabase db(dir.str());
        linked(world, db, "o", "o", false, false);
        unlinkedPhone(world, false);
      }
      const std::string oid = world.outlook[stContact].records.begin()->first;
      if (wholeFolder) world.outlook[stContact].folderUnreadable = true;
      else world.outlook[stContact].unreadable.insert(oid);
      disableAll();
      setMode(stContact, mode);
      TSyncCompare cmp(prefs, &phone, nullptr, window.handle(), factory, dir.str());
      cmp.loadOutlook();
      cmp.loadAndroid();
      cmp.compare();
      // The linked phone record is left alone; the unlinked one goes to Outlook
      // in modes 0 and 2 and, with Outlook incomplete, is not deleted in mode 1.
      EXPECT_TRUE(codes(cmp.deviceAdapter(stContact)).empty());
      EXPECT_EQ(codes(cmp.outlookAdapter(stContact)), mode == 1 ? std::vector<int>{} : std::vector<int>{1});
    }
  }
}

TEST_F(CompareMatrix, AnOutlookKindThatFailedToLoadStopsTheLoad) {
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    disableAll();
    setMode(stContact, mode);
    world.outlook[stContact].failLoad = true;
    auto cmp = makeCompare();
    EXPECT_EQ(cmp->loadOutlook(), mode == 3);
  }
}

TEST_F(CompareMatrix, AMergeWhosePhoneRecordIsGoneIsLoggedAndSkipped) {
  disableAll();
  setMode(stContact, 0);
  world.addOutlook(stContact, "r", "same");
  auto cmp = makeCompare();
  cmp->loadOutlook();
  cmp->loadAndroid();
  // A pending Outlook addition from a phone record that is not among the loaded ones.
  auto op = TEntityCustom::create<TOperationEntity>(
      R"({"Subject":"r","Values":{"android_deviceid":"DEV1","android_itemid":"55","master":{"master_operation":1}}})");
  auto probe = TEntityCustom::createFromDocument<TSyncEntityNote>(
      {{"Values", {{"master", {{"title", "r"}, {"note", "same"}}}, {"slaves", TJson::array()}}}});
  TJson doc = op->exportAsDocument();
  doc["Hash"] = probe->Hash();
  cmp->outlookAdapter(stContact).operationAdd(TEntityCustom::createFromDocument<TOperationEntity>(doc));
  cmp->compare();
  EXPECT_TRUE(logHas("uSyncCompare", "syncDispatchMethod0: step2 EXCEPTION: merge error, can't find the relevant "
                                     "EntityAndroid, [r], [profile: Profile"));
  EXPECT_TRUE(codes(cmp->deviceAdapter(stContact)).empty());
  // The link written by the merge stays.
  const std::string oid = world.outlook[stContact].records.begin()->first;
  EXPECT_EQ(cmp->database().findByOutlook(stContact, world.outlookId(oid), "DEV1").SyncIdAndroid.itemid, "55");
}

}  // namespace
}  // namespace synctest
