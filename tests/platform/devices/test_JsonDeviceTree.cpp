/*
 * Checks the JSON-file device tree on its own: reading a file with partial or stray entries,
 * errors for a missing or unparseable file, the watch firing when the file is rewritten, the
 * environment variable that makes openDeviceTree read a file, and the string and integer property
 * readers. Each case writes its file into a TempDir and reads it back through makeJsonDeviceTree
 * or the free parse and read functions. listNodes, parseDeviceTreeJson and the property readers
 * return a DeviceError that tests false on success, so ASSERT_FALSE marks a call that worked.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

namespace {

using devices::DeviceNode;

TEST(JsonDeviceTree, ReadsNodesWithAbsentProperties) {
  testsupport::TempDir dir;
  // The third entry is a bare string, not an object; the count of two nodes shows it is skipped
  // rather than failing the whole list. The second node leaves out config_flags, class and driver,
  // which come back as empty optionals.
  testsupport::writeFile(dir / "tree.json", R"({"pending_installs": true, "nodes": [
      {"instance_id": "USB\\VID_04E8&PID_6860\\R58M", "compatible_ids": ["USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"],
       "install_state": 0, "config_flags": 0, "class": "USB", "driver": "usb"},
      {"instance_id": "USB\\VID_04E8&PID_6860&MI_01\\6&1&0&1", "compatible_ids": [], "install_state": 1},
      "not a node"]})");
  auto tree = devices::makeJsonDeviceTree((dir / "tree.json").string());
  std::vector<DeviceNode> nodes;
  ASSERT_FALSE(tree->listNodes(nodes));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].compatibleIds.size(), 2u);
  EXPECT_EQ(nodes[0].driverKey.value_or(""), "usb");
  EXPECT_EQ(nodes[1].installState.value_or(99), 1u);
  EXPECT_FALSE(nodes[1].configFlags.has_value());
  EXPECT_FALSE(nodes[1].driverKey.has_value());
  EXPECT_TRUE(tree->hasPendingInstalls());

  // What the tree writes it reads back the same.
  testsupport::writeFile(dir / "copy.json", devices::deviceTreeJson(nodes, false));
  std::vector<DeviceNode> again;
  // pending starts true so that the later EXPECT_FALSE proves the parse sets it from the false
  // flag written into copy.json.
  bool pending = true;
  ASSERT_FALSE(devices::parseDeviceTreeJson(testsupport::readFile(dir / "copy.json"), again, pending));
  EXPECT_FALSE(pending);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].instanceId, nodes[1].instanceId);
  EXPECT_EQ(again[0].className, nodes[0].className);
  EXPECT_EQ(again[1].configFlags, nodes[1].configFlags);
}

TEST(JsonDeviceTree, MissingOrBrokenFileIsAnError) {
  testsupport::TempDir dir;
  // nodes starts with one entry so that the empty check after the failed listNodes proves the call
  // clears its output on error.
  std::vector<DeviceNode> nodes{DeviceNode{}};
  auto missing = devices::makeJsonDeviceTree((dir / "none.json").string());
  devices::DeviceError e = missing->listNodes(nodes);
  EXPECT_TRUE(e);
  // The error message names the file that could not be read.
  EXPECT_NE(e.message.find("none.json"), std::string::npos);
  EXPECT_TRUE(nodes.empty());
  // With no readable file, pending installs read as false.
  EXPECT_FALSE(missing->hasPendingInstalls());

  // The text is cut-off JSON, so the parse fails and listNodes reports an error.
  testsupport::writeFile(dir / "bad.json", "[1, 2");
  EXPECT_TRUE(devices::makeJsonDeviceTree((dir / "bad.json").string())->listNodes(nodes));
}

TEST(JsonDeviceTree, InstallsFinishingReachTheWatch) {
  testsupport::TempDir dir;
  const std::string path = (dir / "tree.json").string();
  // The file starts with pending_installs true and no nodes; rewriting it with the flag false must
  // reach the watch, and hasPendingInstalls then follows the new content.
  testsupport::writeFile(path, devices::deviceTreeJson({}, true));
  auto tree = devices::makeJsonDeviceTree(path);
  std::atomic<int> changes{0};
  auto watch = tree->watch([&] { ++changes; });
  ASSERT_NE(watch, nullptr);

  EXPECT_TRUE(tree->hasPendingInstalls());
  testsupport::writeFile(path, devices::deviceTreeJson({DeviceNode{"USB\\VID_1234&PID_5678\\X", {}, 0u, 0u, {}, {}}}, false));
  EXPECT_TRUE(testsupport::waitFor([&] { return changes > 0; }));
  EXPECT_FALSE(tree->hasPendingInstalls());
  // Resetting the watch before the test ends stops its callbacks, which capture changes by
  // reference.
  watch.reset();
}

TEST(DeviceTree, EnvironmentSelectsTheFileTree) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "t.json", devices::deviceTreeJson({DeviceNode{"USB\\VID_0001&PID_0002\\S", {}, {}, {}, {}, {}}}, false));
  // ScopedEnv sets TARVIO_DEVICE_TREE for this scope only, and openDeviceTree then lists the one
  // node written to that file.
  testsupport::ScopedEnv env("TARVIO_DEVICE_TREE", (dir / "t.json").string());
  std::vector<DeviceNode> nodes;
  ASSERT_FALSE(devices::openDeviceTree()->listNodes(nodes));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].instanceId, "USB\\VID_0001&PID_0002\\S");
}

// One row of the property-read table: the node read, the property code, the expected error code (0
// for success) and the expected string.
struct ReadCase {
  const char* name;
  DeviceNode node;
  uint32_t property;
  int error;
  std::string value;
};

TEST(DeviceTree, PropertyReadsBehaveLikeTheWindowsTree) {
  DeviceNode full{"USB\\X", {"A", "B"}, 0u, 0x40u, "USB", "usb"};
  DeviceNode empty{"", {}, {}, {}, {}, {}};
  // An instance id of 257 characters, two compatible ids of 200 and 60 characters, and a class of
  // exactly 256 characters: the class fits, while the longer id and the id list report
  // kErrorInsufficientBuffer.
  DeviceNode longId{std::string(257, 'x'), {std::string(200, 'a'), std::string(60, 'b')}, {}, {}, std::string(256, 'c'), {}};
  // For compatible ids only the first id is read, so {"A", "B"} gives "A".
  const std::vector<ReadCase> cases = {
      {"first compatible id", full, devices::kPropCompatibleIds, 0, "A"},
      {"class", full, devices::kPropClass, 0, "USB"},
      {"driver", full, devices::kPropDriver, 0, "usb"},
      {"no compatible ids", empty, devices::kPropCompatibleIds, devices::kErrorInvalidData, ""},
      {"no driver", empty, devices::kPropDriver, devices::kErrorInvalidData, ""},
      {"unknown property", full, 99, devices::kErrorInvalidData, ""},
      {"id list too long", longId, devices::kPropCompatibleIds, devices::kErrorInsufficientBuffer, ""},
      {"256 characters fit", longId, devices::kPropClass, 0, std::string(256, 'c')},
  };
  for (const ReadCase& c : cases) {
    // out starts as "stale" so each case proves the reader overwrites it, with the value on
    // success and with an empty string on every error.
    std::string out = "stale";
    EXPECT_EQ(devices::readStringProperty(c.node, c.property, out).code, c.error) << c.name;
    EXPECT_EQ(out, c.value) << c.name;
  }
  // v starts at 7 so that reading 0x40 shows the value was written.
  uint32_t v = 7;
  EXPECT_FALSE(devices::readIntegerProperty(full, devices::kPropConfigFlags, v));
  EXPECT_EQ(v, 0x40u);
  EXPECT_EQ(devices::readIntegerProperty(empty, devices::kPropInstallState, v).code, devices::kErrorInvalidData);
  std::string id;
  EXPECT_EQ(devices::readInstanceId(longId, id).code, devices::kErrorInsufficientBuffer);
  EXPECT_EQ(id, "");
}

}  // namespace
