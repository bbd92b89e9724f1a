#pragma once
// Messages to a window of another process of this user, found by window class
// and title: the stand-in for FindWindowW plus a cross-process SendMessageW.
//
// The window's process serves an AF_UNIX stream socket in the runtime folder
// (see NamedLock.h), named "<class>.<title>.sock" with both parts escaped like
// lock names. A sender connects, writes one request (message, wParam, lParam)
// and waits for the answer, which comes once the server's handler returned.
//
// Both ends check who is at the other end (SO_PEERCRED): the server runs the
// handler only for a peer of its own user, and the sender trusts only a
// server of its own user. A socket file whose server has died is replaced by
// the next server; a live server is never displaced.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/WinMessages.h"

namespace win {

// The socket's path for a window class and title; "" when there is no usable
// runtime folder.
std::string activationSocketPath(const std::string& windowClass, const std::string& title);

// Serves the socket on a thread of its own until stopped or destroyed (the
// thread is joined then, and the socket file removed).
class ActivationServer {
 public:
  using Handler = std::function<LRESULT(std::uint32_t msg, WPARAM wParam, LPARAM lParam)>;

  // Binds and starts serving; listening() tells whether that worked and
  // error() why not (also when another live server holds the name). The
  // handler runs on the server's thread, one request at a time; a handler
  // that throws answers 0.
  ActivationServer(const std::string& windowClass, const std::string& title, Handler handler);
  ~ActivationServer();
  ActivationServer(const ActivationServer&) = delete;
  ActivationServer& operator=(const ActivationServer&) = delete;

  bool listening() const;
  const std::string& error() const;
  const std::string& path() const;
  // Stops serving and joins the thread; a request being handled finishes
  // first. A handler that sends to a window of the stopping thread must be
  // released first (close or destroy that window), or the join waits for ever.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

enum class SendResult {
  Answered,   // the handler ran; its answer is in *answer
  NoWindow,   // no socket, or nobody serves it
  Untrusted,  // the server runs as another user: nothing was sent
  TimedOut,   // no answer within the time limit
  Failed,     // any other failure (bad answer, no runtime folder)
};

// Sends (msg, wParam, lParam) to the window of that class and title and waits
// at most `timeout` in all for the answer. Never throws.
SendResult sendToWindow(const std::string& windowClass, const std::string& title, std::uint32_t msg,
                        WPARAM wParam, LPARAM lParam, std::chrono::milliseconds timeout,
                        LRESULT* answer = nullptr);

}  // namespace win
