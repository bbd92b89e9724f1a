#include "sync/uSyncDatabase.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Sqlite.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uSyncDatabase";
const char* const DB_FILE_NAME = "sync.dat";
// A new file is built as "sync.dat.new.<pid>" and renamed into place.
const char* const NEW_FILE_INFIX = ".new.";
// The files SQLite keeps beside a database.
const char* const SIDE_FILE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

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

// The phone records of the calendar links that were in the file when this
// program first opened it: an earlier release wrote them, in its own form.
// phone_form: what the record held at this program's first sync of it (NULL
// until then). A table of its own, so an earlier release still opens the file.
const char* const SQL_CREATE_EARLIER =
    "CREATE TABLE IF NOT EXISTS tb_sync_earlier(_item_type INTEGER, android_deviceid TEXT, android_itemid TEXT, "
    "phone_form TEXT, PRIMARY KEY(_item_type, android_deviceid, android_itemid));";
const char* const SQL_HAS_EARLIER = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='tb_sync_earlier';";
const char* const SQL_FILL_EARLIER =
    "INSERT OR IGNORE INTO tb_sync_earlier SELECT _item_type, android_deviceid, android_itemid, NULL FROM tb_sync "
    "WHERE _item_type=?;";
const char* const SQL_EARLIER_OF_KIND =
    "SELECT android_deviceid, android_itemid, phone_form FROM tb_sync_earlier WHERE _item_type=?;";
const char* const SQL_EARLIER_FORM =
    "UPDATE tb_sync_earlier SET phone_form=? WHERE _item_type=? AND android_deviceid=? AND android_itemid=?;";
const char* const SQL_FORGET_EARLIER =
    "DELETE FROM tb_sync_earlier WHERE _item_type=? AND android_deviceid=? AND android_itemid=?;";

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

// ---- files left by a start that ended while it built a new link file ----

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The process id in "sync.dat.new.<pid>" or one of its side files; 0 for any other name.
pid_t leftoverPid(const std::string& name) {
  const std::string prefix = std::string(DB_FILE_NAME) + NEW_FILE_INFIX;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t end = prefix.size();
  long long pid = 0;
  while (end < name.size() && end - prefix.size() < 10 && name[end] >= '0' && name[end] <= '9')
    pid = pid * 10 + (name[end++] - '0');
  if (pid <= 0 || pid > INT_MAX) return 0;
  const std::string rest = name.substr(end);
  // Only the names this unit makes: no leading zeros, no other suffix.
  if (name.compare(prefix.size(), end - prefix.size(), std::to_string(pid)) != 0) return 0;
  bool known = rest.empty();
  for (const char* suffix : SIDE_FILE_SUFFIXES) known = known || rest == suffix;
  return known ? static_cast<pid_t>(pid) : 0;
}

// Removes the new file of process pid and its side files when nobody can
// still be building them: the process has ended (a live one may not have
// taken the lock yet) and the file is not locked (its builder holds the lock
// from creation to rename, also one this process cannot see, in another
// process-id namespace).
void removeLeftover(const std::string& folder, pid_t pid) {
  if (pid == ::getpid() || processAlive(pid)) return;
  const std::string name = std::string(DB_FILE_NAME) + NEW_FILE_INFIX + std::to_string(pid);
  const std::string path = (std::filesystem::path(folder) / name).string();
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.valid()) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    // The file locked must be the one the name stands for.
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
      return;
  } else if (errno != ENOENT) {
    return;
  }
  std::vector<std::string> removed;
  std::error_code ec;
  if (fd.valid() && std::filesystem::remove(path, ec)) removed.push_back(name);
  for (const char* suffix : SIDE_FILE_SUFFIXES)
    if (std::filesystem::remove(path + suffix, ec)) removed.push_back(name + suffix);
  for (const auto& file : removed)
    TMainLogManager::i(TAG, "removed " + file + ", left by process " + std::to_string(pid) +
                                " that ended while it created the link database");
}

void removeLeftovers(const std::string& folder) {
  std::set<pid_t> pids;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (const pid_t pid = leftoverPid(it->path().filename().string())) pids.insert(pid);
  }
  for (pid_t pid : pids) removeLeftover(folder, pid);
}

// Creates the new file of this process, locked until the descriptor closes.
// One of this process's id that exists already was left by an earlier process
// that had the same id: builds in this process are one at a time.
base::UniqueFd createLocked(const std::string& path) {
  ::unlink(path.c_str());
  for (const char* suffix : SIDE_FILE_SUFFIXES) ::unlink((path + suffix).c_str());
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + path + ": " + std::strerror(error), SQLITE_CANTOPEN);
  }
  return fd;
}

std::mutex& buildLock() {
  static std::mutex m;
  return m;
}

// The first finding of SQLite's quick check without its heading line.
std::string firstFinding(const std::string& report) {
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    if (report.compare(start, 3, "***") != 0 && end > start) return report.substr(start, end - start);
    start = end + 1;
  }
  return report;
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

  removeLeftovers(dataFolder);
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
  const std::string damage = findDamage();
  if (!damage.empty()) repair(damage);
  try {
    exec(SQL_CREATE_INDEX_ANDROID_ITEM);
  } catch (const std::exception& e) {
    // Only slower without it.
    TMainLogManager::e(TAG, std::string("create index EXCEPTION: ") + e.what());
  }
  recordEarlierLinks();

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
  FDB->setErrorHandler([this](const base::SqliteError& e) {
    std::lock_guard<std::mutex> lock(FFailureLock);
    if (FFailure.empty()) FFailure = errorText(e);
    FFailed = true;
  });
}

std::string TSyncDatabase::failure() const {
  std::lock_guard<std::mutex> lock(FFailureLock);
  return FFailure;
}

std::string TSyncDatabase::findDamage() {
  try {
    auto& st = FDB->prepare("PRAGMA quick_check(1);");
    base::StmtReset done(st);
    const std::string report = st.step() ? st.colText(0) : std::string("no answer");
    return report == "ok" ? std::string() : firstFinding(report);
  } catch (const base::SqliteError& e) {
    return errorText(e);
  }
}

// A damaged index loses no link: its content is made again from the table.
// Links are lost only when the table itself does not read whole; the run then
// ends with the file and the reason, and the file stays as it is.
void TSyncDatabase::repair(const std::string& damage) {
  TMainLogManager::e(TAG, "load database: " + FFileName + " is damaged (" + damage + "); rebuilding its indexes");
  // In place, which serves when every page is sound but an index is not.
  try {
    FDB->exec("REINDEX tb_sync;");
    if (findDamage().empty()) {
      TMainLogManager::i(TAG, "load database: the indexes of " + FFileName + " are rebuilt, every link kept");
      return;
    }
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "REINDEX: " + errorText(e));
  }
  // A damaged page cannot even be cleared: the table's rows go into a new
  // database, which then takes the place of every page of the file.
  int64_t links = 0;
  try {
    links = rebuildFromTable();
  } catch (const base::SqliteError& e) {
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": damaged (" + damage +
                                 "), and rebuilding it failed: " + errorText(e),
                             e.primaryCode());
  }
  const std::string left = findDamage();
  if (!left.empty()) {
    TMainLogManager::d(TAG, "load database failed");
    throw ESyncDatabaseError("load database failed: " + FFileName + ": still damaged after rebuilding (" + left + ")",
                             SQLITE_CORRUPT);
  }
  TMainLogManager::i(TAG, "load database: " + FFileName + " is rebuilt from its table, " + std::to_string(links) +
                              " links kept");
}

int64_t TSyncDatabase::rebuildFromTable() {
  int64_t pageSize = 4096;
  {
    auto& st = FDB->prepare("PRAGMA page_size;");
    base::StmtReset done(st);
    if (st.step()) pageSize = st.colInt(0);
  }
  // SQLite's private temporary database: deleted when closed, also when the
  // program is killed, so it leaves nothing behind.
  base::Db fresh("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A file in WAL mode takes only a copy of its own page size.
  fresh.exec(("PRAGMA page_size=" + std::to_string(pageSize) + ";").c_str());
  for (const char* sql : {SQL_CREATE_TABLE, SQL_CREATE_INDEX_OUTLOOK, SQL_CREATE_INDEX_ANDROID,
                          SQL_CREATE_INDEX_ANDROID_ITEM, "PRAGMA user_version=1;"})
    fresh.exec(sql);
  int64_t links = 0;
  {
    base::Txn txn(fresh);
    auto& add = fresh.prepare(SQL_ADD);
    auto& rows = FDB->prepare("SELECT * FROM tb_sync NOT INDEXED;");
    base::StmtReset done(rows);
    for (;;) {
      try {
        if (!rows.step()) break;
      } catch (const base::SqliteError& e) {
        TMainLogManager::d(TAG, "load database failed");
        throw ESyncDatabaseError("load database failed: " + FFileName + ": damaged, and its link table does not " +
                                     "read whole (" + errorText(e) + "); the file is left as it is",
                                 e.primaryCode());
      }
      base::StmtReset added(add);
      add.bind(1, rows.colInt(0)).bindDouble(6, rows.colDouble(5));
      for (int column : {1, 2, 3, 4, 6, 7, 8, 9}) add.bindText(column + 1, rows.colText(column));
      add.run();
      ++links;
    }
    txn.commit();
  }
  copyEarlierLinks(fresh);
  FDB->replaceWith(fresh);
  return links;
}

void TSyncDatabase::copyEarlierLinks(base::Db& AFresh) {
  // A file made before the record existed gets it anew from its links.
  try {
    auto& has = FDB->prepare(SQL_HAS_EARLIER);
    base::StmtReset checked(has);
    if (!has.step() || has.colInt(0) == 0) return;
  } catch (const base::SqliteError&) {
    return;
  }
  AFresh.exec(SQL_CREATE_EARLIER);
  try {
    base::Txn txn(AFresh);
    auto& add = AFresh.prepare("INSERT OR IGNORE INTO tb_sync_earlier VALUES (?, ?, ?, ?);");
    auto& rows = FDB->prepare("SELECT * FROM tb_sync_earlier NOT INDEXED;");
    base::StmtReset done(rows);
    while (rows.step()) {
      base::StmtReset added(add);
      add.bind(1, rows.colInt(0)).bindText(2, rows.colText(1)).bindText(3, rows.colText(2));
      if (rows.colIsNull(3)) add.bindNull(4);
      else add.bindText(4, rows.colText(3));
      add.run();
    }
    txn.commit();
  } catch (const base::SqliteError& e) {
    // The links stay; only the record of what an earlier release wrote is
    // lost: those records then read as the phone holds them.
    TMainLogManager::e(TAG, "rebuild: the record of earlier links could not be copied: " + errorText(e));
  }
}

void TSyncDatabase::createNew() {
  namespace fs = std::filesystem;
  std::lock_guard<std::mutex> building(buildLock());
  const std::string temp = FFileName + NEW_FILE_INFIX + std::to_string(::getpid());
  std::error_code ec;
  // Held until the file is in place (or removed): a later start then knows
  // it for one being built and leaves it alone.
  const base::UniqueFd lock = createLocked(temp);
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

void TSyncDatabase::recordEarlierLinks() {
  try {
    {
      auto& has = FDB->prepare(SQL_HAS_EARLIER);
      base::StmtReset done(has);
      if (has.step() && has.colInt(0) > 0) return;
    }
    base::Txn txn(*FDB);
    FDB->exec(SQL_CREATE_EARLIER);
    auto& fill = FDB->prepare(SQL_FILL_EARLIER);
    base::StmtReset done(fill);
    fill.bind(1, stCalendar);
    fill.run();
    txn.commit();
    TMainLogManager::i(TAG, "load database: the calendar links an earlier release wrote are recorded");
  } catch (const base::SqliteError& e) {
    // Without the record every phone record reads as the phone holds it.
    TMainLogManager::e(TAG, "record earlier links EXCEPTION: " + errorText(e));
  }
}

void TSyncDatabase::_updateDB() {
  if (readUserVersion() != 0) return;
  try {
    exec("BEGIN EXCLUSIVE TRANSACTION;");
    exec(SQL_CREATE_TABLE);
    exec(SQL_CREATE_INDEX_OUTLOOK);
    exec(SQL_CREATE_INDEX_ANDROID);
    exec(SQL_CREATE_EARLIER);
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

// ---- the links an earlier release wrote ----

std::unordered_map<std::string, std::string> TSyncDatabase::earlierLinks(TSyncType syncType) {
  std::unordered_map<std::string, std::string> result;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_EARLIER_OF_KIND);
    base::StmtReset done(st);
    st.bind(1, syncType);
    while (st.step()) result.emplace(earlierKey(st.colText(0), st.colText(1)), st.colText(2));
  } catch (const base::SqliteError& e) {
    throw operationFailed("earlierLinks", e);
  }
  return result;
}

std::string TSyncDatabase::earlierKey(const std::string& deviceId, const std::string& itemId) {
  return deviceId + '\n' + itemId;
}

void TSyncDatabase::setEarlierForm(TSyncType syncType, const TSyncIdAndroid& a, const std::string& form) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_EARLIER_FORM);
    base::StmtReset done(st);
    st.bindText(1, form).bind(2, syncType).bindText(3, a.deviceid).bindText(4, a.itemid);
    runChange("setEarlierForm", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("setEarlierForm", e);
  }
}

void TSyncDatabase::forgetEarlier(TSyncType syncType, const TSyncIdAndroid& a) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  try {
    auto& st = FDB->prepare(SQL_FORGET_EARLIER);
    base::StmtReset done(st);
    st.bind(1, syncType).bindText(2, a.deviceid).bindText(3, a.itemid);
    runChange("forgetEarlier", st);
  } catch (const base::SqliteError& e) {
    throw operationFailed("forgetEarlier", e);
  }
}
