// The connection wizard's checks, searches, installs, step reports and the
// run over its steps.

#include "phone/uConnWizard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "core/uGlobalMessages.h"
#include "core/uGlobalUtils.h"
#include "base/uJson.h"
#include "core/uMainLogManager.h"
#include "phone/uAdbParser.h"
#include "platform/devices/DeviceTree.h"

namespace {

const std::string TAG = "uConnWizard";

// The pending-install test of the USB check, and the pause between the two
// waits of waitPendingDriverInstall.
constexpr int USB_PENDING_TEST = 1000;          // ms
constexpr int PENDING_SECOND_WAIT_PAUSE = 2000; // ms
// How often a wait for pending driver installs looks again.
constexpr int PENDING_POLL = 250;               // ms

// The names are indexed by the enum's integer value, so position i must name value i; for example
// index 7 is ADBOK. There are 25 entries, 0 to 24.
constexpr std::string_view CONN_RESULT_NAMES[] = {
    "USBOK",           "USBNoInterfaceDriver", "USBNoRootDriver",   "USBWrongRootDriver",
    "USBDeviceSettings", "USBUnknownDevice",   "USBPendingInstall", "ADBOK",
    "ADBNotFound",     "ADBOffline",           "ADBUnauthorized",   "ADBBootLoader",
    "ADBRecovery",     "ADBDeprecated",        "ADBInterrupted",    "InstallDriverOK",
    "InstallDriverInstallFailed", "ServiceOK",  "ServiceNotInstalled", "ServiceFailed",
    "ServiceOutdated", "InstallServiceOK",     "InstallServiceError", "AllDoneConnected",
    "AllDonePreference",
};

// Indexed the same way by TDeviceConnStatus value: 27 entries, from Init at 0 to FinalException at
// 26.
constexpr std::string_view DEVICE_CONN_STATUS_NAMES[] = {
    "Init",
    "USB",
    "USBRetry",
    "ADB",
    "ADBRetry",
    "ADBAfterDriver",
    "ADBFinal",
    "Service",
    "ServiceInstall",
    "ServiceFinal",
    "AllDone",
    "WaitUSBPendingInstall",
    "WaitADBUnauthorized",
    "WaitDriver",
    "WaitDriverInstallFailed",
    "FinalUSBDebugOff",
    "FinalDriverInstallFailed",
    "FinalADBNotFound",
    "FinalADBUnauthorized",
    "FinalADBBootLoader",
    "FinalADBDeprecated",
    "FinalADBInterrupted",
    "FinalServiceInstallFailed",
    "FinalServiceConnectFailed",
    "FinalAllDoneConnected",
    "FinalAllDonePreference",
    "FinalException",
};

template <size_t N>
std::string_view nameOf(const std::string_view (&names)[N], int value) {
  // A value outside the table, such as -1 or 25 for the result names, gives "?" rather than
  // reading past the array.
  if (value < 0 || static_cast<size_t>(value) >= N) return "?";
  return names[value];
}

// Strips blanks and line ends from both ends. For "  abc\r\n", b is 2 and e is 4, giving substr(2,
// 3) = "abc". An empty or all-blank text gives "".
std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string_view connResultName(TConnResult r) { return nameOf(CONN_RESULT_NAMES, static_cast<int>(r)); }

std::string_view deviceConnStatusName(TDeviceConnStatus s) {
  return nameOf(DEVICE_CONN_STATUS_NAMES, static_cast<int>(s));
}

// ---------------------------------------------------------------------------
// Thread

TConnWizard::TConnWizard(win::HWND AUIHandle, TConnWizardContext AContext)
    : FUIHandle(AUIHandle),
      FContext(std::move(AContext)),
      FClock(FContext.clock ? *FContext.clock : Clock::real(), FStop) {
  // The phone is cleared before the stop flag is bound, so every debug-bridge command it runs
  // afterwards ends once the wizard stops.
  FConnectedAndroidDevice.clear();
  // Once stopped, the wizard's phone runs no further debug-bridge command.
  FConnectedAndroidDevice.setStopFlag(&FStop);
  FHttp.setStopFlag(&FStop);
  // With no tree given, the platform's own tree is opened. Every later search and pending-install
  // wait dereferences it.
  if (!FContext.deviceTree) FContext.deviceTree = devices::openDeviceTree();
  // The installer's wait runs on the wizard's clock and ends when it is stopped.
  if (!FContext.driverInstall)
    FContext.driverInstall = [this] { return TAndroidDevice::driver_install(FClock, &FStop); };
  // The thread starts last, so Execute sees the finished context, clock and stop flags.
  FThread = std::thread([this] { Execute(); });
}

TConnWizard::~TConnWizard() {
  // Stopping first wakes any wait or sleep that takes FStop, so the join does not block on a
  // step's timeout.
  stop();
  join();
}

void TConnWizard::resume() {
  std::lock_guard<std::mutex> lk(FWaitMutex);
  // The request is latched under the mutex. A resume() that arrives before the wizard starts
  // waiting is still seen by the wait's predicate.
  FResumeRequested = true;
  FWaitCond.notify_all();
}

void TConnWizard::stop() {
  // Marked terminated first: a step woken by the stop flag then finds the run
  // terminated and starts nothing more (no installer after the window closed).
  FTerminated.store(true);
  requestStop(FStop);
  // The lock is taken after FStop is set, so a waiter is either not yet checking its predicate or
  // already asleep, and this notify is not lost.
  std::lock_guard<std::mutex> lk(FWaitMutex);
  FWaitCond.notify_all();
}

void TConnWizard::join() {
  if (FThread.joinable()) FThread.join();
}

void TConnWizard::log(const std::string& AMsg) const {
  TMainLogManager::i(TAG, "ThreadID: " + std::to_string(FThreadID.load()) + ", " + AMsg);
}

void TConnWizard::logError(const std::string& AMsg) const {
  TMainLogManager::e(TAG, "ThreadID: " + std::to_string(FThreadID.load()) + ", " + AMsg);
}

bool TConnWizard::windowExists() const { return win::isWindow(FUIHandle); }

// Returns sleepFor's result; the steps ignore it and check terminated() themselves.
bool TConnWizard::pause(int AMs) { return FClock.sleepFor(std::chrono::milliseconds(AMs), &FStop); }

void TConnWizard::Execute() {
  // The kernel thread id goes into every log line to tell runs apart.
  FThreadID.store(static_cast<int>(::gettid()));
  try {
    // Each step returns the status of the next step, or nothing to end the run; the loop keeps the
    // stack flat however often steps repeat.
    Next step = Step::Init;
    while (step) step = runStep(*step);
    log("job done");
  } catch (const std::exception& e) {
    // A step cut short by an exception would leave the window on a progress
    // page for good: end with the final step that says so.
    log("Execute EXCEPTION: " + std::string(e.what()));
    if (windowExists()) updateUI(TDeviceConnStatus::FinalException);
  } catch (...) {
    log("Execute EXCEPTION: unknown exception");
    if (windowExists()) updateUI(TDeviceConnStatus::FinalException);
  }
  // Reached on a normal end and after an exception alike, so finished() always follows
  // terminate().
  terminate();
  log("terminated");
  FFinished.store(true);
}

TConnWizard::Next TConnWizard::runStep(Step AStep) {
  switch (AStep) {
    case Step::Init: return stepInit();
    case Step::USB: return stepUSB();
    case Step::USBRetry: return stepUSBRetry();
    case Step::ADB: return stepADB();
    case Step::ADBRetry: return stepADBRetry();
    case Step::ADBAfterDriver: return stepADBAfterDriver();
    case Step::ADBFinal: return stepADBLastTry();
    case Step::Service: return stepService();
    case Step::ServiceInstall: return stepServiceInstall();
    case Step::ServiceFinal: return stepServiceFinal();
    case Step::AllDone: return stepAllDone();
    case Step::WaitDriver: return stepWaitDriver();
    // Every status without its own step, such as the Final statuses, goes to stepFinal, which
    // reports it and ends the run.
    default: return stepFinal(AStep);
  }
}

// ---------------------------------------------------------------------------
// Step report

void TConnWizard::updateUI(TDeviceConnStatus AStep) {
  // Once stopped, the report is skipped and terminate() is not called from here.
  if (FStop.load()) return;  // stopped: nothing more is reported
  if (windowExists()) {
    TJson report = TJson::object();
    report["DeviceConnStatus"] = static_cast<int>(AStep);
    TJson list, phone;
    // A list or phone whose JSON does not parse is sent as an empty array or object, so the report
    // always carries both keys.
    if (!jsonParse(FAndroidDeviceList.exportAsJSON(), list)) list = TJson::array();
    if (!jsonParse(FConnectedAndroidDevice.exportAsJSON(), phone)) phone = TJson::object();
    report["AndroidDeviceList"] = std::move(list);
    report["ConnectedAndroidDevice"] = std::move(phone);
    // A send answered 0 did not reach a window: it is gone.
    if (TGlobalMessages::sendMsg(FUIHandle, WM_CONN_MESSAGE, MSG_CONN_STEP, jsonWrite(report)) != 0) {
      log("updateUI: " + std::string(deviceConnStatusName(AStep)));
      return;
    }
  }
  // Reached when the window is gone or the send was answered 0. The run then terminates, and the
  // following steps find terminated() true.
  logError("UIHandle not found");
  terminate();
}

// ---------------------------------------------------------------------------
// Searches

void TConnWizard::searchUSBDevices() {
  log("searching for USB devices");
  FAndroidDeviceList.refresh_AndroidDeviceList(*FContext.deviceTree);
  // Three fallbacks, chosen in order: the first phone with a bridge interface and its driver (the
  // scan stops there), else the first with the interface but no driver, else the first with no
  // interface. For [no interface, interface without driver] index 1 wins.
  int withDriver = -1, withoutDriver = -1, withoutInterface = -1;
  for (size_t i = 0; i < FAndroidDeviceList.count(); ++i) {
    const TAndroidDevice& d = FAndroidDeviceList[i];
    const int idx = static_cast<int>(i);
    if (d.usb_checkHasADBInterface()) {
      if (d.usb_checkHasADBInterfaceDriver()) {
        withDriver = idx;
        break;
      }
      if (withoutDriver < 0) withoutDriver = idx;
    } else if (withoutInterface < 0) {
      withoutInterface = idx;
    }
  }
  const int chosen = withDriver >= 0 ? withDriver : withoutDriver >= 0 ? withoutDriver : withoutInterface;
  // With an empty list nothing is chosen, and the wizard's phone keeps what it held before.
  if (chosen >= 0)
    FConnectedAndroidDevice.loadFromJSON(FAndroidDeviceList[static_cast<size_t>(chosen)].exportAsJSON());
  log("searching for USB devices finished: " + FConnectedAndroidDevice.exportAsJSON());
}

void TConnWizard::searchAndroidDevices() {
  log("searching for Android devices begin");
  TAndroidDevice::adb_devices(&FStop);
  // The listing is taken twice; only the second output is parsed and logged.
  const std::string raw = TAndroidDevice::adb_devices(&FStop);
  log("adb_devices rawdata: " + TGlobalUtils::quoteText(raw));

  std::vector<TAdbListedDevice> rows;
  // A listing without a header, or with no rows, leaves the wizard's phone exactly as it was, with
  // no refresh.
  if (!TAdbParser::parseDevices(raw, rows, &FStop) || rows.empty()) return;

  struct Candidate {
    std::string serial;
    TStatusADB state = saUnknown;
  };
  // The first ready non-emulator row wins at once; otherwise the first waiting non-emulator row. A
  // ready emulator is used only when no phone row exists. For rows "emulator-5554 device", "A
  // unauthorized", "B device", B is chosen.
  std::optional<Candidate> readyEmulator, waitingPhone, readyPhone;
  for (const TAdbListedDevice& row : rows) {
    Candidate c{trim(row.serial), TAndroidDevice::helper_adb_status(row.state)};
    // Only "device" and "sideload" count as ready; every other state word counts as a phone still
    // waiting.
    const bool ready = row.state == "device" || row.state == "sideload";
    // compare over the first 9 characters; a serial shorter than "emulator-" simply does not
    // match.
    const bool emulator = c.serial.compare(0, 9, "emulator-") == 0;
    if (emulator) {
      if (ready && !readyEmulator) readyEmulator = c;
    } else if (!ready) {
      if (!waitingPhone) waitingPhone = c;
    } else {
      readyPhone = c;
      break;
    }
  }

  std::optional<Candidate> chosen = readyPhone ? readyPhone : waitingPhone;
  if (chosen) {
    // The phone's USB record is found by its serial. Without a match, and always for an emulator,
    // the phone is cleared, so only the bridge fields set below describe it.
    const int i = FAndroidDeviceList.findDeviceBySN_USB(chosen->serial);
    if (i >= 0) FConnectedAndroidDevice.loadFromJSON(FAndroidDeviceList[static_cast<size_t>(i)].exportAsJSON());
    else FConnectedAndroidDevice.clear();
  } else if (readyEmulator) {
    chosen = readyEmulator;
    FConnectedAndroidDevice.clear();
  }
  if (chosen) {
    TDeviceInfo_ADB adb;
    adb.SN = chosen->serial;
    adb.StatusADB = chosen->state;
    // The level is reset to 0. getStatusADB reads a ready phone with level 0 as ADBInterrupted, so
    // only a refresh that sets the level lets it pass.
    adb.SDKLevel = 0;
    FConnectedAndroidDevice.setDeviceInfo_ADB(adb);
  }
  // The test reads the phone's current bridge state, which is the one left from before when no row
  // was chosen.
  if (FConnectedAndroidDevice.DeviceInfo_ADB().StatusADB == saDevice) FConnectedAndroidDevice.adb_refresh(FClock);
  log("searching for Android devices end: " + FConnectedAndroidDevice.exportAsJSON());
}

// ---------------------------------------------------------------------------
// Checks

uint32_t TConnWizard::waitNoPendingInstallEvents(int ATimeout) {
  const auto start = FClock.now();
  const auto limit = std::chrono::milliseconds(ATimeout);
  while (true) {
    // Polls every PENDING_POLL ms. With a 1000 ms limit and installs still pending, it checks at
    // 0, 250, 500, 750 and 1000 ms, then reports a timeout. A limit of 0 answers from the first
    // check alone.
    if (!FContext.deviceTree->hasPendingInstalls()) return CONN_WAIT_OBJECT_0;
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(FClock.now() - start);
    if (passed >= limit) return CONN_WAIT_TIMEOUT;
    // The last sleep is shortened to what remains of the limit, so the wait does not overrun it.
    const auto step = std::min(std::chrono::milliseconds(PENDING_POLL), limit - passed);
    // A sleep that returns false ends the wait as a timeout, not as a quiet tree.
    if (!FClock.sleepFor(step, &FStop)) return CONN_WAIT_TIMEOUT;
  }
}

TConnResult TConnWizard::getStatusUSB() {
  const TAndroidDevice& d = FConnectedAndroidDevice;
  TConnResult r;
  // Interface present: the driver decides between OK and the two interface results. Interface
  // absent: the root device's driver is judged instead, a wrong driver first.
  if (d.usb_checkHasADBInterface()) {
    if (d.usb_checkHasADBInterfaceDriver()) r = TConnResult::USBOK;
    else r = d.usb_checkIsKnownDevice() ? TConnResult::USBNoInterfaceDriver : TConnResult::USBUnknownDevice;
  } else if (d.usb_checkHasRootDeviceDriverWrong()) {
    r = TConnResult::USBWrongRootDriver;
  } else {
    r = d.usb_checkHasRootDeviceDriver() ? TConnResult::USBDeviceSettings : TConnResult::USBNoRootDriver;
  }
  // Any failing result becomes USBPendingInstall when installs are still pending after 1 s. For
  // example, a missing interface driver with an install running longer than that.
  if (r != TConnResult::USBOK && waitNoPendingInstallEvents(USB_PENDING_TEST) == CONN_WAIT_TIMEOUT)
    r = TConnResult::USBPendingInstall;
  log("USB device status: " + std::string(connResultName(r)));
  return r;
}

TConnResult TConnWizard::getStatusADB() {
  const TDeviceInfo_ADB& a = FConnectedAndroidDevice.DeviceInfo_ADB();
  TConnResult r = TConnResult::ADBNotFound;
  // An empty serial, or a state not listed below, stays ADBNotFound.
  if (!a.SN.empty()) {
    switch (a.StatusADB) {
      case saDevice:
      case saSideLoad:
        // A ready phone still at SDK level 0 reads as interrupted; below MIN_SDK_LEVEL it reads as
        // deprecated.
        r = a.SDKLevel == 0              ? TConnResult::ADBInterrupted
            : a.SDKLevel < MIN_SDK_LEVEL ? TConnResult::ADBDeprecated
                                         : TConnResult::ADBOK;
        break;
      case saUnauthorized: r = TConnResult::ADBUnauthorized; break;
      case saOffline: r = TConnResult::ADBOffline; break;
      case saBootLoader: r = TConnResult::ADBBootLoader; break;
      case saRecovery: r = TConnResult::ADBRecovery; break;
      default: break;
    }
  }
  log("Android device status: " + std::string(connResultName(r)));
  return r;
}

TConnResult TConnWizard::getStatusService() {
  if (!FConnectedAndroidDevice.service_checkPackageExist()) return TConnResult::ServiceNotInstalled;
  TConnResult r;
  if (!FConnectedAndroidDevice.service_connect(FClock, &FStop)) {
    r = TConnResult::ServiceFailed;
  } else {
    // Read into a copy: a read that fails must not wipe the phone's identity.
    TAndroidDevice scratch = FConnectedAndroidDevice;
    // Only a successful read is copied back; the phone keeps its other fields either way.
    if (scratch.service_refresh(&FHttp)) FConnectedAndroidDevice.setDeviceInfo_Service(scratch.DeviceInfo_Service());
    // The connector version must equal the required one exactly, so a newer version also counts as
    // outdated.
    r = scratch.DeviceInfo_Service().service_app_connector_version == REQUIRED_CONNECTOR_VERSION
            ? TConnResult::ServiceOK
            : TConnResult::ServiceOutdated;
  }
  log("sync service status: " + std::string(connResultName(r)));
  return r;
}

TConnResult TConnWizard::getStatusPreference() {
  log("checking preferences");
  const std::string& id = FConnectedAndroidDevice.DeviceInfo_Service().android_deviceid;
  // Without a prefValues callback the checks get an empty preference text.
  const std::string prefs = FContext.prefValues ? FContext.prefValues(id) : std::string();
  // The Outlook check is made only when the phone check passed.
  const bool ok =
      FConnectedAndroidDevice.check_pref(prefs, &FHttp) && FContext.outlookCheck && FContext.outlookCheck(prefs);
  // A missing outlookCheck callback makes the result AllDonePreference.
  const TConnResult r = ok ? TConnResult::AllDoneConnected : TConnResult::AllDonePreference;
  log("preferences status: " + std::string(connResultName(r)));
  return r;
}

TConnResult TConnWizard::installUSBDrivers() {
  // Once stop has begun no installer starts (its elevation prompt would come
  // after the user closed the window).
  if (terminated()) return TConnResult::InstallDriverInstallFailed;
  log("installing USB drivers");
  TConnResult r = TConnResult::InstallDriverInstallFailed;
  try {
    // Only a return of 0 counts as success; any other value or an exception gives
    // InstallDriverInstallFailed.
    if (FContext.driverInstall() == 0) r = TConnResult::InstallDriverOK;
  } catch (const std::exception& e) {
    log("installing USB drivers EXCEPTION: " + std::string(e.what()));
  } catch (...) {
    log("installing USB drivers EXCEPTION: unknown exception");
  }
  log("installing USB drivers finished: " + std::string(connResultName(r)));
  return r;
}

TConnResult TConnWizard::installSyncService() {
  log("installing sync service");
  const TConnResult r = FConnectedAndroidDevice.adb_install_service(FClock) ? TConnResult::InstallServiceOK
                                                                           : TConnResult::InstallServiceError;
  log("installing sync service finished: " + std::string(connResultName(r)));
  return r;
}

void TConnWizard::forceStopService() {
  FConnectedAndroidDevice.service_forcestop();
  log("forcestop service");
}

bool TConnWizard::waitPendingDriverInstall(int ATimeout) {
  uint32_t r = waitNoPendingInstallEvents(ATimeout);
  log("wait pending driver install events 1/3, " + std::to_string(r));
  // A quiet tree is checked again after a 2 s pause. Only when the first wait ends quiet is there
  // a second wait, and the result is false only if the last wait timed out.
  if (r == CONN_WAIT_OBJECT_0) {
    pause(PENDING_SECOND_WAIT_PAUSE);
    r = waitNoPendingInstallEvents(ATimeout);
    log("wait pending driver install events 2/3, " + std::to_string(r));
  }
  log("wait pending driver install events 3/3, " + std::to_string(r));
  return r != CONN_WAIT_TIMEOUT;
}

// Restarts the debug bridge on the wizard's clock; a stop cuts its waits short.
void TConnWizard::restartBridge() { TAndroidDevice::adb_init(FClock, &FStop); }

// ---------------------------------------------------------------------------
// Steps. Each returns the next step, or nothing when the run ends.

namespace {
using R = TConnResult;
using S = TDeviceConnStatus;

// The finals the debug-bridge steps share for a phone in a state they cannot
// fix; nothing for the results the step decides itself.
std::optional<S> bridgeFinal(R r) {
  switch (r) {
    case R::ADBBootLoader:
    // Recovery has no final of its own and ends on the boot-loader page.
    case R::ADBRecovery: return S::FinalADBBootLoader;
    case R::ADBDeprecated: return S::FinalADBDeprecated;
    case R::ADBInterrupted: return S::FinalADBInterrupted;
    default: return std::nullopt;
  }
}
}  // namespace

TConnWizard::Next TConnWizard::stepInit() {
  updateUI(S::Init);
  // The phone list is rescanned after the pause, so the USB step's report already carries it.
  pause(WIZARD_PAUSE);
  // Rescanned here so that the next report carries the list.
  FAndroidDeviceList.refresh_AndroidDeviceList(*FContext.deviceTree);
  return S::USB;
}

TConnWizard::Next TConnWizard::stepUSB() {
  if (terminated()) return std::nullopt;
  updateUI(S::USB);
  searchUSBDevices();
  // A first failure goes to USBRetry, except an unknown device, which skips the USB retries and
  // tries the bridge.
  switch (getStatusUSB()) {
    case R::USBOK: return S::ADB;
    case R::USBNoInterfaceDriver:
    case R::USBNoRootDriver:
    case R::USBWrongRootDriver:
    case R::USBDeviceSettings: return S::USBRetry;
    case R::USBUnknownDevice:
      log("unknown device: " + FConnectedAndroidDevice.exportAsJSON());
      return S::ADBRetry;
    case R::USBPendingInstall:
      // The wait ends on a quiet tree, a timeout or a stop; the retry runs in every case.
      step_wait_USBPendingInstall();
      return S::USBRetry;
    default: return S::FinalException;
  }
}

void TConnWizard::step_wait_USBPendingInstall() {
  if (terminated()) return;
  updateUI(S::WaitUSBPendingInstall);
  log("step_wait_USBPendingInstall");
  waitPendingDriverInstall(WAIT_USB_PENDING_INSTALL);
}

TConnWizard::Next TConnWizard::stepUSBRetry() {
  if (terminated()) return std::nullopt;
  updateUI(S::USBRetry);
  pause(WIZARD_PAUSE);
  // Drivers that are still installing are given time before the second USB check.
  waitPendingDriverInstall(WAIT_PENDING_DRIVER);
  pause(WIZARD_PAUSE);
  searchUSBDevices();
  switch (getStatusUSB()) {
    case R::USBOK: return S::ADB;
    case R::USBNoInterfaceDriver:
    case R::USBNoRootDriver:
    case R::USBWrongRootDriver:
    // A second USB failure leads to the driver install, except debug mode off, which ends the run.
    case R::USBPendingInstall: return S::WaitDriver;
    case R::USBDeviceSettings: return S::FinalUSBDebugOff;
    case R::USBUnknownDevice: return S::ADBRetry;
    default: return S::FinalException;
  }
}

TConnWizard::Next TConnWizard::stepADB() {
  if (terminated()) return std::nullopt;
  updateUI(S::ADB);
  searchAndroidDevices();
  // NotFound, Offline and Unauthorized lead to ADBRetry; other states end on their final.
  return afterBridgeSearch(getStatusADB(), S::ADBRetry);
}

TConnWizard::Next TConnWizard::stepADBRetry() {
  if (terminated()) return std::nullopt;
  updateUI(S::ADBRetry);
  // A phone already found ready by the previous search skips the wait and the bridge restart.
  if (getStatusADB() != R::ADBOK) {
    waitPendingDriverInstall(WAIT_PENDING_DRIVER);
    restartBridge();
    pause(WIZARD_PAUSE);
  }
  // Checked again because the wait and restart may have ended early on a stop.
  if (terminated()) return std::nullopt;
  searchAndroidDevices();
  const R r = getStatusADB();
  // Still not found and the phone's bridge interface or its driver missing:
  // the driver is installed before the last try.
  if (r == R::ADBNotFound && !(FConnectedAndroidDevice.usb_checkHasADBInterface() &&
                               FConnectedAndroidDevice.usb_checkHasADBInterfaceDriver()))
    return S::WaitDriver;
  // Any remaining failure leads to the last try instead of another retry.
  return afterBridgeSearch(r, S::ADBFinal);
}

TConnWizard::Next TConnWizard::stepWaitDriver() {
  if (terminated()) return std::nullopt;
  updateUI(S::WaitDriver);
  switch (installUSBDrivers()) {
    case R::InstallDriverOK: return S::ADBAfterDriver;
    case R::InstallDriverInstallFailed:
      // Each resume installs again; the loop keeps the stack flat however
      // often that happens.
      step_wait_DriverInstallFailed();
      // The step repeats after each resume, so every resume() gives one more install attempt.
      return S::WaitDriver;
    default: return S::FinalException;
  }
}

void TConnWizard::step_wait_DriverInstallFailed() {
  if (terminated()) return;
  updateUI(S::WaitDriverInstallFailed);
  // With no window there is nobody to resume, so the wait is skipped and the install runs again.
  if (terminated() || !windowExists()) return;
  log("step_wait_DriverInstallFailed");
  std::unique_lock<std::mutex> lk(FWaitMutex);
  // Without resume() or stop() this waits indefinitely. The flag is then cleared, so each resume
  // allows exactly one more attempt.
  FWaitCond.wait(lk, [this] { return FResumeRequested || FStop.load(); });
  FResumeRequested = false;
}

TConnWizard::Next TConnWizard::stepADBAfterDriver() {
  if (terminated()) return std::nullopt;
  updateUI(S::ADBAfterDriver);
  // Time is allowed for the fresh drivers to settle before the bridge is restarted and searched.
  waitPendingDriverInstall(WAIT_PENDING_DRIVER);
  if (terminated()) return std::nullopt;
  restartBridge();
  pause(WIZARD_PAUSE);
  searchAndroidDevices();
  return afterBridgeSearch(getStatusADB(), S::ADBFinal);
}

TConnWizard::Next TConnWizard::afterBridgeSearch(R AStatus, S AAgain) {
  switch (AStatus) {
    case R::ADBOK: return S::Service;
    case R::ADBNotFound:
    // NotFound and Offline lead to the caller's next step: ADBRetry from stepADB, ADBFinal from
    // the later steps.
    case R::ADBOffline: return AAgain;
    case R::ADBUnauthorized:
      // The wait ends on a state change, the time limit, a closed window or a stop; the next step
      // then searches again.
      step_wait_ADBUnauthorized();
      return AAgain;
    default: return bridgeFinal(AStatus).value_or(S::FinalException);
  }
}

void TConnWizard::step_wait_ADBUnauthorized() {
  if (terminated()) return;
  updateUI(S::WaitADBUnauthorized);
  log("step_wait_ADBUnauthorized");
  R r = R::ADBUnauthorized;
  const auto start = FClock.now();
  // Each pass restarts the bridge, searches and checks again. Passes continue until
  // WAIT_ADB_UNAUTHORIZED has passed since the start, the window closes or the run stops.
  while (FClock.now() - start < std::chrono::milliseconds(WAIT_ADB_UNAUTHORIZED) && windowExists() &&
         !FStop.load()) {
    log("step_wait_ADBUnauthorized retry ...");
    restartBridge();
    pause(WIZARD_PAUSE);
    searchAndroidDevices();
    r = getStatusADB();
    // Any other state, found or not, ends the wait; only the user's decision on the phone changes
    // this one.
    if (r != R::ADBUnauthorized) break;
    // Passes are spaced by ADB_RETRY_PAUSE on top of the pause that follows each restart.
    pause(ADB_RETRY_PAUSE);
  }
  log("step_wait_ADBUnauthorized status: " + std::string(connResultName(r)));
}

TConnWizard::Next TConnWizard::stepADBLastTry() {
  if (terminated()) return std::nullopt;
  updateUI(S::ADBFinal);
  log("stepADBLastTry");
  if (getStatusADB() != R::ADBOK) {
    log("rescan device drivers");
    // A longer wait for pending installs than in the earlier bridge steps.
    waitPendingDriverInstall(WAIT_PENDING_DRIVER_LAST_TRY);
  }
  if (terminated()) return std::nullopt;
  searchAndroidDevices();
  R c = getStatusADB();
  const auto start = FClock.now();
  while (true) {
    // The window is timed from the first search, so a phone found ready at once passes with no
    // retry.
    if (FClock.now() - start >= std::chrono::milliseconds(ADB_LAST_TRY_WINDOW) || !windowExists() ||
        c == R::ADBOK) {
      log("stepADBLastTry status: " + std::string(connResultName(c)));
      break;
    }
    if (terminated()) return std::nullopt;
    // An unauthorized phone is shown the authorization page again while the retries go on.
    if (c == R::ADBUnauthorized) {
      updateUI(S::WaitADBUnauthorized);
      log("stepADBLastTry ADBUnauthorized");
    }
    log("stepADBLastTry retry ...");
    restartBridge();
    pause(WIZARD_PAUSE);
    searchAndroidDevices();
    c = getStatusADB();
  }
  switch (c) {
    case R::ADBOK: return S::Service;
    case R::ADBNotFound:
      // With no USB root device at all, there is nothing to diagnose and the phone counts as not
      // found.
      if (!FConnectedAndroidDevice.usb_checkHasRootDevice()) return S::FinalADBNotFound;
      // The USB record is refreshed, so the driver checks judge the phone as it is now.
      FConnectedAndroidDevice.usb_refresh(*FContext.deviceTree);
      switch (getStatusUSB()) {
        // USB is fine but the bridge still sees nothing, so the phone counts as not found rather
        // than a driver failure.
        case R::USBOK: return S::FinalADBNotFound;
        case R::USBNoInterfaceDriver:
        case R::USBNoRootDriver:
        case R::USBWrongRootDriver:
        case R::USBUnknownDevice:
        // A driver problem that is still present after the install ends on the driver-failure
        // page.
        case R::USBPendingInstall: return S::FinalDriverInstallFailed;
        case R::USBDeviceSettings: return S::FinalUSBDebugOff;
        default: return S::FinalException;
      }
    // A phone still offline after the whole window ends as not found.
    case R::ADBOffline: return S::FinalADBNotFound;
    case R::ADBUnauthorized: return S::FinalADBUnauthorized;
    default: return bridgeFinal(c).value_or(S::FinalException);
  }
}

TConnWizard::Next TConnWizard::stepService() {
  if (terminated()) return std::nullopt;
  updateUI(S::Service);
  switch (getStatusService()) {
    case R::ServiceOK: return S::AllDone;
    case R::ServiceNotInstalled:
    case R::ServiceFailed:
    // A missing, unreachable or outdated service is installed, and then checked again in
    // ServiceFinal.
    case R::ServiceOutdated: return S::ServiceInstall;
    default: return S::FinalException;
  }
}

TConnWizard::Next TConnWizard::stepServiceInstall() {
  if (terminated()) return std::nullopt;
  updateUI(S::ServiceInstall);
  switch (installSyncService()) {
    case R::InstallServiceOK: return S::ServiceFinal;
    // An install error ends the run at once, with no second attempt.
    case R::InstallServiceError: return S::FinalServiceInstallFailed;
    default: return S::FinalException;
  }
}

TConnWizard::Next TConnWizard::stepServiceFinal() {
  if (terminated()) return std::nullopt;
  updateUI(S::ServiceFinal);
  // The service is force-stopped before the check, and the check connects to it again.
  forceStopService();
  switch (getStatusService()) {
    case R::ServiceOK: return S::AllDone;
    // Any failure now ends the run; there is no second install.
    case R::ServiceNotInstalled: return S::FinalServiceInstallFailed;
    case R::ServiceFailed:
    case R::ServiceOutdated: return S::FinalServiceConnectFailed;
    default: return S::FinalException;
  }
}

TConnWizard::Next TConnWizard::stepAllDone() {
  if (terminated()) return std::nullopt;
  updateUI(S::AllDone);
  // The figures stay in the wizard's phone; the reports do not carry them.
  // Once stopped, the phone is asked nothing more: against a phone that does
  // not answer each further request would still take its second.
  FConnectedAndroidDevice.service_heartbeat(&FHttp);
  if (terminated()) return std::nullopt;
  FConnectedAndroidDevice.service_setnotification("Connected", -1, &FHttp);
  if (terminated()) return std::nullopt;
  switch (getStatusPreference()) {
    case R::AllDoneConnected: return S::FinalAllDoneConnected;
    case R::AllDonePreference: return S::FinalAllDonePreference;
    default: return S::FinalException;
  }
}

// Final statuses only report and end. A run that was already terminated ends without reporting.
TConnWizard::Next TConnWizard::stepFinal(TDeviceConnStatus AStep) {
  if (terminated()) return std::nullopt;
  updateUI(AStep);
  terminate();
  return std::nullopt;
}
