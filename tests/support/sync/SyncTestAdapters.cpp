/*
 * Implements the in-memory adapters, the world's record helpers, the locked notification list and
 * the factory that the sync engine calls. Each adapter's loadAll turns its side's records into
 * note entities and attaches links from the database. Its commit methods write operations back
 * into the side, advance the shared TWorld ids and clock, and update links. Commit progress counts
 * across add, update and delete in that order, so each method starts its index where the earlier
 * queues end. TSide flags make loads or commits fail, raise or skip records on demand.
 */
#include "support/sync/SyncTestAdapters.h"

#include <cmath>
#include <stdexcept>

#include "sync/uGlobalSync.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncEntityNote.h"

namespace synctest {

namespace {

std::string kindName(TSyncType k) { return std::string(SYNC_TYPE_NAMES[k]); }

// The stored form of a row or master: only the record's own fields.
TJson ownFields(const TJson& row, bool master) {
  // Only title, plus note for a master, is stored, so other fields in an operation's values are
  // dropped, such as slave_operation, hashtype or a phone's deleted flag.
  TJson out = TJson::object();
  out["title"] = jsonStr(row, "title");
  if (master) out["note"] = jsonStr(row, "note");
  return out;
}

// Applies an operation's master and rows to a stored record.
void applyOperation(TRecord& rec, const TOperationEntity& op) {
  const TJson& values = op.Values();
  // The master is replaced outright, then each row is applied in order by its slave_operation
  // code.
  rec.master = ownFields(jsonObj(values, "master"), true);
  for (const TJson& row : jsonArr(values, "slaves")) {
    const int code = jsonInt(row, "slave_operation");
    const std::string title = jsonStr(row, "title");
    const std::string hashtype = jsonStr(row, "hashtype");
    // Only the first matching stored row is deleted or replaced; a row with no match changes
    // nothing.
    auto same = [&](const TJson& r) { return jsonStr(r, "title") == title || (!hashtype.empty() && jsonStr(r, "hashtype") == hashtype); };
    if (code == opAdd) {
      rec.slaves.push_back(ownFields(row, false));
    } else {
      for (auto it = rec.slaves.begin(); it != rec.slaves.end(); ++it) {
        if (!same(*it)) continue;
        // Erasing invalidates it, which is why the loop breaks right after.
        if (code == opDelete) rec.slaves.erase(it);
        else *it = ownFields(row, false);
        break;
      }
    }
  }
}

std::unique_ptr<TSyncEntityCustom> entityOf(const TRecord& rec) {
  // Builds the entity from the same {master, slaves} shape that operations carry.
  TJson doc = {{"Values", {{"master", rec.master}, {"slaves", rec.slaves}}}};
  return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(doc));
}

// Dates are in days; comparing whole milliseconds keeps tiny floating-point differences from
// reading as a change, e.g. 45001.0 and 45001.0000000001 both give 3888086400000.
int64_t roundMs(double days) { return std::llround(days * 86400000.0); }

}  // namespace

TRecord makeRecord(const std::string& title, const std::string& note) {
  TRecord r;
  r.master = {{"title", title}, {"note", note}};
  return r;
}

std::string TWorld::addOutlook(TSyncType k, const std::string& title, const std::string& note) {
  // Outlook ids count up from "0E1001", and each add moves the clock on by one, so a new record's
  // stamp is later than every earlier write.
  const std::string id = "0E" + std::to_string(1000 + nextOutlookId++);
  TRecord r = makeRecord(title, note);
  r.date = (outlookClock += 1);
  outlook[k].records[id] = std::move(r);
  return id;
}

std::string TWorld::addPhone(TSyncType k, const std::string& title, const std::string& note) {
  // Phone ids are plain counter numbers, and phone records carry no date.
  const std::string id = std::to_string(nextPhoneId++);
  phone[k].records[id] = makeRecord(title, note);
  return id;
}

std::string TWorld::content(const TRecord& r) { return jsonStr(r.master, "title") + "|" + jsonStr(r.master, "note"); }

void TNotes::throwOn(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(FLock);
  FThrowOn = prefix;
}

void TNotes::add(const std::string& text, int progress) {
  std::lock_guard<std::mutex> lock(FLock);
  // rfind at position 0 tests for a prefix; a matching text raises under the lock, which
  // lock_guard releases while unwinding, and is not recorded.
  if (!FThrowOn.empty() && text.rfind(FThrowOn, 0) == 0) throw std::runtime_error("phone failed on " + text);
  FList.emplace_back(text, progress);
}

std::vector<std::pair<std::string, int>> TNotes::list() const {
  std::lock_guard<std::mutex> lock(FLock);
  // Returns a copy taken under the lock, so callers on other threads read a stable list.
  return FList;
}

std::vector<std::string> TNotes::texts() const {
  std::vector<std::string> out;
  for (const auto& n : list()) out.push_back(n.first);
  return out;
}

// ---- Outlook side ----

std::string TTestOutlookAdapter::loadAll() {
  // Method 3 means disabled and is checked before any failure flag, so a disabled kind loads
  // nothing and still reports S.
  if (FPrefValues->syncMethod(FSyncType) == 3) return genResultJSON("loadAll", "S", kindName(FKind) + " sync disabled");
  TSide& s = side();
  if (s.throwOnLoad) throw std::runtime_error("store gone");
  if (s.failLoad) return genResultJSON("loadAll", "E", kindName(FKind) + " EXCEPTION: mapi not logon");
  // An unreadable folder is reported and no record is loaded, but linking below still runs over
  // the entities already held.
  if (s.folderUnreadable) addUnreadOutlookFolder(FWorld.store, FWorld.folder);
  TJson errors = TJson::array();
  int loaded = 0;
  const int total = static_cast<int>(s.records.size());
  if (!s.folderUnreadable) {
    for (const auto& [id, rec] : s.records) {
      // A cancel ends the load with CANCELLED and returns the errors gathered so far.
      if (isCancelled()) return genResultJSON("loadAll", "CANCELLED", "", errors);
      const TSyncIdOutlook oid = FWorld.outlookId(id, rec.date);
      // An unreadable item is reported and not added, so it has no entity this round.
      if (s.unreadable.count(id)) {
        addUnreadOutlookItem(oid);
        errors.push_back({{"status", "E"}, {"msg", "exception: convertMessage failed"}});
        continue;
      }
      auto e = entityOf(rec);
      e->setSyncIdOutlook(oid);
      addEntity(std::move(e));
      // Only loaded items are counted, so with unreadable items loaded stays below total.
      notifyLoadProgress(ssOutlook, ++loaded, total);
    }
  }
  // Links of the connected phone; a changed time stamp marks the item modified.
  const std::string deviceid = FPhone->android_deviceid();
  for (TSyncEntityCustom* e : *FEntities) {
    const TSyncIdOutlook oid = e->SyncIdOutlook();
    const TSyncDatabaseEntity link = FDatabase->findByOutlook(FSyncType, oid, deviceid);
    if (!link.isAssigned()) continue;
    e->setSyncIdAndroid(link.SyncIdAndroid);
    // Modified when the stamp stored with the link differs from the record's stamp in whole
    // milliseconds, e.g. a link made at 45003 and a record touched to 45004.
    e->setModified(roundMs(link.SyncIdOutlook.date) != roundMs(oid.date));
  }
  return genResultJSON("loadAll", "S",
                       kindName(FKind) + " load " + std::to_string(loaded) + " / " + std::to_string(total) + " OK",
                       errors);
}

std::string TTestOutlookAdapter::commitAdd() {
  if (side().throwOnCommit) throw std::runtime_error("store write failed");
  // The total covers all three queues, so progress runs from 0 to total-1 across add, update and
  // delete.
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = 0;
  for (TOperationEntity* op : *FOperationsAdd) {
    if (isCancelled()) break;
    TRecord rec;
    applyOperation(rec, *op);
    // A refused title stays uncommitted and gets no record, id, link or progress step.
    if (side().refused.count(jsonStr(rec.master, "title"))) continue;
    const std::string id = "0E" + std::to_string(1000 + FWorld.nextOutlookId++);
    rec.date = (FWorld.outlookClock += 1);
    side().records[id] = rec;
    const TSyncIdOutlook oid = FWorld.outlookId(id, rec.date);
    // Old links of the phone item are cleared first, so a re-added item ends with one link, to the
    // new entry.
    FDatabase->cleanAndroid(FSyncType, oid, op->SyncIdAndroid());
    FDatabase->addLink(FSyncType, oid, op->SyncIdAndroid());
    op->setCommitted(true);
    notifyCommitProgress(ssOutlook, i++, total);
  }
  return "";
}

std::string TTestOutlookAdapter::commitUpdate() {
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = FOperationsAdd->count();
  for (TOperationEntity* op : *FOperationsUpdate) {
    if (isCancelled()) break;
    TSyncIdOutlook oid = op->SyncIdOutlook();
    auto it = side().records.find(oid.entryid);
    if (it != side().records.end()) {
      applyOperation(it->second, *op);
      // The update gets a new stamp and the link stores it, so the next load does not see the item
      // as modified.
      it->second.date = (FWorld.outlookClock += 1);
      oid.date = it->second.date;
      FDatabase->addLink(FSyncType, oid, op->SyncIdAndroid());
      op->setCommitted(true);
    }
    notifyCommitProgress(ssOutlook, i++, total);
  }
  return "";
}

std::string TTestOutlookAdapter::commitDelete() {
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = FOperationsAdd->count() + FOperationsUpdate->count();
  for (TOperationEntity* op : *FOperationsDelete) {
    if (isCancelled()) break;
    // Only opDelete operations remove the record and link; others in this queue are marked
    // committed without a change.
    if (op->Operation() == opDelete) {
      side().records.erase(op->SyncIdOutlook().entryid);
      FDatabase->deleteLink(FSyncType, op->SyncIdOutlook(), op->SyncIdAndroid());
    }
    op->setCommitted(true);
    notifyCommitProgress(ssOutlook, i++, total);
  }
  // The final 1 of 1 reports completion even when the queue was empty or the loop was cancelled.
  notifyCommitProgress(ssOutlook, 1, 1);
  return "";
}

// ---- phone side ----

std::string TTestPhoneAdapter::loadAll() {
  if (FPrefValues->syncMethod(FSyncType) == 3) return genResultJSON("loadAll", "S", kindName(FKind) + " sync disabled");
  TSide& s = side();
  if (s.throwOnLoad) throw std::runtime_error("service gone");
  if (s.failLoad) {
    // A failing phone load also disables the kind in the shared preferences, so later loads with
    // these preferences report it disabled.
    FPrefValues->setSyncMethod(FSyncType, 3);
    return genResultJSON("loadAll", "E", "no reply");
  }
  const std::string deviceid = FPhone->android_deviceid();
  for (const auto& [id, rec] : s.records) {
    auto e = entityOf(rec);
    // Phone entities get no date and are never marked modified here; only links to Outlook ids are
    // attached.
    e->setSyncIdAndroid(TSyncIdAndroid{deviceid, id, ""});
    addEntity(std::move(e));
  }
  for (TSyncEntityCustom* e : *FEntities) {
    const TSyncDatabaseEntity link = FDatabase->findByAndroid(FSyncType, e->SyncIdAndroid());
    if (link.isAssigned()) e->setSyncIdOutlook(link.SyncIdOutlook);
  }
  return genResultJSON("loadAll", "S", kindName(FKind) + " load " + std::to_string(FEntities->count()) + " OK");
}

std::string TTestPhoneAdapter::commitAdd() {
  if (side().throwOnCommit) throw std::runtime_error("service write failed");
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = 0;
  for (TOperationEntity* op : *FOperationsAdd) {
    if (isCancelled()) break;
    TRecord rec;
    applyOperation(rec, *op);
    if (side().refused.count(jsonStr(rec.master, "title"))) continue;
    const std::string id = std::to_string(FWorld.nextPhoneId++);
    side().records[id] = rec;
    const TSyncIdAndroid aid{FPhone->android_deviceid(), id, ""};
    // Old links of the Outlook item are cleared before the link to the new phone id is added.
    FDatabase->cleanOutlook(FSyncType, op->SyncIdOutlook(), aid);
    FDatabase->addLink(FSyncType, op->SyncIdOutlook(), aid);
    op->setCommitted(true);
    notifyCommitProgress(ssAndroid, i++, total);
  }
  return "";
}

std::string TTestPhoneAdapter::commitUpdate() {
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = FOperationsAdd->count();
  for (TOperationEntity* op : *FOperationsUpdate) {
    if (isCancelled()) break;
    // A phone update changes the record and keeps the link the operation names; no stamp is
    // involved.
    auto it = side().records.find(op->SyncIdAndroid().itemid);
    if (it != side().records.end()) {
      applyOperation(it->second, *op);
      FDatabase->addLink(FSyncType, op->SyncIdOutlook(), op->SyncIdAndroid());
      op->setCommitted(true);
    }
    notifyCommitProgress(ssAndroid, i++, total);
  }
  return "";
}

std::string TTestPhoneAdapter::commitDelete() {
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  int i = FOperationsAdd->count() + FOperationsUpdate->count();
  for (TOperationEntity* op : *FOperationsDelete) {
    if (isCancelled()) break;
    if (op->Operation() == opDelete) {
      side().records.erase(op->SyncIdAndroid().itemid);
      FDatabase->deleteLink(FSyncType, op->SyncIdOutlook(), op->SyncIdAndroid());
    }
    op->setCommitted(true);
    notifyCommitProgress(ssAndroid, i++, total);
  }
  notifyCommitProgress(ssAndroid, 1, 1);
  return "";
}

// ---- factory ----

std::unique_ptr<ISyncPhone> TTestFactory::createPhone(const std::string& ADeviceJSON) {
  // Raises an int, which no handler for std::exception catches.
  if (createPhoneThrowsOther) throw 42;
  // An empty device JSON, which connectedDeviceJSON gives when phoneMissing is set, means no
  // phone.
  if (ADeviceJSON.empty()) throw std::runtime_error("no phone");
  return std::make_unique<TTestPhone>(FWorld.deviceid, notes);
}

std::unique_ptr<ISyncOutlookSession> TTestFactory::createOutlookConnection(const TSyncPrefValues&) {
  // The session reports a logon unless logonFails is set.
  return std::make_unique<TTestSession>(!logonFails);
}

std::unique_ptr<TSyncAdapterCustom> TTestFactory::createAdapter(TSyncType AKind, TSyncSide ASide,
                                                               TSyncPrefValuesPtr APrefValues,
                                                               TSyncDatabase* ASyncDatabase,
                                                               TOutlookConnection* AOutlookConnection,
                                                               ISyncPhone* AAndroidDevice, win::HWND AUIHandle) {
  if (createAdapterThrows) throw std::runtime_error("adapter failed");
  std::unique_ptr<TSyncAdapterCustom> a;
  // Any side other than ssOutlook gets the phone adapter.
  if (ASide == ssOutlook) a = std::make_unique<TTestOutlookAdapter>(FWorld, AKind);
  else a = std::make_unique<TTestPhoneAdapter>(FWorld, AKind);
  // Create hands the adapter the run's preferences, database, connection, phone and window before
  // it is returned.
  a->Create(std::move(APrefValues), ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
  return a;
}

}  // namespace synctest
