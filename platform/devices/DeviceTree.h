#pragma once
// The USB device tree as the phone link reads it: present device nodes in the
// shape the Windows device tree gives them (instance ids such as
// "USB\VID_04E8&PID_6860\serial" and "USB\VID_04E8&PID_6860&MI_01\...",
// compatible ids such as "USB\Class_ff&SubClass_42&Prot_01"), a wait for
// pending driver installs, and hot-plug notification.
//
// openDeviceTree() gives the libudev tree, or the JSON-file tree named by the
// environment variable TARVIO_DEVICE_TREE.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devices {

// One present device node. A property that is absent (std::nullopt) cannot be
// read, as a node without a driver has no driver key.
struct DeviceNode {
  std::string instanceId;
  std::vector<std::string> compatibleIds;  // most specific first; empty = absent
  std::optional<uint32_t> installState;    // 0 = installed
  std::optional<uint32_t> configFlags;     // 0 = none set
  std::optional<std::string> className;    // setup class name
  std::optional<std::string> driverKey;
};

// Values of installState / configFlags for a node without a working driver.
inline constexpr uint32_t kInstallStateNeedsReinstall = 1;
inline constexpr uint32_t kConfigFlagFailedInstall = 0x40;

// A failure of the tree, with a code and a system-style message.
struct DeviceError {
  int code = 0;
  std::string message;
  explicit operator bool() const { return code != 0; }
};

// Error codes the property readers report (the Windows numbers, so log lines
// read the same on every platform).
inline constexpr int kErrorInvalidData = 13;           // property not present
inline constexpr int kErrorInsufficientBuffer = 122;   // value longer than the buffer

// Reading one property the way the Windows device tree answers: the instance
// id and string properties have a limit of 256 characters; of the
// compatible-id list only the first comes back.
DeviceError readInstanceId(const DeviceNode& node, std::string& out);
DeviceError readStringProperty(const DeviceNode& node, uint32_t property, std::string& out);
DeviceError readIntegerProperty(const DeviceNode& node, uint32_t property, uint32_t& out);

// Property codes (SPDRP_* numbers).
inline constexpr uint32_t kPropCompatibleIds = 2;
inline constexpr uint32_t kPropClass = 7;
inline constexpr uint32_t kPropDriver = 9;
inline constexpr uint32_t kPropConfigFlags = 10;
inline constexpr uint32_t kPropInstallState = 34;

// A running hot-plug watch; destroying it stops the notifications (the
// callback is not running anymore when the destructor returns).
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;

  // The present device nodes. On failure returns the error and leaves out empty.
  virtual DeviceError listNodes(std::vector<DeviceNode>& out) = 0;
  // Whether driver installs are pending right now. Callers that wait for the
  // installs to end poll this on their own clock, so the wait can be stopped.
  virtual bool hasPendingInstalls() = 0;
  // Calls onChange (on a thread of the watch) whenever the set of device
  // nodes may have changed. Returns null when no watch can be made.
  virtual std::unique_ptr<DeviceWatch> watch(std::function<void()> onChange) = 0;
};

// TARVIO_DEVICE_TREE=<file> selects the JSON-file tree, otherwise libudev.
std::unique_ptr<DeviceTree> openDeviceTree();

}  // namespace devices
