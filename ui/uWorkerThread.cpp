/*
 * Runs a body on its own thread, logs any exception it throws, and sets a shared flag when it
 * ends; the destructor joins.
 */
#include "ui/uWorkerThread.h"

#include <exception>

#include "core/uMainLogManager.h"

TWorkerThread::TWorkerThread(const char* tag, const char* name, std::function<void()> body)
    : FEnded(std::make_shared<std::atomic<bool>>(false)) {
  FThread = std::thread([ended = FEnded, tag = std::string(tag), name = std::string(name), body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& ex) {
      TMainLogManager::e(tag, name + " EXCEPTION: " + ex.what());
    } catch (...) {
      TMainLogManager::e(tag, name + " EXCEPTION: unknown error");
    }
    // Set after any logging, so ended() turns true only once body and its logging are done.
    ended->store(true);
  });
}

TWorkerThread::~TWorkerThread() { join(); }

void TWorkerThread::join() {
  if (FThread.joinable()) FThread.join();
}
