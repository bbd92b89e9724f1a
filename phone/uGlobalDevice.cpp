#include "phone/uGlobalDevice.h"

#include <algorithm>

#include "base/uJson.h"

void clearDeviceInfoUSB(TDeviceInfo_USB& info) { info = TDeviceInfo_USB{}; }

void clearDeviceInfoADB(TDeviceInfo_ADB& info) { info = TDeviceInfo_ADB{}; }

void clearDeviceInfoService(TDeviceInfo_Service& info) {
  info.service_app_connector_version = 0;
  info.service_app_account_version = 0;
  info.service_app_task_version = 0;
  info.service_app_note_version = 0;
  info.android_deviceid.clear();
  info.android_version_display.clear();
  info.android_version_manufactor.clear();
  info.android_version_model.clear();
  info.android_version_product.clear();
  info.android_version_sdk_int = 0;
}

const std::array<std::string_view, 31> ANDROID_VERSION_NAMES = {
    "Unknown",
    "Android 1.0",
    "Android 1.1",
    "Android 1.5 Cupcake (SDK level 3)",
    "Android 1.6 Donut (SDK level 4)",
    "Android 2.0 Eclair (SDK level 5)",
    "Android 2.0.1 Eclair (SDK level 6)",
    "Android 2.1 Eclair MR1 (SDK level 7)",
    "Android 2.2 Froyo (SDK level 8)",
    "Android 2.3 Gingerbread (SDK level 9)",
    "Android 2.3 Gingerbread MR1 (SDK level 10)",
    "Android 3.0 Honeycomb (SDK level 11)",
    "Android 3.1 Honeycomb MR1 (SDK level 12)",
    "Android 3.2 Honeycomb MR2 (SDK level 13)",
    "Android 4.0 Ice Cream Sandwich (SDK level 14)",
    "Android 4.0 Ice Cream Sandwich MR1 (SDK level 15)",
    "Android 4.1 Jelly Bean (SDK level 16)",
    "Android 4.2 Jelly Bean MR1 (SDK level 17)",
    "Android 4.3 Jelly Bean MR2 (SDK level 18)",
    "Android 4.4 Kit-Kat (SDK level 19)",
    "Android 4.4W Kit-Kat Watch (SDK level 20)",
    "Android 5.0 Lollipop (SDK level 21)",
    "Android 5.1 Lollipop MR1 (SDK level 22)",
    "Android (SDK level 23)",
    "Android (SDK level 24)",
    "Android (SDK level 25)",
    "Android (SDK level 26)",
    "Android (SDK level 27)",
    "Android (SDK level 28)",
    "Android (SDK level 29)",
    "Android (SDK level 30)",
};

namespace {

template <size_t N>
constexpr std::array<std::string_view, N> apkTable(std::string_view name) {
  std::array<std::string_view, N> t{};
  for (size_t i = MIN_SDK_LEVEL; i < N; ++i) t[i] = name;
  return t;
}

}  // namespace

const std::array<std::string_view, 31> APK_CONNECTOR_BY_SDK = apkTable<31>("connector.apk");
const std::array<std::string_view, 31> APK_TASK_BY_SDK = apkTable<31>("task.apk");
const std::array<std::string_view, 31> APK_NOTE_BY_SDK = apkTable<31>("note.apk");

std::string_view androidVersionName(int sdkLevel) {
  if (sdkLevel < 1 || sdkLevel > 30) return ANDROID_VERSION_NAMES[0];
  return ANDROID_VERSION_NAMES[static_cast<size_t>(sdkLevel)];
}

std::string_view apkBySdk(const std::array<std::string_view, 31>& table, int sdkLevel) {
  if (sdkLevel < 0 || sdkLevel > 30) return {};
  return table[static_cast<size_t>(sdkLevel)];
}

int32_t knownDeviceIndex(uint16_t vid, uint16_t pid) {
  const TKnownDevice* first = KNOWN_DEVICES;
  const TKnownDevice* last = KNOWN_DEVICES + KNOWN_DEVICES_COUNT;
  const TKnownDevice* it = std::lower_bound(first, last, std::make_pair(vid, pid),
                                            [](const TKnownDevice& row, const std::pair<uint16_t, uint16_t>& key) {
                                              return std::make_pair(row.vid, row.pid) < key;
                                            });
  if (it == last || it->vid != vid || it->pid != pid) return -1;
  return static_cast<int32_t>(it - first);
}

// ---------------------------------------------------------------------------
// TAndroidDevice

TAndroidDevice::TAndroidDevice() = default;
TAndroidDevice::~TAndroidDevice() = default;

TAndroidDevice TAndroidDevice::CreateFromJSON(const std::string& AJSON) {
  TAndroidDevice d;
  d.loadFromJSON(AJSON);
  return d;
}

void TAndroidDevice::clear() {
  clearDeviceInfoUSB(FDeviceInfo_USB);
  clearDeviceInfoADB(FDeviceInfo_ADB);
  clearDeviceInfoService(FDeviceInfo_Service);
}

bool TAndroidDevice::copmareTo(const TAndroidDevice& A) const {
  const TDeviceInfo_USB& su = FDeviceInfo_USB;
  const TDeviceInfo_USB& au = A.FDeviceInfo_USB;
  if (su.vid != 0 && su.vid == au.vid && su.pid != 0 && su.pid == au.pid) return true;
  if (!FDeviceInfo_ADB.SN.empty() && FDeviceInfo_ADB.SN == A.FDeviceInfo_ADB.SN) return true;
  if (!su.SN.empty() && su.SN == A.FDeviceInfo_ADB.SN) return true;
  return false;
}

namespace {

// Numbers are cut to the width of their field, as the record stores them.
uint16_t readU16(const TJson& o, std::string_view key) { return static_cast<uint16_t>(jsonInt64(o, key)); }
uint32_t readU32(const TJson& o, std::string_view key) { return static_cast<uint32_t>(jsonInt64(o, key)); }
int32_t readI32(const TJson& o, std::string_view key) { return static_cast<int32_t>(jsonInt64(o, key)); }

TStatusADB readStatus(const TJson& o, std::string_view key) {
  int64_t v = jsonInt64(o, key);
  return (v >= saUnknown && v <= saUnauthorized) ? static_cast<TStatusADB>(v) : saUnknown;
}

}  // namespace

void TAndroidDevice::loadFromJSON(const std::string& AJSON) {
  clear();
  TJson root;
  if (!jsonParse(AJSON, root) || !root.is_object()) return;
  for (const char* member : {"DeviceInfo_USB", "DeviceInfo_ADB", "DeviceInfo_Service"}) {
    auto it = root.find(member);
    if (it == root.end() || !it->is_object()) return;
  }
  const TJson& u = root["DeviceInfo_USB"];
  TDeviceInfo_USB& usb = FDeviceInfo_USB;
  usb.vid = readU16(u, "vid");
  usb.pid = readU16(u, "pid");
  usb.SN = jsonStr(u, "SN");
  usb.root_inst_id = jsonStr(u, "root_inst_id");
  usb.root_comp_id = jsonStr(u, "root_comp_id");
  usb.root_driver_inststate = readU32(u, "root_driver_inststate");
  usb.root_driver_configflag = readU32(u, "root_driver_configflag");
  usb.root_driver_class = jsonStr(u, "root_driver_class");
  usb.root_driver_info = jsonStr(u, "root_driver_info");
  usb.adb_inst_id = jsonStr(u, "adb_inst_id");
  usb.adb_driver_inststate = readU32(u, "adb_driver_inststate");
  usb.adb_driver_configflag = readU32(u, "adb_driver_configflag");
  usb.adb_driver_class = jsonStr(u, "adb_driver_class");
  usb.adb_driver_info = jsonStr(u, "adb_driver_info");
  // DeviceJSON does not carry the known-phone row; without it a known phone
  // would later be treated as unknown.
  usb.devlist_idx = knownDeviceIndex(usb.vid, usb.pid);

  const TJson& a = root["DeviceInfo_ADB"];
  FDeviceInfo_ADB.SN = jsonStr(a, "SN");
  FDeviceInfo_ADB.SDKLevel = readI32(a, "SDKLevel");
  FDeviceInfo_ADB.StatusADB = readStatus(a, "StatusADB");
  FDeviceInfo_ADB.Manufactor = jsonStr(a, "Manufactor");
  FDeviceInfo_ADB.Product = jsonStr(a, "Product");

  const TJson& s = root["DeviceInfo_Service"];
  TDeviceInfo_Service& svc = FDeviceInfo_Service;
  svc.service_app_connector_version = readI32(s, "service_app_sync_version");
  svc.service_app_account_version = readI32(s, "service_app_account_version");
  svc.service_app_task_version = readI32(s, "service_app_task_version");
  svc.service_app_note_version = readI32(s, "service_app_note_version");
  svc.android_deviceid = jsonStr(s, "android_deviceid");
  svc.android_version_display = jsonStr(s, "android_version_display");
  svc.android_version_manufactor = jsonStr(s, "android_version_manufactor");
  svc.android_version_model = jsonStr(s, "android_version_model");
  svc.android_version_product = jsonStr(s, "android_version_product");
  svc.android_version_sdk_int = readI32(s, "android_version_sdk_int");
}

namespace {

TJson deviceObject(const TDeviceInfo_USB& usb, const TDeviceInfo_ADB& adb, const TDeviceInfo_Service& svc) {
  TJson u = TJson::object();
  u["vid"] = usb.vid;
  u["pid"] = usb.pid;
  u["SN"] = usb.SN;
  u["root_inst_id"] = usb.root_inst_id;
  u["root_comp_id"] = usb.root_comp_id;
  u["root_driver_inststate"] = usb.root_driver_inststate;
  u["root_driver_configflag"] = usb.root_driver_configflag;
  u["root_driver_class"] = usb.root_driver_class;
  u["root_driver_info"] = usb.root_driver_info;
  u["adb_inst_id"] = usb.adb_inst_id;
  u["adb_driver_inststate"] = usb.adb_driver_inststate;
  u["adb_driver_configflag"] = usb.adb_driver_configflag;
  u["adb_driver_class"] = usb.adb_driver_class;
  u["adb_driver_info"] = usb.adb_driver_info;

  TJson a = TJson::object();
  a["SN"] = adb.SN;
  a["SDKLevel"] = adb.SDKLevel;
  a["StatusADB"] = static_cast<int>(adb.StatusADB);
  a["Manufactor"] = adb.Manufactor;
  a["Product"] = adb.Product;

  TJson s = TJson::object();
  s["service_app_sync_version"] = svc.service_app_connector_version;
  s["service_app_account_version"] = svc.service_app_account_version;
  s["service_app_task_version"] = svc.service_app_task_version;
  s["service_app_note_version"] = svc.service_app_note_version;
  s["android_deviceid"] = svc.android_deviceid;
  s["android_version_display"] = svc.android_version_display;
  s["android_version_manufactor"] = svc.android_version_manufactor;
  s["android_version_model"] = svc.android_version_model;
  s["android_version_product"] = svc.android_version_product;
  s["android_version_sdk_int"] = svc.android_version_sdk_int;

  TJson root = TJson::object();
  root["DeviceInfo_USB"] = std::move(u);
  root["DeviceInfo_ADB"] = std::move(a);
  root["DeviceInfo_Service"] = std::move(s);
  return root;
}

}  // namespace

std::string TAndroidDevice::exportAsJSON() const {
  return jsonWriteIndented(deviceObject(FDeviceInfo_USB, FDeviceInfo_ADB, FDeviceInfo_Service));
}

bool TAndroidDevice::usb_checkIsKnownDevice() const { return FDeviceInfo_USB.devlist_idx >= 0; }
bool TAndroidDevice::usb_checkHasADBInterface() const { return !FDeviceInfo_USB.adb_inst_id.empty(); }
bool TAndroidDevice::usb_checkHasADBInterfaceDriver() const {
  return FDeviceInfo_USB.adb_driver_inststate == 0 && FDeviceInfo_USB.adb_driver_configflag == 0;
}
bool TAndroidDevice::usb_checkHasRootDevice() const { return !FDeviceInfo_USB.root_inst_id.empty(); }
bool TAndroidDevice::usb_checkHasRootDeviceDriver() const {
  return FDeviceInfo_USB.root_driver_inststate == 0 && FDeviceInfo_USB.root_driver_configflag == 0;
}

// ---------------------------------------------------------------------------
// TAndroidDeviceList

TAndroidDeviceList TAndroidDeviceList::CreateFromJSON(const std::string& AJSON) {
  TAndroidDeviceList l;
  l.loadFromJSON(AJSON);
  return l;
}

void TAndroidDeviceList::clearList() { FAndroidDeviceList.clear(); }

bool TAndroidDeviceList::addDevice(const TAndroidDevice& A) {
  int i = findDevice(A);
  if (i < 0) {
    FAndroidDeviceList.push_back(TAndroidDevice::CreateFromJSON(A.exportAsJSON()));
    return true;
  }
  TAndroidDevice& E = FAndroidDeviceList[static_cast<size_t>(i)];
  TDeviceInfo_USB e = E.DeviceInfo_USB();
  const TDeviceInfo_USB& a = A.DeviceInfo_USB();
  if (e.SN.empty() && !a.SN.empty()) e.SN = a.SN;
  if (e.devlist_idx < 0 && a.devlist_idx >= 0) e.devlist_idx = a.devlist_idx;
  if (e.root_inst_id.empty() && !a.root_inst_id.empty()) {
    e.root_inst_id = a.root_inst_id;
    e.root_comp_id = a.root_comp_id;
    e.root_driver_inststate = a.root_driver_inststate;
    e.root_driver_configflag = a.root_driver_configflag;
    e.root_driver_class = a.root_driver_class;
    e.root_driver_info = a.root_driver_info;
  }
  if (e.adb_inst_id.empty() && !a.adb_inst_id.empty()) {
    e.adb_inst_id = a.adb_inst_id;
    e.adb_driver_inststate = a.adb_driver_inststate;
    e.adb_driver_configflag = a.adb_driver_configflag;
    e.adb_driver_class = a.adb_driver_class;
    e.adb_driver_info = a.adb_driver_info;
  }
  E.setDeviceInfo_USB(e);
  return false;
}

int TAndroidDeviceList::findDevice(const TAndroidDevice& A) const {
  for (size_t i = 0; i < FAndroidDeviceList.size(); ++i)
    if (FAndroidDeviceList[i].copmareTo(A)) return static_cast<int>(i);
  return -1;
}

int TAndroidDeviceList::findDeviceBySN_USB(const std::string& ASN) const {
  for (size_t i = 0; i < FAndroidDeviceList.size(); ++i)
    if (FAndroidDeviceList[i].DeviceInfo_USB().SN == ASN) return static_cast<int>(i);
  return -1;
}

bool TAndroidDeviceList::compareTo(const TAndroidDeviceList& L) const {
  if (count() != L.count()) return false;
  for (const TAndroidDevice& e : FAndroidDeviceList)
    if (L.findDevice(e) < 0) return false;
  return true;
}

void TAndroidDeviceList::loadFromJSON(const std::string& AJSON) {
  clearList();
  TJson root;
  if (!jsonParse(AJSON, root) || !root.is_array()) return;
  for (const TJson& element : root) {
    TAndroidDevice d = TAndroidDevice::CreateFromJSON(jsonWrite(element));
    addDevice(d);
  }
}

std::string TAndroidDeviceList::exportAsJSON() const {
  TJson arr = TJson::array();
  for (const TAndroidDevice& d : FAndroidDeviceList) {
    arr.push_back(deviceObject(d.DeviceInfo_USB(), d.DeviceInfo_ADB(), d.DeviceInfo_Service()));
  }
  return jsonWrite(arr);
}

// ---------------------------------------------------------------------------
// Known phones and tablets; the rows live in their own data file.

const TKnownDevice KNOWN_DEVICES[] = {
#include "phone/uKnownDevices.inc"
};

const size_t KNOWN_DEVICES_COUNT = sizeof(KNOWN_DEVICES) / sizeof(KNOWN_DEVICES[0]);
