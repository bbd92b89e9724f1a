/*
 * Tests how a custom sync record compares itself with another record and how it builds operations
 * from itself. compareEntity is called on the target with the source as its argument. It returns
 * either null or an update (operation 2) that carries the source's master and subject, with each
 * slave row marked 1, 2 or 3 for insert, update or delete, and it marks the target's rows
 * processed. genAdd and genDelete copy the record into an operation with code 1 or 3. takeAdd and
 * takeDelete give the same operation but leave the record's values empty. Records start packed,
 * and every result must be the same whether either side was unpacked first by calling Values().
 */
#include <gtest/gtest.h>

#include "sync/uSyncEntityCustom.h"
#include "sync/uSyncEntityNote.h"

namespace {

// A kind whose rows carry the hashes they are given, so each case states them directly.
struct TPlainEntity : TSyncEntityCustom {
  using TSyncEntityCustom::TSyncEntityCustom;
  void computeHashes() override {}
  const char* unitName() const override { return "uPlainEntity"; }
};

// Builds a record whose master is hashed masterHash and titled "m" plus that hash, with subject
// "s" plus it, so a test can tell whose master an operation took. A null slaves leaves the
// "slaves" key out entirely, which differs from an empty array. The ids are written into Values
// first, so they sit beside master and slaves.
std::unique_ptr<TPlainEntity> entity(const std::string& masterHash, TJson slaves, TJson ids = TJson::object()) {
  TJson values = ids;
  values["master"] = {{"hash", masterHash}, {"title", "m" + masterHash}};
  if (!slaves.is_null()) values["slaves"] = std::move(slaves);
  return TEntityCustom::createFromDocument<TPlainEntity>({{"Subject", "s" + masterHash}, {"Values", values}});
}

// An id of 0 leaves "_id" out, giving a row that has no id.
TJson row(const char* hashtype, const char* hash, int id = 0) {
  TJson r = {{"hashtype", hashtype}, {"hash", hash}};
  if (id) r["_id"] = id;
  return r;
}

// (hashtype, slave_operation) of every row of an update, in order.
std::vector<std::pair<std::string, int>> summary(const TOperationEntity& op) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& r : op.Values()["slaves"]) out.emplace_back(jsonStr(r, "hashtype"), jsonInt(r, "slave_operation"));
  return out;
}

// Both masters are hashed "1" while the slave hashes differ (1 against 2). The comparison still
// gives no operation, and no row on either side is marked processed.
TEST(CompareEntity, EqualFingerprintsGiveNothingAndMarkNothing) {
  auto target = entity("1", {row("A", "1")});
  auto source = entity("1", {row("A", "2")});
  EXPECT_EQ(target->compareEntity(*source), nullptr);
  EXPECT_FALSE(target->Values()["slaves"][0].contains("processed"));
  EXPECT_FALSE(source->Values()["slaves"][0].contains("processed"));
}

// Each pairing lacks master or slaves on one side: noSlaves has no "slaves" key and noMaster has
// no "master". In either direction the result is null.
TEST(CompareEntity, MissingMasterOrSlavesGivesNothing) {
  auto whole = entity("1", TJson::array());
  auto noSlaves = entity("2", TJson());
  EXPECT_EQ(whole->compareEntity(*noSlaves), nullptr);
  EXPECT_EQ(noSlaves->compareEntity(*whole), nullptr);
  auto noMaster = TEntityCustom::create<TPlainEntity>(R"({"Values":{"slaves":[]}})");
  EXPECT_EQ(whole->compareEntity(*noMaster), nullptr);
}

// Rows are paired by hashtype in order. With source A5 against target A1 (id 3) and A2 (id 4), the
// first target A is updated (2) and the surplus one deleted (3). A surplus source A is inserted
// (1), and an A with equal hashes on both sides is left out.
TEST(CompareEntity, RowsAreInsertedUpdatedAndDeleted) {
  struct Case {
    const char* name;
    TJson source, target;
    std::vector<std::pair<std::string, int>> expected;
  } cases[] = {
      {"master only", TJson::array(), TJson::array(), {}},
      {"insert, delete, equal left out", {row("A", "1"), row("B", "2")}, {row("A", "1"), row("C", "3")},
       {{"B", 1}, {"C", 3}}},
      {"update", {row("A", "9")}, {row("A", "1", 7)}, {{"A", 2}}},
      {"surplus source row of a type", {row("A", "1"), row("A", "2")}, {row("A", "1")}, {{"A", 1}}},
      {"surplus target rows of a type", {row("A", "5")}, {row("A", "1", 3), row("A", "2", 4)}, {{"A", 2}, {"A", 3}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = entity("1", c.target);
    // The masters differ (2 against 1), so an operation appears even when both slave lists are
    // empty.
    auto source = entity("2", c.source);
    auto op = target->compareEntity(*source);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Operation(), 2);
    EXPECT_EQ(op->Values()["master"]["title"], "m2");  // the source's master
    EXPECT_EQ(op->Subject(), "s2");
    // The update's Hash is empty; it takes neither record's hash.
    EXPECT_EQ(op->Hash(), "");
    EXPECT_EQ(summary(*op), c.expected);
    for (const auto& t : target->Values()["slaves"]) EXPECT_TRUE(jsonBool(t, "processed"));  // every target row looked at
  }
}

TEST(CompareEntity, UpdateRowCarriesTheTargetId) {
  auto target = entity("1", {row("A", "1", 77), row("B", "1")});
  auto source = entity("2", {row("A", "2", 5), row("B", "2")});
  auto op = target->compareEntity(*source);
  ASSERT_NE(op, nullptr);
  // The _id comes from the target row (77), not from the source's 5, and a target row without one
  // gives 0.
  EXPECT_EQ(op->Values()["slaves"][0]["_id"], 77);
  EXPECT_EQ(op->Values()["slaves"][1]["_id"], 0);  // target row without an id
  EXPECT_EQ(op->Values()["slaves"][0]["processed"], true);
  // The operation shares nothing with either entity.
  op->Values()["master"]["title"] = "x";
  op->Values()["slaves"][0]["hash"] = "x";
  EXPECT_EQ(source->Values()["master"]["title"], "m2");
  EXPECT_EQ(source->Values()["slaves"][0]["hash"], "2");
}

// A row that stands for several of the phone's rows (a reminder the store
// holds as one): deleting it deletes them all, and what it stood for never
// travels in a row of the operation.
TEST(CompareEntity, DeletingARowDeletesTheRowsFoldedIntoIt) {
  // Builds a target row R whose "folded" array holds two more rows, ids 11 and 12, beside R's own
  // keptId.
  auto folded = [](int keptId) {
    TJson kept = row("R", "1", keptId);
    kept["folded"] = TJson::array({{{"mimetype", "reminder"}, {"minutes", 10}, {"_id", 11}},
                                   {{"mimetype", "reminder"}, {"minutes", 30}, {"_id", 12}}});
    return kept;
  };
  // Against a source with no rows, R is deleted. The operation holds three delete rows: R's own id
  // 13 first, then 11 and 12. Each folded row brings its own fields, such as minutes, and no row
  // keeps the "folded" key.
  auto op = entity("1", {folded(13)})->compareEntity(*entity("2", TJson::array()));
  ASSERT_NE(op, nullptr);
  const TJson& rows = op->Values()["slaves"];
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  std::vector<int64_t> ids;
  for (const TJson& r : rows) {
    EXPECT_EQ(jsonInt(r, "slave_operation"), 3);
    EXPECT_FALSE(r.contains("folded")) << r.dump();
    ids.push_back(jsonInt64(r, "_id"));
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{13, 11, 12}));
  EXPECT_EQ(rows[1]["minutes"], 10);

  // Kept or updated, the row's folded rows stay where they are.
  auto update = entity("1", {folded(13)})->compareEntity(*entity("2", {row("R", "2")}));
  ASSERT_NE(update, nullptr);
  ASSERT_EQ(update->Values()["slaves"].size(), 1u);
  EXPECT_EQ(jsonInt(update->Values()["slaves"][0], "slave_operation"), 2);
  EXPECT_EQ(update->Values()["slaves"][0]["_id"], 13);
  // A source row carrying folded rows (the phone's side toward the store)
  // sends none of them.
  auto toStore = entity("1", TJson::array())->compareEntity(*entity("2", {folded(13)}));
  ASSERT_NE(toStore, nullptr);
  ASSERT_EQ(toStore->Values()["slaves"].size(), 1u);
  EXPECT_FALSE(toStore->Values()["slaves"][0].contains("folded"));
}

// The source holds only Outlook ids and the target only Android ones. The operation gets an
// assigned Outlook id, but from the target's Android id it takes only _sync_id, leaving deviceid
// and itemid empty.
TEST(CompareEntity, IdentitiesComeFromTheSourceWithTheTargetSyncIdAsFallback) {
  auto target = entity("1", TJson::array(),
                       {{"android_deviceid", "TD"}, {"android_itemid", "T1"}, {"android_sync_id", "TSYNC"}});
  auto source = entity("2", TJson::array(), {{"outlook_profile", "P"}, {"outlook_storeid", "S"},
                                             {"outlook_folderid", "F"}, {"outlook_entryid", "E"}});
  auto op = target->compareEntity(*source);
  ASSERT_NE(op, nullptr);
  EXPECT_TRUE(op->SyncIdOutlook().isAssigned());
  EXPECT_EQ(op->SyncIdAndroid()._sync_id, "TSYNC");
  EXPECT_EQ(op->SyncIdAndroid().deviceid, "");
  EXPECT_EQ(op->SyncIdAndroid().itemid, "");

  // When the source has its own android_sync_id, genUpdateMerge takes that one over the target's
  // TSYNC.
  auto withSync = entity("3", TJson::array(), {{"android_sync_id", "SRC"}});
  EXPECT_EQ(target->genUpdateMerge(*withSync)->SyncIdAndroid()._sync_id, "SRC");
}

// Checks that the copies are deep. "changed" written into each operation's first row leaves the
// record's row as "a". Each operation row gets slave_operation equal to the code, while the
// record's master never gains master_operation.
TEST(OperationGenerators, AddAndDeleteAreDeepCopiesWithCodes) {
  auto e = TEntityCustom::createFromDocument<TSyncEntityNote>(
      {{"Values",
        {{"outlook_profile", "P"}, {"master", {{"title", "t"}}}, {"slaves", {{{"title", "a"}}, {{"title", "b"}}, {{"title", "c"}}}}}}});
  for (int code : {1, 3}) {
    auto op = code == 1 ? e->genAdd() : e->genDelete();
    EXPECT_EQ(op->Operation(), code);
    EXPECT_FALSE(op->isCommitted());
    EXPECT_EQ(op->Hash(), e->Hash());
    EXPECT_EQ(op->HashSimilar().hashes(), e->HashSimilar().hashes());
    EXPECT_EQ(op->Values()["outlook_profile"], "P");
    ASSERT_EQ(op->Values()["slaves"].size(), 3u);
    for (const auto& r : op->Values()["slaves"]) EXPECT_EQ(r["slave_operation"], code);
    op->Values()["slaves"][0]["title"] = "changed";
  }
  EXPECT_FALSE(e->Values()["master"].contains("master_operation"));
  EXPECT_EQ(e->Values()["slaves"][0]["title"], "a");
}

TEST(OperationGenerators, TakenOperationsEqualCopiedOnesAndEmptyTheRecord) {
  // The slaves hold a plain number 5 and a row that already carries slave_operation 9, so taking
  // must treat odd rows exactly as copying does.
  const TJson doc = {{"Values",
                      {{"outlook_profile", "P"},
                       {"android_itemid", "7"},
                       {"master", {{"title", "t"}, {"deleted", 0}}},
                       {"slaves", {{{"title", "a"}}, {{"title", "b"}, {"slave_operation", 9}}, 5}}}}};
  for (int code : {1, 3}) {
    auto copied = TEntityCustom::createFromDocument<TSyncEntityNote>(doc);
    auto taken = TEntityCustom::createFromDocument<TSyncEntityNote>(doc);
    auto expected = code == 1 ? copied->genAdd() : copied->genDelete();
    auto op = code == 1 ? taken->takeAdd() : taken->takeDelete();
    EXPECT_EQ(op->exportAsJSON(), expected->exportAsJSON()) << code;
    EXPECT_EQ(op->isCommitted(), expected->isCommitted());
    // Taking leaves the record's values as an empty object.
    EXPECT_EQ(taken->Values(), TJson::object());
    // What the record's indexes were built from stays.
    EXPECT_EQ(taken->Hash(), copied->Hash());
    EXPECT_EQ(taken->Subject(), copied->Subject());
  }
}

// A record with no master counts as deleted. Otherwise "deleted" counts when it is true or a
// nonzero number (1e300 too), while a string such as "yes" does not. Each case is asked packed and
// again after Values() unpacks it, and both answers must match.
TEST(SyncEntity, DeletedAndLinked) {
  struct Case {
    const char* values;
    bool deleted;
  } cases[] = {
      {R"({})", true},
      {R"({"master":{}})", false},
      {R"({"master":{"deleted":0}})", false},
      {R"({"master":{"deleted":1}})", true},
      {R"({"master":{"deleted":true}})", true},
      {R"({"master":{"deleted":1e300}})", true},
      {R"({"master":{"deleted":"yes"}})", false},
  };
  for (const auto& c : cases) {
    auto e = TEntityCustom::create<TPlainEntity>(std::string("{\"Values\":") + c.values + "}");
    EXPECT_TRUE(e->isPacked());
    EXPECT_EQ(e->isDeleted(), c.deleted) << c.values;
    e->Values();
    EXPECT_EQ(e->isDeleted(), c.deleted) << c.values << " unpacked";
  }
  // Full Outlook ids plus an Android device id are not enough to be linked; adding the Android
  // item id makes the record linked.
  auto e = entity("1", TJson::array(),
                  {{"outlook_profile", "P"}, {"outlook_storeid", "S"}, {"outlook_folderid", "F"},
                   {"outlook_entryid", "E"}, {"android_deviceid", "D"}});
  EXPECT_FALSE(e->isLinked());
  e->Values()["android_itemid"] = "1";
  EXPECT_TRUE(e->isLinked());  // no android_sync_id needed
}


// Each pair is compared with masters that differ ("12") and masters that are equal ("11"). Each of
// the four mixes of unpacking is tried, bit 1 for the source and bit 2 for the target. The
// compared text joins the operation with both records' exports, so marks left on the records must
// match too. The fully packed run sets the expectation.
TEST(CompareEntity, PackedAndUnpackedRecordsGiveTheSameUpdate) {
  const TJson pairs[][2] = {
      {TJson::array({row("A", "1"), row("B", "2", 4)}), TJson::array({row("B", "3", 5), row("C", "3", 6)})},
      {TJson::array({row("A", "1")}), TJson()},  // target without slaves
  };
  for (const auto& pair : pairs) {
    for (const char* masters : {"12", "11"}) {
      std::string expected;
      for (int unpacked = 0; unpacked < 4; ++unpacked) {
        auto source = entity(std::string(1, masters[0]), pair[0], {{"outlook_entryid", "E"}});
        auto target = entity(std::string(1, masters[1]), pair[1], {{"android_sync_id", "T"}});
        if (unpacked & 1) source->Values();
        if (unpacked & 2) target->Values();
        auto op = target->compareEntity(*source);
        // A null result is written as "none", so runs that give no operation are compared as well.
        const std::string got = op ? op->exportAsJSON() + source->exportAsJSON() + target->exportAsJSON() : "none";
        if (unpacked == 0) expected = got;
        EXPECT_EQ(got, expected) << masters << " " << unpacked;
      }
    }
  }
}


// A packed record gives its operations without being parsed: they must equal
// those of the same record unpacked, ids set while packed included.
TEST(OperationGenerators, PackedRecordsGiveTheSameOperations) {
  // The documents take odd shapes: a fractional number, a plain number among the slaves, a master
  // that is a number, and a record with neither master nor slaves.
  const TJson docs[] = {
      {{"Values", {{"master", {{"title", "t"}, {"n", 0.1}}}, {"slaves", {{{"title", "a"}}, 5, {{"title", "b"}}}}}}},
      {{"Values", {{"master", 3}, {"slaves", {{{"title", "a"}}}}}}},
      {{"Values", {{"android_itemid", "7"}}}},
  };
  const TSyncIdAndroid android{"D", "8", "S"};
  for (const TJson& doc : docs) {
    for (int code : {1, 3}) {
      for (bool take : {false, true}) {
        auto plain = TEntityCustom::createFromDocument<TSyncEntityNote>(doc);
        auto packed = TEntityCustom::createFromDocument<TSyncEntityNote>(doc);
        ASSERT_TRUE(packed->isPacked());
        plain->Values();
        packed->setSyncIdAndroid(android);
        plain->setSyncIdAndroid(android);
        auto make = [&](TSyncEntityNote& e) {
          return take ? (code == 1 ? e.takeAdd() : e.takeDelete()) : (code == 1 ? e.genAdd() : e.genDelete());
        };
        auto expected = make(*plain);
        auto op = make(*packed);
        const std::string name = doc.dump() + " " + std::to_string(code) + (take ? " taken" : " copied");
        EXPECT_EQ(op->Operation(), expected->Operation()) << name;
        EXPECT_EQ(op->SyncIdAndroid().toString(), expected->SyncIdAndroid().toString()) << name;
        EXPECT_EQ(op->exportAsJSON(), expected->exportAsJSON()) << name;
        EXPECT_EQ(TJson::to_cbor(op->Values()), TJson::to_cbor(expected->Values())) << name;
        // After giving its operation, the packed record must export the same as the plain one, so
        // taking or copying leaves both records in one state.
        EXPECT_EQ(packed->exportAsJSON(), plain->exportAsJSON()) << name;
      }
    }
  }
}

}  // namespace
