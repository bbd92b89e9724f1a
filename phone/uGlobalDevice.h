#pragma once
// The phone's device record (USB identity, debug-bridge state, companion
// service information), the list of phones on the USB bus, their JSON forms,
// and the constants the phone link shares.
//
// A phone crosses threads only as DeviceJSON / DeviceListJSON text.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uClock.h"
#include "base/uJson.h"

class THttpClient;

namespace devices {
struct DeviceNode;
class DeviceTree;
}  // namespace devices

// ---------------------------------------------------------------------------
// Records. The member initialisers are the reset values, so a record that is
// default-constructed is already in its reset state.

// What the device tree says about a phone.
struct TDeviceInfo_USB {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string SN;                                // empty when the serial part holds "&"
  int32_t devlist_idx = -1;                      // row of KNOWN_DEVICES, -1 when none
  std::string root_inst_id;
  std::string root_comp_id;
  uint32_t root_driver_inststate = 0xFFFF0000u;  // 0 = installed
  uint32_t root_driver_configflag = 0xFFFF0000u; // 0 = none set
  std::string root_driver_class;
  std::string root_driver_info;
  std::string adb_inst_id;
  uint32_t adb_driver_inststate = 0xFFFF0000u;
  uint32_t adb_driver_configflag = 0xFFFF0000u;
  std::string adb_driver_class;
  std::string adb_driver_info;
};

// A state or flags field that was not read, and one whose read failed.
inline constexpr uint32_t USB_PROPERTY_NOT_READ = 0xFFFF0000u;
inline constexpr uint32_t USB_PROPERTY_READ_FAILED = 0x1FFFFu;

void clearDeviceInfoUSB(TDeviceInfo_USB& info);

// The phone's state as the debug bridge lists it; the ordinal travels in JSON.
enum TStatusADB {
  saUnknown = 0,
  saBootLoader = 1,
  saDevice = 2,
  saRecovery = 3,
  saSideLoad = 4,
  saOffline = 5,
  saUnauthorized = 6,
};

// What the debug bridge says about a phone.
struct TDeviceInfo_ADB {
  std::string SN;
  int32_t SDKLevel = 0;
  TStatusADB StatusADB = saUnknown;
  std::string Manufactor;
  std::string Product;
};

void clearDeviceInfoADB(TDeviceInfo_ADB& info);

// What the companion service says about a phone. The battery and storage
// figures are live values filled only by the heartbeat; resets keep them and
// DeviceJSON does not carry them.
struct TDeviceInfo_Service {
  int32_t service_app_connector_version = 0;
  int32_t service_app_account_version = 0;
  int32_t service_app_task_version = 0;   // 0 = not installed
  int32_t service_app_note_version = 0;   // 0 = not installed
  std::string android_deviceid;
  std::string android_version_display;
  std::string android_version_manufactor;
  std::string android_version_model;
  std::string android_version_product;
  int32_t android_version_sdk_int = 0;

  int32_t battery_level = 0;
  int32_t battery_voltage = 0;
  int64_t storage_blockSize = 0;
  int64_t storage_availableBlocks = 0;
  int64_t storage_blockCount = 0;
  int64_t storage_used = 0;
};

// Resets the first ten fields; the battery and storage figures stay.
void clearDeviceInfoService(TDeviceInfo_Service& info);

// ---------------------------------------------------------------------------
// Constants shared by the phone link.

inline constexpr int REQUIRED_CONNECTOR_VERSION = 1111;
inline constexpr int REQUIRED_APP_VERSION = 1111;
inline constexpr std::string_view TOOL_FOLDER = "bin";
inline constexpr int ADB_GETPROP_TRIES = 5;
inline constexpr int ADB_RETRY_PAUSE = 500;                  // ms
inline constexpr int MIN_SDK_LEVEL = 6;
inline constexpr std::string_view DRIVER_INSTALLER_FILE = "USBDrivers";
inline constexpr int WIZARD_PAUSE = 5000;                    // ms
inline constexpr int WAIT_USB_PENDING_INSTALL = 120000;      // ms
inline constexpr int WAIT_PENDING_DRIVER = 45000;            // ms
inline constexpr int WAIT_PENDING_DRIVER_LAST_TRY = 60000;   // ms
inline constexpr int WAIT_ADB_UNAUTHORIZED = 100000;         // ms
inline constexpr int ADB_LAST_TRY_WINDOW = 100000;           // ms
inline constexpr std::string_view PKG_TASK_APP = "com.tarviosync.app.task";
inline constexpr std::string_view PKG_NOTE_APP = "com.tarviosync.app.note";
inline constexpr std::string_view PKG_CONNECTOR = "com.tarviosync.connector";
inline constexpr int SERVICE_CONNECT_PAUSE = 500;            // ms
inline constexpr int SERVICE_CONNECT_TIMEOUT = 10000;        // ms
inline constexpr std::string_view SERVICE_START_ACTION = "com.tarviosync.connector.service.STARTSERVICE";
inline constexpr std::string_view SERVICE_HOST = "127.0.0.1";
inline constexpr int SERVICE_PORT = 56003;
inline constexpr std::string_view SERVICE_PATH = "/v1/service";
// The paths of the requests that change the phone's records.
inline constexpr std::string_view SERVICE_PROCESS_PREFIX = "/v1/process_";
inline constexpr int ADB_SDK_RETRIES = 5;

// Companion service commands and the members of its documents.
inline constexpr std::string_view SERVICE_CMD_CONNECT = "connect";
inline constexpr std::string_view SERVICE_CMD_SETNOTIFICATION = "setnotification";
inline constexpr std::string_view SERVICE_CMD_GETPROP = "getprop";
inline constexpr std::string_view SERVICE_CMD_GETACCOUNTS = "getaccounts";
inline constexpr std::string_view SERVICE_CMD_GETSTATUS = "getstatus";
inline constexpr std::string_view SERVICE_KEY_METHOD = "method";
inline constexpr std::string_view SERVICE_KEY_TEXT = "text";
inline constexpr std::string_view SERVICE_KEY_PROGRESS = "progress";
inline constexpr std::string_view SERVICE_KEY_TAG = "tag";
inline constexpr std::string_view SERVICE_KEY_STATUS = "status";
inline constexpr std::string_view SERVICE_KEY_MSG = "msg";
inline constexpr std::string_view SERVICE_KEY_RESULT = "result";
inline constexpr std::string_view SERVICE_STATUS_OK = "S";
inline constexpr std::string_view SERVICE_STATUS_ERROR = "E";

// System version names by SDK level 0..30.
extern const std::array<std::string_view, 31> ANDROID_VERSION_NAMES;
// Apk file names by SDK level 0..30 (empty: the app cannot be installed).
extern const std::array<std::string_view, 31> APK_CONNECTOR_BY_SDK;
extern const std::array<std::string_view, 31> APK_TASK_BY_SDK;
extern const std::array<std::string_view, 31> APK_NOTE_BY_SDK;

// The entry of ANDROID_VERSION_NAMES for an SDK level; below 1 or above 30
// gives entry 0, "Unknown".
std::string_view androidVersionName(int sdkLevel);
// The apk of a table for an SDK level; empty outside 0..30.
std::string_view apkBySdk(const std::array<std::string_view, 31>& table, int sdkLevel);

// One known phone: sorted by vid then pid, no pair twice.
struct TKnownDevice {
  uint16_t vid;
  uint16_t pid;
  std::string_view vendor;
  std::string_view model;
};

extern const TKnownDevice KNOWN_DEVICES[];
extern const size_t KNOWN_DEVICES_COUNT;

// Row of KNOWN_DEVICES with this vid and pid, -1 when none.
int32_t knownDeviceIndex(uint16_t vid, uint16_t pid);

// ---------------------------------------------------------------------------

// A companion-service reply: the members "tag", "status", "msg" and "result"
// of its JSON object, all as texts ("result" holds an object or array as
// compact JSON text and a string as the string itself).
struct TService_Response {
  std::string tag;
  std::string status;  // SERVICE_STATUS_OK, SERVICE_STATUS_ERROR; anything else is not success
  std::string msg;
  std::string result;
};

// ---------------------------------------------------------------------------

class TAndroidDevice {
 public:
  // A new phone, every record in its reset state.
  TAndroidDevice();
  virtual ~TAndroidDevice();
  TAndroidDevice(const TAndroidDevice&) = default;
  TAndroidDevice& operator=(const TAndroidDevice&) = default;

  // A phone read from DeviceJSON (see loadFromJSON).
  static TAndroidDevice CreateFromJSON(const std::string& AJSON);

  const TDeviceInfo_USB& DeviceInfo_USB() const { return FDeviceInfo_USB; }
  const TDeviceInfo_ADB& DeviceInfo_ADB() const { return FDeviceInfo_ADB; }
  const TDeviceInfo_Service& DeviceInfo_Service() const { return FDeviceInfo_Service; }
  void setDeviceInfo_USB(const TDeviceInfo_USB& v) { FDeviceInfo_USB = v; }
  void setDeviceInfo_ADB(const TDeviceInfo_ADB& v) { FDeviceInfo_ADB = v; }
  void setDeviceInfo_Service(const TDeviceInfo_Service& v) { FDeviceInfo_Service = v; }

  // Resets the USB and debug-bridge records and the service record's first
  // ten fields; the battery and storage figures stay.
  void clear();

  // Whether the given phone is the same phone as this one. Not symmetric:
  // this phone's USB serial is compared with the other's bridge serial.
  bool copmareTo(const TAndroidDevice& AAndroidDevice) const;

  // DeviceJSON: {"DeviceInfo_USB":{..},"DeviceInfo_ADB":{..},"DeviceInfo_Service":{..}}.
  // Reading never throws: bad input or a missing sub-object leaves the phone
  // reset. The known-phone row is recomputed from vid and pid, since the
  // JSON form does not carry it.
  void loadFromJSON(const std::string& AJSON);
  // Written indented.
  std::string exportAsJSON() const;

  // --- USB identification (uGlobalDeviceUsb.cpp) ---------------------------
  // Property codes of the device tree (the Windows SPDRP_* numbers).
  static constexpr uint32_t SPDRP_COMPATIBLEIDS = 2;
  static constexpr uint32_t SPDRP_CLASS = 7;
  static constexpr uint32_t SPDRP_DRIVER = 9;
  static constexpr uint32_t SPDRP_CONFIGFLAGS = 10;
  static constexpr uint32_t SPDRP_INSTALL_STATE = 34;

  static TDeviceInfo_USB usb_getDeviceDetail(const devices::DeviceNode& node);
  static bool usb_checkIsRootDevice(const devices::DeviceNode& node);
  static bool usb_checkIsADBInterface(const devices::DeviceNode& node);
  // 0x1FFFF (and an error line) when the property cannot be read.
  static uint32_t usb_getRegistryPropertyInteger(const devices::DeviceNode& node, uint32_t property);
  // Empty (and an error line) when the property cannot be read; of a list of
  // texts only the first.
  static std::string usb_getRegistryPropertyString(const devices::DeviceNode& node, uint32_t property);

  bool usb_checkIsKnownDevice() const;
  bool usb_checkHasADBInterface() const;
  bool usb_checkHasADBInterfaceDriver() const;
  bool usb_checkHasRootDevice() const;
  bool usb_checkHasRootDeviceDriver() const;
  bool usb_checkHasRootDeviceDriverWrong() const;

  // Rereads the driver states of this phone's nodes from the device tree
  // (the default tree, or the given one).
  void usb_refresh();
  void usb_refresh(devices::DeviceTree& tree);

  // --- Debug bridge (uGlobalDeviceAdb.cpp) ---------------------------------
  // Every command runs the tool "adb" of the tool folder with an argument
  // vector (never a shell). A command the tool answers with an error (non-zero
  // exit, "error: ...") reads as an empty answer. Pauses wait on the clock;
  // a retry loop ends when the clock's sleep says stopped.
  //
  // A stop flag (the phone's own, set with setStopFlag, or one passed to a
  // class function): once it is true, a running command is ended and no
  // further command is started; each then reads as an empty answer.

  // The flag the phone's debug-bridge commands follow (null: none). Copies of
  // the phone carry it; its JSON form does not.
  void setStopFlag(const std::atomic<bool>* AStop) { FStop = AStop; }
  // Whether that flag is set.
  bool stopped() const { return FStop && FStop->load(); }

  // The tool folder: $TARVIO_BIN_DIR, else <program folder>/bin; ends in '/'.
  static std::string tool_folder();
  // Local port of the service's forward: $TARVIO_SERVICE_PORT, else SERVICE_PORT.
  static int service_local_port();

  // The device listing as the tool prints it.
  static std::string adb_devices(const std::atomic<bool>* stop = nullptr);
  // Phone rows of a fresh listing (after a warm-up listing).
  static int adb_devices_count(const std::atomic<bool>* stop = nullptr);
  // Stops the bridge server and waits 500 ms.
  static void adb_exit(Clock& clock = Clock::real(), const std::atomic<bool>* stop = nullptr);
  // Restarts the bridge server (stop, pause, one listing).
  static void adb_init(Clock& clock = Clock::real(), const std::atomic<bool>* stop = nullptr);
  // The state word of a listing row as TStatusADB (any case); saUnknown otherwise.
  static TStatusADB helper_adb_status(const std::string& AStrStatus);
  // Runs the tool folder's USBDrivers helper, elevated unless already root,
  // waiting for it on clock until *stop; 0 when it was started and waited
  // for, else the start's error code.
  static uint32_t driver_install(Clock& clock = Clock::real(), const std::atomic<bool>* stop = nullptr);

  // Reads SDK level, maker and model into DeviceInfo_ADB.
  void adb_refresh(Clock& clock = Clock::real());
  // Removes the connector, waits 2 s, installs it for this phone's SDK level.
  bool adb_install_service(Clock& clock = Clock::real());
  bool adb_install_task();
  bool adb_install_note();
  // Whether the connector package is installed.
  bool service_checkPackageExist();

  // The command lines of the service start-up; true when the tool accepted
  // the command (a refused forward, such as a port in use, gives false).
  bool adb_service_broadcast_start();
  bool adb_service_forward();
  bool adb_service_forcestop();

 private:
  struct TAdbOutput {
    std::string text;
    bool ok = false;  // started, ended in time with exit 0, not an error text
  };
  static TAdbOutput adb_run(const std::vector<std::string>& args, int timeoutMs = -1,
                            const std::atomic<bool>* stop = nullptr);
  static void adb_warmup(const std::atomic<bool>* stop = nullptr);
  static std::string adb_path();
  // "-s <serial>" unless exactly one phone is listed (or no serial is known).
  std::vector<std::string> adb_prefix() const;
  TAdbOutput adb_run_for_phone(std::vector<std::string> args, int timeoutMs = -1) const;
  // service_cmd_post; with AResult the "result" member is moved there instead of written as text.
  // AVisitPath (members below "result") and AOnElement as for jsonParseVisiting, when given.
  TService_Response service_post(const std::string& ACmd, const std::string& APostData, TJson* AResult,
                                 THttpClient* AHttp, const std::vector<std::string_view>* AVisitPath = nullptr,
                                 const std::function<void(TJson&)>* AOnElement = nullptr) const;
  int adb_getSDKLevel(Clock& clock);
  std::string adb_getprop(const std::string& name, Clock& clock);
  bool adb_checkPackageExist(std::string_view package);
  bool adb_install_apk(const std::array<std::string_view, 31>& table, std::string_view package,
                       const std::string& word);

 public:

  // --- Companion service (uGlobalDeviceService.cpp) ------------------------
  // None of these raises; a failure becomes a reply with status "E", an empty
  // text or false, and is logged.

  // POSTs APostData to the service path ACmd (e.g. SERVICE_PATH) on
  // SERVICE_HOST:service_local_port(). AHttp: a client kept by the caller (one
  // thread at a time), or nullptr for a fresh client with the default time-outs.
  TService_Response service_cmd_post(const std::string& ACmd, const std::string& APostData,
                                     THttpClient* AHttp = nullptr) const;
  // The same, but the reply's "result" member is handed back parsed in
  // AResult (null when missing) and the reply's result text stays empty: a
  // large load reply is parsed once and never written back to text.
  TService_Response service_cmd_post(const std::string& ACmd, const std::string& APostData, TJson& AResult,
                                     THttpClient* AHttp = nullptr) const;
  // The same, handing each object element of the array that the member names
  // AResultPath lead to within "result" to AOnElement while the reply is
  // parsed (see jsonParseVisiting).
  TService_Response service_cmd_post(const std::string& ACmd, const std::string& APostData, TJson& AResult,
                                     const std::vector<std::string_view>& AResultPath,
                                     const std::function<void(TJson&)>& AOnElement, THttpClient* AHttp) const;
  // Logs a reply: error level unless its status is "S", then debug level.
  static void service_log(const TService_Response& AResponse);
  // Starts the service (broadcast), forwards the port and tries "connect"
  // every SERVICE_CONNECT_PAUSE until it answers "S" or SERVICE_CONNECT_TIMEOUT
  // has passed on the clock. A forward that the tool reports as failed ends it
  // at once with false: whatever holds that local port is not the phone.
  bool service_connect(Clock& AClock = Clock::real(), const std::atomic<bool>* AStop = nullptr);
  // Stops the connector app. Always true.
  bool service_forcestop();
  // Refills the service record's first ten fields from "getprop" (left reset
  // when the service does not answer "S"); true when it answered "S". AHttp
  // as for service_cmd_post (so also in the calls below).
  bool service_refresh(THttpClient* AHttp = nullptr);
  // AccountsJSON, or "" on failure.
  std::string service_getaccounts(THttpClient* AHttp = nullptr) const;
  // "getstatus": on "S" sets the battery and storage figures and returns true;
  // otherwise returns false and leaves them as they were.
  bool service_heartbeat(THttpClient* AHttp = nullptr);
  // Shows a text and a progress (999 unknown length, -1 none, else percent) on
  // the phone; the reply's result on "S", else "". AHttp as for service_cmd_post.
  std::string service_setnotification(const std::string& AText, int AProgress, THttpClient* AHttp = nullptr) const;
  // Whether the phone's preferences (PrefValues text) name contact and calendar
  // accounts that the phone lists, for each of the two kinds that syncs
  // (modes 0, 1 and 2; other modes need no account). The accounts are asked
  // through AHttp.
  bool check_pref(const std::string& APref, THttpClient* AHttp = nullptr) const;

 protected:
  TDeviceInfo_USB FDeviceInfo_USB;
  TDeviceInfo_ADB FDeviceInfo_ADB;
  TDeviceInfo_Service FDeviceInfo_Service;
  const std::atomic<bool>* FStop = nullptr;
};

// The phones found on the USB bus, in the order they were first added.
class TAndroidDeviceList {
 public:
  TAndroidDeviceList() = default;
  static TAndroidDeviceList CreateFromJSON(const std::string& AJSON);

  const std::vector<TAndroidDevice>& AndroidDeviceList() const { return FAndroidDeviceList; }
  size_t count() const { return FAndroidDeviceList.size(); }
  const TAndroidDevice& operator[](size_t i) const { return FAndroidDeviceList[i]; }
  TAndroidDevice& operator[](size_t i) { return FAndroidDeviceList[i]; }

  void clearList();
  // Adds a copy of the phone (through DeviceJSON) or merges it into the entry
  // of the same phone; true when a new entry was made.
  bool addDevice(const TAndroidDevice& AAndroidDevice);
  // Index of the first entry E with E.copmareTo(AAndroidDevice), -1 when none.
  int findDevice(const TAndroidDevice& AAndroidDevice) const;
  // Index of the first entry whose USB serial equals ASN exactly, -1 when none.
  int findDeviceBySN_USB(const std::string& ASN) const;
  // Same count and every entry of this list found in the other.
  bool compareTo(const TAndroidDeviceList& AAndroidDeviceList) const;

  // DeviceListJSON: an array of DeviceJSON objects, written compact.
  void loadFromJSON(const std::string& AJSON);
  std::string exportAsJSON() const;

  // Replaces the list by the phones present now in the device tree (the
  // default tree, or the given one).
  void refresh_AndroidDeviceList();
  void refresh_AndroidDeviceList(devices::DeviceTree& tree);

 private:
  std::vector<TAndroidDevice> FAndroidDeviceList;
};
