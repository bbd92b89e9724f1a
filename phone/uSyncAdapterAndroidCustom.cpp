#include "phone/uSyncAdapterAndroidCustom.h"

#include <charconv>
#include <functional>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

const char* const TAG = "uSyncAdapterAndroidCustom";

std::string str(std::string_view s) { return std::string(s); }

// The rows of a load reply are most of it. Each row is packed (CBOR, tagged
// with the id of its record) as soon as it is parsed, so the whole reply is
// never a tree at once; a row without a usable record id stays as it came,
// for convertMessages to judge.
void packLoadRow(TJson& ARow) {
  const std::optional<int64_t> owner = androidWholeNumber(entityField(ARow, KEY_SLAVE_ID_MASTER));
  if (!owner || *owner < 0) return;
  thread_local std::vector<uint8_t> scratch;
  scratch.clear();
  TJson::to_cbor(ARow, scratch);
  ARow = TJson::binary(std::vector<uint8_t>(scratch.begin(), scratch.end()), static_cast<uint64_t>(*owner));
}

// The record id of a row: from the tag of a packed row, else read from the row.
std::optional<int64_t> loadRowOwner(const TJson& ARow) {
  if (ARow.is_binary()) return static_cast<int64_t>(ARow.get_binary().subtype());
  return androidWholeNumber(entityField(ARow, KEY_SLAVE_ID_MASTER));
}

bool isOk(const TService_Response& r) { return r.status == SERVICE_STATUS_OK; }

}  // namespace

// ---- the run's phone ----

TSyncAndroidPhone::TSyncAndroidPhone(const std::string& ADeviceJSON) {
  TJson doc;
  if (!jsonParse(ADeviceJSON, doc) || !doc.is_object()) throw std::runtime_error("the phone record is not JSON");
  FDevice.loadFromJSON(ADeviceJSON);
  if (FDevice.DeviceInfo_Service().android_deviceid.empty())
    throw std::runtime_error("the phone record has no device id");
}

// ---- whole numbers ----

std::optional<int64_t> androidWholeNumber(std::string_view AText) {
  if (AText.empty()) return std::nullopt;
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  const char* digits = *begin == '-' ? begin + 1 : begin;
  if (digits == end || *digits < '0' || *digits > '9') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<int64_t> androidWholeNumber(const TJson& AValue) {
  if (AValue.is_number_unsigned()) {
    const auto u = AValue.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (AValue.is_number_integer()) return AValue.get<int64_t>();
  if (AValue.is_number_float()) {
    const double d = AValue.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (AValue.is_string()) return androidWholeNumber(std::string_view(AValue.get_ref<const std::string&>()));
  return std::nullopt;
}

// ---- construction and the app check ----

void TSyncAdapterAndroidCustom::Create(TSyncPrefValuesPtr APrefValues, TSyncDatabase* ASyncDatabase,
                                       TOutlookConnection* AOutlookConnection, ISyncPhone* AAndroidDevice,
                                       win::HWND AUIHandle) {
  TSyncAdapterCustom::Create(std::move(APrefValues), ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
  // A stopped run (Cancel, Exit) asks and installs nothing more: against a
  // phone that does not answer, each further check would still take its
  // second. What the checks would decide no longer matters then.
  if (FPrefValues->syncMethod(FSyncType) >= 3 || runStopped()) return;
  if (!checkAppInstalled()) {
    if (runStopped()) return;
    installApp();
    const bool latest = checkAppIsLatestVersion();
    if (runStopped()) return;
    if (latest) {
      FPrefValues->setSyncMethod(FSyncType, 1);
    } else {
      FPrefValues->setSyncMethod(FSyncType, 3);
      TMainLogManager::e(TAG, "Create, install " + kindName() + " app failed");
    }
  }
  if (runStopped()) return;
  // For an app installed just now this is the second attempt; the mode set
  // above stays. (An install after a stop runs no debug-bridge command.)
  if (!checkAppIsLatestVersion()) installApp();
}

std::string TSyncAdapterAndroidCustom::kindName() const { return str(SYNC_TYPE_NAMES[FSyncType]); }

TAndroidDevice& TSyncAdapterAndroidCustom::device() const {
  if (!FAndroidDevice) throw std::runtime_error("no phone in this run");
  return *FAndroidDevice;
}

std::string TSyncAdapterAndroidCustom::deviceId() const {
  if (FPhone) return FPhone->android_deviceid();
  return FAndroidDevice ? FAndroidDevice->DeviceInfo_Service().android_deviceid : std::string();
}

int TSyncAdapterAndroidCustom::appVersion() const {
  if (!FAndroidDevice) return 0;
  TAndroidDevice scratch = *FAndroidDevice;
  // Through the run's client: the run's stop ends the request.
  scratch.service_refresh(http());
  const TDeviceInfo_Service& s = scratch.DeviceInfo_Service();
  return FSyncType == stTask ? s.service_app_task_version : FSyncType == stNote ? s.service_app_note_version : 0;
}

// ---- load ----

std::string TSyncAdapterAndroidCustom::loadAll() {
  const std::string name = kindName();
  if (FPrefValues->syncMethod(FSyncType) == 3)
    return genResultJSON("loadAll", ADAPTER_STATUS_SUCCESS, name + " sync disabled");
  std::string status;
  bool replied = false;
  try {
    const std::string request = genRequestLoad();
    TJson result;
    const std::function<void(TJson&)> packRow = packLoadRow;
    const TService_Response reply = device().service_cmd_post(str(ANDROID_LOAD_PATHS[FSyncType]), request, result,
                                                              {KEY_SLAVES}, packRow, http());
    if (!isOk(reply)) {
      status = genResultJSON("loadAll", reply.status, reply.msg);
    } else {
      replied = true;
      // The service may send the result as a JSON text instead of the value itself.
      if (result.is_string()) {
        TJson parsed;
        std::string error;
        if (!jsonParseVisiting(result.get_ref<const std::string&>(), parsed, {KEY_SLAVES}, packRow, &error))
          throw std::runtime_error("load result is not JSON: " + error);
        result = std::move(parsed);
      }
      convertMessages(result);
      const std::string loaded = std::to_string(FEntities->count());
      status = genResultJSON("loadAll", ADAPTER_STATUS_SUCCESS, name + " load " + loaded + " OK");
    }
  } catch (const std::exception& e) {
    status = genResultJSON("loadAll", ADAPTER_STATUS_ERROR, name + " EXCEPTION: " + e.what());
  }
  try {
    applyOutlookLinks();
  } catch (const std::exception& e) {
    // Without its links every record would look new (or deleted) to the compare.
    status = genResultJSON("loadAll", ADAPTER_STATUS_ERROR, name + " EXCEPTION: " + e.what());
  }
  if (!replied) FPrefValues->setSyncMethod(FSyncType, 3);
  return status;
}

void TSyncAdapterAndroidCustom::convertMessages(TJson& AResult) {
  // An empty phone answers an empty array; a reply without one would read as
  // "every record deleted on the phone".
  TJson* masters = nullptr;
  if (AResult.is_object()) {
    auto m = AResult.find(KEY_MASTER);
    if (m != AResult.end() && m->is_array()) masters = &*m;
  }
  if (!masters) throw std::runtime_error("load reply has no \"master\" array");
  TJson noSlaves = TJson::array();
  TJson* slaves = &noSlaves;
  if (auto s = AResult.find(KEY_SLAVES); s != AResult.end() && s->is_array()) slaves = &*s;

  // Records by "_id": a record without a usable id could never be linked, and
  // two records with one id could not be told apart.
  const size_t n = masters->size();
  std::vector<int64_t> ids(n);
  std::unordered_map<int64_t, size_t> byId;
  byId.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const TJson& master = (*masters)[i];
    const std::optional<int64_t> id = androidWholeNumber(entityField(master, KEY_ID));
    if (!master.is_object() || !id || *id < 0)
      throw std::runtime_error("load reply: record " + std::to_string(i) +
                               " has no whole-number \"_id\" of 0 or more");
    if (!byId.emplace(*id, i).second)
      throw std::runtime_error("load reply: two records with \"_id\" " + std::to_string(*id));
    ids[i] = *id;
  }
  // Rows by record, in the order of the reply. A row that names no loaded
  // record belongs to none of them; a row that names nothing usable is an error
  // (dropping it would delete it on the other side).
  std::vector<std::vector<size_t>> groups(n);
  for (size_t j = 0; j < slaves->size(); ++j) {
    const TJson& row = (*slaves)[j];
    const std::optional<int64_t> owner = loadRowOwner(row);
    if (!(row.is_object() || row.is_binary()) || !owner)
      throw std::runtime_error("load reply: row " + std::to_string(j) + " has no whole-number \"slave_id_master\"");
    if (auto it = byId.find(*owner); it != byId.end()) groups[it->second].push_back(j);
  }

  const std::string deviceid = deviceId();
  // The records an earlier release wrote take the stored form that keeps its own.
  FEarlier.clear();
  if (FStoredFormSource && FDatabase)
    for (auto& [key, form] : FDatabase->earlierLinks(FSyncType)) FEarlier.insert(key);
  for (size_t i = 0; i < n; ++i) {
    TJson& master = (*masters)[i];
    const std::string syncId = jsonAsText(entityField(master, KEY_SYNC_ID));
    TJson rows = TJson::array();
    for (size_t j : groups[i]) {
      TJson& row = (*slaves)[j];
      if (row.is_binary()) {
        rows.push_back(TJson::from_cbor(row.get_binary()));
        row = TJson();
      } else {
        rows.push_back(std::move(row));
      }
    }
    TJson values = TJson::object();
    member(values, KEY_MASTER) = std::move(master);
    member(values, KEY_SLAVES) = std::move(rows);
    if (FStoredFormSource) {
      if (!FEarlier.empty() && FEarlier.count(TSyncDatabase::earlierKey(deviceid, std::to_string(ids[i]))))
        FStoredFormSource->storedFormEarlier(values);
      else
        FStoredFormSource->storedForm(values);
    }
    TJson document = TJson::object();
    member(document, KEY_VALUES) = std::move(values);
    std::unique_ptr<TSyncEntityCustom> entity = createEntity(std::move(document));
    entity->setSyncIdAndroid(TSyncIdAndroid{deviceid, std::to_string(ids[i]), syncId});
    addEntity(std::move(entity));
  }
}

std::unique_ptr<TSyncEntityCustom> TSyncAdapterAndroidCustom::createEntity(TJson ADocument) const {
  switch (FSyncType) {
    case stContact: return TEntityCustom::createFromDocument<TSyncEntityContact>(std::move(ADocument));
    case stCalendar: return TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(ADocument));
    case stTask: return TEntityCustom::createFromDocument<TSyncEntityTask>(std::move(ADocument));
    case stNote: return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(ADocument));
  }
  throw std::runtime_error("convertMessages: Create entity failed, entity is nil, synctype " +
                           std::to_string(static_cast<int>(FSyncType)));
}

void TSyncAdapterAndroidCustom::applyOutlookLinks() {
  // One read transaction for all lookups: outside of one, each lookup takes
  // and drops the database's file locks. Another connection's writer does
  // not keep a reader waiting.
  TSyncDatabase::TBatch lookups(*FDatabase, TSyncDatabase::bmRead);
  for (TSyncEntityCustom* entity : *FEntities) {
    const TSyncDatabaseEntity link = FDatabase->findByAndroid(FSyncType, entity->SyncIdAndroid());
    if (link.isAssigned()) entity->setSyncIdOutlook(link.SyncIdOutlook);
  }
  lookups.commit();
}

// ---- commit ----

std::string TSyncAdapterAndroidCustom::commitAdd() { return commitQueue(csAdd); }
std::string TSyncAdapterAndroidCustom::commitUpdate() { return commitQueue(csUpdate); }
std::string TSyncAdapterAndroidCustom::commitDelete() { return commitQueue(csDelete); }

std::string TSyncAdapterAndroidCustom::commitQueue(TCommitSort ASort) {
  static const char* const TAGS[] = {"commitAdd", "commitUpdate", "commitDelete"};
  static const char* const RETURNS[] = {"commitAdd RETURNS: ", "commitUpdate: ", "commitDelete: "};
  const std::string tag = TAGS[ASort];
  const int A = FOperationsAdd->count();
  const int U = FOperationsUpdate->count();
  const int T = A + U + FOperationsDelete->count();
  TEntityList<TOperationEntity>& queue =
      ASort == csAdd ? *FOperationsAdd : ASort == csUpdate ? *FOperationsUpdate : *FOperationsDelete;
  const int offset = ASort == csAdd ? 0 : ASort == csUpdate ? A : A + U;
  // Policies 0 and 2 keep the phone's records: their deletions are only listed.
  const int policy = ASort == csDelete ? FPrefValues->deletePolicy(FSyncType) : 1;
  const bool send = policy != 0 && policy != 2;

  std::string result;
  int i = 0;
  for (TOperationEntity* op : queue) {
    if (linksFailed()) {
      TMainLogManager::e(TAG, tag + " STOPPED: the link database failed");
      break;
    }
    if (isCancelled()) {
      TMainLogManager::i(TAG, tag + " CANCELLED");
      break;
    }
    try {
      if (!send) {
        op->setCommitted(true);
      } else {
        result = ASort == csAdd ? commitAddOne(*op) : ASort == csUpdate ? commitUpdateOne(*op) : commitDeleteOne(*op);
        notifyCommitProgress(ssAndroid, offset + i, T);
      }
      if (TMainLogManager::enabled()) TMainLogManager::d(TAG, RETURNS[ASort] + result);
    } catch (const std::exception& e) {
      TMainLogManager::e(TAG, tag + " EXCEPTION: " + e.what());
    }
    ++i;
  }
  if (ASort == csDelete) notifyCommitProgress(ssAndroid, 1, 1);
  return "";
}

std::string TSyncAdapterAndroidCustom::commitAddOne(TOperationEntity& AOperation) {
  const std::string request = genRequestAdd(AOperation);
  const TService_Response reply = device().service_cmd_post(str(ANDROID_PROCESS_PATHS[FSyncType]), request, http());
  if (!isOk(reply)) return genResultJSON("commitAdd", ADAPTER_STATUS_ERROR, reply.msg);
  TJson result;
  std::string error;
  if (!jsonParse(reply.result, result, &error))
    throw std::runtime_error("add result is not JSON: " + error + " [" + TGlobalUtils::quoteText(reply.result) + "]");
  const std::optional<int64_t> id = androidWholeNumber(std::string_view(jsonAsText(entityField(result, KEY_MASTER_ID))));
  if (!id || *id < 0) {
    TMainLogManager::e(TAG, "commitAdd: parser result master id error. [" + TGlobalUtils::quoteText(reply.result) + "]");
    return "";
  }
  const TSyncIdAndroid android{deviceId(), std::to_string(*id), ""};
  const TSyncIdOutlook outlook = AOperation.SyncIdOutlook();
  // One commit for both: the old links never go without the new one, and the
  // link database writes its pages once.
  TSyncDatabase::TBatch batch(*FDatabase);
  FDatabase->cleanOutlook(FSyncType, outlook, android);
  FDatabase->addLink(FSyncType, outlook, android);
  batch.commit();
  AOperation.setCommitted(true);
  return genResultJSON("commitAdd", ADAPTER_STATUS_SUCCESS, "OK");
}

std::string TSyncAdapterAndroidCustom::commitUpdateOne(TOperationEntity& AOperation) {
  const std::string request = genRequestUpdate(AOperation);
  const TService_Response reply = device().service_cmd_post(str(ANDROID_PROCESS_PATHS[FSyncType]), request, http());
  if (!isOk(reply)) return genResultJSON("commitUpdate", ADAPTER_STATUS_ERROR, reply.msg);
  // Stores the Outlook modification time the operation carries with the link.
  FDatabase->addLink(FSyncType, AOperation.SyncIdOutlook(), AOperation.SyncIdAndroid());
  // The record now holds this program's form.
  const TSyncIdAndroid& android = AOperation.SyncIdAndroid();
  if (FEarlier.erase(TSyncDatabase::earlierKey(android.deviceid, android.itemid)))
    FDatabase->forgetEarlier(FSyncType, android);
  AOperation.setCommitted(true);
  return genResultJSON("commitUpdate", ADAPTER_STATUS_SUCCESS, "");
}

std::string TSyncAdapterAndroidCustom::commitDeleteOne(TOperationEntity& AOperation) {
  const std::string request = genRequestDelete(AOperation);
  const TService_Response reply = device().service_cmd_post(str(ANDROID_PROCESS_PATHS[FSyncType]), request, http());
  if (!isOk(reply)) return genResultJSON("commitDelete", ADAPTER_STATUS_ERROR, reply.msg);
  FDatabase->deleteLink(FSyncType, AOperation.SyncIdOutlook(), AOperation.SyncIdAndroid());
  AOperation.setCommitted(true);
  return genResultJSON("commitDelete", ADAPTER_STATUS_SUCCESS, "");
}

// ---- request helpers ----

TJson TSyncAdapterAndroidCustom::storedAccount(const char* APrefKey, const char* AError) const {
  TJson account = FPrefValues->get(APrefKey);
  if (account.is_null()) throw std::runtime_error(AError);
  return account;
}

TJson TSyncAdapterAndroidCustom::accountObject(const char* APrefKey, const char* AError) const {
  const TJson account = storedAccount(APrefKey, AError);
  TJson out = TJson::object();
  out["account_name"] = jsonAsText(entityField(account, "account_name"));
  out["account_type"] = jsonAsText(entityField(account, "account_type"));
  return out;
}

int64_t TSyncAdapterAndroidCustom::itemIdNumber(const TOperationEntity& AOperation) {
  const std::string itemid = AOperation.SyncIdAndroid().itemid;
  const std::optional<int64_t> id = androidWholeNumber(std::string_view(itemid));
  if (!id) throw std::runtime_error("phone item id is not a whole number: [" + itemid + "]");
  return *id;
}

TJson TSyncAdapterAndroidCustom::masterValues(const TJson& AMaster) {
  TJson values = AMaster.is_object() ? AMaster : TJson::object();
  for (std::string_view key : {KEY_ID, KEY_HASH, KEY_HASHTYPE, KEY_PROCESSED, KEY_DELETED, KEY_SUBJECT})
    values.erase(key);
  return values;
}

TJson androidSlaveItem(const TJson& ARow, int AOperation, bool AWithMimetype, const std::string_view* ARemove,
                       size_t ACount) {
  TJson item = TJson::object();
  member(item, KEY_SLAVE_OPERATION) = AOperation;
  member(item, KEY_SLAVE_ID) = jsonAsInt64(entityField(ARow, KEY_ID));
  if (AWithMimetype) member(item, KEY_MIMETYPE) = entityField(ARow, KEY_MIMETYPE);
  TJson values = ARow;
  for (size_t k = 0; k < ACount; ++k) values.erase(ARemove[k]);
  member(item, KEY_SLAVE_VALUES) = std::move(values);
  return item;
}

namespace {

// `"key":` as the writer puts it.
void appendKey(std::string& out, std::string_view key) {
  out += jsonQuote(key);
  out += ':';
}

// The text of AObject less the members named in ARemove, as the writer gives
// it for a copy with those members erased, written without the copy.
void appendObjectLess(std::string& out, const TJson& AObject, const std::string_view* ARemove, size_t ACount) {
  bool first = true;
  for (auto it = AObject.begin(); it != AObject.end(); ++it) {
    bool removed = false;
    for (size_t k = 0; k < ACount && !removed; ++k) removed = it.key() == ARemove[k];
    if (removed) continue;
    out += first ? '{' : ',';
    first = false;
    appendKey(out, it.key());
    out += jsonWrite(it.value());
  }
  out += first ? "{}" : "}";
}

}  // namespace

std::string TSyncAdapterAndroidCustom::slavesForAddText(const TJson& ASlaves, bool AWithMimetype) {
  static constexpr std::string_view REMOVE[] = {KEY_ID, KEY_SLAVE_OPERATION, KEY_HASH, KEY_HASHTYPE, KEY_PROCESSED};
  std::string out = "[";
  if (ASlaves.is_array()) {
    for (const TJson& row : ASlaves) {
      if (!row.is_object()) continue;
      if (out.size() > 1) out += ',';
      out += '{';
      appendKey(out, KEY_SLAVE_OPERATION);
      out += '1';
      out += ',';
      appendKey(out, KEY_SLAVE_ID);
      out += std::to_string(jsonAsInt64(entityField(row, KEY_ID)));
      if (AWithMimetype) {
        out += ',';
        appendKey(out, KEY_MIMETYPE);
        out += jsonWrite(entityField(row, KEY_MIMETYPE));
      }
      out += ',';
      appendKey(out, KEY_SLAVE_VALUES);
      appendObjectLess(out, row, REMOVE, std::size(REMOVE));
      out += '}';
    }
  }
  out += ']';
  return out;
}

std::string TSyncAdapterAndroidCustom::processBody(int AOperation, std::optional<int64_t> AMasterId, TJson AValues,
                                                   TJson ASlaves) {
  return processBodyText(AOperation, AMasterId, AValues, jsonWrite(ASlaves));
}

std::string TSyncAdapterAndroidCustom::processBodyText(int AOperation, std::optional<int64_t> AMasterId,
                                                       const TJson& AValues, const std::string& ASlavesText) {
  std::string out = "{";
  appendKey(out, KEY_MASTER_OPERATION);
  out += std::to_string(AOperation);
  if (AMasterId) {
    out += ',';
    appendKey(out, KEY_MASTER_ID);
    out += std::to_string(*AMasterId);
  }
  out += ',';
  appendKey(out, KEY_MASTER_VALUES);
  out += jsonWrite(AValues);
  out += ',';
  appendKey(out, KEY_MASTER_SLAVES);
  out += ASlavesText;
  out += '}';
  return out;
}

std::string TSyncAdapterAndroidCustom::deleteBody(const TOperationEntity& AOperation) {
  return processBody(3, itemIdNumber(AOperation), TJson::object(), TJson::array());
}

std::string TSyncAdapterAndroidCustom::plainAddBody(const TOperationEntity& AOperation) {
  return processBodyText(1, std::nullopt, masterValues(entityField(AOperation.Values(), KEY_MASTER)),
                         slavesForAddText(entityField(AOperation.Values(), KEY_SLAVES), false));
}

std::string TSyncAdapterAndroidCustom::plainUpdateBody(const TOperationEntity& AOperation) {
  const int64_t masterId = itemIdNumber(AOperation);
  const std::string itemid = AOperation.SyncIdAndroid().itemid;
  TJson rows = slavesForUpdate(entityField(AOperation.Values(), KEY_SLAVES), false, [&](TJson& row) {
    row.erase(KEY_ID);
    row["event_id"] = itemid;
  });
  return processBody(2, masterId, masterValues(entityField(AOperation.Values(), KEY_MASTER)), std::move(rows));
}

// ---- companion apps (tasks, notes) ----

bool TSyncAdapterAndroidCustom::companionAppInstalled(const char* ATag) const {
  const int version = appVersion();
  TMainLogManager::d(ATag, "checkAppInstalled version: " + std::to_string(version));
  return version != 0;
}

bool TSyncAdapterAndroidCustom::companionAppIsLatestVersion(const char* ATag) const {
  const int version = appVersion();
  TMainLogManager::d(ATag, "checkAppIsLatestVersion version: " + std::to_string(version));
  // A newer app than this program knows counts as not current either.
  return version == REQUIRED_APP_VERSION;
}

void TSyncAdapterAndroidCustom::installCompanionApp(const char* ATag) {
  bool ok = false;
  if (FAndroidDevice) ok = FSyncType == stTask ? FAndroidDevice->adb_install_task() : FAndroidDevice->adb_install_note();
  TMainLogManager::d(ATag, "installApp " + std::to_string(ok ? 1 : 0));
}
