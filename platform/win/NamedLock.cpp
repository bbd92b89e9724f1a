#include "platform/win/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace win {

namespace {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string withoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The fallback folder in the shared temporary folder: anybody may have
// created that name first, so it is used only when it is our own private
// directory.
std::optional<std::string> privateTempFolder(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? withoutTrailingSlashes(tmp) : "/tmp";
  const std::string folder = base + "/tarvio-sync-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = errnoText("cannot create " + folder, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (error) *error = errnoText("cannot inspect " + folder, errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = folder + " is not a directory";
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    if (error) *error = folder + " belongs to another user";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    if (error) *error = folder + " is open to other users";
    return std::nullopt;
  }
  return folder;
}

}  // namespace

std::string escapeObjectName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (isAsciiAlnum(c) || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> runtimeFolder(std::string* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return withoutTrailingSlashes(xdg);
  return privateTempFolder(error);
}

NamedLock::NamedLock(const std::string& name, Mode mode) {
  const std::optional<std::string> folder = runtimeFolder(&error_);
  if (!folder) return;
  const std::string path = *folder + "/" + escapeObjectName(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = errnoText("cannot open " + path, errno);
    return;
  }
  // A file planted by another user could be held by that user for ever.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error_ = path + " is not a lock file of this user";
    ::close(fd);
    return;
  }
  const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno == EWOULDBLOCK ? "held by another process" : errnoText("cannot lock " + path, errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
  error_.clear();
}

NamedLock::~NamedLock() { release(); }

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

void NamedLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace win
