#include "platform/win/WinMessages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace win {
namespace {

struct ThreadState;

struct Request {
  HWND h = 0;
  std::uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<ThreadState> sender;
  bool done = false;
  LRESULT result = 0;
};

// Per thread: the requests queued for the windows it owns. Its condition
// variable wakes the thread both for a new request and for the answer to a
// send of its own.
struct ThreadState {
  std::deque<std::shared_ptr<Request>> queue;
  std::condition_variable cv;
  std::function<void()> wake;
  bool ended = false;
  std::size_t serving = 0;  // requests whose procedure runs on the thread now
};

struct Window {
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<ThreadState> owner;
  bool closing = false;
  LRESULT closedAnswer = 0;
};

struct Registry {
  std::mutex m;
  std::unordered_map<HWND, Window> windows;
  HWND next = 1;
};

// Never destroyed: threads may still send while static objects are torn down.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}

void complete(const std::shared_ptr<Request>& req, LRESULT result) {
  req->done = true;
  req->result = result;
  req->sender->cv.notify_all();
}

// Answers every queued request of st that addresses h (every request when h
// is 0) with result. Caller holds the registry lock.
void completeQueued(ThreadState& st, HWND h, LRESULT result) {
  for (auto it = st.queue.begin(); it != st.queue.end();) {
    if (h == 0 || (*it)->h == h) {
      complete(*it, result);
      it = st.queue.erase(it);
    } else {
      ++it;
    }
  }
}

// The calling thread's state. When the thread ends, requests still queued for
// its windows answer 0 instead of waiting forever.
struct ThreadSlot {
  std::shared_ptr<ThreadState> st = std::make_shared<ThreadState>();
  ~ThreadSlot() {
    std::lock_guard<std::mutex> lock(reg().m);
    st->ended = true;
    completeQueued(*st, 0, 0);
  }
};

std::shared_ptr<ThreadState> self() {
  thread_local ThreadSlot slot;
  return slot.st;
}

LRESULT callProc(const WindowProc& proc, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  try {
    return proc(msg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

// Serves the oldest request queued for st. Called with lk held; returns with
// lk held. False when the queue was empty.
bool serveOne(std::unique_lock<std::mutex>& lk, ThreadState& st) {
  if (st.queue.empty()) return false;
  auto req = st.queue.front();
  st.queue.pop_front();
  auto& windows = reg().windows;
  auto it = windows.find(req->h);
  if (it == windows.end()) {
    complete(req, 0);
  } else if (it->second.closing) {
    complete(req, it->second.closedAnswer);
  } else {
    auto proc = it->second.proc;
    ++st.serving;
    lk.unlock();
    const LRESULT result = callProc(*proc, req->msg, req->wParam, req->lParam);
    lk.lock();
    --st.serving;
    complete(req, result);
  }
  return true;
}

}  // namespace

HWND createWindow(WindowProc proc) {
  auto owner = self();
  std::lock_guard<std::mutex> lock(reg().m);
  const HWND h = reg().next++;
  reg().windows[h] = Window{std::make_shared<WindowProc>(std::move(proc)), std::move(owner), false, 0};
  return h;
}

void destroyWindow(HWND h) {
  std::lock_guard<std::mutex> lock(reg().m);
  auto it = reg().windows.find(h);
  if (it == reg().windows.end()) return;
  auto owner = it->second.owner;
  reg().windows.erase(it);
  completeQueued(*owner, h, 0);
}

bool isWindow(HWND h) {
  std::lock_guard<std::mutex> lock(reg().m);
  return reg().windows.count(h) != 0;
}

bool isWindowClosing(HWND h) {
  std::lock_guard<std::mutex> lock(reg().m);
  auto it = reg().windows.find(h);
  return it != reg().windows.end() && it->second.closing;
}

void closeWindow(HWND h, LRESULT closedAnswer) {
  std::lock_guard<std::mutex> lock(reg().m);
  auto it = reg().windows.find(h);
  if (it == reg().windows.end()) return;
  it->second.closing = true;
  it->second.closedAnswer = closedAnswer;
  completeQueued(*it->second.owner, h, closedAnswer);
}

LRESULT sendMessage(HWND h, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  auto me = self();
  std::unique_lock<std::mutex> lk(reg().m);
  auto it = reg().windows.find(h);
  if (it == reg().windows.end()) return 0;
  const Window& w = it->second;
  if (w.closing) return w.closedAnswer;
  if (w.owner->ended) return 0;
  if (w.owner == me) {
    auto proc = w.proc;
    lk.unlock();
    return callProc(*proc, msg, wParam, lParam);
  }

  auto owner = w.owner;
  auto req = std::make_shared<Request>();
  req->h = h;
  req->msg = msg;
  req->wParam = wParam;
  req->lParam = lParam;
  req->sender = me;
  owner->queue.push_back(req);
  owner->cv.notify_all();
  auto wake = owner->wake;
  lk.unlock();
  if (wake) {
    try {
      wake();
    } catch (...) {
      // The owner still finds the request on its next drain.
    }
  }
  lk.lock();
  while (!req->done) {
    if (serveOne(lk, *me)) continue;
    me->cv.wait(lk);
  }
  return req->result;
}

std::size_t processSentMessages() {
  auto me = self();
  std::unique_lock<std::mutex> lk(reg().m);
  std::size_t n = 0;
  while (serveOne(lk, *me)) ++n;
  return n;
}

std::size_t servingSentMessages() {
  auto me = self();
  std::lock_guard<std::mutex> lock(reg().m);
  return me->serving;
}

bool waitSentMessages(std::chrono::milliseconds timeout) {
  auto me = self();
  std::unique_lock<std::mutex> lk(reg().m);
  return me->cv.wait_for(lk, timeout, [&] { return !me->queue.empty(); });
}

void setWakeUp(std::function<void()> wake) {
  auto me = self();
  std::lock_guard<std::mutex> lock(reg().m);
  me->wake = std::move(wake);
}

}  // namespace win
