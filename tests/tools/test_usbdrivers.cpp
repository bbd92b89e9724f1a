// The driver helper script, run from the tool folder of the build tree with
// its rules folder and udev tool pointed into a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

class UsbDriversTest : public ::testing::Test {
 protected:
  void fakeUdevadm(int exitCode) {
    testsupport::writeFile(udevadm_, "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "udevadm.log").string() +
                                         "'\nexit " + std::to_string(exitCode) + "\n");
    chmod(udevadm_.c_str(), 0755);
  }
  // The helper with the argument list the connection window passes, or another.
  testsupport::ChildRun run(std::vector<std::string> args = {"/VERYSILENT"}) {
    args.insert(args.begin(), (testsupport::binDir() / "bin" / "USBDrivers").string());
    return testsupport::runChild(args);
  }
  std::string rule() const { return testsupport::readFile(dir_ / "rules" / "51-tarvio-android.rules"); }

  TempDir dir_;
  std::filesystem::path udevadm_ = dir_ / "udevadm";
  ScopedEnv rules_{"TARVIO_UDEV_RULES_DIR", (dir_ / "rules").string()};
  ScopedEnv tool_{"TARVIO_UDEVADM", udevadm_.string()};
};

TEST_F(UsbDriversTest, InstallsTheRuleAndReloadsUdev) {
  fakeUdevadm(0);
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(rule().find(R"(ENV{ID_USB_INTERFACES}=="*:ff4201:*", MODE="0660", GROUP="plugdev", TAG+="uaccess")"),
            std::string::npos);
  EXPECT_EQ(testsupport::readFile(dir_ / "udevadm.log"),
            "control --reload-rules\ntrigger --subsystem-match=usb --action=change\nsettle --timeout=10\n");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "rules" / "51-tarvio-android.rules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Running it again replaces the rule instead of adding a second one.
  EXPECT_EQ(run().exitCode, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "rules"), {}), 1);
}

TEST_F(UsbDriversTest, ReportsAFailedReloadAndAnUnwritableFolder) {
  fakeUdevadm(1);
  EXPECT_EQ(run().exitCode, 3);
  EXPECT_FALSE(rule().empty());

  testsupport::writeFile(dir_ / "file", "x");
  ScopedEnv blocked("TARVIO_UDEV_RULES_DIR", (dir_ / "file" / "rules").string());
  auto r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("cannot write"), std::string::npos);
}

// Only the connection window's call installs: any other argument list prints
// the usage and exits 2 without writing a rule or touching udev. (The rules
// folder points into the test's folder all the same, so a helper that wrote
// anyway could never reach /etc.)
TEST_F(UsbDriversTest, AnyOtherArgumentListIsRefusedWithoutWriting) {
  fakeUdevadm(0);
  const std::vector<std::vector<std::string>> refused = {
      {}, {"--help"}, {"-h"}, {"/verysilent"}, {"/VERYSILENT", "--help"}, {"--help", "/VERYSILENT"}, {""},
  };
  for (const auto& args : refused) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("usage: USBDrivers /VERYSILENT"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rules"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "udevadm.log"));
  }
}

}  // namespace
