#pragma once
// The USB watcher: a worker thread that notices phones being plugged in and
// out. It waits until it is woken (by the device tree's change notification
// or by the connection manager), scans the tree, and when the set of phones
// differs from the set it last reported it sends the new list to the main
// window as MSG_USB_UPDATE (DeviceListJSON).
//
// Wake-ups are latched: one that arrives while a round runs gives one more
// round after it. A list is taken as reported only when the main window got
// it, so a report that found no main window is made again by the next round.
// After a round that raised, the watcher waits for the next wake-up or 2 s on
// its clock, whichever comes first.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/uClock.h"
#include "phone/uGlobalDevice.h"
#include "platform/devices/DeviceTree.h"

// The pause after a round that raised, unless a wake-up comes first.
inline constexpr int USB_WATCHER_RETRY_PAUSE = 2000;  // ms

class TConnUSB {
 public:
  // Starts the thread, which waits for its first wake-up, and registers on
  // the tree's change notification. A null tree scans as empty.
  explicit TConnUSB(std::unique_ptr<devices::DeviceTree> ATree, Clock& AClock = Clock::real());
  // terminate(), then joins. The thread may be blocked in a send to the
  // user-interface thread: an owner on that thread first waits for
  // finished() while serving sent messages.
  ~TConnUSB();
  TConnUSB(const TConnUSB&) = delete;
  TConnUSB& operator=(const TConnUSB&) = delete;

  // Asks for one more round (any thread).
  void wake();
  // Ends the change notification and asks the thread to leave its loop; a
  // report still waiting for the main window is given up.
  void terminate();
  // True once the thread has left its loop.
  bool finished() const { return FFinished.load(); }

 private:
  void Execute();
  // Waits for a wake-up (after a failed round: a wake-up or the retry pause);
  // false when terminated.
  bool waitForRound(bool afterFailure);
  // Scans into FScannedList; true when it differs from the reported list.
  bool checkDeviceListChanged();
  // Sends FScannedList; true when the main window got it (it is then the
  // reported list).
  bool sendDeviceList();

  std::unique_ptr<devices::DeviceTree> FTree;
  Clock& FClock;
  TAndroidDeviceList FAndroidDeviceList;  // the list last reported; watcher thread only
  TAndroidDeviceList FScannedList;        // the latest scan; watcher thread only

  std::mutex FMutex;
  std::condition_variable FCond;
  bool FWakePending = false;            // under FMutex
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FSignal{false};     // a wake-up or terminate: cuts the retry pause short
  std::atomic<bool> FFinished{false};
  std::unique_ptr<devices::DeviceWatch> FWatch;  // owner's thread only
  std::thread FThread;
};
