#include "sync/uSyncCompare.h"

#include <stdexcept>
#include <unordered_map>

#include "core/uGlobalMessages.h"
#include "core/uMainLogManager.h"
#include "sync/uGlobalSync.h"

namespace {

const char* const TAG = "uSyncCompare";

std::string name(TSyncType k) { return std::string(SYNC_TYPE_NAMES[k]); }

void debug(const std::string& msg) {
  if (TMainLogManager::enabled()) TMainLogManager::d(TAG, msg);
}

// Runs one entity's decision; an exception is logged under the step and the walk goes on.
template <class F>
void guarded(const char* method, const char* step, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string(method) + ": " + step + " EXCEPTION: " + e.what());
  }
}

// Queues an update unless it changes nothing: a pair whose difference the
// mapping cannot carry gives no operation, which the phone would refuse and
// the store would only re-save, run after run.
// Whether it was queued.
bool queueUpdate(TSyncAdapterCustom& AAdapter, std::unique_ptr<TOperationEntity> AOperation) {
  if (!AOperation) return false;
  if (isEmptyUpdate(*AOperation)) {
    debug("compare: nothing to change, [" + AOperation->Subject() + "]");
    return false;
  }
  AAdapter.operationUpdate(std::move(AOperation));
  return true;
}

// An update of the phone record AP from an Outlook item: the phone keeps its
// own value wherever Outlook did not change it (the stored form's other half).
std::unique_ptr<TOperationEntity> towardPhone(TSyncAdapterCustom& APhone, TSyncEntityCustom& AP,
                                              std::unique_ptr<TOperationEntity> AOperation) {
  if (AOperation && APhone.storedFormSource())
    APhone.storedFormSource()->keepPhoneValues(AOperation->Values(), AP.Values());
  return AOperation;
}

// An update of an Outlook item from the phone record AP: the item keeps what
// the phone's record holds no change of.
std::unique_ptr<TOperationEntity> towardOutlook(TSyncAdapterCustom& APhone, TSyncEntityCustom& AP,
                                                std::unique_ptr<TOperationEntity> AOperation) {
  if (AOperation && APhone.storedFormSource())
    APhone.storedFormSource()->keepOutlookValues(AOperation->Values(), AP.Values());
  return AOperation;
}

// At a link whose phone record an earlier release wrote (AEarlier: those of
// the kind, with what each record held at this program's first sync of it),
// the first sync keeps what the record holds, so that a later edit is told
// from that release's form. The entry of P; null for another link.
const std::string* earlierMark(TSyncDatabase& ADatabase, TSyncType AKind, TSyncAdapterCustom& APhone,
                               TSyncEntityCustom& P, std::unordered_map<std::string, std::string>& AEarlier) {
  if (AEarlier.empty() || !APhone.storedFormSource()) return nullptr;
  const TSyncIdAndroid& id = P.SyncIdAndroid();
  auto at = AEarlier.find(TSyncDatabase::earlierKey(id.deviceid, id.itemid));
  if (at == AEarlier.end()) return nullptr;
  if (at->second.empty()) {
    at->second = APhone.storedFormSource()->earlierFormMark(P.Values());
    if (!at->second.empty()) ADatabase.setEarlierForm(AKind, id, at->second);
  }
  return &at->second;
}

// The phone record P as the compare reads it against the item O: at a link
// an earlier release wrote, each part that still holds exactly that
// release's form of the item reads as the item holds it. Null when P reads
// as it is.
std::unique_ptr<TSyncEntityCustom> inItemForm(TSyncDatabase& ADatabase, TSyncType AKind, TSyncAdapterCustom& APhone,
                                              TSyncEntityCustom& P, TSyncEntityCustom& O,
                                              std::unordered_map<std::string, std::string>& AEarlier) {
  const std::string* mark = earlierMark(ADatabase, AKind, APhone, P, AEarlier);
  if (!mark || mark->empty() || P.Hash() == O.Hash()) return nullptr;
  return APhone.storedFormSource()->phoneInItemForm(P, O, *mark);
}

// The phone's update beside an update of Outlook from the phone record P:
// what the phone's own app left behind of the user's change; null: none.
std::unique_ptr<TOperationEntity> phoneLeftovers(TSyncAdapterCustom& APhone, const TSyncEntityCustom& P) {
  return APhone.storedFormSource() ? APhone.storedFormSource()->phoneLeftovers(P) : nullptr;
}

// Whether the phone record P holds exactly what a run writes for the item O.
bool holdsItem(TSyncAdapterCustom& APhone, const TSyncEntityCustom& P, const TSyncEntityCustom& O) {
  return APhone.storedFormSource() && APhone.storedFormSource()->phoneHoldsItem(P, O);
}

// The earlier links of a kind whose phone records take a stored form.
std::unordered_map<std::string, std::string> earlierLinks(TSyncDatabase& ADatabase, TSyncType AKind,
                                                          const TSyncAdapterCustom& APhone) {
  if (!APhone.storedFormSource()) return {};
  return ADatabase.earlierLinks(AKind);
}

}  // namespace

TSyncCompare::TSyncCompare(TSyncPrefValuesPtr APrefValues, ISyncPhone* AAndroidDevice,
                           TOutlookConnection* AOutlookConnection, win::HWND AUIHandle, ISyncRunFactory& AFactory,
                           const std::string& ADataFolder)
    : FUIHandle(AUIHandle),
      FPrefValues(std::move(APrefValues)),
      FAndroidDevice(AAndroidDevice),
      FOutlookConnection(AOutlookConnection) {
  if (!FPrefValues) FPrefValues = std::make_shared<TSyncPrefValues>();
  FSyncDatabase = ADataFolder.empty() ? std::make_unique<TSyncDatabase>() : std::make_unique<TSyncDatabase>(ADataFolder);
  for (TSyncType k : ALL_SYNC_TYPES) {
    FOutlookSyncAdapters[k] = AFactory.createAdapter(k, ssOutlook, FPrefValues, FSyncDatabase.get(),
                                                     FOutlookConnection, FAndroidDevice, FUIHandle);
    if (!FOutlookSyncAdapters[k]) throw std::runtime_error("create Outlook adapter failed: " + name(k));
  }
  for (TSyncType k : ALL_SYNC_TYPES) {
    FDeviceSyncAdapters[k] = AFactory.createAdapter(k, ssAndroid, FPrefValues, FSyncDatabase.get(),
                                                    FOutlookConnection, FAndroidDevice, FUIHandle);
    if (!FDeviceSyncAdapters[k]) throw std::runtime_error("create phone adapter failed: " + name(k));
    // The phone records are compared in the form the Outlook store keeps them.
    FDeviceSyncAdapters[k]->setStoredFormSource(FOutlookSyncAdapters[k].get());
  }
}

TSyncCompare::~TSyncCompare() {
  for (TSyncType k : ALL_SYNC_TYPES) {
    FOutlookSyncAdapters[k].reset();
    FDeviceSyncAdapters[k].reset();
  }
  FSyncDatabase.reset();
}

bool TSyncCompare::isCancelled() const {
  if (!win::isWindow(FUIHandle)) return true;
  return TGlobalMessages::sendMsg(FUIHandle, WM_SYNC_MESSAGE, MSG_SYNC_QUERY_CANCEL, "") == MSG_RESULT_CANCEL;
}

void TSyncCompare::notifyPhone(const std::string& AText, int AProgress) {
  if (FAndroidDevice) FAndroidDevice->service_setnotification(AText, AProgress);
}

// ---- load ----

bool TSyncCompare::loadOutlook() {
  for (TSyncType k : ALL_SYNC_TYPES) {
    debug("loadOutlook started: " + name(k));
    const std::string status = FOutlookSyncAdapters[k]->loadAll();
    const bool failed = jsonStr(jsonParseObject(status), ADAPTER_KEY_STATUS) == ADAPTER_STATUS_ERROR;
    if (failed && FPrefValues->syncMethod(k) < 3) {
      // Items that could not be read are not deleted items: the run must stop here.
      TMainLogManager::e(TAG, "loadOutlook: " + status);
      return false;
    }
    debug("loadOutlook: " + status);
    if (isCancelled()) break;
    debug("loadOutlook finished: " + name(k));
  }
  return true;
}

bool TSyncCompare::loadAndroid() {
  for (TSyncType k : ALL_SYNC_TYPES) {
    debug("loadAndroid started: " + name(k));
    notifyPhone("Loading " + name(k) + " ...", 999);
    const std::string status = FDeviceSyncAdapters[k]->loadAll();
    if (jsonStr(jsonParseObject(status), ADAPTER_KEY_STATUS) != ADAPTER_STATUS_SUCCESS) {
      TMainLogManager::e(TAG, "loadAndroid: " + status);
      return false;
    }
    if (isCancelled()) break;
    debug("loadAndroid finished: " + name(k));
  }
  return true;
}

// ---- compare ----

void TSyncCompare::compare() {
  TSyncDatabase::TBatch batch(*FSyncDatabase);
  for (TSyncType k : ALL_SYNC_TYPES) {
    debug("compare started: " + name(k));
    notifyPhone("Processing " + name(k) + " ...", 999);
    switch (FPrefValues->syncMethod(k)) {
      case 0: syncDispatchMethod0(k); break;
      case 1: syncDispatchMethod1(k); break;
      case 2: syncDispatchMethod2(k); break;
      default: break;
    }
    debug("compare finished: " + name(k));
  }
  batch.commit();
  // The review and the commits work from the queues alone: the loaded
  // records go now, before the commits build their requests.
  for (TSyncType k : ALL_SYNC_TYPES) {
    FOutlookSyncAdapters[k]->Entities().clear();
    FDeviceSyncAdapters[k]->Entities().clear();
  }
}

TSyncEntityCustom& TSyncCompare::mergedAndroid(TSyncType AKind, const TSyncEntityCustom& O) {
  TSyncEntityCustom* p = FDeviceSyncAdapters[AKind]->findByAndroid(O.SyncIdAndroid());
  if (!p) {
    throw std::runtime_error("merge error, can't find the relevant EntityAndroid, [" + O.Subject() + "], [" +
                             O.SyncIdOutlook().toString() + "], [" + O.SyncIdAndroid().toString() + "]");
  }
  return *p;
}

void TSyncCompare::syncDispatchMethod0(TSyncType k) {
  TSyncAdapterCustom& Oa = *FOutlookSyncAdapters[k];
  TSyncAdapterCustom& Pa = *FDeviceSyncAdapters[k];
  auto earlier = earlierLinks(*FSyncDatabase, k, Pa);
  for (TSyncEntityCustom* P : Pa.Entities()) {
    guarded("syncDispatchMethod0", "step1", [&] {
      if (!P->isLinked()) {
        if (!P->isDeleted()) Oa.operationAdd(P->genAdd());
        return;
      }
      TSyncEntityCustom* O = Oa.findByOutlook(P->SyncIdOutlook());
      if (!O) {
        // An item that could not be read is not a deleted item.
        if (!Oa.isOutlookUnread(P->SyncIdOutlook())) Pa.operationDelete(P->genDelete());
        return;
      }
      O->markAsProcessed();
      if (P->isDeleted()) {
        Oa.operationDelete(O->genDelete());
        Pa.operationDelete(P->genDelete());
      } else if (holdsItem(Pa, *P, *O)) {
        // Nothing to write either way; a touched item's new time goes with the link.
        if (O->isModified()) FSyncDatabase->addLink(k, O->SyncIdOutlook(), P->SyncIdAndroid());
      } else if (O->isModified()) {
        auto op = towardPhone(Pa, *P, P->genUpdateCompare(*O));
        // Touched without a change: store the item's new time with the link,
        // or the pair stays "modified" and a later phone edit loses to it.
        if (!op || isEmptyUpdate(*op)) FSyncDatabase->addLink(k, O->SyncIdOutlook(), P->SyncIdAndroid());
        queueUpdate(Pa, std::move(op));
      } else {
        const auto read = inItemForm(*FSyncDatabase, k, Pa, *P, *O, earlier);
        TSyncEntityCustom& Pn = read ? *read : *P;
        if (read && Pn.Hash() == O->Hash()) {
          // Only an earlier release's form: the phone gets the item's.
          queueUpdate(Pa, towardPhone(Pa, *P, P->genUpdateCompare(*O)));
        } else {
          const bool carried = queueUpdate(Oa, towardOutlook(Pa, Pn, O->genUpdateCompare(Pn)));
          // The phone's user changed such a record: the phone gets the
          // item's form of what that release wrote beside the user's edit.
          if (read) queueUpdate(Pa, towardPhone(Pa, *P, P->genUpdateCompare(*read)));
          else if (carried) queueUpdate(Pa, phoneLeftovers(Pa, *P));
        }
      }
    });
  }
  for (TSyncEntityCustom* O : Oa.Entities()) {
    if (O->isProcessed()) continue;
    guarded("syncDispatchMethod0", "step2", [&] {
      O->markAsProcessed();
      // Past step 1 nothing looks an Outlook record up again: the last
      // operation made from it takes its document.
      if (O->isLinked()) {
        Oa.operationDelete(O->takeDelete());
      } else if (Oa.needMerge(*O, 1)) {
        TSyncEntityCustom& P = mergedAndroid(k, *O);
        queueUpdate(Pa, towardPhone(Pa, P, P.genUpdateCompare(*O)));
      } else {
        Pa.operationAdd(O->takeAdd());
      }
    });
  }
}

void TSyncCompare::syncDispatchMethod1(TSyncType k) {
  TSyncAdapterCustom& Oa = *FOutlookSyncAdapters[k];
  TSyncAdapterCustom& Pa = *FDeviceSyncAdapters[k];
  auto earlier = earlierLinks(*FSyncDatabase, k, Pa);
  // With part of the Outlook side unreadable, an unlinked phone record may be
  // the copy of an item that was not read: it is not queued for deletion.
  const bool outlookIncomplete = Oa.hasUnreadOutlook();
  for (TSyncEntityCustom* P : Pa.Entities()) {
    guarded("syncDispatchMethod1", "step1", [&] {
      if (!P->isLinked()) {
        if (!P->isDeleted() && !outlookIncomplete) Pa.operationDelete(P->genDelete());
        return;
      }
      TSyncEntityCustom* O = Oa.findByOutlook(P->SyncIdOutlook());
      if (!O) {
        if (!Oa.isOutlookUnread(P->SyncIdOutlook())) Pa.operationDelete(P->genDelete());
        return;
      }
      O->markAsProcessed();
      earlierMark(*FSyncDatabase, k, Pa, *P, earlier);
      if (P->isDeleted()) {
        Pa.operationAdd(O->genAdd());
      } else if (!holdsItem(Pa, *P, *O)) {
        queueUpdate(Pa, towardPhone(Pa, *P, P->genUpdateCompare(*O)));
      }
    });
  }
  for (TSyncEntityCustom* O : Oa.Entities()) {
    if (O->isProcessed()) continue;
    guarded("syncDispatchMethod1", "step2", [&] {
      O->markAsProcessed();
      if (Pa.needMerge(*O, 3)) {
        TSyncEntityCustom& P = mergedAndroid(k, *O);
        queueUpdate(Pa, towardPhone(Pa, P, P.genUpdateCompare(*O)));
      } else {
        Pa.operationAdd(O->takeAdd());
      }
    });
  }
}

void TSyncCompare::syncDispatchMethod2(TSyncType k) {
  TSyncAdapterCustom& Oa = *FOutlookSyncAdapters[k];
  TSyncAdapterCustom& Pa = *FDeviceSyncAdapters[k];
  auto earlier = earlierLinks(*FSyncDatabase, k, Pa);
  for (TSyncEntityCustom* P : Pa.Entities()) {
    guarded("syncDispatchMethod2", "step1", [&] {
      if (!P->isLinked()) {
        if (!P->isDeleted()) Oa.operationAdd(P->genAdd());
        return;
      }
      TSyncEntityCustom* O = Oa.findByOutlook(P->SyncIdOutlook());
      if (!O) {
        if (Oa.isOutlookUnread(P->SyncIdOutlook())) return;
        // Gone from Outlook and deleted on the phone: the record is not brought
        // back to Outlook; the phone's deleted record goes as well.
        if (P->isDeleted()) Pa.operationDelete(P->genDelete());
        else Oa.operationAdd(P->genAdd());
        return;
      }
      O->markAsProcessed();
      if (P->isDeleted()) {
        Oa.operationDelete(O->genDelete());
        Pa.operationDelete(P->genDelete());
      } else if (!holdsItem(Pa, *P, *O)) {
        // Only an earlier release's form plans nothing: the phone keeps it.
        const auto read = inItemForm(*FSyncDatabase, k, Pa, *P, *O, earlier);
        TSyncEntityCustom& Pn = read ? *read : *P;
        if (read && Pn.Hash() == O->Hash()) return;
        const bool carried = queueUpdate(Oa, towardOutlook(Pa, Pn, O->genUpdateCompare(Pn)));
        if (carried && !read) queueUpdate(Pa, phoneLeftovers(Pa, *P));
      }
    });
  }
  for (TSyncEntityCustom* O : Oa.Entities()) {
    if (O->isProcessed()) continue;
    guarded("syncDispatchMethod2", "step2", [&] {
      O->markAsProcessed();
      if (Oa.needMerge(*O, 1)) {
        TSyncEntityCustom& P = mergedAndroid(k, *O);
        // The update carries the source's identities: give the phone record
        // the pair's Outlook identity first.
        P.setSyncIdOutlook(O->SyncIdOutlook());
        queueUpdate(Oa, towardOutlook(Pa, P, O->genUpdateCompare(P)));
      } else {
        Oa.operationDelete(O->takeDelete());
      }
    });
  }
}

// ---- commit ----

void TSyncCompare::commitOutlook() {
  for (TSyncType k : ALL_SYNC_TYPES) {
    debug("commitOutlook started: " + name(k));
    FOutlookSyncAdapters[k]->commitAdd();
    FOutlookSyncAdapters[k]->commitUpdate();
    FOutlookSyncAdapters[k]->commitDelete();
    debug("commitOutlook finished: " + name(k));
  }
}

void TSyncCompare::commitAndroid() {
  for (TSyncType k : ALL_SYNC_TYPES) {
    debug("commitAndroid started: " + name(k));
    FDeviceSyncAdapters[k]->commitAdd();
    FDeviceSyncAdapters[k]->commitUpdate();
    FDeviceSyncAdapters[k]->commitDelete();
    debug("commitAndroid finished: " + name(k));
  }
}

// ---- lists ----

bool TSyncCompare::needCommit() const {
  for (TSyncType k : ALL_SYNC_TYPES) {
    if (FOutlookSyncAdapters[k]->needCommit() || FDeviceSyncAdapters[k]->needCommit()) return true;
  }
  return false;
}

std::string TSyncCompare::genSyncData(bool AResult) const {
  TJson outlook = TJson::array(), android = TJson::array();
  for (TSyncType k : ALL_SYNC_TYPES) {
    for (auto& item : FOutlookSyncAdapters[k]->reviewItems(AResult)) outlook.push_back(std::move(item));
    for (auto& item : FDeviceSyncAdapters[k]->reviewItems(AResult)) android.push_back(std::move(item));
  }
  TJson data = TJson::object();
  member(data, KEY_SIDE_OUTLOOK) = std::move(outlook);
  member(data, KEY_SIDE_ANDROID) = std::move(android);
  return jsonWrite(data);
}

std::string TSyncCompare::genReviewData() const { return genSyncData(false); }
std::string TSyncCompare::genResultData() const { return genSyncData(true); }
