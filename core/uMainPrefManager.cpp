#include "core/uMainPrefManager.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

#include "core/uGlobalMessages.h"
#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uMainPrefManager";

// The answer of a save request is always 101, so the outcome of the write
// travels back beside it: the request carries an id and the handler records
// whether the file was written under that id.
struct SaveOutcomes {
  std::mutex m;
  std::map<std::int64_t, bool> written;
  std::atomic<std::int64_t> next{1};
};

SaveOutcomes& outcomes() {
  static SaveOutcomes* o = new SaveOutcomes;
  return *o;
}

void recordOutcome(std::int64_t requestId, bool written) {
  if (requestId <= 0) return;
  auto& o = outcomes();
  std::lock_guard<std::mutex> lock(o.m);
  o.written[requestId] = written;
}

bool takeOutcome(std::int64_t requestId) {
  auto& o = outcomes();
  std::lock_guard<std::mutex> lock(o.m);
  auto it = o.written.find(requestId);
  if (it == o.written.end()) return false;
  const bool written = it->second;
  o.written.erase(it);
  return written;
}

}  // namespace

TMainPrefManager::TMainPrefManager(std::unique_ptr<TPrefStorage> storage)
    : FPrefStorage(storage ? std::move(storage) : std::make_unique<TPrefStorage>()) {
  FPrefStorage->load();
}

TMainPrefManager::~TMainPrefManager() = default;

std::string TMainPrefManager::getDevicePrefValues(const std::string& ADeviceId) const {
  std::lock_guard<std::mutex> lock(FLock);
  const TJson& values = FPrefStorage->Values();
  auto it = values.find(ADeviceId);
  if (it == values.end()) return {};
  return jsonWrite(*it);
}

bool TMainPrefManager::getGlobalPrefValuesB(const std::string& AField) const {
  std::lock_guard<std::mutex> lock(FLock);
  return jsonBool(FPrefStorage->Values(), AField);
}

void TMainPrefManager::setGlobalPrefValuesB(const std::string& AField, bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FPrefStorage->Values()[AField] = AValue;
}

bool TMainPrefManager::savePrefDeviceValues(const std::string& ADeviceId, const std::string& APref) {
  if (ADeviceId.empty()) {
    TMainLogManager::e(TAG, "savePrefDeviceValues: empty device id, nothing saved");
    return false;
  }
  TJson pref;
  if (!jsonParse(APref, pref) || !pref.is_object()) {
    TMainLogManager::e(TAG, "savePrefDeviceValues: preferences of " + ADeviceId + " are not a JSON object, nothing saved");
    return false;
  }
  if (!TGlobalMessages::hasMainWindow()) return false;

  const std::int64_t requestId = outcomes().next++;
  TJson msg = TJson::object();
  msg["deviceid"] = ADeviceId;
  msg["pref"] = std::move(pref);
  msg["requestid"] = requestId;
  const win::LRESULT answer =
      TGlobalMessages::sendMsg(TGlobalMessages::mainWindow(), WM_MAIN_MESSAGE, MSG_PREF_DEVICE_SAVE, jsonWrite(msg));
  const bool written = takeOutcome(requestId);
  return answer == MSG_RESULT_OK && written;
}

void TMainPrefManager::OnMessagePrefDeviceSave(const std::string& AMsg) {
  const TJson msg = jsonParseObject(AMsg);
  const std::int64_t requestId = jsonInt64(msg, "requestid");
  const std::string deviceId = jsonStr(msg, "deviceid");
  bool written = false;
  try {
    if (deviceId.empty()) {
      TMainLogManager::e(TAG, "OnMessagePrefDeviceSave: empty device id, ignored");
    } else if (!jsonHas(msg, "pref") || !msg["pref"].is_object()) {
      TMainLogManager::e(TAG, "OnMessagePrefDeviceSave: no preferences object for " + deviceId + ", ignored");
    } else {
      // The previous member (or its absence) comes back if the write fails,
      // so nobody acts on values the user was told were not saved.
      std::optional<TJson> previous;
      {
        std::lock_guard<std::mutex> lock(FLock);
        TJson& values = FPrefStorage->Values();
        auto it = values.find(deviceId);
        if (it != values.end()) previous = *it;
        values[deviceId] = msg["pref"];
      }
      // Only this thread changes the object, so the write needs no lock and
      // workers' reads do not wait for the disk.
      try {
        written = FPrefStorage->save();
      } catch (...) {
        written = false;
        restoreDeviceMember(deviceId, previous);
        throw;
      }
      if (!written) restoreDeviceMember(deviceId, previous);
    }
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("OnMessagePrefDeviceSave EXCEPTION: ") + ex.what());
  }
  recordOutcome(requestId, written);
}

void TMainPrefManager::restoreDeviceMember(const std::string& ADeviceId, const std::optional<TJson>& APrevious) {
  std::lock_guard<std::mutex> lock(FLock);
  TJson& values = FPrefStorage->Values();
  if (APrevious) values[ADeviceId] = *APrevious;
  else values.erase(ADeviceId);
}
