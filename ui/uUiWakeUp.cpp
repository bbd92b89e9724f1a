#include "ui/uUiWakeUp.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <mutex>

#include "platform/win/WinMessages.h"

// The wake-up callback runs on the senders' threads and may still be running
// when the owner goes: it reaches the receiver only under the lock, and the
// owner clears the receiver under the same lock before deleting it.
struct TUiWakeUp::Shared {
  std::mutex lock;
  QObject* receiver = nullptr;
  // One drain posted and not yet started: further wake-ups need no new post.
  std::atomic<bool> pending{false};

  void wake() {
    if (pending.exchange(true)) return;
    std::lock_guard<std::mutex> guard(lock);
    if (!receiver) return;
    QMetaObject::invokeMethod(
        receiver,
        [this] {
          pending.store(false);
          win::processSentMessages();
        },
        Qt::QueuedConnection);
  }
};

TUiWakeUp::TUiWakeUp() : FShared(std::make_shared<Shared>()) {
  FShared->receiver = new QObject;
  std::weak_ptr<Shared> weak = FShared;
  win::setWakeUp([weak] {
    if (auto shared = weak.lock()) shared->wake();
  });
  // Requests queued before the wake-up existed.
  FShared->wake();
}

TUiWakeUp::~TUiWakeUp() {
  win::setWakeUp({});
  QObject* receiver = nullptr;
  {
    std::lock_guard<std::mutex> guard(FShared->lock);
    receiver = FShared->receiver;
    FShared->receiver = nullptr;
  }
  // Deleting the receiver drops the drains still posted to it.
  delete receiver;
}
