#include <gtest/gtest.h>

#include <utility>

#include "base/uJson.h"
#include "phone/uGlobalDevice.h"

namespace {

TAndroidDevice phone(uint16_t vid, uint16_t pid, const std::string& usbSN = "", const std::string& adbSN = "") {
  TAndroidDevice d;
  TDeviceInfo_USB u;
  u.vid = vid;
  u.pid = pid;
  u.SN = usbSN;
  u.devlist_idx = knownDeviceIndex(vid, pid);
  d.setDeviceInfo_USB(u);
  TDeviceInfo_ADB a;
  a.SN = adbSN;
  d.setDeviceInfo_ADB(a);
  return d;
}

// A USB-device node and a debug-interface node of one Samsung phone.
TAndroidDevice rootNode() {
  TAndroidDevice d = phone(0x04E8, 0x6860, "R58M123");
  TDeviceInfo_USB u = d.DeviceInfo_USB();
  u.root_inst_id = "USB\\VID_04E8&PID_6860\\R58M123";
  u.root_comp_id = "USB\\DevClass_00&SubClass_00&Prot_00";
  u.root_driver_inststate = 0;
  u.root_driver_configflag = 0;
  u.root_driver_class = "USB";
  u.root_driver_info = "usb";
  d.setDeviceInfo_USB(u);
  return d;
}

TAndroidDevice adbNode() {
  TAndroidDevice d = phone(0x04E8, 0x6860);
  TDeviceInfo_USB u = d.DeviceInfo_USB();
  u.adb_inst_id = "USB\\VID_04E8&PID_6860&MI_01\\6&1a2b&0&0001";
  u.adb_driver_inststate = 1;
  u.adb_driver_configflag = 0x40;
  u.adb_driver_class = "AndroidUsbDeviceClass";
  d.setDeviceInfo_USB(u);
  return d;
}

TEST(DeviceRecord, NewPhoneIsInResetState) {
  TAndroidDevice d;
  EXPECT_EQ(d.DeviceInfo_USB().devlist_idx, -1);
  EXPECT_EQ(d.DeviceInfo_USB().root_driver_inststate, 0xFFFF0000u);
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_configflag, 0xFFFF0000u);
  EXPECT_FALSE(d.usb_checkIsKnownDevice());
  EXPECT_FALSE(d.usb_checkHasADBInterfaceDriver());
  EXPECT_FALSE(d.usb_checkHasRootDeviceDriver());
  EXPECT_EQ(d.DeviceInfo_ADB().StatusADB, saUnknown);
}

TEST(DeviceRecord, ClearKeepsBatteryAndStorage) {
  TAndroidDevice d = rootNode();
  TDeviceInfo_Service s;
  s.android_deviceid = "abc";
  s.service_app_connector_version = 1111;
  s.battery_level = 77;
  s.storage_blockCount = 1000;
  s.storage_used = 400;
  d.setDeviceInfo_Service(s);
  d.clear();
  EXPECT_EQ(d.DeviceInfo_Service().android_deviceid, "");
  EXPECT_EQ(d.DeviceInfo_Service().service_app_connector_version, 0);
  EXPECT_EQ(d.DeviceInfo_Service().battery_level, 77);
  EXPECT_EQ(d.DeviceInfo_Service().storage_used, 400);
  EXPECT_EQ(d.DeviceInfo_USB().root_inst_id, "");
  EXPECT_EQ(d.DeviceInfo_USB().root_driver_inststate, 0xFFFF0000u);
}

TEST(DeviceJson, RoundTripIsIndentedAndCarriesEveryField) {
  TAndroidDevice d = rootNode();
  TDeviceInfo_ADB a;
  a.SN = "R58M123";
  a.SDKLevel = 29;
  a.StatusADB = saUnauthorized;
  a.Manufactor = "samsung";
  a.Product = "SM-G973F \xc3\xa9";
  d.setDeviceInfo_ADB(a);
  TDeviceInfo_Service s;
  s.service_app_connector_version = 1111;
  s.service_app_task_version = 7;
  s.android_deviceid = "dev-1";
  s.android_version_sdk_int = 29;
  s.battery_level = 50;
  d.setDeviceInfo_Service(s);

  const std::string json = d.exportAsJSON();
  EXPECT_NE(json.find("\n  \"DeviceInfo_USB\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"service_app_sync_version\": 1111"), std::string::npos) << json;
  EXPECT_EQ(json.find("service_app_connector_version"), std::string::npos);
  EXPECT_EQ(json.find("devlist_idx"), std::string::npos);
  EXPECT_EQ(json.find("battery"), std::string::npos);
  EXPECT_NE(json.find("\\u00e9"), std::string::npos) << "pure ASCII";
  EXPECT_NE(json.find("\"adb_driver_inststate\": 4294901760"), std::string::npos) << json;

  TAndroidDevice back = TAndroidDevice::CreateFromJSON(json);
  EXPECT_EQ(back.exportAsJSON(), json);
  EXPECT_EQ(back.DeviceInfo_USB().adb_driver_inststate, 0xFFFF0000u);
  EXPECT_EQ(back.DeviceInfo_ADB().StatusADB, saUnauthorized);
  EXPECT_EQ(back.DeviceInfo_ADB().Product, "SM-G973F \xc3\xa9");
  EXPECT_EQ(back.DeviceInfo_Service().service_app_connector_version, 1111);
  EXPECT_EQ(back.DeviceInfo_Service().battery_level, 0);
  // The known-phone row is recomputed: a copy of a known phone stays known.
  EXPECT_EQ(back.DeviceInfo_USB().devlist_idx, knownDeviceIndex(0x04E8, 0x6860));
  EXPECT_TRUE(back.usb_checkIsKnownDevice());
}

TEST(DeviceJson, NumbersAreCutToFieldWidth) {
  const std::string json = R"({"DeviceInfo_USB":{"vid":329960,"pid":-1,"root_driver_inststate":-1,
      "adb_driver_configflag":4294967297},
    "DeviceInfo_ADB":{"SDKLevel":4294967325,"StatusADB":99},
    "DeviceInfo_Service":{"service_app_sync_version":"12","android_version_sdk_int":21.9}})";
  TAndroidDevice d = TAndroidDevice::CreateFromJSON(json);
  EXPECT_EQ(d.DeviceInfo_USB().vid, 0x08E8);  // 329960 = 0x508E8
  EXPECT_EQ(d.DeviceInfo_USB().pid, 0xFFFF);
  EXPECT_EQ(d.DeviceInfo_USB().root_driver_inststate, 0xFFFFFFFFu);
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_configflag, 1u);
  EXPECT_EQ(d.DeviceInfo_ADB().SDKLevel, 29);
  EXPECT_EQ(d.DeviceInfo_ADB().StatusADB, saUnknown);
  EXPECT_EQ(d.DeviceInfo_Service().service_app_connector_version, 12) << "a number sent as text";
  EXPECT_EQ(d.DeviceInfo_Service().android_version_sdk_int, 21);
  // Members that are missing read as 0 or empty, not as the reset marks.
  EXPECT_EQ(d.DeviceInfo_USB().adb_driver_inststate, 0u);
}

TEST(DeviceJson, IncompleteOrBadInputLeavesPhoneReset) {
  const std::vector<std::string> inputs = {
      R"({"DeviceInfo_USB":{"vid":1256,"root_inst_id":"X"},"DeviceInfo_ADB":{"SN":"A"}})",
      R"({"DeviceInfo_USB":{"vid":1256},"DeviceInfo_ADB":{},"DeviceInfo_Service":[]})",
      "[1,2]", "not json", "",
  };
  for (const std::string& in : inputs) {
    TAndroidDevice d = rootNode();
    d.loadFromJSON(in);
    EXPECT_EQ(d.DeviceInfo_USB().vid, 0) << in;
    EXPECT_EQ(d.DeviceInfo_USB().root_inst_id, "") << in;
    EXPECT_EQ(d.DeviceInfo_USB().root_driver_inststate, 0xFFFF0000u) << in;
    EXPECT_EQ(d.DeviceInfo_ADB().SN, "") << in;
  }
}

TEST(DeviceIdentity, CopmareToRules) {
  struct Case {
    const char* name;
    TAndroidDevice s, a;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"same vid and pid, different serials", phone(0x04E8, 0x6860, "AAA"), phone(0x04E8, 0x6860, "BBB"), true},
      {"same vid, other pid", phone(0x04E8, 0x6860), phone(0x04E8, 0x6861), false},
      {"vid 0 never matches by ids", phone(0, 0x6860), phone(0, 0x6860), false},
      {"bridge serials equal", phone(0, 0, "", "ABC"), phone(0, 0, "", "ABC"), true},
      {"bridge serials differ in case", phone(0, 0, "", "abc"), phone(0, 0, "", "ABC"), false},
      {"empty bridge serials", phone(0, 0), phone(0, 0), false},
      {"USB serial against bridge serial", phone(0, 0, "ABC"), phone(0, 0, "", "ABC"), true},
      {"not the other way round", phone(0, 0, "", "ABC"), phone(0, 0, "ABC"), false},
      {"USB serials alone do not count", phone(0, 0, "ABC"), phone(0, 0, "ABC"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.s.copmareTo(c.a), c.expected) << c.name;
}

TEST(DeviceList, MergesNodesOfOnePhoneInEitherOrder) {
  for (bool rootFirst : {true, false}) {
    TAndroidDeviceList list;
    EXPECT_TRUE(list.addDevice(rootFirst ? rootNode() : adbNode()));
    EXPECT_FALSE(list.addDevice(rootFirst ? adbNode() : rootNode()));
    ASSERT_EQ(list.count(), 1u);
    const TDeviceInfo_USB& u = list[0].DeviceInfo_USB();
    EXPECT_EQ(u.root_inst_id, "USB\\VID_04E8&PID_6860\\R58M123");
    EXPECT_EQ(u.root_driver_inststate, 0u);
    EXPECT_EQ(u.adb_inst_id, "USB\\VID_04E8&PID_6860&MI_01\\6&1a2b&0&0001");
    EXPECT_EQ(u.adb_driver_inststate, 1u);
    EXPECT_EQ(u.adb_driver_configflag, 0x40u);
    EXPECT_EQ(u.SN, "R58M123");
    EXPECT_GE(u.devlist_idx, 0);
  }
}

TEST(DeviceList, MergeFillsOnlyWhatTheEntryLacks) {
  TAndroidDeviceList list;
  list.addDevice(rootNode());
  TAndroidDevice other = rootNode();
  TDeviceInfo_USB u = other.DeviceInfo_USB();
  u.SN = "OTHER";
  u.root_inst_id = "USB\\VID_04E8&PID_6860\\OTHER";
  u.root_driver_inststate = 5;
  other.setDeviceInfo_USB(u);
  TDeviceInfo_ADB a;
  a.SN = "bridge";
  other.setDeviceInfo_ADB(a);
  EXPECT_FALSE(list.addDevice(other)) << "a second phone of the same model is the same phone";
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list[0].DeviceInfo_USB().SN, "R58M123");
  EXPECT_EQ(list[0].DeviceInfo_USB().root_driver_inststate, 0u);
  EXPECT_EQ(list[0].DeviceInfo_ADB().SN, "") << "bridge record untouched by a merge";
}

TEST(DeviceList, CopyThroughJsonKeepsKnownRowButDropsFigures) {
  TAndroidDevice a = rootNode();
  TDeviceInfo_Service s;
  s.battery_level = 90;
  a.setDeviceInfo_Service(s);
  TAndroidDeviceList list;
  list.addDevice(a);
  EXPECT_EQ(list[0].DeviceInfo_Service().battery_level, 0);
  EXPECT_EQ(list[0].DeviceInfo_USB().devlist_idx, a.DeviceInfo_USB().devlist_idx);
}

TEST(DeviceListJson, RoundTripIsCompactAndComparesEqual) {
  TAndroidDeviceList list;
  list.addDevice(rootNode());
  list.addDevice(adbNode());
  list.addDevice(phone(0x1234, 0x5678, "", "emulator-5554"));
  const std::string json = list.exportAsJSON();
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.front(), '[');

  TAndroidDeviceList back = TAndroidDeviceList::CreateFromJSON(json);
  ASSERT_EQ(back.count(), 2u);
  EXPECT_TRUE(back.compareTo(list));
  EXPECT_TRUE(list.compareTo(back));
  EXPECT_EQ(back.exportAsJSON(), json);
  EXPECT_GE(back[0].DeviceInfo_USB().devlist_idx, 0);
  EXPECT_EQ(back[1].DeviceInfo_USB().devlist_idx, -1);
  EXPECT_EQ(TAndroidDeviceList::CreateFromJSON("[]").exportAsJSON(), "[]");
}

TEST(DeviceListJson, NonArrayGivesEmptyList) {
  for (const std::string in : {"", "{}", "null", "[", R"({"a":[1]})"}) {
    TAndroidDeviceList list;
    list.addDevice(rootNode());
    list.loadFromJSON(in);
    EXPECT_EQ(list.count(), 0u) << in;
  }
}

TEST(DeviceList, CompareToAndFind) {
  TAndroidDevice a = rootNode();
  TAndroidDevice b = phone(0x18D1, 0x4EE7, "PIXEL1", "PIXEL1");
  TAndroidDeviceList ab, ba, onlyA, empty1, empty2;
  ab.addDevice(a);
  ab.addDevice(b);
  ba.addDevice(b);
  ba.addDevice(a);
  onlyA.addDevice(a);
  EXPECT_TRUE(ab.compareTo(ba));
  EXPECT_FALSE(onlyA.compareTo(ab));
  EXPECT_FALSE(ab.compareTo(onlyA));
  EXPECT_TRUE(empty1.compareTo(empty2));

  // Driver state alone is no difference.
  TAndroidDevice aBroken = a;
  TDeviceInfo_USB u = aBroken.DeviceInfo_USB();
  u.root_driver_inststate = 1;
  aBroken.setDeviceInfo_USB(u);
  TAndroidDeviceList brokenList;
  brokenList.addDevice(aBroken);
  EXPECT_TRUE(brokenList.compareTo(onlyA));

  EXPECT_EQ(ab.findDevice(b), 1);
  EXPECT_EQ(ab.findDevice(phone(0x0001, 0x0002)), -1);
  EXPECT_EQ(ab.findDeviceBySN_USB("PIXEL1"), 1);
  EXPECT_EQ(ab.findDeviceBySN_USB("pixel1"), -1);
  TAndroidDeviceList withEmpty;
  withEmpty.addDevice(adbNode());
  EXPECT_EQ(withEmpty.findDeviceBySN_USB(""), 0);
}

TEST(KnownDevices, LookUps) {
  EXPECT_GE(knownDeviceIndex(0x04E8, 0x6860), 0);
  EXPECT_EQ(KNOWN_DEVICES[knownDeviceIndex(0x04E8, 0x6860)].vendor, "Samsung");
  EXPECT_EQ(KNOWN_DEVICES[knownDeviceIndex(0x18D1, 0x4E11)].vendor, "Google");
  EXPECT_GE(knownDeviceIndex(0x0BB4, 0x0C03), 0);  // HTC
  // Phones the sources of the table miss or name otherwise are in it too.
  for (const auto& [vid, pid] : {std::pair<uint16_t, uint16_t>{0x0408, 0xB009}, {0x0409, 0x02EC}, {0x04E8, 0x6860},
                                 {0x18D1, 0x0001}, {0xD324, 0x9018}})
    EXPECT_GE(knownDeviceIndex(vid, pid), 0) << std::hex << vid << ":" << pid;
  EXPECT_EQ(knownDeviceIndex(0x046D, 0xC077), -1);  // a mouse
  // Other products of phone makers are not phones.
  EXPECT_EQ(knownDeviceIndex(0x054C, 0x0CD3), -1);  // headphones
  EXPECT_EQ(knownDeviceIndex(0x413C, 0x8147), -1);  // a laptop's broadband module
  EXPECT_EQ(knownDeviceIndex(0, 0), -1);
  EXPECT_EQ(knownDeviceIndex(0xFFFF, 0xFFFF), -1);
  // Look-ups rely on the order: sorted by vid then pid, no pair twice.
  for (size_t i = 1; i < KNOWN_DEVICES_COUNT; ++i) {
    const TKnownDevice& p = KNOWN_DEVICES[i - 1];
    const TKnownDevice& r = KNOWN_DEVICES[i];
    ASSERT_TRUE(p.vid < r.vid || (p.vid == r.vid && p.pid < r.pid)) << "row " << i;
  }
  // Vendors and models are plain names: no web addresses, no notes.
  for (size_t i = 0; i < KNOWN_DEVICES_COUNT; ++i) {
    const TKnownDevice& r = KNOWN_DEVICES[i];
    for (std::string_view text : {r.vendor, r.model}) {
      EXPECT_FALSE(text.empty()) << "row " << i;
      EXPECT_EQ(text.find("://"), std::string_view::npos) << "row " << i << ": " << text;
      EXPECT_NE(text.substr(0, 3), "See") << "row " << i << ": " << text;
      EXPECT_EQ(text.find_first_of("\"\\\t\r\n"), std::string_view::npos) << "row " << i << ": " << text;
    }
  }
}

TEST(DeviceConstants, VersionNamesAndApks) {
  EXPECT_EQ(androidVersionName(0), "Unknown");
  EXPECT_EQ(androidVersionName(31), "Unknown");
  EXPECT_EQ(androidVersionName(-4), "Unknown");
  EXPECT_EQ(androidVersionName(19), "Android 4.4 Kit-Kat (SDK level 19)");
  EXPECT_EQ(androidVersionName(30), "Android (SDK level 30)");
  EXPECT_EQ(apkBySdk(APK_CONNECTOR_BY_SDK, 5), "");
  EXPECT_EQ(apkBySdk(APK_CONNECTOR_BY_SDK, 6), "connector.apk");
  EXPECT_EQ(apkBySdk(APK_NOTE_BY_SDK, 30), "note.apk");
  EXPECT_EQ(apkBySdk(APK_TASK_BY_SDK, 31), "");
}

}  // namespace
