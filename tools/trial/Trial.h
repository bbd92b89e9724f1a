#pragma once
// The trial: the whole program against simulated parts, for someone without
// a phone. A trial folder holds
//
//   data/          XDG_DATA_HOME (the program's data folder, its log)
//   outlook/       the message-store stand-in (TARVIO_MAPI_ROOT), a default
//                  profile "Outlook" seeded from the sample description
//   phone.json     the phone simulator's state, with its own sample records
//   bin/adb        a link to the scripted debug bridge (TARVIO_BIN_DIR)
//   scenario.json  the debug bridge's scenario: one authorised phone whose
//                  apps are installed (TARVIO_FAKE_ADB)
//   devices.json   the USB device tree with that phone plugged in
//                  (TARVIO_DEVICE_TREE)
//
// scripts/run --trial and the trial test build it through these functions.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/WallTime.h"
#include "base/uJson.h"

namespace trial {

inline constexpr const char* PROFILE = "Outlook";
inline constexpr const char* SERIAL = "TRIAL0000001";
inline constexpr const char* DEVICE_ID = "trial-phone-0001";

// The trial phone, as its debug bridge (the properties in brackets) and its
// companion service both describe it.
struct PhoneDescription {
  const char* maker;          // ro.product.manufacturer
  const char* model;          // ro.product.model
  const char* product;        // ro.product.name
  const char* systemVersion;  // ro.build.display.id
  int sdk;                    // ro.build.version.sdk
};
inline constexpr PhoneDescription PHONE{"samsung", "SM-G973F", "beyond1ltexx", "QP1A.190711.020.G973FXXU4BTB3", 29};

struct Paths {
  std::filesystem::path dir;
  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path store() const { return dir / "outlook"; }
  std::filesystem::path bin() const { return dir / "bin"; }
  std::filesystem::path phoneState() const { return dir / "phone.json"; }
  std::filesystem::path scenario() const { return dir / "scenario.json"; }
  std::filesystem::path deviceTree() const { return dir / "devices.json"; }
};

// Fills a new trial folder: the store seeded from the sample description
// (its dates moved by whole weeks so that its first week is the week before
// now), the phone's state, the bridge link to buildBin/fake-adb/adb and the
// device tree with the phone plugged in. The scenario needs the simulator's
// port and is written by writeScenario. Returns "" or what went wrong; a
// folder that already holds a store is refused.
std::string prepare(const Paths& p, const std::filesystem::path& sampleStore, const std::filesystem::path& buildBin,
                    mapi::WallTime now);

// The debug bridge's scenario for a simulator listening on simPort.
void writeScenario(const Paths& p, int simPort);

// Rewrites the device tree: the trial phone plugged in, or no phone.
void writeDeviceTree(const Paths& p, bool plugged);

// The environment the program runs with in the trial.
std::vector<std::pair<std::string, std::string>> environment(const Paths& p, int simPort);

// The description with every time value, and the dates inside recurrence
// structures, moved by the given number of days.
TJson shiftDescription(const TJson& description, int days);

// The simulator's state: its default phone as the trial phone (PHONE, with
// the trial's device id) and a few records of each kind (times in the week of
// firstMonday).
TJson samplePhoneState(mapi::WallTime firstMonday);

}  // namespace trial
