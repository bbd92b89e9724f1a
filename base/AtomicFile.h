#pragma once
// Replacing a file so that readers see either the old or the whole new
// content, never half of it, also after a crash.

#include <functional>
#include <string>
#include <string_view>

namespace base {

// Owns a file descriptor; closes it when it leaves scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now; returns close()'s result (0 when nothing was open).
  int close();

 private:
  int fd_ = -1;
};

// Writes data to a new temporary file (mode 0600) next to path, flushes it to
// disk, renames it over path and flushes the folder. beforeReplace, when set,
// is called with the temporary file's path just before the rename. Throws
// std::system_error naming the step that failed; the temporary file is
// removed and path is left as it was.
void writeFileAtomic(const std::string& path, std::string_view data,
                     const std::function<void(const std::string&)>& beforeReplace = {});

}  // namespace base
