#pragma once
// Child processes: the stand-in for CreateProcessW with pipes and for
// ShellExecute(Ex). Programs are started with posix_spawn from an argument
// vector: never through a shell and never cut, so no argument can change what
// runs.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/uClock.h"

namespace win {

enum class ProcessEnd {
  NotStarted,  // spawn failed; code holds the errno (ENOENT for a missing program)
  Exited,      // code holds the exit status
  Signalled,   // code holds the signal number
  TimedOut,    // still running at the time-out: its process group was killed and it was reaped
  Stopped,     // the stop flag was set: its process group was killed and it was reaped (or it never started)
  OutputLimit, // it wrote more than the output limit: output holds the first bytes up to the limit, and
               // its process group was killed and it was reaped (if it was still running)
};

struct CapturedRun {
  ProcessEnd end = ProcessEnd::NotStarted;
  int code = 0;
  std::string output;  // standard output and standard error as written; zero bytes kept
};

// The most output runCaptured keeps by default: far above what the debug
// bridge or netstat print, far below what a child gone wild can write.
constexpr size_t kDefaultOutputLimit = 8u << 20;

// Runs argv[0] (looked up in PATH when it holds no '/') with argv, in its own
// process group, with standard input from /dev/null and standard output and
// standard error on one close-on-exec pipe. Returns once the child has ended:
// everything it wrote is collected even when a process it started (a daemon)
// keeps the pipe open. At the time-out, once *stop (when given) is true, or
// once it has written more than outputLimit bytes, the child's whole process
// group is killed and the child reaped. With *stop already true nothing is
// started. A stop set through requestStop is seen at once. Never throws.
CapturedRun runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* stop = nullptr, size_t outputLimit = kDefaultOutputLimit);

struct WaitedRun {
  int error = 0;          // errno of a failed start, 0 when started
  bool finished = false;  // ended within the wait
  int exitCode = -1;      // exit status (128 + signal when killed), when finished
};

// Starts argv with its standard streams on /dev/null in workDir (empty: the
// caller's folder) and waits up to `wait` on `clock` for its end, or until
// *stop (when given) becomes true, calling whileWaiting (when given) at least
// every 100 ms. A child still running then is left running; the process's
// child reaper collects it when it ends. With *stop already true nothing is
// started (error ECANCELED).
WaitedRun startAndWait(const std::vector<std::string>& argv, const std::string& workDir,
                       std::chrono::milliseconds wait, Clock& clock, const std::atomic<bool>* stop = nullptr,
                       const std::function<void()>& whileWaiting = {});

// Starts argv in a session of its own with its standard streams on /dev/null
// and returns at once: 0, or the errno of a failed start. The child reaper
// collects the child when it ends.
int startDetached(const std::vector<std::string>& argv);

// argv run through pkexec (the graphical elevation prompt). pkexec exits with
// 126 when the user dismissed the prompt and 127 when authorisation failed.
std::vector<std::string> elevatedCommand(const std::vector<std::string>& argv);
constexpr int kElevationDismissed = 126;
constexpr int kElevationRefused = 127;

// argv as one line for logs: arguments holding blanks or quotes are quoted.
std::string commandLineText(const std::vector<std::string>& argv);

}  // namespace win
