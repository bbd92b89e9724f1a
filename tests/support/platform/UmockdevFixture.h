#pragma once
// Runs a test of the libudev device tree inside umockdev's mock environment.
// umockdev works by preloading its library, so a test that starts with
// RUN_UNDER_UMOCKDEV() re-runs itself under umockdev-wrapper (as a child
// process) and skips when that cannot run; the body runs only in the child.

#ifdef TARVIO_HAVE_UMOCKDEV

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace umockdevrun {

struct ChildResult {
  bool started = false;
  int status = -1;
  std::string output;
};

// Runs this test again inside umockdev-wrapper and collects its output.
inline ChildResult runUnderUmockdev() {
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
inline std::string delegateToUmockdev() {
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
inline bool isUmockdevChild() { return std::getenv("TARVIO_UMOCKDEV_CHILD") != nullptr; }
inline bool preloadActive() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

// The test body runs only in the child, inside the mock environment.
#define RUN_UNDER_UMOCKDEV()                                  \
  do {                                                        \
    if (umockdevrun::isUmockdevChild()) {                                  \
      if (!umockdevrun::preloadActive()) GTEST_SKIP() << "umockdev preload library not loaded"; \
      break;                                                  \
    }                                                         \
    {                                                         \
      std::string skip = umockdevrun::delegateToUmockdev();                \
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
inline std::string addPhone(Testbed& t, const char* name, const char* serial, const char* devnum, bool deviceFile) {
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

}  // namespace umockdevrun

#endif
