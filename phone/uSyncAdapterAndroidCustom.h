#pragma once
// The phone side of a sync run for one record kind: loads the kind from the
// companion service, gives each loaded record the Outlook identity of its
// stored link, and carries the queued operations out with one process
// request each, writing or removing each link as soon as the phone has
// confirmed its operation. The kind classes (uSyncAdapterAndroidContacts,
// ...Calendar, ...Task, ...Note) build the request bodies and, for tasks and
// notes, check and install their companion app.
//
// Threads: created in the sync worker thread, loaded in the phone load task,
// committed in the phone commit task; the four phone adapters share the run's
// phone copy and use it one after the other. The kind's sync mode is read and
// forced only through the run's locked PrefValues, never saved.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/uJson.h"
#include "core/uHttpClient.h"
#include "phone/uGlobalDevice.h"
#include "sync/uSyncAdapterCustom.h"

// The kind's two data paths of the companion service.
inline constexpr std::array<std::string_view, 4> ANDROID_LOAD_PATHS = {"/v1/load_contact", "/v1/load_calendar",
                                                                      "/v1/load_task", "/v1/load_note"};
inline constexpr std::array<std::string_view, 4> ANDROID_PROCESS_PATHS = {
    "/v1/process_contact", "/v1/process_calendar", "/v1/process_task", "/v1/process_note"};

// Connect and read time-outs of a run's final notice on the phone (those of
// the heartbeat's status requests).
inline constexpr int FINAL_NOTICE_TIMEOUT_MS = 5000;

// The run's phone copy as the sync run sees it: a TAndroidDevice made from the
// connected phone's DeviceJSON, owned for the run.
class TSyncAndroidPhone : public ISyncPhone {
 public:
  // Raises std::runtime_error when the text is not a phone's DeviceJSON with
  // a device id (the key of the phone's links).
  explicit TSyncAndroidPhone(const std::string& ADeviceJSON);
  explicit TSyncAndroidPhone(TAndroidDevice ADevice) : FDevice(std::move(ADevice)) {}
  TAndroidDevice* device() override { return &FDevice; }
  std::string android_deviceid() const override { return FDevice.DeviceInfo_Service().android_deviceid; }
  std::string service_setnotification(const std::string& AText, int AProgress) override {
    return FDevice.service_setnotification(AText, AProgress, FHttp.get());
  }
  // A client of its own without the stop flag: the run's shared one is
  // stopped by the very Cancel that this notice reports.
  std::string service_setnotification_final(const std::string& AText, int AProgress) override {
    THttpClient notice(FINAL_NOTICE_TIMEOUT_MS, FINAL_NOTICE_TIMEOUT_MS);
    return FDevice.service_setnotification(AText, AProgress, &notice);
  }
  THttpClient* http() override { return FHttp.get(); }
  void setStopFlag(const std::atomic<bool>* AStop) override {
    FHttp->setStopFlag(AStop);
    FDevice.setStopFlag(AStop);
  }

 private:
  TAndroidDevice FDevice;
  // One keep-alive connection for every request of the run.
  std::unique_ptr<THttpClient> FHttp = std::make_unique<THttpClient>();
};

// A whole number written as a JSON integer, an integral float or a decimal
// text (optional minus sign, digits only); nullopt for anything else.
std::optional<int64_t> androidWholeNumber(const TJson& AValue);
std::optional<int64_t> androidWholeNumber(std::string_view AText);

class TSyncAdapterAndroidCustom : public TSyncAdapterCustom {
 public:
  // Base construction, then the companion app check: with the kind's mode
  // below 3, a missing app is installed and the mode forced to 1 (current
  // afterwards) or 3 (still not current, one more install is tried); an
  // outdated app is reinstalled with the mode kept. Once the run is stopped
  // nothing more is asked or installed.
  void Create(TSyncPrefValuesPtr APrefValues, TSyncDatabase* ASyncDatabase, TOutlookConnection* AOutlookConnection,
              ISyncPhone* AAndroidDevice, win::HWND AUIHandle) override;
  // Loads the kind unless its mode is 3; a reply other than "S" forces mode 3.
  // A reply that cannot be taken whole (no "master" array, a record without a
  // usable "_id", two records with one "_id", a row without a usable
  // "slave_id_master") fails the load with "E" and loads nothing.
  std::string loadAll() override;
  std::string commitAdd() override;
  std::string commitUpdate() override;
  std::string commitDelete() override;
  TSyncSide syncSide() const override { return ssAndroid; }

  // Request bodies of the kind (compact JSON texts). The builders may raise
  // (no phone account set, an item id that is not a whole number).
  virtual std::string genRequestLoad() = 0;
  virtual std::string genRequestAdd(TOperationEntity& AOperation) = 0;
  virtual std::string genRequestUpdate(TOperationEntity& AOperation) = 0;
  virtual std::string genRequestDelete(TOperationEntity& AOperation) = 0;
  // Turns the parsed load result into entities (values are moved out of it).
  // Each record's values take the stored form of the stored-form source (the
  // kind's Outlook adapter) before its entity is made.
  // Raises before making any entity when the result is malformed.
  virtual void convertMessages(TJson& AResult);

 protected:
  // Gives every loaded entity the Outlook identity of its stored link.
  void applyOutlookLinks();
  // One operation each: an adapter status text, or "" for an add whose reply
  // carries no usable "master_id". The link is written right after the
  // phone's confirmation; a failed request leaves the links as they were.
  std::string commitAddOne(TOperationEntity& AOperation);
  std::string commitUpdateOne(TOperationEntity& AOperation);
  std::string commitDeleteOne(TOperationEntity& AOperation);

  // ---- helpers of the kind classes ----
  // The kind's name in texts ("contacts", ...).
  std::string kindName() const;
  // The run's phone; raises when the run has none.
  TAndroidDevice& device() const;
  // The run's shared HTTP client, or null (a fresh one per request).
  THttpClient* http() const { return FPhone ? FPhone->http() : nullptr; }
  // Whether the run's stop flag is set (it reaches the phone through ISyncPhone::setStopFlag).
  bool runStopped() const { return FAndroidDevice && FAndroidDevice->stopped(); }
  // The run's phone id (the deviceid of every phone identity of this run).
  std::string deviceId() const;
  // The version of this kind's companion app as the phone reports it now, read
  // through a scratch copy of the run's phone so that a failed read never
  // clears the run's own copy (its device id keys this run's links).
  int appVersion() const;
  // {"account_name","account_type"} of the stored account under APrefKey
  // ("contact_account", "calendar_account"); raises AError when it is missing.
  TJson accountObject(const char* APrefKey, const char* AError) const;
  // The stored account member as it stands; raises AError when it is missing.
  TJson storedAccount(const char* APrefKey, const char* AError) const;
  // The operation's phone item id as a whole number; raises when it is not one.
  static int64_t itemIdNumber(const TOperationEntity& AOperation);
  // A master object less "_id", "hash", "hashtype", "processed", "deleted" and "subject".
  static TJson masterValues(const TJson& AMaster);
  // The text of "master_slaves" of an addition: every row as a new row,
  // written straight from the operation's rows (a picture is not copied).
  static std::string slavesForAddText(const TJson& ASlaves, bool AWithMimetype);
  // "master_slaves" of an update; ANewRow (may be null) completes the values
  // of a new row (slave_operation 1).
  template <class F>
  static TJson slavesForUpdate(const TJson& ASlaves, bool AWithMimetype, F&& ANewRow);
  // {"master_operation","master_id"?,"master_values","master_slaves"}, compact.
  static std::string processBody(int AOperation, std::optional<int64_t> AMasterId, TJson AValues, TJson ASlaves);
  // The same with "master_slaves" given as its text.
  static std::string processBodyText(int AOperation, std::optional<int64_t> AMasterId, const TJson& AValues,
                                     const std::string& ASlavesText);
  // The body of a deletion, the same for every kind.
  static std::string deleteBody(const TOperationEntity& AOperation);
  // The bodies of kinds without account (tasks, notes): the master less the
  // engine's keys, and a new row in an update tied to the record by "event_id".
  static std::string plainAddBody(const TOperationEntity& AOperation);
  static std::string plainUpdateBody(const TOperationEntity& AOperation);
  // The companion app checks of the task and note adapters (ATag: their unit).
  bool companionAppInstalled(const char* ATag) const;
  bool companionAppIsLatestVersion(const char* ATag) const;
  void installCompanionApp(const char* ATag);

 private:
  enum TCommitSort { csAdd, csUpdate, csDelete };
  // The loaded records an earlier release wrote (TSyncDatabase::earlierKey),
  // until this adapter writes them.
  std::unordered_set<std::string> FEarlier;
  std::string commitQueue(TCommitSort ASort);
  std::unique_ptr<TSyncEntityCustom> createEntity(TJson ADocument) const;
};

// Values of one row of "master_slaves" (shared by the update builders).
TJson androidSlaveItem(const TJson& ARow, int AOperation, bool AWithMimetype, const std::string_view* ARemove,
                       size_t ACount);

template <class F>
TJson TSyncAdapterAndroidCustom::slavesForUpdate(const TJson& ASlaves, bool AWithMimetype, F&& ANewRow) {
  static constexpr std::string_view REMOVE[] = {KEY_SLAVE_OPERATION, KEY_HASH, KEY_HASHTYPE, KEY_PROCESSED};
  TJson items = TJson::array();
  if (!ASlaves.is_array()) return items;
  for (const TJson& row : ASlaves) {
    if (!row.is_object()) continue;
    const int op = jsonInt(row, KEY_SLAVE_OPERATION);
    TJson item = androidSlaveItem(row, op, AWithMimetype, REMOVE, 4);
    if (op == 1) ANewRow(member(item, KEY_SLAVE_VALUES));
    items.push_back(std::move(item));
  }
  return items;
}
