// scripts/run's trial controls, run as a user runs them from another
// terminal, against trial folders under a temporary base.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

class RunScriptTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : locks_) close(fd);
  }

  // A trial folder as scripts/run --trial leaves it while it runs: the phone
  // plugged in, and the lock on "running" held (here by this test).
  fs::path startTrial(const std::string& name, fs::file_time_type startedAt) {
    const fs::path folder = base_.path() / ("tarvio-trial." + name);
    fs::create_directories(folder);
    EXPECT_EQ(trialTool({"plug", folder.string()}).exitCode, 0);
    const fs::path running = folder / "running";
    const int fd = open(running.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    locks_.push_back(fd);
    fs::last_write_time(running, startedAt);
    return folder;
  }

  static testsupport::ChildRun trialTool(std::vector<std::string> args) {
    args.insert(args.begin(), (testsupport::binDir() / "tarvio-trial").string());
    return testsupport::runChild(args);
  }
  static testsupport::ChildRun runScript(std::vector<std::string> args) {
    args.insert(args.begin(), (testsupport::sourceDir() / "scripts" / "run").string());
    return testsupport::runChild(args);
  }

  testsupport::TempDir base_;
  ScopedEnv tmp_{"TMPDIR", base_.str()};
  ScopedEnv build_{"TARVIO_RUN_BUILD_DIR", testsupport::binDir().parent_path().string()};
  std::vector<int> locks_;
};

// --unplug without a folder acts on the trial started last, even when an
// older trial's folder changed later (its phone's records were rewritten).
TEST_F(RunScriptTest, UnplugActsOnTheTrialStartedLast) {
  const auto now = fs::file_time_type::clock::now();
  const fs::path older = startTrial("older", now - std::chrono::minutes(10));
  const fs::path newer = startTrial("newer", now - std::chrono::minutes(5));
  fs::last_write_time(older, now + std::chrono::seconds(30));
  const std::string plugged = testsupport::readFile(older / "devices.json");
  ASSERT_EQ(testsupport::readFile(newer / "devices.json"), plugged);

  const auto r = runScript({"--trial", "--unplug"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(newer.string()), std::string::npos) << r.out;
  EXPECT_NE(testsupport::readFile(newer / "devices.json"), plugged);
  EXPECT_EQ(testsupport::readFile(older / "devices.json"), plugged);
}

}  // namespace
