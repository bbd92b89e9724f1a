#pragma once
// The link database: which Outlook item and which phone record are the same
// record, per kind and per phone, kept between runs in "sync.dat" (SQLite).
// One connection per run, shared by the load and commit tasks; every
// operation holds one lock for its bind and step.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "sync/uGlobalSync.h"

namespace base {
class Db;
class SqliteError;
}  // namespace base

// Any failure of the link database; code is SQLite's result code (0 if none).
class ESyncDatabaseError : public std::runtime_error {
 public:
  ESyncDatabaseError(const std::string& msg, int code = 0) : std::runtime_error(msg), FCode(code) {}
  int code() const { return FCode; }

 private:
  int FCode;
};

// The result of a lookup.
struct TSyncDatabaseEntity {
  TSyncType _item_type = stContact;
  TSyncIdOutlook SyncIdOutlook;
  TSyncIdAndroid SyncIdAndroid;

  void clear();  // both identities; _item_type is left as it is
  bool isAssigned() const;
};

class TSyncDatabase {
 public:
  // Opens or creates "sync.dat" in the program's data folder.
  TSyncDatabase();
  // Opens or creates "sync.dat" in dataFolder (created with its parents when
  // missing). Raises ESyncDatabaseError when the folder or the database cannot
  // be used; an existing file that is not a link database is left untouched.
  // A new file is built aside and moved into place with its table, so an
  // existing empty file (0 bytes, or a database without a table) was not left
  // by this program: it is refused as well, not taken as a first run.
  //
  // A file whose pages SQLite's quick check finds damaged is repaired when its
  // table reads whole: the indexes are made again from the table and every
  // link is kept (logged). Otherwise it raises, naming the file and the reason.
  // Files "sync.dat.new.<pid>" (and their journals) of a start that ended
  // while building a new file are removed once no process can own them.
  explicit TSyncDatabase(const std::string& dataFolder);
  ~TSyncDatabase();
  TSyncDatabase(const TSyncDatabase&) = delete;
  TSyncDatabase& operator=(const TSyncDatabase&) = delete;

  void addLink(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android);
  void deleteLink(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android);
  // Every link of that Outlook item to that phone, whatever the phone record.
  void cleanOutlook(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android);
  // Every link of that phone record under that Outlook profile, whatever the item.
  void cleanAndroid(TSyncType syncType, const TSyncIdOutlook& outlook, const TSyncIdAndroid& android);
  TSyncDatabaseEntity findByOutlook(TSyncType syncType, const TSyncIdOutlook& outlook,
                                    const std::string& androidDeviceId);
  TSyncDatabaseEntity findByAndroid(TSyncType syncType, const TSyncIdAndroid& android);
  TSyncDatabaseEntity findByOutlookAndroid(TSyncType syncType, const TSyncIdOutlook& outlook,
                                           const TSyncIdAndroid& android);

  // The calendar links whose phone record an earlier release wrote: every
  // calendar link the file held when this program first opened it (a file
  // this program made holds none). A link leaves the record once this
  // program has written its phone record (forgetEarlier). Each is kept with
  // what its phone record held at this program's first sync of it ("" until
  // then), so an edit made after the upgrade is told from that release's form.
  // earlierLinks: by earlierKey(device id, item id), the form kept.
  std::unordered_map<std::string, std::string> earlierLinks(TSyncType syncType);
  static std::string earlierKey(const std::string& deviceId, const std::string& itemId);
  void setEarlierForm(TSyncType syncType, const TSyncIdAndroid& android, const std::string& form);
  void forgetEarlier(TSyncType syncType, const TSyncIdAndroid& android);

  // A write batch takes the file's write lock at once; a read batch only
  // reads, from one snapshot, and (the file being in WAL mode) is not kept
  // waiting by another connection that holds the write lock.
  enum TBatchMode { bmWrite, bmRead };

  // Groups the operations made until the matching commitBatch into one
  // transaction (the links of one compare pass, the lookups of one load).
  // Calls nest; a write batch inside a read batch raises. Other threads wait
  // until the batch is committed.
  void beginBatch(TBatchMode AMode = bmWrite);
  void commitBatch();

  // True once an operation or a batch of this connection has failed: links
  // looked up may be missing, links meant to be written may not be.
  bool failed() const { return FFailed.load(); }
  // SQLite's text of the first such failure; "" when there was none.
  std::string failure() const;

  // Begins a batch and commits it when it leaves scope, also on an exception:
  // links already written stay, as they would without a batch.
  class TBatch {
   public:
    explicit TBatch(TSyncDatabase& db, TBatchMode mode = bmWrite) : FDb(db) { FDb.beginBatch(mode); }
    ~TBatch();
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;
    void commit();

   private:
    TSyncDatabase& FDb;
    bool FDone = false;
  };

  const std::string& fileName() const { return FFileName; }

 private:
  void open(const std::string& dataFolder);
  // Builds a new link database under a temporary name and moves it to FFileName.
  void createNew();
  void _updateDB();
  // Records the calendar links present as written by an earlier release,
  // when the file has no such record yet.
  void recordEarlierLinks();
  // Copies that record into a file rebuilt from the link table.
  void copyEarlierLinks(base::Db& AFresh);
  // PRAGMA user_version; -1 when it cannot be read.
  int readUserVersion();
  // Number of tables, indexes, views and triggers in the file; -1 on error.
  int schemaObjectCount();
  // SQLite's first finding of damage in the file; "" when it finds none.
  std::string findDamage();
  // Repairs a damaged file whose table reads whole; raises otherwise.
  void repair(const std::string& damage);
  // Rebuilds every page of the file from the table's rows; the number of links.
  int64_t rebuildFromTable();
  void exec(const char* sql);
  void rollbackQuietly();
  ESyncDatabaseError loadFailed(const base::SqliteError& e) const;

  std::string FFileName;
  std::unique_ptr<base::Db> FDB;  // owns the prepared statements
  std::recursive_mutex FLock;  // held by a thread's open batch
  int FBatchDepth = 0;
  TBatchMode FBatchMode = bmWrite;  // of the outermost open batch
  std::atomic<bool> FFailed{false};
  mutable std::mutex FFailureLock;
  std::string FFailure;
};
