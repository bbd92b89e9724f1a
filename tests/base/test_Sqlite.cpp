#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/Sqlite.h"
#include "support/TestSupport.h"

using base::Db;
using base::SqliteError;
using base::Txn;
using testsupport::TempDir;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

int64_t rows(Db& db) {
  auto& st = db.prepare("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(st.step());
  return st.colInt(0);
}

// The error a call raised, or a failure when it raised none.
template <typename F>
SqliteError errorOf(F&& call) {
  try {
    call();
  } catch (const SqliteError& e) {
    return e;
  }
  ADD_FAILURE() << "no SqliteError";
  return SqliteError(SqliteError::Op::Exec, 0, "");
}

}  // namespace

// The cache is keyed by the text, not by where the text lives, and hands the
// statement back reset: no row of the last run and no old binding left.
TEST(Sqlite, StatementCacheReturnsTheSamePreparedStatementForTheSameSql) {
  TempDir dir;
  Db db(dir / "a.db", kOpenFlags);
  db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');");

  const std::string text = "SELECT v FROM t WHERE k >= ? ORDER BY k";
  auto& a = db.prepare(text);
  a.bind(1, 1);
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.colText(0), "one");  // left in the middle of its run

  const std::string sameText = text;  // another buffer
  auto& b = db.prepare(sameText);
  EXPECT_EQ(&a, &b);
  EXPECT_FALSE(b.step()) << "the old binding survived (k >= NULL matches nothing)";
  b.reset();
  b.bind(1, 1);
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.colText(0), "one");  // a new run from the first row

  EXPECT_NE(&db.prepare("SELECT v FROM t WHERE k = ?"), &a);
}

TEST(Sqlite, FailingCallsThrowTheErrorWithSqlitesExtendedCode) {
  TempDir dir;
  Db db(dir / "a.db", kOpenFlags);
  db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT NOT NULL)");

  const auto missing = errorOf([&] { db.prepare("SELECT * FROM nowhere"); });
  EXPECT_EQ(missing.op(), SqliteError::Op::Prepare);
  EXPECT_EQ(missing.code(), SQLITE_ERROR);
  EXPECT_EQ(missing.sql(), "SELECT * FROM nowhere");
  EXPECT_NE(std::string(missing.what()).find("no such table: nowhere"), std::string::npos) << missing.what();

  db.prepare("INSERT INTO t VALUES (?, ?)").bind(1, 1).bindText(2, "x").run();
  const auto duplicate = errorOf([&] { db.prepare("INSERT INTO t VALUES (?, ?)").bind(1, 1).bindText(2, "y").run(); });
  EXPECT_EQ(duplicate.op(), SqliteError::Op::Step);
  EXPECT_EQ(duplicate.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(duplicate.primaryCode(), SQLITE_CONSTRAINT);
  const auto null = errorOf([&] { db.prepare("INSERT INTO t VALUES (?, ?)").bind(1, 2).bindNull(2).run(); });
  EXPECT_EQ(null.code(), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(rows(db), 1);  // the failed statement can run again at once

  testsupport::writeFile(dir / "junk.db", std::string(4096, 'x'));
  Db junk(dir / "junk.db", SQLITE_OPEN_READWRITE);
  const auto notADatabase = errorOf([&] { junk.exec("SELECT * FROM sqlite_master"); });
  EXPECT_EQ(notADatabase.op(), SqliteError::Op::Exec);
  EXPECT_EQ(notADatabase.code(), SQLITE_NOTADB);

  const auto noFile = errorOf([&] { Db absent(dir / "absent.db", SQLITE_OPEN_READWRITE); });
  EXPECT_EQ(noFile.op(), SqliteError::Op::Open);
  EXPECT_EQ(noFile.code(), SQLITE_CANTOPEN);

  // A layer whose callers expect its own errors gets each failure first.
  db.setErrorHandler([](const SqliteError& e) { throw std::invalid_argument("own " + std::to_string(e.code())); });
  try {
    db.prepare("INSERT INTO t VALUES (?, ?)").bind(1, 1).bindText(2, "z").run();
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "own " + std::to_string(SQLITE_CONSTRAINT_PRIMARYKEY));
  }
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  Db db(dir / "a.db", kOpenFlags);
  db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY)");

  EXPECT_THROW(
      {
        Txn txn(db);
        db.prepare("INSERT INTO t VALUES (?)").bind(1, 1).run();
        db.prepare("INSERT INTO t VALUES (?)").bind(1, 2).run();
        throw std::runtime_error("failed half-way");
      },
      std::runtime_error);
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(rows(db), 0);

  // A statement that fails inside the transaction rolls back the earlier ones too.
  EXPECT_THROW(
      {
        Txn txn(db);
        db.prepare("INSERT INTO t VALUES (?)").bind(1, 1).run();
        db.prepare("INSERT INTO t VALUES (?)").bind(1, 1).run();
        txn.commit();
      },
      SqliteError);
  EXPECT_EQ(rows(db), 0);

  {
    Txn txn(db, Txn::Mode::Exclusive);
    db.prepare("INSERT INTO t VALUES (?)").bind(1, 3).run();
    txn.commit();
  }
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(rows(db), 1);
}
