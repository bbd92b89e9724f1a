// The task and note adapters' companion app checks and installs while the run
// is built: tools/fake-adb installs into the phone simulator ("sim_url"), the
// simulator answers the version checks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/phone/PhoneAdapterFixture.h"
#include "base/uClock.h"
#include "core/uMainPrefManager.h"
#include "support/DrainLoop.h"

namespace {

namespace fs = std::filesystem;
using namespace phonetest;

class PhoneAdapterApps : public PhoneAdapterTest {
 protected:
  void SetUp() override {
    PhoneAdapterTest::SetUp();
    fs::create_directories(bin);
    fs::create_symlink(testsupport::binDir() / "fake-adb" / "adb", bin / "adb");
    for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) testsupport::writeFile(bin / apk, "PK");
    scenario("");
  }
  // The phone's packages, and what installing each apk does.
  void scenario(const std::string& taskFailure) {
    TJson task = {{"package", PKG_TASK_APP}, {"version", REQUIRED_APP_VERSION}};
    if (!taskFailure.empty()) task["failure"] = taskFailure;
    const TJson s = {
        {"devices", TJson::array({{{"serial", "SIM1"}, {"props", {{"ro.build.version.sdk", "28"}}},
                                   {"packages", TJson::array({PKG_CONNECTOR, PKG_TASK_APP, PKG_NOTE_APP})}}})},
        {"apks", {{"task.apk", task}, {"note.apk", {{"package", PKG_NOTE_APP}, {"version", REQUIRED_APP_VERSION}}}}},
        {"sim_url", "http://127.0.0.1:" + std::to_string(sim->port())}};
    testsupport::writeFile(scenarioFile, jsonWrite(s));
    fs::remove(scenarioFile.string() + ".calls");
    fs::remove(scenarioFile.string() + ".state");
  }
  int installs() const {
    int n = 0;
    std::istringstream in(testsupport::readFile(scenarioFile.string() + ".calls"));
    for (std::string line; std::getline(in, line);) n += line.find("\"install\"") != std::string::npos;
    return n;
  }
  size_t getprops() const {
    size_t n = 0;
    for (const TJson& b : bodiesOn("/v1/service")) n += jsonStr(b, "method") == "getprop";
    return n;
  }
  void appVersion(std::string_view package, int version) { sim->setAppVersion(std::string(package), version); }

  fs::path bin = env.dir() / "bin";
  fs::path scenarioFile = env.dir() / "scenario.json";
  testsupport::ScopedEnv binEnv{"TARVIO_BIN_DIR", bin.string()};
  testsupport::ScopedEnv adbEnv{"TARVIO_FAKE_ADB", scenarioFile.string()};
};

TEST_F(PhoneAdapterApps, VersionsDecideInstallAndMode) {
  struct Case {
    const char* name;
    TSyncType kind;
    int version;        // before the run
    int mode;           // before the run
    int expectedMode;   // after Create
    int expectedInstalls;
    size_t expectedGetprops;
  };
  const std::vector<Case> cases = {
      {"task app current", stTask, 1111, 0, 0, 0, 2},
      {"task app missing, installed: one way from Outlook", stTask, 0, 0, 1, 1, 3},
      {"note app missing, installed", stNote, 0, 2, 1, 1, 3},
      {"task app older: reinstalled, mode kept", stTask, 1110, 2, 2, 1, 2},
      {"note app newer than known: reinstalled, mode kept", stNote, 1112, 0, 0, 1, 2},
      {"disabled kind: nothing checked", stTask, 0, 3, 3, 0, 0},
  };
  for (const Case& c : cases) {
    scenario("");
    appVersion(c.kind == stTask ? PKG_TASK_APP : PKG_NOTE_APP, c.version);
    prefs->setSyncMethod(c.kind, c.mode);
    sim->clearRequests();
    auto a = make(c.kind);
    EXPECT_EQ(prefs->syncMethod(c.kind), c.expectedMode) << c.name;
    EXPECT_EQ(installs(), c.expectedInstalls) << c.name;
    EXPECT_EQ(getprops(), c.expectedGetprops) << c.name;
  }
  // Contacts and calendars have no app of their own.
  sim->clearRequests();
  make<TSyncAdapterAndroidContacts>();
  make<TSyncAdapterAndroidCalendar>();
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(PhoneAdapterApps, FailedInstallSkipsTheKindAndTriesOnceMore) {
  scenario("INSTALL_FAILED_INSUFFICIENT_STORAGE");
  appVersion(PKG_TASK_APP, 0);
  sim->clearRequests();
  auto a = make<TSyncAdapterAndroidTask>();
  EXPECT_EQ(prefs->syncMethod(stTask), 3);
  EXPECT_TRUE(logged(llError, "Create, install tasks app failed"));
  EXPECT_EQ(installs(), 2);
  EXPECT_EQ(getprops(), 3u);
  EXPECT_TRUE(logged(llDebug, "installApp 0"));
  EXPECT_TRUE(logged(llDebug, "checkAppInstalled version: 0"));
  // The skipped kind loads nothing.
  EXPECT_EQ(jsonStr(jsonParseObject(a->loadAll()), "msg"), "tasks sync disabled");
}

// A phone that accepts the version check and never answers it: stopping the
// run ends the check within about a second, not after its 120 s read
// time-out, and nothing more is asked or installed.
TEST_F(PhoneAdapterApps, StopEndsAVersionCheckThatIsNeverAnswered) {
  std::atomic<bool> stop{false};
  phone.setStopFlag(&stop);
  fault("/v1/service", "hang");
  sim->clearRequests();
  std::atomic<bool> made{false};
  std::thread run([&] {
    auto a = make<TSyncAdapterAndroidTask>();
    made = true;
  });
  const bool asked = testsupport::drainUntil([&] { return getprops() == 1; });
  const auto stopped = std::chrono::steady_clock::now();
  requestStop(stop);
  const bool ended = testsupport::drainUntil([&] { return made.load(); }, std::chrono::seconds(150));
  run.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
  EXPECT_EQ(getprops(), 1u);
  EXPECT_EQ(installs(), 0);
}

// The forced mode lives in the run's object only.
TEST_F(PhoneAdapterApps, SavedPreferencesStayAsTheyWere) {
  auto saved = std::make_unique<TMainPrefManager>();
  dispatcher.setHandler(MSG_PREF_DEVICE_SAVE, [&](const std::string& s) { saved->OnMessagePrefDeviceSave(s); });
  const std::string pref = R"({"task_method":0,"task_delete":3,"note_method":2})";
  ASSERT_TRUE(TMainPrefManager::savePrefDeviceValues(DEVICE_ID, pref));
  prefs = TSyncPrefValues::fromJSON(saved->getDevicePrefValues(DEVICE_ID));
  appVersion(PKG_TASK_APP, 0);
  auto a = make<TSyncAdapterAndroidTask>();
  ASSERT_EQ(prefs->syncMethod(stTask), 1);
  EXPECT_EQ(saved->getDevicePrefValues(DEVICE_ID), pref);
  EXPECT_EQ(TMainPrefManager().getDevicePrefValues(DEVICE_ID), pref);  // the file as well
}

// A version check whose getprop fails sees no app (and installs it), but the
// run's phone copy keeps its device id: the records and links of this run
// still carry it.
TEST_F(PhoneAdapterApps, FailedVersionCheckKeepsTheRunsDeviceId) {
  fault("/v1/service", "error");  // the first getprop
  const int64_t id = phoneAdd(phonesim::Kind::Task, {{"title", "t"}});
  auto a = make<TSyncAdapterAndroidTask>();
  EXPECT_TRUE(logged(llDebug, "checkAppInstalled version: 0"));
  EXPECT_EQ(installs(), 1);
  EXPECT_EQ(prefs->syncMethod(stTask), 1);
  EXPECT_EQ(phone.device()->DeviceInfo_Service().android_deviceid, DEVICE_ID);
  ASSERT_EQ(jsonStr(jsonParseObject(a->loadAll()), "status"), "S");
  ASSERT_EQ(a->Entities().count(), 1);
  EXPECT_EQ(a->Entities()[0]->SyncIdAndroid().toString(), androidId(std::to_string(id)).toString());
  a->operationAdd(operation("n", {{"title", "n"}}, TJson::array(), outlookId("0E01"), TSyncIdAndroid{}));
  a->commitAdd();
  EXPECT_EQ(db.findByOutlook(stTask, outlookId("0E01"), DEVICE_ID).SyncIdAndroid.deviceid, DEVICE_ID);
}

}  // namespace
