// The program's tool folder in this build tree, made as in every tree that
// builds the program: the debug bridge answers and the driver helper is
// there. Only "adb version" is run, which starts no bridge server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/ChildRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolFolder, HoldsTheDebugBridgeAndTheDriverHelper) {
  const fs::path folder = testsupport::binDir() / "bin";
  const fs::path adb = folder / "adb";
  ASSERT_TRUE(fs::exists(adb)) << adb.string()
                               << " is missing: configure found no adb on the PATH (scripts/setup installs it)";
  const testsupport::ChildRun version = testsupport::runChild({adb.string(), "version"});
  EXPECT_EQ(version.exitCode, 0) << version.out;
  EXPECT_NE(version.out.find("Android Debug Bridge version"), std::string::npos) << version.out;

  EXPECT_EQ(::access((folder / "USBDrivers").c_str(), X_OK), 0) << (folder / "USBDrivers").string();
  // The companion apps are not part of this project.
  for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) EXPECT_FALSE(fs::exists(folder / apk)) << apk;
}

}  // namespace
