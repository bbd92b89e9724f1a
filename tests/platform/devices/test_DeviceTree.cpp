// What every device tree does, run against each of them: the libudev tree
// (under umockdev) and the JSON-file tree. Each backend plugs and unplugs a
// phone its own way; the cases read the tree only through DeviceTree.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/platform/UmockdevFixture.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

namespace {

using devices::DeviceNode;

const char kSerial[] = "R58M12345AB";
const char kPhoneRoot[] = "USB\\VID_04E8&PID_6860\\R58M12345AB";
const char kDebugInterface[] = "USB\\Class_ff&SubClass_42&Prot_01";

// The JSON file a test writes, in the shape the libudev tree gives a phone
// with its MTP and debug interfaces.
class JsonBackend {
 public:
  static constexpr const char* kName = "Json";

  // Nothing to set up elsewhere: the test runs here.
  void enter(bool& here) { here = true; }
  void start() { write({}); }
  std::unique_ptr<devices::DeviceTree> tree() { return devices::makeJsonDeviceTree(path()); }
  void plugPhone() {
    write({DeviceNode{kPhoneRoot,
                      {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00", "USB\\DevClass_00",
                       "USB\\COMPOSITE"},
                      0u, 0u, "USB", "usb"},
           DeviceNode{"USB\\VID_04E8&PID_6860&MI_00\\6&1a2b3c4d&0&0000",
                      {"USB\\Class_06&SubClass_01&Prot_01", "USB\\Class_06&SubClass_01", "USB\\Class_06"}, 0u, 0u,
                      "WPD", "usb"},
           DeviceNode{"USB\\VID_04E8&PID_6860&MI_01\\6&1a2b3c4d&0&0001",
                      {kDebugInterface, "USB\\Class_ff&SubClass_42", "USB\\Class_ff"}, 0u, 0u,
                      "AndroidUsbDeviceClass", "usbfs"}});
  }
  void unplugPhone() { write({}); }

 private:
  std::string path() const { return (dir_ / "devices.json").string(); }
  void write(const std::vector<DeviceNode>& nodes) {
    testsupport::writeFile(path(), devices::deviceTreeJson(nodes, false));
  }
  testsupport::TempDir dir_;
};

#ifdef TARVIO_HAVE_UMOCKDEV

// sysfs made up by umockdev, with the uevents the kernel would send.
class UdevBackend {
 public:
  static constexpr const char* kName = "Udev";

  // In the test process: runs the test again under umockdev and reports its
  // result; here stays false when the body must not go on in this process.
  void enter(bool& here) {
    here = false;
    if (umockdevrun::isUmockdevChild()) {
      if (!umockdevrun::preloadActive()) GTEST_SKIP() << "umockdev preload library not loaded";
      here = true;
      return;
    }
    const std::string skip = umockdevrun::delegateToUmockdev();
    if (!skip.empty()) GTEST_SKIP() << skip;
  }
  void start() { testbed_ = std::make_unique<umockdevrun::Testbed>(); }
  std::unique_ptr<devices::DeviceTree> tree() { return devices::makeUdevDeviceTree(); }
  void plugPhone() {
    phone_ = umockdevrun::addPhone(*testbed_, "1-1", kSerial, "002", true);
    umockdev_testbed_uevent(testbed_->tb, phone_.c_str(), "add");
  }
  void unplugPhone() {
    umockdev_testbed_uevent(testbed_->tb, phone_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_->tb, phone_.c_str());
  }

 private:
  std::unique_ptr<umockdevrun::Testbed> testbed_;
  std::string phone_;
};

using Backends = ::testing::Types<JsonBackend, UdevBackend>;

#else

using Backends = ::testing::Types<JsonBackend>;

#endif

struct BackendName {
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

const DeviceNode* findNode(const std::vector<DeviceNode>& nodes, const std::string& prefix) {
  for (const DeviceNode& n : nodes)
    if (n.instanceId.rfind(prefix, 0) == 0) return &n;
  return nullptr;
}

const DeviceNode* findByCompatibleId(const std::vector<DeviceNode>& nodes, const std::string& id) {
  for (const DeviceNode& n : nodes)
    if (!n.compatibleIds.empty() && n.compatibleIds[0] == id) return &n;
  return nullptr;
}

template <typename Backend>
class DeviceTreeContract : public ::testing::Test {
 protected:
  std::vector<DeviceNode> list(devices::DeviceTree& tree) {
    std::vector<DeviceNode> nodes;
    EXPECT_FALSE(tree.listNodes(nodes)) << "listing failed";
    return nodes;
  }
  bool phoneListed(devices::DeviceTree& tree) { return findNode(list(tree), kPhoneRoot) != nullptr; }
  // False when the case runs elsewhere (the udev cases run under umockdev).
  bool runsHere() {
    bool here = false;
    backend.enter(here);
    return here;
  }

  Backend backend;
};

TYPED_TEST_SUITE(DeviceTreeContract, Backends, BackendName);

TYPED_TEST(DeviceTreeContract, ListsAPluggedPhoneWithItsProperties) {
  if (!this->runsHere()) return;
  this->backend.start();
  auto tree = this->backend.tree();
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(this->phoneListed(*tree));

  this->backend.plugPhone();
  const std::vector<DeviceNode> nodes = this->list(*tree);
  const DeviceNode* root = findNode(nodes, kPhoneRoot);
  ASSERT_NE(root, nullptr);
  ASSERT_FALSE(root->compatibleIds.empty());
  EXPECT_EQ(root->compatibleIds[0], "USB\\DevClass_00&SubClass_00&Prot_00");
  EXPECT_EQ(root->installState.value_or(99), 0u);
  EXPECT_EQ(root->configFlags.value_or(99), 0u);
  EXPECT_EQ(root->className.value_or(""), "USB");

  // The debug interface is its own node, numbered as interface 1, with a
  // working driver.
  const DeviceNode* adb = findByCompatibleId(nodes, kDebugInterface);
  ASSERT_NE(adb, nullptr);
  EXPECT_EQ(adb->instanceId.rfind("USB\\VID_04E8&PID_6860&MI_01\\", 0), 0u) << adb->instanceId;
  EXPECT_EQ(adb->installState.value_or(99), 0u);
  EXPECT_EQ(adb->driverKey.value_or(""), "usbfs");
  const DeviceNode* mtp = findNode(nodes, "USB\\VID_04E8&PID_6860&MI_00\\");
  ASSERT_NE(mtp, nullptr);
  EXPECT_EQ(mtp->className.value_or(""), "WPD");

  EXPECT_FALSE(tree->hasPendingInstalls());
  EXPECT_EQ(tree->waitNoPendingInstalls(testsupport::kLongLimit), devices::WaitResult::Done);
}

TYPED_TEST(DeviceTreeContract, PlugAndUnplugReachTheWatch) {
  if (!this->runsHere()) return;
  this->backend.start();
  auto tree = this->backend.tree();
  ASSERT_NE(tree, nullptr);
  std::atomic<int> calls{0};
  auto watch = tree->watch([&] { ++calls; });
  ASSERT_NE(watch, nullptr);

  // The watch sees changes from the moment it is returned.
  this->backend.plugPhone();
  EXPECT_TRUE(testsupport::waitFor([&] { return calls > 0; })) << "no call for the plug";
  EXPECT_TRUE(this->phoneListed(*tree));

  const int beforeUnplug = calls;
  this->backend.unplugPhone();
  EXPECT_TRUE(testsupport::waitFor([&] { return calls > beforeUnplug && !this->phoneListed(*tree); }))
      << "no call for the unplug, or the phone is still listed";

  watch.reset();  // stops and joins; the counter may go out of scope after this
}

}  // namespace
