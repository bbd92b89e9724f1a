// The libudev device tree under umockdev. umockdev works by preloading its
// library, so each test here re-runs itself under umockdev-wrapper and skips
// when that cannot run.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/devices/DeviceTree.h"
#include "support/WaitFor.h"

#ifdef TARVIO_HAVE_UMOCKDEV
#include <umockdev.h>
#endif

extern char** environ;

namespace {

using devices::DeviceNode;

#ifdef TARVIO_HAVE_UMOCKDEV

struct ChildResult {
  bool started = false;
  int status = -1;
  std::string output;
};

// Runs this test again inside umockdev-wrapper and collects its output.
ChildResult runUnderUmockdev() {
  ChildResult r;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return r;
  self.resize(static_cast<size_t>(n));

  // The preloaded library comes before the sanitizer runtime in the child.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0 &&
        std::strncmp(*e, "TARVIO_UMOCKDEV_CHILD=", 22) != 0)
      env.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back("TARVIO_UMOCKDEV_CHILD=1");
  // glib keeps a few allocations for the process's lifetime.
  const std::string supp = (std::filesystem::temp_directory_path() /
                            ("tarvio-umockdev-lsan-" + std::to_string(getpid()) + ".supp")).string();
  std::ofstream(supp) << "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libumockdev\n";
  env.push_back("LSAN_OPTIONS=suppressions=" + supp);
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::string wrapper = "umockdev-wrapper";
  std::vector<char*> argv = {wrapper.data(), self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, wrapper.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    std::filesystem::remove(supp);
    return r;
  }
  r.started = true;
  char buf[4096];
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  waitpid(pid, &r.status, 0);
  std::filesystem::remove(supp);
  return r;
}

// In the parent: runs the child and checks its result; returns a reason to
// skip when umockdev cannot run here.
std::string delegateToUmockdev() {
  ChildResult r = runUnderUmockdev();
  if (!r.started) return "umockdev-wrapper could not be started; the libudev tree is not tested here";
  if (r.output.find("[  SKIPPED ]") != std::string::npos) return "skipped under umockdev:\n" + r.output;
  bool passed = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 &&
                r.output.find("[  PASSED  ] 1 test") != std::string::npos;
  if (!passed && r.output.find("[==========]") == std::string::npos)
    return "umockdev cannot run here: " + r.output.substr(0, 400);
  EXPECT_TRUE(passed) << "under umockdev:\n" << r.output;
  return {};
}

// Whether this process is the child, with the preload library in place.
// (umockdev_in_mock_environment() does not report it reliably.)
bool isUmockdevChild() { return std::getenv("TARVIO_UMOCKDEV_CHILD") != nullptr; }
bool preloadActive() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

// The test body runs only in the child, inside the mock environment.
#define RUN_UNDER_UMOCKDEV()                                  \
  do {                                                        \
    if (isUmockdevChild()) {                                  \
      if (!preloadActive()) GTEST_SKIP() << "umockdev preload library not loaded"; \
      break;                                                  \
    }                                                         \
    {                                                         \
      std::string skip = delegateToUmockdev();                \
      if (!skip.empty()) GTEST_SKIP() << skip;                \
      return;                                                 \
    }                                                         \
  } while (0)

struct Testbed {
  Testbed() : tb(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(tb); }
  std::string root() const {
    gchar* d = umockdev_testbed_get_root_dir(tb);
    std::string s(d);
    g_free(d);
    return s;
  }
  UMockdevTestbed* tb;
};

// A phone with a composite USB device, an MTP interface and the debug interface.
std::string addPhone(Testbed& t, const char* name, const char* serial, const char* devnum, bool deviceFile) {
  std::string devname = std::string("/dev/bus/usb/001/") + devnum;
  gchar* dev = umockdev_testbed_add_device(
      t.tb, "usb", name, nullptr, "idVendor", "04e8", "idProduct", "6860", "serial", serial, "bDeviceClass", "00",
      "bDeviceSubClass", "00", "bDeviceProtocol", "00", "busnum", "1", "devnum", devnum, nullptr, "DEVTYPE",
      "usb_device", "DRIVER", "usb", deviceFile ? "DEVNAME" : nullptr, devname.c_str(), nullptr);
  std::string mtp = std::string(name) + ":1.0", adb = std::string(name) + ":1.1";
  gchar* i0 = umockdev_testbed_add_device(t.tb, "usb", mtp.c_str(), dev, "bInterfaceNumber", "00", "bInterfaceClass",
                                          "06", "bInterfaceSubClass", "01", "bInterfaceProtocol", "01", nullptr,
                                          "DEVTYPE", "usb_interface", nullptr);
  gchar* i1 = umockdev_testbed_add_device(t.tb, "usb", adb.c_str(), dev, "bInterfaceNumber", "01", "bInterfaceClass",
                                          "ff", "bInterfaceSubClass", "42", "bInterfaceProtocol", "01", nullptr,
                                          "DEVTYPE", "usb_interface", nullptr);
  std::string path = dev;
  g_free(dev);
  // The kernel binds the generic "usb" driver to every USB device; the device
  // file is what the debug interface's driver state depends on.
  namespace fs = std::filesystem;
  fs::create_directories(t.root() + "/sys/bus/usb/drivers/usb");
  fs::create_directory_symlink(t.root() + "/sys/bus/usb/drivers/usb", t.root() + path + "/driver");
  if (deviceFile) {
    fs::create_directories(t.root() + "/dev/bus/usb/001");
    std::ofstream(t.root() + devname).put('\0');
  }
  g_free(i0);
  g_free(i1);
  return path;
}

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

TEST(UdevDeviceTree, AddEventReachesTheWatch) {
  RUN_UNDER_UMOCKDEV();
  Testbed t;
  std::string phone = addPhone(t, "1-1", "R58M12345AB", "002", true);
  auto tree = devices::makeUdevDeviceTree();
  std::atomic<int> calls{0};
  auto watch = tree->watch([&] { ++calls; });
  ASSERT_NE(watch, nullptr);
  // The monitor receives from the moment watch() returns. An event for a
  // device that is already there: only the monitor can see it.
  umockdev_testbed_uevent(t.tb, phone.c_str(), "add");
  EXPECT_TRUE(testsupport::waitFor([&] { return calls > 0; }));
  watch.reset();  // stops and joins; no call after this
}

#else

TEST(UdevDeviceTree, NeedsUmockdev) { GTEST_SKIP() << "built without umockdev; the libudev tree is not tested"; }

#endif

}  // namespace
