#pragma once
// The connection wizard: a worker thread that takes a phone from plugged in
// to a companion service that answers. It walks through steps (USB drivers,
// debug bridge, authorisation, connector app, preferences) and reports each
// step to the connection window through the bus, until one final step.
//
// The run is a loop over step codes: each step returns the code of the next
// step, or the end. Every pause, time limit and poll runs on the Clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/uClock.h"
#include "core/uHttpClient.h"
#include "phone/uGlobalDevice.h"
#include "platform/win/WinMessages.h"

namespace devices {
class DeviceTree;
}

// The result of a check or an install.
enum class TConnResult : int {
  USBOK = 0,
  USBNoInterfaceDriver = 1,
  USBNoRootDriver = 2,
  USBWrongRootDriver = 3,
  USBDeviceSettings = 4,
  USBUnknownDevice = 5,
  USBPendingInstall = 6,
  ADBOK = 7,
  ADBNotFound = 8,
  ADBOffline = 9,
  ADBUnauthorized = 10,
  ADBBootLoader = 11,
  ADBRecovery = 12,
  ADBDeprecated = 13,
  ADBInterrupted = 14,
  InstallDriverOK = 15,
  InstallDriverInstallFailed = 16,
  ServiceOK = 17,
  ServiceNotInstalled = 18,
  ServiceFailed = 19,
  ServiceOutdated = 20,
  InstallServiceOK = 21,
  InstallServiceError = 22,
  AllDoneConnected = 23,
  AllDonePreference = 24,
};

// The step codes of the step report. 0..14 are reported while the wizard
// works; 15..26 are final: the wizard reports one of them and ends.
enum class TDeviceConnStatus : int {
  Init = 0,
  USB = 1,
  USBRetry = 2,
  ADB = 3,
  ADBRetry = 4,
  ADBAfterDriver = 5,
  ADBFinal = 6,
  Service = 7,
  ServiceInstall = 8,
  ServiceFinal = 9,
  AllDone = 10,
  WaitUSBPendingInstall = 11,
  WaitADBUnauthorized = 12,
  WaitDriver = 13,
  WaitDriverInstallFailed = 14,
  FinalUSBDebugOff = 15,
  FinalDriverInstallFailed = 16,
  FinalADBNotFound = 17,
  FinalADBUnauthorized = 18,
  FinalADBBootLoader = 19,
  FinalADBDeprecated = 20,
  FinalADBInterrupted = 21,
  FinalServiceInstallFailed = 22,
  FinalServiceConnectFailed = 23,
  FinalAllDoneConnected = 24,
  FinalAllDonePreference = 25,
  FinalException = 26,
};

// The names the log lines show ("?" for a value outside the enumeration).
std::string_view connResultName(TConnResult r);
std::string_view deviceConnStatusName(TDeviceConnStatus s);

// The wait results of the pending-install wait (the Windows wait codes).
inline constexpr uint32_t CONN_WAIT_OBJECT_0 = 0;
inline constexpr uint32_t CONN_WAIT_TIMEOUT = 258;

// What the wizard uses besides the window.
struct TConnWizardContext {
  // Every pause, time limit and poll; null: the real clock.
  Clock* clock = nullptr;
  // The USB device tree; null: devices::openDeviceTree().
  std::shared_ptr<devices::DeviceTree> deviceTree;
  // The PrefValues text of a phone by its android_deviceid (the preferences
  // manager's getDevicePrefValues, which copies under its lock). Null: "".
  std::function<std::string(const std::string& deviceId)> prefValues;
  // The Outlook side of the preference check. Null: false.
  std::function<bool(const std::string& prefValues)> outlookCheck;
  // The driver installer; null: TAndroidDevice::driver_install.
  std::function<uint32_t()> driverInstall;
};

class TConnWizard {
 public:
  // Starts the thread at once. AUIHandle: the connection window, target of
  // every step report; not owned.
  TConnWizard(win::HWND AUIHandle, TConnWizardContext AContext);
  // stop(), then join. The holder must make sure no report can block this
  // (the window destroyed or the bus closed) or wait for finished() while
  // serving sent messages before destroying the wizard.
  ~TConnWizard();
  TConnWizard(const TConnWizard&) = delete;
  TConnWizard& operator=(const TConnWizard&) = delete;

  // "Re-install the driver": ends the wait of step 14. A resume that arrives
  // before the wizard waits is kept for that wait.
  void resume();
  // For the window's destruction and program exit: every pause, poll and
  // wait returns at once, no later step runs and nothing more is reported.
  void stop();
  // True once the thread body has returned.
  bool finished() const { return FFinished.load(); }
  // Waits for the thread to end (it must not be blocked in a report then).
  void join();

  // The kernel id of the wizard thread (0 before it ran).
  int threadID() const { return FThreadID.load(); }

 private:
  using Step = TDeviceConnStatus;
  // The next step, or nothing: the run ends.
  using Next = std::optional<Step>;

  void Execute();
  Next runStep(Step AStep);
  bool terminated() const { return FTerminated.load(); }
  void terminate() { FTerminated.store(true); }
  bool windowExists() const;
  void log(const std::string& AMsg) const;
  void logError(const std::string& AMsg) const;
  bool pause(int AMs);

  void updateUI(TDeviceConnStatus AStep);

  void searchUSBDevices();
  void searchAndroidDevices();
  TConnResult getStatusUSB();
  TConnResult getStatusADB();
  TConnResult getStatusService();
  TConnResult getStatusPreference();
  TConnResult installUSBDrivers();
  TConnResult installSyncService();
  void forceStopService();
  // CMP_WaitNoPendingInstallEvents on the clock: 0 at once when nothing is
  // pending, 258 when installs are still pending after ATimeout.
  uint32_t waitNoPendingInstallEvents(int ATimeout);
  bool waitPendingDriverInstall(int ATimeout);
  void restartBridge();

  Next stepInit();
  Next stepUSB();
  Next stepUSBRetry();
  Next stepADB();
  Next stepADBRetry();
  Next stepADBAfterDriver();
  Next stepADBLastTry();
  Next stepService();
  Next stepServiceInstall();
  Next stepServiceFinal();
  Next stepAllDone();
  void step_wait_USBPendingInstall();
  void step_wait_ADBUnauthorized();
  // The step after a bridge search that found AStatus: the service once the
  // phone is there and authorised; AAgain when it is missing, offline or
  // (after the wait for the user's approval) unauthorised; a final page for a
  // bridge fault.
  Next afterBridgeSearch(TConnResult AStatus, Step AAgain);
  Next stepWaitDriver();
  void step_wait_DriverInstallFailed();
  Next stepFinal(TDeviceConnStatus AStep);

  win::HWND FUIHandle;
  TAndroidDeviceList FAndroidDeviceList;
  TAndroidDevice FConnectedAndroidDevice;

  // The context's clock, whose sleeps also end once the wizard is stopped;
  // every call that pauses (the bridge restart, the property reads, the
  // installs, the service start-up) gets this one.
  class TStopClock : public Clock {
   public:
    TStopClock(Clock& ABase, const std::atomic<bool>& AStop) : FBase(ABase), FStopFlag(AStop) {}
    Steady::time_point now() override { return FBase.now(); }
    Wall::time_point wallNow() override { return FBase.wallNow(); }
    // A caller's own stop flag replaces the wizard's.
    bool sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop = nullptr) override {
      return FBase.sleepFor(d, stop ? stop : &FStopFlag);
    }

   private:
    Clock& FBase;
    const std::atomic<bool>& FStopFlag;
  };

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int> FThreadID{0};
  TConnWizardContext FContext;
  TStopClock FClock;
  // The client of the requests to the service once it answers (its
  // properties and status, the "Connected" notice, the accounts): it carries
  // the wizard's stop flag, so that stop ends a request in flight within
  // about a second instead of its read time-out.
  THttpClient FHttp;

  // The latched decision of step 14.
  std::mutex FWaitMutex;
  std::condition_variable FWaitCond;
  bool FResumeRequested = false;

  std::thread FThread;  // last: started once every other member is ready
};
