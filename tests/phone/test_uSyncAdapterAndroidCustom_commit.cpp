// The phone adapters' commits against the phone simulator: progress, deletion
// policies, add replies without a usable id, link writes, failures, cancel and
// a phone that stops answering in the middle.

#include "support/phone/PhoneAdapterFixture.h"

namespace {

using namespace phonetest;

class PhoneAdapterCommit : public PhoneAdapterTest {
 protected:
  // Builds an addition: master_operation 1 and a single row marked slave_operation 1, tied to the
  // Outlook entry and carrying an empty phone identity because the phone item does not exist yet.
  std::unique_ptr<TOperationEntity> noteAdd(const std::string& title, const std::string& entryid) {
    auto op = operation(title, {{"title", title}, {"note", "n"}, {"master_operation", 1}},
                        TJson::array({{{"title", "row"}, {"slave_operation", 1}}}), outlookId(entryid), TSyncIdAndroid{});
    return op;
  }
  // Builds an update with no rows. The Outlook id carries the date 45100.5, which
  // FailedRequestsLeaveLinksAsTheyWere expects in the link once the update is answered.
  std::unique_ptr<TOperationEntity> noteUpdate(const std::string& title, const std::string& entryid, int64_t id) {
    return operation(title, {{"title", title}, {"master_operation", 2}}, TJson::array(), outlookId(entryid, 45100.5),
                     androidId(std::to_string(id)));
  }
  // Builds a deletion (master_operation 3) aimed at the phone item whose id is given as a number
  // and sent as text.
  std::unique_ptr<TOperationEntity> noteDelete(const std::string& entryid, int64_t id) {
    return operation("gone", {{"title", "gone"}, {"master_operation", 3}}, TJson::array(), outlookId(entryid),
                     androidId(std::to_string(id)));
  }
  // Puts a note straight into the simulator and returns its id, so that updates and deletions have
  // a real target on the phone.
  int64_t phoneNote(const std::string& title) { return phoneAdd(phonesim::Kind::Note, {{"title", title}}); }
  // Counts the master records the simulator holds for notes, which is the number of notes on the
  // phone.
  size_t phoneNotes() const { return sim->state()["data"]["note"]["master"].size(); }
  // Gives the phone item id that the link database holds for the entry on DEVICE_ID. The tests
  // read an empty result as "no link".
  std::string linkedItem(const std::string& entryid) {
    return db.findByOutlook(stNote, outlookId(entryid), DEVICE_ID).SyncIdAndroid.itemid;
  }
  // Reduces each progress report to its (count, max) pair, so that a whole run of reports can be
  // compared in one expectation.
  static std::vector<std::pair<int, int>> counts(const std::vector<TJson>& progress) {
    std::vector<std::pair<int, int>> out;
    for (const TJson& p : progress) out.emplace_back(jsonInt(p, "count"), jsonInt(p, "max"));
    return out;
  }
};

// Twelve additions and three updates share one progress run: counts 0 to 14 over a max of 15. The
// empty delete queue then closes with (1, 1).
TEST_F(PhoneAdapterCommit, ProgressCountsRunOverTheThreeQueues) {
  auto a = make<TSyncAdapterAndroidNote>();
  for (int i = 0; i < 12; ++i) a->operationAdd(noteAdd("add " + std::to_string(i), "0E" + std::to_string(10 + i)));
  for (int i = 0; i < 3; ++i) {
    // Each update needs a note already on the phone, so the note is added before its operation is
    // queued.
    const int64_t id = phoneNote("old " + std::to_string(i));
    a->operationUpdate(noteUpdate("new " + std::to_string(i), "0E" + std::to_string(50 + i), id));
  }
  // The three commits run in this order; the update reports continue the count where the additions
  // stopped (12, 13, 14).
  a->commitAdd();
  a->commitUpdate();
  a->commitDelete();
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < 15; ++i) expected.emplace_back(i, 15);
  // The delete queue is empty, so only its closing report appears, as the end of DeletionPolicies
  // also shows.
  expected.emplace_back(1, 1);
  EXPECT_EQ(counts(window.progress), expected);
  for (const TJson& p : window.progress) EXPECT_EQ(jsonInt(p, "syncside"), 1);
  // Only two notifications are expected, at 0 and at 10 of 15. The 67 is 10/15 as a percentage
  // (66.7) rounded.
  EXPECT_EQ(sim->notifications(),
            TJson::parse(R"([{"text":"Syncing notes: [0 / 15]","progress":0},{"text":"Syncing notes: [10 / 15]","progress":67}])"));
  for (auto* q : {&a->OperationsAdd(), &a->OperationsUpdate()})
    for (TOperationEntity* op : *q) EXPECT_TRUE(op->isCommitted()) << op->Subject();
  // 12 added notes plus the 3 updated in place make 15.
  EXPECT_EQ(phoneNotes(), 15u);
  EXPECT_TRUE(logged(llDebug, R"(commitAdd RETURNS: {"tag":"commitAdd","status":"S","msg":"OK","errors":null})"));
  EXPECT_TRUE(logged(llDebug, R"(commitUpdate: {"tag":"commitUpdate","status":"S","msg":"","errors":null})"));
}

// Runs every deletion policy 0 to 3. Each one marks the operation committed, but only policies 1
// and 3 send a request and drop the link. Policies 0 and 2 leave the phone note and its link
// alone.
TEST_F(PhoneAdapterCommit, DeletionPolicies) {
  for (int policy : {0, 1, 2, 3}) {
    prefs->set(PREF_KEY_DELETE[stNote], policy);
    // The request log and the progress list are reset on each pass, so the counts below belong to
    // this policy only.
    sim->clearRequests();
    window.progress.clear();
    const int64_t id = phoneNote("doomed");
    // A distinct entry per policy ("0E00" to "0E03") keeps the links of earlier passes out of this
    // pass's check.
    const std::string entry = "0E0" + std::to_string(policy);
    db.addLink(stNote, outlookId(entry), androidId(std::to_string(id)));
    auto a = make<TSyncAdapterAndroidNote>();
    a->operationDelete(noteDelete(entry, id));
    a->commitDelete();
    EXPECT_TRUE(a->OperationsDelete()[0]->isCommitted()) << policy;
    const bool sent = policy == 1 || policy == 3;
    EXPECT_EQ(requestsOn("/v1/process_note"), sent ? 1u : 0u) << policy;
    EXPECT_EQ(linkedItem(entry).empty(), sent) << policy;
    std::vector<std::pair<int, int>> expected;
    // A sent deletion adds its own (0, 1) report before the closing (1, 1).
    if (sent) expected.emplace_back(0, 1);
    expected.emplace_back(1, 1);
    EXPECT_EQ(counts(window.progress), expected) << policy;
  }
  // An empty queue still ends with the closing report.
  window.progress.clear();
  make<TSyncAdapterAndroidNote>()->commitDelete();
  EXPECT_EQ(counts(window.progress), (std::vector<std::pair<int, int>>{{1, 1}}));
}

// Three add replies without a usable master_id: -1, missing, and the text "12x". Each one leaves
// the operation uncommitted and unlinked, and logs the result object exactly as received.
TEST_F(PhoneAdapterCommit, AddReplyWithoutUsableIdLeavesTheOperationUnlinked) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"master_id -1", [&] { fault("/v1/process_note", "master_id_negative"); }, R"({"master_id":-1})"},
      {"no master_id", [&] { fault("/v1/process_note", "master_id_missing"); }, "{}"},
      {"master_id 12x",
       [&] { reply("/v1/process_note", R"({"tag":"t","status":"S","msg":"","result":{"master_id":"12x"}})"); },
       R"({"master_id":"12x"})"},
  };
  // Each case arms its fault or reply before a fresh adapter commits. The shared entry "0E05" is
  // safe to reuse because no case links it.
  for (const Case& c : cases) {
    c.arm();
    auto a = make<TSyncAdapterAndroidNote>();
    a->operationAdd(noteAdd("x", "0E05"));
    a->commitAdd();
    EXPECT_FALSE(a->OperationsAdd()[0]->isCommitted()) << c.name;
    EXPECT_EQ(linkedItem("0E05"), "") << c.name;
    EXPECT_TRUE(logged(llError, "commitAdd: parser result master id error. [" + c.result + "]")) << c.name;
  }
}

// A successful addition drops the entry's existing link on this device (to "999"). The link held
// for "another-phone" stays, and the new link takes the _id the simulator gave.
TEST_F(PhoneAdapterCommit, AddReplacesTheItemsOldLinks) {
  db.addLink(stNote, outlookId("0E09"), androidId("999"));
  db.addLink(stNote, outlookId("0E09"), TSyncIdAndroid{"another-phone", "5", ""});
  auto a = make<TSyncAdapterAndroidNote>();
  a->operationAdd(noteAdd("x", "0E09"));
  a->commitAdd();
  ASSERT_TRUE(a->OperationsAdd()[0]->isCommitted());
  const std::string id = linkedItem("0E09");
  // The simulator held no notes before, so master[0] is the note just added.
  EXPECT_EQ(id, jsonAsText(sim->state()["data"]["note"]["master"][0]["_id"]));
  EXPECT_FALSE(db.findByAndroid(stNote, androidId("999")).isAssigned());
  EXPECT_TRUE(db.findByAndroid(stNote, TSyncIdAndroid{"another-phone", "5", ""}).isAssigned());
}

TEST_F(PhoneAdapterCommit, FailedRequestsLeaveLinksAsTheyWere) {
  const int64_t u = phoneNote("u");
  const int64_t d = phoneNote("d");
  db.addLink(stNote, outlookId("0E0A", 45000.25), androidId(std::to_string(u)));
  db.addLink(stNote, outlookId("0E0B"), androidId(std::to_string(d)));
  // The second adapter below is answered normally, so these three requests are the only ones
  // expected to fail.
  fault("/v1/process_note", "error", 3, [](phonesim::Fault& f) { f.msg = "storage full"; });
  auto a = make<TSyncAdapterAndroidNote>();
  a->operationAdd(noteAdd("new", "0E0C"));
  a->operationUpdate(noteUpdate("u2", "0E0A", u));
  a->operationDelete(noteDelete("0E0B", d));
  a->commitAdd();
  a->commitUpdate();
  a->commitDelete();
  for (auto* q : {&a->OperationsAdd(), &a->OperationsUpdate(), &a->OperationsDelete()})
    EXPECT_FALSE((*q)[0]->isCommitted());
  EXPECT_EQ(linkedItem("0E0C"), "");
  EXPECT_DOUBLE_EQ(db.findByAndroid(stNote, androidId(std::to_string(u))).SyncIdOutlook.date, 45000.25);
  EXPECT_TRUE(db.findByAndroid(stNote, androidId(std::to_string(d))).isAssigned());
  EXPECT_TRUE(logged(llDebug, R"(commitDelete: {"tag":"commitDelete","status":"E","msg":"storage full","errors":null})"));

  // The same operations again, answered: the update stores the new time, the deletion drops the link.
  auto b = make<TSyncAdapterAndroidNote>();
  // The same update and deletion are queued again on a new adapter; this time the phone answers.
  b->operationUpdate(noteUpdate("u2", "0E0A", u));
  b->operationDelete(noteDelete("0E0B", d));
  b->commitUpdate();
  b->commitDelete();
  // 45100.5 is the date noteUpdate puts in the Outlook id, now stored in the link.
  EXPECT_DOUBLE_EQ(db.findByAndroid(stNote, androidId(std::to_string(u))).SyncIdOutlook.date, 45100.5);
  EXPECT_FALSE(db.findByAndroid(stNote, androidId(std::to_string(d))).isAssigned());
}

// The max of 6 counts five additions plus one deletion. Only (0, 6) and (1, 6) are recorded before
// the cancel. The deletion loop is cancelled too and leaves only its closing (1, 1).
TEST_F(PhoneAdapterCommit, CancelStopsTheLoop) {
  auto a = make<TSyncAdapterAndroidNote>();
  for (int i = 0; i < 5; ++i) a->operationAdd(noteAdd("add " + std::to_string(i), "0E" + std::to_string(20 + i)));
  // The deletion targets phone id 1 without creating it; it is cancelled before its request
  // matters.
  a->operationDelete(noteDelete("0E30", 1));
  window.cancelFrom = 3;  // the third query answers "cancelled"
  a->commitAdd();
  a->commitDelete();
  std::vector<bool> committed;
  for (TOperationEntity* op : a->OperationsAdd()) committed.push_back(op->isCommitted());
  EXPECT_EQ(committed, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_FALSE(a->OperationsDelete()[0]->isCommitted());
  // Two additions reached the phone before the cancel.
  EXPECT_EQ(phoneNotes(), 2u);
  EXPECT_TRUE(logged(llInfo, "commitAdd CANCELLED"));
  EXPECT_TRUE(logged(llInfo, "commitDelete CANCELLED"));
  EXPECT_EQ(counts(window.progress), (std::vector<std::pair<int, int>>{{0, 6}, {1, 6}, {1, 1}}));
}

// The phone stops answering at the third addition (having carried it out or
// not): the first two keep their links, the rest fail without a link.
TEST_F(PhoneAdapterCommit, PhoneLostMidCommit) {
  // Runs once with the third addition lost before the phone stores it, and once after it stores
  // it.
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "carried out" : "not carried out");
    // Reloads the default phone state for DEVICE_ID, so each pass starts with no notes.
    sim->edit([](phonesim::PhoneModel& m) {
      std::string error;
      m.loadState(phonesim::PhoneModel::defaultState(DEVICE_ID), &error);
    });
    // The phone answers two requests and then stops. apply decides whether the third is carried
    // out first.
    fault("/v1/process_note", "stop", 1, [&](phonesim::Fault& f) {
      f.after = 2;
      f.apply = apply;
    });
    auto a = make<TSyncAdapterAndroidNote>();
    for (int i = 0; i < 5; ++i) a->operationAdd(noteAdd("n" + std::to_string(i), "0E" + std::to_string(60 + i)));
    a->commitAdd();
    std::vector<bool> committed;
    for (TOperationEntity* op : a->OperationsAdd()) committed.push_back(op->isCommitted());
    EXPECT_EQ(committed, (std::vector<bool>{true, true, false, false, false}));
    std::vector<bool> linked;
    for (int i = 0; i < 5; ++i) linked.push_back(!linkedItem("0E" + std::to_string(60 + i)).empty());
    EXPECT_EQ(linked, committed);
    // When the third addition was carried out, the phone holds it even though its operation is not
    // committed.
    EXPECT_EQ(phoneNotes(), apply ? 3u : 2u);
    EXPECT_TRUE(logged(llDebug, R"(commitAdd RETURNS: {"tag":"commitAdd","status":"E","msg":"service_cmd_post EXCEPTION: )"));
    // Restarts the service so the second pass can reach the phone again.
    ASSERT_TRUE(sim->setServiceStarted(true));
    // Clears the links of the five entries so the second pass's linked check does not see the
    // first pass's links.
    for (int i = 0; i < 5; ++i) db.cleanOutlook(stNote, outlookId("0E" + std::to_string(60 + i)), androidId(""));
  }
}

}  // namespace
