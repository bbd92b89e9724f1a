#pragma once
// The adapter base: one side (Outlook or phone) of one record kind in a sync
// run. It holds the entities loaded from that side and the three queues of
// operations to carry out there, applies the deletion policy when a deletion
// is queued, pairs an unlinked record of the other side with a pending
// operation ("merge"), lists the queues for the review and result pages, and
// gives the concrete adapters their shared services: the status text, the
// cancel test and the progress reports.
//
// The concrete adapters live in outlook/ (TSyncAdapterOutlook*) and phone/
// (TSyncAdapterAndroid*). sync/ never sees their real connection types: the
// Outlook connection and the phone are forward-declared here and held as
// non-owning pointers; the phone's notification goes through ISyncPhone.
//
// Threads: an adapter is used by one thread at a time (created and compared
// in the sync worker thread, loaded in its side's load task, committed in its
// side's commit task). The record of unreadable Outlook items has its own
// lock, the PrefValues object is shared and locked (uSyncPrefValues.h).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/uJson.h"
#include "platform/win/WinMessages.h"
#include "sync/uEntityCustom.h"
#include "sync/uOperationEntity.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncEntityCustom.h"
#include "sync/uSyncPrefValues.h"

class TOutlookConnection;  // outlook/uGlobalOutlook.h
class TAndroidDevice;      // phone/uGlobalDevice.h
class THttpClient;         // core/uHttpClient.h

// The side of an adapter; also the "syncside" of a progress report.
enum TSyncSide { ssOutlook = 0, ssAndroid = 1 };

// Adapter status texts ("status").
inline constexpr const char* ADAPTER_STATUS_SUCCESS = "S";
inline constexpr const char* ADAPTER_STATUS_ERROR = "E";
inline constexpr const char* ADAPTER_STATUS_CANCELLED = "CANCELLED";

// "ProgressType" of a progress report.
enum TSyncProgressType { sptLoad = 0, sptCommit = 1 };

// What a run needs of its phone copy. The phone side (phone/) implements it
// around its TAndroidDevice; tests supply their own.
class ISyncPhone {
 public:
  virtual ~ISyncPhone() = default;
  // The phone record itself, for the phone adapters; may be null in tests.
  virtual TAndroidDevice* device() = 0;
  // The phone's id as the companion service reports it (key of its preferences
  // and of its links).
  virtual std::string android_deviceid() const = 0;
  // Shows a text on the phone with a progress (999 unknown length, -1 none,
  // else percent). Never raises; the reply's result on success, else "".
  virtual std::string service_setnotification(const std::string& AText, int AProgress) = 0;
  // The same for the run's status notices ("Review" and the final ones, its
  // last words): sent under a bounded time-out of their own, not under the
  // run's stop flag, so that Cancel or a closed window does not cut them off.
  virtual std::string service_setnotification_final(const std::string& AText, int AProgress) {
    return service_setnotification(AText, AProgress);
  }
  // The HTTP client the run's requests to the phone share, so that they reuse
  // one connection; null: each request opens its own.
  virtual THttpClient* http() { return nullptr; }
  // The run's stop flag (Cancel, the window closed, Exit): once it is true,
  // a request to the phone in flight ends within about a second, and so does
  // a debug-bridge command. Called once, before any request.
  virtual void setStopFlag(const std::atomic<bool>* /*AStop*/) {}
};

class TSyncAdapterCustom {
 public:
  TSyncAdapterCustom() = default;
  virtual ~TSyncAdapterCustom();
  TSyncAdapterCustom(const TSyncAdapterCustom&) = delete;
  TSyncAdapterCustom& operator=(const TSyncAdapterCustom&) = delete;

  // Makes an adapter of class T and runs its (virtual) Create.
  template <class T>
  static std::unique_ptr<T> make(TSyncPrefValuesPtr APrefValues, TSyncDatabase* ASyncDatabase,
                                 TOutlookConnection* AOutlookConnection, ISyncPhone* AAndroidDevice,
                                 win::HWND AUIHandle) {
    auto adapter = std::make_unique<T>();
    adapter->Create(std::move(APrefValues), ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
    return adapter;
  }

  // ---- the virtual operations, in this order in every subclass ----
  // Sets FSyncType to the class's kind; touches nothing else (runs first in Create).
  virtual void setSyncType() = 0;
  // Companion app checks of the phone task and note adapters; here true, true, nothing.
  virtual bool checkAppInstalled();
  virtual bool checkAppIsLatestVersion();
  virtual void installApp();
  // The second half of construction: setSyncType, then stores the window, the
  // shared PrefValues, the Outlook connection, the phone (FAndroidDevice :=
  // its device()) and the link database, then makes the four lists empty.
  // Phone adapters override it and call it first.
  virtual void Create(TSyncPrefValuesPtr APrefValues, TSyncDatabase* ASyncDatabase,
                      TOutlookConnection* AOutlookConnection, ISyncPhone* AAndroidDevice, win::HWND AUIHandle);
  // Loads the side's records of the kind into FEntities; an adapter status text.
  virtual std::string loadAll() = 0;
  // Carry out the three queues; each operation's outcome is its committed flag.
  virtual std::string commitAdd() = 0;
  virtual std::string commitUpdate() = 0;
  virtual std::string commitDelete() = 0;
  // The family of the subclass: TSyncAdapterOutlook* answer ssOutlook,
  // TSyncAdapterAndroid* answer ssAndroid. Decides the deletion policy.
  virtual TSyncSide syncSide() const = 0;

  // Rewrites a phone record's "Values" ({"master":{...},"slaves":[...]}, as
  // the phone load builds it) in place into its stored form: what writing the
  // record to this side's store and reading it back gives. Values the store
  // has no place for are left out, the rest take the reader's form, so the
  // compare never sees a difference the store cannot settle. Here, and on the
  // phone side, the record stays as it is; each Outlook kind overrides it.
  // Const and thread-safe: it runs in the phone load task while this adapter
  // loads in the other, and reads only what is fixed once the adapter is made.
  virtual void storedForm(TJson& /*AValues*/) const {}
  // The other half of the stored form: rewrites an update toward the phone
  // (AUpdate: the "Values" of an operation built from an Outlook item, rows
  // carrying "slave_operation") so that it changes on the phone only what
  // Outlook changed. Wherever the phone's own value gives, in the stored
  // form, the value Outlook holds, the phone keeps its own value. APhone: the
  // phone record's "Values" in stored form, with the phone's own values under
  // KEY_PHONE_OWN. Here nothing changes; each Outlook kind overrides it.
  // Const and thread-safe, as storedForm.
  virtual void keepPhoneValues(TJson& /*AUpdate*/, const TJson& /*APhone*/) const {}
  // The same for an update of an Outlook item from the phone record APhone
  // (in stored form): takes out of AUpdate what the phone's record does not
  // hold as a change, though its form differs from the item's (a place the
  // phone holds empty, as an earlier release left it, removes nothing from
  // the item). Here nothing changes. Const and thread-safe, as storedForm.
  virtual void keepOutlookValues(TJson& /*AUpdate*/, const TJson& /*APhone*/) const {}
  // The links whose phone record an earlier release wrote (see
  // TSyncDatabase::earlierLinks) are read with these three; no other record
  // is ever taken for an earlier release's form. Const and thread-safe, as
  // storedForm.
  // storedForm of such a record: it keeps what that release's form names
  // otherwise than this program's, so that phoneInItemForm can tell it.
  virtual void storedFormEarlier(TJson& AValues) const { storedForm(AValues); }
  // The parts of such a record (in that stored form) an earlier release's
  // form may lie in, as a text kept with the link at this program's first
  // sync of it; "" for none.
  virtual std::string earlierFormMark(const TJson& /*APhone*/) const { return std::string(); }
  // The phone entity APhone of such a link with every part that holds
  // exactly the form an earlier release gave the item AOutlook, and that
  // still holds what AMark kept, given as the item holds it: no change of
  // the phone's user. Null when no part holds such a form.
  virtual std::unique_ptr<TSyncEntityCustom> phoneInItemForm(const TSyncEntityCustom& /*APhone*/,
                                                             const TSyncEntityCustom& /*AOutlook*/,
                                                             const std::string& /*AMark*/) const {
    return nullptr;
  }
  // Whether the phone entity APhone holds, as the phone keeps it (its own
  // values put back in its stored form), exactly what the reader gives for
  // the item AOutlook: a run would write the phone nothing else, whatever
  // the stored form reads from it. Const and thread-safe, as storedForm.
  virtual bool phoneHoldsItem(const TSyncEntityCustom& /*APhone*/, const TSyncEntityCustom& /*AOutlook*/) const {
    return false;
  }
  // An update of the phone record APhone that tidies what the phone's own
  // app left behind when its user changed a value the run now carries to
  // Outlook; null when nothing is left behind. Const and thread-safe, as
  // storedForm.
  virtual std::unique_ptr<TOperationEntity> phoneLeftovers(const TSyncEntityCustom& /*APhone*/) const {
    return nullptr;
  }
  // The adapter of the other side whose storedForm the phone load applies to
  // each record before its entity is made (its fingerprints, pairing and
  // every operation built from it use the form); null: none. Not owned. The
  // phone's stored record itself is never rewritten for it.
  void setStoredFormSource(const TSyncAdapterCustom* ASource) { FStoredFormSource = ASource; }
  const TSyncAdapterCustom* storedFormSource() const { return FStoredFormSource; }

  TSyncType syncType() const { return FSyncType; }
  TEntityList<TSyncEntityCustom>& Entities() { return *FEntities; }
  TEntityList<TOperationEntity>& OperationsAdd() { return *FOperationsAdd; }
  TEntityList<TOperationEntity>& OperationsUpdate() { return *FOperationsUpdate; }
  TEntityList<TOperationEntity>& OperationsDelete() { return *FOperationsDelete; }

  // The loaded entity with that Outlook (phone) identity, or null; it stays
  // owned by FEntities.
  TSyncEntityCustom* findByOutlook(const TSyncIdOutlook& id) const;
  TSyncEntityCustom* findByAndroid(const TSyncIdAndroid& id) const;

  // Queue an operation; null is ignored. A deletion is first turned into an
  // ignored deletion (5) when the kind's deletion policy keeps this side's
  // deletions off: policy 0 both sides, 1 the Outlook side, 2 the phone side;
  // 3 and any value outside 0-3 keep every deletion.
  void operationAdd(std::unique_ptr<TOperationEntity> AOperation);
  void operationUpdate(std::unique_ptr<TOperationEntity> AOperation);
  void operationDelete(std::unique_ptr<TOperationEntity> AOperation);

  // Pairs an unlinked entity of the other side with a pending operation of
  // this adapter: AOperationType 1 searches the additions, 2 the updates, 3 the
  // deletions, by equal Hash first, then by a shared similarity key. On a hit
  // the entity takes the operation's assigned phone identity, and its Outlook
  // identity when it has none of its own; with both identities assigned the
  // phone record's other links under the profile are removed, the link is
  // written at once and the operation dropped (true).
  // Raises std::runtime_error for another operation type or when the entity
  // still lacks an identity. No hit: false, nothing changed.
  bool needMerge(TSyncEntityCustom& AEntity, int AOperationType);

  // True when the queues hold at least one operation (ignored deletions count).
  bool needCommit() const;
  // The queues (additions, updates, deletions) as compact JSON arrays of
  // {"synctype","subject","operation"}; deletions without subject are left
  // out. In the result list an operation not committed shows 4.
  std::string genReviewData() const;
  std::string genResultData() const;
  TJson reviewItems(bool AResult) const;

  // Outlook identities and folders that could not be read in this run. The
  // Outlook adapters report into it while they load; compare never takes a
  // phone record linked to one of them as deleted in Outlook.
  void addUnreadOutlookItem(const TSyncIdOutlook& AId);
  void addUnreadOutlookFolder(const std::string& AStoreId, const std::string& AFolderId);
  bool isOutlookUnread(const TSyncIdOutlook& AId) const;
  bool hasUnreadOutlook() const;

  // The adapter status text {"tag","status","msg","errors"}, compact; errors
  // null unless an array (of {"status","msg"}) is given.
  static std::string genResultJSON(const std::string& ATag, const std::string& AStatus, const std::string& AMsg,
                                   const TJson& AErrors = TJson());

 protected:
  // Hands a newly loaded entity to FEntities, which owns and indexes it.
  void addEntity(std::unique_ptr<TSyncEntityCustom> AEntity);
  // True when the sync window is gone or answers the cancel query with 103.
  // Blocks until the window thread has answered.
  bool isCancelled() const;
  // True once the run's link database has failed: every further write would
  // leave a record without its link, so the commits stop.
  bool linksFailed() const { return FDatabase && FDatabase->failed(); }
  // Load progress (Outlook loader, after each item): count loaded so far of max.
  void notifyLoadProgress(int ASyncSide, int ACount, int AMax);
  // Commit progress (after each operation): count is the running position over
  // the three queues from 0, max their total; a commit of deletions ends with
  // (1, 1). On the phone side every tenth count also shows
  // "Syncing <kind>: [count / max]" on the phone. Reports to the window are
  // sent for the first and last counts and whenever the whole percentage
  // changes, so thousands of operations cost no more than about a hundred
  // window round trips; nothing is sent when the window is gone.
  void notifyCommitProgress(int ASyncSide, int ACount, int AMax);

  win::HWND FUIHandle = 0;
  TSyncType FSyncType = stContact;
  TSyncPrefValuesPtr FPrefValues;
  TOutlookConnection* FOutlookConnection = nullptr;
  TAndroidDevice* FAndroidDevice = nullptr;
  ISyncPhone* FPhone = nullptr;
  TSyncDatabase* FDatabase = nullptr;
  std::unique_ptr<TEntityList<TSyncEntityCustom>> FEntities;
  std::unique_ptr<TEntityList<TOperationEntity>> FOperationsAdd;
  std::unique_ptr<TEntityList<TOperationEntity>> FOperationsUpdate;
  std::unique_ptr<TEntityList<TOperationEntity>> FOperationsDelete;
  const TSyncAdapterCustom* FStoredFormSource = nullptr;

 private:
  // Whether a progress report of this type with this count is worth a window round trip.
  bool progressDue(int AType, int ACount, int AMax);
  void sendProgress(int AType, int ASyncSide, int ACount, int AMax);

  int FLastPercent[2] = {-1, -1};

  mutable std::mutex FUnreadLock;
  std::unordered_set<std::string> FUnreadItems;    // Outlook identity hashes
  std::unordered_set<std::string> FUnreadFolders;  // store id + "/" + folder id, upper case
};

// Whether an update changes nothing: it carries no rows, and its master holds
// no value beyond the engine's and the identity keys ("_id", "_sync_id",
// "deleted", the fingerprint and subject, the operation code). The compare
// never plans one: the phone refuses an update without rows or id, and the
// store would only save the item again, run after run.
bool isEmptyUpdate(const TOperationEntity& AOperation);

// Progress percentage of count over max, rounded to the nearest integer, halves to even.
int syncProgressPercent(int ACount, int AMax);
