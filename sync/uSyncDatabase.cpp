#include "sync/uSyncDatabase.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/Sqlite.h"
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
// Left to itself, SQLite picks the primary key's index for this one (two equal
// leading columns) and walks every link of the kind and profile, once per
// Outlook add. The phone record's rows are found through
// idx_sync_android_item instead; the parameters keep their numbers.
const char* const SQL_CLEAN_ANDROID =
    "DELETE FROM tb_sync WHERE rowid IN (SELECT rowid FROM tb_sync WHERE _item_type=?1 AND android_deviceid=?3 AND "
    "android_itemid=?4) AND outlook_profile=?2;";
const char* const SQL_FIND_OUTLOOK =
    "SELECT * FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? "
    "AND outlook_entryid=? AND android_deviceid=?;";
const char* const SQL_FIND_ANDROID = "SELECT * FROM tb_sync WHERE _item_type=? AND android_deviceid=? AND android_itemid=?;";
const char* const SQL_FIND_OUTLOOK_ANDROID =
    "SELECT * FROM tb_sync WHERE _item_type=? AND outlook_profile=? AND outlook_msgstoreid=? AND outlook_folderid=? "
    "AND outlook_entryid=? AND android_deviceid=? AND android_itemid=?;";

// SQLite's text and result code as every message of this unit quotes them.
// The primary code: the extended one adds nothing a caller here acts on.
std::string errorText(const base::SqliteError& e) {
  return e.message() + " (" + std::to_string(e.primaryCode()) + ")";
}

// A failure of one operation, named after it.
ESyncDatabaseError operationFailed(const char* name, const base::SqliteError& e) {
  const char* what = e.op() == base::SqliteError::Op::Bind ? ": bind failed: " : ": ";
  return ESyncDatabaseError(name + std::string(what) + errorText(e), e.primaryCode());
}

void logResult(const char* name, int rc) {
  if (TMainLogManager::enabled()) TMainLogManager::d(TAG, std::string(name) + ": " + std::to_string(rc));
}

// Runs a change to its end and logs its result code, also when it fails.
void runChange(const char* name, base::Stmt& st) {
  try {
    st.run();
  } catch (const base::SqliteError& e) {
    logResult(name, e.primaryCode());
    throw;
  }
  logResult(name, SQLITE_DONE);
}

bool isDummy(const char* name, const TSyncIdOutlook& o, const TSyncIdAndroid& a) {
  if (o.isAssigned() && a.isAssigned()) return false;
  if (TMainLogManager::enabled()) TMainLogManager::d(TAG, std::string(name) + ": dummy entry");
  return true;
}

TSyncDatabaseEntity dummyEntity(const char* name, TSyncType syncType) {
  TMainLogManager::d(TAG, std::string(name) + ": dummy entry");
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  return result;
}

// The row a lookup stepped to, or an empty entity of that kind when there is none.
TSyncDatabaseEntity readEntity(base::Stmt& st, TSyncType syncType) {
  TSyncDatabaseEntity result;
  result._item_type = syncType;
  if (!st.step()) return result;
  const int64_t type = st.colInt(0);
  if (type >= stContact && type <= stNote) result._item_type = static_cast<TSyncType>(type);
  result.SyncIdOutlook.profile = st.colText(1);
  result.SyncIdOutlook.storeid = st.colText(2);
  result.SyncIdOutlook.folderid = st.colText(3);
  result.SyncIdOutlook.entryid = st.colText(4);
  result.SyncIdOutlook.date = st.colDouble(5);
  result.SyncIdAndroid.deviceid = st.colText(6);
  result.SyncIdAndroid.itemid = st.colText(9);
  return result;
}

// Binds an Outlook identity to parameters first .. first + 3.
base::Stmt& bindOutlook(base::Stmt& st, int first, const TSyncIdOutlook& o) {
  return st.bindText(first, o.profile)
      .bindText(first + 1, o.storeid)
      .bindText(first + 2, o.folderid)
      .bindText(first + 3, o.entryid);
}

}  // namespace

void TSyncDatabaseEntity::clear() {
  SyncIdOutlook.clear();
  SyncIdAndroid.clear();
}

bool TSyncDatabaseEntity::isAssigned() const { return SyncIdOutlook.isAssigned() && SyncIdAndroid.isAssigned(); }

// ---- opening and closing ----

TSyncDatabase::TSyncDatabase() : TSyncDatabase(TGlobalUtils::getPathLocalAppdata()) {}

TSyncDatabase::TSyncDatabase(const std::string& dataFolder) { open(dataFolder); }

TSyncDatabase::~TSyncDatabase() {
  if (FDB && FBatchDepth > 0) {
    try {
      FDB->exec("COMMIT;");
    } catch (const std::exception& e) {
      TMainLogManager::e(TAG, std::string("commitBatch EXCEPTION: ") + e.what());
    }
  }
}

ESyncDatabaseError TSyncDatabase::loadFailed(const base::SqliteError& e) const {
  return ESyncDatabaseError("load database failed: " + FFileName + ": " + errorText(e), e.primaryCode());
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

  if (!fs::exists(FFileName, ec)) createNew();
  try {
    FDB = std::make_unique<base::Db>(FFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
    FDB->setBusyTimeout(5000);
    // Reading the version is the first access to the file: a file that is not
    // a database fails here, before anything could write to it.
    auto& version = FDB->prepare("PRAGMA user_version;");
    base::StmtReset done(version);
    version.step();
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "load database failed");
    throw loadFailed(e);
  }
  // A file of version 0 (no table yet) only ever stands under the temporary
  // name of a new one. Here it is damaged (cut to nothing) or another
  // program's: taken as new, every link of earlier runs would be lost unseen.
  if (readUserVersion() == 0) {
    TMainLogManager::d(TAG, "load database failed");
    const std::string why = schemaObjectCount() == 0
                                ? "an empty database, not the links of earlier runs; move it away to start without them"
                                : "version 0 but not empty, not a link database";
    throw ESyncDatabaseError("load database failed: " + FFileName + ": " + why, SQLITE_ERROR);
  }
  try {
    exec(SQL_CREATE_INDEX_ANDROID_ITEM);
  } catch (const std::exception& e) {
    // Only slower without it.
    TMainLogManager::e(TAG, std::string("create index EXCEPTION: ") + e.what());
  }

  // Prepared now, so that a file without the link table fails here.
  try {
    for (const char* sql : {SQL_ADD, SQL_DELETE, SQL_CLEAN_OUTLOOK, SQL_CLEAN_ANDROID, SQL_FIND_OUTLOOK,
                            SQL_FIND_ANDROID, SQL_FIND_OUTLOOK_ANDROID})
      FDB->prepare(sql);
  } catch (const base::SqliteError& e) {
    throw loadFailed(e);
  }

  // Only once the file has proved to be a link database: the journal mode is
  // written into the file header.
  try {
    FDB->exec("PRAGMA journal_mode=WAL;");
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "journal_mode WAL: " + errorText(e));
  }
  // Each link is committed on its own as soon as the phone or the store has
  // confirmed the record; with WAL a commit then survives the program being
  // killed without a disk flush per link (only a power cut may lose the last ones).
  try {
    FDB->exec("PRAGMA synchronous=NORMAL;");
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "synchronous NORMAL: " + errorText(e));
  }
  // A commit writes about five pages (the table and its four indexes). At
  // SQLite's default a checkpoint every 1000 pages copied and flushed the same
  // index pages over and over; at 10000 the copies and flushes happen ten
  // times less often and each copies fewer pages per commit. Only the write-
  // ahead log grows (to about 40 MB at most); a commit is as safe as before.
  try {
    FDB->exec("PRAGMA wal_autocheckpoint=10000;");
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "wal_autocheckpoint: " + errorText(e));
  }
  // From here on every failure is one of the run's link operations.
  FDB->setErrorHandler([this](const base::SqliteError&) { FFailed = true; });
}

void TSyncDatabase::createNew() {
  namespace fs = std::filesystem;
  const std::string temp = FFileName + ".new." + std::to_string(::getpid());
  std::error_code ec;
  try {
    FDB = std::make_unique<base::Db>(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "load database failed");
    fs::remove(temp, ec);
    throw loadFailed(e);
  }
  _updateDB();
  const bool made = readUserVersion() == 1;
  FDB.reset();
  if (!made) {
    fs::remove(temp, ec);
    fs::remove(temp + "-journal", ec);
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": the link table could not be created",
                             SQLITE_ERROR);
  }
  // Never over a file that another start has put in place meanwhile.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, FFileName.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the no-replace rename.
    fs::rename(temp, FFileName, ec);
    if (!ec) return;
  }
  fs::remove(temp, ec);
  if (error != EEXIST) {
    throw ESyncDatabaseError("load database failed: " + FFileName + ": " + std::strerror(error), SQLITE_CANTOPEN);
  }
}

void TSyncDatabase::exec(const char* sql) {
  try {
    FDB->exec(sql);
  } catch (const base::SqliteError& e) {
    throw ESyncDatabaseError(errorText(e), e.primaryCode());
  }
}

void TSyncDatabase::rollbackQuietly() {
  try {
    FDB->exec("ROLLBACK;");
  } catch (const base::SqliteError&) {
    // Nothing was open, or SQLite rolled back already.
  }
}

int TSyncDatabase::readUserVersion() {
  try {
    auto& st = FDB->prepare("PRAGMA user_version;");
    base::StmtReset done(st);
    return st.step() ? static_cast<int>(st.colInt(0)) : -1;
  } catch (const base::SqliteError&) {
    return -1;
  }
}

int TSyncDatabase::schemaObjectCount() {
  try {
    auto& st = FDB->prepare("SELECT COUNT(*) FROM sqlite_master;");
    base::StmtReset done(st);
    return st.step() ? static_cast<int>(st.colInt(0)) : -1;
  } catch (const base::SqliteError&) {
    return -1;
  }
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
    rollbackQuietly();
  }
  if (FDB->inTransaction()) {
    TMainLogManager::e(TAG, "_updateDB ERROR: transaction not finished");
    rollbackQuietly();
  }
}

// ---- batches ----

// A batch holds the connection's lock until it commits: the Outlook and the
// phone commit share this connection, and another thread's writes must not
// join (and be committed or lost with) a transaction it does not own.
void TSyncDatabase::beginBatch(TBatchMode AMode) {
  std::unique_lock<std::recursive_mutex> lock(FLock);
  if (FBatchDepth == 0) {
    exec(AMode == bmRead ? "BEGIN DEFERRED TRANSACTION;" : "BEGIN IMMEDIATE TRANSACTION;");
    FBatchMode = AMode;
  } else if (AMode == bmWrite && FBatchMode == bmRead) {
    FFailed = true;
    throw ESyncDatabaseError("beginBatch: a write batch inside a read batch");
  }
  ++FBatchDepth;
  lock.release();  // released by the matching commitBatch
}

void TSyncDatabase::commitBatch() {
  std::unique_lock<std::recursive_mutex> lock(FLock);
  if (FBatchDepth == 0) return;
  std::unique_lock<std::recursive_mutex> held(FLock, std::adopt_lock);  // taken by beginBatch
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

void TSyncDatabase::addLink(TSyncType syncType, const TSyncIdOutlook& o, const TSyncIdAndroid& a) {
  if (isDummy("addLink", o, a)) return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_ADD);
    base::StmtReset done(st);
    bindOutlook(st.bind(1, syncType), 2, o)
        .bindDouble(6, o.date)
        .bindText(7, a.deviceid)
        .bindText(8, "")
        .bindText(9, "")
        .bindText(10, a.itemid);
    runChange("addLink", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("addLink", e);
  }
}

void TSyncDatabase::deleteLink(TSyncType syncType, const TSyncIdOutlook& o, const TSyncIdAndroid& a) {
  if (isDummy("deleteLink", o, a)) return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_DELETE);
    base::StmtReset done(st);
    bindOutlook(st.bind(1, syncType), 2, o).bindText(6, a.deviceid).bindText(7, a.itemid);
    runChange("deleteLink", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("deleteLink", e);
  }
}

void TSyncDatabase::cleanOutlook(TSyncType syncType, const TSyncIdOutlook& o, const TSyncIdAndroid& a) {
  if (isDummy("cleanOutlook", o, a)) return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_CLEAN_OUTLOOK);
    base::StmtReset done(st);
    bindOutlook(st.bind(1, syncType), 2, o).bindText(6, a.deviceid);
    runChange("cleanOutlook", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("cleanOutlook", e);
  }
}

void TSyncDatabase::cleanAndroid(TSyncType syncType, const TSyncIdOutlook& o, const TSyncIdAndroid& a) {
  if (isDummy("cleanAndroid", o, a)) return;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_CLEAN_ANDROID);
    base::StmtReset done(st);
    st.bind(1, syncType).bindText(2, o.profile).bindText(3, a.deviceid).bindText(4, a.itemid);
    runChange("cleanAndroid", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("cleanAndroid", e);
  }
}

// ---- lookups ----

TSyncDatabaseEntity TSyncDatabase::findByOutlook(TSyncType syncType, const TSyncIdOutlook& outlook,
                                                 const std::string& androidDeviceId) {
  if (!outlook.isAssigned()) return dummyEntity("findByOutlook", syncType);
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_FIND_OUTLOOK);
    base::StmtReset done(st);
    bindOutlook(st.bind(1, syncType), 2, outlook).bindText(6, androidDeviceId);
    return readEntity(st, syncType);
  } catch (const base::SqliteError& e) {
    throw operationFailed("findByOutlook", e);
  }
}

TSyncDatabaseEntity TSyncDatabase::findByAndroid(TSyncType syncType, const TSyncIdAndroid& android) {
  if (!android.isAssigned()) return dummyEntity("findByAndroid", syncType);
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_FIND_ANDROID);
    base::StmtReset done(st);
    st.bind(1, syncType).bindText(2, android.deviceid).bindText(3, android.itemid);
    return readEntity(st, syncType);
  } catch (const base::SqliteError& e) {
    throw operationFailed("findByAndroid", e);
  }
}

TSyncDatabaseEntity TSyncDatabase::findByOutlookAndroid(TSyncType syncType, const TSyncIdOutlook& outlook,
                                                        const TSyncIdAndroid& android) {
  if (!outlook.isAssigned() || !android.isAssigned()) return dummyEntity("findByOutlookAndroid", syncType);
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_FIND_OUTLOOK_ANDROID);
    base::StmtReset done(st);
    bindOutlook(st.bind(1, syncType), 2, outlook).bindText(6, android.deviceid).bindText(7, android.itemid);
    return readEntity(st, syncType);
  } catch (const base::SqliteError& e) {
    throw operationFailed("findByOutlookAndroid", e);
  }
}
