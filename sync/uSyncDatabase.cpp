#include "sync/uSyncDatabase.h"

#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uSyncDatabase";
const char* const DB_FILE_NAME = "sync.dat";

const char* const SQL_CREATE_TABLE =
    "CREATE TABLE tb_sync(_item_type INTEGER,outlook_profile TEXT, outlook_msgstoreid TEXT, outlook_folderid TEXT, "
    "outlook_entryid TEXT, outlook_date REAL,android_deviceid TEXT, android_account_type TEXT, android_account_name "
    "TEXT, android_itemid TEXT,PRIMARY KEY(_item_type, outlook_profile, outlook_msgstoreid, outlook_folderid, "
    "outlook_entryid, android_deviceid, android_account_type, android_account_name, android_itemid));";
const char* const SQL_CREATE_INDEX_OUTLOOK =
    "CREATE INDEX IF NOT EXISTS idx_sync_outlook ON tb_sync(_item_type, outlook_profile, outlook_msgstoreid, "
    "outlook_folderid, outlook_entryid);";
const char* const SQL_CREATE_INDEX_ANDROID =
    "CREATE INDEX IF NOT EXISTS idx_sync_android ON tb_sync(_item_type, android_deviceid, android_account_type, "
    "android_account_name, android_itemid);";
// Lookups and clean-ups by phone record give the device and the item id but
// not the account columns that stand between them in idx_sync_android, which
// would leave each of them a scan of every link of the phone.
const char* const SQL_CREATE_INDEX_ANDROID_ITEM =
    "CREATE INDEX IF NOT EXISTS idx_sync_android_item ON tb_sync(_item_type, android_deviceid, android_itemid);";

const char* const SQL_ADD = "INSERT OR REPLACE INTO tb_sync VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char* const SQL_DELETE =
    "DELETE FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? AND "
    "outlook_entryid=? AND android_deviceid=? AND android_itemid=?;";
const char* const SQL_CLEAN_OUTLOOK =
    "DELETE FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? AND "
    "outlook_entryid=? AND android_deviceid=?;";
const char* const SQL_CLEAN_ANDROID =
    "DELETE FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND android_deviceid=? AND android_itemid=?;";
const char* const SQL_FIND_OUTLOOK =
    "SELECT * FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? "
    "AND outlook_entryid=? AND android_deviceid=?;";
const char* const SQL_FIND_ANDROID = "SELECT * FROM tb_sync WHERE _item_type=? AND android_deviceid=? AND android_itemid=?;";
const char* const SQL_FIND_OUTLOOK_ANDROID =
    "SELECT * FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? "
    "AND outlook_entryid=? AND android_deviceid=? AND android_itemid=?;";

// One bound parameter: an integer, a double or a text.
struct TParam {
  enum { pInt, pDouble, pText } type;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
};
TParam pInt(int64_t v) { return {TParam::pInt, v, 0, {}}; }
TParam pDouble(double v) { return {TParam::pDouble, 0, v, {}}; }
TParam pText(std::string_view v) { return {TParam::pText, 0, 0, v}; }

// Resets the statement and drops its bindings however the operation ends.
class TStatementUse {
 public:
  explicit TStatementUse(sqlite3_stmt* stmt) : FStmt(stmt) { sqlite3_reset(FStmt); }
  ~TStatementUse() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  TStatementUse(const TStatementUse&) = delete;
  TStatementUse& operator=(const TStatementUse&) = delete;

 private:
  sqlite3_stmt* FStmt;
};

std::string errorText(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return std::string(msg ? msg : sqlite3_errstr(rc)) + " (" + std::to_string(rc) + ")";
}

void bindAll(sqlite3* db, sqlite3_stmt* stmt, const char* name, std::initializer_list<TParam> params) {
  int pos = 1;
  for (const TParam& p : params) {
    int rc = SQLITE_OK;
    switch (p.type) {
      case TParam::pInt: rc = sqlite3_bind_int64(stmt, pos, p.i); break;
      case TParam::pDouble: rc = sqlite3_bind_double(stmt, pos, p.d); break;
      case TParam::pText:
        rc = sqlite3_bind_text(stmt, pos, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) throw ESyncDatabaseError(std::string(name) + ": bind failed: " + errorText(db, rc), rc);
    ++pos;
  }
}

std::string columnText(sqlite3_stmt* stmt, int col) {
  const unsigned char* text = sqlite3_column_text(stmt, col);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

}  // namespace

void TSyncDatabaseEntity::clear() {
  SyncIdOutlook.clear();
  SyncIdAndroid.clear();
}

bool TSyncDatabaseEntity::isAssigned() const { return SyncIdOutlook.isAssigned() && SyncIdAndroid.isAssigned(); }

// ---- opening and closing ----

TSyncDatabase::TSyncDatabase() : TSyncDatabase(TGlobalUtils::getPathLocalAppdata()) {}

TSyncDatabase::TSyncDatabase(const std::string& dataFolder) {
  try {
    open(dataFolder);
  } catch (...) {
    closeAll();
    throw;
  }
}

TSyncDatabase::~TSyncDatabase() { closeAll(); }

void TSyncDatabase::closeAll() {
  for (sqlite3_stmt** s : {&FStatAdd, &FStatDelete, &FStatCleanOutlook, &FStatCleanAndroid, &FStatFindOutlook,
                           &FStatFindAndroid, &FStatFindOutlookAndroid}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (FDB) {
    if (FBatchDepth > 0) sqlite3_exec(FDB, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(FDB);
    FDB = nullptr;
  }
}

void TSyncDatabase::open(const std::string& dataFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool folderOk = !dataFolder.empty() && fs::is_directory(dataFolder, ec);
  if (!folderOk && !dataFolder.empty()) {
    fs::create_directories(dataFolder, ec);
    folderOk = fs::is_directory(dataFolder, ec);
  }
  if (!folderOk) throw ESyncDatabaseError("can't create database working directory: " + dataFolder);
  FFileName = (fs::path(dataFolder) / DB_FILE_NAME).string();

  const bool exists = fs::exists(FFileName, ec);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(FFileName.c_str(), &FDB, flags, nullptr);
  if (rc != SQLITE_OK || !FDB) {
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": " + errorText(FDB, rc), rc);
  }
  sqlite3_extended_result_codes(FDB, 0);
  sqlite3_busy_timeout(FDB, 5000);

  // Reading the version is the first access to the file: a file that is not a
  // database fails here, before anything could write to it.
  if (readUserVersion() < 0) {
    const int code = sqlite3_errcode(FDB);
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": " + errorText(FDB, code), code);
  }
  // Version 0 means a new file only when it is empty: another program's
  // database of version 0 is refused before anything writes to it.
  if (readUserVersion() == 0 && schemaObjectCount() != 0) {
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": version 0 but not empty, not a link database",
                             SQLITE_ERROR);
  }
  _updateDB();
  try {
    exec(SQL_CREATE_INDEX_ANDROID_ITEM);
  } catch (const std::exception& e) {
    // Only slower without it.
    TMainLogManager::e(TAG, std::string("create index EXCEPTION: ") + e.what());
  }

  FStatAdd = prepare(SQL_ADD);
  FStatDelete = prepare(SQL_DELETE);
  FStatCleanOutlook = prepare(SQL_CLEAN_OUTLOOK);
  FStatCleanAndroid = prepare(SQL_CLEAN_ANDROID);
  FStatFindOutlook = prepare(SQL_FIND_OUTLOOK);
  FStatFindAndroid = prepare(SQL_FIND_ANDROID);
  FStatFindOutlookAndroid = prepare(SQL_FIND_OUTLOOK_ANDROID);

  // Only once the file has proved to be a link database: the journal mode is
  // written into the file header.
  if (sqlite3_exec(FDB, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    TMainLogManager::d(TAG, "journal_mode WAL: " + errorText(FDB, sqlite3_errcode(FDB)));
  }
  // Each link is committed on its own as soon as the phone or the store has
  // confirmed the record; with WAL a commit then survives the program being
  // killed without a disk flush per link (only a power cut may lose the last ones).
  sqlite3_exec(FDB, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
}

sqlite3_stmt* TSyncDatabase::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(FDB, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw ESyncDatabaseError("load database failed: " + FFileName + ": " + errorText(FDB, rc), rc);
  }
  return stmt;
}

void TSyncDatabase::exec(const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(FDB, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw ESyncDatabaseError(msg + " (" + std::to_string(rc) + ")", rc);
  }
}

int TSyncDatabase::readUserVersion() {
  sqlite3_stmt* stmt = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(FDB, "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK) {
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return version;
}

int TSyncDatabase::schemaObjectCount() {
  sqlite3_stmt* stmt = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(FDB, "SELECT COUNT(*) FROM sqlite_master;", -1, &stmt, nullptr) == SQLITE_OK) {
    if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return count;
}

void TSyncDatabase::_updateDB() {
  if (readUserVersion() != 0) return;
  try {
    exec("BEGIN EXCLUSIVE TRANSACTION;");
    exec(SQL_CREATE_TABLE);
    exec(SQL_CREATE_INDEX_OUTLOOK);
    exec(SQL_CREATE_INDEX_ANDROID);
    exec("PRAGMA user_version=1;");
    exec("COMMIT;");
    TMainLogManager::i(TAG, "_updateDB OK: 1");
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("_updateDB EXCEPTION: ") + e.what());
    sqlite3_exec(FDB, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  if (!sqlite3_get_autocommit(FDB)) {
    TMainLogManager::e(TAG, "_updateDB ERROR: transaction not finished");
    sqlite3_exec(FDB, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
}

// ---- batches ----

void TSyncDatabase::beginBatch() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FBatchDepth == 0) exec("BEGIN IMMEDIATE TRANSACTION;");
  ++FBatchDepth;
}

void TSyncDatabase::commitBatch() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FBatchDepth == 0) return;
  if (FBatchDepth == 1) exec("COMMIT;");
  --FBatchDepth;
}

TSyncDatabase::TBatch::~TBatch() {
  if (FDone) return;
  try {
    FDb.commitBatch();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("commitBatch EXCEPTION: ") + e.what());
  }
}

void TSyncDatabase::TBatch::commit() {
  FDone = true;
  FDb.commitBatch();
}

// ---- changes ----

void TSyncDatabase::change(sqlite3_stmt* stmt, const char* name, TSyncType syncType, const TSyncIdOutlook& o,
                           const TSyncIdAndroid& a) {
  if (!o.isAssigned() || !a.isAssigned()) {
    if (TMainLogManager::enabled(llDebug)) TMainLogManager::d(TAG, std::string(name) + ": dummy entry");
    return;
  }
  std::lock_guard<std::mutex> lock(FLock);
  TStatementUse use(stmt);
  if (stmt == FStatAdd) {
    bindAll(FDB, stmt, name,
            {pInt(syncType), pText(o.profile), pText(o.storeid), pText(o.folderid), pText(o.entryid), pDouble(o.date),
             pText(a.deviceid), pText(""), pText(""), pText(a.itemid)});
  } else if (stmt == FStatDelete) {
    bindAll(FDB, stmt, name,
            {pInt(syncType), pText(o.profile), pText(o.storeid), pText(o.folderid), pText(o.entryid),
             pText(a.deviceid), pText(a.itemid)});
  } else if (stmt == FStatCleanOutlook) {
    bindAll(FDB, stmt, name,
            {pInt(syncType), pText(o.profile), pText(o.storeid), pText(o.folderid), pText(o.entryid),
             pText(a.deviceid)});
  } else {
    bindAll(FDB, stmt, name, {pInt(syncType), pText(o.profile), pText(a.deviceid), pText(a.itemid)});
  }
  int rc;
  do {
    rc = sqlite3_step(stmt);
  } while (rc == SQLITE_ROW);
  if (TMainLogManager::enabled(llDebug)) TMainLogManager::d(TAG, std::string(name) + ": " + std::to_string(rc));
  if (rc != SQLITE_DONE) throw ESyncDatabaseError(std::string(name) + ": " + errorText(FDB, rc), rc);
}

void TSyncDatabase::addLink(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  change(FStatAdd, "addLink", syncType, outlook, android);
}

void TSyncDatabase::deleteLink(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  change(FStatDelete, "deleteLink", syncType, outlook, android);
}

void TSyncDatabase::cleanOutlook(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  change(FStatCleanOutlook, "cleanOutlook", syncType, outlook, android);
}

void TSyncDatabase::cleanAndroid(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  change(FStatCleanAndroid, "cleanAndroid", syncType, outlook, android);
}

// ---- lookups ----

TSyncDatabaseEntity TSyncDatabase::findByOutlook(TSyncType syncType, const TSyncIdOutlook& outlook,
                                                 const std::string& androidDeviceId) {
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  if (!outlook.isAssigned()) {
    TMainLogManager::d(TAG, "findByOutlook: dummy entry");
    return result;
  }
  return find(FStatFindOutlook, syncType, &outlook, &androidDeviceId, nullptr);
}

TSyncDatabaseEntity TSyncDatabase::findByAndroid(TSyncType syncType, const TSyncIdAndroid& android) {
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  if (!android.isAssigned()) {
    TMainLogManager::d(TAG, "findByAndroid: dummy entry");
    return result;
  }
  return find(FStatFindAndroid, syncType, nullptr, nullptr, &android);
}

TSyncDatabaseEntity TSyncDatabase::findByOutlookAndroid(TSyncType syncType, const TSyncIdOutlook& outlook,
                                                        const TSyncIdAndroid& android) {
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  if (!outlook.isAssigned() || !android.isAssigned()) {
    TMainLogManager::d(TAG, "findByOutlookAndroid: dummy entry");
    return result;
  }
  return find(FStatFindOutlookAndroid, syncType, &outlook, nullptr, &android);
}

TSyncDatabaseEntity TSyncDatabase::find(sqlite3_stmt* stmt, TSyncType syncType, const TSyncIdOutlook* o,
                                        const std::string* deviceId, const TSyncIdAndroid* a) {
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  const char* name = o && a ? "findByOutlookAndroid" : (o ? "findByOutlook" : "findByAndroid");
  std::lock_guard<std::mutex> lock(FLock);
  TStatementUse use(stmt);
  if (o && a) {
    bindAll(FDB, stmt, name,
            {pInt(syncType), pText(o->profile), pText(o->storeid), pText(o->folderid), pText(o->entryid),
             pText(a->deviceid), pText(a->itemid)});
  } else if (o) {
    bindAll(FDB, stmt, name,
            {pInt(syncType), pText(o->profile), pText(o->storeid), pText(o->folderid), pText(o->entryid),
             pText(*deviceId)});
  } else {
    bindAll(FDB, stmt, name, {pInt(syncType), pText(a->deviceid), pText(a->itemid)});
  }
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return result;
  if (rc != SQLITE_ROW) throw ESyncDatabaseError(std::string(name) + ": " + errorText(FDB, rc), rc);
  const int type = sqlite3_column_int(stmt, 0);
  if (type >= stContact && type <= stNote) result._item_type = static_cast<TSyncType>(type);
  result.SyncIdOutlook.profile = columnText(stmt, 1);
  result.SyncIdOutlook.storeid = columnText(stmt, 2);
  result.SyncIdOutlook.folderid = columnText(stmt, 3);
  result.SyncIdOutlook.entryid = columnText(stmt, 4);
  result.SyncIdOutlook.date = sqlite3_column_double(stmt, 5);
  result.SyncIdAndroid.deviceid = columnText(stmt, 6);
  result.SyncIdAndroid.itemid = columnText(stmt, 9);
  return result;
}
