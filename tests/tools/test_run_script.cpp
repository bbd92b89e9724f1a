// scripts/run as a user runs it: its arguments, two starts of the program of
// this tree, and the trial controls from another terminal, against trial
// folders under a temporary base.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/uGlobalInit.h"
#include "core/uGlobalMessages.h"
#include "platform/win/Activation.h"
#include "support/ChildRun.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;

// What scripts/run says after a start that found the program running.
constexpr const char* kAlreadyRunning = "run: Tarvio-Sync is already running";

// The child of that process with that command name; 0 when it has none.
pid_t childNamed(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) return std::atoi(stat.c_str());
  }
  return 0;
}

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
  static std::string script() { return (testsupport::sourceDir() / "scripts" / "run").string(); }
  static testsupport::ChildRun runScript(std::vector<std::string> args) {
    args.insert(args.begin(), script());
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

// Help and arguments the script does not know: the usage, exit code 2, and
// nothing built or started.
TEST_F(RunScriptTest, HelpAndUnknownArgumentsPrintTheUsage) {
  const fs::path buildDir = base_.path() / "build";
  ScopedEnv build("TARVIO_RUN_BUILD_DIR", buildDir.string());
  const std::vector<std::vector<std::string>> cases = {{"--help"},    {"-h"},        {"--trial", "--help"},
                                                        {"--bogus"},   {"-m", "-x"},  {"somewhere"},
                                                        {"--trial", "--plug", "a", "b"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const auto r = runScript(args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("scripts/run --trial --unplug | --plug [FOLDER]"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(buildDir));
}

// A second start while the program runs brings the running one to the front
// and says so. The first start does not say it when its program ends, though
// the second start's line is in the log they share.
TEST_F(RunScriptTest, OnlyTheSecondStartSaysAlreadyRunning) {
  testsupport::IsolatedEnv iso;
  testsupport::writeFile(iso.dir() / "devices.json", R"({"pending_installs":false,"nodes":[]})");
  ScopedEnv tree("TARVIO_DEVICE_TREE", (iso.dir() / "devices.json").string());
  ScopedEnv noUpdate("TARVIO_UPDATE_URL", std::nullopt);
  // A display is named, so the script starts no Xvfb; Qt draws offscreen.
  ScopedEnv display("DISPLAY", ":0");
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

  testsupport::RunningChild first({script()}, iso.dir() / "first.out");
  ASSERT_TRUE(first.started());
  // Ready once its application window answers; the script may build first.
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  while (win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_SHOW_MAIN, 0, 0, 10s) !=
         win::SendResult::Answered) {
    ASSERT_TRUE(first.running()) << first.output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first.output();
    std::this_thread::sleep_for(50ms);
  }

  const auto second = runScript({});
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_NE(second.out.find(kAlreadyRunning), std::string::npos) << second.out;

  // The first program ends; its script ends with it.
  const pid_t program = childNamed(first.pid(), "TarvioSync64");
  ASSERT_GT(program, 0) << first.output();
  kill(program, SIGTERM);
  ASSERT_TRUE(first.waitEnd(60s)) << first.output();
  EXPECT_EQ(first.output().find(kAlreadyRunning), std::string::npos) << first.output();
  // The programs' output still reaches the log.
  const std::string log = testsupport::readFile(iso.dataHome() / "Tarvio-Sync" / "tarvio-sync.log");
  EXPECT_NE(log.find("Tarvio-Sync is already running: the running copy was brought to the front."),
            std::string::npos)
      << log;
}

}  // namespace
