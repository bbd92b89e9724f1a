// The child-process stand-in: how each way a child can end is reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/Process.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

using std::chrono::milliseconds;

TEST(WinProcess, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    win::ProcessEnd end;
    int code;
    std::string output;
    milliseconds limit = testsupport::kLongLimit;
  } cases[] = {
      {{"/bin/sh", "-c", "echo hi; exit 3"}, win::ProcessEnd::Exited, 3, "hi\n"},
      {{"/bin/sh", "-c", "echo bye; kill -TERM $$"}, win::ProcessEnd::Signalled, SIGTERM, "bye\n"},
      // The child writes before it sleeps; the time-out comes after the line.
      {{"/bin/sh", "-c", "echo slow; exec sleep 30"}, win::ProcessEnd::TimedOut, 0, "slow\n", milliseconds(2000)},
      {{"/nonexistent/program"}, win::ProcessEnd::NotStarted, ENOENT, ""},
      {{}, win::ProcessEnd::NotStarted, ENOENT, ""},
  };
  for (const auto& c : cases) {
    win::CapturedRun r = win::runCaptured(c.argv, c.limit);
    EXPECT_EQ(r.end, c.end) << win::commandLineText(c.argv);
    EXPECT_EQ(r.code, c.code) << win::commandLineText(c.argv);
    EXPECT_EQ(r.output, c.output) << win::commandLineText(c.argv);
  }
}

// Writers that never pause must not keep the capture reading past its limit:
// a reader that only stops when the pipe runs dry never returns here. (How
// much the writers got out before the limit depends on the machine's load: an
// idle machine fills the output limit first, which ends the capture as well.)
TEST(WinProcess, TimeLimitHoldsWhileTheChildWritesWithoutPause) {
  win::CapturedRun r = win::runCaptured({"/bin/sh", "-c", "yes & yes & exec yes"}, milliseconds(200));
  EXPECT_TRUE(r.end == win::ProcessEnd::TimedOut || r.end == win::ProcessEnd::OutputLimit)
      << static_cast<int>(r.end) << ", " << r.output.size() << " bytes read";
}

TEST(WinProcess, ChildStartsWithDefaultSignalHandling) {
  // A host that ignores SIGPIPE (as many do) must not pass that on.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  win::CapturedRun r = win::runCaptured({"/bin/sh", "-c", "grep SigIgn /proc/self/status"}, testsupport::kLongLimit);
  sigaction(SIGPIPE, &old, nullptr);
  // SIGPIPE is signal 13: bit 0x1000 of the ignored mask.
  ASSERT_EQ(r.output.rfind("SigIgn:", 0), 0u);
  unsigned long long mask = std::stoull(r.output.substr(7), nullptr, 16);
  EXPECT_EQ(mask & 0x1000ULL, 0u);
}

namespace {

// Looks at pred until it holds, for at most 10 s.
template <typename Pred>
bool holdsSoon(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(milliseconds(20));
  return pred();
}

// True once the process is gone: ended and reaped by its parent (no zombie).
bool reapedSoon(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return holdsSoon([&] { return ::access(proc.c_str(), F_OK) != 0; });
}

// The pid a child script wrote into file (the script writes it first), 0 when none came.
pid_t pidFrom(const std::filesystem::path& file) {
  pid_t pid = 0;
  holdsSoon([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

std::vector<std::string> longRunner(const std::filesystem::path& pidFile) {
  return {"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"};
}

}  // namespace

// A child still running at the end of the wait is left running; the reaper
// collects it once it ends, so no zombie stays behind.
TEST(WinProcess, StartAndWaitLeavesALongRunnerRunning) {
  testsupport::TempDir dir;
  // The wait ends on the clock, long before the child would.
  win::WaitedRun r = win::startAndWait(longRunner(dir / "pid"), dir.str(), milliseconds(300), Clock::real());
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(r.finished);
  const pid_t pid = pidFrom(dir / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(reapedSoon(pid));

  win::WaitedRun quick = win::startAndWait({"/bin/sh", "-c", "exit 4"}, "", testsupport::kLongLimit, Clock::real());
  EXPECT_TRUE(quick.finished);
  EXPECT_EQ(quick.exitCode, 4);
  EXPECT_EQ(win::startAndWait({"/nonexistent/program"}, "", milliseconds(100), Clock::real()).error, ENOENT);
}

// The wait runs on the caller's clock and ends on its stop flag: a 60 s wait
// on virtual time, or one whose stop flag is set, ends without waiting for
// the child.
TEST(WinProcess, StartAndWaitRunsOnTheClockAndStops) {
  testsupport::TempDir dir;
  std::atomic<bool> stop{false};
  VirtualClock virtualTime;
  int calls = 0;
  win::WaitedRun r =
      win::startAndWait(longRunner(dir / "a"), "", milliseconds(60000), virtualTime, &stop, [&] { ++calls; });
  EXPECT_FALSE(r.finished);
  EXPECT_GE(virtualTime.elapsed(), milliseconds(60000));
  for (auto d : virtualTime.sleeps()) EXPECT_LE(d, milliseconds(100));
  EXPECT_GT(calls, 0);

  // Stopped while it waits: it returns, the child runs on.
  std::thread stopper([&] {
    if (pidFrom(dir / "b") > 0) requestStop(stop);
  });
  win::WaitedRun stopped = win::startAndWait(longRunner(dir / "b"), "", milliseconds(60000), Clock::real(), &stop);
  stopper.join();
  EXPECT_EQ(stopped.error, 0);
  EXPECT_FALSE(stopped.finished);

  // Stopped before: nothing is started (no installer prompt after the window closed).
  win::WaitedRun never = win::startAndWait(longRunner(dir / "c"), "", milliseconds(60000), Clock::real(), &stop);
  EXPECT_EQ(never.error, ECANCELED);
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));

  for (const char* name : {"a", "b"}) {
    const pid_t pid = pidFrom(dir / name);
    ASSERT_GT(pid, 0) << name;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(reapedSoon(pid)) << name;
  }
}

// A capture ends on its stop flag (the child's group killed and reaped) and
// at its output limit (the output cut there, a child still writing ended).
TEST(WinProcess, CaptureEndsOnStopAndAtTheOutputLimit) {
  testsupport::TempDir dir;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    if (pidFrom(dir / "running") > 0) requestStop(stop);
  });
  win::CapturedRun stopped = win::runCaptured(longRunner(dir / "running"), testsupport::kLongLimit, &stop);
  stopper.join();
  EXPECT_EQ(stopped.end, win::ProcessEnd::Stopped);
  EXPECT_TRUE(reapedSoon(pidFrom(dir / "running")));

  win::CapturedRun never = win::runCaptured(longRunner(dir / "never"), testsupport::kLongLimit, &stop);
  EXPECT_EQ(never.end, win::ProcessEnd::Stopped);
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));

  struct Case {
    const char* script;
  } cases[] = {{"head -c 5000 /dev/zero"}, {"exec yes"}};
  for (const auto& c : cases) {
    win::CapturedRun r = win::runCaptured({"/bin/sh", "-c", c.script}, testsupport::kLongLimit, nullptr, 1000);
    EXPECT_EQ(r.end, win::ProcessEnd::OutputLimit) << c.script;
    EXPECT_EQ(r.output.size(), 1000u) << c.script;
  }
}

TEST(WinProcess, StartDetachedChildIsReaped) {
  testsupport::TempDir dir;
  const auto pidFile = dir / "pid";
  ASSERT_EQ(win::startDetached({"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'"}), 0);
  const pid_t pid = pidFrom(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(reapedSoon(pid));
}

TEST(WinProcess, CommandLineTextQuotesWhatNeedsIt) {
  EXPECT_EQ(win::commandLineText({"adb", "-s", "AB12", "shell", "getprop"}), "adb -s AB12 shell getprop");
  EXPECT_EQ(win::commandLineText({"a b", "", "say \"hi\"", "$HOME"}), "\"a b\" \"\" \"say \\\"hi\\\"\" \"\\$HOME\"");
  EXPECT_EQ(win::elevatedCommand({"/opt/x/USBDrivers", "/VERYSILENT"}),
            (std::vector<std::string>{"pkexec", "/opt/x/USBDrivers", "/VERYSILENT"}));
}
