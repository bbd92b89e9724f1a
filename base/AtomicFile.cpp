/*
 * Implements the crash-safe replace: the data is written in full to a unique temporary file,
 * forced to disk, closed, renamed over the target, and the folder is then synced so the rename
 * itself survives a crash. UniqueFd closes the descriptor on every path, and any failure up to the
 * rename removes the temporary file.
 */
#include "base/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace base {

namespace {

std::system_error sysError(const std::string& what) { return {errno, std::generic_category(), what}; }

void writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // write may take fewer bytes than asked; the loop resumes after those written and retries on
    // EINTR.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sysError("write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Makes the rename itself durable.
void syncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is skipped silently: the new content is already in place.
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

void writeFileAtomic(const std::string& path, std::string_view data,
                     const std::function<void(const std::string&)>& beforeReplace) {
  std::string temp = path + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valid()) throw sysError("create " + temp);
  try {
    writeAll(fd.get(), data);
    if (::fsync(fd.get()) != 0) throw sysError("fsync");
    if (fd.close() != 0) throw sysError("close");
    if (beforeReplace) beforeReplace(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw sysError("rename to " + path);
  } catch (...) {
    fd.reset();
    ::unlink(temp.c_str());
    throw;
  }
  syncFolder(std::filesystem::path(path).parent_path().string());
}

}  // namespace base
