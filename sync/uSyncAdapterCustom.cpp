/*
 * Holds the state every concrete adapter shares, and nothing here works until Create has run,
 * since Create builds the entity list and the three operation queues and makes sure PrefValues is
 * present. Compare fills the queues through operationAdd, operationUpdate and operationDelete, and
 * a deletion picks up the kind's deletion policy at the moment it is queued. needMerge pairs an
 * entity with a queued operation and writes the link to the database at once. reviewItems then
 * lists the queues for the review and result pages. The set of unreadable Outlook items and
 * folders is guarded by FUnreadLock, while each progress type (load, commit) keeps its own last
 * reported percentage for throttling.
 */
#include "sync/uSyncAdapterCustom.h"

#include <cctype>
#include <stdexcept>

#include "core/uGlobalMessages.h"
#include "sync/uGlobalSync.h"

namespace {

std::string upper(std::string s) {
  // Each byte goes through unsigned char, so a byte above 127 never reaches std::toupper as a
  // negative value.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string folderKey(const std::string& storeid, const std::string& folderid) {
  // Adding and looking up both build the key here, so store and folder ids match regardless of
  // case: ("ab","cd") gives "AB/CD".
  return upper(storeid) + "/" + upper(folderid);
}

// Whether a deletion queued on this side is carried out (3) or only listed (5).
bool policyKeepsDeletion(int policy, TSyncSide side) {
  // Example: an Outlook adapter under policy 1 gets false, so operationDelete marks the deletion
  // as ignored.
  switch (policy) {
    case 0: return false;
    case 1: return side == ssAndroid;
    case 2: return side == ssOutlook;
    default: return true;
  }
}

}  // namespace

int syncProgressPercent(int ACount, int AMax) {
  // A zero or negative max reports 0 instead of dividing by zero.
  if (AMax <= 0) return 0;
  // The product is formed in 64 bits so a count near the int limit does not overflow.
  const int64_t n = static_cast<int64_t>(ACount) * 100;
  int64_t q = n / AMax;
  const int64_t r2 = 2 * (n % AMax);
  // 1 of 8 gives q=12 and r2=8, which equals AMax with q even, so the result stays 12. 3 of 8
  // gives q=37, which is odd, so it becomes 38.
  if (r2 > AMax || (r2 == AMax && (q % 2) != 0)) ++q;
  return static_cast<int>(q);
}

TSyncAdapterCustom::~TSyncAdapterCustom() = default;

bool TSyncAdapterCustom::checkAppInstalled() { return true; }
bool TSyncAdapterCustom::checkAppIsLatestVersion() { return true; }
void TSyncAdapterCustom::installApp() {}

void TSyncAdapterCustom::Create(TSyncPrefValuesPtr APrefValues, TSyncDatabase* ASyncDatabase,
                                TOutlookConnection* AOutlookConnection, ISyncPhone* AAndroidDevice,
                                win::HWND AUIHandle) {
  setSyncType();
  FUIHandle = AUIHandle;
  FPrefValues = std::move(APrefValues);
  // With no PrefValues given, a default object is used, so the later FPrefValues-> calls never see
  // null.
  if (!FPrefValues) FPrefValues = std::make_shared<TSyncPrefValues>();
  FOutlookConnection = AOutlookConnection;
  FPhone = AAndroidDevice;
  FAndroidDevice = AAndroidDevice ? AAndroidDevice->device() : nullptr;
  FDatabase = ASyncDatabase;
  // Every find, queue and list call dereferences these lists, so each one needs Create to have run
  // first.
  FEntities = std::make_unique<TEntityList<TSyncEntityCustom>>();
  FOperationsAdd = std::make_unique<TEntityList<TOperationEntity>>();
  FOperationsUpdate = std::make_unique<TEntityList<TOperationEntity>>();
  FOperationsDelete = std::make_unique<TEntityList<TOperationEntity>>();
}

TSyncEntityCustom* TSyncAdapterCustom::findByOutlook(const TSyncIdOutlook& id) const {
  const int p = FEntities->findByOutlook(id);
  // A negative position from the list means the entity is not there.
  return p < 0 ? nullptr : FEntities->Items(p);
}

TSyncEntityCustom* TSyncAdapterCustom::findByAndroid(const TSyncIdAndroid& id) const {
  const int p = FEntities->findByAndroid(id);
  return p < 0 ? nullptr : FEntities->Items(p);
}

void TSyncAdapterCustom::addEntity(std::unique_ptr<TSyncEntityCustom> AEntity) {
  FEntities->AddEntity(std::move(AEntity));
}

void TSyncAdapterCustom::operationAdd(std::unique_ptr<TOperationEntity> AOperation) {
  if (AOperation) FOperationsAdd->AddEntity(std::move(AOperation));
}

bool isEmptyUpdate(const TOperationEntity& AOperation) {
  const TJson& values = AOperation.Values();
  const TJson& slaves = entityField(values, KEY_SLAVES);
  // Only a non-empty array of rows counts as content. A missing or non-array slaves value falls
  // through to the master check.
  if (slaves.is_array() && !slaves.empty()) return false;
  const TJson& master = entityField(values, KEY_MASTER);
  // With no master object and no rows there is nothing to write.
  if (!master.is_object()) return true;
  static constexpr std::string_view ENGINE_KEYS[] = {KEY_ID,        KEY_SYNC_ID, KEY_HASH,    KEY_HASHTYPE,
                                                     KEY_PROCESSED, KEY_DELETED, KEY_SUBJECT, KEY_MASTER_OPERATION};
  for (auto it = master.begin(); it != master.end(); ++it) {
    bool engine = false;
    for (std::string_view k : ENGINE_KEYS) engine = engine || it.key() == k;
    // The first master key that is not an engine key makes the update real. A master holding only
    // KEY_ID and KEY_SUBJECT is therefore empty.
    if (!engine) return false;
  }
  return true;
}

void TSyncAdapterCustom::operationUpdate(std::unique_ptr<TOperationEntity> AOperation) {
  if (AOperation) FOperationsUpdate->AddEntity(std::move(AOperation));
}

void TSyncAdapterCustom::operationDelete(std::unique_ptr<TOperationEntity> AOperation) {
  if (!AOperation) return;
  // A deletion the policy keeps off is still queued with its changed code, so the review lists
  // show it and needCommit counts it.
  if (!policyKeepsDeletion(FPrefValues->deletePolicy(FSyncType), syncSide())) AOperation->setOperation(opIgnoredDelete);
  FOperationsDelete->AddEntity(std::move(AOperation));
}

bool TSyncAdapterCustom::needMerge(TSyncEntityCustom& AEntity, int AOperationType) {
  TEntityList<TOperationEntity>* queue = nullptr;
  switch (AOperationType) {
    case 1: queue = FOperationsAdd.get(); break;
    case 2: queue = FOperationsUpdate.get(); break;
    case 3: queue = FOperationsDelete.get(); break;
    default: throw std::runtime_error("needMerge, invalid AOperationType: " + std::to_string(AOperationType));
  }
  int pos = queue->findByHash(AEntity.Hash());
  // The exact fingerprint is tried first, and the similarity key is only a fallback.
  if (pos < 0) pos = queue->findByHashSimilar(AEntity.HashSimilar());
  if (pos < 0) return false;

  TOperationEntity* op = queue->Items(pos);
  const TSyncIdOutlook opOutlook = op->SyncIdOutlook();
  const TSyncIdAndroid opAndroid = op->SyncIdAndroid();
  // An Outlook item keeps its own identity: the one a pending operation carries
  // may be a stale link (the item was moved or re-created), and taking it would
  // link the pair to an item that is gone.
  if (opOutlook.isAssigned() && !AEntity.SyncIdOutlook().isAssigned()) AEntity.setSyncIdOutlook(opOutlook);
  // A phone identity carried by the operation always replaces the entity's own.
  if (opAndroid.isAssigned()) AEntity.setSyncIdAndroid(opAndroid);

  const TSyncIdOutlook outlook = AEntity.SyncIdOutlook();
  const TSyncIdAndroid android = AEntity.SyncIdAndroid();
  if (outlook.isAssigned() && android.isAssigned()) {
    // The phone record's older links under this profile go, so it is found with this one.
    FDatabase->cleanAndroid(FSyncType, outlook, android);
    FDatabase->addLink(FSyncType, outlook, android);
    // The operation is dropped only on success. The error below still reads op, which is alive at
    // that point.
    queue->DeleteEntity(pos);
    return true;
  }
  throw std::runtime_error("needMerge, assign SyncId error, AEntity: [" + AEntity.Subject() + "], [" +
                           outlook.toString() + "], [" + android.toString() + "], entity: [" + op->Subject() +
                           "], [" + opOutlook.toString() + "], [" + opAndroid.toString() + "]");
}

bool TSyncAdapterCustom::needCommit() const {
  return FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count() > 0;
}

TJson TSyncAdapterCustom::reviewItems(bool AResult) const {
  TJson items = TJson::array();
  // Items come out in queue order: additions, then updates, then deletions.
  for (const auto* queue : {FOperationsAdd.get(), FOperationsUpdate.get(), FOperationsDelete.get()}) {
    for (TOperationEntity* op : *queue) {
      const int code = op->Operation();
      // Only plain deletions without a subject are skipped. Ignored deletions are listed even
      // without one.
      if (code == opDelete && op->Subject().empty()) continue;
      TJson item = TJson::object();
      member(item, KEY_SYNCTYPE) = static_cast<int>(FSyncType);
      member(item, KEY_SUBJECT) = op->Subject();
      // The review list shows the planned code. The result list replaces it with opNotCommitted
      // for every operation the commit did not carry out.
      member(item, KEY_OPERATION) = (AResult && !op->isCommitted()) ? static_cast<int>(opNotCommitted) : code;
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::string TSyncAdapterCustom::genReviewData() const { return jsonWrite(reviewItems(false)); }
std::string TSyncAdapterCustom::genResultData() const { return jsonWrite(reviewItems(true)); }

std::string TSyncAdapterCustom::genResultJSON(const std::string& ATag, const std::string& AStatus,
                                              const std::string& AMsg, const TJson& AErrors) {
  TJson r = TJson::object();
  member(r, ADAPTER_KEY_TAG) = ATag;
  member(r, ADAPTER_KEY_STATUS) = AStatus;
  member(r, ADAPTER_KEY_MSG) = AMsg;
  // Any errors value that is not an array is written as null.
  member(r, ADAPTER_KEY_ERRORS) = AErrors.is_array() ? AErrors : TJson();
  return jsonWrite(r);
}

// ---- unreadable Outlook records ----

void TSyncAdapterCustom::addUnreadOutlookItem(const TSyncIdOutlook& AId) {
  const std::string h = AId.hash();
  // An identity without a hash is never recorded, so looking it up can never match.
  if (h.empty()) return;
  std::lock_guard<std::mutex> lock(FUnreadLock);
  FUnreadItems.insert(h);
}

void TSyncAdapterCustom::addUnreadOutlookFolder(const std::string& AStoreId, const std::string& AFolderId) {
  std::lock_guard<std::mutex> lock(FUnreadLock);
  FUnreadFolders.insert(folderKey(AStoreId, AFolderId));
}

bool TSyncAdapterCustom::isOutlookUnread(const TSyncIdOutlook& AId) const {
  std::lock_guard<std::mutex> lock(FUnreadLock);
  // This shortcut skips building the folder key in the usual run where everything was read.
  if (FUnreadItems.empty() && FUnreadFolders.empty()) return false;
  if (FUnreadItems.count(AId.hash())) return true;
  return FUnreadFolders.count(folderKey(AId.storeid, AId.folderid)) > 0;
}

bool TSyncAdapterCustom::hasUnreadOutlook() const {
  std::lock_guard<std::mutex> lock(FUnreadLock);
  return !FUnreadItems.empty() || !FUnreadFolders.empty();
}

// ---- window reports ----

bool TSyncAdapterCustom::isCancelled() const {
  // A window that is gone counts as a cancel, so the run stops instead of sending messages
  // nowhere.
  if (!win::isWindow(FUIHandle)) return true;
  return TGlobalMessages::sendMsg(FUIHandle, WM_SYNC_MESSAGE, MSG_SYNC_QUERY_CANCEL, "") == MSG_RESULT_CANCEL;
}

bool TSyncAdapterCustom::progressDue(int AType, int ACount, int AMax) {
  // Slot 1 belongs to commit progress and slot 0 to every other type.
  int& last = FLastPercent[AType == sptCommit ? 1 : 0];
  const int percent = syncProgressPercent(ACount, AMax);
  const bool first = last < 0 || ACount <= 0;
  const bool final = ACount >= AMax - 1;
  // Example with max 1000: count 0 is sent. Count 5 rounds to 0% and is not sent, count 6 gives 1%
  // and is sent, and count 999 is always sent because counts run from 0.
  if (!first && !final && percent == last) return false;
  last = percent;
  return true;
}

void TSyncAdapterCustom::sendProgress(int AType, int ASyncSide, int ACount, int AMax) {
  TJson data = TJson::object();
  member(data, KEY_SYNCTYPE) = static_cast<int>(FSyncType);
  member(data, KEY_SYNCSIDE) = ASyncSide;
  member(data, KEY_COUNT) = ACount;
  member(data, KEY_MAX) = AMax;
  TJson payload = TJson::object();
  member(payload, KEY_PROGRESS_TYPE) = AType;
  member(payload, KEY_PROGRESS_DATA) = std::move(data);
  // The window's answer is not used.
  TGlobalMessages::sendMsg(FUIHandle, WM_SYNC_MESSAGE, MSG_SYNC_PROGRESS, jsonWrite(payload));
}

void TSyncAdapterCustom::notifyLoadProgress(int ASyncSide, int ACount, int AMax) {
  // The window is checked before progressDue, so no percentage is recorded for a report that was
  // never sent.
  if (!win::isWindow(FUIHandle)) return;
  if (progressDue(sptLoad, ACount, AMax)) sendProgress(sptLoad, ASyncSide, ACount, AMax);
}

void TSyncAdapterCustom::notifyCommitProgress(int ASyncSide, int ACount, int AMax) {
  if (!win::isWindow(FUIHandle)) return;
  // The phone text follows every tenth count, including 0, whatever the window throttling does. It
  // is skipped too when the window is gone, since the check above returns first.
  if (ASyncSide == ssAndroid && ACount % 10 == 0 && FPhone) {
    const std::string text = "Syncing " + std::string(SYNC_TYPE_NAMES[FSyncType]) + ": [" + std::to_string(ACount) +
                             " / " + std::to_string(AMax) + "]";
    FPhone->service_setnotification(text, syncProgressPercent(ACount, AMax));
  }
  if (progressDue(sptCommit, ACount, AMax)) sendProgress(sptCommit, ASyncSide, ACount, AMax);
}
