#pragma once
// A device tree read from a JSON file (trials and tests), selected by
// TARVIO_DEVICE_TREE=<file>. The file is read afresh at every call, so a
// trial can plug and unplug phones by rewriting it:
//
//   {"pending_installs": false,
//    "nodes": [{"instance_id": "USB\\VID_04E8&PID_6860\\R58M12345",
//               "compatible_ids": ["USB\\DevClass_00&SubClass_00&Prot_00"],
//               "install_state": 0, "config_flags": 0,
//               "class": "USB", "driver": "usb"}]}
//
// A member left out of a node is a property that cannot be read.

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/DeviceTree.h"

namespace devices {

// A tree read from the JSON file at every call.
std::unique_ptr<DeviceTree> makeJsonDeviceTree(const std::string& path);

// Parses the file's text; on failure returns the error and leaves nodes empty.
DeviceError parseDeviceTreeJson(const std::string& text, std::vector<DeviceNode>& nodes, bool& pending);
// The JSON form of nodes, as above (used to write trial files).
std::string deviceTreeJson(const std::vector<DeviceNode>& nodes, bool pending);

}  // namespace devices
