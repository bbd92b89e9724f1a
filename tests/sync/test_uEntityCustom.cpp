/*
 * Checks how an entity is built from JSON text or a document, and how its members Hash,
 * HashSimilar, Subject and Values read when present, missing or of the wrong type. It also checks
 * how the operation code and the Outlook and Android identities are stored inside Values. The
 * packing tests compare a packed entity after each step with an unpacked twin built from the same
 * document. They go through identity setters, exports and reads of Values, so packing may change
 * how values are held but not what a reader sees.
 */
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "sync/uEntityCustom.h"
#include "sync/uOperationEntity.h"

namespace {

TEST(Entity, EmptyTextIsAnEmptyDocument) {
  auto e = TEntityCustom::create<TOperationEntity>("");
  EXPECT_TRUE(e->Values().is_object());
  EXPECT_TRUE(e->Values().empty());
  EXPECT_EQ(e->Hash(), "");
  EXPECT_EQ(e->Subject(), "");
  EXPECT_EQ(e->HashSimilar().count(), 0);
  // -1 marks a missing master object; an empty master object reads as 0 instead, as the
  // OperationCode cases show.
  EXPECT_EQ(e->Operation(), -1);
  EXPECT_FALSE(e->isCommitted());
  e->setOperation(2);  // no master: nothing to write
  EXPECT_EQ(e->Operation(), -1);
  EXPECT_TRUE(e->Values().empty());
}

TEST(Entity, RejectsTextsThatAreNoObject) {
  // Malformed text and valid JSON whose top level is not an object (array, string, number) must
  // all throw EEntityError; the cut-off object covers a parse that fails midway.
  for (const char* text : {"not json", "[1,2]", "\"text\"", "42", "{\"Values\":"}) {
    EXPECT_THROW(TEntityCustom::create<TOperationEntity>(text), EEntityError) << text;
  }
}

TEST(Entity, SimilarKeysSkipEmptyAndNonStringElements) {
  // Only non-empty string elements are kept: of the five elements the empty string, the number and
  // null are dropped, leaving A and B in their given order.
  auto e = TEntityCustom::create<TEntityCustom>(R"({"HashSimilar":["A","",7,null,"B"]})");
  EXPECT_EQ(e->HashSimilar().hashes(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(e->HashSimilar().exportAsJSON(), R"(["A","B"])");
  EXPECT_EQ(THashSimilar("").exportAsJSON(), "[]");
  // A THashSimilar built from an object or from unparsable text holds no keys rather than
  // throwing.
  EXPECT_EQ(THashSimilar("{\"a\":1}").count(), 0);
  EXPECT_EQ(THashSimilar("garbage").count(), 0);
}

TEST(Entity, MembersOfTheWrongTypeReadAsEmpty) {
  // Every member here has a JSON type other than the expected one; the getters fall back to empty
  // text, no keys and an empty object instead of throwing.
  auto e = TEntityCustom::create<TEntityCustom>(R"({"Hash":5,"HashSimilar":"A","Subject":null,"Values":[1]})");
  EXPECT_EQ(e->Hash(), "");
  EXPECT_EQ(e->HashSimilar().count(), 0);
  EXPECT_EQ(e->Subject(), "");
  EXPECT_TRUE(e->Values().is_object());
}

TEST(Entity, ExportRoundTripAndDeepCopy) {
  const std::string text =
      R"({"Hash":"123","HashSimilar":["K1","K2"],"Subject":"Ann \u00e9","Values":{"outlook_profile":"P",)"
      R"("master":{"title":"x","n":1.5},"slaves":[{"a":1}]}})";
  auto e = TEntityCustom::create<TEntityCustom>(text);
  EXPECT_EQ(e->exportAsJSON(), text);

  auto op = TEntityCustom::create<TOperationEntity>(e->exportAsJSON());
  op->Values()["master"]["title"] = "changed";
  op->Values()["slaves"][0]["a"] = 2;
  // Writing through op's Values must not reach e, so creating from exported text yields an
  // independent copy of the nested master and slaves.
  EXPECT_EQ(e->Values()["master"]["title"], "x");
  EXPECT_EQ(e->Values()["slaves"][0]["a"], 1);
  EXPECT_EQ(op->Hash(), "123");
  EXPECT_EQ(op->HashSimilar().hashes(), e->HashSimilar().hashes());
  EXPECT_EQ(op->Subject(), "Ann \xc3\xa9");
}

TEST(Entity, OperationCode) {
  struct Case {
    const char* values;
    int expected;
  } cases[] = {
      {R"({"master":{"master_operation":3}})", 3},
      {R"({"master":{}})", 0},
      {R"({"master":{"master_operation":"2"}})", 2},  // a number sent as text
      {R"({"master":{"master_operation":"2x"}})", 0},
      {R"({"master":{"master_operation":1e300}})", std::numeric_limits<int>::max()},
      {R"({"master":[]})", -1},
  };
  // master_operation is read as an int: numeric text is parsed, text with trailing junk gives 0, a
  // double beyond the int range clamps to the int maximum, and a master that is not an object
  // gives -1.
  for (const auto& c : cases) {
    auto op = TEntityCustom::create<TOperationEntity>(std::string("{\"Values\":") + c.values + "}");
    EXPECT_EQ(op->Operation(), c.expected) << c.values;
  }
  auto op = TEntityCustom::create<TOperationEntity>(R"({"Values":{"master":{}}})");
  op->setOperation(5);
  // setOperation writes the code into master.master_operation as a number.
  EXPECT_EQ(op->Values()["master"]["master_operation"], 5);
}

TEST(Entity, IdentitiesAreStoredInValues) {
  auto e = TEntityCustom::create<TEntityCustom>("");
  TSyncIdOutlook o;
  o.profile = "P";
  o.date = 12.5;
  e->setSyncIdOutlook(o);  // unassigned: empty strings are stored too
  // All five outlook_ members are written, in this fixed order, including the empty storeid,
  // folderid and entryid.
  EXPECT_EQ(jsonWrite(e->Values()),
            R"({"outlook_profile":"P","outlook_storeid":"","outlook_folderid":"","outlook_entryid":"","outlook_date":12.5})");
  // The identity stays unassigned because storeid, folderid and entryid are empty, yet the date
  // still reads back.
  EXPECT_FALSE(e->SyncIdOutlook().isAssigned());
  EXPECT_EQ(e->SyncIdOutlook().date, 12.5);

  TSyncIdAndroid a;
  a.deviceid = "D";
  a.itemid = "7";
  e->setSyncIdAndroid(a);
  EXPECT_EQ(e->SyncIdAndroid().hash(), a.hash());
  // The Android _sync_id is stored under android_sync_id, as empty text here since a never set it.
  EXPECT_EQ(e->Values()["android_sync_id"], "");

  // Values of another type never throw: a number reads as its text.
  auto n = TEntityCustom::create<TEntityCustom>(R"({"Values":{"android_deviceid":"D","android_itemid":7,)"
                                                R"("outlook_date":"x","outlook_profile":{"a":1}}})");
  EXPECT_EQ(n->SyncIdAndroid().itemid, "7");
  // A date stored as text that is no number reads as 0.
  EXPECT_EQ(n->SyncIdOutlook().date, 0);
}


// The values' exact form: types, number kinds and bytes of every text.
std::vector<uint8_t> exact(const TJson& values) { return TJson::to_cbor(values); }

TEST(Entity, PackedEntityBehavesLikeAnUnpackedOne) {
  TJson odd = TJson::object();
  odd["bytes"] = std::string("a\xff\xfe z\x01");  // not UTF-8: kept byte for byte
  odd["big"] = std::numeric_limits<uint64_t>::max();
  odd["neg"] = std::numeric_limits<int64_t>::min();
  odd["float"] = 0.1;
  odd["whole float"] = 2.0;
  odd["inf"] = std::numeric_limits<double>::infinity();
  const std::vector<TJson> cases = {
      TJson::object(),
      {{"master", {{"master_operation", 2}, {"title", "Ann \u00e9 \U0001F600"}}}, {"slaves", {{{"a", 1}}, 5, nullptr}}},
      {{"android_itemid", 7}, {"outlook_date", "x"}, {"z", true}, {"a", TJson::array()}, {"master", odd}},
      {{"outlook_profile", "P"}, {"master", {{"title", "t"}}}, {"android_deviceid", "D"}, {"tail", 1}},
  };
  TSyncIdOutlook o;
  o.profile = "P2";
  o.entryid = "E";
  o.date = 45000.25;
  const TSyncIdAndroid a{"D2", "9", "S"};
  // Each case runs three times: no identity set, the Outlook identity set before the Android one,
  // or after it. Plain and packed twins must agree on identities and operation both before and
  // after the setters.
  for (size_t i = 0; i < cases.size(); ++i) {
    // Ids set in either order, or not at all, while packed.
    for (int order = 0; order < 3; ++order) {
      auto plain = TEntityCustom::createFromDocument<TOperationEntity>({{"Hash", "H"}, {"Values", cases[i]}});
      auto packed = TEntityCustom::createFromDocument<TOperationEntity>({{"Hash", "H"}, {"Values", cases[i]}});
      packed->pack();
      ASSERT_TRUE(packed->isPacked());
      EXPECT_EQ(packed->SyncIdOutlook().toString(), plain->SyncIdOutlook().toString()) << i;
      EXPECT_EQ(packed->SyncIdAndroid().toString(), plain->SyncIdAndroid().toString()) << i;
      EXPECT_EQ(packed->Operation(), plain->Operation()) << i;
      for (TOperationEntity* e : {plain.get(), packed.get()}) {
        if (order == 1) e->setSyncIdOutlook(o);
        e->setSyncIdAndroid(a);
        if (order == 2) e->setSyncIdOutlook(o);
      }
      EXPECT_TRUE(packed->isPacked());
      EXPECT_EQ(packed->SyncIdOutlook().toString(), plain->SyncIdOutlook().toString()) << i;
      EXPECT_EQ(packed->SyncIdAndroid().toString(), plain->SyncIdAndroid().toString()) << i;
      // A copy leaves it packed; reading it unpacks it.
      EXPECT_EQ(packed->exportAsJSON(), plain->exportAsJSON()) << i << " " << order;
      EXPECT_TRUE(packed->isPacked());
      // Even a const read of Values unpacks: exportAsJSON above left the entity packed, but after
      // this read isPacked is false.
      EXPECT_EQ(exact(std::as_const(*packed).Values()), exact(plain->Values())) << i << " " << order;
      EXPECT_FALSE(packed->isPacked());
    }
  }
}

TEST(Entity, PackedEntityKeepsChangesAcrossPacking) {
  auto e = TEntityCustom::create<TOperationEntity>(R"({"Values":{"master":{"title":"t"},"slaves":[]}})");
  e->pack();
  // Read, then packed again: nothing changed, nothing lost.
  EXPECT_EQ(std::as_const(*e).Values()["master"]["title"], "t");
  e->pack();
  EXPECT_TRUE(e->isPacked());
  // Changed through Values and through the setters, then packed again.
  e->Values()["master"]["title"] = "changed";
  e->setOperation(2);
  e->setCommitted(true);  // packs
  EXPECT_TRUE(e->isPacked());
  EXPECT_EQ(e->Operation(), 2);
  EXPECT_EQ(e->Values()["master"]["title"], "changed");
  e->pack();
  // setValues on a packed entity replaces all of Values; the export shows Hash, HashSimilar and
  // Subject at their empty defaults.
  e->setValues({{"other", 1}});
  EXPECT_EQ(e->exportAsJSON(), R"({"Hash":"","HashSimilar":[],"Subject":"","Values":{"other":1}})");
  e->pack();
  // loadFromJSON replaces the packed state with the fresh text, so the earlier values are gone.
  e->loadFromJSON(R"({"Values":{"fresh":true}})");
  EXPECT_FALSE(e->isPacked());
  EXPECT_EQ(e->Values(), TJson({{"fresh", true}}));
}

}  // namespace
