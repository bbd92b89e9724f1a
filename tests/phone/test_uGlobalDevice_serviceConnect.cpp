// The service start-up: tools/fake-adb as the debug bridge (it tells the
// phone simulator about the broadcast and the force-stop), the simulator as
// the phone's service, and a virtual clock for the pauses.

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "base/uClock.h"
#include "core/uGlobalMessages.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalDevice.h"
#include "support/TestSupport.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using Argv = std::vector<std::string>;

class ServiceConnect : public ::testing::Test {
 protected:
  // The simulator has to start before anything else, because its port goes into
  // TARVIO_SERVICE_PORT and into every scenario; it is started with port 0 and the port actually
  // in use is read back with port().
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.start(0, &error)) << error;
    fs::create_directories(dir_ / "bin");
    // fake-adb is linked in as "adb" inside a bin directory of the temp dir, and TARVIO_BIN_DIR
    // points there, so the device's bridge calls run fake-adb with this test's scenario file.
    fs::create_symlink(testsupport::binDir() / "fake-adb" / "adb", dir_ / "bin" / "adb");
    // Each ScopedEnv lives in the fixture, so the variables stay set for the whole test and not
    // only during SetUp.
    bin_ = std::make_unique<ScopedEnv>("TARVIO_BIN_DIR", (dir_ / "bin").string());
    adb_ = std::make_unique<ScopedEnv>("TARVIO_FAKE_ADB", scenarioPath());
    port_ = std::make_unique<ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim_.port()));
    // The device's log messages reach log_ through the dispatcher, and errors() reads them from
    // there.
    dispatcher_.setHandler(MSG_LOG_APPEND, [&](const std::string& s) { log_.OnMessageLogAppend(s); });
    dispatcher_.registerAsMainWindow();
    // This serial must match the "serial" the scenario gives its only device.
    TDeviceInfo_USB usb;
    usb.SN = "R58M1";
    phone_.setDeviceInfo_USB(usb);
  }

  std::string scenarioPath() const { return (dir_ / "scenario.json").string(); }
  void scenario(const std::string& extra = "", bool connectorInstalled = true) {
    std::string packages = connectorInstalled ? R"(["com.tarviosync.connector"])" : "[]";
    std::string json = R"({"devices":[{"serial":"R58M1","packages":)" + packages +
                       R"(}],"sim_url":"http://127.0.0.1:)" +
                       std::to_string(sim_.port()) + "\"" + extra + "}";
    testsupport::writeFile(scenarioPath(), json);
  }
  // fake-adb appends one JSON array per call to the .calls file. The bare ["devices"] listings are
  // dropped, so only the commands the device sent are left, in the order they ran.
  std::vector<Argv> commands() const {
    std::vector<Argv> out;
    std::istringstream in(testsupport::readFile(scenarioPath() + ".calls"));
    for (std::string line; std::getline(in, line);) {
      TJson j;
      if (jsonParse(line, j) && j != TJson::array({"devices"})) out.push_back(j.get<Argv>());
    }
    return out;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const TLogEntry& e : log_.entries())
      if (e.level == llError) out.push_back(e.msg);
    return out;
  }

  phonesim::PhoneSim sim_;
  testsupport::TempDir dir_;
  std::unique_ptr<ScopedEnv> bin_, adb_, port_;
  TMainLogManager log_;
  TMainDispatcher dispatcher_;
  // The device pauses on this clock, which records each pause (sleeps()) and their sum
  // (elapsed()).
  VirtualClock clock_;
  TAndroidDevice phone_;
};

// One broadcast, one forward of the local port to the phone's 56003, a single 500 ms pause, and
// then a single connect request.
TEST_F(ServiceConnect, StartsTheServiceByBroadcastAndConnects) {
  scenario();
  ASSERT_FALSE(sim_.serviceStarted());
  EXPECT_TRUE(phone_.service_connect(clock_));
  EXPECT_TRUE(sim_.serviceStarted());
  const std::string port = std::to_string(sim_.port());
  const std::vector<Argv> expected = {
      {"shell", "am broadcast -a com.tarviosync.connector.service.STARTSERVICE -f 32"},
      {"forward", "tcp:" + port, "tcp:56003"},
  };
  EXPECT_EQ(commands(), expected);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
  TJson requests = sim_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"method":"connect"})");
}

TEST_F(ServiceConnect, GivesUpWhenTheServiceNeverStarts) {
  // Without the connector app the broadcast reaches nobody.
  scenario("", false);
  // 20 tries with a 500 ms pause before each: 20 × 500 ms = 10000 ms.
  EXPECT_FALSE(phone_.service_connect(clock_));
  EXPECT_EQ(clock_.elapsed(), 10000ms);
  EXPECT_EQ(clock_.sleeps().size(), 20u);
  // Each refused try is logged as a failed post.
  EXPECT_EQ(errors().size(), 20u);
  EXPECT_NE(errors().front().find("service_cmd_post EXCEPTION: null response"), std::string::npos);
}

TEST_F(ServiceConnect, ServiceThatAnswersErrorKeepsItTrying) {
  sim_.setServiceStarted(true);
  std::string error;
  phonesim::Fault f = phonesim::Fault::of("error");
  f.msg = "starting";
  // The first 3 service requests answer with an error, so the 4th try succeeds: 4 requests, each
  // after its own pause.
  ASSERT_TRUE(sim_.addFault("/v1/service", f, 3, &error));
  scenario();
  EXPECT_TRUE(phone_.service_connect(clock_));
  EXPECT_EQ(clock_.sleeps().size(), 4u);
  EXPECT_EQ(sim_.requests().size(), 4u);
}

TEST_F(ServiceConnect, FailedForwardSendsNothingToThePort) {
  // Something else holds the local port and answers like the service would.
  sim_.setServiceStarted(true);
  scenario(R"(,"forward_fail":true)");
  // The failed forward stops the connect before any pause or request, and it logs exactly one
  // error.
  EXPECT_FALSE(phone_.service_connect(clock_));
  EXPECT_TRUE(sim_.requests().empty());
  EXPECT_TRUE(clock_.sleeps().empty());
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("service_connect: forward of port"), std::string::npos);
}

TEST_F(ServiceConnect, StopEndsTheTries) {
  scenario();
  sim_.setAppVersion(phonesim::PKG_CONNECTOR, 0);
  std::atomic<bool> stop{true};
  // With the stop flag already set, no request reaches the service.
  EXPECT_FALSE(phone_.service_connect(clock_, &stop));
  EXPECT_TRUE(sim_.requests().empty());
}

TEST_F(ServiceConnect, ForceStopStopsTheServiceAndAlwaysSucceeds) {
  sim_.setServiceStarted(true);
  scenario();
  EXPECT_TRUE(phone_.service_forcestop());
  EXPECT_FALSE(sim_.serviceStarted());
  EXPECT_EQ(commands(), (std::vector<Argv>{{"shell", "am force-stop com.tarviosync.connector"}}));
  // The second call runs with "am" failing (exit 1, "device offline") and must still return true.
  scenario(R"(,"commands":{"am":{"fail":{"output":"error: device offline\n","exit":1}}})");
  EXPECT_TRUE(phone_.service_forcestop());
}

}  // namespace
