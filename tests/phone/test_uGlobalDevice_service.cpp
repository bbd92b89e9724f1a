// The companion-service client against the phone simulator on 127.0.0.1.

#include <cstdint>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "core/uGlobalMessages.h"
#include "core/uGlobalUtils.h"
#include "core/uHttpClient.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalDevice.h"
#include "support/ClosedPort.h"
#include "support/TestSupport.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

using testsupport::ScopedEnv;
using Lines = std::vector<std::pair<TLogLevel, std::string>>;

// Runs TAndroidDevice's service calls against a PhoneSim HTTP server started on port 0 in this
// process, marked as started and reporting the device id sim-7. SetUp points TARVIO_SERVICE_PORT
// at the simulator's port and routes log-append messages through the dispatcher into log_, so the
// tests can read what the device logged. fault() arms a fault on a path for the next request, such
// as a reply body, an error message, a delay or another kind; requests() then shows what the
// client sent. errorLines() and lines() select log entries by level or by the uGlobalDevice tag.
class ServiceClient : public ::testing::Test {
 protected:
  void SetUp() override {
    phonesim::Options o;
    o.serviceStarted = true;
    o.deviceId = "sim-7";
    sim_ = std::make_unique<phonesim::PhoneSim>(o);
    std::string error;
    ASSERT_TRUE(sim_->start(0, &error)) << error;
    port_ = std::make_unique<ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim_->port()));
    // Log text reaches log_ only through this handler on the dispatcher registered as the main
    // window.
    dispatcher_.setHandler(MSG_LOG_APPEND, [&](const std::string& s) { log_.OnMessageLogAppend(s); });
    dispatcher_.registerAsMainWindow();
  }

  void fault(const std::string& path, const std::string& kind, const std::string& arg = "") {
    phonesim::Fault f = phonesim::Fault::of(kind);
    // Only the argument that fits the kind is set; the delay is read in milliseconds with
    // std::stoll, which throws on text that is not a number.
    if (kind == "reply") f.body = arg;
    if (kind == "error") f.msg = arg;
    if (kind == "delay") f.ms = std::stoll(arg);
    std::string error;
    ASSERT_TRUE(sim_->addFault(path, f, 1, &error)) << error;
  }
  void reply(const std::string& body) { fault("/v1/service", "reply", body); }

  std::vector<TLogEntry> errorLines() {
    std::vector<TLogEntry> out;
    for (const TLogEntry& e : log_.entries())
      if (e.level == llError) out.push_back(e);
    return out;
  }

  Lines lines() {
    Lines out;
    for (const TLogEntry& e : log_.entries())
      if (e.tag == "uGlobalDevice") out.emplace_back(e.level, e.msg);
    return out;
  }

  std::unique_ptr<phonesim::PhoneSim> sim_;
  std::unique_ptr<ScopedEnv> port_;
  TMainLogManager log_;
  TMainDispatcher dispatcher_;
  TAndroidDevice dev_;
};

TEST_F(ServiceClient, PostsTheRequestAsItStandsWithTheServiceHeaders) {
  TService_Response r = dev_.service_cmd_post("/v1/service", R"({"method":"getstatus"})");
  EXPECT_EQ(r.status, "S");
  EXPECT_EQ(r.tag, "/v1/service");
  EXPECT_EQ(r.msg, "");
  // result is the simulator's status written back as JSON text, so the comparison goes through
  // jsonWrite.
  EXPECT_EQ(r.result, jsonWrite(sim_->state()["status"]));
  TJson req = sim_->requests().at(0);
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], "/v1/service");
  EXPECT_EQ(req["body"], R"({"method":"getstatus"})");
  // The client sends these three headers on every post, whatever the body is.
  EXPECT_EQ(req["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(req["headers"]["Connection"], "keep-alive");
  EXPECT_EQ(req["headers"]["Accept-Encoding"], "utf8");
  EXPECT_TRUE(lines().empty());
}

// The reply's members as texts: objects and arrays as compact JSON, a string
// as it is, a missing member as the empty text. None of these is logged.
TEST_F(ServiceClient, ReadsTheReplyMembersAsTexts) {
  struct Case {
    const char* body;
    TService_Response expected;
  };
  // The cases show how members are read as text: a nested result as compact JSON, a string result
  // without quotes, the number 7 as "7", a repeated status taking its last value, null as empty
  // and 1.50 as 1.5.
  const std::vector<Case> cases = {
      {R"({"tag":"t","status":"S","msg":"m","result":{"a":1,"b":[true,null]}})",
       {"t", "S", "m", R"({"a":1,"b":[true,null]})"}},
      {R"({"tag":"t","status":"S","msg":"","result":[1,"x"]})", {"t", "S", "", R"([1,"x"])"}},
      {R"({"tag":"t","status":"S","msg":"","result":"{\"a\":1}"})", {"t", "S", "", R"({"a":1})"}},
      {R"({"status":"S"})", {"", "S", "", ""}},
      {R"({"tag":"t","status":"X","msg":7,"result":12})", {"t", "X", "7", "12"}},
      {R"({"tag":"t","status":"X","msg":"a\"b","result":"x\ny\u00e9 \ud83d\ude00","status":"S"})",
       {"t", "S", "a\"b", "x\ny\xC3\xA9 \xF0\x9F\x98\x80"}},
      {R"({"status":"S","result":1.50,"msg":null})", {"", "S", "", "1.5"}},
      {R"({})", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    reply(c.body);
    TService_Response r = dev_.service_cmd_post("/v1/service", "{}");
    EXPECT_EQ(std::tie(r.tag, r.status, r.msg, r.result),
              std::tie(c.expected.tag, c.expected.status, c.expected.msg, c.expected.result))
        << c.body;
  }
  EXPECT_TRUE(lines().empty());
}

// A long message is quoted as error texts quote (escapes resolved up to the
// cut, the whole size told); a long result comes whole.
TEST_F(ServiceClient, LongMessageIsQuotedAndLongResultComesWhole) {
  std::string msg, result;
  for (int i = 0; i < 3000; ++i) msg += "\\u00e9";
  for (int i = 0; i < 100000; ++i) result += "line " + std::to_string(i) + "\\n";
  reply(R"({"tag":"t","status":"E","msg":")" + msg + R"(","result":")" + result + R"("})");
  const TService_Response r = dev_.service_cmd_post("/v1/service", "{}");
  std::string e;
  for (int i = 0; i < 2048; ++i) e += "\xC3\xA9";
  EXPECT_EQ(r.msg, e + " ... [6000 bytes in all]");
  EXPECT_EQ(r.status, "E");
  ASSERT_EQ(r.result.size(), result.size() - 100000);
  EXPECT_EQ(r.result.substr(0, 14), "line 0\nline 1\n");
  // The one error line quotes both within bounds.
  ASSERT_EQ(errorLines().size(), 1u);
  // kQuoteLimit bounds the one error line, although the result is far longer.
  EXPECT_LT(errorLines()[0].msg.size(), 3 * TGlobalUtils::kQuoteLimit);
}

// Every failure is an "E" reply with the path as tag, no result, and one error line.
TEST_F(ServiceClient, FailuresBecomeErrorRepliesAndAreLogged) {
  // An empty body, HTTP 500, a refused port and a dropped connection all end in this same message,
  // with nothing quoted.
  const std::string nullResponse = "service_cmd_post EXCEPTION: null response, http response: []";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string msg;  // whole message, or its beginning when prefixOnly
    bool prefixOnly = false;
  };
  const std::vector<Case> cases = {
      {"service says E", [&] { fault("/v1/service", "error", "busy"); }, "busy"},
      {"empty body", [&] { fault("/v1/service", "empty"); }, nullResponse},
      {"HTTP 500", [&] { fault("/v1/service", "http_500"); }, nullResponse},
      {"not JSON", [&] { fault("/v1/service", "not_json"); }, "service_cmd_post EXCEPTION: ", true},
      {"JSON but no object", [&] { reply("[1,2]"); },
       "service_cmd_post EXCEPTION: reply is not a JSON object, http response: [[1,2]]"},
      {"dropped connection", [&] { sim_->setServiceStarted(false); }, nullResponse},
  };
  for (const Case& c : cases) {
    // The service is started again before each case because the last case stops it.
    sim_->setServiceStarted(true);
    c.arrange();
    size_t before = errorLines().size();
    TService_Response r = dev_.service_cmd_post("/v1/service", R"({"method":"getprop"})");
    EXPECT_EQ(r.status, "E") << c.name;
    EXPECT_EQ(r.tag, "/v1/service") << c.name;
    EXPECT_EQ(r.result, "") << c.name;
    if (c.prefixOnly) EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << c.name << ": " << r.msg;
    else EXPECT_EQ(r.msg, c.msg) << c.name;
    ASSERT_EQ(errorLines().size(), before + 1) << c.name;
    // The logged line puts status, tag and message in brackets and ends with a comma and a space.
    EXPECT_EQ(errorLines().back().msg, "Service log: [E] [/v1/service] [" + r.msg + "], ") << c.name;
  }
  // The not-JSON answer is quoted in the message.
  sim_->setServiceStarted(true);
  fault("/v1/service", "not_json");
  // The not_json body starts with <html>, which the message quotes after "http response:".
  EXPECT_NE(dev_.service_cmd_post("/v1/service", "{}").msg.find("http response: [<html>"), std::string::npos);
}

TEST_F(ServiceClient, RefusedConnectionAndSlowReply) {
  {
    // A port with nothing listening gives the same null-response error as a dropped connection.
    testsupport::ClosedPort closed;
    ScopedEnv dead("TARVIO_SERVICE_PORT", std::to_string(closed.port()));
    TService_Response r = dev_.service_cmd_post("/v1/service", R"({"method":"connect"})");
    EXPECT_EQ(r.status, "E");
    EXPECT_EQ(r.msg, "service_cmd_post EXCEPTION: null response, http response: []");
  }
  // A reply that does not come within the client's read time-out counts as none.
  fault("/v1/load_task", "hang", "");
  // The client passed in replaces the device's own, so its time-outs decide when the hanging reply
  // is given up.
  THttpClient http(60000, 5000);
  TService_Response r = dev_.service_cmd_post("/v1/load_task", "{}", &http);
  EXPECT_EQ(r.status, "E");
  EXPECT_EQ(r.msg, "service_cmd_post EXCEPTION: null response, http response: []");
  // The same client goes on working.
  EXPECT_EQ(dev_.service_cmd_post("/v1/load_task", "{}", &http).status, "S");
}

TEST_F(ServiceClient, RefreshFillsTheServiceRecord) {
  dev_.service_refresh();
  const TDeviceInfo_Service& s = dev_.DeviceInfo_Service();
  EXPECT_EQ(s.service_app_connector_version, 1111);
  EXPECT_EQ(s.service_app_task_version, 1111);
  EXPECT_EQ(s.android_deviceid, "sim-7");
  EXPECT_EQ(s.android_version_model, "Phone Simulator");
  EXPECT_EQ(s.android_version_sdk_int, 28);
  // The request body is exactly {"method":"getprop"}, and the simulator's default answer fills the
  // versions, id, model and SDK level.
  EXPECT_EQ(jsonParseObject(sim_->requests().at(0)["body"].get<std::string>()), (TJson{{"method", "getprop"}}));

  // Versions as digit strings or junk; missing members read empty or 0.
  reply(R"({"status":"S","result":{"service_app_connector_version":"1112","service_app_task_version":"1111",)"
        R"("service_app_note_version":"11a","service_app_account_version":1.5,"android_deviceid":42}})");
  dev_.service_refresh();
  EXPECT_EQ(dev_.DeviceInfo_Service().service_app_connector_version, 1112);
  EXPECT_EQ(dev_.DeviceInfo_Service().service_app_task_version, 1111);
  EXPECT_EQ(dev_.DeviceInfo_Service().service_app_note_version, 0);
  EXPECT_EQ(dev_.DeviceInfo_Service().service_app_account_version, 0);
  EXPECT_EQ(dev_.DeviceInfo_Service().android_deviceid, "42");
  EXPECT_EQ(dev_.DeviceInfo_Service().android_version_model, "");

  // A failed refresh leaves the fields reset, the battery figures as they were.
  dev_.service_refresh();
  dev_.service_heartbeat();
  sim_->setServiceStarted(false);
  dev_.service_refresh();
  EXPECT_EQ(dev_.DeviceInfo_Service().android_deviceid, "");
  EXPECT_EQ(dev_.DeviceInfo_Service().service_app_connector_version, 0);
  EXPECT_EQ(dev_.DeviceInfo_Service().battery_level, 80);
}

TEST_F(ServiceClient, HeartbeatFillsTheFigures) {
  ASSERT_TRUE(dev_.service_heartbeat());
  const TDeviceInfo_Service& s = dev_.DeviceInfo_Service();
  EXPECT_EQ(s.battery_level, 80);
  EXPECT_EQ(s.battery_voltage, 4100);
  EXPECT_EQ(s.storage_blockSize, 4096);
  // storage_used is the block count minus the available blocks in the simulator's default figures,
  // 7500000 - 3000000.
  EXPECT_EQ(s.storage_used, 7500000 - 3000000);

  // A successful heartbeat sets every figure missing from the result to 0.
  reply(R"({"status":"S","result":{"battery_level":55}})");
  EXPECT_TRUE(dev_.service_heartbeat());
  EXPECT_EQ(s.battery_level, 55);
  EXPECT_EQ(s.battery_voltage, 0);
  EXPECT_EQ(s.storage_blockCount, 0);
  EXPECT_EQ(s.storage_used, 0);

  ASSERT_TRUE(dev_.service_heartbeat());
  // A failed heartbeat changes nothing, while an "S" reply without a result sets every figure to
  // 0.
  reply(R"({"status":"E","msg":"no battery"})");
  EXPECT_FALSE(dev_.service_heartbeat());
  EXPECT_EQ(s.battery_level, 80);  // untouched by a failed heartbeat
  reply(R"({"status":"S"})");
  EXPECT_TRUE(dev_.service_heartbeat());
  EXPECT_EQ(std::tie(s.battery_level, s.storage_blockSize, s.storage_used), std::make_tuple(0, int64_t(0), int64_t(0)));
}

// Figures that no storage has read as unknown storage (all 0), and none of
// them makes the used-block count overflow.
TEST_F(ServiceClient, HostileStorageFiguresReadAsUnknown) {
  // None of these can describe real storage: a negative count, negative available blocks, more
  // available blocks than in all, or a negative block size. All four figures must then read 0,
  // with no overflow in the subtraction at the extremes.
  const char* const replies[] = {
      R"({"storage_blockSize":4096,"storage_availableBlocks":1,"storage_blockCount":-9223372036854775808})",
      R"({"storage_blockSize":4096,"storage_availableBlocks":-1,"storage_blockCount":9223372036854775807})",
      R"({"storage_blockSize":4096,"storage_availableBlocks":20,"storage_blockCount":10})",
      R"({"storage_blockSize":-4096,"storage_availableBlocks":1,"storage_blockCount":10})",
  };
  const TDeviceInfo_Service& s = dev_.DeviceInfo_Service();
  for (const char* result : replies) {
    SCOPED_TRACE(result);
    reply(std::string(R"({"status":"S","result":)") + result + "}");
    ASSERT_TRUE(dev_.service_heartbeat());
    EXPECT_EQ(std::tie(s.storage_blockSize, s.storage_availableBlocks, s.storage_blockCount, s.storage_used),
              std::make_tuple(int64_t(0), int64_t(0), int64_t(0), int64_t(0)));
  }
  // Block size 1, nothing available and the largest count give used = INT64_MAX, the top of the
  // range reached without wrapping.
  reply(R"({"status":"S","result":{"storage_blockSize":1,"storage_availableBlocks":0,)"
        R"("storage_blockCount":9223372036854775807}})");
  ASSERT_TRUE(dev_.service_heartbeat());
  EXPECT_EQ(s.storage_used, INT64_MAX);
}

TEST_F(ServiceClient, AccountsAndNotifications) {
  // Both calls return the result text on success and an empty text on any failure; setnotification
  // sends the text and the progress unchanged.
  TJson accounts = jsonParseObject(dev_.service_getaccounts());
  EXPECT_EQ(accounts["calendar_accounts"][0]["account_type"], "LOCAL");
  EXPECT_EQ(dev_.service_setnotification("Syncing contacts: [3 / 10] \u00e9", 30), "{}");
  EXPECT_EQ(sim_->notifications(), TJson::parse(R"([{"text":"Syncing contacts: [3 / 10] \u00e9","progress":30}])"));
  fault("/v1/service", "error", "no");
  EXPECT_EQ(dev_.service_getaccounts(), "");
  fault("/v1/service", "http_500");
  EXPECT_EQ(dev_.service_setnotification("Connected", -1), "");
}

TEST_F(ServiceClient, CheckPrefMatchesAccountsByExactText) {
  const std::string phone = R"({"account_name":"vnd.sec.contact.phone","account_type":"vnd.sec.contact.phone"})";
  const std::string local = R"({"account_name":"My calendar","account_type":"LOCAL"})";
  const std::string work = R"({"account_name":"Work","account_type":"LOCAL"})";
  // Builds the preference text; an empty account argument leaves that member out.
  auto pref = [](int cm, std::string ca, int km, std::string ka) {
    std::string s = "{\"contact_method\":" + std::to_string(cm) + ",\"calendar_method\":" + std::to_string(km);
    if (!ca.empty()) s += ",\"contact_account\":" + ca;
    if (!ka.empty()) s += ",\"calendar_account\":" + ka;
    return s + "}";
  };
  struct Case {
    std::string pref;
    bool expected;
  };
  const std::string gone = R"({"account_name":"left@example.com","account_type":"com.google"})";
  // Modes 0, 1 and 2 all load the kind from its account; only mode 3 needs none.
  const std::vector<Case> cases = {
      {pref(2, phone, 0, local), true},
      {pref(2, "", 0, local), false},
      {pref(2, gone, 3, ""), false},
      {pref(3, "", 2, local), true},
      {pref(3, "", 2, ""), false},
      {pref(2, phone, 0, work), false},
      {pref(0, phone, 3, ""), true},
      {pref(0, "", 3, ""), false},
      {pref(0, phone, 0, local), true},
      {pref(1, phone, 1, ""), false},
      {pref(1, phone, 1, local), true},
      {pref(0, R"({"account_name":"vnd.sec.contact.phone","account_type":"VND.SEC.CONTACT.PHONE"})", 3, ""), false},
      {pref(0, R"("vnd.sec.contact.phone")", 3, ""), false},
      {pref(3, "", 3, ""), true},
      {"not json", false},
  };
  // A kind in mode 0, 1 or 2 passes only if its account object matches a phone account by exact
  // name and type text. A missing account, a case difference, a string in place of an object, or
  // text that is not JSON fails; mode 3 needs no account.
  for (const Case& c : cases) EXPECT_EQ(dev_.check_pref(c.pref), c.expected) << c.pref;
  // The phone is asked every time, even when no kind needs an account.
  EXPECT_EQ(sim_->requests().size(), cases.size());

  // A phone that cannot be asked has no accounts.
  sim_->setServiceStarted(false);
  // With the service down, any kind that needs an account fails, but mode 3 for both kinds still
  // passes.
  EXPECT_FALSE(dev_.check_pref(pref(0, phone, 0, local)));
  EXPECT_TRUE(dev_.check_pref(pref(3, "", 3, "")));
  Lines l = lines();
  // Every run is framed by verbose "started" and "finished" lines.
  EXPECT_EQ(l.front(), std::make_pair(llVerbose, std::string("check_pref started")));
  EXPECT_EQ(l.back(), std::make_pair(llVerbose, std::string("check_pref finished")));
}

// Several threads at once, each with its own client, as the heartbeat beside a sync.
TEST_F(ServiceClient, ConcurrentCallsOnSeparateClients) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own THttpClient and TAndroidDevice, so no client is shared; thread 0
    // sends heartbeats, the others post, and all 40 calls must succeed.
    threads.emplace_back([&, t] {
      THttpClient http;
      TAndroidDevice d;
      for (int i = 0; i < 10; ++i) {
        if (t == 0 ? d.service_heartbeat(&http) : d.service_cmd_post("/v1/load_note", "{}", &http).status == "S") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
