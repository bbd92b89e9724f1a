/*
 * Tests TSyncDatabase, which keeps the links between Outlook item identities and phone record
 * identities, per sync kind, in an SQLite file named sync.dat inside a given folder. Each test
 * opens the class on a temporary folder and drives its add, delete, clean and find calls. It then
 * checks the file through RawDb, a second read-only connection, so results are seen as committed
 * on disk rather than through the class's own connection. Other tests damage the file, cap the
 * file size or kill a creating process, and check that the class refuses, rebuilds or cleans up.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <unordered_map>

#include "support/BusFixture.h"
#include "support/RawSqlite.h"
#include "support/TestSupport.h"
#include "sync/uSyncDatabase.h"

namespace {

using testsupport::TempDir;

// Store and folder default to "ST" and "FO" and the date to 0, so calls that omit them name items
// of one folder; the aggregate order is profile, store, folder, entry, date.
TSyncIdOutlook item(const std::string& profile, const std::string& entry, const std::string& store = "ST",
                    const std::string& folder = "FO", double date = 0) {
  return TSyncIdOutlook{profile, store, folder, entry, date};
}
// The sync id defaults to empty; the class does not store it, as the re-add test shows.
TSyncIdAndroid record(const std::string& device, const std::string& id, const std::string& syncId = "") {
  return TSyncIdAndroid{device, id, syncId};
}

// A second, plain connection to look at the file as it is on disk.
class RawDb : public testsupport::RawSqlite {
 public:
  // Opened read-only, so looking at the file can never change it; rows() counts every link in
  // tb_sync.
  explicit RawDb(const std::string& file) : RawSqlite(file, SQLITE_OPEN_READONLY) {}
  int64_t rows() { return integer("SELECT COUNT(*) FROM tb_sync;"); }
};

// Opening on a missing nested folder makes both folders, sync.dat, a ten-column tb_sync, both
// named indexes, user_version 1 and the WAL journal.
TEST(SyncDatabase, CreatesFolderFileAndSchema) {
  TempDir tmp;
  const std::string folder = (tmp / "a" / "b").string() + "/";
  {
    TSyncDatabase db(folder);
    EXPECT_EQ(db.fileName(), folder + "sync.dat");
  }
  RawDb raw(folder + "sync.dat");
  EXPECT_EQ(raw.integer("PRAGMA user_version;"), 1);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='tb_sync';"), 1);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                        "('idx_sync_outlook','idx_sync_android');"),
            2);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM pragma_table_info('tb_sync');"), 10);
  EXPECT_EQ(raw.text("PRAGMA journal_mode;"), "wal");
  // A second run uses the file as it is.
  TSyncDatabase again(folder);
  // The raw connection was opened before this write and still sees the one new row, so the second
  // open kept the existing file and schema.
  again.addLink(stNote, item("P", "E"), record("D", "1"));
  EXPECT_EQ(raw.rows(), 1);
}

// Both calls name the same kind, Outlook item, device and item id and differ in date and sync id;
// the second replaces the row, so one row remains with date 200.25.
TEST(SyncDatabase, ReAddReplacesTheRowAndItsDate) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stContact, item("P", "E", "ST", "FO", 100.5), record("D", "42", "SYNC"));
  db.addLink(stContact, item("P", "E", "ST", "FO", 200.25), record("D", "42", "OTHER"));
  RawDb raw(db.fileName());
  EXPECT_EQ(raw.rows(), 1);
  const TSyncDatabaseEntity found = db.findByOutlook(stContact, item("P", "E"), "D");
  ASSERT_TRUE(found.isAssigned());
  EXPECT_EQ(found._item_type, stContact);
  EXPECT_EQ(found.SyncIdOutlook.date, 200.25);
  EXPECT_EQ(found.SyncIdOutlook.storeid, "ST");
  EXPECT_EQ(found.SyncIdAndroid.itemid, "42");
  EXPECT_EQ(found.SyncIdAndroid._sync_id, "");  // never stored
  // The account type and name columns are written as empty strings, since identities built here
  // carry no account.
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM tb_sync WHERE android_account_type='' AND android_account_name='';"), 1);
}

// cleanAndroid drops, for one kind and profile, every link to that phone record, whatever store,
// folder or entry: entry "ANY" still removes E1 and E2. Profile B, record 43 and the note kind
// stay, which leaves 3 rows.
TEST(SyncDatabase, CleanAndroidKeepsOtherProfiles) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stTask, item("A", "E1"), record("P", "42"));
  db.addLink(stTask, item("A", "E2", "OTHERSTORE", "OTHERFOLDER"), record("P", "42"));
  db.addLink(stTask, item("B", "E3"), record("P", "42"));
  db.addLink(stTask, item("A", "E4"), record("P", "43"));
  db.addLink(stNote, item("A", "E5"), record("P", "42"));
  db.cleanAndroid(stTask, item("A", "ANY"), record("P", "42"));
  RawDb raw(db.fileName());
  EXPECT_EQ(raw.rows(), 3);
  EXPECT_FALSE(db.findByOutlook(stTask, item("A", "E1"), "P").isAssigned());
  EXPECT_FALSE(db.findByOutlook(stTask, item("A", "E2", "OTHERSTORE", "OTHERFOLDER"), "P").isAssigned());
  EXPECT_TRUE(db.findByOutlook(stTask, item("B", "E3"), "P").isAssigned());
  EXPECT_TRUE(db.findByOutlook(stTask, item("A", "E4"), "P").isAssigned());
  EXPECT_TRUE(db.findByOutlook(stNote, item("A", "E5"), "P").isAssigned());
}

// cleanOutlook drops every link of that Outlook item to any record of device P; the item id
// "whatever" plays no part, so only the link to device Q remains.
TEST(SyncDatabase, CleanOutlookKeepsOtherPhones) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stCalendar, item("A", "X"), record("P", "1"));
  db.addLink(stCalendar, item("A", "X"), record("P", "2"));
  db.addLink(stCalendar, item("A", "X"), record("Q", "1"));
  db.cleanOutlook(stCalendar, item("A", "X"), record("P", "whatever"));
  EXPECT_EQ(RawDb(db.fileName()).rows(), 1);
  EXPECT_TRUE(db.findByAndroid(stCalendar, record("Q", "1")).isAssigned());
  EXPECT_FALSE(db.findByAndroid(stCalendar, record("P", "2")).isAssigned());
}

// findByAndroid matches under any profile and within one kind; findByOutlook is limited to the
// given device.
TEST(SyncDatabase, LookupScopes) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stContact, item("B", "E"), record("P", "7"));
  const auto byAndroid = db.findByAndroid(stContact, record("P", "7", "SYNC"));
  EXPECT_TRUE(byAndroid.isAssigned());
  EXPECT_EQ(byAndroid.SyncIdOutlook.profile, "B");  // under any profile
  // The query carries sync id "SYNC", which is not stored, so the returned identity's hash differs
  // from the query's.
  EXPECT_NE(byAndroid.SyncIdAndroid.hash(), record("P", "7", "SYNC").hash());
  EXPECT_FALSE(db.findByOutlook(stContact, item("B", "E"), "OTHERPHONE").isAssigned());
  EXPECT_FALSE(db.findByAndroid(stCalendar, record("P", "7")).isAssigned());
  EXPECT_TRUE(db.findByOutlookAndroid(stContact, item("B", "E"), record("P", "7")).isAssigned());
  db.deleteLink(stContact, item("B", "E"), record("P", "7"));
  EXPECT_FALSE(db.findByAndroid(stContact, record("P", "7")).isAssigned());
}

// Calls whose identity lacks an entry id, an item id, a device or a profile change nothing: of the
// three adds only the first is stored, and the delete and both cleans remove nothing, leaving 1
// row.
TEST(SyncDatabase, UnassignedIdentitiesAreDummyEntries) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stContact, item("A", "E"), record("P", "1"));
  db.addLink(stContact, item("A", ""), record("P", "2"));
  db.addLink(stContact, item("A", "E"), record("P", ""));
  db.deleteLink(stContact, item("A", "E"), record("P", ""));
  db.cleanOutlook(stContact, item("A", "E"), record("", "1"));
  db.cleanAndroid(stContact, item("", "E"), record("P", "1"));
  EXPECT_EQ(RawDb(db.fileName()).rows(), 1);
  // A lookup that finds nothing returns an unassigned entity whose phone item id is empty.
  const auto none = db.findByOutlook(stContact, item("A", ""), "P");
  EXPECT_FALSE(none.isAssigned());
  EXPECT_EQ(none.SyncIdAndroid.itemid, "");
  EXPECT_FALSE(db.findByAndroid(stContact, record("", "1")).isAssigned());
}

// Each case leaves a file at sync.dat that is not a link database of this program; opening must
// throw ESyncDatabaseError and leave every byte as it was.
TEST(SyncDatabase, UnusableFilesAreReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
  } cases[] = {
      {"garbage", [](const std::string& f) { testsupport::writeFile(f, std::string(4096, 'x') + "not a database"); }},
      {"another program's database",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         // A foreign table with user_version 7, which differs from the 1 this class writes into
         // its own schema.
         sqlite3_exec(db, "CREATE TABLE other(x); PRAGMA user_version=7;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"another program's database of version 0",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         // The version is left at 0, as in a fresh file, but the foreign table already holds a
         // row.
         sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES (1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      // Cut to nothing: the links of earlier runs are gone, which must not
      // pass for a first run.
      {"an empty file", [](const std::string& f) { testsupport::writeFile(f, ""); }},
      {"a database of version 0 holding only a view",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         // Version 0 and no table at all, only a view, so a check of the table list alone would
         // call it empty.
         sqlite3_exec(db, "CREATE VIEW v AS SELECT 1;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = (tmp / "sync.dat").string();
    c.prepare(file);
    // Read before the open so the comparison below catches any write, including a schema added to
    // the foreign file.
    const std::string before = testsupport::readFile(file);
    try {
      TSyncDatabase db(tmp.str());
      ADD_FAILURE() << "opened";
    } catch (const ESyncDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("load database failed"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(testsupport::readFile(file) == before) << "the file was changed";
  }
}

// A write error during schema creation: the file size limit stops every write.
// The new file is built aside, so nothing is left that a later start could
// take for a link database.
TEST(SyncDatabase, SchemaCreationFailureRollsBackAndRaises) {
  TempDir tmp;
  const std::string file = (tmp / "sync.dat").string();
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ turns an oversize write into a failed write that SQLite reports, instead of a
  // signal that kills the test process.
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // A soft limit of one byte makes every file write past the first byte fail.
  tiny.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string error;
  try {
    TSyncDatabase db(tmp.str());
  } catch (const ESyncDatabaseError& e) {
    error = e.what();
  }
  // The limit and the signal handler are restored before any assertion, so an early return cannot
  // leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(error.find("load database failed"), std::string::npos) << error;
  // The folder is empty: neither sync.dat nor the file built aside under another name remains
  // after the failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 0)
      << "a file was left behind";
  // The next start creates the schema.
  TSyncDatabase db(tmp.str());
  // A new start with normal limits creates the schema from nothing and sets user_version 1.
  EXPECT_EQ(RawDb(file).integer("PRAGMA user_version;"), 1);
}

// An SQLite error inside an operation is raised and leaves the lock free for
// the next operation, from any thread.
TEST(SyncDatabase, SqliteErrorsRaiseAndReleaseTheLock) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  sqlite3* other = nullptr;
  // A second connection to the same file, used to move the table away while db stays open.
  ASSERT_EQ(sqlite3_open((tmp / "sync.dat").c_str(), &other), SQLITE_OK);
  auto exec = [&](const char* sql) { ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  db.addLink(stContact, item("P", "E1"), record("D", "1"));
  // With tb_sync renamed, every statement db prepares fails with "no such table" while the file
  // itself stays usable.
  exec("ALTER TABLE tb_sync RENAME TO tb_aside;");
  // Renaming alone sets no failure; only an operation that hits the error does.
  EXPECT_FALSE(db.failed());
  const std::vector<std::function<void()>> operations = {
      [&] { db.addLink(stContact, item("P", "E2"), record("D", "2")); },
      [&] { db.deleteLink(stContact, item("P", "E1"), record("D", "1")); },
      [&] { db.cleanOutlook(stContact, item("P", "E1"), record("D", "1")); },
      [&] { db.cleanAndroid(stContact, item("P", "E1"), record("D", "1")); },
      [&] { db.findByOutlook(stContact, item("P", "E1"), "D"); },
      [&] { db.findByAndroid(stContact, record("D", "1")); },
      [&] { db.findByOutlookAndroid(stContact, item("P", "E1"), record("D", "1")); },
  };
  // All seven operations, lookups included, must throw; a lock kept by one failed call would make
  // the next call hang instead of throwing.
  for (size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      operations[i]();
      ADD_FAILURE() << "no error";
    } catch (const ESyncDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(db.failed()) << "a run that lost link operations must not pass for a good one";
  EXPECT_NE(db.failure().find("no such table: tb_sync"), std::string::npos) << db.failure();
  // Putting the table back lets the later operations succeed.
  exec("ALTER TABLE tb_aside RENAME TO tb_sync;");
  TSyncDatabaseEntity found;
  // A different thread takes the lock after the failures, adds and finds a link; the link written
  // before the rename is still found below.
  std::thread worker([&] {
    db.addLink(stContact, item("P", "E3"), record("D", "3"));
    found = db.findByAndroid(stContact, record("D", "3"));
  });
  worker.join();
  EXPECT_EQ(found.SyncIdOutlook.entryid, "E3");
  EXPECT_EQ(db.findByAndroid(stContact, record("D", "1")).SyncIdOutlook.entryid, "E1");
  sqlite3_close(other);
}

// Links spread over several pages of every tree, so that the root page of a
// tree is one whose loss cuts off all of it.
constexpr int MANY_LINKS = 400;

// Writes 400 links with 60-character store and folder ids and date i inside one batch, so the keys
// are long and each index spans several pages.
void writeManyLinks(const std::string& folder) {
  TSyncDatabase db(folder);
  TSyncDatabase::TBatch batch(db);
  for (int i = 0; i < MANY_LINKS; ++i)
    db.addLink(stContact, item("Outlook", "ENTRY" + std::to_string(i), std::string(60, 'S'), std::string(60, 'F'), i),
               record("PHONE", std::to_string(i)));
  batch.commit();
}

// A file an earlier release made has no record of the links it wrote: the
// first open records every calendar link then present, and only those; a
// file this program makes records none. The record survives a rebuild of a
// damaged file, and an earlier release's own statements still run on it.
TEST(SyncDatabase, TheCalendarLinksOfAnEarlierReleasesFileAreRecorded) {
  TempDir tmp;
  const std::string file = (tmp / "sync.dat").string();
  {
    // Builds by hand a file of an earlier release's shape: tb_sync with its primary key and
    // user_version 1, two rows of type 1 and one of type 0, and nothing the class itself adds.
    testsupport::RawSqlite raw(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_EQ(raw.exec("CREATE TABLE tb_sync(_item_type INTEGER,outlook_profile TEXT, outlook_msgstoreid TEXT, "
                       "outlook_folderid TEXT, outlook_entryid TEXT, outlook_date REAL,android_deviceid TEXT, "
                       "android_account_type TEXT, android_account_name TEXT, android_itemid TEXT,PRIMARY "
                       "KEY(_item_type, outlook_profile, outlook_msgstoreid, outlook_folderid, outlook_entryid, "
                       "android_deviceid, android_account_type, android_account_name, android_itemid));"
                       "INSERT INTO tb_sync VALUES(1,'P','ST','FO','E1',0,'D','','','1');"
                       "INSERT INTO tb_sync VALUES(1,'P','ST','FO','E2',0,'D','','','2');"
                       "INSERT INTO tb_sync VALUES(0,'P','ST','FO','E3',0,'D','','','3');"
                       "PRAGMA user_version=1;"),
              SQLITE_OK);
  }
  using Links = std::unordered_map<std::string, std::string>;
  // earlierKey builds the map key from a device and an item id, so expectations do not spell the
  // key out.
  const std::string one = TSyncDatabase::earlierKey("D", "1"), two = TSyncDatabase::earlierKey("D", "2");
  {
    TSyncDatabase db(tmp.str());
    // Only the two type 1 rows are reported for stCalendar, each with an empty value until a form
    // is set; the type 0 row does not show under either kind.
    EXPECT_EQ(db.earlierLinks(stCalendar), (Links{{one, ""}, {two, ""}}));
    EXPECT_TRUE(db.earlierLinks(stContact).empty());
    // After these three calls the record holds only D/1 with "kept": D/2 is forgotten and the new
    // D/4 link is never recorded.
    db.setEarlierForm(stCalendar, record("D", "1"), "kept");
    db.forgetEarlier(stCalendar, record("D", "2"));
    db.addLink(stCalendar, item("P", "E4"), record("D", "4"));
  }
  writeManyLinks(tmp.str());  // opens it again and adds links
  // Filling these two index root pages with 0xFF damages the file so that the next open rebuilds
  // it from the table.
  ASSERT_TRUE(testsupport::overwriteRootPages(file, {"sqlite_autoindex_tb_sync_1", "idx_sync_android_item"}, '\xFF'));
  {
    TSyncDatabase db(tmp.str());  // rebuilt from its table
    EXPECT_EQ(db.earlierLinks(stCalendar), (Links{{one, "kept"}}));
  }
  testsupport::RawSqlite raw(file);
  // An earlier release's ten-value INSERT OR REPLACE still runs after the rebuild, so the column
  // count and order of tb_sync are unchanged.
  EXPECT_EQ(raw.exec("INSERT OR REPLACE INTO tb_sync VALUES (1,'P','ST','FO','E5',0,'D','','','5');"), SQLITE_OK);
  EXPECT_EQ(raw.integer("PRAGMA user_version;"), 1);

  TempDir fresh;
  TSyncDatabase made(fresh.str());
  made.addLink(stCalendar, item("P", "E1"), record("D", "1"));
  // A file this class created records no earlier links, neither on the connection that made it nor
  // on a second open.
  EXPECT_TRUE(made.earlierLinks(stCalendar).empty());
  TSyncDatabase again(fresh.str());
  EXPECT_TRUE(again.earlierLinks(stCalendar).empty());
}

// Fixture whose logged() looks for a log line of source "uSyncDatabase" with the given level that
// contains the given text.
class SyncDatabaseRepair : public MainWindowTest {
 protected:
  bool logged(TLogLevel level, const std::string& text) const {
    for (const auto& e : linesOf("uSyncDatabase"))
      if (e.level == level && e.msg.find(text) != std::string::npos) return true;
    return false;
  }
};

// A damaged index loses no link: the next start rebuilds the indexes from the
// table, says so in the log, and every link is found again by either side.
TEST_F(SyncDatabaseRepair, ADamagedIndexIsRebuiltAndEveryLinkKept) {
  // Each case names the index root pages to overwrite and the fill byte, zero or 0xFF, so that
  // both an empty page and one of garbage are tried.
  const struct {
    const char* name;
    std::vector<std::string> indexes;
    char fill;
  } cases[] = {
      {"primary key zeroed", {"sqlite_autoindex_tb_sync_1"}, '\0'},
      {"Outlook lookups overwritten", {"idx_sync_outlook"}, '\xFF'},
      {"phone lookups zeroed", {"idx_sync_android_item"}, '\0'},
      {"every index", {"sqlite_autoindex_tb_sync_1", "idx_sync_outlook", "idx_sync_android", "idx_sync_android_item"},
       '\xFF'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeManyLinks(tmp.str());
    const std::string file = (tmp / "sync.dat").string();
    ASSERT_TRUE(testsupport::overwriteRootPages(file, c.indexes, c.fill));
    {
      TSyncDatabase db(tmp.str());
      // Checks every 37th link, 11 of the 400 (0, 37, ... 370), from the phone side and from the
      // Outlook side, including the date i.
      for (int i = 0; i < MANY_LINKS; i += 37) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(db.findByAndroid(stContact, record("PHONE", n)).SyncIdOutlook.entryid, "ENTRY" + n);
        const auto byOutlook = db.findByOutlook(
            stContact, item("Outlook", "ENTRY" + n, std::string(60, 'S'), std::string(60, 'F')), "PHONE");
        EXPECT_EQ(byOutlook.SyncIdAndroid.itemid, n);
        EXPECT_EQ(byOutlook.SyncIdOutlook.date, i);
      }
      // A write after the rebuild must work and must not set the failure flag.
      db.addLink(stNote, item("Outlook", "NEW"), record("PHONE", "NEW"));
      EXPECT_FALSE(db.failed()) << db.failure();
    }
    EXPECT_TRUE(logged(llError, file + " is damaged")) << c.name;
    EXPECT_TRUE(logged(llInfo, file + " is rebuilt from its table, " + std::to_string(MANY_LINKS) + " links kept"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1)
        << "only sync.dat: nothing of the rebuild is left beside it";
    RawDb raw(file);
    EXPECT_EQ(raw.text("PRAGMA integrity_check;"), "ok");
    // The 400 links written before the damage plus the one note link added after the rebuild give
    // 401 rows.
    EXPECT_EQ(raw.rows(), MANY_LINKS + 1);
    EXPECT_EQ(raw.text("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(raw.integer("PRAGMA user_version;"), 1);
  }
}

// When the table itself does not read whole, nothing is repaired: the error
// names the file and the reason, and the file is left as it is.
TEST_F(SyncDatabaseRepair, ADamagedTableIsReportedWithTheFileAndLeftAlone) {
  TempDir tmp;
  writeManyLinks(tmp.str());
  const std::string file = (tmp / "sync.dat").string();
  // Zeroing the root page of the table itself makes the links unreadable, so there is nothing to
  // rebuild from.
  ASSERT_TRUE(testsupport::overwriteRootPages(file, {"tb_sync"}, '\0'));
  const std::string before = testsupport::readFile(file);
  std::string error;
  try {
    TSyncDatabase db(tmp.str());
  } catch (const ESyncDatabaseError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("load database failed: " + file + ": damaged, and its link table does not read whole"),
            std::string::npos)
      << error;
  // The SQLite reason, a malformed database, is carried in the message next to the file name.
  EXPECT_NE(error.find("malformed"), std::string::npos) << error;
  EXPECT_TRUE(testsupport::readFile(file) == before) << "the file was changed";
}

// The files of a start that was killed while it created sync.dat (here by
// the file size limit's signal) are removed by the next start; those that a
// live process may still be building stay.
TEST_F(SyncDatabaseRepair, LeftoversOfAKilledStartAreRemoved) {
  TempDir tmp;
  // The child caps the file size at one byte with the default SIGXFSZ action, so its first write
  // past that kills it during creation.
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    struct rlimit tiny {1, 1};
    setrlimit(RLIMIT_FSIZE, &tiny);
    signal(SIGXFSZ, SIG_DFL);
    try {
      TSyncDatabase db(tmp.str());
    } catch (...) {
    }
    // _exit ends the child without the parent's exit handlers or test reporting, in case the open
    // returns rather than killing it.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed while it created the file";
  // The file being created is built aside under sync.dat.new. followed by the creating process id;
  // only it exists, sync.dat was never made.
  const std::string left = "sync.dat.new." + std::to_string(killed);
  ASSERT_TRUE(std::filesystem::exists(tmp / left));
  ASSERT_FALSE(std::filesystem::exists(tmp / "sync.dat"));

  // A live process (this test's child, waiting on a pipe) and a locked file
  // of an ended one: both may still be in the middle of their build.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // This child stays alive, blocked reading the pipe, until the parent closes the write end.
  const pid_t alive = fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    close(pipeFds[1]);
    char c;
    // read is retried only while a signal interrupts it; end of file or data ends the loop.
    while (read(pipeFds[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(pipeFds[0]);
  // This child ends at once and is reaped below, so its id names a process that has ended.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string ofAlive = "sync.dat.new." + std::to_string(alive);
  const std::string locked = "sync.dat.new." + std::to_string(ended);
  testsupport::writeFile(tmp / ofAlive, "");
  testsupport::writeFile(tmp / (ofAlive + "-journal"), "");
  testsupport::writeFile(tmp / locked, "");
  const int lockFd = open((tmp / locked).c_str(), O_RDONLY | O_CLOEXEC);
  // Holding an exclusive flock on the file of the ended process marks it as still in use, even
  // though no process of that id runs.
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
  // Names this program never makes.
  const std::vector<std::string> others = {"sync.dat.new.0" + std::to_string(killed), "sync.dat.new.12x",
                                           "sync.dat.new.", "sync.dat.newer", left + "-other"};
  for (const auto& name : others) testsupport::writeFile(tmp / name, "");
  // A journal whose file is gone, of a process id above any the system gives.
  const int64_t pidMax = std::stoll(testsupport::readFile("/proc/sys/kernel/pid_max"));
  // An id above pid_max can name no running process, so this journal counts as left over even
  // though its file is missing.
  const std::string journalOnly = "sync.dat.new." + std::to_string(pidMax + 1) + "-journal";
  testsupport::writeFile(tmp / journalOnly, "");

  {
    // The open removes leftovers and then works as usual: one link is added and found in sync.dat
    // below.
    TSyncDatabase db(tmp.str());
    db.addLink(stNote, item("P", "E"), record("D", "1"));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / left));
  EXPECT_FALSE(std::filesystem::exists(tmp / (left + "-journal")));
  EXPECT_FALSE(std::filesystem::exists(tmp / journalOnly));
  EXPECT_TRUE(logged(llInfo, "removed " + left + ", left by process " + std::to_string(killed)));
  EXPECT_TRUE(std::filesystem::exists(tmp / ofAlive));
  EXPECT_TRUE(std::filesystem::exists(tmp / (ofAlive + "-journal")));
  EXPECT_TRUE(std::filesystem::exists(tmp / locked));
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(tmp / name)) << name;
  EXPECT_EQ(RawDb((tmp / "sync.dat").string()).rows(), 1);

  // Once the live process has ended and the lock is gone, a later start removes them too.
  close(pipeFds[1]);
  ASSERT_EQ(waitpid(alive, &status, 0), alive);
  // Closing the descriptor drops the flock, so the file no longer counts as in use.
  close(lockFd);
  { TSyncDatabase db(tmp.str()); }
  EXPECT_FALSE(std::filesystem::exists(tmp / ofAlive));
  EXPECT_FALSE(std::filesystem::exists(tmp / (ofAlive + "-journal")));
  EXPECT_FALSE(std::filesystem::exists(tmp / locked));
}

// The folder lies under a regular file, so it cannot be made; the message names the folder
// exactly.
TEST(SyncDatabase, FolderThatCannotBeCreated) {
  TempDir tmp;
  testsupport::writeFile(tmp / "file", "x");
  const std::string folder = (tmp / "file" / "sub").string();
  try {
    TSyncDatabase db(folder);
    ADD_FAILURE() << "opened";
  } catch (const ESyncDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "can't create database working directory: " + folder);
  }
}

TEST(SyncDatabase, BatchIsOneTransaction) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  RawDb raw(db.fileName());
  {
    // The batch holds one transaction: writes made under it reach the file only at commit().
    TSyncDatabase::TBatch batch(db);
    for (int i = 0; i < 50; ++i) db.addLink(stContact, item("A", "E" + std::to_string(i)), record("P", std::to_string(i)));
    EXPECT_TRUE(db.findByAndroid(stContact, record("P", "49")).isAssigned());  // own writes are visible
    EXPECT_EQ(raw.rows(), 0);                                                // others see nothing yet
    batch.commit();
  }
  EXPECT_EQ(raw.rows(), 50);
  // This batch ends through an exception without commit(); the count below shows its one link
  // reached the file anyway.
  try {
    TSyncDatabase::TBatch batch(db);
    db.addLink(stContact, item("A", "late"), record("P", "late"));
    throw std::runtime_error("compare failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(raw.rows(), 51);  // links already written stay
}

// Another connection holding the write lock (a second instance, an SQLite
// tool) does not keep a read batch waiting: it reads the committed links.
TEST(SyncDatabase, AReadBatchIsNotKeptWaitingByAWriter) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stContact, item("P", "E1"), record("D", "1"));
  testsupport::RawSqlite other(db.fileName());
  // The other connection takes the write lock with BEGIN IMMEDIATE and deletes every row without
  // committing.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; DELETE FROM tb_sync;"), SQLITE_OK);
  {
    // A read batch still finds E1: under WAL a reader sees the last committed state and does not
    // wait for the writer.
    TSyncDatabase::TBatch lookups(db, TSyncDatabase::bmRead);
    EXPECT_EQ(db.findByOutlook(stContact, item("P", "E1"), "D").SyncIdAndroid.itemid, "1");
    lookups.commit();
  }
  EXPECT_FALSE(db.failed());
}

TEST(SyncDatabase, TwoThreadsHammering) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  std::atomic<bool> failed{false};
  // Each thread works on its own device, P or Q; an exception or a link not found straight after
  // its own add sets the shared flag, and exceptions are caught inside so none leaves the thread.
  auto writer = [&](const std::string& device) {
    try {
      for (int i = 0; i < 400; ++i) {
        const auto o = item("A", device + std::to_string(i));
        const auto a = record(device, std::to_string(i));
        db.addLink(stContact, o, a);
        if (!db.findByAndroid(stContact, a).isAssigned()) failed = true;
        if (i % 3 == 0) db.deleteLink(stContact, o, a);
        // cleanAndroid on the same record removes what the delete may have left; numbers that are
        // multiples of both 3 and 7 are counted once.
        if (i % 7 == 0) db.cleanAndroid(stContact, o, a);
        db.findByOutlook(stContact, o, device);
      }
    } catch (...) {
      failed = true;
    }
  };
  std::thread t1(writer, "P"), t2(writer, "Q");
  t1.join();
  t2.join();
  EXPECT_FALSE(failed);
  // i kept unless i % 3 == 0 or i % 7 == 0: 400 - 134 - 58 + 20 = 228 per phone.
  EXPECT_EQ(RawDb(db.fileName()).rows(), 2 * 228);
}

}  // namespace
