#pragma once
// Runs a piece of a test in a forked child process, optionally as another
// user, and gives its exit code. The child ends with _exit: no destructor of
// the parent's objects runs in it.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

// The unprivileged user the root-only tests switch to.
inline constexpr uid_t kOtherUid = 65534;

// The child's exit code; -1 when it did not exit normally, 99 when the user
// switch failed.
inline int runInChild(const std::function<int()>& body, bool asOtherUser = false) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (asOtherUser && (setgroups(0, nullptr) != 0 || setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0)) _exit(99);
    int code = 98;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
