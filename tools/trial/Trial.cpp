/*
 * Prepares and describes a trial folder for the program. prepare shifts a sample message-store
 * description so that its first week becomes the week before now, imports it into a new profile,
 * and writes a matching sample phone state, the scripted debug bridge link with placeholder apks,
 * and a device tree. writeScenario gives fake-adb its device and simulator URL, writeDeviceTree
 * plugs or unplugs the phone, and environment lists the variables the program needs to use the
 * folder. prepare reports failure as text and returns an empty string on success.
 */
#include "tools/trial/Trial.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/AtomicFile.h"
#include "platform/devices/JsonDeviceTree.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiTypes.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "tools/phone-sim/PhoneModel.h"

namespace fs = std::filesystem;

namespace trial {
namespace {

// The recurrence blob's date fields are counted in minutes, so a shift of whole days is converted
// to minutes for them.
constexpr int64_t kMinutesPerDay = 1440;

// Every file here is written atomically through base::writeFileAtomic.
void writeText(const fs::path& path, const std::string& text) { base::writeFileAtomic(path.string(), text); }

// "2026-01-05T09:00:00.000Z" moved by days; other texts are left alone.
std::string shiftIso(const std::string& text, int days) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // Only a text in which all seven fields parse is shifted; anything else comes back unchanged.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return text;
  // For example, "2026-01-05T09:00:00.000Z" shifted by 7 days gives t a week later, which formats
  // as the 12th at the same time. The milliseconds are carried through t % 1000.
  const int64_t t = mapi::WallTime::fromCivil(y, mo, d, h, mi, s).unixMs() + ms + int64_t{days} * mapi::WallTime::kMsPerDay;
  const std::time_t secs = static_cast<std::time_t>(t / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t % 1000));
  return buf;
}

std::string shiftRecurrence(const std::string& hex, int days) {
  mapi::AppointmentRecurrence r = mapi::decodeRecurrence(mapi::fromHex(hex));
  // A negative shift still works: for -7 days, by wraps to 2^32 - 10080, and the unsigned addition
  // in move wraps back to v - 10080.
  const uint32_t by = static_cast<uint32_t>(days * kMinutesPerDay);
  auto move = [by](uint32_t& v) { v += by; };
  move(r.startDate);
  // The no-end marker is left as it is, so an open-ended series stays open-ended.
  if (r.endDate != mapi::recur::kNoEndDate) move(r.endDate);
  for (auto& v : r.deletedInstanceDates) move(v);
  for (auto& v : r.modifiedInstanceDates) move(v);
  for (auto& e : r.exceptions) {
    move(e.startDateTime);
    move(e.endDateTime);
    move(e.originalStartDate);
  }
  // Extended entries whose start is zero are left unshifted, end and original start included.
  for (auto& e : r.extended)
    if (e.startDateTime != 0) {
      move(e.startDateTime);
      move(e.endDateTime);
      move(e.originalStartDate);
    }
  // firstDateTime is recomputed from the shifted fields instead of being moved itself.
  r.firstDateTime = mapi::computeFirstDateTime(r, 0);
  return mapi::toHex(mapi::encodeRecurrence(r));
}

void shiftValues(TJson& node, int days) {
  if (node.is_array()) {
    for (TJson& v : node) shiftValues(v, days);
    return;
  }
  if (!node.is_object()) return;
  for (auto it = node.begin(); it != node.end(); ++it) {
    TJson& v = it.value();
    // A one-key object {"time": text} is treated as a timestamp. The NPR_APPT_RECUR hex is decoded
    // and shifted. Every other value is searched recursively.
    if (v.is_object() && v.size() == 1 && v.contains("time") && v["time"].is_string()) {
      v["time"] = shiftIso(v["time"].get<std::string>(), days);
    } else if (it.key() == "NPR_APPT_RECUR" && v.is_object() && v.contains("hex")) {
      v["hex"] = shiftRecurrence(v["hex"].get<std::string>(), days);
    } else {
      shiftValues(v, days);
    }
  }
}

// Monday 00:00 UTC of the week holding t.
mapi::WallTime mondayOf(mapi::WallTime t) {
  const int64_t day = t.unixMs() / mapi::WallTime::kMsPerDay;  // 1970-01-01 was a Thursday
  // Day 0 was a Thursday, so (day + 3) % 7 counts the days since Monday. For example, day 4 gives
  // 7 % 7 = 0, because it is a Monday.
  return mapi::WallTime::fromDays(day - ((day + 3) % 7));
}

std::vector<devices::DeviceNode> trialPhone() {
  const std::string serial = SERIAL;
  // A composite USB device whose id ends in SERIAL, followed by its interface node in the Android
  // device class.
  return {devices::DeviceNode{"USB\\VID_04E8&PID_6860\\" + serial,
                              {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"}, 0u, 0u, "USB", "usb"},
          devices::DeviceNode{"USB\\VID_04E8&PID_6860&MI_01\\6&1a2b3c4d&0&0001",
                              {"USB\\Class_ff&SubClass_42&Prot_01", "USB\\Class_ff"}, 0u, 0u,
                              "AndroidUsbDeviceClass", "usbfs"}};
}

}  // namespace

TJson shiftDescription(const TJson& description, int days) {
  // Works on a copy, so the caller's description is not changed.
  TJson out = description;
  shiftValues(out, days);
  return out;
}

TJson samplePhoneState(mapi::WallTime firstMonday) {
  using phonesim::Kind;
  phonesim::PhoneModel model;
  std::string error;
  TJson state = phonesim::PhoneModel::defaultState(DEVICE_ID);
  TJson& device = state["device"];
  device["android_version_manufactor"] = PHONE.maker;
  device["android_version_model"] = PHONE.model;
  device["android_version_product"] = PHONE.product;
  device["android_version_display"] = PHONE.systemVersion;
  device["android_version_sdk_int"] = PHONE.sdk;
  // The device fields from PHONE are set before the state is loaded, so the model reports that
  // phone.
  if (!model.loadState(state, &error)) throw std::runtime_error(error);
  const TJson contactAccount{{"account_name", "vnd.sec.contact.phone"}, {"account_type", "vnd.sec.contact.phone"}};
  const TJson calendarAccount{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
  auto add = [&](Kind k, const TJson& master, const TJson& rows) {
    int64_t id = 0;
    // Any rejected record raises an error with the model's own message; the new id is discarded.
    if (!model.userAdd(k, master, rows, &id, &error)) throw std::runtime_error(error);
  };
  const std::string G = "vnd.android.cursor.item/";
  const struct {
    const char* given;
    const char* family;
    const char* mobile;
  } people[] = {{"Rune", "Halden", "+1 555 0301"}, {"Sanna", "Koivu", "+1 555 0302"}, {"Timo", "Ekdahl", "+1 555 0303"}};
  for (const auto& p : people) {
    add(Kind::Contact, contactAccount,
        TJson::array({{{"mimetype", G + "name"},
                       {"data1", std::string(p.given) + " " + p.family},
                       {"data2", p.given},
                       {"data3", p.family}},
                      {{"mimetype", G + "phone_v2"}, {"data1", p.mobile}, {"data2", "2"}}}));
  }
  auto event = [&](const std::string& title, int day, int hour, int minutes) {
    // Day offsets count from firstMonday, which is the week before now. Day 9 at 18:00 is
    // therefore Wednesday evening of the current week.
    const int64_t start = firstMonday.unixMs() + day * mapi::WallTime::kMsPerDay + hour * 3600000LL;
    TJson m = calendarAccount;
    m.update(TJson{{"title", title}, {"eventLocation", ""}, {"description", ""}, {"dtstart", start},
                   {"dtend", start + minutes * 60000LL}, {"eventTimezone", "UTC"}, {"allDay", 0},
                   {"rrule_type", -1}, {"rrule_interval", 1}, {"rrule_dow", -1}, {"rrule_dom", -1},
                   {"rrule_wom", -1}, {"rrule_moy", -1}, {"rrule_occurrences", -1}, {"rrule_until", ""}});
    add(Kind::Calendar, m, TJson::array());
  };
  event("Yoga class", 9, 18, 60);
  event("Call the plumber", 12, 8, 15);
  add(Kind::Task, {{"title", "Water the plants"}, {"note", "Balcony and kitchen"}, {"status", 0}}, TJson::array());
  add(Kind::Note, {{"title", "Parking spot"}, {"note", "Level 2, row C"}}, TJson::array());
  return model.state();
}

std::string prepare(const Paths& p, const fs::path& sampleStore, const fs::path& buildBin, mapi::WallTime now) {
  try {
    // An existing profiles.json stops prepare, so a folder that already holds a store is never
    // overwritten.
    if (fs::exists(p.store() / "profiles.json")) return "the trial folder " + p.dir.string() + " already holds a store";
    std::ifstream in(sampleStore, std::ios::binary);
    if (!in) return "cannot read the sample description " + sampleStore.string();
    std::stringstream text;
    text << in.rdbuf();
    TJson description;
    std::string error;
    if (!jsonParse(text.str(), description, &error))
      return "the sample description " + sampleStore.string() + " is not JSON: " + error;

    // The sample's first week (from Monday 2026-01-05) becomes the week before now.
    const mapi::WallTime reference = mapi::WallTime::fromCivil(2026, 1, 5);
    const mapi::WallTime firstMonday = mapi::WallTime::fromDays(mondayOf(now).unixMs() / mapi::WallTime::kMsPerDay - 7);
    // For example, if now falls in the week eight weeks after the reference Monday, firstMonday is
    // seven weeks after it and days is 49.
    const int days = static_cast<int>((firstMonday.unixMs() - reference.unixMs()) / mapi::WallTime::kMsPerDay);

    fs::create_directories(p.data());
    fs::create_directories(p.bin());
    mapi::Environment env(p.store());
    env.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(env, PROFILE, true);
    mapi::importProfile(env, PROFILE, shiftDescription(description, days));

    writeText(p.phoneState(), jsonWriteIndented(samplePhoneState(firstMonday)));
    const fs::path adb = buildBin / "fake-adb" / "adb";
    if (!fs::exists(adb)) return "the scripted debug bridge " + adb.string() + " is not built";
    // create_symlink fails when the link already exists, so any old link is removed first. The
    // absolute target keeps the link valid from any working folder.
    fs::remove(p.bin() / "adb");
    fs::create_symlink(fs::absolute(adb), p.bin() / "adb");
    // The apk files are placeholders; only their names are paired with packages in the scenario.
    for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) writeText(p.bin() / apk, "apk");
    // The trial starts with the phone plugged in.
    writeDeviceTree(p, true);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void writeScenario(const Paths& p, int simPort) {
  const TJson props{{"ro.product.manufacturer", PHONE.maker},
                    {"ro.product.model", PHONE.model},
                    {"ro.product.name", PHONE.product},
                    {"ro.build.display.id", PHONE.systemVersion},
                    {"ro.build.version.sdk", std::to_string(PHONE.sdk)}};
  const TJson packages = TJson::array({phonesim::PKG_CONNECTOR, phonesim::PKG_TASK, phonesim::PKG_NOTE});
  // One device in the "device" state, with PHONE's build properties and the three packages
  // installed. Each apk maps to its package and a version.
  const TJson scenario{
      {"devices", TJson::array({{{"serial", SERIAL}, {"state", "device"}, {"props", props}, {"packages", packages}}})},
      {"sim_url", "http://127.0.0.1:" + std::to_string(simPort)},
      {"apks", {{"connector.apk", {{"package", phonesim::PKG_CONNECTOR}, {"version", 1111}}},
                {"task.apk", {{"package", phonesim::PKG_TASK}, {"version", 1111}}},
                {"note.apk", {{"package", phonesim::PKG_NOTE}, {"version", 1111}}}}}};
  writeText(p.scenario(), jsonWriteIndented(scenario));
}

void writeDeviceTree(const Paths& p, bool plugged) {
  // Unplugged writes a tree with no device nodes.
  writeText(p.deviceTree(), devices::deviceTreeJson(plugged ? trialPhone() : std::vector<devices::DeviceNode>{}, false));
}

std::vector<std::pair<std::string, std::string>> environment(const Paths& p, int simPort) {
  // TZ is UTC, the zone the sample's events use.
  return {{"XDG_DATA_HOME", p.data().string()},
          {"TARVIO_MAPI_ROOT", p.store().string()},
          {"TARVIO_BIN_DIR", p.bin().string()},
          {"TARVIO_FAKE_ADB", p.scenario().string()},
          {"TARVIO_DEVICE_TREE", p.deviceTree().string()},
          {"TARVIO_SERVICE_PORT", std::to_string(simPort)},
          {"TZ", "UTC"}};
}

}  // namespace trial
