// The debug bridge members of TAndroidDevice run against tools/fake-adb (a
// real child process reading a scenario file) with a virtual clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "base/uClock.h"
#include "base/uJson.h"
#include "phone/uAdbParser.h"
#include "phone/uGlobalDevice.h"
#include "support/ClosedPort.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::TempDir;

using Argv = std::vector<std::string>;

// Drives the debug-bridge members of TAndroidDevice through the adb linked into a temporary bin
// folder, a child process that answers from a JSON scenario file. Each test writes a scenario with
// scenario(), calls device members, then reads back the argument lists adb recorded, one JSON
// array per line in the scenario's .calls file, through calls() or commands(). The fixture fields
// build the bin folder and point the environment at it and at the scenario, so their declaration
// order matters: bin_ and scenario_ are built from dir_. Retries wait on a VirtualClock, and the
// tests compare the waits it recorded.
class AdbMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The adb in the bin folder is a link, so the device code starts a real child process; the apk
    // files only have to exist, and two bytes are enough for that.
    fs::create_symlink(testsupport::binDir() / "fake-adb" / "adb", bin_ / "adb");
    for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) testsupport::writeFile(bin_ / apk, "PK");
  }

  // A scenario: devices as JSON text, plus the apk table of the three apps.
  void scenario(const std::string& devices, const std::string& extra = "") {
    // The devices text and extra are spliced into the top-level object as raw JSON, so extra must
    // begin with a comma, as in ,"crlf":true; AppInstalls passes a second apks member this way as
    // an override of the table.
    std::string json = R"({"devices":)" + devices + R"(,"apks":{
        "connector.apk":{"package":"com.tarviosync.connector","version":1111},
        "task.apk":{"package":"com.tarviosync.app.task","version":1111},
        "note.apk":{"package":"com.tarviosync.app.note","version":1111}})" +
                       extra + "}";
    TJson j;
    // Parsing and writing the text again checks that the spliced text is JSON, and a failure shows
    // the text.
    ASSERT_TRUE(jsonParse(json, j)) << json;
    testsupport::writeFile(scenario_, jsonWrite(j));
    // Removing the previous scenario's record and state files limits calls() to this scenario's
    // runs; the tests that write several scenarios in a loop rely on this.
    fs::remove(scenario_.string() + ".calls");
    fs::remove(scenario_.string() + ".state");
  }
  std::vector<Argv> calls() const {
    std::vector<Argv> out;
    // The .calls file holds one JSON array of arguments per adb run, in the order the runs
    // happened.
    std::istringstream in(testsupport::readFile(scenario_.string() + ".calls"));
    for (std::string line; std::getline(in, line);) {
      TJson j;
      jsonParse(line, j);
      out.push_back(j.get<Argv>());
    }
    return out;
  }
  // The calls other than the listings that precede every phone command.
  std::vector<Argv> commands() const {
    std::vector<Argv> out;
    // Only the bare {"devices"} listing is dropped; any other call, including one with -s, is
    // kept.
    for (auto& c : calls())
      if (c != Argv{"devices"}) out.push_back(c);
    return out;
  }
  // Sets the USB serial and the bridge serial separately so the serial-selection rules can be
  // tested; an sdk of 0 is an unread level, with which AppInstalls expects no install to run.
  static TAndroidDevice phone(const std::string& usbSerial, const std::string& adbSerial = "", int sdk = 0) {
    TAndroidDevice d;
    TDeviceInfo_USB usb;
    usb.SN = usbSerial;
    d.setDeviceInfo_USB(usb);
    TDeviceInfo_ADB adb;
    adb.SN = adbSerial;
    adb.SDKLevel = sdk;
    d.setDeviceInfo_ADB(adb);
    return d;
  }

  TempDir dir_;
  // Built after dir_ because members are initialised in declaration order; the lambda creates the
  // bin folder before SetUp links adb into it.
  fs::path bin_ = [this] {
    fs::create_directories(dir_ / "bin");
    return dir_ / "bin";
  }();
  fs::path scenario_ = dir_ / "scenario.json";
  ScopedEnv binEnv_{"TARVIO_BIN_DIR", bin_.string()};
  ScopedEnv adbEnv_{"TARVIO_FAKE_ADB", scenario_.string()};
  // The service port is set to no value, so a port from the surrounding environment cannot reach
  // these tests.
  ScopedEnv portEnv_{"TARVIO_SERVICE_PORT", std::nullopt};
  VirtualClock clock_;
};

const char* const kPhone = R"({"serial":"R58M1","props":{"ro.build.version.sdk":"29",
    "ro.product.manufacturer":"samsung","ro.product.model":"SM-G960F"}})";

TEST_F(AdbMembersTest, CountsPhoneRowsOfTheListing) {
  struct Case {
    const char* name;
    std::string devices;
    std::string extra;
    int count;
  };
  // Every row counts whatever its state word, an emulator included, except the no-permissions row;
  // CR LF line ends and a server that must start first leave the count unchanged, so "mixed
  // states" gives all six.
  const std::vector<Case> cases = {
      {"none", R"([])", "", 0},
      {"one, LF", R"([{"serial":"R58M1"}])", "", 1},
      {"one, CR LF", R"([{"serial":"R58M1"}])", R"(,"crlf":true)", 1},
      {"mixed states, CR LF",
       R"([{"serial":"A","state":"unauthorized"},{"serial":"B","state":"offline"},{"serial":"C","state":"bootloader"},
           {"serial":"D","state":"recovery"},{"serial":"E","state":"sideload"},{"serial":"F"}])",
       R"(,"crlf":true)", 6},
      {"emulator beside a phone", R"([{"serial":"emulator-5554"},{"serial":"R58M1"}])", "", 2},
      {"no-permissions row before a phone", R"([{"serial":"NP","state":"no permissions"},{"serial":"R58M1"}])", "", 1},
      {"server restarted first", R"([{"serial":"R58M1"}])", R"(,"server_running":false)", 1},
  };
  for (const auto& c : cases) {
    scenario(c.devices, c.extra);
    EXPECT_EQ(TAndroidDevice::adb_devices_count(), c.count) << c.name;
  }
  scenario(R"([{"serial":"R58M1"}])");
  // The listing is returned exactly as adb printed it, header and trailing blank line included.
  EXPECT_EQ(TAndroidDevice::adb_devices(), "List of devices attached\nR58M1\tdevice\n\n");
}

TEST_F(AdbMembersTest, SerialSelection) {
  struct Case {
    const char* name;
    std::string devices;
    TAndroidDevice phone;
    Argv command;
  };
  const Argv model{"shell", "pm list package com.tarviosync.connector"};
  auto with = [&](Argv prefix) {
    prefix.insert(prefix.end(), model.begin(), model.end());
    return prefix;
  };
  const std::string two = R"([{"serial":"R58M1"},{"serial":"emulator-5554"}])";
  // The rule these cases trace: with one listed phone no -s is passed; with two, the USB serial is
  // used, else the bridge serial, and an empty serial never yields -s ""; with an empty listing
  // the USB serial is still passed.
  const std::vector<Case> cases = {
      {"one phone: no serial", R"([{"serial":"R58M1"}])", phone("OTHER"), model},
      {"two phones: the USB serial", two, phone("R58M1", "X"), with({"-s", "R58M1"})},
      {"two phones, no USB serial: the bridge serial", two, phone("", "emulator-5554"), with({"-s", "emulator-5554"})},
      {"two phones, no serial at all: never -s \"\"", two, phone(""), model},
      {"listing without phones: the USB serial", R"([])", phone("R58M1"), with({"-s", "R58M1"})},
  };
  for (auto c : cases) {
    scenario(c.devices);
    // The package check is used only because it runs one shell command; its result does not matter
    // here.
    c.phone.service_checkPackageExist();
    EXPECT_EQ(commands(), std::vector<Argv>{c.command}) << c.name;
  }
}

TEST_F(AdbMembersTest, RefreshReadsThePhoneAndRetriesEmptyProperties) {
  // getprop_empty makes the first two manufacturer reads empty, so there is a 500 ms wait after
  // each before the third read succeeds, while the other properties read at once: exactly two
  // waits.
  scenario(R"([{"serial":"R58M1","props":{"ro.build.version.sdk":"29","ro.product.manufacturer":"samsung",
      "ro.product.model":"SM-G960F"},"getprop_empty":{"ro.product.manufacturer":2}}])");
  TAndroidDevice d = phone("R58M1");
  d.adb_refresh(clock_);
  EXPECT_EQ(d.DeviceInfo_ADB().SDKLevel, 29);
  EXPECT_EQ(d.DeviceInfo_ADB().Manufactor, "samsung");
  EXPECT_EQ(d.DeviceInfo_ADB().Product, "SM-G960F");
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 500ms}));

  // A property that stays empty: five reads, 500 ms after each.
  scenario(R"([{"serial":"R58M1","props":{"ro.build.version.sdk":"29","ro.product.model":"M"}}])");
  VirtualClock clock;
  TAndroidDevice e = phone("R58M1");
  e.adb_refresh(clock);
  EXPECT_EQ(e.DeviceInfo_ADB().Manufactor, "");
  EXPECT_EQ(e.DeviceInfo_ADB().Product, "M");
  int reads = 0;
  // Five reads with 500 ms after each, the last included, give 2500 ms; the maker then stays empty
  // and the other properties are still filled.
  for (auto& c : commands()) reads += c == Argv{"shell", "getprop ro.product.manufacturer"};
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(clock.elapsed(), 2500ms);
}

TEST_F(AdbMembersTest, SdkLevelRetriesRestartTheServer) {
  // Seven empty reads: five in the first round, then round one restarts the
  // server and reads twice more.
  scenario(R"([{"serial":"R58M1","props":{"ro.build.version.sdk":"28","ro.product.manufacturer":"m",
      "ro.product.model":"p"},"getprop_empty":{"ro.build.version.sdk":6}}])");
  TAndroidDevice d = phone("R58M1");
  d.adb_refresh(clock_);
  EXPECT_EQ(d.DeviceInfo_ADB().SDKLevel, 28);
  // The expected waits are five 500 ms waits for the first round, a 2000 ms wait that goes with
  // the one kill-server, then two more 500 ms waits before the level reads 28.
  std::vector<std::chrono::milliseconds> expected(5, 500ms);
  expected.insert(expected.end(), {2000ms, 500ms, 500ms});
  EXPECT_EQ(clock_.sleeps(), expected);
  int kills = 0;
  for (auto& c : commands()) kills += c == Argv{"kill-server"};
  EXPECT_EQ(kills, 1);

  // A level that never reads: five further rounds, then 0.
  scenario(R"([{"serial":"R58M1","props":{"ro.product.manufacturer":"m","ro.product.model":"p"}}])");
  VirtualClock clock;
  TAndroidDevice e = phone("R58M1");
  e.adb_refresh(clock);
  EXPECT_EQ(e.DeviceInfo_ADB().SDKLevel, 0);
  // A level that is never read costs the first round's 2500 ms plus five further rounds of 2000 +
  // 500 + 2500 = 5000 ms each, so 27500 ms in all, and SDKLevel stays 0.
  EXPECT_EQ(clock.elapsed(), 2500ms + 5 * (2000ms + 500ms + 2500ms));
}

// A clock whose sleeps say "stopped", as the stopped wizard's clock does.
class StoppedClock : public VirtualClock {
 public:
  // Records the wait like VirtualClock but returns false, which the device code takes as stopped,
  // so each retry loop ends at its first wait.
  bool sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop = nullptr) override {
    VirtualClock::sleepFor(d, stop);
    return false;
  }
};

// The retries end when the clock says stopped; with the phone's stop flag set
// no command runs at all.
TEST_F(AdbMembersTest, StopEndsTheRetriesAndEveryCommand) {
  scenario(R"([{"serial":"R58M1","props":{"ro.product.manufacturer":"m","ro.product.model":"p"}}])");
  StoppedClock stopped;
  TAndroidDevice d = phone("R58M1");
  d.adb_refresh(stopped);
  int sdkReads = 0, kills = 0;
  for (auto& c : commands()) {
    sdkReads += c == Argv{"shell", "getprop ro.build.version.sdk"};
    kills += c == Argv{"kill-server"};
  }
  // With this clock the level is read once, the 500 ms wait ends that round, and the 2000 ms wait
  // before the restart also reports stopped, so kill-server never runs.
  EXPECT_EQ(sdkReads, 1);
  EXPECT_EQ(kills, 0);
  EXPECT_EQ(stopped.sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 2000ms}));

  scenario(R"([{"serial":"R58M1","packages":["com.tarviosync.connector"]}])");
  std::atomic<bool> stop{true};
  TAndroidDevice e = phone("R58M1", "R58M1", 29);
  // With the stop flag already set, refresh, the package check, both installs and adb_init return
  // without starting adb at all, so not even a listing is recorded.
  e.setStopFlag(&stop);
  e.adb_refresh(clock_);
  EXPECT_FALSE(e.service_checkPackageExist());
  EXPECT_FALSE(e.adb_install_task());
  EXPECT_FALSE(e.adb_install_service(clock_));
  TAndroidDevice::adb_init(clock_, &stop);
  EXPECT_EQ(calls(), std::vector<Argv>{});
}

TEST_F(AdbMembersTest, ErrorTextsAreNotTakenAsData) {
  // The tool's complaint never becomes the maker, model or SDK level.
  scenario(R"([{"serial":"A","props":{"ro.product.manufacturer":"x","ro.product.model":"x"}},{"serial":"B"}])",
           R"(,"crlf":true)");
  // Two rows and a phone with no serial make every getprop fail with adb's complaint about several
  // devices; none of that text may land in the maker, the model or the level.
  TAndroidDevice d = phone("");
  d.adb_refresh(clock_);
  EXPECT_EQ(d.DeviceInfo_ADB().Manufactor, "");
  EXPECT_EQ(d.DeviceInfo_ADB().Product, "");
  EXPECT_EQ(d.DeviceInfo_ADB().SDKLevel, 0);

  struct Case {
    const char* name;
    std::string devices;
    TAndroidDevice phone;
  };
  const std::string installed = R"("packages":["com.tarviosync.connector","com.tarviosync.app.task"])";
  // In each case adb prints an error instead of the package list: several devices and no serial,
  // an unauthorized or offline phone, or a serial absent from the listing. Both members must fail
  // even though the packages are installed.
  const std::vector<Case> cases = {
      {"more than one device", R"([{"serial":"A",)" + installed + R"(},{"serial":"B"}])", phone("")},
      {"unauthorized", R"([{"serial":"A","state":"unauthorized",)" + installed + "}]", phone("A")},
      {"offline", R"([{"serial":"A","state":"offline",)" + installed + "}]", phone("A")},
      {"not found", R"([{"serial":"A",)" + installed + R"(},{"serial":"B"}])", phone("GONE", "", 29)},
  };
  for (auto c : cases) {
    scenario(c.devices);
    EXPECT_FALSE(c.phone.service_checkPackageExist()) << c.name;
    EXPECT_FALSE(c.phone.adb_install_task()) << c.name;
  }
}

TEST_F(AdbMembersTest, PackageCheckWantsTheExactName) {
  // A longer name that merely contains the connector's name does not count; only an exact package
  // line makes the check pass.
  scenario(R"([{"serial":"A","packages":["com.tarviosync.connector.extra"]}])");
  TAndroidDevice d = phone("A");
  EXPECT_FALSE(d.service_checkPackageExist());
  scenario(R"([{"serial":"A","packages":["com.tarviosync.connector.extra","com.tarviosync.connector"]}])");
  EXPECT_TRUE(d.service_checkPackageExist());
  EXPECT_EQ(commands().back(), (Argv{"shell", "pm list package com.tarviosync.connector"}));
}

TEST_F(AdbMembersTest, AppInstalls) {
  struct Case {
    const char* name;
    std::string apks;  // overrides of the apk table
    int sdk;
    bool ok;
    bool ran;
  };
  // ran tells whether an install command reached adb: a failure line, or a package missing from
  // the list after the install, still ran but fails, while level 5 or an unread 0 is refused
  // before install.
  const std::vector<Case> cases = {
      {"success", "", 29, true, true},
      {"failure line",
       R"(,"apks":{"task.apk":{"package":"com.tarviosync.app.task","failure":"INSTALL_FAILED_OLDER_SDK"},
                   "note.apk":{"package":"com.tarviosync.app.note","failure":"INSTALL_FAILED_OLDER_SDK"}})",
       29, false, true},
      {"success, never listed",
       R"(,"apks":{"task.apk":{"package":"com.tarviosync.app.task","not_listed":true},
                   "note.apk":{"package":"com.tarviosync.app.note","not_listed":true}})",
       29, false, true},
      {"SDK level 5", "", 5, false, false},
      {"SDK level unread", "", 0, false, false},
  };
  for (const auto& c : cases) {
    // The task app and the note app share the same rules, so each case runs once for each.
    for (bool task : {true, false}) {
      scenario(R"([{"serial":"A"}])", c.apks);
      TAndroidDevice d = phone("A", "A", c.sdk);
      EXPECT_EQ(task ? d.adb_install_task() : d.adb_install_note(), c.ok) << c.name;
      bool ran = false;
      for (auto& cmd : commands()) ran = ran || (!cmd.empty() && cmd[0] == "install");
      EXPECT_EQ(ran, c.ran) << c.name;
    }
  }
}

TEST_F(AdbMembersTest, ConnectorIsUninstalledThenInstalled) {
  scenario(R"([{"serial":"R58M1","packages":["com.tarviosync.connector"]}])");
  TAndroidDevice d = phone("R58M1", "R58M1", 29);
  EXPECT_TRUE(d.adb_install_service(clock_));
  // Each phone command is preceded by two listings: the old connector is uninstalled, the apk from
  // the bin folder is installed with -r, then the package is checked, with a single 2000 ms wait
  // in all.
  const std::vector<Argv> expected = {
      {"devices"}, {"devices"}, {"uninstall", "com.tarviosync.connector"},
      {"devices"}, {"devices"}, {"install", "-r", (bin_ / "connector.apk").string()},
      {"devices"}, {"devices"}, {"shell", "pm list package com.tarviosync.connector"},
  };
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{2000ms}));

  // A failed install still leaves the old connector removed.
  scenario(R"([{"serial":"R58M1","packages":["com.tarviosync.connector"]}])",
           R"(,"apks":{"connector.apk":{"package":"com.tarviosync.connector","failure":"INSTALL_FAILED_INVALID_APK"}})");
  // Because the uninstall ran before the failed install, the package check then finds nothing.
  EXPECT_FALSE(d.adb_install_service(clock_));
  EXPECT_FALSE(d.service_checkPackageExist());
}

TEST_F(AdbMembersTest, ServiceStartCommands) {
  scenario(R"([{"serial":"A"},{"serial":"B"}])");
  // The forward's local port comes from TARVIO_SERVICE_PORT, here 41234; the phone side is
  // tcp:56003 in the expected command.
  ScopedEnv port("TARVIO_SERVICE_PORT", "41234");
  TAndroidDevice d = phone("B");
  EXPECT_TRUE(d.adb_service_broadcast_start());
  EXPECT_TRUE(d.adb_service_forward());
  EXPECT_TRUE(d.adb_service_forcestop());
  const std::vector<Argv> expected = {
      {"-s", "B", "shell", "am broadcast -a com.tarviosync.connector.service.STARTSERVICE -f 32"},
      {"-s", "B", "forward", "tcp:41234", "tcp:56003"},
      {"-s", "B", "shell", "am force-stop com.tarviosync.connector"},
  };
  EXPECT_EQ(commands(), expected);

  // forward_fail makes adb's forward fail, and the member must return false.
  scenario(R"([{"serial":"A"}])", R"(,"forward_fail":true)");
  EXPECT_FALSE(d.adb_service_forward());
}

TEST_F(AdbMembersTest, RestartAndStatusWords) {
  scenario(R"([{"serial":"A"}])");
  // adb_init kills the server, waits 500 ms and lists the devices once.
  TAndroidDevice::adb_init(clock_);
  EXPECT_EQ(calls(), (std::vector<Argv>{{"kill-server"}, {"devices"}}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{500ms}));

  // Status words are matched without regard to case; the empty word and any word not listed, such
  // as "no permissions", map to saUnknown.
  const std::vector<std::pair<std::string, TStatusADB>> words = {
      {"device", saDevice},       {"Device", saDevice},     {"DEVICE", saDevice},
      {"bootloader", saBootLoader}, {"recovery", saRecovery}, {"sideload", saSideLoad},
      {"offline", saOffline},     {"unauthorized", saUnauthorized}, {"unknown", saUnknown},
      {"", saUnknown},            {"no permissions", saUnknown}};
  for (const auto& [word, status] : words) EXPECT_EQ(TAndroidDevice::helper_adb_status(word), status) << word;
}

TEST_F(AdbMembersTest, DriverInstallRunsTheHelper) {
  const fs::path helper = bin_ / "USBDrivers";
  // The helper records its arguments and exits with 3; driver_install still returns 0, because it
  // reports starting and waiting for the helper, not the helper's exit code.
  testsupport::writeFile(helper, "#!/bin/sh\necho \"$@\" > '" + (dir_ / "helper.log").string() + "'\nexit 3\n");
  chmod(helper.c_str(), 0755);
  if (geteuid() != 0) GTEST_SKIP() << "driver_install elevates through pkexec when not root";
  EXPECT_EQ(TAndroidDevice::driver_install(), 0u);  // started and waited for, whatever it returned
  EXPECT_EQ(testsupport::readFile(dir_ / "helper.log"), "/VERYSILENT\n");
  fs::remove(helper);
  // With the helper removed, nothing can be started, so the result is non-zero.
  EXPECT_NE(TAndroidDevice::driver_install(), 0u);
}

// The one test that runs Debian's adb: on a private server port, with its own
// home folder for the keys, and it stops only that server.
TEST(AdbSmoke, DebianAdbListingReadsAsNoPhones) {
  if (access("/usr/bin/adb", X_OK) != 0) GTEST_SKIP() << "Debian's adb is not installed";
  // The port stays reserved here; adb's server binds it as well (both with
  // SO_REUSEADDR) and listens on it.
  testsupport::ClosedPort serverPort(true);
  ASSERT_NE(serverPort.port(), 0);
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_symlink("/usr/bin/adb", dir / "bin" / "adb");
  ScopedEnv bin("TARVIO_BIN_DIR", (dir / "bin").string());
  // The private port, the home folder and the cleared vendor keys keep this server and its key
  // files apart from any adb server already running for the user.
  ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(serverPort.port()));
  ScopedEnv home("HOME", dir.str());
  ScopedEnv keys("ADB_VENDOR_KEYS", std::nullopt);
  std::string listing = TAndroidDevice::adb_devices();
  VirtualClock clock;
  // Stops the server that the listing started on the private port.
  TAndroidDevice::adb_exit(clock);
  EXPECT_NE(listing.find("List of devices attached"), std::string::npos) << listing;
  std::vector<TAdbListedDevice> rows;
  // A listing with only the header and no phone rows must still parse.
  EXPECT_TRUE(TAdbParser::parseDevices(listing, rows)) << listing;
}

}  // namespace
