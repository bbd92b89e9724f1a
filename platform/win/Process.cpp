#include "platform/win/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/AtomicFile.h"

extern char** environ;

namespace win {

namespace {

using SteadyClock = std::chrono::steady_clock;

using Fd = base::UniqueFd;

// posix_spawn attributes and file actions, released on scope exit.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and default handlers for the
    // signals a host program commonly blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t def;
    sigemptyset(&def);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the errno of the failed start.
  int spawn(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    posix_spawnattr_setflags(&attr, static_cast<short>(flags));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int flags;
};

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (the end is then noticed by polling waitpid).
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void streamsToDevNull(SpawnSetup& s) {
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
}

// Collects the children nobody waits for any more (an installer still running
// at the end of its wait, a detached start) as they end, so none stays a
// zombie. One thread of its own, started with the first such child: it sleeps
// on the children's pidfds and on an eventfd that wakes it for a new child or
// for the end of the program, when it is stopped and joined. A child still
// running then is left to the system.
class ChildReaper {
 public:
  static ChildReaper& instance() {
    static ChildReaper reaper;
    return reaper;
  }

  ~ChildReaper() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  void adopt(pid_t pid, Fd pidFd) {
    std::lock_guard<std::mutex> lock(m_);
    children_.emplace_back(pid, std::move(pidFd));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake();
  }

 private:
  ChildReaper() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() {
    const uint64_t one = 1;
    if (::write(wakeFd_.get(), &one, sizeof one) < 0) {
      // The counter is full: the thread is due to wake anyway.
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wakeFd_.get(), POLLIN, 0}};
      bool anyWithoutPidFd = false;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) return;
        reapEnded();
        for (const auto& child : children_) {
          if (child.second.valid()) fds.push_back({child.second.get(), POLLIN, 0});
          else anyWithoutPidFd = true;
        }
      }
      // Without a pidfd (or without an eventfd) the end is noticed by looking again.
      const bool blind = anyWithoutPidFd || !wakeFd_.valid();
      ::poll(fds.data(), fds.size(), blind ? 200 : -1);
      uint64_t count = 0;
      if (::read(wakeFd_.get(), &count, sizeof count) < 0) {
        // Nothing to take: a child's pidfd woke the thread.
      }
    }
  }

  // Drops the children that have ended (or were reaped elsewhere). m_ held.
  void reapEnded() {
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [](const std::pair<pid_t, Fd>& child) {
                                     int status = 0;
                                     pid_t w = ::waitpid(child.first, &status, WNOHANG);
                                     return w == child.first || (w < 0 && errno == ECHILD);
                                   }),
                    children_.end());
  }

  Fd wakeFd_;
  std::mutex m_;
  bool stopping_ = false;
  std::vector<std::pair<pid_t, Fd>> children_;
  std::thread thread_;
};

// Reads what the pipe holds now. Returns false once the pipe is at its end.
// At most `limit` bytes are taken, so a writer that never pauses cannot hold
// the caller here.
bool drain(int fd, std::string& out, size_t limit = SIZE_MAX) {
  char buf[32768];
  size_t taken = 0;
  while (taken < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

// What one pass of the capture loop reads at most before it looks at the
// child and the clock again.
constexpr size_t kReadPerPass = 256 * 1024;

// Polls the pipe (while open), the child's pidfd and the stop waker's
// eventfd (those there are) for up to `wait`.
void waitForActivity(int pipeFd, int pidFd, int wakeFd, std::chrono::milliseconds wait) {
  pollfd fds[3];
  nfds_t n = 0;
  if (pipeFd >= 0) fds[n++] = {pipeFd, POLLIN, 0};
  if (pidFd >= 0) fds[n++] = {pidFd, POLLIN, 0};
  if (wakeFd >= 0) fds[n++] = {wakeFd, POLLIN, 0};
  // Without a pidfd the end of the child is noticed by polling waitpid.
  if (pidFd < 0 && wait > std::chrono::milliseconds(20)) wait = std::chrono::milliseconds(20);
  int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  ::poll(fds, n, ms);
}

void fillEnd(CapturedRun& r, int status) {
  if (WIFEXITED(status)) {
    r.end = ProcessEnd::Exited;
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.end = ProcessEnd::Signalled;
    r.code = WTERMSIG(status);
  }
}

// An eventfd that requestStop makes readable while it lives, so that a wait
// in poll sees a stop at once. Without a stop flag (or an eventfd) it is
// inert, and the capture looks at the flag at least every 50 ms instead.
class StopWakeFd {
 public:
  explicit StopWakeFd(const std::atomic<bool>* stop) {
    if (!stop) return;
    fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd_.valid()) return;
    waker_.emplace([fd = fd_.get()] {
      const uint64_t one = 1;
      if (::write(fd, &one, sizeof one) < 0) {
        // The counter is full: the descriptor is readable anyway.
      }
    });
  }
  int get() const { return fd_.get(); }
  // Takes the wake-ups counted so far: a stop of another flag woke the wait too.
  void reset() const {
    uint64_t count = 0;
    if (fd_.valid() && ::read(fd_.get(), &count, sizeof count) < 0) {
      // Nothing counted.
    }
  }
  // How long one wait may last before the flag is looked at again.
  std::chrono::milliseconds slice(const std::atomic<bool>* stop, std::chrono::milliseconds left) const {
    return stop && !fd_.valid() ? std::min(left, std::chrono::milliseconds(50)) : left;
  }

 private:
  Fd fd_;
  std::optional<StopWaker> waker_;  // ends before the descriptor is closed
};

// Ends the child and everything in its process group, reaps it and keeps
// what the pipe still holds.
void killAndReap(pid_t pid, int readFd, bool pipeOpen, CapturedRun& r, ProcessEnd end) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pipeOpen) drain(readFd, r.output, 1 << 20);
  r.end = end;
  r.code = 0;
}

}  // namespace

CapturedRun runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* stop, size_t outputLimit) {
  CapturedRun r;
  // Registered before the flag is first looked at, so no stop is missed.
  StopWakeFd wake(stop);
  if (stop && stop->load()) {
    r.end = ProcessEnd::Stopped;
    return r;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    r.code = errno;
    return r;
  }
  Fd readEnd(p[0]);
  Fd writeEnd(p[1]);
  pid_t pid = -1;
  {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&s.actions, writeEnd.get(), 2);
    // Its own process group, so that a time-out can end everything it started.
    posix_spawnattr_setpgroup(&s.attr, 0);
    s.flags |= POSIX_SPAWN_SETPGROUP;
    int rc = s.spawn(argv, &pid);
    if (rc != 0) {
      r.code = rc;
      return r;
    }
  }
  writeEnd.reset();
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  Fd pidFd(openPidFd(pid));

  // Output beyond the limit is cut off; its writer is ended.
  auto overLimit = [&] {
    if (r.output.size() <= outputLimit) return false;
    r.output.resize(outputLimit);
    return true;
  };
  const auto deadline = SteadyClock::now() + timeout;
  bool pipeOpen = true;
  for (;;) {
    // Each pass reads a bounded amount, so the deadline and the stop flag are
    // checked between passes even while the child writes without pause.
    if (pipeOpen) pipeOpen = drain(readEnd.get(), r.output, kReadPerPass);
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      // Everything the child wrote before it ended is in the pipe now; a
      // process it left behind may keep the pipe open, so read no further.
      if (pipeOpen) drain(readEnd.get(), r.output, 1 << 20);
      if (w == pid) {
        fillEnd(r, status);
      } else {
        // Reaped elsewhere (SIGCHLD ignored by the host): the status is unknown.
        r.end = ProcessEnd::Exited;
        r.code = -1;
      }
      if (overLimit()) {
        r.end = ProcessEnd::OutputLimit;
        r.code = 0;
      }
      return r;
    }
    if (overLimit()) {
      killAndReap(pid, readEnd.get(), false, r, ProcessEnd::OutputLimit);
      return r;
    }
    const bool stopped = stop && stop->load();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (stopped || left.count() <= 0) {
      // End the child and everything in its process group, then reap it.
      killAndReap(pid, readEnd.get(), pipeOpen, r, stopped ? ProcessEnd::Stopped : ProcessEnd::TimedOut);
      overLimit();
      return r;
    }
    waitForActivity(pipeOpen ? readEnd.get() : -1, pidFd.get(), wake.get(), wake.slice(stop, left));
    wake.reset();
  }
}

WaitedRun startAndWait(const std::vector<std::string>& argv, const std::string& workDir,
                       std::chrono::milliseconds wait, Clock& clock, const std::atomic<bool>* stop,
                       const std::function<void()>& whileWaiting) {
  WaitedRun r;
  // A stop that came first starts nothing (an installer's elevation prompt
  // after the user closed the window).
  if (stop && stop->load()) {
    r.error = ECANCELED;
    return r;
  }
  pid_t pid = -1;
  {
    SpawnSetup s;
    streamsToDevNull(s);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, workDir.c_str());
    r.error = s.spawn(argv, &pid);
    if (r.error != 0) return r;
  }
  // The end of the child is looked for between short pauses on the caller's
  // clock, so a virtual clock runs the whole wait at once.
  constexpr std::chrono::milliseconds kLookAgain(50);
  const auto deadline = clock.now() + wait;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      r.finished = true;
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return r;
    }
    if (w < 0 && errno != EINTR) return r;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left.count() <= 0 || !clock.sleepFor(std::min(left, kLookAgain), stop)) break;
    if (whileWaiting) whileWaiting();
  }
  ChildReaper::instance().adopt(pid, Fd(openPidFd(pid)));
  return r;
}

int startDetached(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  SpawnSetup s;
  streamsToDevNull(s);
  s.flags |= POSIX_SPAWN_SETSID;
  int rc = s.spawn(argv, &pid);
  if (rc == 0) ChildReaper::instance().adopt(pid, Fd(openPidFd(pid)));
  return rc;
}

std::vector<std::string> elevatedCommand(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size() + 1);
  out.push_back("pkexec");
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::string commandLineText(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\r\n\"'\\$`") == std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace win
