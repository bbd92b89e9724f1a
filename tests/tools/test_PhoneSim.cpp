// The phone simulator from the outside: its record paths as a contract for all
// four kinds, its faults, its control interface, and the executable.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/TestSupport.h"
#include "support/WaitFor.h"
#include "base/uJson.h"
#include "tools/phone-sim/PhoneSim.h"

extern char** environ;

namespace {

using phonesim::Kind;

TJson post(httplib::Client& c, const std::string& path, const TJson& body, int expectStatus = 200) {
  auto res = c.Post(path, jsonWrite(body), "application/x-www-form-urlencoded");
  EXPECT_TRUE(res) << path;
  if (!res) return TJson();
  EXPECT_EQ(res->status, expectStatus) << path << " " << res->body;
  return jsonParseObject(res->body);
}

class Sim {
 public:
  explicit Sim(phonesim::Options o = {}) : sim(withStarted(std::move(o))) {
    std::string error;
    EXPECT_TRUE(sim.start(0, &error)) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", sim.port());
    client->set_read_timeout(10, 0);
  }
  TJson call(const std::string& path, const TJson& body) { return post(*client, path, body); }
  TJson load(Kind k, const TJson& body = TJson::object()) {
    return call(std::string("/v1/load_") + phonesim::kindName(k), body);
  }
  TJson process(Kind k, const TJson& body) {
    return call(std::string("/v1/process_") + phonesim::kindName(k), body);
  }
  phonesim::PhoneSim sim;
  std::unique_ptr<httplib::Client> client;

 private:
  static phonesim::Options withStarted(phonesim::Options o) {
    o.serviceStarted = true;
    return o;
  }
};

// What each kind's adapter writes: master values, rows, and the key a new row
// of an update uses to name its record.
struct KindCase {
  Kind kind;
  TJson account;  // the load filter; null for kinds without accounts
  TJson masterValues;
  TJson rowA, rowB, rowNew;
  const char* linkKey;  // set on a new row of an update, as the request builders do
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << phonesim::kindName(c.kind); }

std::vector<KindCase> kindCases() {
  TJson phone{{"account_name", "vnd.sec.contact.phone"}, {"account_type", "vnd.sec.contact.phone"}};
  TJson local{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
  TJson event = local;
  event.update(TJson{{"title", "Dentist \u00e9"}, {"dtstart", 1700000000000}, {"dtend", 1700003600000},
                     {"allDay", 0}, {"rrule_type", -1}, {"master_operation", 1}});
  return {
      {Kind::Contact, phone, phone,
       {{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Ann Lee"}, {"data2", "Ann"}},
       {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "+1 555 0100"}, {"data2", "2"}},
       {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "ann@example.com"}},
       "raw_contact_id"},
      {Kind::Calendar, local, event,
       {{"mimetype", "reminder"}, {"minutes", 15}},
       {{"mimetype", "exception"}, {"originalInstanceTime", 1700600000000}, {"eventStatus", 2}},
       {{"mimetype", "reminder"}, {"minutes", 60}},
       "event_id"},
      {Kind::Task, nullptr,
       {{"title", "Taxes"}, {"note", "line1\r\nline2"}, {"complete_percent", 0.25}, {"due_date", 1700000000000}},
       {{"title", "Home"}}, {{"title", "Urgent"}}, {{"title", "Paper"}}, "event_id"},
      {Kind::Note, nullptr, {{"title", "Shopping"}, {"note", "milk, \"eggs\""}},
       {{"title", "Blue"}}, {{"title", "Red"}}, {{"title", "Green"}}, "event_id"},
  };
}

TJson loadBody(const KindCase& c) { return c.account.is_null() ? TJson::object() : c.account; }

TJson addRequest(const KindCase& c) {
  TJson slaves = TJson::array();
  for (const TJson* row : {&c.rowA, &c.rowB})
    slaves.push_back(TJson{{"slave_operation", 1}, {"slave_id", 0}, {"slave_values", *row}});
  return TJson{{"master_operation", 1}, {"master_values", c.masterValues}, {"master_slaves", slaves}};
}

// Each value the program wrote comes back unchanged.
void expectContains(const TJson& stored, const TJson& written) {
  for (auto it = written.begin(); it != written.end(); ++it)
    EXPECT_EQ(stored.value(it.key(), TJson()), it.value()) << it.key() << " in " << jsonWrite(stored);
}

class PhoneSimRecords : public ::testing::TestWithParam<KindCase> {};

TEST_P(PhoneSimRecords, AddLoadUpdateSoftDeleteDelete) {
  const KindCase& c = GetParam();
  Sim s;
  // Add: a new id, and a load returns the values as written, the rows with their own ids.
  TJson added = s.process(c.kind, addRequest(c));
  ASSERT_EQ(added["status"], "S") << jsonWrite(added);
  int64_t id = jsonInt64(added["result"], "master_id");
  ASSERT_GT(id, 0);
  TJson loaded = s.load(c.kind, loadBody(c));
  ASSERT_EQ(loaded["status"], "S");
  ASSERT_EQ(loaded["result"]["master"].size(), 1u);
  TJson master = loaded["result"]["master"][0];
  EXPECT_EQ(master["_id"], id);
  EXPECT_EQ(master["deleted"], 0);
  expectContains(master, c.masterValues);
  TJson rows = loaded["result"]["slaves"];
  ASSERT_EQ(rows.size(), 2u);
  expectContains(rows[0], c.rowA);
  expectContains(rows[1], c.rowB);
  for (const TJson& r : rows) EXPECT_EQ(r["slave_id_master"], id);
  int64_t rowA = jsonInt64(rows[0], "_id"), rowB = jsonInt64(rows[1], "_id");
  EXPECT_NE(rowA, rowB);

  // Update: change row A, remove row B, add a new row naming the record.
  TJson changedA = rows[0];
  changedA.erase("slave_id_master");
  changedA[c.rowA.begin().key() == "mimetype" ? "data1" : "title"] = "changed";
  if (c.kind == Kind::Calendar) changedA["minutes"] = 30;
  TJson newRow = c.rowNew;
  newRow[c.linkKey] = std::to_string(id);
  TJson update{{"master_operation", 2},
               {"master_values", c.masterValues},
               {"master_slaves",
                {{{"slave_operation", 2}, {"slave_id", rowA}, {"slave_values", changedA}},
                 {{"slave_operation", 3}, {"slave_id", rowB}, {"slave_values", rows[1]}},
                 {{"slave_operation", 1}, {"slave_id", 0}, {"slave_values", newRow}}}}};
  if (c.kind != Kind::Contact) update["master_id"] = id;  // contact updates carry none
  if (c.kind != Kind::Contact) update["master_values"]["title"] = "Retitled";
  ASSERT_EQ(s.process(c.kind, update)["status"], "S");
  loaded = s.load(c.kind, loadBody(c));
  rows = loaded["result"]["slaves"];
  ASSERT_EQ(rows.size(), 2u) << jsonWrite(loaded);
  EXPECT_EQ(rows[0]["_id"], rowA);
  expectContains(rows[0], changedA);
  expectContains(rows[1], newRow);
  EXPECT_EQ(rows[1]["slave_id_master"], id);
  if (c.kind != Kind::Contact) {
    EXPECT_EQ(loaded["result"]["master"][0]["title"], "Retitled");
  }

  // Soft deletion on the phone: still loaded, marked deleted.
  std::string error;
  s.sim.edit([&](phonesim::PhoneModel& m) { ASSERT_TRUE(m.userDelete(c.kind, id, true, &error)) << error; });
  loaded = s.load(c.kind, loadBody(c));
  ASSERT_EQ(loaded["result"]["master"].size(), 1u);
  EXPECT_EQ(loaded["result"]["master"][0]["deleted"], 1);

  // Deletion by the program removes the record and its rows.
  TJson del{{"master_operation", 3}, {"master_id", id}, {"master_values", TJson::object()},
            {"master_slaves", TJson::array()}};
  ASSERT_EQ(s.process(c.kind, del)["status"], "S");
  loaded = s.load(c.kind, loadBody(c));
  EXPECT_TRUE(loaded["result"]["master"].empty());
  EXPECT_TRUE(loaded["result"]["slaves"].empty());
  EXPECT_EQ(s.process(c.kind, del)["status"], "E");
}

TEST_P(PhoneSimRecords, WriteThenLoadReturnsTheSameText) {
  const KindCase& c = GetParam();
  Sim s;
  ASSERT_EQ(s.process(c.kind, addRequest(c))["status"], "S");
  std::string first = jsonWrite(s.load(c.kind, loadBody(c)));
  // A second load, and a load after a restart from the saved state, answer the same.
  EXPECT_EQ(jsonWrite(s.load(c.kind, loadBody(c))), first);
  Sim other;
  std::string error;
  ASSERT_TRUE(other.sim.setState(s.sim.state(), &error)) << error;
  EXPECT_EQ(jsonWrite(other.load(c.kind, loadBody(c))), first);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PhoneSimRecords, ::testing::ValuesIn(kindCases()),
                         [](const auto& info) { return std::string(phonesim::kindName(info.param.kind)); });

// Like a phone's contact store, the simulator fills in a postal row's
// formatted address and a number's normalized form when a write leaves them
// out, on an addition and on an update that replaces the row, and keeps what
// a write gives.
TEST(PhoneSim, AContactRowGetsTheValuesThePhoneDerivesWhenAWriteLeavesThemOut) {
  const char* const POSTAL = "vnd.android.cursor.item/postal-address_v2";
  const char* const PHONE = "vnd.android.cursor.item/phone_v2";
  const struct {
    const char* what;
    TJson row;
    const char* key;
    TJson derived;  // null: the row has none
  } cases[] = {
      {"every part of an address",
       {{"mimetype", POSTAL}, {"data4", "3 Elm St"}, {"data5", "PO 9"}, {"data6", "Kita"}, {"data7", "Kyoto"},
        {"data8", "KY"}, {"data9", "600-8001"}, {"data10", "Japan"}},
       "data1", "3 Elm St\nPO 9\nKita\nKyoto KY 600-8001\nJapan"},
      {"a street and a postcode", {{"mimetype", POSTAL}, {"data4", "3 Elm St"}, {"data9", "600-8001"}}, "data1",
       "3 Elm St\n600-8001"},
      {"a formatted address the write gives", {{"mimetype", POSTAL}, {"data1", "As typed"}, {"data4", "3 Elm St"}},
       "data1", "As typed"},
      {"an address of empty parts", {{"mimetype", POSTAL}, {"data2", "1"}, {"data4", ""}}, "data1", nullptr},
      {"a number", {{"mimetype", PHONE}, {"data1", "+81 (75) 123-4567"}}, "data4", "+81751234567"},
      {"a number without a country", {{"mimetype", PHONE}, {"data1", "030 1234-56"}}, "data4", "030123456"},
      {"a normalized number the write gives", {{"mimetype", PHONE}, {"data1", "030 1"}, {"data4", "+49301"}}, "data4",
       "+49301"},
      {"a number without digits", {{"mimetype", PHONE}, {"data1", "ask Ann"}}, "data4", nullptr},
  };
  const TJson account{{"account_name", "vnd.sec.contact.phone"}, {"account_type", "vnd.sec.contact.phone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sim s;
    // Added first with other values, whose derived ones the update must not keep.
    TJson first = c.row;
    first["data1"] = jsonStr(first, "mimetype") == PHONE ? "+1 555 0100" : "Old formatted";
    first["data4"] = jsonStr(first, "mimetype") == PHONE ? "+15550100" : "Old street";
    for (const TJson& row : {c.row, first}) {
      TJson add{{"master_operation", 1},
                {"master_values", account},
                {"master_slaves", {{{"slave_operation", 1}, {"slave_id", 0}, {"slave_values", row}}}}};
      ASSERT_EQ(s.process(Kind::Contact, add)["status"], "S");
    }
    TJson rows = s.load(Kind::Contact, account)["result"]["slaves"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value(c.key, TJson()), c.derived) << "added: " << jsonWrite(rows[0]);
    TJson update{{"master_operation", 2},
                 {"master_values", account},
                 {"master_slaves", {{{"slave_operation", 2}, {"slave_id", rows[1]["_id"]}, {"slave_values", c.row}}}}};
    ASSERT_EQ(s.process(Kind::Contact, update)["status"], "S");
    rows = s.load(Kind::Contact, account)["result"]["slaves"];
    EXPECT_EQ(rows[1].value(c.key, TJson()), c.derived) << "updated: " << jsonWrite(rows[1]);
  }
}

TEST(PhoneSim, LoadsFilterByAccountAndNeedOne) {
  Sim s;
  TJson google{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};
  TJson local{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
  for (const TJson& acct : {google, local}) {
    TJson req{{"master_operation", 1}, {"master_values", acct}, {"master_slaves", TJson::array()}};
    ASSERT_EQ(s.process(Kind::Calendar, req)["status"], "S");
  }
  TJson loaded = s.load(Kind::Calendar, google);
  ASSERT_EQ(loaded["result"]["master"].size(), 1u);
  EXPECT_EQ(loaded["result"]["master"][0]["account_type"], "com.google");
  EXPECT_EQ(s.load(Kind::Calendar, TJson::object())["status"], "E");
  EXPECT_EQ(s.load(Kind::Contact, TJson{{"account_name", "x"}})["status"], "E");
}

TEST(PhoneSim, LoadsFollowAnAccountChangedLater) {
  Sim s;
  TJson google{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};
  TJson local{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
  TJson add{{"master_operation", 1}, {"master_values", local}, {"master_slaves", TJson::array()}};
  const int64_t id = jsonInt64(s.process(Kind::Calendar, add)["result"], "master_id");
  auto count = [&](const TJson& acct) { return s.load(Kind::Calendar, acct)["result"]["master"].size(); };
  ASSERT_EQ(count(local), 1u);
  // Moved by an update, then by the phone's user, then given an account that is no text.
  TJson move{{"master_operation", 2}, {"master_id", id}, {"master_values", google}, {"master_slaves", TJson::array()}};
  ASSERT_EQ(s.process(Kind::Calendar, move)["status"], "S");
  EXPECT_EQ(count(local), 0u);
  EXPECT_EQ(count(google), 1u);
  post(*s.client, "/sim/records/calendar/change", {{"_id", id}, {"master", local}});
  EXPECT_EQ(count(local), 1u);
  EXPECT_EQ(count(google), 0u);
  post(*s.client, "/sim/records/calendar/change", {{"_id", id}, {"master", {{"account_name", 7}}}});
  EXPECT_EQ(count(local), 0u);
  // A restart from the saved state keeps what each account loads.
  post(*s.client, "/sim/records/calendar/change", {{"_id", id}, {"master", google}});
  Sim other;
  std::string error;
  ASSERT_TRUE(other.sim.setState(s.sim.state(), &error)) << error;
  EXPECT_EQ(jsonWrite(other.load(Kind::Calendar, google)), jsonWrite(s.load(Kind::Calendar, google)));
  EXPECT_EQ(other.load(Kind::Calendar, local)["result"]["master"].size(), 0u);
}

TEST(PhoneSim, BadProcessRequestsChangeNothing) {
  Sim s;
  const KindCase contact = kindCases()[0];
  int64_t a = jsonInt64(s.process(Kind::Contact, addRequest(contact))["result"], "master_id");
  int64_t b = jsonInt64(s.process(Kind::Contact, addRequest(contact))["result"], "master_id");
  TJson rows = s.load(Kind::Contact, contact.account)["result"]["slaves"];
  int64_t rowOfA = jsonInt64(rows[0], "_id"), rowOfB = jsonInt64(rows[2], "_id");
  std::string before = jsonWrite(s.sim.state());
  auto item = [](int op, int64_t slaveId, TJson values) {
    return TJson{{"slave_operation", op}, {"slave_id", slaveId}, {"slave_values", std::move(values)}};
  };
  TJson mixed{{"master_operation", 2}, {"master_values", contact.account},
              {"master_slaves", {item(3, rowOfA, {}), item(3, rowOfB, {})}}};
  TJson disagree{{"master_operation", 2}, {"master_values", contact.account},
                 {"master_slaves", {item(3, rowOfA, {}), item(1, 0, {{"raw_contact_id", std::to_string(b)}})}}};
  TJson unknownRow{{"master_operation", 2}, {"master_values", contact.account},
                   {"master_slaves", {item(2, 9999, {{"data1", "x"}})}}};
  TJson twice{{"master_operation", 2}, {"master_values", contact.account},
              {"master_slaves", {item(2, rowOfA, {{"data1", "x"}}), item(3, rowOfA, {})}}};
  TJson noRecord{{"master_operation", 2}, {"master_values", contact.account}, {"master_slaves", TJson::array()}};
  TJson badOp{{"master_operation", 7}};
  TJson addWithUpdateRow{{"master_operation", 1}, {"master_values", contact.account},
                         {"master_slaves", {item(2, rowOfA, {{"data1", "x"}})}}};
  for (const TJson& req : {mixed, disagree, unknownRow, twice, noRecord, badOp, addWithUpdateRow}) {
    TJson reply = s.process(Kind::Contact, req);
    EXPECT_EQ(reply["status"], "E") << jsonWrite(req);
    EXPECT_FALSE(jsonStr(reply, "msg").empty());
  }
  auto res = s.client->Post("/v1/process_task", "{not json", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(jsonStr(jsonParseObject(res->body), "status"), "E");
  EXPECT_EQ(jsonWrite(s.sim.state()), before);
  (void)a;
}

TEST(PhoneSim, ServiceCommands) {
  Sim s;
  TJson prop = s.call("/v1/service", {{"method", "getprop"}});
  EXPECT_EQ(prop["result"]["service_app_connector_version"], 1111);
  EXPECT_EQ(prop["result"]["android_deviceid"], "phonesim-0001");
  ASSERT_EQ(post(*s.client, "/sim/app", {{"package", phonesim::PKG_TASK}, {"version", 0}})["version"], 0);
  prop = s.call("/v1/service", {{"method", "getprop"}});
  EXPECT_EQ(prop["result"]["service_app_task_version"], 0);
  EXPECT_EQ(prop["result"]["service_app_note_version"], 1111);

  TJson accounts = s.call("/v1/service", {{"method", "getaccounts"}})["result"];
  EXPECT_EQ(accounts["contacts_accounts"].size(), 3u);
  EXPECT_EQ(accounts["calendar_accounts"][0], (TJson{{"account_name", "My calendar"}, {"account_type", "LOCAL"}}));
  TJson status = s.call("/v1/service", {{"method", "getstatus"}})["result"];
  EXPECT_GT(jsonInt64(status, "storage_blockCount"), jsonInt64(status, "storage_availableBlocks"));

  s.call("/v1/service", {{"method", "setnotification"}, {"text", "Sync started ..."}, {"progress", 999}});
  EXPECT_EQ(s.sim.notifications(), TJson::parse(R"([{"text":"Sync started ...","progress":999}])"));
  TJson unknown = s.call("/v1/service", {{"method", "reboot"}});
  EXPECT_EQ(unknown["status"], "E");
  EXPECT_EQ(unknown["msg"], "unknown method: reboot");
}

TEST(PhoneSim, StoppedServiceDropsRequestsWhileControlAnswers) {
  Sim s;
  ASSERT_EQ(post(*s.client, "/sim/service/stop", TJson::object())["started"], false);
  EXPECT_FALSE(s.client->Post("/v1/service", R"({"method":"connect"})", "text/plain"));
  EXPECT_TRUE(s.sim.requests().empty());
  // The service lives in the connector app: no app, no start.
  post(*s.client, "/sim/app", {{"package", phonesim::PKG_CONNECTOR}, {"version", 0}});
  EXPECT_EQ(post(*s.client, "/sim/service/start", TJson::object(), 409)["started"], false);
  post(*s.client, "/sim/app", {{"package", phonesim::PKG_CONNECTOR}, {"version", 1111}});
  EXPECT_EQ(post(*s.client, "/sim/service/start", TJson::object())["started"], true);
  EXPECT_EQ(s.call("/v1/service", {{"method", "connect"}})["status"], "S");
  // Removing the connector stops its service.
  post(*s.client, "/sim/app", {{"package", phonesim::PKG_CONNECTOR}, {"version", 0}});
  auto get = s.client->Get("/sim/service");
  ASSERT_TRUE(get);
  EXPECT_EQ(jsonParseObject(get->body)["started"], false);
}

TEST(PhoneSim, FaultsHitTheNextRequestOfTheirPath) {
  Sim s;
  const KindCase task = kindCases()[2];
  auto fault = [&](const char* path, TJson f) {
    f["path"] = path;
    ASSERT_EQ(post(*s.client, "/sim/fault", f)["ok"], true);
  };
  auto raw = [&](const char* path, const TJson& body) {
    return s.client->Post(path, jsonWrite(body), "application/x-www-form-urlencoded");
  };
  TJson getprop{{"method", "getprop"}};

  fault("/v1/service", {{"fault", "error"}, {"msg", "busy"}});
  fault("/v1/service", {{"fault", "not_json"}});
  fault("/v1/service", {{"fault", "empty"}});
  fault("/v1/service", {{"fault", "http_500"}});
  auto r = raw("/v1/service", getprop);
  EXPECT_EQ(jsonParseObject(r->body)["msg"], "busy");
  r = raw("/v1/service", getprop);
  TJson parsed;
  EXPECT_FALSE(jsonParse(r->body, parsed));
  EXPECT_EQ(raw("/v1/service", getprop)->body, "");
  EXPECT_EQ(raw("/v1/service", getprop)->status, 500);
  EXPECT_EQ(jsonParseObject(raw("/v1/service", getprop)->body)["status"], "S");

  // A failed reply to an addition did not add; a reply without a usable
  // master_id did (the phone did the work, the answer went wrong).
  fault("/v1/process_task", {{"fault", "http_500"}});
  fault("/v1/process_task", {{"fault", "master_id_missing"}});
  fault("/v1/process_task", {{"fault", "master_id_negative"}});
  EXPECT_EQ(raw("/v1/process_task", addRequest(task))->status, 500);
  EXPECT_EQ(jsonParseObject(raw("/v1/process_task", addRequest(task))->body)["result"], TJson::object());
  EXPECT_EQ(jsonParseObject(raw("/v1/process_task", addRequest(task))->body)["result"]["master_id"], -1);
  EXPECT_EQ(s.load(Kind::Task)["result"]["master"].size(), 2u);

  // A delay still gives the normal reply, and the request it held used it up:
  // the fault queued behind it meets the next request.
  fault("/v1/load_task", {{"fault", "delay"}, {"ms", 300}});
  fault("/v1/load_task", {{"fault", "error"}, {"msg", "behind the delay"}});
  EXPECT_EQ(s.load(Kind::Task)["status"], "S");
  EXPECT_EQ(jsonParseObject(raw("/v1/load_task", TJson::object())->body)["msg"], "behind the delay");
  EXPECT_EQ(s.load(Kind::Task)["status"], "S");

  std::string error;
  EXPECT_FALSE(s.sim.addFault("/v1/service", phonesim::Fault::of("explode"), 1, &error));
  EXPECT_EQ(post(*s.client, "/sim/fault", {{"path", "/sim/state"}, {"fault", "error"}}, 400).count("error"), 1u);
}

// "after" lets requests pass first; "stop" ends the service at its request,
// with or without carrying it out, and drops everything after it until a start.
TEST(PhoneSim, StopAfterSomeRequests) {
  for (bool apply : {false, true}) {
    Sim s;
    const KindCase note = kindCases()[3];
    TJson f{{"path", "/v1/process_note"}, {"fault", "stop"}, {"after", 2}};
    if (apply) f["apply"] = true;
    ASSERT_EQ(post(*s.client, "/sim/fault", f)["ok"], true);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.process(Kind::Note, addRequest(note))["status"], "S") << apply;
    // The third addition: the connection breaks without a reply.
    EXPECT_FALSE(s.client->Post("/v1/process_note", jsonWrite(addRequest(note)), "application/x-www-form-urlencoded"));
    EXPECT_FALSE(s.client->Post("/v1/service", R"({"method":"connect"})", "application/x-www-form-urlencoded"));
    EXPECT_EQ(post(*s.client, "/sim/service/start", TJson::object())["started"], true);
    EXPECT_EQ(s.load(Kind::Note)["result"]["master"].size(), apply ? 3u : 2u);
    EXPECT_EQ(s.sim.requests().size(), 4u);  // the dropped connect never reached the service
  }
  EXPECT_EQ(post(*Sim().client, "/sim/fault", {{"path", "/v1/service"}, {"fault", "stop"}, {"after", -1}}, 400)
                .count("error"),
            1u);
}

// Request bodies of any size reach the service (cpp-httplib caps form-encoded
// bodies at 8 KB unless they are read piece by piece).
TEST(PhoneSim, ServiceReadsLargeBodies) {
  Sim s;
  const std::string picture(1 << 20, 'A');
  const TJson add{{"master_operation", 1},
                  {"master_values", {{"title", "big"}}},
                  {"master_slaves", TJson::array({{{"slave_operation", 1}, {"slave_id", 0},
                                                   {"slave_values", {{"title", picture}}}}})}};
  ASSERT_EQ(s.process(Kind::Note, add)["status"], "S");
  const TJson loaded = s.load(Kind::Note)["result"];
  ASSERT_EQ(loaded["slaves"].size(), 1u);
  EXPECT_EQ(loaded["slaves"][0]["title"], picture);
  EXPECT_EQ(jsonStr(s.sim.requests()[0], "body").size(), jsonWrite(add).size());
}

TEST(PhoneSim, HungRequestDoesNotHoldUpOthers) {
  Sim s;
  std::string error;
  ASSERT_TRUE(s.sim.addFault("/v1/load_note", phonesim::Fault::of("hang"), 1, &error));
  httplib::Client hung("127.0.0.1", s.sim.port());
  hung.set_read_timeout(0, 300000);
  std::thread waiter([&] { EXPECT_FALSE(hung.Post("/v1/load_note", "{}", "text/plain")); });
  // Keep-alive client: several requests on one connection while the other hangs.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.call("/v1/service", {{"method", "getstatus"}})["status"], "S");
  waiter.join();
  s.sim.clearFaults();
  EXPECT_EQ(s.load(Kind::Note)["status"], "S");
}

TEST(PhoneSim, ControlEditsRecordsAsThePhoneUser) {
  Sim s;
  TJson added = post(*s.client, "/sim/records/note/add",
                     {{"master", {{"title", "On phone"}}}, {"slaves", {{{"title", "Blue"}}}}});
  int64_t id = jsonInt64(added, "_id");
  ASSERT_GT(id, 0);
  TJson loaded = s.load(Kind::Note)["result"];
  int64_t row = jsonInt64(loaded["slaves"][0], "_id");
  TJson slaves = TJson::array({TJson{{"_id", row}, {"title", "Navy"}}, TJson{{"title", "Red"}}});
  post(*s.client, "/sim/records/note/change", {{"_id", id}, {"master", {{"note", "body"}}}, {"slaves", slaves}});
  loaded = s.load(Kind::Note)["result"];
  EXPECT_EQ(loaded["master"][0]["title"], "On phone");
  EXPECT_EQ(loaded["master"][0]["note"], "body");
  ASSERT_EQ(loaded["slaves"].size(), 2u);
  EXPECT_EQ(loaded["slaves"][0]["_id"], row);
  EXPECT_EQ(loaded["slaves"][0]["title"], "Navy");
  post(*s.client, "/sim/records/note/softdelete", {{"_id", id}});
  EXPECT_EQ(s.load(Kind::Note)["result"]["master"][0]["deleted"], 1);
  post(*s.client, "/sim/records/note/delete", {{"_id", id}});
  EXPECT_TRUE(s.load(Kind::Note)["result"]["master"].empty());
  EXPECT_EQ(post(*s.client, "/sim/records/note/delete", {{"_id", id}}, 400).count("error"), 1u);
  // A contact added on the phone lands in the phone's first contact account.
  post(*s.client, "/sim/records/contact/add", {{"master", TJson::object()}, {"slaves", TJson::array()}});
  TJson phoneAcct{{"account_name", "vnd.sec.contact.phone"}, {"account_type", "vnd.sec.contact.phone"}};
  EXPECT_EQ(s.load(Kind::Contact, phoneAcct)["result"]["master"].size(), 1u);
}

TEST(PhoneSim, StateReplaceRejectsBrokenDocuments) {
  Sim s;
  std::string before = jsonWrite(s.sim.state());
  TJson state = s.sim.state();
  state["data"]["task"]["slaves"] = TJson::parse(R"([{"_id":1,"slave_id_master":42}])");
  std::string error;
  EXPECT_FALSE(s.sim.setState(state, &error));
  EXPECT_NE(error.find("slave_id_master"), std::string::npos) << error;
  EXPECT_EQ(post(*s.client, "/sim/state", {{"device", 1}}, 400).count("error"), 1u);
  EXPECT_EQ(jsonWrite(s.sim.state()), before);
}

TEST(PhoneSim, ControlValuesOutOfRangeAreRefused) {
  Sim s;
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    const char* path;
    TJson body;
  };
  TJson atLimit = s.sim.state();
  atLimit["data"]["note"]["master"] = TJson::array({TJson{{"_id", max}, {"title", "x"}}});
  TJson nextAtLimit = s.sim.state();
  nextAtLimit["data"]["task"]["next_id"] = max;
  TJson rowAtLimit = s.sim.state();
  rowAtLimit["data"]["task"]["next_row_id"] = max;
  const std::vector<Case> cases = {
      {"record id at the 64-bit limit", "/sim/state", atLimit},
      {"next id at the 64-bit limit", "/sim/state", nextAtLimit},
      {"next row id at the 64-bit limit", "/sim/state", rowAtLimit},
      {"huge delay", "/sim/fault", {{"path", "/v1/service"}, {"fault", "delay"}, {"ms", max}}},
      {"negative delay", "/sim/fault", {{"path", "/v1/service"}, {"fault", "delay"}, {"ms", -1}}},
      {"count without bound", "/sim/fault", {{"path", "/v1/service"}, {"fault", "error"}, {"count", max}}},
      {"negative count", "/sim/fault", {{"path", "/v1/service"}, {"fault", "error"}, {"count", -5}}},
  };
  const std::string before = jsonWrite(s.sim.state());
  for (const auto& c : cases) {
    TJson reply = post(*s.client, c.path, c.body, 400);
    EXPECT_FALSE(jsonStr(reply, "error").empty()) << c.name;
  }
  EXPECT_EQ(jsonWrite(s.sim.state()), before);
  // Nothing was queued: the next request is answered normally and at once.
  EXPECT_EQ(s.call("/v1/service", {{"method", "getstatus"}})["status"], "S");
}

TEST(PhoneSim, ControlAnswersWhileManyRequestsAreHeld) {
  Sim s;
  constexpr int kHeld = 50;
  post(*s.client, "/sim/fault", {{"path", "/v1/load_note"}, {"fault", "hang"}, {"count", kHeld}});
  std::atomic<int> ended{0};
  std::vector<std::thread> held;
  for (int i = 0; i < kHeld; ++i) {
    held.emplace_back([&] {
      httplib::Client c("127.0.0.1", s.sim.port());
      c.set_read_timeout(60, 0);
      c.Post("/v1/load_note", "{}", "text/plain");
      ++ended;
    });
  }
  // Wait until every held request has reached the simulator; the control
  // interface answers all the while.
  httplib::Client control("127.0.0.1", s.sim.port());
  control.set_read_timeout(10, 0);
  size_t arrived = 0;
  bool controlAnswered = true;
  const bool allArrived = testsupport::waitFor([&] {
    auto res = control.Get("/sim/requests");
    if (!res || res->status != 200) {
      controlAnswered = false;
      return true;
    }
    arrived = jsonParseObject("{\"r\":" + res->body + "}")["r"].size();
    return arrived >= static_cast<size_t>(kHeld);
  });
  EXPECT_TRUE(controlAnswered) << "the control interface did not answer while requests were held";
  EXPECT_TRUE(allArrived) << arrived << " of " << kHeld << " held requests reached the simulator";
  EXPECT_EQ(ended.load(), 0);
  auto cleared = control.Post("/sim/faults/clear", "{}", "application/json");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  for (auto& t : held) t.join();
  EXPECT_EQ(ended.load(), kHeld);
  EXPECT_EQ(s.load(Kind::Note)["status"], "S");
}

// ---- the executable ---------------------------------------------------------

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    std::string exe = (testsupport::binDir() / "tarvio-phone-sim").string();
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[256] = {0};
    if (out_ && fgets(line, sizeof line, out_)) firstLine = line;
    auto colon = firstLine.rfind(':');
    if (colon != std::string::npos) port = std::atoi(firstLine.c_str() + colon + 1);
  }
  ~SimProcess() { stop(); }
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    if (out_) fclose(out_);
    out_ = nullptr;
    return status;
  }
  std::string firstLine;
  int port = 0;

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
};

TEST(PhoneSimExecutable, ServesAndKeepsItsStateAcrossARestart) {
  testsupport::TempDir dir;
  std::string stateFile = (dir / "phone.json").string();
  const KindCase contact = kindCases()[0];
  {
    SimProcess p({"--port", "0", "--state", stateFile, "--device-id", "sim-42", "--service-started"});
    ASSERT_EQ(p.firstLine.rfind("listening on 127.0.0.1:", 0), 0u) << p.firstLine;
    httplib::Client c("127.0.0.1", p.port);
    EXPECT_EQ(post(c, "/v1/service", {{"method", "getprop"}})["result"]["android_deviceid"], "sim-42");
    EXPECT_EQ(post(c, "/v1/process_contact", addRequest(contact))["result"]["master_id"], 1);
    TJson loaded = post(c, "/v1/load_contact", contact.account);
    ASSERT_EQ(loaded["result"]["master"].size(), 1u);
    expectContains(loaded["result"]["slaves"][0], contact.rowA);
    int status = p.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SimProcess again({"--port", "0", "--state", stateFile});
  httplib::Client c("127.0.0.1", again.port);
  // Started without --service-started: the service waits for its broadcast.
  EXPECT_FALSE(c.Post("/v1/service", R"({"method":"connect"})", "text/plain"));
  post(c, "/sim/service/start", TJson::object());
  EXPECT_EQ(post(c, "/v1/service", {{"method", "getprop"}})["result"]["android_deviceid"], "sim-42");
  TJson loaded = post(c, "/v1/load_contact", contact.account);
  ASSERT_EQ(loaded["result"]["slaves"].size(), 2u);
  expectContains(loaded["result"]["slaves"][1], contact.rowB);
}

TEST(PhoneSimExecutable, RefusesABrokenStateFile) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "bad.json", "{\"device\":");
  SimProcess p({"--port", "0", "--state", (dir / "bad.json").string()});
  EXPECT_EQ(p.port, 0);
  int status = p.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(testsupport::readFile(dir / "bad.json"), "{\"device\":");
}

}  // namespace
