#pragma once
// Waits on a condition that gives no notification of its own (a file a child
// writes, a process that ends, a thread that goes to sleep): looks at it again
// and again until it holds or a generous limit has passed. The limit only turns
// a hang into a clear failure; it is long so that slow runs under the
// sanitizers never fail by it.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kLongLimit{60};

// True once pred() holds; false when it did not within the limit.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = kLongLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

// The kernel's id of the calling thread, for threadIsWaiting.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while the thread of this process is asleep in the kernel (state S),
// as a thread blocked on a lock or a condition variable is.
inline bool threadIsWaiting(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace testsupport
