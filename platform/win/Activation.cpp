#include "platform/win/Activation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/AtomicFile.h"
#include "platform/win/NamedLock.h"

namespace win {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A client that connected but sends nothing holds the server only this long.
constexpr std::chrono::milliseconds kRequestWait{2000};

// The request: message, wParam, lParam as three 64-bit values; the answer one
// 64-bit value. Both ends run on one machine, so host byte order is fine.
constexpr size_t kRequestSize = 3 * sizeof(std::int64_t);
constexpr size_t kAnswerSize = sizeof(std::int64_t);

using Fd = base::UniqueFd;

bool makeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peerIsOwnUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

int msLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

enum class Io { Done, Closed, TimedOut, Failed };

// Waits for fd to become ready for `events` until the deadline.
Io waitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc > 0) return Io::Done;
    if (rc == 0) return Io::TimedOut;
    if (errno != EINTR) return Io::Failed;
  }
}

Io readAll(int fd, char* buf, size_t size, SteadyClock::time_point deadline) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, buf + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
    const Io w = waitFor(fd, POLLIN, deadline);
    if (w != Io::Done) return w;
  }
  return Io::Done;
}

Io writeAll(int fd, const char* buf, size_t size, SteadyClock::time_point deadline) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, buf + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno == EPIPE ? Io::Closed : Io::Failed;
    const Io w = waitFor(fd, POLLOUT, deadline);
    if (w != Io::Done) return w;
  }
  return Io::Done;
}

// True when a server accepts connections on path right now.
bool someoneServes(const sockaddr_un& addr) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
}

}  // namespace

std::string activationSocketPath(const std::string& windowClass, const std::string& title) {
  const std::optional<std::string> folder = runtimeFolder();
  if (!folder) return std::string();
  return *folder + "/" + escapeObjectName(windowClass) + "." + escapeObjectName(title) + ".sock";
}

// ------------------------------------------------------------------ server

struct ActivationServer::State {
  Handler handler;
  std::string path;
  std::string error;
  Fd listenFd;
  Fd stopRead, stopWrite;
  dev_t dev = 0;
  ino_t ino = 0;
  std::thread thread;
  std::mutex stopLock;

  bool bindSocket();
  void serve();
  void handleClient(int fd);
};

bool ActivationServer::State::bindSocket() {
  sockaddr_un addr{};
  if (path.empty()) {
    error = "no runtime folder";
    return false;
  }
  if (!makeAddress(path, addr)) {
    error = "socket path too long: " + path;
    return false;
  }
  listenFd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listenFd.get() < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::bind(listenFd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) {
      error = "bind " + path + ": " + std::strerror(errno);
      return false;
    }
    if (someoneServes(addr)) {
      error = "another process serves " + path;
      return false;
    }
    // Left by a process that has ended: replace it, but only a socket file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0 ||
        ::bind(listenFd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      error = "cannot replace " + path;
      return false;
    }
  }
  ::chmod(path.c_str(), 0600);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    dev = st.st_dev;
    ino = st.st_ino;
  }
  if (::listen(listenFd.get(), 8) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  stopRead.reset(pipeFds[0]);
  stopWrite.reset(pipeFds[1]);
  return true;
}

void ActivationServer::State::serve() {
  for (;;) {
    pollfd p[2] = {{listenFd.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd client(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0) handleClient(client.get());
  }
}

void ActivationServer::State::handleClient(int fd) {
  // Another user's process may not make this one do anything.
  if (!peerIsOwnUser(fd)) return;
  char request[kRequestSize];
  if (readAll(fd, request, sizeof request, SteadyClock::now() + kRequestWait) != Io::Done) return;
  std::int64_t fields[3];
  std::memcpy(fields, request, sizeof fields);
  std::int64_t answer = 0;
  try {
    answer = handler(static_cast<std::uint32_t>(fields[0]), static_cast<WPARAM>(fields[1]),
                     static_cast<LPARAM>(fields[2]));
  } catch (...) {
    answer = 0;
  }
  char reply[kAnswerSize];
  std::memcpy(reply, &answer, sizeof reply);
  writeAll(fd, reply, sizeof reply, SteadyClock::now() + kRequestWait);
}

ActivationServer::ActivationServer(const std::string& windowClass, const std::string& title, Handler handler)
    : s_(std::make_unique<State>()) {
  s_->handler = std::move(handler);
  s_->path = activationSocketPath(windowClass, title);
  if (!s_->bindSocket()) {
    s_->listenFd.reset();
    return;
  }
  s_->thread = std::thread([state = s_.get()] { state->serve(); });
}

ActivationServer::~ActivationServer() {
  stop();
  if (s_->ino != 0) {
    // Removed only while it is still the file this server bound.
    struct stat st {};
    if (::lstat(s_->path.c_str(), &st) == 0 && st.st_dev == s_->dev && st.st_ino == s_->ino) {
      ::unlink(s_->path.c_str());
    }
  }
}

bool ActivationServer::listening() const { return s_->listenFd.get() >= 0; }
const std::string& ActivationServer::error() const { return s_->error; }
const std::string& ActivationServer::path() const { return s_->path; }

void ActivationServer::stop() {
  std::lock_guard<std::mutex> lock(s_->stopLock);
  if (!s_->thread.joinable()) return;
  const char byte = 1;
  while (::write(s_->stopWrite.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  s_->thread.join();
  s_->listenFd.reset();
}

// ------------------------------------------------------------------ sender

SendResult sendToWindow(const std::string& windowClass, const std::string& title, std::uint32_t msg,
                        WPARAM wParam, LPARAM lParam, std::chrono::milliseconds timeout, LRESULT* answer) {
  try {
    const auto deadline = SteadyClock::now() + timeout;
    const std::string path = activationSocketPath(windowClass, title);
    sockaddr_un addr{};
    if (!makeAddress(path, addr)) return SendResult::Failed;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return SendResult::Failed;
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ECONNREFUSED) return SendResult::NoWindow;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return SendResult::Failed;
      // The server's backlog is full: try again shortly, within the limit.
      if (msLeft(deadline) == 0) return SendResult::TimedOut;
      ::poll(nullptr, 0, std::min(20, msLeft(deadline)));
    }
    if (!peerIsOwnUser(fd.get())) return SendResult::Untrusted;

    const std::int64_t fields[3] = {static_cast<std::int64_t>(msg), static_cast<std::int64_t>(wParam),
                                    static_cast<std::int64_t>(lParam)};
    char request[kRequestSize];
    std::memcpy(request, fields, sizeof request);
    Io w = writeAll(fd.get(), request, sizeof request, deadline);
    if (w == Io::TimedOut) return SendResult::TimedOut;
    if (w != Io::Done) return SendResult::Failed;

    char reply[kAnswerSize];
    Io r = readAll(fd.get(), reply, sizeof reply, deadline);
    if (r == Io::TimedOut) return SendResult::TimedOut;
    if (r != Io::Done) return SendResult::Failed;
    std::int64_t value = 0;
    std::memcpy(&value, reply, sizeof value);
    if (answer) *answer = static_cast<LRESULT>(value);
    return SendResult::Answered;
  } catch (...) {
    return SendResult::Failed;
  }
}

}  // namespace win
