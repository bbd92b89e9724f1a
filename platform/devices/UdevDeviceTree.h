#pragma once
// The device tree over libudev: USB devices and their interfaces as
// Windows-shaped nodes, the udev queue for pending installs, and the udev
// monitor for hot-plug.

#include <memory>

#include "platform/devices/DeviceTree.h"

namespace devices {

std::unique_ptr<DeviceTree> makeUdevDeviceTree();

}  // namespace devices
