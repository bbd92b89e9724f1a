// The child-process stand-in: how each way a child can end is reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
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
// much the writers got out before the limit depends on the machine's load.)
TEST(WinProcess, TimeLimitHoldsWhileTheChildWritesWithoutPause) {
  win::CapturedRun r = win::runCaptured({"/bin/sh", "-c", "yes & yes & exec yes"}, milliseconds(200));
  EXPECT_EQ(r.end, win::ProcessEnd::TimedOut) << r.output.size() << " bytes read";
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

TEST(WinProcess, StartAndWaitLeavesALongRunnerRunning) {
  testsupport::TempDir dir;
  const auto pidFile = dir / "pid";
  win::WaitedRun r = win::startAndWait({"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"},
                                       dir.str(), milliseconds(300));
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(r.finished);
  pid_t pid = 0;
  ASSERT_TRUE(testsupport::waitFor([&] { return std::ifstream(pidFile) >> pid && pid > 0; }));
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);

  win::WaitedRun quick = win::startAndWait({"/bin/sh", "-c", "exit 4"}, "", testsupport::kLongLimit);
  EXPECT_TRUE(quick.finished);
  EXPECT_EQ(quick.exitCode, 4);
  EXPECT_EQ(win::startAndWait({"/nonexistent/program"}, "", milliseconds(100)).error, ENOENT);
}

TEST(WinProcess, CommandLineTextQuotesWhatNeedsIt) {
  EXPECT_EQ(win::commandLineText({"adb", "-s", "AB12", "shell", "getprop"}), "adb -s AB12 shell getprop");
  EXPECT_EQ(win::commandLineText({"a b", "", "say \"hi\"", "$HOME"}), "\"a b\" \"\" \"say \\\"hi\\\"\" \"\\$HOME\"");
  EXPECT_EQ(win::elevatedCommand({"/opt/x/USBDrivers", "/VERYSILENT"}),
            (std::vector<std::string>{"pkexec", "/opt/x/USBDrivers", "/VERYSILENT"}));
}
