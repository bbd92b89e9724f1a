/*
 * Tests TEntityList, a list that owns entities and finds them by hash, by similarity keys, by
 * Outlook or Android identity and by the pair of both. Each lookup returns the highest position
 * whose keys match, and hashes match without regard to letter case. Positions shift down after a
 * delete. Keys are taken when an entity is added, so later changes to it do not move it in any
 * index. A randomized test checks every lookup after each step against a plain vector model that
 * scans from the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "sync/uEntityCustom.h"

namespace {

// Cases name the leading fields only; the others stay empty.
struct EntitySeed {
  std::string hash{};
  std::vector<std::string> similar{};
  std::string profile{}, entryid{};  // outlook identity (assigned when both set)
  std::string deviceid{}, itemid{}, syncId{};
};

// Hash, HashSimilar and Subject go into the document. An identity is set only if one of its fields
// is non-empty, so a seed with neither leaves both identities unset. Store and folder are fixed to
// S and F, as in outlook below.
std::unique_ptr<TEntityCustom> make(const EntitySeed& s, const std::string& subject) {
  TJson doc = TJson::object();
  doc["Hash"] = s.hash;
  doc["HashSimilar"] = s.similar;
  doc["Subject"] = subject;
  auto e = TEntityCustom::createFromDocument<TEntityCustom>(std::move(doc));
  if (!s.profile.empty() || !s.entryid.empty()) {
    TSyncIdOutlook o;
    o.profile = s.profile;
    o.storeid = "S";
    o.folderid = "F";
    o.entryid = s.entryid;
    e->setSyncIdOutlook(o);
  }
  if (!s.deviceid.empty() || !s.itemid.empty()) {
    e->setSyncIdAndroid(TSyncIdAndroid{s.deviceid, s.itemid, s.syncId});
  }
  return e;
}

TSyncIdOutlook outlook(const std::string& profile, const std::string& entryid) {
  // Uses the same fixed store and folder as make, so a query by profile and entryid meets the
  // identity make stored; the date is 0.
  return TSyncIdOutlook{profile, "S", "F", entryid, 0};
}

TEST(EntityList, MostRecentlyAddedWinsAndDeleteUncovers) {
  TEntityList<TEntityCustom> list;
  // AddEntity returns the position of the new entity.
  EXPECT_EQ(list.AddEntity(make({"AA"}, "first")), 0);
  EXPECT_EQ(list.AddEntity(make({"aa"}, "second")), 1);  // same key in another letter case
  // Both entries hold the key once folded, and the later one at position 1 wins; deleting it
  // uncovers the earlier entry.
  EXPECT_EQ(list.findByHash("Aa"), 1);
  list.DeleteEntity(1);
  EXPECT_EQ(list.findByHash("AA"), 0);
  list.DeleteEntity(0);
  EXPECT_EQ(list.findByHash("AA"), -1);
  EXPECT_EQ(list.count(), 0);
}

TEST(EntityList, SimilarLookupFollowsTheQueryOrder) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(make({"", {"K0"}}, "other"));
  list.AddEntity(make({"", {"K1", "K2"}}, "target"));
  THashSimilar query;
  for (const char* k : {"K3", "K2", "K1"}) query.addHash(k);
  // K3 matches nothing, so K2 is tried next and finds position 1.
  EXPECT_EQ(list.findByHashSimilar(query), 1);
  THashSimilar first;
  first.addHash("K0");
  first.addHash("K1");
  EXPECT_EQ(list.findByHashSimilar(first), 0);  // K0 is tried first and hits
  // A query with no keys finds nothing.
  EXPECT_EQ(list.findByHashSimilar(THashSimilar()), -1);
}

TEST(EntityList, DeleteShiftsPositionsAndFreesTheEntity) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(make({"H0", {"S0"}, "P", "E0", "D", "0"}, "e0"));
  list.AddEntity(make({"H1", {"S1"}, "P", "E1", "D", "1"}, "e1"));
  list.AddEntity(make({"H2", {"S2"}, "P", "E2", "D", "2"}, "e2"));
  // Removing position 0 shifts every later entity down by one, and each index must report the
  // shifted positions.
  list.DeleteEntity(0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0]->Subject(), "e1");
  EXPECT_EQ(list.findByHash("H2"), 1);
  THashSimilar s;
  s.addHash("S1");
  EXPECT_EQ(list.findByHashSimilar(s), 0);
  EXPECT_EQ(list.findByOutlook(outlook("P", "E2")), 1);
  EXPECT_EQ(list.findByAndroid(TSyncIdAndroid{"D", "1", ""}), 0);
  EXPECT_EQ(list.findByOutlookAndroid(outlook("P", "E2"), TSyncIdAndroid{"D", "2", ""}), 1);
  EXPECT_EQ(list.findByHash("H0"), -1);
  std::vector<std::string> walked;
  for (TEntityCustom* e : list) walked.push_back(e->Subject());
  EXPECT_EQ(walked, (std::vector<std::string>{"e1", "e2"}));
}

TEST(EntityList, BadIndexesAndNothing) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(make({"H"}, "e"));
  // A null entity is refused with -1 and never added.
  EXPECT_EQ(list.AddEntity(nullptr), -1);
  list.DeleteEntity(-1);  // logged and ignored
  // Unlike -1, which is only logged, an index past the end throws out_of_range; neither call
  // changes the list, as count shows.
  EXPECT_THROW(list.DeleteEntity(1), std::out_of_range);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.findByHash("H"), 0);
  EXPECT_THROW(list.Items(1), std::out_of_range);
}

TEST(EntityList, IdentityLookups) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(make({"X"}, "no identities"));
  list.AddEntity(make({"", {}, "P", "E", "D", "7", "SYNC"}, "with sync id"));
  // Empty identities and an empty hash never match, even though an entity without identities is in
  // the list.
  EXPECT_EQ(list.findByOutlook(TSyncIdOutlook{}), -1);
  EXPECT_EQ(list.findByAndroid(TSyncIdAndroid{}), -1);
  EXPECT_EQ(list.findByHash(""), -1);
  EXPECT_EQ(list.findByAndroid(TSyncIdAndroid{"D", "7", ""}), -1);  // _sync_id is part of the key
  EXPECT_EQ(list.findByAndroid(TSyncIdAndroid{"D", "7", "SYNC"}), 1);
  EXPECT_EQ(list.findByOutlook(outlook("p", "E")), -1);  // profile case is part of the identity
}

TEST(EntityList, KeysAreThoseOfTheTimeOfAdding) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(make({"H", {}, "P", "E"}, "e"));
  // An Android identity set after adding is not entered in the index, while the Outlook identity
  // given before adding is found.
  list[0]->setSyncIdAndroid(TSyncIdAndroid{"D", "1", ""});
  EXPECT_EQ(list.findByAndroid(TSyncIdAndroid{"D", "1", ""}), -1);
  EXPECT_EQ(list.findByOutlook(outlook("P", "E")), 0);
}

// A plain vector model: a find is the last position whose keys (as added) hold the key.
// Lookups only read: threads may look up at once in a list nobody changes,
// also after deletes (run under ThreadSanitizer in the threaded build).
TEST(EntityList, ConcurrentLookupsAfterDeletes) {
  TEntityList<TEntityCustom> list;
  // 200 entities share 50 hashes, four each.
  for (int i = 0; i < 200; ++i) list.AddEntity(make({"H" + std::to_string(i % 50), {"S" + std::to_string(i)}}, ""));
  // Deleting every third from the top leaves gaps, so the expected positions are taken from the
  // list itself before the readers start.
  for (int i = 199; i >= 0; i -= 3) list.DeleteEntity(i);
  const TEntityList<TEntityCustom>& view = list;
  std::vector<int> expected;
  for (int k = 0; k < 50; ++k) expected.push_back(view.findByHash("H" + std::to_string(k)));
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // Four threads repeat the same 50 lookups through a const reference; any answer differing from
    // the single-threaded one counts as a mismatch.
    readers.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        for (int k = 0; k < 50; ++k)
          if (view.findByHash("H" + std::to_string(k)) != expected[k]) ++mismatches;
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Deleting every holder of a key leaves nothing to find.
  while (list.count() > 0) list.DeleteEntity(list.count() - 1);
  EXPECT_EQ(list.findByHash("H1"), -1);
  // The similarity index must be empty as well once every entity is gone.
  EXPECT_EQ(list.findByHashSimilar(THashSimilar(R"(["S1","S2"])")), -1);
}

// On each of 6000 steps the test adds (6 in 10, or always when empty), deletes (3 in 10) or does
// nothing, then checks every lookup against the model.
TEST(EntityList, RandomizedAgainstAVectorModel) {
  // A fixed seed makes a failing step repeat on every run.
  std::mt19937 rng(20261213);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The empty hash is included, and A1 and a1 fold to the same key, as K1 and k1 do among the
  // similarity keys.
  const std::vector<std::string> hashes = {"", "A1", "a1", "B2", "C3", "D4", "E5"};
  const std::vector<std::string> simKeys = {"K1", "k1", "K2", "K3", "K4", "K5", "K6"};
  struct Row {
    std::string subject;
    std::string hash;
    std::vector<std::string> similar;
    std::string outlookHash, androidHash, linkHash;
  };
  std::vector<Row> model;
  TEntityList<TEntityCustom> list;
  // The model folds with the list's own function, so only the lookups are under test, not the
  // folding.
  auto fold = [](const std::string& s) { return entitylist_detail::foldKey(s); };
  // Scans from the end, so it yields the last matching position, as the list must.
  auto modelFind = [&](auto has) {
    for (int i = static_cast<int>(model.size()) - 1; i >= 0; --i)
      if (has(model[i])) return i;
    return -1;
  };

  for (int step = 0; step < 6000; ++step) {
    const int action = pick(10);
    if (action < 6 || model.empty()) {
      EntitySeed s;
      s.hash = hashes[pick(hashes.size())];
      for (int k = pick(3); k > 0; --k) s.similar.push_back(simKeys[pick(simKeys.size())]);
      if (pick(3)) {
        s.profile = "P";
        s.entryid = "E" + std::to_string(pick(5));
      }
      if (pick(3)) {
        s.deviceid = "D";
        s.itemid = std::to_string(pick(5));
        s.syncId = pick(2) ? "" : "S";
      }
      const std::string subject = "e" + std::to_string(step);
      auto e = make(s, subject);
      std::vector<std::string> folded;
      for (const auto& k : s.similar) folded.push_back(fold(k));
      // Identity hashes are taken from the built entity, so an identity make left unset is
      // recorded with the empty hash it gives.
      Row row{subject, fold(s.hash), folded, e->SyncIdOutlook().hash(), e->SyncIdAndroid().hash(),
              getLinkHash(e->SyncIdOutlook(), e->SyncIdAndroid())};
      ASSERT_EQ(list.AddEntity(std::move(e)), static_cast<int>(model.size()));
      model.push_back(std::move(row));
    } else if (action < 9) {
      const int p = pick(model.size());
      list.DeleteEntity(p);
      model.erase(model.begin() + p);
    }
    ASSERT_EQ(list.count(), static_cast<int>(model.size()));

    for (const auto& h : hashes) {
      const std::string fh = fold(h);
      // An empty hash query must give -1 even when the model holds rows with an empty hash.
      ASSERT_EQ(list.findByHash(h), h.empty() ? -1 : modelFind([&](const Row& r) { return r.hash == fh; }))
          << "step " << step << " hash " << h;
    }
    THashSimilar q;
    q.addHash(simKeys[pick(simKeys.size())]);
    q.addHash(simKeys[pick(simKeys.size())]);
    int expected = -1;
    // Query keys are tried in order, and the first key with any match decides, even if a later key
    // matches a higher position.
    for (const auto& k : q.hashes()) {
      const std::string fk = fold(k);
      expected = modelFind([&](const Row& r) { return std::find(r.similar.begin(), r.similar.end(), fk) != r.similar.end(); });
      if (expected >= 0) break;
    }
    ASSERT_EQ(list.findByHashSimilar(q), expected) << "step " << step;

    const TSyncIdOutlook o = outlook("P", "E" + std::to_string(pick(5)));
    const TSyncIdAndroid a{"D", std::to_string(pick(5)), pick(2) ? "" : "S"};
    const std::string oh = o.hash(), ah = a.hash(), lh = getLinkHash(o, a);
    ASSERT_EQ(list.findByOutlook(o), modelFind([&](const Row& r) { return r.outlookHash == oh; }));
    ASSERT_EQ(list.findByAndroid(a), modelFind([&](const Row& r) { return r.androidHash == ah; }));
    ASSERT_EQ(list.findByOutlookAndroid(o, a), modelFind([&](const Row& r) { return r.linkHash == lh; }));
    // Probing a random position checks that each entity stays at the same position as its row in
    // the model.
    const int probe = pick(model.size());
    ASSERT_EQ(list[probe]->Subject(), model[probe].subject);
  }
}

}  // namespace
