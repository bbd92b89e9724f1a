/*
 * Turns device-tree nodes into USB device records and checks them. usb_getDeviceDetail parses the
 * vendor and product ids and the serial from the instance id, sorts a node into root device, debug
 * interface or neither, and copies the driver properties. The driver checks then read those copied
 * fields. TAndroidDeviceList scans a whole tree, read from a JSON file, into one entry per phone,
 * and usb_refresh later rereads only the driver fields from a tree. The nodes are built in code,
 * and an unset optional stands for a property that cannot be read.
 */
#include <gtest/gtest.h>

#include "core/uGlobalMessages.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "support/TestSupport.h"
#include "phone/uGlobalDevice.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"

namespace {

using devices::DeviceNode;

// Compatible id used here for a phone's root device.
const char* const kDevClass00 = "USB\\DevClass_00&SubClass_00&Prot_00";
// Compatible id used here for a phone's debug interface.
const char* const kAdbClass = "USB\\Class_ff&SubClass_42&Prot_01";

// The defaults give a readable, installed node: state 0, flags 0, class "USB", driver "usb". Pass
// std::nullopt to make a property unreadable.
DeviceNode node(std::string id, std::vector<std::string> compatible, std::optional<uint32_t> state = 0u,
                std::optional<uint32_t> flags = 0u, std::optional<std::string> cls = "USB",
                std::optional<std::string> driver = "usb") {
  return DeviceNode{std::move(id), std::move(compatible), state, flags, std::move(cls), std::move(driver)};
}

DeviceNode samsungRoot() { return node("USB\\VID_04E8&PID_6860\\R58M12345AB", {kDevClass00, "USB\\COMPOSITE"}); }
// The debug interface sits on the same vendor and product ids as the root, with an "MI_01"
// interface part. Its class and driver differ from the defaults, so the driver fields can be told
// apart from the root's.
DeviceNode samsungAdb(uint32_t state = 0, uint32_t flags = 0) {
  return node("USB\\VID_04E8&PID_6860&MI_01\\6&1a2b3c4d&0&0001", {kAdbClass, "USB\\Class_ff"}, state, flags,
              "AndroidUsbDeviceClass", "usbfs");
}
DeviceNode mouse() { return node("USB\\VID_046D&PID_C077\\5&2f3a&0&2", {"USB\\DevClass_00&SubClass_00&Prot_00"}); }

// Expected parse result for one node; known means the ids found a row in the known-device list
// (devlist_idx >= 0).
struct DetailCase {
  const char* name;
  DeviceNode node;
  uint16_t vid, pid;
  const char* sn;
  bool root, adb, known;
};

TEST(UsbDetail, ClassifiesNodes) {
  // The cases trace the rules. A last part that contains "&" gives an empty serial, while "SER1"
  // and "ABC" are kept. "&adb" in lower case still marks a debug interface, as do "_ADBINTERFACE",
  // a compatible id with "&ADB", or the class inside the instance id. An "MI_00" interface of
  // another class is neither root nor debug interface, and the mouse counts as a root but is not
  // known. A vendor part that is not hex gives 0 while the product id is still parsed.
  const std::vector<DetailCase> cases = {
      {"root device", samsungRoot(), 0x04E8, 0x6860, "R58M12345AB", true, false, true},
      {"root device whose serial holds &", node("USB\\VID_04E8&PID_6860\\5&2B3C&0&1", {kDevClass00}), 0x04E8,
       0x6860, "", true, false, true},
      {"debug interface by compatible id", samsungAdb(), 0x04E8, 0x6860, "", false, true, true},
      {"debug interface by _ADBINTERFACE", node("USB\\VID_18D1&PID_4EE2&MI_01_ADBINTERFACE\\7&2a&0&0001", {"USB\\Class_ff"}),
       0x18D1, 0x4EE2, "", false, true, true},
      {"debug interface by &ADB", node("USB\\VID_22B8&PID_2E76&adb\\SER1", {"USB\\Class_ff"}), 0x22B8, 0x2E76, "SER1",
       false, true, knownDeviceIndex(0x22B8, 0x2E76) >= 0},
      {"debug interface by maker id", node("USB\\VID_04E8&PID_685D&MI_02\\6&x&0&0002", {"USB\\SAMSUNG_MOBILE&ADB"}),
       0x04E8, 0x685D, "", false, true, true},
      {"debug interface by class in instance id", node("USB\\VID_9999&PID_0001&CLASS_FF&SUBCLASS_42&PROT_01\\6&x", {}),
       0x9999, 0x0001, "", false, true, false},
      {"other interface of the phone", node("USB\\VID_04E8&PID_6860&MI_00\\6&1a&0&0000", {"USB\\Class_06&SubClass_01&Prot_01"}),
       0x04E8, 0x6860, "", false, false, true},
      {"mouse", mouse(), 0x046D, 0xC077, "", true, false, false},
      {"ids that are not hexadecimal", node("USB\\VID_ZZZZ&PID_6860\\ABC", {}), 0, 0x6860, "ABC", true, false, false},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDeviceInfo_USB u = TAndroidDevice::usb_getDeviceDetail(c.node);
    EXPECT_EQ(u.vid, c.vid);
    EXPECT_EQ(u.pid, c.pid);
    EXPECT_EQ(u.SN, c.sn);
    EXPECT_EQ(TAndroidDevice::usb_checkIsRootDevice(c.node), c.root);
    EXPECT_EQ(TAndroidDevice::usb_checkIsADBInterface(c.node), c.adb);
    // Only the role a node was sorted into gets its instance id; the other id field stays empty.
    EXPECT_EQ(u.root_inst_id, c.root ? c.node.instanceId : "");
    EXPECT_EQ(u.adb_inst_id, c.adb ? c.node.instanceId : "");
    EXPECT_EQ(u.devlist_idx >= 0, c.known);
    if (c.root) {
      // A root keeps its first compatible id, or an empty string when it has none.
      EXPECT_EQ(u.root_comp_id, c.node.compatibleIds.empty() ? "" : c.node.compatibleIds[0]);
    }
  }
}

TEST(UsbDetail, NodesThatAreNotUsbStayReset) {
  // A PCI node, a HID node and an empty id all leave every field at its reset value, including
  // devlist_idx -1.
  for (const DeviceNode& n : {node("PCI\\VEN_8086&DEV_1234\\3&11583659&0&10", {"PCI\\CC_0300"}),
                              node("HID\\VID_046D&PID_C077\\7&1&0&0000", {}), node("", {})}) {
    TDeviceInfo_USB u = TAndroidDevice::usb_getDeviceDetail(n);
    EXPECT_EQ(u.vid, 0) << n.instanceId;
    EXPECT_EQ(u.devlist_idx, -1);
    EXPECT_EQ(u.root_driver_inststate, 0xFFFF0000u);
    EXPECT_EQ(u.root_inst_id, "");
  }
}

TEST(UsbDetail, UnreadablePropertiesFailSafely) {
  // No driver: no driver key, no state; the checks say "no driver".
  DeviceNode n = node("USB\\VID_04E8&PID_6860&MI_01\\6&1&0&1", {kAdbClass}, std::nullopt, 0x40u, std::nullopt,
                      std::nullopt);
  TAndroidDevice d;
  d.setDeviceInfo_USB(TAndroidDevice::usb_getDeviceDetail(n));
  // A state that cannot be read is stored as USB_PROPERTY_READ_FAILED rather than 0, and 0 would
  // read as installed.
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_inststate, USB_PROPERTY_READ_FAILED);
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_configflag, 0x40u);
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_info, "");
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_class, "");
  // The interface counts as present because its instance id was stored; without a driver it fails
  // the driver check.
  EXPECT_TRUE(d.usb_checkHasADBInterface());
  EXPECT_FALSE(d.usb_checkHasADBInterfaceDriver());

  // A compatible-id list longer than the tree's buffer cannot be read.
  DeviceNode longIds = samsungAdb();
  // One 300-character id pushes the whole list past the tree's buffer. The list then reads as
  // empty, and this instance id carries no marker of its own, so the node is no longer a debug
  // interface.
  longIds.compatibleIds.push_back(std::string(300, 'x'));
  EXPECT_EQ(TAndroidDevice::usb_getRegistryPropertyString(longIds, TAndroidDevice::SPDRP_COMPATIBLEIDS), "");
  EXPECT_FALSE(TAndroidDevice::usb_checkIsADBInterface(longIds));
  // An unknown property number fails the same way instead of returning 0.
  EXPECT_EQ(TAndroidDevice::usb_getRegistryPropertyInteger(samsungRoot(), 99), USB_PROPERTY_READ_FAILED);
}

TEST(UsbChecks, DriverStatesAndWrongBinding) {
  struct Case {
    const char* name;
    std::string compId, cls;
    uint32_t state, flags;
    bool driver, wrong;
  };
  // A driver counts as installed only with state 0 and flags 0. State 1, flag 0x40 and both marker
  // values all fail. A wrong binding needs the composite compatible id, compared without regard to
  // case, together with the class "WPD" compared exactly, so "wpd" and another device class are
  // not wrong bindings.
  const std::vector<Case> cases = {
      {"composite, installed", kDevClass00, "USB", 0, 0, true, false},
      {"bound as media transfer", kDevClass00, "WPD", 0, 0, true, true},
      {"media transfer in lower case", "usb\\devclass_00&subclass_00&prot_00", "WPD", 0, 0, true, true},
      {"class compared exactly", kDevClass00, "wpd", 0, 0, true, false},
      {"other device class as WPD", "USB\\DevClass_06&SubClass_01&Prot_01", "WPD", 0, 0, true, false},
      {"needs reinstall", kDevClass00, "USB", 1, 0, false, false},
      {"config flag set", kDevClass00, "USB", 0, 0x40, false, false},
      {"read failed", kDevClass00, "USB", USB_PROPERTY_READ_FAILED, 0, false, false},
      {"not read", kDevClass00, "USB", USB_PROPERTY_NOT_READ, 0, false, false},
  };
  for (const Case& c : cases) {
    TDeviceInfo_USB u;
    // Only a root instance id is set, so every record has a root device and no debug interface.
    u.root_inst_id = "USB\\VID_04E8&PID_6860\\X";
    u.root_comp_id = c.compId;
    u.root_driver_class = c.cls;
    u.root_driver_inststate = c.state;
    u.root_driver_configflag = c.flags;
    TAndroidDevice d;
    d.setDeviceInfo_USB(u);
    EXPECT_EQ(d.usb_checkHasRootDeviceDriver(), c.driver) << c.name;
    EXPECT_EQ(d.usb_checkHasRootDeviceDriverWrong(), c.wrong) << c.name;
    EXPECT_TRUE(d.usb_checkHasRootDevice());
    EXPECT_FALSE(d.usb_checkHasADBInterface());
  }
}

// Log lines of one node read: none for a node that is not USB; for a USB node
// the instance id, a line per property that cannot be read, and "done".
TEST(UsbDetail, LogLines) {
  TMainLogManager log;
  TMainDispatcher dispatcher;
  dispatcher.setHandler(MSG_LOG_APPEND, [&](const std::string& s) { log.OnMessageLogAppend(s); });
  dispatcher.registerAsMainWindow();

  // A non-USB node is rejected before anything is logged.
  TAndroidDevice::usb_getDeviceDetail(node("PCI\\VEN_8086&DEV_1234\\3&1&0&10", {}));
  EXPECT_TRUE(log.entries().empty());

  // State, flags, class and compatible ids can all be read here; only the driver is missing, so
  // the missing driver gives the one error line between the two info lines.
  DeviceNode noDriver = node("USB\\VID_04E8&PID_6860&MI_01\\6&1&0&1", {kAdbClass}, 1u, 0x40u, "USB", std::nullopt);
  TAndroidDevice::usb_getDeviceDetail(noDriver);
  std::vector<std::pair<TLogLevel, std::string>> lines;
  for (const TLogEntry& e : log.entries()) {
    EXPECT_EQ(e.tag, "uGlobalDevice");
    lines.emplace_back(e.level, e.msg);
  }
  const std::vector<std::pair<TLogLevel, std::string>> expected = {
      {llInfo, "usb_getDeviceDetail get instance id: [USB\\VID_04E8&PID_6860&MI_01\\6&1&0&1]"},
      {llError, "usb_getRegistryPropertyString failed. [property: 9, error: 13, The data is invalid.]"},
      {llInfo, "usb_getDeviceDetail done."},
  };
  EXPECT_EQ(lines, expected);
}

// Each test writes its node list as a JSON tree file, and makeJsonDeviceTree reads that file.
class UsbScan : public ::testing::Test {
 protected:
  void writeTree(const std::vector<DeviceNode>& nodes) {
    testsupport::writeFile(path(), devices::deviceTreeJson(nodes, false));
  }
  std::string path() const { return (dir_ / "tree.json").string(); }
  testsupport::TempDir dir_;
};

TEST_F(UsbScan, BuildsOneEntryPerPhone) {
  DeviceNode secondRoot = node("USB\\VID_04E8&PID_6860\\R58MSECOND", {kDevClass00});
  // A debug interface with unknown ids and unreadable class and driver: it still becomes its own
  // entry, but it has no known row.
  DeviceNode unknownAdb = node("USB\\VID_9999&PID_0001&MI_01\\6&9&0&1", {kAdbClass}, 1u, 0x40u, std::nullopt,
                               std::nullopt);
  // Headphones of a maker that also builds phones are no phone.
  DeviceNode headphones = node("USB\\VID_054C&PID_0CD3\\5&1c&0&3", {kDevClass00});
  // Of these eight nodes, only the two debug interfaces give entries, in tree order. The mouse,
  // the headphones, the PCI node, the second root and the other interface add none, and the root
  // joined to the first entry is the one listed earlier, as its serial shows.
  writeTree({mouse(), headphones, node("PCI\\VEN_8086&DEV_1234\\3&1&0&10", {}), samsungAdb(1, 0x40), samsungRoot(),
             secondRoot, unknownAdb, node("USB\\VID_04E8&PID_6860&MI_00\\6&1a&0&0000", {"USB\\Class_06&SubClass_01&Prot_01"})});
  auto tree = devices::makeJsonDeviceTree(path());
  TAndroidDeviceList list;
  // Any entry already in the list is discarded by the scan, so the count is 2 and not 3.
  list.addDevice(TAndroidDevice());  // replaced by the scan
  list.refresh_AndroidDeviceList(*tree);
  ASSERT_EQ(list.count(), 2u);

  const TAndroidDevice& samsung = list[0];
  EXPECT_EQ(samsung.DeviceInfo_USB().adb_inst_id, samsungAdb().instanceId);
  EXPECT_EQ(samsung.DeviceInfo_USB().root_inst_id, samsungRoot().instanceId);
  EXPECT_EQ(samsung.DeviceInfo_USB().SN, "R58M12345AB");
  EXPECT_TRUE(samsung.usb_checkIsKnownDevice());
  // The root has state 0 and flags 0, so its driver passes; the interface has state 1 and flags
  // 0x40, so its driver fails.
  EXPECT_TRUE(samsung.usb_checkHasRootDeviceDriver());
  EXPECT_FALSE(samsung.usb_checkHasADBInterfaceDriver());
  EXPECT_FALSE(samsung.usb_checkHasRootDeviceDriverWrong());

  const TAndroidDevice& unknown = list[1];
  EXPECT_TRUE(unknown.usb_checkHasADBInterface());
  EXPECT_FALSE(unknown.usb_checkIsKnownDevice());

  // A known phone keeps its row through every copy, so it still gets the
  // driver install later on.
  TAndroidDeviceList copy = TAndroidDeviceList::CreateFromJSON(list.exportAsJSON());
  EXPECT_TRUE(copy[0].usb_checkIsKnownDevice());
  EXPECT_TRUE(TAndroidDevice::CreateFromJSON(copy[0].exportAsJSON()).usb_checkIsKnownDevice());
}

TEST_F(UsbScan, FailedEnumerationGivesEmptyList) {
  // A missing file and a file that is not JSON both clear the list, including an entry added
  // before the scan.
  auto tree = devices::makeJsonDeviceTree((dir_ / "missing.json").string());
  TAndroidDeviceList list;
  list.addDevice(TAndroidDevice::CreateFromJSON(TAndroidDevice().exportAsJSON()));
  list.refresh_AndroidDeviceList(*tree);
  EXPECT_EQ(list.count(), 0u);

  testsupport::writeFile(path(), "{ not json");
  auto bad = devices::makeJsonDeviceTree(path());
  list.refresh_AndroidDeviceList(*bad);
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(UsbScan, DefaultTreeComesFromEnvironment) {
  writeTree({samsungRoot()});
  testsupport::ScopedEnv env("TARVIO_DEVICE_TREE", path());
  TAndroidDeviceList list;
  // Without an argument the scan reads the tree file named by TARVIO_DEVICE_TREE.
  list.refresh_AndroidDeviceList();
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list[0].DeviceInfo_USB().root_inst_id, samsungRoot().instanceId);
}

TEST_F(UsbScan, RefreshRereadsDriverStatesOnly) {
  writeTree({samsungRoot(), samsungAdb(1, 0x40)});
  auto tree = devices::makeJsonDeviceTree(path());
  TAndroidDeviceList list;
  list.refresh_AndroidDeviceList(*tree);
  ASSERT_EQ(list.count(), 1u);
  TAndroidDevice phone = list[0];
  EXPECT_FALSE(phone.usb_checkHasADBInterfaceDriver());

  // The driver got installed; a second debug interface appeared too.
  DeviceNode other = node("USB\\VID_04E8&PID_6860&MI_03\\6&ff&0&0003", {kAdbClass});
  writeTree({samsungRoot(), samsungAdb(0, 0), other});
  // The refresh takes the new state, flags and driver of the same interface. It keeps the stored
  // instance ids and serial and ignores the second interface.
  phone.usb_refresh(*tree);
  EXPECT_TRUE(phone.usb_checkHasADBInterfaceDriver());
  EXPECT_EQ(phone.DeviceInfo_USB().adb_driver_info, "usbfs");
  EXPECT_EQ(phone.DeviceInfo_USB().adb_inst_id, samsungAdb().instanceId);
  EXPECT_EQ(phone.DeviceInfo_USB().SN, "R58M12345AB");

  // A phone whose nodes are gone keeps what it had.
  writeTree({});
  // With no matching nodes in the tree the refresh changes nothing, so the installed driver state
  // stays as it was.
  phone.usb_refresh(*tree);
  EXPECT_TRUE(phone.usb_checkHasADBInterfaceDriver());
}

}  // namespace
