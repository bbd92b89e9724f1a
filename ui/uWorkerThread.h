#pragma once
// A worker thread that says when it has ended, so that the main window can
// join it without blocking: a window that starts a worker hands it to the main
// window (it never joins it in its own handlers, where the worker may be
// waiting on the very send being handled).

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class TWorkerThread {
 public:
  // Starts body at once. An exception leaving body is logged under tag as
  // "<name> EXCEPTION: <what>".
  TWorkerThread(const char* tag, const char* name, std::function<void()> body);
  // Joins the thread (it must have ended or be about to end).
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // True once body has returned.
  bool ended() const { return FEnded->load(); }
  void join();

 private:
  std::shared_ptr<std::atomic<bool>> FEnded;
  std::thread FThread;
};
