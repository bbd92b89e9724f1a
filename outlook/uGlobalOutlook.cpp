/*
 * Keeps one MAPI session per connection and the store and folder records a sync run works on,
 * filled in a fixed order: logon creates the session and logs it on, then openFolders opens the
 * default store, each kind's default folder, the selected folders, and finally the Deleted Items
 * of every store held by then. Stores are held once each, and folders once per kind, as judged by
 * the session's entry-id comparison. The lookups return empty records when nothing matches.
 * loadAllFolders walks every store's folder tree and loadAllGroups reads category values; both
 * return JSON text and log their failures instead of raising. The static services build their own
 * short-lived session or connection.
 */
#include "outlook/uGlobalOutlook.h"

#include <stdexcept>
#include <unordered_set>

#include "core/uGlobalPref.h"
#include "core/uMainLogManager.h"
#include "platform/mapi/MapiTags.h"

namespace {

constexpr const char* TAG = "uGlobalOutlook";
constexpr const char* OUTLOOK_CLIENT = "Microsoft Outlook";
constexpr const char* PHOTO_HASH_PROP_NAME = "NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH";

// Special folders that classify a generic folder, in the order they are tried.
constexpr uint32_t SPECIAL_FOLDER_ORDER[] = {0x2, 0x4, 0x80, 0x20, 0x100, 0x40, 0x10, 0x8, 0x4000, 0x10000, 0x8000};

// Container classes that classify a generic folder, in the order they are tried.
struct ClassCode {
  const char* containerClass;
  int32_t code;
};
// Tried before the special folders; a container class matches only an entry of the same length and
// letters, ASCII case ignored, and the first match gives the code.
constexpr ClassCode CLASS_CODES[] = {{"IPF.Journal", 0x800},
                                     {"IPF.StickyNote", 0x1000},
                                     {"IPF.Contact", 0x200},
                                     {"IPF.Task", 0x2000},
                                     {"IPF.Appointment", 0x400}};

void logError(const std::string& msg) { TMainLogManager::e(TAG, msg); }

// Folds only A-Z, so other bytes must match exactly; "ipf.task" equals "IPF.Task", but "IPF.Tasks"
// fails on length before any letter is compared.
bool sameTextIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Logon step shared with getProfiles: load Outlook's MAPI when another mail
// client is the system's default.
void selectOutlookClient(mapi::Session& s) {
  if (s.mapiInfo().defaultClient != OUTLOOK_CLIENT) s.setMapiClient(OUTLOOK_CLIENT);
}

TMapiFolder folderRecord(const mapi::Folder& f) {
  return {mapi::toHex(f.entryId()), mapi::toHex(f.storeEntryId()), f.displayName(), f};
}

// Uses the same four preference keys that openSelectedFolder reads, so an item of loadAllFolders'
// list can be stored as a selected folder and opened again later.
TJson folderItem(const std::string& storeName, const std::string& storeId, const std::string& folderName,
                 const std::string& folderId) {
  TJson item = TJson::object();
  item[PREF_FOLDER_MSGSTORE_NAME] = storeName;
  item[PREF_FOLDER_MSGSTORE_ENTRYID] = storeId;
  item[PREF_FOLDER_NAME] = folderName;
  item[PREF_FOLDER_ENTRYID] = folderId;
  return item;
}

// A generic folder's kind: its container class, else the special folder it is.
int32_t classifyFolder(const mapi::MsgStore& store, const mapi::EntryId& folderId, const std::string& containerClass,
                       int32_t code) {
  // A code other than FOLDER_GENERIC is kept as it stands; only generic folders are refined, first
  // by container class, then by the special-folder ids of their own store in SPECIAL_FOLDER_ORDER,
  // where the first equal id wins.
  if (code != mapi::FOLDER_GENERIC) return code;
  for (const auto& cc : CLASS_CODES)
    if (sameTextIgnoringAsciiCase(containerClass, cc.containerClass)) return cc.code;
  for (uint32_t special : SPECIAL_FOLDER_ORDER) {
    if (store.compareEntryIds(store.folderId(special), folderId)) return static_cast<int32_t>(special);
  }
  return code;
}

}  // namespace

// What walkFolderTree shares across one store's walk.
struct TOutlookConnection::WalkContext {
  // The folder-type code loadAllFolders was asked for; walkFolderTree lists only folders whose
  // classified code equals it.
  uint32_t code = 0;
  TJson def;                 // the default folder's item, null when unknown
  TJson list = TJson::array();
  std::string storeName;
  mapi::EntryId storeId;
};

TOutlookConnection::TOutlookConnection() { clearConnection(); }

TOutlookConnection::~TOutlookConnection() { clearConnection(); }

void TOutlookConnection::clearConnection() {
  // Records, and the store and folder shares they hold, are released before the session is logged
  // off and freed.
  for (auto& folders : FFolders) folders.clear();
  for (auto& folders : FUnopenedFolders) folders.clear();
  FDefaultFolders.fill(TMapiFolder{});
  FTrashes.clear();
  FMsgStores.clear();
  FDefaultMsgStore = TMapiMsgStore{};
  FPhotoHashProp = mapi::PropDef{};
  if (FMapiSession) {
    try {
      FMapiSession->logoff();
    } catch (...) {
      // Closing must not fail: the session is freed either way.
    }
    FMapiSession.reset();
  }
  FProfile.clear();
}

// Every method that needs a live session goes through here; with no session it raises
// MAPI_E_END_OF_SESSION, which openFolders passes on and the list builders catch and log.
mapi::Session& TOutlookConnection::session() const {
  if (!FMapiSession) throw mapi::MapiError(mapi::MAPI_E_END_OF_SESSION, "the connection is not logged on");
  return *FMapiSession;
}

// ---------------------------------------------------------------- logon

void TOutlookConnection::logon(const std::string& AProfile) {
  // A fresh Environment is asked on each call; a missing Outlook is the one failure that leaves
  // logon as an exception instead of a log line.
  if (mapi::Environment().outlookInfo().version == "NoOutlookInstalled")
    throw std::runtime_error("No Outlook installed.");
  // A connection logs on once; a second call starts from a clean connection.
  if (FMapiSession) clearConnection();
  try {
    // The session object is kept even when the logon below fails, so MapiSession() is non-null
    // afterwards and callers must test active().
    FMapiSession = std::make_unique<mapi::Session>();
    mapi::Session& s = *FMapiSession;
    s.logonInfo().useExtendedMapi = true;
    selectOutlookClient(s);
    mapi::LogonInfo& info = s.logonInfo();
    info.profileName = AProfile;
    info.shared = false;
    info.newSession = true;
    info.forceDownload = false;
    info.showPasswordDialog = true;
    // Registered before s.logon(), so the definition is set even when the logon then fails;
    // FProfile, by contrast, is set only after s.logon() returns.
    FPhotoHashProp = s.registerProp(PHOTO_HASH_PROP_NAME, 1, mapi::PT_STRING8, true, mapi::PSETID_Tarvio);
    s.logon();
    FProfile = AProfile;
  } catch (const std::exception& e) {
    logError("logon EXCEPTION: " + std::string(e.what()));
  }
}

void TOutlookConnection::logon(const TJson& APrefValues) { logon(jsonStr(APrefValues, PREF_GENERAL_PROFILE)); }

// ---------------------------------------------------------------- folders

void TOutlookConnection::openFolders(const TJson& APrefValues) {
  TMainLogManager::v(TAG, "openFolders: open default msgstore.");
  // With no session this raises the end-of-session error to the caller, as do failures of the
  // default folders below.
  mapi::MsgStore store = session().openDefaultMsgStore(mapi::alBestAccess);
  // Added first, so a selected folder in the default store finds this handle through
  // findMsgStoreById instead of opening the store again.
  addMsgStore(store);
  FDefaultMsgStore = {mapi::toHex(store.entryId()), store.displayName(), store};

  TMainLogManager::v(TAG, "openFolders: open msgstores abd folders.");
  const bool hasPrefs = APrefValues.is_object();
  for (TSyncType kind : ALL_SYNC_TYPES) {
    mapi::Folder folder = store.openFolderByType(FOLDER_TYPE_BY_KIND[kind], mapi::alBestAccess);
    FDefaultFolders[kind] = folderRecord(folder);
    addFolder(kind, folder);

    // Without preferences the mode stays 3 and no selection is read; with them, the selected
    // folders are opened only for modes 0 and 1 with folderall set: mode 1 with true opens them,
    // mode 2 with true does not.
    int method = 3;
    bool folderall = false;
    if (hasPrefs) {
      method = jsonInt(APrefValues, PREF_KEY_METHOD[kind]);
      folderall = jsonBool(APrefValues, PREF_KEY_FOLDERALL[kind]);
    }
    if (method < 2 && folderall) {
      auto it = APrefValues.find(PREF_KEY_FOLDERS[kind]);
      // A missing or null folder list means no selection; a non-null value that is not an array is
      // logged by openSelectedFolders.
      if (it != APrefValues.end() && !it->is_null()) openSelectedFolders(kind, *it);
    }
  }
  // Runs last so that it also covers the stores opened for selected folders.
  openTrashFolders();
}

void TOutlookConnection::openSelectedFolders(TSyncType ASyncType, const TJson& AFolders) {
  try {
    // An element that fails is recorded as unopened inside openSelectedFolder, and the loop goes
    // on; only a non-array value, or an exception escaping an element, ends the kind's selection
    // with a log line.
    if (!AFolders.is_array()) throw std::runtime_error(std::string(PREF_KEY_FOLDERS[ASyncType]) + " is not an array");
    for (const auto& element : AFolders) openSelectedFolder(ASyncType, element);
  } catch (const std::exception& e) {
    logError("openFolders: init sub-folders: " + std::string(e.what()));
  }
}

// One selected folder. One that cannot be opened is remembered, so that the
// run treats its items as unknown instead of deleted.
void TOutlookConnection::openSelectedFolder(TSyncType ASyncType, const TJson& AElement) {
  const std::string storeIdText = jsonStr(AElement, PREF_FOLDER_MSGSTORE_ENTRYID);
  const std::string folderIdText = jsonStr(AElement, PREF_FOLDER_ENTRYID);
  const std::string storeName = jsonStr(AElement, PREF_FOLDER_MSGSTORE_NAME);
  const std::string folderName = jsonStr(AElement, PREF_FOLDER_NAME);
  auto unopened = [&] { FUnopenedFolders[ASyncType].push_back({folderIdText, storeIdText, folderName, {}}); };

  mapi::MsgStore store;
  try {
    // An id text that fromHex cannot parse fails here and is handled like a store that will not
    // open.
    const mapi::EntryId storeId = mapi::fromHex(storeIdText);
    store = findMsgStoreById(storeId).mapi_msgstore;
    // Stores are reused by the session's id comparison; only a store not yet held is opened and
    // added.
    if (!store) {
      store = session().openMsgStore(storeId, mapi::alBestAccess, false, false);
      addMsgStore(store);
    }
  } catch (const std::exception& e) {
    logError("openFolders: open msgstore [" + storeName + "] failed: " + e.what());
    unopened();
    return;
  }
  try {
    // addFolder drops a folder already listed for this kind, so a selection naming the default
    // folder adds nothing new.
    addFolder(ASyncType, store.openFolder(mapi::fromHex(folderIdText), mapi::alBestAccess));
  } catch (const std::exception& e) {
    logError("openFolders: open folder [" + folderName + "]-[" + storeName + "] failed: " + e.what());
    unopened();
  }
}

void TOutlookConnection::openTrashFolders() {
  // Each store is tried on its own; one store's failure is logged and the others still get their
  // Deleted Items.
  const std::vector<TMapiMsgStore> stores = FMsgStores;
  for (const auto& store : stores) {
    try {
      addTrashFolder(store.mapi_msgstore.openFolderByType(mapi::FOLDER_DELETED, mapi::alBestAccess));
    } catch (const std::exception& e) {
      logError("openFolders: open trash folders: " + std::string(e.what()));
    }
  }
}

void TOutlookConnection::addMsgStore(const mapi::MsgStore& AStore) {
  // A null store is ignored, and a store the session judges equal to one already held is not added
  // again.
  if (!AStore) return;
  const mapi::EntryId id = AStore.entryId();
  if (findMsgStoreById(id).mapi_msgstore) return;
  FMsgStores.push_back({mapi::toHex(id), AStore.displayName(), AStore});
}

void TOutlookConnection::addFolder(TSyncType ASyncType, const mapi::Folder& AFolder) {
  TMapiFolder rec = folderRecord(AFolder);
  if (findFolder(ASyncType, rec.entryid).mapi_folder) return;
  FFolders[ASyncType].push_back(std::move(rec));
}

void TOutlookConnection::addTrashFolder(const mapi::Folder& AFolder) { FTrashes.push_back(folderRecord(AFolder)); }

TMapiFolder TOutlookConnection::findFolder(TSyncType ASyncType, const std::string& AEntryId) const {
  auto id = mapi::tryFromHex(AEntryId);
  if (!id || !FMapiSession) return {};
  for (const auto& f : FFolders[ASyncType])
    if (FMapiSession->compareEntryIds(mapi::fromHex(f.entryid), *id)) return f;
  return {};
}

TMapiMsgStore TOutlookConnection::findMsgStore(const std::string& AEntryId) const {
  auto id = mapi::tryFromHex(AEntryId);
  return id ? findMsgStoreById(*id) : TMapiMsgStore{};
}

TMapiMsgStore TOutlookConnection::findMsgStoreById(const mapi::EntryId& AEntryId) const {
  if (!FMapiSession) return {};
  // Held ids are converted back from hex on every lookup, so equality is the session's judgement,
  // not equality of the texts.
  for (const auto& s : FMsgStores)
    if (FMapiSession->compareEntryIds(mapi::fromHex(s.entryid), AEntryId)) return s;
  return {};
}

// ---------------------------------------------------------------- lookups

TMapiFolder TOutlookConnection::getDefaultFolder(TSyncType ASyncType) const { return FDefaultFolders[ASyncType]; }

const TAryMapiFolders& TOutlookConnection::getFolders(TSyncType ASyncType) const { return FFolders[ASyncType]; }

TMapiFolder TOutlookConnection::getFolder(TSyncType ASyncType, const std::string& AStoreId,
                                          const std::string& AEntryId) const {
  // Unlike findFolder this compares the id texts exactly, so an id written with other hex letter
  // case is not found.
  for (const auto& f : FFolders[ASyncType])
    if (f.msgstore_entryid == AStoreId && f.entryid == AEntryId) return f;
  return {};
}

TMapiMsgStore TOutlookConnection::getMsgStore(const std::string& AEntryId) const { return findMsgStore(AEntryId); }

TMapiFolder TOutlookConnection::getTrashFolderByMsgStoreId(const std::string& AMsgStoreId) const {
  for (const auto& f : FTrashes)
    if (f.msgstore_entryid == AMsgStoreId) return f;
  return {};
}

const TAryMapiFolders& TOutlookConnection::getUnopenedFolders(TSyncType ASyncType) const {
  return FUnopenedFolders[ASyncType];
}

// ---------------------------------------------------------------- folder and category lists

std::string TOutlookConnection::loadAllFolders(uint32_t ACode) {
  // The default folder is read first into ctx.def so the walk can leave it out of "list"; if that
  // read or the stores table fails, the outer catch logs it and the result keeps what was
  // gathered, e.g. {"default":null,"list":[]} when nothing was.
  WalkContext ctx;
  ctx.code = ACode;
  try {
    mapi::Session& s = session();
    {
      mapi::MsgStore store = s.openDefaultMsgStore(mapi::alBestAccess);
      mapi::Folder folder = store.openFolderByType(ACode, mapi::alBestAccess);
      ctx.def = folderItem(store.getString(mapi::PR_DISPLAY_NAME), mapi::toHex(store.getProp(mapi::PR_ENTRYID).asBinary()),
                           folder.getString(mapi::PR_DISPLAY_NAME),
                           mapi::toHex(folder.getProp(mapi::PR_ENTRYID).asBinary()));
    }
    mapi::Table stores = s.getMsgStoresTable();
    stores.setColumns({mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME});
    stores.open();
    stores.first();
    while (!stores.eof()) {
      ctx.storeId = stores.fieldAsBinary(mapi::PR_ENTRYID);
      ctx.storeName = stores.fieldAsString(mapi::PR_DISPLAY_NAME);
      // A store, or its root folder, that cannot be opened is logged and skipped; the loop still
      // moves on to the next row.
      try {
        mapi::MsgStore store = s.openMsgStore(ctx.storeId, mapi::alBestAccess, false, false);
        try {
          walkFolderTree(ctx, store, store.openFolderByType(ACode, mapi::alBestAccess));
        } catch (const std::exception& e) {
          logError("Open root folder (" + std::to_string(ACode) + ") from msgstore " + ctx.storeName +
                   " failed: " + e.what());
        }
      } catch (const std::exception& e) {
        logError("Open msgstore " + ctx.storeName + " failed: " + e.what());
      }
      stores.next();
    }
  } catch (const std::exception& e) {
    logError("loadAllFolders failed: " + std::string(e.what()));
  }
  TJson result = TJson::object();
  result["default"] = ctx.def;
  result["list"] = std::move(ctx.list);
  return jsonWrite(result);
}

// Depth-first: the folder is classified and perhaps listed, then each row of its hierarchy table
// is opened and walked in turn with the same context.
void TOutlookConnection::walkFolderTree(WalkContext& ACtx, const mapi::MsgStore& AStore, const mapi::Folder& AFolder) {
  try {
    const mapi::EntryId folderId = AFolder.getProp(mapi::PR_ENTRYID).asBinary();
    const std::string name = AFolder.getString(mapi::PR_DISPLAY_NAME);
    const std::string containerClass = AFolder.getString(mapi::PR_CONTAINER_CLASS);
    int32_t code = AFolder.getProp(mapi::PR_FOLDER_TYPE).asInteger();
    code = classifyFolder(AStore, folderId, containerClass, code);

    // The default folder is listed as "default" only.
    const std::string storeIdText = mapi::toHex(ACtx.storeId);
    const std::string folderIdText = mapi::toHex(folderId);
    const bool isDefault = !ACtx.def.is_null() && storeIdText == jsonStr(ACtx.def, PREF_FOLDER_MSGSTORE_ENTRYID) &&
                           folderIdText == jsonStr(ACtx.def, PREF_FOLDER_ENTRYID);
    // Only folders whose classified code equals the requested one are listed; a generic folder of
    // class "IPF.Task" gets 0x2000 and is listed only when 0x2000 was asked for.
    if (!isDefault && static_cast<uint32_t>(code) == ACtx.code)
      ACtx.list.push_back(folderItem(ACtx.storeName, storeIdText, name, folderIdText));

    if (TMainLogManager::enabled())
      TMainLogManager::d(TAG, "load folder: " + ACtx.storeName + ", " + name + ", " + containerClass + ", " +
                                  std::to_string(code));

    mapi::Table table = AFolder.getHierarchyTable(0);
    table.setColumns({mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME, mapi::PR_FOLDER_TYPE, mapi::PR_CONTAINER_CLASS});
    table.open();
    table.first();
    while (!table.eof()) {
      const mapi::EntryId subId = table.fieldAsBinary(mapi::PR_ENTRYID);
      // Deleted folders are not offered for syncing.
      if (code != static_cast<int32_t>(mapi::FOLDER_DELETED)) {
        // For a deleted folder the rows are still stepped through but not opened; a sub-folder
        // that fails to open is logged and the walk goes on with its siblings.
        try {
          walkFolderTree(ACtx, AStore, AStore.openFolder(subId, mapi::alBestAccess));
        } catch (const std::exception& e) {
          logError("Open sub folder failed: " + std::string(e.what()));
        }
      }
      table.next();
    }
  } catch (const std::exception& e) {
    logError("Read sub folders failed: " + std::string(e.what()));
  }
}

std::string TOutlookConnection::loadAllGroups(uint32_t ACode) {
  TJson result = TJson::array();
  try {
    mapi::MsgStore store = session().openDefaultMsgStore(mapi::alBestAccess);
    mapi::Folder folder = store.openFolderByType(ACode, mapi::alBestAccess);
    mapi::Table table = folder.getContentsTable();
    // Keeps only rows whose categories property has a size above zero, so rows without categories
    // are never read.
    table.filter(mapi::Restriction::makeSize(mapi::NPR_CATEGORIES, mapi::RelOp::Greater, 0));
    table.setColumns({mapi::PR_ENTRYID, mapi::NPR_CATEGORIES});
    table.open();
    table.first();
    std::unordered_set<std::string> seen;
    while (!table.eof()) {
      // The set keeps each category once, in the order first met: rows with categories A,B and B,C
      // give ["A","B","C"].
      for (auto& category : mapi::splitLines(table.fieldAsString(mapi::NPR_CATEGORIES)))
        if (seen.insert(category).second) result.push_back(std::move(category));
      table.next();
    }
  } catch (const std::exception& e) {
    logError("loadAllGroups failed: " + std::string(e.what()));
  }
  return jsonWrite(result);
}

// ---------------------------------------------------------------- class operations

bool TOutlookConnection::check_pref(const std::string& APref) {
  TMainLogManager::v(TAG, "check_pref started");
  bool result = false;
  try {
    TJson pref;
    std::string error;
    if (!jsonParse(APref, pref, &error)) throw std::runtime_error("the preferences are not JSON: " + error);
    if (!pref.is_object()) throw std::runtime_error("the preferences are not a JSON object");
    if (jsonStr(pref, PREF_GENERAL_PROFILE).empty()) return false;

    // A local connection, so its destructor logs the session off when this scope ends, on an
    // exception too.
    TOutlookConnection connection;
    connection.logon(pref);
    if (!connection.MapiSession() || !connection.MapiSession()->active()) return false;
    connection.openFolders(pref);
    result = true;
    for (TSyncType kind : ALL_SYNC_TYPES) {
      // Each kind in mode 0 or 1 with folderall set must end with at least one folder in its list;
      // a single empty list makes the result false.
      if (jsonInt(pref, PREF_KEY_METHOD[kind]) <= 1 && jsonBool(pref, PREF_KEY_FOLDERALL[kind]))
        result = result && !connection.getFolders(kind).empty();
    }
  } catch (const std::exception& e) {
    logError("check_pref EXCEPTION: " + std::string(e.what()));
    result = false;
  }
  TMainLogManager::v(TAG, "check_pref finished");
  return result;
}

std::string TOutlookConnection::getProfiles() {
  std::string result;
  std::unique_ptr<mapi::Session> s;
  try {
    s = std::make_unique<mapi::Session>();
    s->logonInfo().useExtendedMapi = true;
    selectOutlookClient(*s);
    result = s->getProfiles("\r\n");
  } catch (const std::exception& e) {
    logError("Error getProfiles: " + std::string(e.what()));
    result.clear();
  }
  // Runs on success and on failure alike; s is empty when the session could not be created.
  logoff(s);
  return result;
}

void TOutlookConnection::logoff(std::unique_ptr<mapi::Session>& AMapiSession) {
  try {
    if (AMapiSession) AMapiSession->setActive(false);
  } catch (const std::exception& e) {
    logError("MAPI logoff failed: " + std::string(e.what()));
  }
  AMapiSession.reset();
}
