#pragma once
// The program-wide owner of the preferences, created by the main window.
//
// Changes and saves happen on the user-interface thread only: any thread asks
// for a save with savePrefDeviceValues, which travels over the bus (kind
// MSG_PREF_DEVICE_SAVE) to OnMessagePrefDeviceSave. Reads may come from
// worker threads (sync worker, connection wizard); every access to the object
// holds the manager's lock and readers get copies.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/uGlobalPref.h"

class TMainPrefManager {
 public:
  // Creates the storage (pref.dat unless another is given) and loads it.
  explicit TMainPrefManager(std::unique_ptr<TPrefStorage> storage = nullptr);
  // Frees the storage without saving.
  ~TMainPrefManager();
  TMainPrefManager(const TMainPrefManager&) = delete;
  TMainPrefManager& operator=(const TMainPrefManager&) = delete;

  // The phone's object as compact JSON; "" when the phone has none. Any thread.
  std::string getDevicePrefValues(const std::string& ADeviceId) const;

  // A global Boolean (missing: false), and setting one in memory; it reaches
  // the file with the next save.
  bool getGlobalPrefValuesB(const std::string& AField) const;
  void setGlobalPrefValuesB(const std::string& AField, bool AValue);

  // Asks the main window to store the phone's object (APref, JSON text of an
  // object) and write the file. True only when the file was written; false
  // for an empty device id, a text that is not a JSON object, no main window,
  // a closing main window or a failed write. Any thread.
  static bool savePrefDeviceValues(const std::string& ADeviceId, const std::string& APref);

  // Handler of MSG_PREF_DEVICE_SAVE: {"deviceid", "pref"}; replaces the
  // phone's whole object and saves the file.
  void OnMessagePrefDeviceSave(const std::string& AMsg);

 private:
  void restoreDeviceMember(const std::string& ADeviceId, const std::optional<TJson>& APrevious);
  mutable std::mutex FLock;
  std::unique_ptr<TPrefStorage> FPrefStorage;
};
