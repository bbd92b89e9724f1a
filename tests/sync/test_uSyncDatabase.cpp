#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/RawSqlite.h"
#include "support/TestSupport.h"
#include "sync/uSyncDatabase.h"

namespace {

using testsupport::TempDir;

TSyncIdOutlook item(const std::string& profile, const std::string& entry, const std::string& store = "ST",
                    const std::string& folder = "FO", double date = 0) {
  return TSyncIdOutlook{profile, store, folder, entry, date};
}
TSyncIdAndroid record(const std::string& device, const std::string& id, const std::string& syncId = "") {
  return TSyncIdAndroid{device, id, syncId};
}

// A second, plain connection to look at the file as it is on disk.
class RawDb : public testsupport::RawSqlite {
 public:
  explicit RawDb(const std::string& file) : RawSqlite(file, SQLITE_OPEN_READONLY) {}
  int64_t rows() { return integer("SELECT COUNT(*) FROM tb_sync;"); }
};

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
  again.addLink(stNote, item("P", "E"), record("D", "1"));
  EXPECT_EQ(raw.rows(), 1);
}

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
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM tb_sync WHERE android_account_type='' AND android_account_name='';"), 1);
}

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

TEST(SyncDatabase, LookupScopes) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  db.addLink(stContact, item("B", "E"), record("P", "7"));
  const auto byAndroid = db.findByAndroid(stContact, record("P", "7", "SYNC"));
  EXPECT_TRUE(byAndroid.isAssigned());
  EXPECT_EQ(byAndroid.SyncIdOutlook.profile, "B");  // under any profile
  EXPECT_NE(byAndroid.SyncIdAndroid.hash(), record("P", "7", "SYNC").hash());
  EXPECT_FALSE(db.findByOutlook(stContact, item("B", "E"), "OTHERPHONE").isAssigned());
  EXPECT_FALSE(db.findByAndroid(stCalendar, record("P", "7")).isAssigned());
  EXPECT_TRUE(db.findByOutlookAndroid(stContact, item("B", "E"), record("P", "7")).isAssigned());
  db.deleteLink(stContact, item("B", "E"), record("P", "7"));
  EXPECT_FALSE(db.findByAndroid(stContact, record("P", "7")).isAssigned());
}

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
  const auto none = db.findByOutlook(stContact, item("A", ""), "P");
  EXPECT_FALSE(none.isAssigned());
  EXPECT_EQ(none.SyncIdAndroid.itemid, "");
  EXPECT_FALSE(db.findByAndroid(stContact, record("", "1")).isAssigned());
}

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
         sqlite3_exec(db, "CREATE TABLE other(x); PRAGMA user_version=7;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"another program's database of version 0",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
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
         sqlite3_exec(db, "CREATE VIEW v AS SELECT 1;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = (tmp / "sync.dat").string();
    c.prepare(file);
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
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string error;
  try {
    TSyncDatabase db(tmp.str());
  } catch (const ESyncDatabaseError& e) {
    error = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(error.find("load database failed"), std::string::npos) << error;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 0)
      << "a file was left behind";
  // The next start creates the schema.
  TSyncDatabase db(tmp.str());
  EXPECT_EQ(RawDb(file).integer("PRAGMA user_version;"), 1);
}

// An SQLite error inside an operation is raised and leaves the lock free for
// the next operation, from any thread.
TEST(SyncDatabase, SqliteErrorsRaiseAndReleaseTheLock) {
  TempDir tmp;
  TSyncDatabase db(tmp.str());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "sync.dat").c_str(), &other), SQLITE_OK);
  auto exec = [&](const char* sql) { ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  db.addLink(stContact, item("P", "E1"), record("D", "1"));
  exec("ALTER TABLE tb_sync RENAME TO tb_aside;");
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
  exec("ALTER TABLE tb_aside RENAME TO tb_sync;");
  TSyncDatabaseEntity found;
  std::thread worker([&] {
    db.addLink(stContact, item("P", "E3"), record("D", "3"));
    found = db.findByAndroid(stContact, record("D", "3"));
  });
  worker.join();
  EXPECT_EQ(found.SyncIdOutlook.entryid, "E3");
  EXPECT_EQ(db.findByAndroid(stContact, record("D", "1")).SyncIdOutlook.entryid, "E1");
  sqlite3_close(other);
}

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
    TSyncDatabase::TBatch batch(db);
    for (int i = 0; i < 50; ++i) db.addLink(stContact, item("A", "E" + std::to_string(i)), record("P", std::to_string(i)));
    EXPECT_TRUE(db.findByAndroid(stContact, record("P", "49")).isAssigned());  // own writes are visible
    EXPECT_EQ(raw.rows(), 0);                                                // others see nothing yet
    batch.commit();
  }
  EXPECT_EQ(raw.rows(), 50);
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
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; DELETE FROM tb_sync;"), SQLITE_OK);
  {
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
  auto writer = [&](const std::string& device) {
    try {
      for (int i = 0; i < 400; ++i) {
        const auto o = item("A", device + std::to_string(i));
        const auto a = record(device, std::to_string(i));
        db.addLink(stContact, o, a);
        if (!db.findByAndroid(stContact, a).isAssigned()) failed = true;
        if (i % 3 == 0) db.deleteLink(stContact, o, a);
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
