/*
 * Drives the watcher's rounds: each consumed wake-up scans the tree once, and a changed list is
 * sent and kept as reported only when it was delivered. A round that throws is logged and retried
 * after a pause.
 */
#include "phone/uConnUSB.h"

#include <exception>

#include "core/uGlobalMessages.h"
#include "core/uMainLogManager.h"

namespace {
const char* const TAG = "uConnUSB";
}

TConnUSB::TConnUSB(std::unique_ptr<devices::DeviceTree> ATree, Clock& AClock)
    : FTree(std::move(ATree)), FClock(AClock) {
  // The thread starts before the watch is registered, but it only waits for its first wake-up, so
  // no scan runs before a notification or the owner's wake().
  FThread = std::thread([this] { Execute(); });
  if (FTree) {
    try {
      FWatch = FTree->watch([this] { wake(); });
    } catch (const std::exception& e) {
      TMainLogManager::e(TAG, std::string("watch EXCEPTION: ") + e.what());
    } catch (...) {
      TMainLogManager::e(TAG, "watch EXCEPTION: unknown error");
    }
    if (!FWatch) TMainLogManager::e(TAG, "watch: the device tree gives no change notification");
  }
}

TConnUSB::~TConnUSB() {
  terminate();
  if (FThread.joinable()) FThread.join();
}

void TConnUSB::wake() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FWakePending = true;
    requestStop(FSignal);
  }
  FCond.notify_all();
}

void TConnUSB::terminate() {
  // No notification calls wake() once the watch is gone.
  FWatch.reset();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTerminated.store(true);
    requestStop(FSignal);
  }
  FCond.notify_all();
}

bool TConnUSB::waitForRound(bool afterFailure) {
  if (afterFailure) FClock.sleepFor(std::chrono::milliseconds(USB_WATCHER_RETRY_PAUSE), &FSignal);
  std::unique_lock<std::mutex> lock(FMutex);
  // After a failure the pause replaces the wait, so a round runs even when no wake-up is pending.
  if (!afterFailure) FCond.wait(lock, [this] { return FWakePending || FTerminated.load(); });
  if (FTerminated.load()) return false;
  // Both are cleared under the lock, so a wake() that comes after this point is latched for the
  // next round.
  FWakePending = false;
  FSignal.store(false);
  return true;
}

void TConnUSB::Execute() {
  bool failed = false;
  while (waitForRound(failed)) {
    failed = false;
    try {
      if (checkDeviceListChanged()) sendDeviceList();
    } catch (const std::exception& e) {
      TMainLogManager::e(TAG, std::string("Execute EXCEPTION: ") + e.what());
      failed = true;
    } catch (...) {
      TMainLogManager::e(TAG, "Execute EXCEPTION: unknown error");
      failed = true;
    }
  }
  FFinished.store(true);
}

bool TConnUSB::checkDeviceListChanged() {
  FScannedList.clearList();
  if (FTree) FScannedList.refresh_AndroidDeviceList(*FTree);
  return !FAndroidDeviceList.compareTo(FScannedList);
}

bool TConnUSB::sendDeviceList() {
  if (FTerminated.load()) return false;
  const std::string json = FScannedList.exportAsJSON();
  // A send answered 0 (no main window, or cut off by terminate) leaves the reported list as it
  // was, so the same scan still counts as changed next round.
  if (TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, json, &FTerminated) == 0) return false;
  FAndroidDeviceList.loadFromJSON(json);
  return true;
}
