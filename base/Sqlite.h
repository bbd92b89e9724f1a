#pragma once
// The one wrapper over SQLite: a connection that owns its prepared statements
// (cached by their SQL text), statements, a transaction that rolls back unless
// committed, and one error type carrying SQLite's extended result code. Every
// call is checked; destructors never throw.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

// A failed SQLite call: which call, SQLite's extended result code and text,
// and the statement's SQL where there is one.
class SqliteError : public std::runtime_error {
 public:
  enum class Op { Open, Prepare, Bind, Step, Exec };
  SqliteError(Op op, int code, std::string message, std::string sql = {});

  Op op() const { return op_; }
  int code() const { return code_; }                // extended result code
  int primaryCode() const { return code_ & 0xFF; }  // SQLITE_BUSY, SQLITE_CORRUPT, ...
  const std::string& message() const { return message_; }
  const std::string& sql() const { return sql_; }

 private:
  Op op_;
  int code_;
  std::string message_;
  std::string sql_;
};

class Db {
 public:
  // One prepared statement, owned by the connection's cache. Column and
  // parameter indexes as SQLite counts them (parameters from 1, columns from 0).
  class Stmt {
   public:
    Stmt(Db& db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, int64_t v);
    Stmt& bindDouble(int i, double v);
    Stmt& bindText(int i, std::string_view v);
    Stmt& bindBlob(int i, std::string_view v);
    Stmt& bindNull(int i);
    bool step();  // true while a row is available; resets the statement on an error
    void run();   // steps to the end
    int64_t colInt(int i) const;
    double colDouble(int i) const;
    std::string colText(int i) const;
    std::string colBlob(int i) const;
    // The blob in SQLite's own buffer, valid until the next step or reset.
    std::string_view colBlobView(int i) const;
    bool colIsNull(int i) const;
    // Ends the current run and drops the bindings.
    void reset();
    std::string sql() const;

   private:
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
  };

  // Opens file with SQLite's open flags (SQLITE_OPEN_READWRITE, ...); extended
  // result codes are on. Reads and writes nothing yet.
  Db(const std::filesystem::path& file, int flags);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The cached statement for this SQL text, reset and ready for binding.
  // Not thread-safe: callers that share a connection hold their own lock.
  Stmt& prepare(std::string_view sql);
  // Runs one or more statements without caching them.
  void exec(const char* sql);
  // Replaces this connection's main database, every page of it, with a copy
  // of source's (SQLite's online backup). Reads none of the old pages, so it
  // also replaces a damaged file; other connections see one write.
  void replaceWith(Db& source);
  void setBusyTimeout(int milliseconds);
  int64_t lastInsertId() const;
  int changes() const;
  bool inTransaction() const;
  sqlite3* raw() { return db_; }

  // Called with every failure on this connection before it is thrown; it may
  // throw the caller's own error type instead (a layer whose callers expect
  // its errors). Failures to open are always SqliteError.
  void setErrorHandler(std::function<void(const SqliteError&)> handler);
  [[noreturn]] void fail(SqliteError::Op op, int rc, std::string_view sql = {}) const;

 private:
  [[noreturn]] void raise(const SqliteError& error) const;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
  std::function<void(const SqliteError&)> onError_;
};

using Stmt = Db::Stmt;

// Resets a statement when the scope ends however it ends, so a cached
// statement holds neither a read lock nor bound text between uses.
class StmtReset {
 public:
  explicit StmtReset(Stmt& stmt) : stmt_(stmt) {}
  ~StmtReset() { stmt_.reset(); }
  StmtReset(const StmtReset&) = delete;
  StmtReset& operator=(const StmtReset&) = delete;

 private:
  Stmt& stmt_;
};

// Rolls back unless committed; never throws from the destructor.
class Txn {
 public:
  enum class Mode { Deferred, Immediate, Exclusive };
  explicit Txn(Db& db, Mode mode = Mode::Immediate);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace base
