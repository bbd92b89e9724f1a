// The libudev device tree under umockdev: the Windows-shaped nodes it makes of
// sysfs. (What every device tree does is in test_DeviceTree.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/platform/UmockdevFixture.h"
#include "platform/devices/DeviceTree.h"

namespace {

using devices::DeviceNode;

#ifdef TARVIO_HAVE_UMOCKDEV

using umockdevrun::Testbed;
using umockdevrun::addPhone;

const DeviceNode* findNode(const std::vector<DeviceNode>& nodes, const std::string& prefix) {
  for (const DeviceNode& n : nodes)
    if (n.instanceId.rfind(prefix, 0) == 0) return &n;
  return nullptr;
}

TEST(UdevDeviceTree, PhoneWithDebugInterfaceGivesWindowsShapedNodes) {
  RUN_UNDER_UMOCKDEV();
  Testbed t;
  addPhone(t, "1-1", "R58M12345AB", "002", true);
  addPhone(t, "1-2", "bad&serial", "003", false);
  umockdev_testbed_add_device(t.tb, "usb", "1-3", nullptr, "idVendor", "046d", "idProduct", "c077", "bDeviceClass",
                              "00", "bDeviceSubClass", "00", "bDeviceProtocol", "00", nullptr, "DEVTYPE",
                              "usb_device", nullptr);

  auto tree = devices::makeUdevDeviceTree();
  std::vector<DeviceNode> nodes;
  ASSERT_FALSE(tree->listNodes(nodes)) << "enumeration failed";
  EXPECT_EQ(nodes.size(), 7u);

  const DeviceNode* root = findNode(nodes, "USB\\VID_04E8&PID_6860\\R58M12345AB");
  ASSERT_NE(root, nullptr);
  ASSERT_FALSE(root->compatibleIds.empty());
  EXPECT_EQ(root->compatibleIds[0], "USB\\DevClass_00&SubClass_00&Prot_00");
  EXPECT_EQ(root->installState.value_or(99), 0u);
  EXPECT_EQ(root->configFlags.value_or(99), 0u);
  EXPECT_EQ(root->className.value_or(""), "USB");

  // Interfaces carry the interface number; the debug interface is working
  // because this user may open the phone's device node.
  std::vector<const DeviceNode*> adb;
  for (const DeviceNode& n : nodes)
    if (!n.compatibleIds.empty() && n.compatibleIds[0] == "USB\\Class_ff&SubClass_42&Prot_01") adb.push_back(&n);
  ASSERT_EQ(adb.size(), 2u);
  std::sort(adb.begin(), adb.end(), [](auto* a, auto* b) { return a->installState < b->installState; });
  for (const DeviceNode* n : adb) EXPECT_EQ(n->instanceId.rfind("USB\\VID_04E8&PID_6860&MI_01\\", 0), 0u) << n->instanceId;
  EXPECT_EQ(adb[0]->installState.value_or(99), 0u);
  EXPECT_EQ(adb[0]->driverKey.value_or(""), "usbfs");
  // The second phone has no device node at all: its driver reads as not installed.
  EXPECT_EQ(adb[1]->installState.value_or(99), devices::kInstallStateNeedsReinstall);
  EXPECT_EQ(adb[1]->configFlags.value_or(99), devices::kConfigFlagFailedInstall);
  EXPECT_FALSE(adb[1]->driverKey.has_value());

  const DeviceNode* mtp = findNode(nodes, "USB\\VID_04E8&PID_6860&MI_00\\");
  ASSERT_NE(mtp, nullptr);
  EXPECT_EQ(mtp->className.value_or(""), "WPD");

  // A serial with "&" is replaced by a generated part that holds "&".
  int generated = 0;
  for (const DeviceNode& n : nodes)
    if (n.instanceId.rfind("USB\\VID_04E8&PID_6860\\5&", 0) == 0) ++generated;
  EXPECT_EQ(generated, 1);
  EXPECT_NE(findNode(nodes, "USB\\VID_046D&PID_C077\\5&"), nullptr);
  EXPECT_EQ(tree->waitNoPendingInstalls(std::chrono::milliseconds(10)), devices::WaitResult::Done);
}

#else

TEST(UdevDeviceTree, NeedsUmockdev) { GTEST_SKIP() << "built without umockdev; the libudev tree is not tested"; }

#endif

}  // namespace
