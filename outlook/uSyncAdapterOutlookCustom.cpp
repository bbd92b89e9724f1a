/*
 * Shared base of the Outlook adapters. Loading reads each folder of the kind through a contents
 * table filtered by message class and the category prefs. Each row becomes an entity through the
 * subclass's convertMessage, and applyAndroidLinks then pairs the entities with phone records from
 * the link database. Committing runs the add, update and delete queues through one loop that calls
 * a per-operation method. That method opens or creates the item, lets the subclass fill it, saves
 * it and rewrites the link. FWrittenInPart is cleared before each fill and read after the save to
 * decide whether the operation counts as done. Folders and items that cannot be read are reported
 * as unread rather than left out, so later steps do not take them as deleted.
 */
#include "outlook/uSyncAdapterOutlookCustom.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/uGlobalPref.h"
#include "core/uMainLogManager.h"
#include "outlook/uGlobalOutlook.h"
#include "outlook/uOutlookStoredForm.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncDatabase.h"
#include "base/WallTime.h"

namespace {

// Stands as the total in progress and in the result text until a folder's table gives its row
// count; with no folders the result reads "load 0 / 9999 OK".
constexpr int kTotalUnknown = 9999;

// One entry of the load's error array, built from a caught exception's text.
TJson rowError(const std::string& AMsg) {
  TJson e = TJson::object();
  member(e, ADAPTER_KEY_STATUS) = ADAPTER_STATUS_ERROR;
  member(e, ADAPTER_KEY_MSG) = "exception: " + AMsg;
  return e;
}

// The result of one commit operation, as its debug line shows it.
std::string oneResult(const std::string& AStatus, const std::string& AMsg) {
  TJson r = TJson::object();
  member(r, ADAPTER_KEY_STATUS) = AStatus;
  member(r, ADAPTER_KEY_MSG) = AMsg;
  return jsonWrite(r);
}

// Turns a date in days into whole milliseconds, so two dates that differ only by floating-point
// noise compare equal; 0.5 days gives 43200000.
int64_t roundedMs(double ADays) { return std::llround(ADays * 86400000.0); }

}  // namespace

// FSyncType must be a valid index into SYNC_TYPE_NAMES, as it must for every per-kind table used
// below.
std::string TSyncAdapterOutlookCustom::kindName() const { return std::string(SYNC_TYPE_NAMES[FSyncType]); }

// Short-circuits, so a missing connection or session counts as logged off instead of being
// dereferenced.
bool TSyncAdapterOutlookCustom::isLogon() const {
  return FOutlookConnection && FOutlookConnection->MapiSession() && FOutlookConnection->MapiSession()->active();
}

std::string TSyncAdapterOutlookCustom::getBodyText(const mapi::Message& AItem) { return AItem.bodyText(); }

// Drops every carriage return, so "a\r\nb" reaches the phone as "a\nb".
std::string TSyncAdapterOutlookCustom::bodyFromOutlook(const mapi::Message& AItem) {
  std::string s = getBodyText(AItem);
  std::erase(s, '\r');
  return s;
}

// Drops any carriage return and puts one before each line feed, so "a\nb" and "a\r\nb" both become
// "a\r\nb" and lines never get a doubled CR.
void TSyncAdapterOutlookCustom::bodyToOutlook(mapi::Message& AItem, const std::string& AText) {
  std::string out;
  out.reserve(AText.size() + 16);
  for (char c : AText) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  AItem.setMessageText(out);
}

// One {"title": name} row per category line the item holds, in the item's order.
TJson TSyncAdapterOutlookCustom::categoryRows(const mapi::Message& AItem) {
  TJson rows = TJson::array();
  for (std::string& name : outlookform::readCategoryLines(AItem.getString(mapi::NPR_CATEGORIES)))
    rows.push_back({{"title", std::move(name)}});
  return rows;
}

// A slaves value that is not an array leaves the item as it is; held keeps the item's lines so the
// final comparison can tell whether anything changed.
void TSyncAdapterOutlookCustom::applyCategoryRows(mapi::Message& AItem, const TJson& ASlaves) {
  if (!ASlaves.is_array()) return;
  const std::vector<std::string> held = outlookform::heldCategoryLines(AItem.getString(mapi::NPR_CATEGORIES));
  std::vector<std::string> list = held;
  // Deletions first: an update that renames a category in case only ("home"
  // to "Home") deletes the old row and adds the new one, and the addition,
  // matched without regard to case, must not find the name it replaces. A
  // deletion takes every spelling of the name: the item showed them as one.
  for (const TJson& row : ASlaves)
    if (jsonInt(row, KEY_SLAVE_OPERATION) == opDelete) outlookform::removeCategoryName(list, jsonStr(row, "title"));
  for (const TJson& row : ASlaves)
    if (jsonInt(row, KEY_SLAVE_OPERATION) != opDelete) outlookform::addCategoryLines(list, jsonStr(row, "title"));
  // A list the rows leave as it was stays in the item's own form (its values
  // as they are split, blank ones kept, a blank list as it is).
  if (list != held || !AItem.hasProp(mapi::NPR_CATEGORIES)) AItem.setStrings(mapi::NPR_CATEGORIES, list);
}

// Builds {Values: {master, slaves}}; the reserve makes room for the identity keys added to the
// same object later.
TJson TSyncAdapterOutlookCustom::entityDocument(TJson AMaster, TJson ASlaves) {
  // Master and slaves, five Outlook and three phone identity keys.
  constexpr size_t kKeys = 10;
  TJson values = TJson::object();
  values.get_ref<TJson::object_t&>().reserve(kKeys);
  member(values, KEY_MASTER) = std::move(AMaster);
  member(values, KEY_SLAVES) = std::move(ASlaves);
  TJson document = TJson::object();
  member(document, KEY_VALUES) = std::move(values);
  return document;
}

// The item's last-modification FILETIME as a day count; this is the date stored in links and
// compared in applyAndroidLinks.
double TSyncAdapterOutlookCustom::outlookDateOf(const mapi::Message& AItem) {
  const mapi::DateTime t = AItem.getDateTime(mapi::PR_LAST_MODIFICATION_TIME);
  return mapi::WallTime::fromFileTime(t.ticks).toDelphi();
}

// Store, folder and entry ids are hex strings, the same form commitUpdateOne and commitDeleteOne
// turn back into binary with fromHex.
TSyncIdOutlook TSyncAdapterOutlookCustom::outlookIdOf(const mapi::Message& AItem) const {
  TSyncIdOutlook id;
  id.profile = FOutlookConnection->Profile();
  id.storeid = mapi::toHex(AItem.storeEntryId());
  id.folderid = mapi::toHex(AItem.parentEntryId());
  id.entryid = mapi::toHex(AItem.entryId());
  id.date = outlookDateOf(AItem);
  return id;
}

// ---- load ----

mapi::Restriction TSyncAdapterOutlookCustom::categoryFilter() const {
  bool groupAll = false, groupNone = false;
  TJson groups;
  try {
    // Any failure reading the three prefs falls back below; with groups empty and groupNone set,
    // the filter then takes only items without categories.
    groupAll = FPrefValues->getBool(PREF_KEY_GROUPALL[FSyncType]);
    groupNone = FPrefValues->getBool(PREF_KEY_GROUP_NONE[FSyncType]);
    groups = FPrefValues->get(PREF_KEY_GROUPS[FSyncType]);
  } catch (const std::exception&) {
    TMainLogManager::e(unitName(), "load " + kindName() + " pref failed");
    groupAll = true;
    groupNone = true;
    groups = TJson::array();
  }

  auto root = mapi::Restriction::makeAnd();
  // A substring match on the class, so classes that extend the kind's base class are loaded too.
  root.add(mapi::Restriction::makeContent(mapi::PR_MESSAGE_CLASS, std::string(SYNC_MESSAGE_CLASSES[FSyncType]),
                                          mapi::MatchType::SubString, false));
  // With the GROUPALL pref false only the class test applies and every category passes.
  if (!groupAll) return root;

  auto any = mapi::Restriction::makeOr();
  if (groups.is_array()) {
    for (const auto& g : groups)
      any.add(mapi::Restriction::makeContent(mapi::NPR_CATEGORIES, jsonAsStr(g), mapi::MatchType::SubString, false));
  }
  if (groupNone) {
    // "Without categories" means the property is absent or its size is at most zero.
    auto none = mapi::Restriction::makeOr();
    none.add(mapi::Restriction::makeNot(mapi::Restriction::makeExists(mapi::NPR_CATEGORIES)));
    none.add(mapi::Restriction::makeSize(mapi::NPR_CATEGORIES, mapi::RelOp::LessOrEqual, 0));
    any.add(std::move(none));
  }
  // Selected categories with no names and no "without categories" would be
  // an empty Or: nothing would load and every linked item would look deleted.
  // Without a category test every item of the class is taken.
  if (!any.children.empty()) root.add(std::move(any));
  return root;
}

void TSyncAdapterOutlookCustom::applyCategoryFilter(mapi::Table& ATable) const { ATable.filter(categoryFilter()); }

// Each folder the connection could not open is marked unread, so its linked items are not planned
// as deletions.
void TSyncAdapterOutlookCustom::reportUnopenedFolders() {
  for (const auto& f : FOutlookConnection->getUnopenedFolders(FSyncType))
    addUnreadOutlookFolder(f.msgstore_entryid, f.entryid);
}

// Throws on any failure; loadAll catches it and marks the item or its folder unread.
void TSyncAdapterOutlookCustom::loadRow(const TMapiFolder& AFolder, mapi::Table& ATable) {
  const TMapiMsgStore store = FOutlookConnection->getMsgStore(AFolder.msgstore_entryid);
  if (!store.mapi_msgstore) {
    throw std::runtime_error("Get MsgStore [" + AFolder.msgstore_entryid + "] for folder [" + AFolder.display_name +
                             "] failed");
  }
  mapi::Message item = store.mapi_msgstore.openMessage(ATable.fieldAsBinary(mapi::PR_ENTRYID), mapi::alBestAccess);
  std::unique_ptr<TSyncEntityCustom> entity = convertMessage(item);
  if (!entity) throw std::runtime_error("convertMessage failed");
  entity->setSyncIdOutlook(outlookIdOf(item));
  addEntity(std::move(entity));
}

std::string TSyncAdapterOutlookCustom::loadAll() {
  const char* tag = "loadAll";
  // A sync method of 3 returns success without loading anything or applying links.
  if (FPrefValues->syncMethod(FSyncType) == 3)
    return genResultJSON(tag, ADAPTER_STATUS_SUCCESS, kindName() + " sync disabled");

  TJson errors = TJson::array();
  int loaded = 0;
  int total = kTotalUnknown;
  std::string result;
  try {
    // A failure here goes to the outer catch; links are still applied afterwards.
    if (!isLogon()) throw std::runtime_error("mapi not logon");
    reportUnopenedFolders();
    for (const TMapiFolder& folder : FOutlookConnection->getFolders(FSyncType)) {
      mapi::Table table;
      try {
        table = folder.mapi_folder.getContentsTable();
        applyCategoryFilter(table);
        table.addColumn(mapi::PR_ENTRYID);
        table.addColumn(mapi::PR_MESSAGE_CLASS);
        table.addColumn(mapi::NPR_CATEGORIES);
        table.open();
      } catch (...) {
        // The folder's items are unknown this run, not deleted.
        addUnreadOutlookFolder(folder.msgstore_entryid, folder.entryid);
        // The rethrow ends the whole load with an error result; later folders are not read.
        throw;
      }
      // Replaced by each folder's own row count, while loaded keeps counting across folders.
      total = table.rowCount();
      table.first();
      while (!table.eof()) {
        if (isCancelled()) {
          TMainLogManager::i(unitName(), "loadAll CANCELLED");
          try {
            table.close();
          } catch (...) {
          }
          // Returns before applyAndroidLinks, so a cancelled load leaves entities without links.
          return genResultJSON(tag, ADAPTER_STATUS_CANCELLED, "", errors);
        }
        try {
          loadRow(folder, table);
          ++loaded;
          notifyLoadProgress(ssOutlook, loaded, total);
        } catch (const std::exception& e) {
          errors.push_back(rowError(e.what()));
          // An item that could not be read is not a deleted item.
          TSyncIdOutlook id;
          id.profile = FOutlookConnection->Profile();
          id.storeid = folder.msgstore_entryid;
          id.folderid = folder.entryid;
          // Reading the entry id can fail too; the id may then stay unassigned, and the whole
          // folder is marked unread instead of the item.
          try {
            id.entryid = mapi::toHex(table.fieldAsBinary(mapi::PR_ENTRYID));
          } catch (...) {
          }
          if (id.isAssigned()) addUnreadOutlookItem(id);
          else addUnreadOutlookFolder(folder.msgstore_entryid, folder.entryid);
          TMainLogManager::e(unitName(), "loadAll: item [" + id.entryid + "] of folder [" + folder.display_name +
                                             "] not read, kept as it is: " + e.what());
        }
        table.next();
      }
      // A failing close does not undo rows already loaded.
      try {
        table.close();
      } catch (...) {
      }
    }
    result = genResultJSON(tag, ADAPTER_STATUS_SUCCESS,
                           kindName() + " load " + std::to_string(loaded) + " / " + std::to_string(total) + " OK",
                           errors);
  } catch (const std::exception& e) {
    result = genResultJSON(tag, ADAPTER_STATUS_ERROR, kindName() + " EXCEPTION: " + e.what());
  }
  try {
    // Runs after both a successful and a failed load.
    applyAndroidLinks();
  } catch (const std::exception& e) {
    // Without their links the items would all count as unchanged, and older
    // phone copies would be written over Outlook's edits: the load fails.
    result = genResultJSON(tag, ADAPTER_STATUS_ERROR, kindName() + " EXCEPTION: " + e.what());
  }
  return result;
}

// Each entity found by its Outlook id and the phone's device id takes the link's phone id with
// _sync_id cleared. It counts as modified only when its rounded date differs from the linked date.
// Entities with no link keep their defaults.
void TSyncAdapterOutlookCustom::applyAndroidLinks() {
  if (!FDatabase) return;
  // Without a phone the lookup uses an empty device id.
  const std::string deviceId = FPhone ? FPhone->android_deviceid() : std::string();
  // One read transaction for the whole walk: each lookup on its own would
  // take and drop the file's lock, and a reader is not kept waiting by
  // another connection's writer.
  TSyncDatabase::TBatch lookups(*FDatabase, TSyncDatabase::bmRead);
  for (TSyncEntityCustom* entity : *FEntities) {
    const TSyncIdOutlook outlook = entity->SyncIdOutlook();
    const TSyncDatabaseEntity link = FDatabase->findByOutlook(FSyncType, outlook, deviceId);
    if (!link.isAssigned()) continue;
    TSyncIdAndroid android = link.SyncIdAndroid;
    android._sync_id.clear();
    entity->setSyncIdAndroid(android);
    entity->setModified(roundedMs(outlook.date) != roundedMs(link.SyncIdOutlook.date));
  }
  lookups.commit();
}

// ---- commit ----

void TSyncAdapterOutlookCustom::commitLoop(const char* ATag, TEntityList<TOperationEntity>& AQueue, int AFirstCount,
                                           int ATotal,
                                           std::string (TSyncAdapterOutlookCustom::*AOne)(TOperationEntity&)) {
  // The three queues share one progress scale: with 2 adds, 3 updates and 1 delete the total is 6
  // and the updates report 2, 3 and 4. A failed link database or a cancel stops the queue; an
  // exception from one operation is logged and the loop goes on.
  const std::string tag(ATag);
  int i = 0;
  for (TOperationEntity* op : AQueue) {
    try {
      if (linksFailed()) {
        TMainLogManager::e(unitName(), tag + " STOPPED: the link database failed");
        break;
      }
      if (isCancelled()) {
        TMainLogManager::i(unitName(), tag + " CANCELLED");
        break;
      }
      // The pointer to member lets one loop serve all three operation kinds.
      const std::string text = (this->*AOne)(*op);
      notifyCommitProgress(ssOutlook, AFirstCount + i, ATotal);
      TMainLogManager::d(unitName(), tag + ": " + text);
    } catch (const std::exception& e) {
      TMainLogManager::e(unitName(), tag + " EXCEPTION: " + e.what());
    }
    ++i;
  }
}

std::string TSyncAdapterOutlookCustom::commitAdd() {
  // Hook for per-pass state; the contacts kind drops its cached name settings here, so each pass
  // reads them again.
  beginCommitPass();
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  commitLoop("commitAdd", *FOperationsAdd, 0, total, &TSyncAdapterOutlookCustom::commitAddOne);
  return std::string();
}

std::string TSyncAdapterOutlookCustom::commitUpdate() {
  beginCommitPass();
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  commitLoop("commitUpdate", *FOperationsUpdate, FOperationsAdd->count(), total,
             &TSyncAdapterOutlookCustom::commitUpdateOne);
  return std::string();
}

std::string TSyncAdapterOutlookCustom::commitDelete() {
  beginCommitPass();
  const int total = FOperationsAdd->count() + FOperationsUpdate->count() + FOperationsDelete->count();
  commitLoop("commitDelete", *FOperationsDelete, FOperationsAdd->count() + FOperationsUpdate->count(), total,
             &TSyncAdapterOutlookCustom::commitDeleteOne);
  // Marks the commit finished after the delete pass, even when that queue was empty.
  notifyCommitProgress(ssOutlook, 1, 1);
  return std::string();
}

std::string TSyncAdapterOutlookCustom::commitAddOne(TOperationEntity& AOperation) {
  try {
    if (!isLogon()) throw std::runtime_error("MAPI not logon");
    const TMapiFolder folder = FOutlookConnection->getDefaultFolder(FSyncType);
    if (!folder.mapi_folder) throw std::runtime_error("Get default " + kindName() + " folder failed");
    // A new item in the kind's default folder, with the kind's base message class.
    mapi::Message item = folder.mapi_folder.createMessage(std::string(SYNC_MESSAGE_CLASSES[FSyncType]));
    // Cleared before the fill, which may set it; savedOutcome reads it after the save.
    FWrittenInPart = false;
    fillMessage(item, AOperation);
    item.saveChanges(mapi::FORCE_SAVE);
    // Taken after the save, so the link holds the saved entry id and modification date.
    const TSyncIdOutlook outlook = outlookIdOf(item);
    const TSyncIdAndroid android = AOperation.SyncIdAndroid();
    {
      // The record's old links go and its new one comes in one write.
      TSyncDatabase::TBatch links(*FDatabase);
      FDatabase->cleanAndroid(FSyncType, outlook, android);
      FDatabase->addLink(FSyncType, outlook, android);
      links.commit();
    }
    return savedOutcome(AOperation);
  } catch (const std::exception& e) {
    // The error comes back as a result string and the operation stays uncommitted.
    return oneResult(ADAPTER_STATUS_ERROR, std::string("exception: ") + e.what());
  }
}

std::string TSyncAdapterOutlookCustom::commitUpdateOne(TOperationEntity& AOperation) {
  try {
    if (!isLogon()) throw std::runtime_error("MAPI not logon");
    TSyncIdOutlook outlook = AOperation.SyncIdOutlook();
    const TMapiMsgStore store = FOutlookConnection->getMsgStore(outlook.storeid);
    if (!store.mapi_msgstore) throw std::runtime_error("Get MsgStore [" + outlook.storeid + "] failed");
    // Opened by the stored store and entry ids; a moved or deleted item makes this throw into the
    // catch.
    mapi::Message item = store.mapi_msgstore.openMessage(mapi::fromHex(outlook.entryid), mapi::alBestAccess);
    FWrittenInPart = false;
    fillMessage(item, AOperation);
    item.saveChanges(mapi::FORCE_SAVE);
    // Takes the date after the save and rewrites the link, so the next load's date comparison does
    // not see this write as an Outlook edit; this holds even when the item was written only in
    // part.
    outlook.date = outlookDateOf(item);
    FDatabase->addLink(FSyncType, outlook, AOperation.SyncIdAndroid());
    return savedOutcome(AOperation);
  } catch (const std::exception& e) {
    return oneResult(ADAPTER_STATUS_ERROR, std::string("exception: ") + e.what());
  }
}

std::string TSyncAdapterOutlookCustom::savedOutcome(TOperationEntity& AOperation) {
  // The link holds the item as saved, so the run's own write is no Outlook
  // edit; the operation not done is planned again on the next run.
  if (FWrittenInPart) return oneResult(ADAPTER_STATUS_ERROR, "written in part");
  AOperation.setCommitted(true);
  return oneResult(ADAPTER_STATUS_SUCCESS, "");
}

std::string TSyncAdapterOutlookCustom::commitDeleteOne(TOperationEntity& AOperation) {
  // An ignored deletion (the deletion policy keeps Outlook's copy) is only
  // marked done; the operation code decides, so a policy value outside the
  // known ones cannot leave it pending every run.
  if (AOperation.Operation() == opIgnoredDelete) {
    AOperation.setCommitted(true);
    return oneResult(ADAPTER_STATUS_SUCCESS, "");
  }
  try {
    if (!isLogon()) throw std::runtime_error("MAPI not logon");
    const TSyncIdOutlook outlook = AOperation.SyncIdOutlook();
    const TMapiFolder folder = FOutlookConnection->getFolder(FSyncType, outlook.storeid, outlook.folderid);
    if (!folder.mapi_folder)
      throw std::runtime_error("Get folder [" + outlook.storeid + "]-[" + outlook.folderid + "] failed");
    // The trash folder of the item's own store.
    const TMapiFolder trash = FOutlookConnection->getTrashFolderByMsgStoreId(outlook.storeid);
    if (!trash.mapi_folder) throw std::runtime_error("Get trash folder [" + outlook.storeid + "] failed");
    folder.mapi_folder.copyMessage(mapi::fromHex(outlook.entryid), trash.mapi_folder, true);
    // The link goes only after the trash step returns; if that step throws, the link stays and the
    // operation stays uncommitted.
    FDatabase->deleteLink(FSyncType, outlook, AOperation.SyncIdAndroid());
    AOperation.setCommitted(true);
    return oneResult(ADAPTER_STATUS_SUCCESS, "");
  } catch (const std::exception& e) {
    return oneResult(ADAPTER_STATUS_ERROR, std::string("exception: ") + e.what());
  }
}
