/*
 * Reads one property of a device node the way the Windows device tree answers. Each reader clears
 * its output first and returns an empty error on success. An absent or unknown property gives the
 * invalid-data error, and text over 256 characters gives the insufficient-buffer error.
 */
#include "platform/devices/DeviceTree.h"

#include <cstdlib>

#include "platform/devices/JsonDeviceTree.h"
#include "platform/devices/UdevDeviceTree.h"

namespace devices {

namespace {

// Longest text the tree hands out (256 characters and the closing zero).
constexpr size_t kMaxText = 256;

DeviceError invalidData() { return {kErrorInvalidData, "The data is invalid."}; }
DeviceError tooLong() {
  return {kErrorInsufficientBuffer, "The data area passed to a system call is too small."};
}

}  // namespace

DeviceError readInstanceId(const DeviceNode& node, std::string& out) {
  out.clear();
  // A 256-character id is returned; one of 257 characters leaves out empty.
  if (node.instanceId.size() > kMaxText) return tooLong();
  out = node.instanceId;
  return {};
}

DeviceError readStringProperty(const DeviceNode& node, uint32_t property, std::string& out) {
  out.clear();
  const std::string* value = nullptr;
  switch (property) {
    case kPropCompatibleIds:
      if (!node.compatibleIds.empty()) value = &node.compatibleIds.front();
      break;
    case kPropClass:
      if (node.className) value = &*node.className;
      break;
    case kPropDriver:
      if (node.driverKey) value = &*node.driverKey;
      break;
    default:
      break;
  }
  if (!value) return invalidData();
  // A multi-text property is measured whole, as the tree returns all of it.
  size_t size = value->size();
  // Each id counts with its closing zero: ids of 20 and 30 characters measure 52, though only the
  // 20-character first id is returned.
  if (property == kPropCompatibleIds) {
    size = 0;
    for (const std::string& id : node.compatibleIds) size += id.size() + 1;
  }
  if (size > kMaxText) return tooLong();
  out = *value;
  return {};
}

DeviceError readIntegerProperty(const DeviceNode& node, uint32_t property, uint32_t& out) {
  out = 0;
  const std::optional<uint32_t>* value = nullptr;
  // Any other property code leaves value null, so it reads as invalid data.
  if (property == kPropInstallState) value = &node.installState;
  if (property == kPropConfigFlags) value = &node.configFlags;
  if (!value || !value->has_value()) return invalidData();
  out = **value;
  return {};
}

std::unique_ptr<DeviceTree> openDeviceTree() {
  const char* file = std::getenv("TARVIO_DEVICE_TREE");
  // An empty variable counts as unset.
  if (file && *file) return makeJsonDeviceTree(file);
  return makeUdevDeviceTree();
}

}  // namespace devices
