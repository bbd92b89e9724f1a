#pragma once
// The connection manager with everything around it, for the watcher, handler,
// heartbeat and shutdown tests: the test thread is the user-interface thread
// with a dispatcher that records MSG_CONN_UPDATE; a device tree file that the
// test rewrites to plug and unplug phones (behind a gate that can hold a scan);
// tools/fake-adb as the debug bridge; the phone simulator as the service; and
// a clock whose pauses wait for the test.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uJson.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalDevice.h"
#include "phone/uMainConnManager.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"
#include "support/DrainLoop.h"
#include "support/SteppedClock.h"
#include "support/TestSupport.h"
#include "tools/phone-sim/PhoneSim.h"

namespace connrig {

namespace fs = std::filesystem;
using devices::DeviceNode;
using testsupport::drainUntil;
using testsupport::ScopedEnv;

inline const char* const kSerial = "R58M12345AB";
inline const char* const kSecondSerial = "R58M99999ZZ";
inline const char* const kDevClass00 = "USB\\DevClass_00&SubClass_00&Prot_00";
inline const char* const kAdbClass = "USB\\Class_ff&SubClass_42&Prot_01";

inline DeviceNode phoneRoot(const std::string& serial = kSerial) {
  return DeviceNode{"USB\\VID_04E8&PID_6860\\" + serial, {kDevClass00, "USB\\COMPOSITE"}, 0u, 0u, "USB", "usb"};
}
inline DeviceNode phoneAdb() {
  return DeviceNode{"USB\\VID_04E8&PID_6860&MI_01\\6&1a2b3c4d&0&0001", {kAdbClass, "USB\\Class_ff"}, 0u, 0u,
                    "AndroidUsbDeviceClass", "usbfs"};
}

// The JSON-file tree, counting scans and able to hold them until released.
// The watcher's end of its change notification releases a held scan too, so
// a test can end the manager while a scan is held.
class GatedTree : public devices::DeviceTree {
 public:
  // notify: whether rewriting the file wakes the watcher.
  GatedTree(std::string path, bool notify) : inner_(devices::makeJsonDeviceTree(path)), notify_(notify) {}

  // A held scan has read the file and waits before it returns.
  devices::DeviceError listNodes(std::vector<DeviceNode>& out) override {
    // Not a std::exception, so it passes the scan's own handler and ends the round.
    if (failures_.load() > 0 && failures_.fetch_sub(1) > 0) throw 42;
    devices::DeviceError e = inner_->listNodes(out);
    std::unique_lock<std::mutex> lock(m_);
    last_.clear();
    for (const DeviceNode& n : out) last_.push_back(n.instanceId);
    ++entered_;
    cv_.wait(lock, [this] { return open_; });
    ++returned_;
    return e;
  }
  bool hasPendingInstalls() override { return inner_->hasPendingInstalls(); }
  devices::WaitResult waitNoPendingInstalls(std::chrono::milliseconds t) override {
    return inner_->waitNoPendingInstalls(t);
  }
  std::unique_ptr<devices::DeviceWatch> watch(std::function<void()> onChange) override {
    return std::make_unique<Watch>(*this, notify_ ? inner_->watch(std::move(onChange)) : nullptr);
  }

  // The next n scans raise.
  void fail(int n) { failures_ = n; }
  void hold() { setOpen(false); }
  void release() { setOpen(true); }
  int entered() const { std::lock_guard<std::mutex> l(m_); return entered_; }
  int returned() const { std::lock_guard<std::mutex> l(m_); return returned_; }
  // Instance ids of the nodes the latest finished scan saw.
  std::vector<std::string> lastScan() const { std::lock_guard<std::mutex> l(m_); return last_; }

 private:
  struct Watch : devices::DeviceWatch {
    Watch(GatedTree& t, std::unique_ptr<devices::DeviceWatch> w) : tree(t), inner(std::move(w)) {}
    ~Watch() override {
      inner.reset();
      tree.release();
    }
    GatedTree& tree;
    std::unique_ptr<devices::DeviceWatch> inner;
  };
  void setOpen(bool open) {
    { std::lock_guard<std::mutex> l(m_); open_ = open; }
    cv_.notify_all();
  }

  std::unique_ptr<devices::DeviceTree> inner_;
  bool notify_;
  std::atomic<int> failures_{0};
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int entered_ = 0, returned_ = 0;
  std::vector<std::string> last_;
};

struct RigOptions {
  std::vector<DeviceNode> nodes;  // the tree at the start
  bool registerMainWindow = true;
  bool serviceStarted = true;
  bool notify = true;  // the tree's change notification wakes the watcher
};

class Rig {
 public:
  explicit Rig(RigOptions o = {}) {
    std::string error;
    sim.setServiceStarted(false);
    if (!sim.start(0, &error)) ADD_FAILURE() << error;
    if (o.serviceStarted) sim.setServiceStarted(true);
    fs::create_directories(env.dir() / "bin");
    fs::create_symlink(testsupport::binDir() / "fake-adb" / "adb", env.dir() / "bin" / "adb");
    bin_ = std::make_unique<ScopedEnv>("TARVIO_BIN_DIR", (env.dir() / "bin").string());
    adb_ = std::make_unique<ScopedEnv>("TARVIO_FAKE_ADB", scenarioPath());
    port_ = std::make_unique<ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim.port()));
    scenario(true, true);
    plug(o.nodes);

    dispatcher.setHandler(MSG_LOG_APPEND, [this](const std::string& s) { log.OnMessageLogAppend(s); });
    dispatcher.setHandler(MSG_CONN_UPDATE, [this](const std::string& s) { updates.push_back(s); });
    dispatcher.setHandler(MSG_USB_UPDATE, [this](const std::string& s) {
      if (manager) manager->OnMessageUsbUpdate(s);
    });
    if (o.registerMainWindow) dispatcher.registerAsMainWindow();
    auto t = std::make_unique<GatedTree>(treePath(), o.notify);
    tree = t.get();
    manager = std::make_unique<TMainConnManager>(std::move(t), clock);
  }
  ~Rig() { manager.reset(); }

  std::string scenarioPath() const { return (env.dir() / "scenario.json").string(); }
  std::string treePath() const { return (env.dir() / "tree.json").string(); }

  // The debug bridge's scenario: the phone listed or not; with simUrl the
  // start broadcast starts the simulator's service.
  void scenario(bool phoneListed, bool simUrl) {
    TJson sc = TJson::object();
    sc["devices"] = TJson::array();
    if (phoneListed)
      sc["devices"].push_back(TJson{{"serial", kSerial}, {"packages", TJson::array({"com.tarviosync.connector"})}});
    if (simUrl) sc["sim_url"] = "http://127.0.0.1:" + std::to_string(sim.port());
    testsupport::writeFile(scenarioPath(), jsonWrite(sc));
  }
  // Command lines the bridge ran, each joined by spaces.
  std::vector<std::string> adbCalls() const {
    std::vector<std::string> out;
    std::istringstream in(testsupport::readFile(scenarioPath() + ".calls"));
    for (std::string line; std::getline(in, line);) {
      TJson j;
      if (!jsonParse(line, j) || !j.is_array()) continue;
      std::string joined;
      for (const TJson& a : j) joined += (joined.empty() ? "" : " ") + jsonAsText(a);
      out.push_back(joined);
    }
    return out;
  }
  bool bridgeRan(const std::string& part) const {
    for (const std::string& c : adbCalls())
      if (c.find(part) != std::string::npos) return true;
    return false;
  }

  // Rewrites the tree file at once (a reader never sees half of it).
  void plug(const std::vector<DeviceNode>& nodes) {
    std::string error;
    if (!phonesim::writeFileAtomically(treePath(), devices::deviceTreeJson(nodes, false), &error))
      ADD_FAILURE() << error;
  }
  // Rewrites the tree and serves messages until a scan has seen it.
  void plugAndAwaitScan(const std::vector<DeviceNode>& nodes) {
    plug(nodes);
    std::vector<std::string> ids;
    for (const DeviceNode& n : nodes) ids.push_back(n.instanceId);
    EXPECT_TRUE(drainUntil([&] { return tree->lastScan() == ids; }));
  }

  // The wizard's report of the connected phone.
  static std::string wizardReport(int status, const std::string& serial = kSerial) {
    TAndroidDevice phone;
    TDeviceInfo_USB usb;
    usb.vid = 0x04E8;
    usb.pid = 0x6860;
    usb.SN = serial;
    usb.root_inst_id = phoneRoot(serial).instanceId;
    phone.setDeviceInfo_USB(usb);
    TDeviceInfo_ADB adb;
    adb.SN = serial;
    adb.StatusADB = saDevice;
    phone.setDeviceInfo_ADB(adb);
    TJson report = TJson::object();
    report["connStatus"] = status;
    report["ConnectedAndroidDevice"] = jsonParseObject(phone.exportAsJSON());
    return jsonWrite(report);
  }

  // Serves messages until the next pause of the workers begins (in order;
  // none is skipped) and returns its length.
  std::chrono::milliseconds nextPause() {
    const size_t index = pausesSeen++;
    EXPECT_TRUE(drainUntil([&] { return clock.sleeps().size() > index; })) << "no pause #" << index;
    const auto sleeps = clock.sleeps();
    return index < sleeps.size() ? sleeps[index] : std::chrono::milliseconds(-1);
  }
  // Ends the running pause.
  void resume() { EXPECT_TRUE(clock.advanceToNextWake()); }

  // The manager's log lines from entry `from` on.
  std::vector<std::string> lines(size_t from = 0) const {
    std::vector<std::string> out;
    const auto& all = log.entries();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].tag == "uMainConnManager") out.push_back(all[i].msg);
    return out;
  }
  size_t countLine(const std::string& msg) const {
    size_t n = 0;
    for (const std::string& l : lines())
      if (l == msg) ++n;
    return n;
  }
  size_t getstatusCount() const {
    size_t n = 0;
    for (const TJson& r : sim.requests())
      if (jsonStr(r, "body").find("getstatus") != std::string::npos) ++n;
    return n;
  }

  testsupport::IsolatedEnv env;
  phonesim::PhoneSim sim;
  std::unique_ptr<ScopedEnv> bin_, adb_, port_;
  TMainLogManager log;
  TMainDispatcher dispatcher;
  testsupport::SteppedClock clock;
  std::vector<std::string> updates;
  GatedTree* tree = nullptr;  // owned by the manager
  size_t pausesSeen = 0;
  std::unique_ptr<TMainConnManager> manager;
};

inline std::string connUpdate(int status, const std::string& listJson) {
  TJson p = TJson::object();
  p["connStatus"] = status;
  TJson list;
  if (!jsonParse(listJson, list)) list = listJson;
  p["AndroidDeviceList"] = list;
  return jsonWrite(p);
}

}  // namespace connrig
