// The connection wizard's real thread against tools/fake-adb as the debug
// bridge, the phone simulator as the companion service and a JSON device
// tree, on a virtual clock. A window on the test thread records every step
// report.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/uClock.h"
#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "phone/uConnWizard.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"
#include "support/DrainLoop.h"
#include "support/SteppedClock.h"
#include "support/TestSupport.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devices::DeviceNode;
using testsupport::ScopedEnv;
using Codes = std::vector<int>;

// The same serial appears in the USB root node's instance id and in the bridge's listed phone, so
// the wizard can tie the two records together.
const char* const kSerial = "R58M12345AB";
// This is the package the fake bridge lists as installed, whose version the simulator reports, and
// which the connector apk in the scenario installs.
const char* const kConnector = "com.tarviosync.connector";
const char* const kDevClass00 = "USB\\DevClass_00&SubClass_00&Prot_00";
const char* const kAdbClass = "USB\\Class_ff&SubClass_42&Prot_01";
// Every mode below 3 needs the kind's account, one the phone lists.
const char* const kCompletePrefs =
    R"({"contact_method":2,"calendar_method":2,)"
    R"("contact_account":{"account_name":"vnd.sec.contact.phone","account_type":"vnd.sec.contact.phone"},)"
    R"("calendar_account":{"account_name":"My calendar","account_type":"LOCAL"}})";

// A known phone's USB device, with or without its driver.
DeviceNode phoneRoot(bool driver = true) {
  // Without a flag the node has install state 0, configuration flags 0, and a class name and
  // driver key of "USB" and "usb", which the `!driver` branch treats as a phone with its driver.
  DeviceNode n{std::string("USB\\VID_04E8&PID_6860\\") + kSerial, {kDevClass00, "USB\\COMPOSITE"}, 0u, 0u,
               std::string("USB"), std::string("usb")};
  // A node without a driver is marked as needing reinstall, with the failed-install flag set and
  // no driver key.
  if (!driver) {
    n.installState = devices::kInstallStateNeedsReinstall;
    n.configFlags = devices::kConfigFlagFailedInstall;
    n.driverKey.reset();
  }
  return n;
}

// The debug interface of a phone (a known one unless vid/pid say otherwise).
DeviceNode debugInterface(bool driver, const std::string& vidPid = "VID_04E8&PID_6860") {
  // The instance id carries the "&MI_01" interface suffix under the given vendor and product ids.
  // The "unknown phone" case passes ids that match no known phone.
  DeviceNode n{"USB\\" + vidPid + "&MI_01\\6&1a2b3c4d&0&0001", {kAdbClass, "USB\\Class_ff"}, 0u, 0u,
               std::string("AndroidUsbDeviceClass"), std::string("usbfs")};
  // The debug interface without a driver also loses its class name, unlike the root node in the
  // same state.
  if (!driver) {
    n.installState = devices::kInstallStateNeedsReinstall;
    n.configFlags = devices::kConfigFlagFailedInstall;
    n.className.reset();
    n.driverKey.reset();
  }
  return n;
}

// Builds one entry of the bridge scenario's device list: serial, state, the `getprop` values and
// the installed packages. An empty `sdk` leaves the SDK property out, so it cannot be read.
TJson phoneListed(const std::string& serial = kSerial, const std::string& state = "device",
                  const std::string& sdk = "29") {
  TJson props = TJson{{"ro.product.manufacturer", "samsung"}, {"ro.product.model", "SM-G973F"}};
  if (!sdk.empty()) props["ro.build.version.sdk"] = sdk;
  return TJson{{"serial", serial}, {"state", state}, {"props", props}, {"packages", TJson::array({kConnector})}};
}

// `list` and `phone` stay null when a report's message lacks those keys. `sleepsBefore` lets
// `sleepsBetween` take the clock's pauses between two reports.
struct Report {
  int code = -1;
  TJson list;
  TJson phone;
  size_t sleepsBefore = 0;  // sleeps on the clock before this report
};

// One wizard run: the phone's world (device tree, bridge, service), the test
// window, the main window that stores the log, and the wizard.
class WizardRig {
 public:
  // The simulator starts first because its port goes into both the environment and the scenario's
  // URL. A start failure throws, so no half-built rig is used. The bridge tool is linked as "adb"
  // in the directory named by `TARVIO_BIN_DIR`, next to a dummy connector apk.
  WizardRig() {
    std::string error;
    if (!sim.start(0, &error)) throw std::runtime_error(error);
    fs::create_directories(dir / "bin");
    fs::create_symlink(testsupport::binDir() / "fake-adb" / "adb", dir / "bin" / "adb");
    testsupport::writeFile(dir / "bin" / "connector.apk", "apk");
    bin_ = std::make_unique<ScopedEnv>("TARVIO_BIN_DIR", (dir / "bin").string());
    adb_ = std::make_unique<ScopedEnv>("TARVIO_FAKE_ADB", scenarioPath());
    port_ = std::make_unique<ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim.port()));
    // Each log line from any thread arrives here as a message to the main window registered below,
    // which is why the test thread must keep draining messages for the log to grow.
    dispatcher.setHandler(MSG_LOG_APPEND, [this](const std::string& s) {
      log.OnMessageLogAppend(s);
      // The user takes a while between two rounds of a polling wait, so its
      // 100 s window ends after a few rounds rather than eighteen.
      const std::string& msg = log.entries().back().msg;
      if (msg.size() >= 9 && msg.compare(msg.size() - 9, 9, "retry ...") == 0) clock.advance(30s);
    });
    dispatcher.registerAsMainWindow();
    // Only `MSG_CONN_STEP` reports are recorded, and everything else returns 0. Each report notes
    // how many clock sleeps came before it. `onReport` runs on the test thread while the report is
    // being handled, so a case can rewrite the scenario or stop the wizard at a chosen step.
    window = win::createWindow([this](std::uint32_t msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (msg != WM_CONN_MESSAGE || w != MSG_CONN_STEP) return 0;
      const TJson j = jsonParseObject(TGlobalMessages::readMsg(l));
      Report r{jsonInt(j, "DeviceConnStatus"), j.value("AndroidDeviceList", TJson()),
               j.value("ConnectedAndroidDevice", TJson()), clock.sleeps().size()};
      reports.push_back(r);
      if (onReport) onReport(r.code);
      return 1;
    });
    // The default world has a ready phone with a driven debug interface, listed by the bridge as
    // "device" with the connector installed, and an apk of version 1111. Cases change these fields
    // before `run` writes them out.
    nodes = {phoneRoot(), debugInterface(true)};
    scenario = TJson{{"devices", TJson::array({phoneListed()})},
                     {"sim_url", "http://127.0.0.1:" + std::to_string(sim.port())},
                     {"apks", TJson{{"connector.apk", TJson{{"package", kConnector}, {"version", 1111}}}}}};
  }

  // The wizard is stopped while the message loop keeps serving its reports, then joined. Only
  // after that is the window destroyed.
  ~WizardRig() {
    if (wizard) {
      wizard->stop();
      testsupport::drainUntil([&] { return wizard->finished(); });
      wizard->join();
    }
    if (win::isWindow(window)) win::destroyWindow(window);
  }

  std::string scenarioPath() const { return (dir / "scenario.json").string(); }
  std::string treePath() const { return (dir / "tree.json").string(); }
  void writeScenario() { testsupport::writeFile(scenarioPath(), jsonWrite(scenario)); }
  // The `pending` flag goes into the tree file next to the nodes. Installer hooks change the nodes
  // or the flag and call this again, so a later scan sees a changed tree.
  void writeTree() { testsupport::writeFile(treePath(), devices::deviceTreeJson(nodes, pending)); }

  // Both files are written before the wizard exists, so its first reads find them. The hooks
  // record every preference id asked for and count the Outlook checks and installs. The Outlook
  // check passes only when it receives exactly `rig.prefs` and `outlook` is true. With no
  // installer set, an install returns 0.
  void start(Clock* useClock = nullptr) {
    writeScenario();
    writeTree();
    TConnWizardContext ctx;
    ctx.clock = useClock ? useClock : &clock;
    ctx.deviceTree = std::shared_ptr<devices::DeviceTree>(devices::makeJsonDeviceTree(treePath()));
    ctx.prefValues = [this](const std::string& id) {
      prefIds.push_back(id);
      return prefs;
    };
    ctx.outlookCheck = [this](const std::string& p) {
      ++outlookCalls;
      if (outlookThrows) throw std::runtime_error("outlook check broke");
      return p == prefs && outlook;
    };
    ctx.driverInstall = [this]() -> uint32_t {
      ++installs;
      return installer ? installer() : 0;
    };
    wizard = std::make_unique<TConnWizard>(window, ctx);
  }

  // Runs the wizard to its end while serving the reports and the log.
  bool run() {
    start();
    // If the run does not finish within the 300 s limit, the wizard is not joined here; the
    // destructor stops and joins it later.
    const bool ended = testsupport::drainUntil([&] { return wizard->finished(); }, 300s);
    if (ended) wizard->join();
    return ended;
  }

  Codes codes() const {
    Codes out;
    for (const Report& r : reports) out.push_back(r.code);
    return out;
  }
  // Searches from the newest report back, so it returns the last report with the code, or null if
  // none has it.
  const Report* last(int code) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }
  bool logged(const std::string& text, TLogLevel level = llInfo) const {
    // Wizard log lines carry a "ThreadID: <id>, " prefix. A match needs the "uConnWizard" tag,
    // that exact full line and the same level.
    const std::string line = "ThreadID: " + std::to_string(wizard->threadID()) + ", " + text;
    for (const TLogEntry& e : log.entries())
      if (e.tag == "uConnWizard" && e.msg == line && e.level == level) return true;
    return false;
  }
  // The clock's sleeps between two reports.
  std::vector<std::chrono::milliseconds> sleepsBetween(const Report& a, const Report& b) const {
    // Returns the sleeps recorded between the two reports. For example, `sleepsBefore` values of 3
    // and 6 give sleeps 3, 4 and 5. `a` must come before `b`.
    auto all = clock.sleeps();
    return {all.begin() + static_cast<long>(a.sleepsBefore), all.begin() + static_cast<long>(b.sleepsBefore)};
  }

  testsupport::TempDir dir;
  phonesim::PhoneSim sim;
  VirtualClock clock;
  TMainLogManager log{clock};
  TMainDispatcher dispatcher;
  win::HWND window = 0;

  std::vector<DeviceNode> nodes;
  bool pending = false;
  TJson scenario;
  std::string prefs = kCompletePrefs;
  bool outlook = true;
  bool outlookThrows = false;
  std::function<uint32_t()> installer;
  std::function<void(int code)> onReport;

  std::vector<Report> reports;
  std::vector<std::string> prefIds;
  std::atomic<int> outlookCalls{0};
  std::atomic<int> installs{0};
  std::unique_ptr<TConnWizard> wizard;

 private:
  // These environment guards live as long as the rig, so the bridge tool and the wizard see the
  // rig's directory, scenario and port throughout the run.
  std::unique_ptr<ScopedEnv> bin_, adb_, port_;
};

// Edits through this reference reach the bridge only when the scenario is written: by `run`, or by
// an explicit `writeScenario` during the run.
TJson& listedPhone(WizardRig& rig) { return rig.scenario["devices"][0]; }

struct RunCase {
  const char* name;
  std::function<void(WizardRig&)> setup;
  Codes steps;
  std::function<void(WizardRig&)> check;
};

// Each case builds a fresh rig. An empty `steps` list skips the exact sequence check, leaving a
// case whose length varies to its `check` function.
void runCases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    WizardRig rig;
    if (c.setup) c.setup(rig);
    ASSERT_TRUE(rig.run());
    if (!c.steps.empty()) {
      EXPECT_EQ(rig.codes(), c.steps);
    }
    if (c.check) c.check(rig);
  }
}

TEST(ConnWizardRun, ReadyPhone) {
  runCases({
      {"ready phone, current connector, complete preferences", nullptr, {0, 1, 3, 7, 10, 24},
       [](WizardRig& rig) {
         // Six reports means no step was reported twice on the path to the final one.
         ASSERT_EQ(rig.reports.size(), 6u);
         // Exactly one pause, of 5 s, before step 1.
         EXPECT_EQ(rig.reports[1].sleepsBefore, 1u);
         EXPECT_EQ(rig.clock.sleeps()[0], 5000ms);
         // Preferences were looked up once, under the device id the simulated service reports for
         // the phone.
         EXPECT_EQ(rig.prefIds, std::vector<std::string>{"phonesim-0001"});
         EXPECT_EQ(rig.outlookCalls, 1);
         // The simulator keeps the notifications the wizard sent to the phone. The last one must
         // show "Connected" with progress -1.
         const TJson notes = rig.sim.notifications();
         ASSERT_FALSE(notes.empty());
         EXPECT_EQ(jsonStr(notes.back(), "text"), "Connected");
         EXPECT_EQ(jsonInt(notes.back(), "progress"), -1);
         EXPECT_TRUE(rig.logged("updateUI: FinalAllDoneConnected"));
         EXPECT_TRUE(rig.logged("preferences status: AllDoneConnected"));
         EXPECT_TRUE(rig.logged("job done"));
         EXPECT_TRUE(rig.logged("terminated"));
       }},
      {"Outlook check false", [](WizardRig& rig) { rig.outlook = false; }, {0, 1, 3, 7, 10, 25},
       [](WizardRig& rig) { EXPECT_EQ(rig.outlookCalls, 1); }},
      {"phone check fails: Outlook is not asked", [](WizardRig& rig) { rig.prefs = "{}"; }, {0, 1, 3, 7, 10, 25},
       [](WizardRig& rig) { EXPECT_EQ(rig.outlookCalls, 0); }},
  });
}

TEST(ConnWizardRun, UsbScenarios) {
  runCases({
      {"USB debugging off", [](WizardRig& rig) { rig.nodes = {phoneRoot()}; }, {0, 1, 2, 15},
       [](WizardRig& rig) {
         // Four reports: the root node alone, with its driver, leads through the pending-install
         // wait to the end without any install.
         ASSERT_EQ(rig.reports.size(), 4u);
         // Two 5 s pauses around the pending-install wait (nothing pending:
         // it looks twice, 2 s apart).
         EXPECT_EQ(rig.sleepsBetween(rig.reports[2], rig.reports[3]),
                   (std::vector<std::chrono::milliseconds>{5000ms, 2000ms, 5000ms}));
         // The root node has its driver, so the installer is never called on this path.
         EXPECT_EQ(rig.installs, 0);
       }},
      {"known phone whose debug interface lacks its driver",
       [](WizardRig& rig) {
         // The installer rewrites the tree with a driven debug interface, so the scan after the
         // single install finds it and the run goes on to the final step.
         rig.nodes = {phoneRoot(), debugInterface(false)};
         rig.installer = [&rig]() -> uint32_t {
           rig.nodes = {phoneRoot(), debugInterface(true)};
           rig.writeTree();
           return 0;
         };
       },
       {0, 1, 2, 13, 5, 7, 10, 24},
       [](WizardRig& rig) {
         EXPECT_TRUE(rig.logged("USB device status: USBNoInterfaceDriver"));
         EXPECT_EQ(rig.installs, 1);
       }},
      {"unknown phone", [](WizardRig& rig) { rig.nodes = {debugInterface(false, "VID_9999&PID_0001")}; },
       {0, 1, 4, 7, 10, 24}, [](WizardRig& rig) { EXPECT_TRUE(rig.logged("USB device status: USBUnknownDevice")); }},
      {"pending installs, then the bridge lists nothing and USB debugging is off",
       [](WizardRig& rig) {
         // The bridge lists nothing, and the tree reports pending installs until the installer
         // clears the flag. Compare the next case, where nothing clears it and the last step
         // differs.
         rig.nodes = {phoneRoot()};
         rig.pending = true;
         rig.scenario["devices"] = TJson::array();
         rig.installer = [&rig]() -> uint32_t {
           rig.pending = false;
           rig.writeTree();
           return 0;
         };
       },
       {0, 1, 11, 2, 13, 5, 6, 15}, nullptr},
      {"installs still pending at the last try",
       [](WizardRig& rig) {
         rig.nodes = {phoneRoot()};
         rig.pending = true;
         rig.scenario["devices"] = TJson::array();
       },
       {0, 1, 11, 2, 13, 5, 6, 16}, nullptr},
      {"no driver for the USB device, the bridge lists nothing",
       [](WizardRig& rig) {
         // The root node lacks its driver and the bridge lists nothing. The expected codes have no
         // pending-install step, unlike the pending cases above.
         rig.nodes = {phoneRoot(false)};
         rig.scenario["devices"] = TJson::array();
       },
       {0, 1, 2, 13, 5, 6, 16}, nullptr},
  });
}

TEST(ConnWizardRun, BridgeScenarios) {
  runCases({
      {"bridge lists no phone", [](WizardRig& rig) { rig.scenario["devices"] = TJson::array(); }, {0, 1, 3, 4, 6, 17},
       nullptr},
      {"offline", [](WizardRig& rig) { listedPhone(rig)["state"] = "offline"; }, {0, 1, 3, 4, 6, 17}, nullptr},
      {"unauthorized, then allowed",
       [](WizardRig& rig) {
         // Once step 12 is reported, the listed phone turns to "device" and the scenario file is
         // rewritten, so the bridge's next listing shows the phone as allowed.
         listedPhone(rig)["state"] = "unauthorized";
         rig.onReport = [&rig](int code) {
           if (code != 12) return;
           listedPhone(rig)["state"] = "device";
           rig.writeScenario();
         };
       },
       {0, 1, 3, 12, 4, 7, 10, 24}, nullptr},
      {"never allowed", [](WizardRig& rig) { listedPhone(rig)["state"] = "unauthorized"; }, {},
       [](WizardRig& rig) {
         // The number of last-try rounds is not fixed, so the check compares the first seven
         // codes, the final 18, and that every code between them is 12.
         const Codes c = rig.codes();
         ASSERT_GE(c.size(), 9u);
         EXPECT_EQ(Codes(c.begin(), c.begin() + 7), (Codes{0, 1, 3, 12, 4, 12, 6}));
         EXPECT_EQ(c.back(), 18);
         // The last try reports 12 again in every round.
         const Codes rounds(c.begin() + 7, c.end() - 1);
         EXPECT_GE(rounds.size(), 2u);
         for (int code : rounds) EXPECT_EQ(code, 12);
         EXPECT_TRUE(rig.logged("stepADBLastTry status: ADBUnauthorized"));
       }},
  });
}

TEST(ConnWizardRun, PhoneStateScenarios) {
  runCases({
      {"boot loader", [](WizardRig& rig) { listedPhone(rig)["state"] = "bootloader"; }, {0, 1, 3, 19}, nullptr},
      {"recovery", [](WizardRig& rig) { listedPhone(rig)["state"] = "recovery"; }, {0, 1, 3, 19}, nullptr},
      {"SDK 5", [](WizardRig& rig) { listedPhone(rig)["props"]["ro.build.version.sdk"] = "5"; }, {0, 1, 3, 20},
       nullptr},
      {"SDK unreadable", [](WizardRig& rig) { listedPhone(rig)["props"].erase("ro.build.version.sdk"); },
       {0, 1, 3, 21}, nullptr},
      {"sideload", [](WizardRig& rig) { listedPhone(rig)["state"] = "sideload"; }, {0, 1, 3, 21}, nullptr},
  });
}

TEST(ConnWizardRun, ConnectorInstalls) {
  runCases({
      {"connector missing, installed",
       [](WizardRig& rig) {
         // The phone lists no connector package and the simulator reports version 0 for it, so the
         // wizard must install it.
         listedPhone(rig)["packages"] = TJson::array();
         rig.sim.setAppVersion(kConnector, 0);
       },
       {0, 1, 3, 7, 8, 9, 10, 24}, nullptr},
      {"connector 1110, updated", [](WizardRig& rig) { rig.sim.setAppVersion(kConnector, 1110); },
       {0, 1, 3, 7, 8, 9, 10, 24}, nullptr},
  });
}

TEST(ConnWizardRun, ConnectorFailures) {
  runCases({
      {"connector still 1110 after the install",
       [](WizardRig& rig) {
         // The apk itself is version 1110, so the install leaves the phone at the version it had,
         // and the run ends with 23 instead of reaching step 10.
         rig.sim.setAppVersion(kConnector, 1110);
         rig.scenario["apks"]["connector.apk"]["version"] = 1110;
       },
       {0, 1, 3, 7, 8, 9, 23}, nullptr},
      {"connector install fails",
       [](WizardRig& rig) {
         rig.sim.setAppVersion(kConnector, 1110);
         // The bridge's install of this apk prints this failure, and the run ends with 22 right
         // after step 8.
         rig.scenario["apks"]["connector.apk"]["failure"] = "INSTALL_FAILED_INSUFFICIENT_STORAGE";
       },
       {0, 1, 3, 7, 8, 22}, nullptr},
      {"service never starts", [](WizardRig& rig) { rig.scenario.erase("sim_url"); }, {0, 1, 3, 7, 8, 9, 23},
       nullptr},
      {"SDK 31 without connector: no apk for it",
       [](WizardRig& rig) {
         // SDK 31 with no connector installed ends at 22 after step 8, the same codes as the
         // failed install above.
         listedPhone(rig)["props"]["ro.build.version.sdk"] = "31";
         listedPhone(rig)["packages"] = TJson::array();
       },
       {0, 1, 3, 7, 8, 22}, nullptr},
  });
}

TEST(ConnWizardRun, ReportsCarryTheListAndPhoneAsTheyAreThen) {
  WizardRig rig;
  ASSERT_TRUE(rig.run());
  ASSERT_GE(rig.reports.size(), 3u);
  // The first report carries an empty list and a phone equal to a freshly built `TAndroidDevice`'s
  // JSON.
  const Report& init = rig.reports[0];
  EXPECT_EQ(init.code, 0);
  EXPECT_EQ(init.list, TJson::array());
  EXPECT_EQ(init.phone, jsonParseObject(TAndroidDevice().exportAsJSON()));
  // Step 1 carries the rescanned list; step 3 the phone the USB search chose.
  ASSERT_EQ(rig.reports[1].list.size(), 1u);
  EXPECT_EQ(jsonStr(rig.reports[1].list[0]["DeviceInfo_USB"], "SN"), kSerial);
  EXPECT_EQ(jsonStr(rig.reports[2].phone["DeviceInfo_USB"], "SN"), kSerial);
  // The final report carries what the bridge and the service said.
  const TJson& phone = rig.reports.back().phone;
  EXPECT_EQ(jsonStr(phone["DeviceInfo_ADB"], "SN"), kSerial);
  EXPECT_EQ(jsonInt(phone["DeviceInfo_ADB"], "SDKLevel"), 29);
  EXPECT_EQ(jsonStr(phone["DeviceInfo_Service"], "android_deviceid"), "phonesim-0001");
}

TEST(ConnWizardRun, ChoosesTheListedCandidate) {
  struct Case {
    const char* name;
    std::vector<TJson> listed;
    std::string serial;
    bool usbRecord;
  };
  // Each case gives the listed phones in order, the serial the wizard must choose, and whether
  // that choice carries the USB record. Only the real phone, whose serial matches the tree node,
  // carries it. An unauthorized phone is preferred over the emulator.
  const std::vector<Case> cases = {
      {"real phone before the others",
       {phoneListed("emulator-5554"), phoneListed("SECOND1", "unauthorized"), phoneListed()}, kSerial, true},
      {"unauthorized phone before the emulator",
       {phoneListed("emulator-5554"), phoneListed("SECOND1", "unauthorized")}, "SECOND1", false},
      {"only the emulator", {phoneListed("emulator-5554")}, "emulator-5554", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardRig rig;
    rig.scenario["devices"] = c.listed;
    // The report after step 3 shows the phone chosen; the run ends there.
    rig.onReport = [&rig](int code) {
      // The window is destroyed at the first report after step 3, which ends the run there, as
      // `EndsQuietlyWhenTheWindowIsGone` shows.
      if (code != 3 && code != 0 && code != 1) win::destroyWindow(rig.window);
    };
    ASSERT_TRUE(rig.run());
    ASSERT_GE(rig.reports.size(), 4u);
    const TJson& phone = rig.reports[3].phone;
    EXPECT_EQ(jsonStr(phone["DeviceInfo_ADB"], "SN"), c.serial);
    EXPECT_EQ(jsonStr(phone["DeviceInfo_USB"], "SN"), c.usbRecord ? kSerial : "");
    EXPECT_EQ(jsonStr(phone["DeviceInfo_USB"], "root_inst_id").empty(), !c.usbRecord);
  }
}

// The driver installer fails many times; each report of step 14 resumes the
// wizard before it waits. The run neither loses those resumes nor grows its stack.
TEST(ConnWizardDriver, EveryResumeInstallsAgain) {
  // The installer returns 5 while `installs` is at most 2000, so install 2001 is the first to
  // succeed. The expected codes are 0, 1, 2, then 2000 pairs of 13 and 14, then 13, 5, 7, 10, 24.
  constexpr int kFailures = 2000;
  WizardRig rig;
  rig.nodes = {phoneRoot(), debugInterface(false)};
  rig.installer = [&rig]() -> uint32_t {
    if (rig.installs <= kFailures) return 5;
    rig.nodes = {phoneRoot(), debugInterface(true)};
    rig.writeTree();
    return 0;
  };
  rig.onReport = [&rig](int code) {
    // `resume` is called from inside the report of step 14, before the wizard starts waiting. The
    // resume must still count.
    if (code == 14) rig.wizard->resume();
  };
  ASSERT_TRUE(rig.run());
  Codes expected = {0, 1, 2};
  for (int i = 0; i < kFailures; ++i) expected.insert(expected.end(), {13, 14});
  expected.insert(expected.end(), {13, 5, 7, 10, 24});
  EXPECT_EQ(rig.codes(), expected);
  EXPECT_EQ(rig.installs, kFailures + 1);
}

TEST(ConnWizardDriver, WaitsForResumeAndStopsForGood) {
  WizardRig rig;
  rig.nodes = {phoneRoot(), debugInterface(false)};
  // Every install fails, so each round stops at step 14 and waits.
  rig.installer = [] { return 5u; };
  rig.start();
  // Counts the log lines naming the failed-install wait. `waiting(n)` drains messages until the
  // wizard has entered that wait `n` times.
  auto waiting = [&](size_t n) {
    return testsupport::drainUntil([&] {
      size_t seen = 0;
      for (const TLogEntry& e : rig.log.entries())
        if (e.msg.find(", step_wait_DriverInstallFailed") != std::string::npos) ++seen;
      return seen >= n;
    });
  };
  ASSERT_TRUE(waiting(1));
  // Waiting: no further report until the user asks for another install.
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 2, 13, 14}));
  rig.wizard->resume();
  ASSERT_TRUE(waiting(2));
  EXPECT_EQ(rig.installs, 2);
  // Stopping during the second wait ends the run with no third install and no further reports.
  rig.wizard->stop();
  ASSERT_TRUE(testsupport::drainUntil([&] { return rig.wizard->finished(); }));
  rig.wizard->join();
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 2, 13, 14, 13, 14}));
  EXPECT_EQ(rig.installs, 2);
  EXPECT_TRUE(rig.logged("job done"));
}

// The window closes while the driver step is reported: no installer (and no
// elevation prompt) is started after that.
TEST(ConnWizardDriver, NoInstallOnceStopHasBegun) {
  WizardRig rig;
  rig.nodes = {phoneRoot(), debugInterface(false)};
  rig.installer = [] { return 5u; };
  rig.onReport = [&rig](int code) {
    // Stop is called from inside the report of step 13, before any installer call.
    if (code == 13) rig.wizard->stop();
  };
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 2, 13}));
  EXPECT_EQ(rig.installs, 0);
}

// A debug bridge that hangs on a property read: stopping the wizard ends the
// hung command at once, and no further command is run.
TEST(ConnWizardRun, StopEndsAHungBridgeCommandAndRunsNoMore) {
  WizardRig rig;
  // The bridge scenario makes every `getprop` command hang.
  rig.scenario["commands"] = TJson{{"getprop", TJson{{"hang", true}}}};
  rig.start();
  // The bridge tool writes each command it runs as one line in this file, so counting newlines
  // counts commands.
  const std::string callsLog = rig.scenarioPath() + ".calls";
  auto calls = [&] {
    const std::string text = testsupport::readFile(callsLog);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(testsupport::drainUntil([&] { return testsupport::readFile(callsLog).find("getprop") != std::string::npos; }));
  const auto before = calls();
  rig.wizard->stop();
  ASSERT_TRUE(testsupport::drainUntil([&] { return rig.wizard->finished(); }, 10s));
  rig.wizard->join();
  // The count taken once `getprop` appeared has not grown, so no command ran after the stop.
  EXPECT_EQ(calls(), before);
  EXPECT_TRUE(rig.logged("job done"));
}

// A service that answers the connect, then accepts one of the requests that
// follow and never answers it: stopping the wizard ends that request within
// about a second, not after its 120 s read time-out, and the phone is asked
// nothing more.
TEST(ConnWizardRun, StopEndsAServiceRequestThatIsNeverAnswered) {
  struct Case {
    const char* method;
    int report;  // the step report at which the fault is placed
    int after;   // requests on the path that pass first
  };
  const Case cases[] = {
      {"getprop", 7, 1},  // the connect passes
      {"getstatus", 10, 0},
      {"setnotification", 10, 1},
      {"getaccounts", 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    WizardRig rig;
    rig.onReport = [&](int code) {
      if (code != c.report) return;
      // The hang is added when the chosen report arrives. It skips `c.after` requests to the
      // service path and then holds one request without an answer.
      phonesim::Fault hang = phonesim::Fault::of("hang");
      hang.after = c.after;
      std::string error;
      ASSERT_TRUE(rig.sim.addFault("/v1/service", hang, 1, &error)) << error;
    };
    auto requests = [&] { return rig.sim.requests().size(); };
    // Matches a request whose JSON body names the method under test, so the stop comes only once
    // that request has been sent.
    auto asked = [&] {
      for (const TJson& r : rig.sim.requests())
        if (jsonStr(jsonParseObject(jsonStr(r, "body")), "method") == c.method) return true;
      return false;
    };
    rig.start();
    ASSERT_TRUE(testsupport::drainUntil(asked, 60s));
    const size_t before = requests();
    const auto stopped = std::chrono::steady_clock::now();
    rig.wizard->stop();
    ASSERT_TRUE(testsupport::drainUntil([&] { return rig.wizard->finished(); }, 150s));
    // Real time since the stop must stay under 10 s, well below both the 150 s drain limit and the
    // 120 s read timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    rig.wizard->join();
    // No request reached the simulator after the stop.
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(rig.logged("job done"));
  }
}

// On the real clock: the wizard is stopped inside the wait for pending
// driver installs (120 s); it ends at once and reports nothing more.
TEST(ConnWizardRun, StopEndsAWaitAtOnce) {
  WizardRig rig;
  rig.nodes = {phoneRoot()};
  rig.pending = true;
  rig.onReport = [&rig](int code) {
    if (code == 11) rig.wizard->stop();
  };
  // This run uses the real clock, so the 60 s limit only passes if the stop cuts the 120 s wait
  // short.
  rig.start(&Clock::real());
  ASSERT_TRUE(testsupport::drainUntil([&] { return rig.wizard->finished(); }, 60s));
  rig.wizard->join();
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 11}));
  EXPECT_TRUE(rig.logged("job done"));
}

// The 120 s wait for pending driver installs on a stepped clock: it lasts its
// whole length in virtual time without real waiting, and stopping the wizard
// inside it ends the run at once.
TEST(ConnWizardRun, PendingInstallWaitRunsOnSteppedTimeAndStops) {
  for (bool stopInside : {true, false}) {
    SCOPED_TRACE(stopInside ? "stopped inside the wait" : "the wait runs out");
    testsupport::SteppedClock stepped;  // outlives the wizard
    WizardRig rig;
    rig.nodes = {phoneRoot()};
    rig.pending = true;
    // Set in stepped time when step 11 is reported, so `inWait` measures virtual time spent in the
    // wait.
    std::optional<Clock::Steady::time_point> waitStart;
    rig.onReport = [&](int code) {
      if (code == 11) waitStart = stepped.now();
    };
    rig.start(&stepped);
    // Serves the reports and moves the clock from one wake-up to the next
    // until pred holds.
    auto stepUntil = [&](auto pred) {
      const auto limit = std::chrono::steady_clock::now() + 60s;
      while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // Serves pending reports, then moves the stepped clock to the next wake-up. When no
        // wake-up is pending, it waits up to 1 ms of real time for a message so the wizard thread
        // can reach its next wait.
        win::processSentMessages();
        if (!stepped.advanceToNextWake()) win::waitSentMessages(1ms);
      }
      return true;
    };
    auto inWait = [&] {
      return waitStart ? std::chrono::duration_cast<std::chrono::milliseconds>(stepped.now() - *waitStart) : 0ms;
    };
    // At 119 s of virtual time the wait has not run out, so only codes 0, 1 and 11 have been
    // reported.
    ASSERT_TRUE(stepUntil([&] { return inWait() >= 119s; }));
    EXPECT_EQ(rig.codes(), (Codes{0, 1, 11}));  // still waiting
    if (stopInside) {
      rig.wizard->stop();
      ASSERT_TRUE(testsupport::drainUntil([&] { return rig.wizard->finished(); }));
      rig.wizard->join();
      EXPECT_EQ(rig.codes(), (Codes{0, 1, 11}));
      EXPECT_TRUE(rig.logged("job done"));
    } else {
      ASSERT_TRUE(stepUntil([&] { return rig.codes().size() > 3; }));
      // Once the wait runs out, the wizard goes on to step 2 after at least 120 s of virtual time,
      // and logs the finished wait.
      EXPECT_EQ(rig.codes(), (Codes{0, 1, 11, 2}));
      EXPECT_GE(inWait(), 120s);
      EXPECT_TRUE(rig.logged("wait pending driver install events 1/3, 258"));
    }
  }
}

TEST(ConnWizardRun, EndsQuietlyWhenTheWindowIsGone) {
  WizardRig rig;
  rig.onReport = [&rig](int code) {
    // With the window destroyed at step 3, the wizard logs the missing handle at error level and
    // ends without further reports.
    if (code == 3) win::destroyWindow(rig.window);
  };
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 3}));
  EXPECT_TRUE(rig.logged("UIHandle not found", llError));
  EXPECT_TRUE(rig.logged("job done"));
}

TEST(ConnWizardRun, AnExceptionEndsWithTheExceptionStep) {
  WizardRig rig;
  // The Outlook check throws. The run ends with 26 where a passing check gives 24, and the log
  // carries the exception's text.
  rig.outlookThrows = true;
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 3, 7, 10, 26}));
  EXPECT_TRUE(rig.logged("Execute EXCEPTION: outlook check broke"));
}

// A service whose information read fails after the reinstall: the outcome is
// the outdated service, and the phone keeps the identity it had.
TEST(ConnWizardRun, FailedServiceReadKeepsThePhoneIdentity) {
  WizardRig rig;
  rig.sim.setAppVersion(kConnector, 1110);
  // At step 9, two one-time faults are added to the service path: a delay that lets the connect
  // through, then an error on the request after it.
  rig.onReport = [&rig](int code) {
    if (code != 9) return;
    std::string error;
    phonesim::Fault pass = phonesim::Fault::of("delay");  // the "connect" goes through
    ASSERT_TRUE(rig.sim.addFault("/v1/service", pass, 1, &error)) << error;
    ASSERT_TRUE(rig.sim.addFault("/v1/service", phonesim::Fault::of("error"), 1, &error)) << error;
  };
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.codes(), (Codes{0, 1, 3, 7, 8, 9, 23}));
  // The phone keeps the service device id it had before the failed read.
  EXPECT_EQ(jsonStr(rig.reports.back().phone["DeviceInfo_Service"], "android_deviceid"), "phonesim-0001");
  EXPECT_TRUE(rig.logged("sync service status: ServiceOutdated"));
}

}  // namespace
