// The device tree over libudev: every USB device and USB interface becomes a
// node shaped like the Windows device tree's, so the phone link's patterns
// run unchanged.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/devices/UdevDeviceTree.h"

namespace devices {

namespace {

// One deleter overloaded for each libudev handle type, so UdevPtr drops the libudev reference when
// it goes out of scope.
struct UdevDeleter {
  void operator()(udev* p) const { udev_unref(p); }
  void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
  void operator()(udev_device* p) const { udev_device_unref(p); }
  void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
  void operator()(udev_queue* p) const { udev_queue_unref(p); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A zero errno becomes ENOMEM so the error still tests true; callers pass libudev's negative
// returns negated.
DeviceError errnoError(const char* what, int err) {
  if (err == 0) err = ENOMEM;
  return {err, std::string(what) + ": " + std::strerror(err)};
}

// A missing attribute gives empty text; trailing newlines and spaces of the sysfs value are cut.
std::string attr(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  if (!v) return {};
  std::string s(v);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Parses the attribute as hex, e.g. "04e8" gives 0x4E8; a missing attribute gives 0.
unsigned hexAttr(udev_device* dev, const char* name) {
  std::string s = attr(dev, name);
  if (s.empty()) return 0;
  return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
}

// A serial is used as it is only when it could not be mistaken for the rest
// of an instance id: printable ASCII without "&", "\" or ",".
bool usableSerial(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e || c == '&' || c == '\\' || c == ',') return false;
  return true;
}

// 32-bit FNV-1a hash, giving instance-id tails that stay the same while a device keeps its
// syspath.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Always passes three values, which formats with fewer conversions ignore; text past 127
// characters is cut off.
std::string format(const char* fmt, unsigned a, unsigned b, unsigned c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

std::string vidPid(udev_device* usbDevice) {
  // E.g. idVendor "04e8" and idProduct "6860" give "USB\VID_04E8&PID_6860".
  return format("USB\\VID_%04X&PID_%04X", hexAttr(usbDevice, "idVendor"), hexAttr(usbDevice, "idProduct"));
}

std::string devnodeOf(udev_device* usbDevice) {
  // Without a devnode from udev, the usbfs path is built from the bus and device numbers: busnum
  // "1" and devnum "5" give "/dev/bus/usb/001/005"; either missing gives empty text.
  if (const char* n = udev_device_get_devnode(usbDevice)) return n;
  std::string bus = attr(usbDevice, "busnum"), dev = attr(usbDevice, "devnum");
  if (bus.empty() || dev.empty()) return {};
  return format("/dev/bus/usb/%03u/%03u", static_cast<unsigned>(std::stoul(bus)),
                static_cast<unsigned>(std::stoul(dev)));
}

// A working node gets install state and config flags 0; any other node gets the needs-reinstall
// state, the failed-install flag and no driver key.
void setDriverState(DeviceNode& node, bool working, const char* driver) {
  node.installState = working ? 0u : kInstallStateNeedsReinstall;
  node.configFlags = working ? 0u : kConfigFlagFailedInstall;
  if (working && driver) node.driverKey = driver;
}

DeviceNode deviceNode(udev_device* dev) {
  DeviceNode node;
  std::string serial = attr(dev, "serial");
  std::string sysname = udev_device_get_sysname(dev) ? udev_device_get_sysname(dev) : "";
  // Without a usable serial the tail is "5&", the syspath hash as eight hex digits, "&0&" and the
  // sysname.
  std::string tail = usableSerial(serial)
                         ? serial
                         : format("5&%08x&0&", fnv1a(udev_device_get_syspath(dev)), 0) + sysname;
  node.instanceId = vidPid(dev) + "\\" + tail;
  unsigned cls = hexAttr(dev, "bDeviceClass"), sub = hexAttr(dev, "bDeviceSubClass"),
           prot = hexAttr(dev, "bDeviceProtocol");
  // Most specific first: class 0, subclass 0, protocol 0 gives
  // "USB\DevClass_00&SubClass_00&Prot_00", then the same without protocol, then the class alone,
  // and class 0 also adds "USB\COMPOSITE".
  node.compatibleIds = {format("USB\\DevClass_%02x&SubClass_%02x&Prot_%02x", cls, sub, prot),
                        format("USB\\DevClass_%02x&SubClass_%02x", cls, sub), format("USB\\DevClass_%02x", cls, 0)};
  if (cls == 0) node.compatibleIds.push_back("USB\\COMPOSITE");
  node.className = "USB";
  // A bound kernel driver is what makes the device node count as working, and its name becomes the
  // driver key.
  const char* driver = udev_device_get_driver(dev);
  setDriverState(node, driver != nullptr, driver);
  return node;
}

DeviceNode interfaceNode(udev_device* intf, udev_device* parent) {
  DeviceNode node;
  unsigned number = hexAttr(intf, "bInterfaceNumber");
  // E.g. interface number 1 of a VID_04E8&PID_6860 device gives "USB\VID_04E8&PID_6860&MI_01\6&",
  // the parent's syspath hash, then "&0&0001"; bInterfaceNumber is read as hex.
  node.instanceId = vidPid(parent) + format("&MI_%02X\\", number, 0) +
                    format("6&%08x&0&%04X", fnv1a(udev_device_get_syspath(parent)), number);
  unsigned cls = hexAttr(intf, "bInterfaceClass"), sub = hexAttr(intf, "bInterfaceSubClass"),
           prot = hexAttr(intf, "bInterfaceProtocol");
  node.compatibleIds = {format("USB\\Class_%02x&SubClass_%02x&Prot_%02x", cls, sub, prot),
                        format("USB\\Class_%02x&SubClass_%02x", cls, sub), format("USB\\Class_%02x", cls, 0)};
  if (cls == 0xff && sub == 0x42 && prot == 0x01) {
    // The debug interface has no kernel driver: it works when this user may
    // open the device node (a udev rule or group grants it).
    node.className = "AndroidUsbDeviceClass";
    std::string devnode = devnodeOf(parent);
    bool working = !devnode.empty() && access(devnode.c_str(), R_OK | W_OK) == 0;
    setDriverState(node, working, "usbfs");
    return node;
  }
  // Class 06, subclass 01, protocol 01 takes the WPD class name; every other interface here is
  // "USB".
  node.className = (cls == 0x06 && sub == 0x01 && prot == 0x01) ? "WPD" : "USB";
  const char* driver = udev_device_get_driver(intf);
  setDriverState(node, driver != nullptr, driver);
  return node;
}

class UdevWatch;

class UdevDeviceTree final : public DeviceTree {
 public:
  // The context is made once; if udev_new fails, listNodes reports the current errno and
  // hasPendingInstalls answers false.
  UdevDeviceTree() : udev_(udev_new()) {}

  DeviceError listNodes(std::vector<DeviceNode>& out) override {
    out.clear();
    if (!udev_) return errnoError("udev_new failed", errno);
    UdevPtr<udev_enumerate> en(udev_enumerate_new(udev_.get()));
    if (!en) return errnoError("udev_enumerate_new failed", errno);
    if (int r = udev_enumerate_add_match_subsystem(en.get(), "usb"); r < 0)
      return errnoError("udev_enumerate_add_match_subsystem failed", -r);
    if (int r = udev_enumerate_scan_devices(en.get()); r < 0)
      return errnoError("udev_enumerate_scan_devices failed", -r);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
      UdevPtr<udev_device> dev(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
      if (!dev) continue;  // gone since the scan
      const char* type = udev_device_get_devtype(dev.get());
      if (!type) continue;
      if (std::strcmp(type, "usb_device") == 0) {
        out.push_back(deviceNode(dev.get()));
      } else if (std::strcmp(type, "usb_interface") == 0) {
        // The parent is owned by dev, so it is not wrapped and is used only while dev lives.
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
        if (parent) out.push_back(interfaceNode(dev.get(), parent));
      }
    }
    return {};
  }

  bool hasPendingInstalls() override {
    if (!udev_) return false;
    UdevPtr<udev_queue> q(udev_queue_new(udev_.get()));
    // Installs count as pending while udev's event queue is not empty; a queue that cannot be made
    // counts as none.
    return q && udev_queue_get_queue_is_empty(q.get()) == 0;
  }

  std::unique_ptr<DeviceWatch> watch(std::function<void()> onChange) override;

 private:
  UdevPtr<udev> udev_;
};

// Wakes on every uevent of the usb subsystem. Where no udev daemon runs (so
// no events are sent), it also compares the tree every two seconds.
class UdevWatch final : public DeviceWatch {
 public:
  // The watch keeps its own udev context and monitor, apart from tree_, which only serves polling
  // snapshots.
  explicit UdevWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    udev_.reset(udev_new());
    if (udev_) {
      monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
      // A monitor that cannot be filtered or enabled is dropped, which turns on polling.
      if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", nullptr) < 0 ||
                       udev_monitor_enable_receiving(monitor_.get()) < 0))
        monitor_.reset();
    }
    // Polling runs when the udev daemon's control socket is missing or there is no monitor.
    polling_ = access("/run/udev/control", F_OK) != 0 || !monitor_;
    // The first snapshot is the baseline, so only later differences raise onChange.
    if (polling_) snapshot(last_);
    // Without the eventfd no thread runs, ok() is false and watch returns null.
    if (stopFd_ >= 0) thread_ = std::thread([this] { run(); });
  }

  ~UdevWatch() override {
    uint64_t one = 1;
    // Writing to the eventfd wakes poll in run, which then returns; the fd is closed only after
    // the join.
    if (stopFd_ >= 0) (void)!write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (stopFd_ >= 0) close(stopFd_);
  }

  bool ok() const { return stopFd_ >= 0; }

 private:
  // One line per node, "instanceId|installState|configFlags", with absent values as 4294967295, so
  // a driver change on a present node also counts; a failed listing gives empty text.
  void snapshot(std::string& out) {
    std::vector<DeviceNode> nodes;
    tree_.listNodes(nodes);
    out.clear();
    for (const DeviceNode& n : nodes)
      out += n.instanceId + '|' + std::to_string(n.installState.value_or(~0u)) + '|' +
             std::to_string(n.configFlags.value_or(~0u)) + '\n';
  }

  void run() {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1, POLLIN, 0}};
    const int nfds = monitor_ ? 2 : 1;
    auto nextPoll = std::chrono::steady_clock::now() + kPollInterval;
    for (;;) {
      // Without polling, poll waits only for an event or the stop signal; with it, the timeout is
      // the time left to the next snapshot, never below 0.
      int timeoutMs = -1;
      if (polling_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      int r = poll(fds, nfds, timeoutMs);
      // An interrupted poll just loops; any other failure ends the thread, and no more changes are
      // reported.
      if (r < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      bool changed = false;
      if (nfds > 1 && (fds[1].revents & POLLIN)) {
        // Drain every queued event; one wake-up is enough for all of them.
        while (udev_device* d = udev_monitor_receive_device(monitor_.get())) {
          udev_device_unref(d);
          changed = true;
        }
      }
      if (polling_ && std::chrono::steady_clock::now() >= nextPoll) {
        // The next snapshot is timed from now, so a late wake-up does not make snapshots pile up.
        nextPoll = std::chrono::steady_clock::now() + kPollInterval;
        std::string now;
        snapshot(now);
        if (now != last_) {
          last_ = std::move(now);
          changed = true;
        }
      }
      // One callback per wake, however many events or differences caused it.
      if (changed) onChange_();
    }
  }

  static constexpr std::chrono::milliseconds kPollInterval{2000};
  std::function<void()> onChange_;
  UdevDeviceTree tree_;
  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
  int stopFd_ = -1;
  bool polling_ = false;
  std::string last_;
  std::thread thread_;
};

std::unique_ptr<DeviceWatch> UdevDeviceTree::watch(std::function<void()> onChange) {
  auto w = std::make_unique<UdevWatch>(std::move(onChange));
  if (!w->ok()) return nullptr;
  return w;
}

}  // namespace

std::unique_ptr<DeviceTree> makeUdevDeviceTree() { return std::make_unique<UdevDeviceTree>(); }

}  // namespace devices
