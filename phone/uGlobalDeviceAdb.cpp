// The debug bridge members of TAndroidDevice: listing, server restart,
// property reads, package checks, app installs, the service's start-up
// commands and the driver helper.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "phone/uAdbParser.h"
#include "phone/uGlobalDevice.h"
#include "platform/win/Process.h"

namespace {

const char* const TAG = "uGlobalDevice";
const char* const ADB_FILE = "adb";
constexpr int INSTALL_TIMEOUT = 30000;             // ms
constexpr int ADB_EXIT_PAUSE = 500;                // ms
constexpr int ADB_SDK_RETRY_PAUSE = 2000;          // ms
constexpr int ADB_UNINSTALL_PAUSE = 2000;          // ms
constexpr uint32_t START_FAILED = 31;              // a failure that is not a start error
constexpr int SW_SHOWNORMAL = 1;

std::string str(std::string_view s) { return std::string(s); }

std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Only bytes A to Z change, so "Unauthorized" becomes "unauthorized" and bytes outside ASCII pass
// through unchanged.
std::string lowerAscii(std::string s) {
  // Byte-wise ASCII lower-casing: a locale's own rules (a Turkish dotless i)
  // must not turn "DEVICE" into something else than "device".
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The environment variable wins only when it is set and non-empty; a trailing slash is added if it
// has none, so "/opt/t" gives "/opt/t/". Otherwise the folder is the working path followed by
// "bin/".
std::string TAndroidDevice::tool_folder() {
  const char* env = std::getenv("TARVIO_BIN_DIR");
  if (env && *env) return withSlash(env);
  return TGlobalUtils::getWorkingPath() + str(TOOL_FOLDER) + "/";
}

// A variable outside 1..65535, such as "70000", falls back to SERVICE_PORT. This port is only the
// local end; the phone end stays SERVICE_PORT.
int TAndroidDevice::service_local_port() {
  const char* env = std::getenv("TARVIO_SERVICE_PORT");
  if (env && *env) {
    int port = TAdbParser::parseDecimal(env);
    if (port > 0 && port <= 65535) return port;
  }
  return SERVICE_PORT;
}

std::string TAndroidDevice::adb_path() { return tool_folder() + ADB_FILE; }

// The tool path becomes argv[0], ahead of the caller's arguments. ok needs both a normal exit and
// an output that TAdbParser does not call an error. A run that timed out or failed to exit keeps
// its text, but ok stays false.
TAndroidDevice::TAdbOutput TAndroidDevice::adb_run(const std::vector<std::string>& args, int timeoutMs,
                                                   const std::atomic<bool>* stop) {
  std::vector<std::string> argv{adb_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  win::CapturedRun run = TGlobalUtils::runLogged(TAG, argv, timeoutMs, stop);
  TAdbOutput result;
  if (run.end == win::ProcessEnd::Stopped) return result;  // what a stopped command printed is not used
  try {
    // A run that did not exit has no real exit code, so -1 stands in for it when the output is
    // checked.
    const int exitCode = run.end == win::ProcessEnd::Exited ? run.code : -1;
    result.ok = run.end == win::ProcessEnd::Exited && !TAdbParser::isErrorOutput(run.output, exitCode);
    result.text = std::move(run.output);
  } catch (const std::exception& ex) {
    TMainLogManager::d(TAG, std::string("runCommand EXCEPTION: ") + ex.what());
    // After an exception the whole result is reset, so no partial text leaves with ok set.
    result = TAdbOutput();
  }
  return result;
}

// The listing's text is returned even when the run was not ok.
std::string TAndroidDevice::adb_devices(const std::atomic<bool>* stop) { return adb_run({"devices"}, -1, stop).text; }

void TAndroidDevice::adb_warmup(const std::atomic<bool>* stop) { adb_devices(stop); }

// The first listing may start the server, so only the second listing is counted. An exception
// gives 0, the same answer as no phones.
int TAndroidDevice::adb_devices_count(const std::atomic<bool>* stop) {
  try {
    adb_warmup(stop);
    return TAdbParser::countDevices(adb_devices(stop), stop);
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("adb_devices_count EXCEPTION: ") + ex.what());
  }
  return 0;
}

// The pause follows even when kill-server fails; a stop ends the pause early.
void TAndroidDevice::adb_exit(Clock& clock, const std::atomic<bool>* stop) {
  adb_run({"kill-server"}, -1, stop);
  clock.sleepFor(std::chrono::milliseconds(ADB_EXIT_PAUSE), stop);
}

void TAndroidDevice::adb_init(Clock& clock, const std::atomic<bool>* stop) {
  TMainLogManager::i(TAG, "adb_init");
  TMainLogManager::d(TAG, "adb_exit");
  adb_exit(clock, stop);
  TMainLogManager::d(TAG, "adb_warmup");
  adb_warmup(stop);
}

// The match is exact after lower-casing. "DEVICE" gives saDevice; "no permissions" or an empty
// word gives saUnknown.
TStatusADB TAndroidDevice::helper_adb_status(const std::string& AStrStatus) {
  const std::string s = lowerAscii(AStrStatus);
  if (s == "bootloader") return saBootLoader;
  if (s == "device") return saDevice;
  if (s == "recovery") return saRecovery;
  if (s == "sideload") return saSideLoad;
  if (s == "offline") return saOffline;
  if (s == "unauthorized") return saUnauthorized;
  return saUnknown;
}

// The helper's own result is returned as it is. Only an exception gives START_FAILED, which is
// non-zero.
uint32_t TAndroidDevice::driver_install(Clock& clock, const std::atomic<bool>* stop) {
  try {
    const std::string path = tool_folder() + str(DRIVER_INSTALLER_FILE);
    TMainLogManager::i(TAG, "Running: " + path);
    // Installing a udev rule needs root: elevated unless the program already is.
    uint32_t result = TGlobalUtils::executeAndWait(path, {"/VERYSILENT"}, SW_SHOWNORMAL, TGlobalUtils::IsUAC(), clock, stop);
    TMainLogManager::i(TAG, "Return code: " + std::to_string(result));
    return result;
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("driver_install EXCEPTION: ") + ex.what());
  }
  return START_FAILED;
}

// Each call runs two fresh listings through adb_devices_count. With exactly one phone listed, no
// serial is passed. With zero or two phones listed and a USB serial "ABC", the prefix is
// {"-s","ABC"}.
std::vector<std::string> TAndroidDevice::adb_prefix() const {
  if (adb_devices_count(FStop) == 1) return {};
  // Prefer the serial the device tree gave; a phone known only to the bridge
  // (an emulator, a phone without a USB serial) is named by its bridge serial.
  // Without any serial the tool picks the phone itself or refuses; "-s" with
  // an empty serial is never passed.
  std::string serial = FDeviceInfo_USB.SN.empty() ? FDeviceInfo_ADB.SN : FDeviceInfo_USB.SN;
  if (serial.empty()) return {};
  return {"-s", serial};
}

// The prefix comes first, because "-s" must precede the command words.
TAndroidDevice::TAdbOutput TAndroidDevice::adb_run_for_phone(std::vector<std::string> args, int timeoutMs) const {
  std::vector<std::string> argv = adb_prefix();
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return adb_run(argv, timeoutMs, FStop);
}

// The loop makes up to ADB_GETPROP_TRIES tries, with a pause of ADB_RETRY_PAUSE after every empty
// answer, the last one included. A value arriving on the third try costs two pauses, 1000 ms. If
// all tries fail, or a stop arrives, the result is "".
std::string TAndroidDevice::adb_getprop(const std::string& name, Clock& clock) {
  for (int attempt = 0; attempt < ADB_GETPROP_TRIES; ++attempt) {
    std::string value;
    try {
      // Only the property name, one of the program's constants, enters the shell text.
      TAdbOutput out = adb_run_for_phone({"shell", "getprop " + name});
      if (out.ok) value = TAdbParser::propertyValue(out.text);
    } catch (const std::exception& ex) {
      TMainLogManager::e(TAG, std::string("adb_getprop EXCEPTION: ") + ex.what());
    }
    if (!value.empty()) return value;
    if (!clock.sleepFor(std::chrono::milliseconds(ADB_RETRY_PAUSE), FStop) || stopped()) break;
  }
  return std::string();
}

// A level of 0 (empty or unreadable) starts up to ADB_SDK_RETRIES rounds. Each round pauses 2 s,
// restarts the server and runs a full adb_getprop with its own tries. In the worst case the pauses
// alone add up to 2500 + 5 × (2000 + 500 + 2500) = 27500 ms.
int TAndroidDevice::adb_getSDKLevel(Clock& clock) {
  const std::string prop = "ro.build.version.sdk";
  adb_warmup(FStop);
  int level = TAdbParser::parseDecimal(adb_getprop(prop, clock));
  for (int round = 0; level == 0 && round < ADB_SDK_RETRIES; ++round) {
    if (!clock.sleepFor(std::chrono::milliseconds(ADB_SDK_RETRY_PAUSE), FStop) || stopped()) break;
    adb_init(clock, FStop);
    adb_warmup(FStop);
    std::string text = adb_getprop(prop, clock);
    TMainLogManager::i(TAG, "Retry get SDK level: " + TGlobalUtils::quoteText(text));
    level = TAdbParser::parseDecimal(text);
  }
  return level;
}

// SDKLevel is read first, and the installs later pick their apk by it. An exception keeps whatever
// fields were already set.
void TAndroidDevice::adb_refresh(Clock& clock) {
  try {
    FDeviceInfo_ADB.SDKLevel = adb_getSDKLevel(clock);
    FDeviceInfo_ADB.Manufactor = adb_getprop("ro.product.manufacturer", clock);
    FDeviceInfo_ADB.Product = adb_getprop("ro.product.model", clock);
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("adb_refresh EXCEPTION: ") + ex.what());
  }
}

// The shell filter can list more packages than the one asked for, so packageListed decides, not
// the run's ok alone.
bool TAndroidDevice::adb_checkPackageExist(std::string_view package) {
  try {
    TAdbOutput out = adb_run_for_phone({"shell", "pm list package " + str(package)});
    return out.ok && TAdbParser::packageListed(out.text, package);
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("adb_checkPackageExist EXCEPTION: ") + ex.what());
  }
  return false;
}

bool TAndroidDevice::service_checkPackageExist() { return adb_checkPackageExist(PKG_CONNECTOR); }

// The apk is chosen by the SDKLevel that adb_refresh left. A level outside 0..30, or an empty
// table entry, gives false without running the tool.
bool TAndroidDevice::adb_install_apk(const std::array<std::string_view, 31>& table, std::string_view package,
                                     const std::string& word) {
  try {
    const std::string apk = str(apkBySdk(table, FDeviceInfo_ADB.SDKLevel));
    if (apk.empty()) return false;
    // The path is an argument of its own, never part of a shell text.
    TAdbOutput out = adb_run_for_phone({"install", "-r", tool_folder() + apk}, INSTALL_TIMEOUT);
    // Success needs both the install text and a listing of the package afterwards. The run's ok
    // flag is not consulted here.
    const bool ok = TAdbParser::installSucceeded(out.text);
    const bool listed = adb_checkPackageExist(package);
    if (ok) TMainLogManager::i(TAG, "Tarvio-Sync " + word + " installed successfully.");
    if (listed) TMainLogManager::i(TAG, "Tarvio-Sync " + word + " package found.");
    return ok && listed;
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, "adb_install " + word + " EXCEPTION: " + ex.what());
  }
  return false;
}

bool TAndroidDevice::adb_install_task() { return adb_install_apk(APK_TASK_BY_SDK, PKG_TASK_APP, "task app"); }

bool TAndroidDevice::adb_install_note() { return adb_install_apk(APK_NOTE_BY_SDK, PKG_NOTE_APP, "note app"); }

// A stop during the pause after the uninstall returns false, and no install is tried.
bool TAndroidDevice::adb_install_service(Clock& clock) {
  try {
    // The connector is always removed first, so an old service is gone even
    // when the new install fails.
    adb_run_for_phone({"uninstall", str(PKG_CONNECTOR)});
    if (!clock.sleepFor(std::chrono::milliseconds(ADB_UNINSTALL_PAUSE), FStop)) return false;
    TMainLogManager::i(TAG, "Uninstall Tarvio-Sync service.");
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("adb_install_service EXCEPTION: ") + ex.what());
    return false;
  }
  return adb_install_apk(APK_CONNECTOR_BY_SDK, PKG_CONNECTOR, "service");
}

bool TAndroidDevice::adb_service_broadcast_start() {
  return adb_run_for_phone({"shell", "am broadcast -a " + str(SERVICE_START_ACTION) + " -f 32"}).ok;
}

// The local port, which may come from the environment, is forwarded to the fixed phone port:
// TARVIO_SERVICE_PORT=57000 gives "forward tcp:57000 tcp:56003".
bool TAndroidDevice::adb_service_forward() {
  const std::string remote = "tcp:" + std::to_string(SERVICE_PORT);
  return adb_run_for_phone({"forward", "tcp:" + std::to_string(service_local_port()), remote}).ok;
}

// The result is false when the tool refuses the command; service_forcestop ignores it.
bool TAndroidDevice::adb_service_forcestop() {
  return adb_run_for_phone({"shell", "am force-stop " + str(PKG_CONNECTOR)}).ok;
}
