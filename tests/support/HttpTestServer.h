/*
 * One handler records every GET and POST request under m_, then answers with the status, body and
 * Location last set by reply(). stall() makes handlers hold their answer until release(). The
 * constructor binds, starts listening on its own thread and spins until the server runs. The
 * destructor releases stalled handlers before stopping and joining.
 */
#pragma once
// A cpp-httplib server on 127.0.0.1 with a port chosen by the system, run on
// its own thread, recording every request it receives.

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ClosedPort.h"

struct RecordedRequest {
  std::string method, target, version, body;
  httplib::Headers headers;
  int remotePort = 0;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class HttpTestServer {
 public:
  HttpTestServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(m_);
        requests_.push_back({req.method, req.target, req.version, req.body, req.headers, req.remote_port});
      }
      // The lock is taken again for the wait, which drops it while stalled so that reply() and
      // release() can get in; the reply fields are then read under it.
      std::unique_lock<std::mutex> lock(m_);
      if (stall_) cv_.wait(lock, [this] { return released_; });
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(reply_, "text/plain");
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already running.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HttpTestServer() {
    // Stalled handlers must be let go first, or the listening thread could not finish and join
    // would wait.
    release();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // location: sent as the Location header (for redirects).
  void reply(int status, std::string body, std::string location = {}) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = status;
    reply_ = std::move(body);
    location_ = std::move(location);
  }
  // Handlers wait (holding the response back) until release().
  void stall() {
    std::lock_guard<std::mutex> lock(m_);
    stall_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    // released_ never resets: after one release(), later requests are not held even though stall_
    // stays set.
    released_ = true;
    cv_.notify_all();
  }
  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(m_);
    // A copy taken under the lock, so the caller can read it while requests keep arriving.
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int status_ = 200;
  std::string reply_ = "ok";
  std::string location_;
  bool stall_ = false;
  bool released_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
};
