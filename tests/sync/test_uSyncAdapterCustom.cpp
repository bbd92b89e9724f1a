/*
 * Tests the shared sync adapter behaviour through test Outlook and phone adapters, each created
 * over the fixture's preferences, a sync database, the phone and the window. It covers how a
 * deletion policy turns deletions into real or ignored ones on each side, and how queued
 * operations are listed for review and for results. It also covers when an update counts as empty,
 * how needMerge pairs an entity with a queued add, and how progress reaches the phone's notes and
 * the window.
 */
#include <gtest/gtest.h>

#include "support/sync/SyncRunFixture.h"
#include "sync/uSyncEntityNote.h"

namespace synctest {
namespace {

class AdapterBase : public SyncRunTest {
 protected:
  void SetUp() override {
    SyncRunTest::SetUp();
    // The database must exist before adapter() is called, since Create receives its pointer.
    db = std::make_unique<TSyncDatabase>(dbDir.str());
  }
  template <class T>
  std::unique_ptr<T> adapter(TSyncType k = stContact) {
    // Each call builds a new adapter over the same preferences and database, so a test can change
    // a preference and build again.
    auto a = std::make_unique<T>(world, k);
    a->Create(prefs, db.get(), nullptr, &phone, window.handle());
    return a;
  }
  // The master holds only the operation code; any identity members are merged in beside master.
  static std::unique_ptr<TOperationEntity> op(const std::string& subject, int code, TJson ids = TJson::object()) {
    TJson values = ids;
    values["master"] = {{"master_operation", code}};
    return TEntityCustom::createFromDocument<TOperationEntity>({{"Subject", subject}, {"Values", values}});
  }
  static std::unique_ptr<TSyncEntityNote> note(const std::string& title, const std::string& text, int rows = 0) {
    TJson slaves = TJson::array();
    // Rows get distinct titles row0, row1 and so on, so note(a, b, n) differs from note(a, b) only
    // in its slaves.
    for (int i = 0; i < rows; ++i) slaves.push_back({{"title", "row" + std::to_string(i)}});
    return TEntityCustom::createFromDocument<TSyncEntityNote>(
        {{"Values", {{"master", {{"title", title}, {"note", text}}}, {"slaves", slaves}}}});
  }
  // An operation carrying an entity's fingerprints and the given identities.
  static std::unique_ptr<TOperationEntity> opFrom(const TSyncEntityCustom& e, const std::string& subject, TJson ids) {
    // Starting from the entity's exported document keeps its Hash and HashSimilar, so the
    // operation is found by the same keys.
    TJson doc = e.exportAsDocument();
    doc["Subject"] = subject;
    for (auto& [k, v] : ids.items()) doc["Values"][k] = v;
    return TEntityCustom::createFromDocument<TOperationEntity>(std::move(doc));
  }
  std::unique_ptr<TSyncDatabase> db;
};

TEST_F(AdapterBase, DeletionPolicyPerSide) {
  // policy -> (Outlook side, phone side)
  const std::vector<std::tuple<int, int, int>> table = {{0, 5, 5}, {1, 5, 3}, {2, 3, 5}, {3, 3, 3}, {-1, 3, 3}, {9, 3, 3}};
  for (const auto& [policy, outlook, phoneCode] : table) {
    SCOPED_TRACE(policy);
    prefs->set("contact_delete", policy);
    auto o = adapter<TTestOutlookAdapter>();
    auto p = adapter<TTestPhoneAdapter>();
    o->operationDelete(op("x", 3));
    p->operationDelete(op("x", 3));
    EXPECT_EQ(o->OperationsDelete()[0]->Operation(), outlook);
    EXPECT_EQ(p->OperationsDelete()[0]->Operation(), phoneCode);
  }
}

TEST_F(AdapterBase, QueuesAndTheirLists) {
  prefs->set("contact_delete", 0);
  auto a = adapter<TTestPhoneAdapter>(stCalendar);
  // A fresh adapter needs no commit and lists nothing.
  EXPECT_FALSE(a->needCommit());
  EXPECT_EQ(a->genReviewData(), "[]");
  // A null add is dropped and never listed.
  a->operationAdd(nullptr);
  a->operationDelete(op("", 3));  // becomes an ignored deletion: listed, even without subject
  EXPECT_TRUE(a->needCommit());
  prefs->set("calendar_delete", 3);
  a->operationDelete(op("", 3));  // a real deletion without subject: left out
  a->operationDelete(op("gone", 3));
  a->operationAdd(op("new", 1));
  a->operationUpdate(op("changed", 2));
  // Only this add is committed: in the result data it keeps its code 1, while every other
  // operation reports 4.
  a->OperationsAdd()[0]->setCommitted(true);
  // Adds come first, then updates, then deletions in the order queued; the synctype is 1 for this
  // stCalendar adapter.
  EXPECT_EQ(a->genReviewData(),
            R"([{"synctype":1,"subject":"new","operation":1},{"synctype":1,"subject":"changed","operation":2},)"
            R"({"synctype":1,"subject":"","operation":5},{"synctype":1,"subject":"gone","operation":3}])");
  EXPECT_EQ(a->genResultData(),
            R"([{"synctype":1,"subject":"new","operation":1},{"synctype":1,"subject":"changed","operation":4},)"
            R"({"synctype":1,"subject":"","operation":4},{"synctype":1,"subject":"gone","operation":4}])");
  // errors is written as null when none are given.
  EXPECT_EQ(TSyncAdapterCustom::genResultJSON("loadAll", "S", "m"), R"({"tag":"loadAll","status":"S","msg":"m","errors":null})");
  EXPECT_EQ(TSyncAdapterCustom::genResultJSON("loadAll", "E", "", TJson::array({{{"status", "E"}, {"msg", "x"}}})),
            R"({"tag":"loadAll","status":"E","msg":"","errors":[{"status":"E","msg":"x"}]})");
}

// An update that carries no rows and no master value changes nothing.
TEST(EmptyUpdate, NoRowsAndNoMasterValue) {
  struct Case {
    const char* name;
    const char* values;
    bool empty;
  };
  // _id, _sync_id, deleted, hash, subject and master_operation do not count as master values,
  // while account_name does.
  const std::vector<Case> cases = {
      {"no rows, engine keys only",
       R"({"master":{"_id":"4","_sync_id":"s","deleted":0,"hash":"1","subject":"x","master_operation":2},"slaves":[]})",
       true},
      {"no rows, empty master", R"({"master":{},"slaves":[]})", true},
      {"no slaves member, no master", R"({})", true},
      {"a row to change", R"({"master":{},"slaves":[{"mimetype":"m","slave_operation":3}]})", false},
      {"a master value to change", R"({"master":{"title":"t","master_operation":2},"slaves":[]})", false},
      {"an account value counts as a value", R"({"master":{"account_name":"a"},"slaves":[]})", false},
  };
  for (const Case& c : cases) {
    auto op = TEntityCustom::createFromDocument<TOperationEntity>({{"Values", TJson::parse(c.values)}});
    EXPECT_EQ(isEmptyUpdate(*op), c.empty) << c.name;
  }
}

TEST_F(AdapterBase, NeedMerge) {
  auto o = adapter<TTestOutlookAdapter>();
  const TJson phoneIds = {{"android_deviceid", "DEV1"}, {"android_itemid", "5"}};
  auto target = note("a", "b");
  auto similar = note("a", "b", 1);  // shares the similarity key, not the fingerprint
  // The similar one is queued first and the exact one later: the fingerprint wins.
  o->operationAdd(opFrom(*similar, "similar", {{"android_deviceid", "DEV1"}, {"android_itemid", "4"}}));
  o->operationAdd(opFrom(*target, "exact", phoneIds));
  // Type 4 is rejected with a message that names it, while 1 and 2 are accepted.
  EXPECT_THROW(
      {
        try {
          o->needMerge(*target, 4);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "needMerge, invalid AOperationType: 4");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(o->needMerge(*target, 2));  // nothing queued there

  // Once the target has an Outlook identity the exact match pairs with it: the target takes that
  // add's Android identity, the add leaves the queue and the link goes into the database.
  target->setSyncIdOutlook(world.outlookId("0E01"));
  ASSERT_TRUE(o->needMerge(*target, 1));
  EXPECT_EQ(target->SyncIdAndroid().itemid, "5");
  ASSERT_EQ(o->OperationsAdd().count(), 1);
  EXPECT_EQ(o->OperationsAdd()[0]->Subject(), "similar");
  EXPECT_EQ(db->findByOutlook(stContact, world.outlookId("0E01"), "DEV1").SyncIdAndroid.itemid, "5");

  // Found by the similarity key; still no Outlook identity on either: an error that names both.
  auto lone = note("a", "b", 2);
  try {
    // lone differs in its rows from both queued notes, so only the similarity key finds the
    // similar add. Neither side has an Outlook identity, and the error quotes both while leaving
    // the queue as it was.
    o->needMerge(*lone, 1);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const TSyncIdAndroid four{"DEV1", "4", ""};
    const std::string want = "needMerge, assign SyncId error, AEntity: [a], [" + TSyncIdOutlook{}.toString() + "], [" +
                             four.toString() + "], entity: [similar], [" + TSyncIdOutlook{}.toString() + "], [" +
                             four.toString() + "]";
    EXPECT_EQ(std::string(e.what()), want);
    EXPECT_EQ(TSyncIdOutlook{}.toString(), "profile: , storeid: , folderid: , entryid: , hash: ");
  }
  EXPECT_EQ(o->OperationsAdd().count(), 1);  // kept

  auto stranger = note("zz", "yy");
  // With no key shared, needMerge finds nothing and leaves the entity's identities unset.
  EXPECT_FALSE(o->needMerge(*stranger, 1));
  EXPECT_FALSE(stranger->SyncIdAndroid().isAssigned());
}

TEST_F(AdapterBase, CommitProgressOnThePhoneEveryTenOperations) {
  auto p = adapter<TTestPhoneAdapter>();
  auto o = adapter<TTestOutlookAdapter>();
  // The phone is told at counts 0, 10 and 20, with count over max as a percentage: 10 of 25 gives
  // 40. The Outlook side adds nothing to the phone's notes.
  for (int i = 0; i < 25; ++i) p->notifyCommitProgress(ssAndroid, i, 25);
  for (int i = 0; i < 25; ++i) o->notifyCommitProgress(ssOutlook, i, 25);
  const std::vector<std::pair<std::string, int>> shown = {
      {"Syncing contacts: [0 / 25]", 0}, {"Syncing contacts: [10 / 25]", 40}, {"Syncing contacts: [20 / 25]", 80}};
  EXPECT_EQ(factory.notes->list(), shown);
  ASSERT_EQ(window.progress.size(), 50u);  // every whole percentage changes at 25 operations
  EXPECT_EQ(jsonWrite(window.progress[10]), R"({"ProgressType":1,"ProgressData":{"synctype":0,"syncside":1,"count":10,"max":25}})");
  EXPECT_FALSE(p->isCancelled());
  window.cancelled = true;
  // Cancellation is read from the window's flag.
  EXPECT_TRUE(p->isCancelled());
}

TEST_F(AdapterBase, ProgressToTheWindowIsCoalesced) {
  auto p = adapter<TTestPhoneAdapter>();
  // Across 5000 operations the whole percentage changes only every 50 counts, so most updates are
  // dropped; count 4999 and the final call with max 1 are still sent.
  for (int i = 0; i < 5000; ++i) p->notifyCommitProgress(ssAndroid, i, 5000);
  p->notifyCommitProgress(ssAndroid, 1, 1);
  EXPECT_LE(window.progress.size(), 104u);  // each whole percentage, the first and the last
  EXPECT_EQ(jsonInt(window.progress.front()["ProgressData"], "count"), 0);
  EXPECT_EQ(jsonInt(window.progress[window.progress.size() - 2]["ProgressData"], "count"), 4999);
  EXPECT_EQ(jsonInt(window.progress.back()["ProgressData"], "max"), 1);
  EXPECT_EQ(factory.notes->list().size(), 500u);  // the phone still hears every tenth

  auto o = adapter<TTestOutlookAdapter>();
  window.progress.clear();
  for (int i = 1; i <= 300; ++i) o->notifyLoadProgress(ssOutlook, i, 300);
  EXPECT_LE(window.progress.size(), 103u);
  EXPECT_EQ(jsonWrite(window.progress.back()), R"({"ProgressType":0,"ProgressData":{"synctype":0,"syncside":0,"count":300,"max":300}})");
}

TEST_F(AdapterBase, AClosedWindowGetsNothingAndMeansCancelled) {
  auto p = adapter<TTestPhoneAdapter>();
  // Once the window is gone, neither the phone's notes nor the window get anything, and the
  // adapter reports cancelled without asking the window.
  window.destroy();
  p->notifyCommitProgress(ssAndroid, 0, 25);
  p->notifyLoadProgress(ssAndroid, 1, 25);
  EXPECT_TRUE(factory.notes->list().empty());
  EXPECT_TRUE(window.progress.empty());
  EXPECT_TRUE(p->isCancelled());
  EXPECT_EQ(window.cancelQueries, 0);
}

TEST(SyncProgressPercent, RoundsHalvesToEven) {
  // Rounds to the nearest whole percentage, taking the even neighbour on an exact half: 2 of 3 is
  // 66.7 and gives 67.
  EXPECT_EQ(syncProgressPercent(10, 25), 40);
  EXPECT_EQ(syncProgressPercent(1, 8), 12);   // 12.5
  EXPECT_EQ(syncProgressPercent(3, 8), 38);   // 37.5
  EXPECT_EQ(syncProgressPercent(2, 3), 67);
  EXPECT_EQ(syncProgressPercent(1, 1), 100);
}

}  // namespace
}  // namespace synctest
