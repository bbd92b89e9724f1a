// The request bodies of the four phone adapters, read back from the phone
// simulator's request log, and write-then-load round trips through the
// simulator that must keep every fingerprint.

#include <map>

#include "support/phone/PhoneAdapterFixture.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

using namespace phonetest;

class PhoneAdapterRequests : public PhoneAdapterTest {};

// One process request to check: the kind, the operation sort, the operation's master values and
// rows, its phone identity, and the exact body expected in the request log.
struct BodyCase {
  const char* name;
  TSyncType kind;
  int sort;  // 1 add, 2 update, 3 delete
  TJson master;
  TJson slaves;
  TSyncIdAndroid android;
  TJson expected;
};

TEST_F(PhoneAdapterRequests, ProcessBodiesPerKindAndOperation) {
  const TJson contactAccount = TJson::parse(CONTACT_ACCOUNT);
  const TJson calendarAccount = TJson::parse(CALENDAR_ACCOUNT);
  // Keys the calendar and task bodies must drop from master_values; the expected bodies below keep
  // only the remaining keys.
  const TJson engineKeys = {{"_id", 8},          {"hash", "H"},     {"hashtype", "T"},
                            {"processed", true}, {"deleted", 0},    {"subject", "S"}};
  // Copies a and lays b's keys over it, with b winning on a clash.
  auto with = [](TJson a, const TJson& b) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  const TJson taskMaster = with(engineKeys, {{"title", "Pay bills"}, {"due_date", 1700600000000}, {"master_operation", 1}});
  // The master_operation 2 inside these values stays in master_values. The body's top-level
  // master_operation comes from the sort, so the calendar addition still sends 1.
  const TJson eventMaster = with(engineKeys, {{"title", "Standup"}, {"dtstart", 1700000000000}, {"master_operation", 2}});
  const std::vector<BodyCase> cases = {
      {"contact addition: the account alone as master values, every row new",
       stContact, 1, {{"display_name", "not sent"}, {"_id", 3}},
       TJson::array({{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Ann"}, {"hash", "h"}, {"hashtype", "t"},
                      {"processed", true}, {"slave_operation", 1}}}),
       androidId(""),
       {{"master_operation", 1}, {"master_values", contactAccount},
        {"master_slaves", TJson::array({{{"slave_operation", 1}, {"slave_id", 0},
                                         {"slave_values", {{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Ann"}}}}})}}},
      {"contact update: a changed row keeps its _id, a new row names the contact; no master_id",
       stContact, 2, {{"master_operation", 2}},
       TJson::array({{{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "555"}, {"_id", 41}, {"slave_operation", 2},
                      {"hash", "h"}, {"hashtype", "t"}},
                     {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@b"}, {"slave_operation", 1}, {"processed", true}}}),
       androidId("17"),
       {{"master_operation", 2}, {"master_values", contactAccount},
        {"master_slaves",
         TJson::array({{{"slave_operation", 2}, {"slave_id", 41},
                        {"slave_values", {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "555"}, {"_id", 41}}}},
                       {{"slave_operation", 1}, {"slave_id", 0},
                        {"slave_values", {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@b"}, {"raw_contact_id", "17"}}}}})}}},
      {"calendar addition: master with the calendar account, less the engine's keys; rows with mimetype",
       stCalendar, 1, eventMaster,
       TJson::array({{{"mimetype", "reminder"}, {"minutes", 15}, {"_id", 4}, {"hash", "h"}}}),
       androidId(""),
       {{"master_operation", 1},
        {"master_values", {{"title", "Standup"}, {"dtstart", 1700000000000}, {"master_operation", 2},
                           {"account_name", "My calendar"}, {"account_type", "LOCAL"}}},
        {"master_slaves", TJson::array({{{"slave_operation", 1}, {"slave_id", 4}, {"mimetype", "reminder"},
                                         {"slave_values", {{"mimetype", "reminder"}, {"minutes", 15}}}}})}}},
      {"calendar update: a new reminder names the event, a new exception the event and its sync id",
       stCalendar, 2, eventMaster,
       TJson::array({{{"mimetype", "reminder"}, {"minutes", 30}, {"slave_operation", 1}},
                     {{"mimetype", "exception"}, {"originalInstanceTime", 1700000000000}, {"slave_operation", 1}},
                     {{"mimetype", "reminder"}, {"minutes", 10}, {"_id", 77}, {"slave_operation", 3}}}),
       androidId("23", "sync-23"),
       {{"master_operation", 2}, {"master_id", 23},
        {"master_values", {{"title", "Standup"}, {"dtstart", 1700000000000}, {"master_operation", 2},
                           {"account_name", "My calendar"}, {"account_type", "LOCAL"}}},
        {"master_slaves",
         TJson::array({{{"slave_operation", 1}, {"slave_id", 0}, {"mimetype", "reminder"},
                        {"slave_values", {{"mimetype", "reminder"}, {"minutes", 30}, {"event_id", "23"}}}},
                       {{"slave_operation", 1}, {"slave_id", 0}, {"mimetype", "exception"},
                        {"slave_values", {{"mimetype", "exception"}, {"originalInstanceTime", 1700000000000},
                                          {"original_id", "23"}, {"original_sync_id", "sync-23"}}}},
                       {{"slave_operation", 3}, {"slave_id", 77}, {"mimetype", "reminder"},
                        {"slave_values", {{"mimetype", "reminder"}, {"minutes", 10}, {"_id", 77}}}}})}}},
      {"task addition: master less the engine's keys, no account",
       stTask, 1, taskMaster, TJson::array({{{"title", "step"}, {"hash", "h"}, {"hashtype", "h"}}}), androidId(""),
       {{"master_operation", 1},
        {"master_values", {{"title", "Pay bills"}, {"due_date", 1700600000000}, {"master_operation", 1}}},
        {"master_slaves", TJson::array({{{"slave_operation", 1}, {"slave_id", 0}, {"slave_values", {{"title", "step"}}}}})}}},
      {"task update: a new category row names the task by event_id",
       stTask, 2, taskMaster, TJson::array({{{"title", "new step"}, {"slave_operation", 1}, {"_id", 0}}}), androidId("31"),
       {{"master_operation", 2}, {"master_id", 31},
        {"master_values", {{"title", "Pay bills"}, {"due_date", 1700600000000}, {"master_operation", 1}}},
        {"master_slaves", TJson::array({{{"slave_operation", 1}, {"slave_id", 0},
                                         {"slave_values", {{"title", "new step"}, {"event_id", "31"}}}}})}}},
      {"note update: a changed row keeps its _id", stNote, 2, {{"title", "Groceries"}, {"note", "milk"}},
       TJson::array({{{"title", "row b"}, {"slave_operation", 2}, {"_id", 5}, {"hashtype", "x"}}}), androidId("9"),
       {{"master_operation", 2}, {"master_id", 9}, {"master_values", {{"title", "Groceries"}, {"note", "milk"}}},
        {"master_slaves", TJson::array({{{"slave_operation", 2}, {"slave_id", 5},
                                         {"slave_values", {{"title", "row b"}, {"_id", 5}}}}})}}},
  };
  // Every kind sends the same deletion body: master_id 12 and no values or rows, whatever the
  // operation held.
  const TJson deletion = {{"master_operation", 3}, {"master_id", 12}, {"master_values", TJson::object()},
                          {"master_slaves", TJson::array()}};
  for (const BodyCase& c : cases) {
    sim->clearRequests();
    // Each case gets a fresh adapter of its kind, so no operation of an earlier case is committed
    // again.
    auto a = make(c.kind);
    auto op = operation("S", c.master, c.slaves, outlookId("0E01"), c.android);
    if (c.sort == 1) a->operationAdd(std::move(op));
    else a->operationUpdate(std::move(op));
    // Only additions and updates are listed here; deletions are checked separately below.
    c.sort == 1 ? a->commitAdd() : a->commitUpdate();
    // Exactly one request per case must reach the kind's process path.
    const auto bodies = bodiesOn(std::string(ANDROID_PROCESS_PATHS[c.kind]));
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    EXPECT_EQ(bodies[0], c.expected) << c.name << "\n" << bodies[0].dump();
  }
  // A deletion reads the same for every kind.
  for (TSyncType k : ALL_SYNC_TYPES) {
    sim->clearRequests();
    auto a = make(k);
    // The master and row carry values and ids, yet the body expected is the bare deletion.
    a->operationDelete(operation("S", {{"title", "x"}, {"_id", 12}}, TJson::array({{{"title", "r"}, {"_id", 2}}}),
                                 outlookId("0E02"), androidId("12")));
    a->commitDelete();
    EXPECT_EQ(bodiesOn(std::string(ANDROID_PROCESS_PATHS[k])), std::vector<TJson>{deletion}) << k;
  }
}

// The body of an addition is written straight from the operation's rows; its
// text is byte for byte the one of the same body built as a tree and written
// whole (what the service has always received).
struct AddBodyText : TSyncAdapterAndroidCustom {
  using TSyncAdapterAndroidCustom::processBodyText;
  using TSyncAdapterAndroidCustom::slavesForAddText;
};

// Builds the expected rows by hand and checks the streamed text against them. Non-object rows are
// skipped, and five engine keys are stripped. slave_operation is always 1, slave_id is the row's
// _id, and mimetype is copied only when asked. Rows given as an object or a text yield an empty
// list.
TEST(PhoneAddBody, TextIsTheTreeWrittenWhole) {
  // A long text value, so that a large field is written through as well.
  const TJson picture = std::string(3000, 'A') + "/9j/+Q==";
  const TJson rows = TJson::array(
      {{{"mimetype", "vnd.android.cursor.item/photo"}, {"data15", picture}, {"_id", 5}, {"hash", "h"}},
       {{"_id", "12"}, {"slave_operation", 2}, {"hashtype", "t"}, {"processed", true}},
       "not a row",
       {{"data1", "M\u00fcller \"/\" \u20ac\n"}, {"list", {1, -2, 3.5, nullptr}}, {"nested", {{"_id", 1}}}},
       {{"mimetype", nullptr}, {"z", false}, {"a", TJson::object()}, {"b", TJson::array()}}});
  const TJson account = {{"account_name", "Ann \u00e9"}, {"account_type", "LOCAL"}};
  for (const TJson& slaves : {rows, TJson::array(), TJson::object(), TJson("x")}) {
    for (bool withMimetype : {false, true}) {
      SCOPED_TRACE(jsonWrite(slaves) + (withMimetype ? " with mimetype" : ""));
      TJson items = TJson::array();
      if (slaves.is_array()) {
        for (const TJson& row : slaves) {
          if (!row.is_object()) continue;
          TJson values = row;
          for (const char* key : {"_id", "slave_operation", "hash", "hashtype", "processed"}) values.erase(key);
          // The text "12" in the second row shows how a text _id is turned into slave_id.
          TJson item = {{"slave_operation", 1}, {"slave_id", jsonAsInt64(row.value("_id", TJson()))}};
          // A row without mimetype gets a null one when mimetype is asked for.
          if (withMimetype) item["mimetype"] = row.value("mimetype", TJson());
          item["slave_values"] = values;
          items.push_back(item);
        }
      }
      const std::string text = AddBodyText::slavesForAddText(slaves, withMimetype);
      EXPECT_EQ(text, jsonWrite(items));
      const TJson body = {{"master_operation", 1}, {"master_values", account}, {"master_slaves", items}};
      // With no master id, the text has no master_id key, like the addition bodies above.
      EXPECT_EQ(AddBodyText::processBodyText(1, std::nullopt, account, text), jsonWrite(body));
    }
  }
  const TJson withId = {{"master_operation", 3}, {"master_id", 12}, {"master_values", TJson::object()},
                        {"master_slaves", TJson::array()}};
  // With sort 3 and id 12, the text equals the deletion body checked per kind above.
  EXPECT_EQ(AddBodyText::processBodyText(3, 12, TJson::object(), "[]"), jsonWrite(withId));
}

// Contact and calendar loads send their account as the body; task and note send an empty object.
// Both forms appear in the debug log.
TEST_F(PhoneAdapterRequests, LoadBodiesAndMissingAccounts) {
  const std::vector<std::pair<TSyncType, TJson>> loads = {
      {stContact, TJson::parse(CONTACT_ACCOUNT)}, {stCalendar, TJson::parse(CALENDAR_ACCOUNT)},
      {stTask, TJson::object()}, {stNote, TJson::object()}};
  for (const auto& [k, body] : loads) {
    EXPECT_EQ(jsonStr(jsonParseObject(make(k)->loadAll()), "status"), "S") << k;
    EXPECT_EQ(bodiesOn(std::string(ANDROID_LOAD_PATHS[k])), std::vector<TJson>{body}) << k;
  }
  EXPECT_TRUE(logged(llDebug, "genRequestLoad: {}"));
  EXPECT_TRUE(logged(llDebug, std::string("genRequestLoad: ") + CONTACT_ACCOUNT));

  // Without an account the contact and calendar loads fail before sending and
  // disable the kind; their writes fail per operation.
  sim->clearRequests();
  // The preferences are rebuilt from a snapshot without either account key, so make(k) below sees
  // no account.
  TJson all = prefs->snapshot();
  all.erase("contact_account");
  all.erase("calendar_account");
  prefs = std::make_shared<TSyncPrefValues>(all);
  for (auto [k, text] : {std::pair{stContact, "contacts EXCEPTION: Pref error. No contacts sync account set."},
                         std::pair{stCalendar, "calendars EXCEPTION: Pref error. No calendar sync account set."}}) {
    auto a = make(k);
    EXPECT_EQ(jsonParseObject(a->loadAll()), TJson::parse(R"({"tag":"loadAll","status":"E","msg":")" +
                                                          std::string(text) + R"(","errors":null})"));
    EXPECT_EQ(prefs->syncMethod(k), 3);
    a->operationAdd(operation("S", TJson::object(), TJson::array(), outlookId("0E03"), androidId("")));
    a->commitAdd();
    EXPECT_FALSE(a->OperationsAdd()[0]->isCommitted());
  }
  EXPECT_TRUE(logged(llError, "commitAdd EXCEPTION: Pref error. No contacts sync account set."));
  EXPECT_TRUE(logged(llError, "commitAdd EXCEPTION: Pref error. No calendar sync account set."));
  // The log was cleared before this section, so an empty log means neither load nor any addition
  // was sent.
  EXPECT_TRUE(sim->requests().empty());
}

// Ids "12x" and "" cannot be read as whole numbers, so those operations are logged and skipped.
// Operation B with id 99 is still sent. The phone has no task 99, so B ends uncommitted.
TEST_F(PhoneAdapterRequests, ItemIdThatIsNoWholeNumberIsLoggedAndSkipped) {
  auto a = make<TSyncAdapterAndroidTask>();
  a->operationUpdate(operation("A", {{"title", "a"}}, TJson::array(), outlookId("0E01"), androidId("12x")));
  a->operationUpdate(operation("B", {{"title", "b"}}, TJson::array(), outlookId("0E02"), androidId("99")));
  a->operationDelete(operation("C", {{"title", "c"}}, TJson::array(), outlookId("0E03"), androidId("")));
  a->commitUpdate();
  a->commitDelete();
  EXPECT_TRUE(logged(llError, "commitUpdate EXCEPTION: phone item id is not a whole number: [12x]"));
  EXPECT_TRUE(logged(llError, "commitDelete EXCEPTION: phone item id is not a whole number: []"));
  // The next operation still went out (and failed on the phone: no such task).
  EXPECT_EQ(bodiesOn("/v1/process_task").size(), 1u);
  EXPECT_FALSE(a->OperationsUpdate()[1]->isCommitted());
}

// ---- round trips ----

std::unique_ptr<TSyncEntityCustom> entityOf(TSyncType k, TJson doc) {
  switch (k) {
    case stContact: return TEntityCustom::createFromDocument<TSyncEntityContact>(std::move(doc));
    case stCalendar: return TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(doc));
    case stTask: return TEntityCustom::createFromDocument<TSyncEntityTask>(std::move(doc));
    case stNote: return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(doc));
  }
  return nullptr;
}

// Any name other than the first three, including a missing kind, maps to notes.
TSyncType kindOf(const std::string& name) {
  if (name == "contact") return stContact;
  if (name == "calendar") return stCalendar;
  if (name == "task") return stTask;
  return stNote;
}

class PhoneAdapterRoundTrip : public PhoneAdapterTest {};

// Every record of the fingerprint fixtures is written to the phone as an
// Outlook addition, loaded back and compared by fingerprint and similarity
// keys; then each is changed, written as an update and loaded again.
TEST_F(PhoneAdapterRoundTrip, AddThenUpdateKeepsEveryFingerprint) {
  // Reads the shared fingerprint records and keeps only those written as Outlook would make them.
  const auto fixture = testsupport::sourceDir() / "tests/sync/fixtures/fingerprint_records.json";
  TJson records;
  std::string error;
  ASSERT_TRUE(jsonParse(testsupport::readFile(fixture), records, &error)) << fixture << ": " << error;
  // Indexed by TSyncType, so each kind used must have a value below 4.
  std::array<std::vector<std::unique_ptr<TSyncEntityCustom>>, 4> sent;
  int n = 0;
  for (const TJson& r : records) {
    // Rows that bring hashes of their own are fingerprint fixtures, not records Outlook makes.
    bool ownHashes = false;
    for (const TJson& row : jsonArr(jsonObj(jsonObj(r, "entity"), "Values"), "slaves"))
      ownHashes = ownHashes || jsonHas(row, "hash");
    // Records without a slaves key are skipped as well, since the phone load always gives every
    // record its rows.
    if (ownHashes || !jsonHas(jsonObj(jsonObj(r, "entity"), "Values"), "slaves")) continue;
    const TSyncType k = kindOf(jsonStr(r, "kind"));
    auto e = entityOf(k, r["entity"]);
    // Distinct entry ids from "0E100" upward let each loaded record be matched to its source
    // through its link.
    e->setSyncIdOutlook(outlookId("0E" + std::to_string(100 + n++)));
    sent[k].push_back(std::move(e));
  }
  for (TSyncType k : ALL_SYNC_TYPES) {
    // Each of the four kinds needs at least one usable record in the fixture.
    ASSERT_FALSE(sent[k].empty()) << k;
    auto writer = make(k);
    for (auto& e : sent[k]) writer->operationAdd(e->genAdd());
    writer->commitAdd();
    for (TOperationEntity* op : writer->OperationsAdd()) EXPECT_TRUE(op->isCommitted()) << op->Subject();

    auto reader = make(k);
    ASSERT_EQ(jsonStr(jsonParseObject(reader->loadAll()), "status"), "S");
    // The phone must hold exactly the records just written for this kind.
    ASSERT_EQ(reader->Entities().count(), static_cast<int>(sent[k].size())) << k;
    auto updater = make(k);
    // Each loaded record is linked to the Outlook item it came from.
    std::map<std::string, TSyncEntityCustom*> byItem;
    // Each loaded record carries the Outlook identity of the link written by commitAdd; records
    // are keyed by that identity's hash.
    for (TSyncEntityCustom* loaded : reader->Entities()) byItem[loaded->SyncIdOutlook().hash()] = loaded;
    for (auto& e : sent[k]) {
      ASSERT_TRUE(byItem.count(e->SyncIdOutlook().hash())) << "lost on the way: " << e->exportAsJSON();
      TSyncEntityCustom* loaded = byItem[e->SyncIdOutlook().hash()];
      // Both the full fingerprint and the similarity hashes must survive the write and the load.
      EXPECT_EQ(loaded->Hash(), e->Hash()) << e->Subject();
      EXPECT_EQ(loaded->HashSimilar().hashes(), e->HashSimilar().hashes()) << e->Subject();
    }

    // Change each record on the Outlook side and write the differences.
    std::vector<std::string> changedHashes;
    // Contacts gain a nickname row; events are retitled and gain a 45-minute reminder. Tasks and
    // notes are retitled, lose their first row and gain one.
    for (auto& e : sent[k]) {
      TJson doc = e->exportAsDocument();
      TJson& values = doc["Values"];
      TJson& master = values["master"];
      TJson& slaves = values["slaves"];
      if (k == stContact) {
        slaves.push_back({{"mimetype", "vnd.android.cursor.item/nickname"}, {"data1", "Nick " + e->Subject()}});
      } else if (k == stCalendar) {
        master["title"] = "Moved " + jsonAsText(master["title"]);
        slaves.push_back({{"mimetype", "reminder"}, {"minutes", 45}});
      } else {
        master["title"] = "Changed " + jsonAsText(master["title"]);
        if (!slaves.empty()) slaves.erase(slaves.begin());
        slaves.push_back({{"title", "added row"}});
      }
      // processed is stripped from every row so that each changed row counts as a plain Outlook
      // row.
      for (TJson& row : slaves) row.erase("processed");
      auto changed = entityOf(k, doc);
      // Its fingerprint is kept in sent order, which is the order the final check walks.
      changedHashes.push_back(changed->Hash());
      TSyncEntityCustom* loaded = byItem[e->SyncIdOutlook().hash()];
      // As the Outlook load gives it: the phone identity of its link.
      changed->setSyncIdAndroid(loaded->SyncIdAndroid());
      // Compares the phone's loaded record with the changed one; every record was changed, so an
      // operation must come back.
      auto op = loaded->genUpdateCompare(*changed);
      ASSERT_TRUE(op) << e->Subject();
      updater->operationUpdate(std::move(op));
    }
    updater->commitUpdate();
    for (TOperationEntity* op : updater->OperationsUpdate()) EXPECT_TRUE(op->isCommitted()) << op->Subject();
    auto again = make(k);
    ASSERT_EQ(jsonStr(jsonParseObject(again->loadAll()), "status"), "S");
    ASSERT_EQ(again->Entities().count(), static_cast<int>(sent[k].size()));
    for (size_t i = 0; i < sent[k].size(); ++i) {
      // Finds each record by the phone id from the first load, so it must keep its id through the
      // update.
      TSyncEntityCustom* loaded = again->findByAndroid(byItem[sent[k][i]->SyncIdOutlook().hash()]->SyncIdAndroid());
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->Hash(), changedHashes[i]) << sent[k][i]->Subject();
    }
  }
}

}  // namespace
