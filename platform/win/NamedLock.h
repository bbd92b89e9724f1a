#pragma once
// Named locks: the stand-in for named mutexes shared between processes.
//
// A lock is a flock on a file in the runtime folder, named after the lock
// with every byte other than A-Z a-z 0-9 _ - written as %XX. The kernel drops
// a flock when its holder ends, however it ends, so a lock is never left
// behind by a crashed process.
//
// The runtime folder is $XDG_RUNTIME_DIR (when it is an absolute path), else
// a private folder "tarvio-sync-<uid>" in the temporary folder ($TMPDIR, else
// /tmp), created with mode 0700. Since anybody may create names in the
// temporary folder, that folder is refused when it is not a real directory,
// belongs to another user or grants any right to group or others. A lock file
// that belongs to another user is refused too.

#include <optional>
#include <string>

namespace win {

// "INSTANCE_MUTEX: {X} 64BIT" -> "INSTANCE_MUTEX%3A%20%7BX%7D%2064BIT".
std::string escapeObjectName(const std::string& name);

// The runtime folder (created when the fallback is missing), without a
// trailing '/'; nullopt when it is refused or cannot be made, with the reason
// in *error when given.
std::optional<std::string> runtimeFolder(std::string* error = nullptr);

class NamedLock {
 public:
  enum class Mode { Exclusive, Shared };

  NamedLock() = default;
  // Tries once, without blocking, to take the lock of that name. held()
  // tells whether it was taken; error() says why not.
  NamedLock(const std::string& name, Mode mode);
  ~NamedLock();
  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Empty when held; otherwise "held by another process" or the failure.
  const std::string& error() const { return error_; }
  // Gives the lock up at once (the destructor does the same).
  void release();

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace win
