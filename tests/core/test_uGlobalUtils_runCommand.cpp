// runCommand and the other process functions against real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/BusFixture.h"
#include "core/uGlobalUtils.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

using testsupport::TempDir;

namespace {

// Runs the script through /bin/sh -c; unless a time-out is given, -1 is passed.
std::string sh(const std::string& script, int timeoutMs = -1) {
  return TGlobalUtils::runCommand({"/bin/sh", "-c", script}, timeoutMs);
}

// Polls until the file holds a positive pid. Returns 0 if waitFor gives up.
pid_t readPid(const std::filesystem::path& p) {
  // The script writes the file before anything else it does; wait for the
  // write to land.
  pid_t pid = 0;
  testsupport::waitFor([&] {
    std::ifstream in(p);
    return in >> pid && pid > 0;
  });
  return pid > 0 ? pid : 0;
}

// True while the process exists and is not a zombie waiting for its parent.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself contain ')' or spaces, so the last ')' is searched.
  // The state letter sits two characters after it.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool goneSoon(pid_t pid) {
  return testsupport::waitFor([&] { return !running(pid); });
}

}  // namespace

TEST(RunCommand, CollectsLargeAndInterleavedOutput) {
  std::string big = sh("head -c 200000 /dev/zero | tr '\\0' x; echo; echo tail");
  // 200000 x's, then "\n" and "tail\n", makes 200006 bytes.
  ASSERT_EQ(big.size(), 200000u + 6u);
  EXPECT_EQ(big.substr(0, 3), "xxx");
  EXPECT_EQ(big.substr(big.size() - 6), "\ntail\n");

  // Standard error goes into the same stream as standard output, so lines keep the order they were
  // written.
  EXPECT_EQ(sh("echo out1; echo err1 >&2; echo out2; echo err2 >&2"), "out1\nerr1\nout2\nerr2\n");
}

TEST(RunCommand, KeepsOutputAfterZeroBytes) {
  // printf turns \000 into zero bytes; all five bytes must come back.
  EXPECT_EQ(TGlobalUtils::runCommand({"printf", "a\\000b\\000c"}), std::string("a\0b\0c", 5));
}

TEST(RunCommand, ArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  const std::string hostile = "a \"quoted\" arg; touch " + (dir / "pwned").string() + " $(id) `id` 'x'";
  std::string longArg(300, 'L');
  // Arguments are passed to exec without shell parsing. "sh" becomes $0, so $# is 3, and the empty
  // last argument shows as the final "||". The touch in hostile is printed, never run.
  EXPECT_EQ(TGlobalUtils::runCommand({"/bin/sh", "-c", "printf '%s|' \"$#\" \"$@\"", "sh", hostile, longArg, ""}),
            "3|" + hostile + "|" + longArg + "||");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(RunCommand, MissingProgramGivesEmptyText) {
  // An exec failure, an empty argv and an empty program name all give "".
  EXPECT_EQ(TGlobalUtils::runCommand({"/nonexistent/tarvio-no-such-program", "x"}), "");
  EXPECT_EQ(TGlobalUtils::runCommand({"tarvio-no-such-program-in-path"}), "");
  EXPECT_EQ(TGlobalUtils::runCommand({}), "");
  EXPECT_EQ(TGlobalUtils::runCommand({""}), "");
}

TEST(RunCommand, StdinIsEmpty) {
  // A child reading standard input sees its end at once instead of hanging.
  EXPECT_EQ(sh("cat; echo after", 10000), "after\n");
}

TEST(RunCommand, TimeOutKillsTheChildAndWhatItStarted) {
  TempDir dir;
  const auto childPid = dir / "child.pid";
  const auto grandPid = dir / "grand.pid";
  // The script records its pid, starts a background sleep and records its pid, prints, then
  // replaces itself with sleep. At the 500 ms time-out both must die and the child must be reaped.
  std::string script = "echo $$ > '" + childPid.string() + "'; sleep 60 & echo $! > '" + grandPid.string() +
                       "'; echo started; exec sleep 60";
  std::string out = sh(script, 500);
  EXPECT_EQ(out, "started\n");
  pid_t child = readPid(childPid);
  pid_t grand = readPid(grandPid);
  ASSERT_GT(child, 0);
  ASSERT_GT(grand, 0);
  // The child was reaped by runCommand: no process and no zombie remain.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child)));
  EXPECT_TRUE(goneSoon(grand));
}

TEST(RunCommand, DaemonKeepingThePipeOpenDoesNotHoldTheCaller) {
  TempDir dir;
  const auto daemonPid = dir / "daemon.pid";
  // The background sleep inherits the output pipe and keeps it open after sh ends.
  std::string out = sh("echo before; sleep 60 & echo $! > '" + daemonPid.string() + "'; echo after", 5000);
  EXPECT_EQ(out, "before\nafter\n");
  pid_t daemon = readPid(daemonPid);
  ASSERT_GT(daemon, 0);
  // runCommand returned when sh ended, not at its time-out (which would have
  // killed the daemon with the process group).
  EXPECT_TRUE(running(daemon));
  ::kill(daemon, SIGKILL);
}

TEST(RunCommand, SeveralThreadsAtOnce) {
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // Six concurrent runs of about 0.2 s; each result holds only its own child's output.
    threads.emplace_back([&results, i] { results[i] = sh("echo " + std::to_string(i) + "; sleep 0.2"); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i) + "\n");
}

TEST(ExecuteAndWait, StartsInTheProgramsFolderAndMapsFailures) {
  TempDir dir;
  const auto script = dir / "installer.sh";
  testsupport::writeFile(script, "#!/bin/sh\npwd > out.txt\nprintf '%s|' \"$@\" >> out.txt\nexit 7\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The installer exits 7, yet the answer is 0, so it reports a successful start rather than the
  // exit status. Its pwd shows it ran in its own folder.
  EXPECT_EQ(TGlobalUtils::executeAndWait(script.string(), {"/VERYSILENT", "two words"}, 1, false), 0u);
  EXPECT_EQ(testsupport::readFile(dir / "out.txt"), dir.str() + "\n/VERYSILENT|two words|");

  // A missing program gives 2, with or without elevation. A file without execute permission gives
  // 5.
  EXPECT_EQ(TGlobalUtils::executeAndWait((dir / "missing").string(), {}, 1, false), 2u);
  EXPECT_EQ(TGlobalUtils::executeAndWait((dir / "missing").string(), {}, 1, true), 2u);
  testsupport::writeFile(dir / "noexec", "#!/bin/sh\n");
  EXPECT_EQ(TGlobalUtils::executeAndWait((dir / "noexec").string(), {}, 1, false), 5u);
}

TEST(ExecuteAndWait, ElevationGoesThroughPkexec) {
  TempDir dir;
  const auto fakeBin = dir / "fakebin";
  std::filesystem::create_directories(fakeBin);
  const auto pkexec = fakeBin / "pkexec";
  const auto program = dir / "program.sh";
  testsupport::writeFile(program, "#!/bin/sh\nprintf '%s|' \"$@\" > ran.txt\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The fake pkexec is first on PATH, so elevated runs go through it.
  testsupport::ScopedEnv path("PATH", fakeBin.string() + ":" + oldPath);

  struct Case {
    const char* pkexecBody;
    uint32_t expected;
  } cases[] = {
      {"exec \"$@\"", 0u},  // authorised: the program runs
      {"exit 126", 1223u},  // prompt dismissed
      {"exit 127", 5u},     // not authorised
  };
  for (const auto& c : cases) {
    testsupport::writeFile(pkexec, std::string("#!/bin/sh\n") + c.pkexecBody + "\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    EXPECT_EQ(TGlobalUtils::executeAndWait(program.string(), {"/VERYSILENT"}, 1, true), c.expected) << c.pkexecBody;
  }
  // Only the authorised case ran the program, and it got the arguments unchanged.
  EXPECT_EQ(testsupport::readFile(dir / "ran.txt"), "/VERYSILENT|");
}

TEST(ExecuteAndReturn, StartsWithoutWaiting) {
  TempDir dir;
  const auto script = dir / "other.sh";
  const auto gate = dir / "gate";
  const auto done = dir / "done";
  testsupport::writeFile(script, "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.05; done\nprintf '%s' \"$2\" > \"$3\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The child waits for the gate, so a return here proves nobody waited for it.
  EXPECT_GT(TGlobalUtils::executeAndReturn(script.string(), {gate.string(), "-m", done.string()}), 32u);
  testsupport::writeFile(gate, "");
  EXPECT_TRUE(testsupport::waitFor([&] { return !testsupport::readFile(done).empty(); }));
  EXPECT_EQ(testsupport::readFile(done), "-m");
  // A missing program gives 2 here too.
  EXPECT_EQ(TGlobalUtils::executeAndReturn((dir / "missing").string(), {}), 2u);
}

TEST(SystemLists, RunningProcessesHoldThisProcessSorted) {
  std::string list = TGlobalUtils::GetRunningProcesses();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string() + " (" +
                           std::to_string(::getpid()) + ")\r\n";
  EXPECT_NE(list.find(self), std::string::npos);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = list.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    lines.push_back(list.substr(pos, end - pos));
  }
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(),
                             [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }));
}

TEST(SystemLists, NetstatListsSockets) {
  EXPECT_NE(TGlobalUtils::GetNetstat().find("Proto"), std::string::npos);
}

namespace {
class RunCommandLog : public MainWindowTest {};
}  // namespace

TEST_F(RunCommandLog, LogsTheCommandItsOutputAndAFailedStart) {
  // Arguments holding spaces are quoted in the logged command text.
  EXPECT_EQ(TGlobalUtils::runCommand({"printf", "%s", "two words"}), "two words");
  EXPECT_EQ(TGlobalUtils::runCommand({"/nonexistent/prog", "-s", "serial"}), "");
  std::vector<std::pair<TLogLevel, std::string>> got;
  for (const auto& e : linesOf("uGlobalUtils")) got.emplace_back(e.level, e.msg);
  // A started run logs begin, exit code, result and end. A failed start replaces the exit-code
  // line with an error carrying errno 2 and its text.
  std::vector<std::pair<TLogLevel, std::string>> want = {
      {llDebug, "runCommand begin: printf %s \"two words\""},
      {llDebug, "runCommand exit code: 0, [printf %s \"two words\"]"},
      {llDebug, "runCommand result: two words"},
      {llDebug, "runCommand end: printf %s \"two words\""},
      {llDebug, "runCommand begin: /nonexistent/prog -s serial"},
      {llError, "runCommand CreateProcess error: 2 [No such file or directory], [/nonexistent/prog -s serial]"},
      {llDebug, "runCommand result: "},
      {llDebug, "runCommand end: /nonexistent/prog -s serial"},
  };
  EXPECT_EQ(got, want);
}

// Each way a started child can end gives its result and one line saying how
// it ended, under the caller's tag.
TEST_F(RunCommandLog, LogsHowTheChildEnded) {
  struct Case {
    std::string script;
    int timeoutMs;
    win::ProcessEnd end;
    int code;
    TLogLevel level;
    std::string line;
  } cases[] = {
      {"echo out; exit 3", -1, win::ProcessEnd::Exited, 3, llDebug, "runCommand exit code: 3"},
      {"echo out; kill -TERM $$", -1, win::ProcessEnd::Signalled, SIGTERM, llError,
       "runCommand killed by signal 15 [Terminated]"},
      {"echo out; exec sleep 30", 300, win::ProcessEnd::TimedOut, 0, llDebug, "runCommand timed out after 300 ms"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> argv{"/bin/sh", "-c", c.script};
    const std::string command = win::commandLineText(argv);
    const size_t before = linesOf("uCaller").size();
    // runLogged returns how the child ended, its code and output, and logs under the caller's tag.
    // Only the second line differs per ending; a signal is logged at error level with its name.
    win::CapturedRun run = TGlobalUtils::runLogged("uCaller", argv, c.timeoutMs);
    EXPECT_EQ(run.end, c.end) << c.script;
    EXPECT_EQ(run.code, c.code) << c.script;
    EXPECT_EQ(run.output, "out\n") << c.script;

    std::vector<std::pair<TLogLevel, std::string>> got;
    const auto lines = linesOf("uCaller");
    for (size_t i = before; i < lines.size(); ++i) got.emplace_back(lines[i].level, lines[i].msg);
    std::vector<std::pair<TLogLevel, std::string>> want = {
        {llDebug, "runCommand begin: " + command},
        {c.level, c.line + ", [" + command + "]"},
        {llDebug, "runCommand result: out\n"},
        {llDebug, "runCommand end: " + command},
    };
    EXPECT_EQ(got, want) << c.script;
  }
  // Nothing went under this file's own tag, so all lines follow the caller's tag.
  EXPECT_TRUE(linesOf("uGlobalUtils").empty());
}

// The whole output comes back; the log quotes a few kilobytes of it. A
// stopped run starts no child and says so.
TEST_F(RunCommandLog, ResultLineQuotesAFewKilobytesAndAStopIsLogged) {
  const std::vector<std::string> argv{"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"};
  win::CapturedRun run = TGlobalUtils::runLogged("uCaller", argv);
  EXPECT_EQ(run.output, std::string(100000, 'x'));
  std::vector<std::string> results;
  for (const auto& e : linesOf("uCaller"))
    if (e.msg.rfind("runCommand result: ", 0) == 0) results.push_back(e.msg);
  // The output is returned whole; only the logged result line is cut at kQuoteLimit.
  EXPECT_EQ(results, std::vector<std::string>{"runCommand result: " + std::string(TGlobalUtils::kQuoteLimit, 'x') +
                                             " ... [100000 bytes in all]"});

  std::atomic<bool> stop{true};
  TempDir dir;
  const std::vector<std::string> marker{"/bin/sh", "-c", "touch '" + (dir / "ran").string() + "'"};
  // With stop already set, no child starts (the marker file is absent) and the run ends as
  // Stopped.
  EXPECT_EQ(TGlobalUtils::runLogged("uStopped", marker, -1, &stop).end, win::ProcessEnd::Stopped);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  const auto lines = linesOf("uStopped");
  // The four log lines are still written, with "stopped" as the second.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].msg, "runCommand stopped, [" + win::commandLineText(marker) + "]");
}

TEST_F(RunCommandLog, ExecuteAndWaitServesMessagesWhileItWaits) {
  TempDir dir;
  const auto script = dir / "installer.sh";
  const auto gate = dir / "gate";
  // The installer waits (at most 10 s) for a gate that a worker opens only
  // after its log line has been handled on this thread.
  testsupport::writeFile(script, "#!/bin/sh\ni=0\nwhile [ ! -e gate ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                 "[ -e gate ] && echo seen > result\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The worker's log call blocks until this thread serves it. Only after that does it create the
  // gate.
  std::thread worker([&] {
    TMainLogManager::i("uTest", "from the worker");
    testsupport::writeFile(gate, "");
  });
  // executeAndWait must serve sent messages while it waits. Otherwise the worker stays blocked,
  // the gate never appears, and the script gives up after 200 × 0.05 s without writing result.
  EXPECT_EQ(TGlobalUtils::executeAndWait(script.string(), {}, 1, false), 0u);
  worker.join();
  EXPECT_EQ(testsupport::readFile(dir / "result"), "seen\n");
  EXPECT_EQ(linesOf("uTest").size(), 1u);
}
