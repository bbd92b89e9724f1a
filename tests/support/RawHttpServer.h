#pragma once
// A bare HTTP/1.1 server on 127.0.0.1 (a port chosen by the system) for the
// replies a library server will not give: a connection closed without a byte
// of reply, a reply that trickles in, a body without end. Every connection
// runs on a thread of its own and reads requests (with a Content-Length body)
// one after another; the handler decides what goes back for each. Given an
// idle limit, it closes a connection that waited that long for a request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class RawHttpServer {
 public:
  struct Request {
    std::string method, path, body;
    int connection = 0;  // serial number of the request's connection, from 1
    // How long the connection had waited for this request since the last
    // reply on it; 0 for its first request.
    std::chrono::milliseconds idle{0};
  };

  // The request's connection as the handler sees it.
  class Reply {
   public:
    explicit Reply(int fd) : fd_(fd) {}
    // Writes the bytes as they stand; false once the client has gone.
    bool write(std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }
    // A whole reply with its length; the connection stays open for the next request.
    bool send(int status, const std::string& body) {
      return write("HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Waits up to `wait` for the client to close its end; true when it has.
    bool clientGone(std::chrono::milliseconds wait) {
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
      char c;
      return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
    }
    // The connection ends after this request, with nothing more written.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

   private:
    int fd_;
    bool closed_ = false;
  };

  using Handler = std::function<void(const Request&, Reply&)>;

  explicit RawHttpServer(Handler handler, std::chrono::milliseconds idleClose = std::chrono::milliseconds(0))
      : handler_(std::move(handler)), idleClose_(idleClose) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_, 16) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawHttpServer() {
    stopping_ = true;
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
    }
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(m_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    ::close(listen_);
    ::close(wake_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool stopping() const { return stopping_; }
  // Request heads read so far, also of requests whose body never came.
  int heads() const { return heads_; }

 private:
  void acceptLoop() {
    for (int serial = 1;; ++serial) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(p, 2, -1);
      if (stopping_) return;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(m_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, serial] { serve(fd, serial); });
    }
  }

  // Reads one request into r; false when the connection ended first.
  bool readRequest(int fd, std::string& buffer, Request& r) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(fd, buffer)) return false;
    ++heads_;
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
      if (strncasecmp(head.c_str() + at + 2, "Content-Length:", 15) == 0)
        length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    while (buffer.size() < length)
      if (!readMore(fd, buffer)) return false;
    r.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  static bool readMore(int fd, std::string& buffer) {
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Waits for the next request's first byte; false when the connection
  // stayed idle for the idle limit (and is to be closed).
  bool awaitRequest(int fd, const std::string& buffer, bool first, Request& r) {
    const auto since = std::chrono::steady_clock::now();
    if (idleClose_.count() > 0 && buffer.empty()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(idleClose_.count())) == 0) return false;
    }
    r.idle = first ? std::chrono::milliseconds(0)
                   : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    return true;
  }

  void serve(int fd, int serial) {
    std::string buffer;
    Request r;
    r.connection = serial;
    Reply reply(fd);
    for (bool first = true; !stopping_ && !reply.closed(); first = false) {
      if (!awaitRequest(fd, buffer, first, r) || !readRequest(fd, buffer, r)) break;
      handler_(r, reply);
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_);
    fds_.remove(fd);
    ::close(fd);
  }

  Handler handler_;
  std::chrono::milliseconds idleClose_;
  int listen_ = -1;
  int wake_ = ::eventfd(0, EFD_CLOEXEC);
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> heads_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::list<int> fds_;
  std::list<std::thread> threads_;
};

}  // namespace testsupport
