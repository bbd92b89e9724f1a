#pragma once
// The phone's service behind a bare HTTP server: every request is passed on
// to the phone simulator and its reply sent back, except on the paths the
// test gives other plans: a reply lost after the phone carried the request
// out (the connection closes without a byte), or a reply that trickles in.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "support/RawHttpServer.h"

namespace e2e {

class ServiceProxy {
 public:
  explicit ServiceProxy(int ASimPort)
      : simPort_(ASimPort), server_([this](const Request& r, Reply& reply) { handle(r, reply); }) {}

  int port() const { return server_.port(); }

  // The next request on APath is carried out by the phone; its reply is lost.
  void loseNextReply(const std::string& APath) {
    std::lock_guard<std::mutex> lock(m_);
    lose_[APath] = true;
  }
  // Requests on APath are answered by the reply's head and then one blank
  // every 20 ms, 1000 in all; AOnStart is called once the first has gone.
  void trickle(const std::string& APath, std::function<void()> AOnStart) {
    std::lock_guard<std::mutex> lock(m_);
    trickle_[APath] = std::move(AOnStart);
  }
  // How many requests came on APath.
  int requests(const std::string& APath) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = seen_.find(APath);
    return it == seen_.end() ? 0 : it->second;
  }
  // Whether the client left a trickle before its end.
  bool trickleAbandoned() const { return abandoned_; }

 private:
  using Request = testsupport::RawHttpServer::Request;
  using Reply = testsupport::RawHttpServer::Reply;

  void handle(const Request& ARequest, Reply& AReply) {
    bool lose = false;
    std::function<void()> onTrickle;
    {
      std::lock_guard<std::mutex> lock(m_);
      ++seen_[ARequest.path];
      lose = lose_[ARequest.path];
      lose_[ARequest.path] = false;
      if (auto it = trickle_.find(ARequest.path); it != trickle_.end()) onTrickle = it->second;
    }
    if (onTrickle) return trickleReply(AReply, onTrickle);
    httplib::Client sim("127.0.0.1", simPort_);
    sim.set_read_timeout(60, 0);
    auto res = sim.Post(ARequest.path, ARequest.body, "application/x-www-form-urlencoded");
    if (!res || lose) return AReply.close();
    AReply.send(res->status, res->body);
  }

  void trickleReply(Reply& AReply, const std::function<void()>& AOnStart) {
    AReply.close();
    if (!AReply.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n ")) return;
    if (AOnStart) AOnStart();
    for (int sent = 1; sent < 1000; ++sent) {
      if (AReply.clientGone(std::chrono::milliseconds(20)) || !AReply.write(" ")) {
        abandoned_ = true;
        return;
      }
    }
  }

  int simPort_;
  mutable std::mutex m_;
  std::map<std::string, bool> lose_;
  std::map<std::string, std::function<void()>> trickle_;
  std::map<std::string, int> seen_;
  std::atomic<bool> abandoned_{false};
  testsupport::RawHttpServer server_;  // last: stopped first
};

}  // namespace e2e
