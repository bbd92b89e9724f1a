/*
 * Implements the checked SQLite wrapper: a Db opens the connection and caches Stmt objects keyed
 * by their exact SQL text, each Stmt sends every failed bind or step back through its Db, and Txn
 * issues BEGIN and COMMIT through Db::exec. Every failure becomes a SqliteError handed to
 * Db::raise, which lets the connection's error handler throw first and otherwise throws the
 * SqliteError itself. Statements must be finalized before their connection closes, which the Db
 * destructor's order ensures.
 */
#include "base/Sqlite.h"

namespace base {

namespace {

// Names the failing call for the error text; the final return covers a value outside the listed
// enumerators.
const char* opName(SqliteError::Op op) {
  switch (op) {
    case SqliteError::Op::Open: return "open";
    case SqliteError::Op::Prepare: return "prepare";
    case SqliteError::Op::Bind: return "bind";
    case SqliteError::Op::Step: return "step";
    case SqliteError::Op::Exec: return "exec";
  }
  return "sqlite";
}

// Builds the what() text, for example "prepare [SELECT x] failed: <message> (sqlite 1)"; the
// bracketed SQL is left out when sql is empty.
std::string describe(SqliteError::Op op, int code, const std::string& message, const std::string& sql) {
  std::string text = opName(op);
  if (!sql.empty()) text += " [" + sql + "]";
  return text + " failed: " + message + " (sqlite " + std::to_string(code) + ")";
}

}  // namespace

SqliteError::SqliteError(Op op, int code, std::string message, std::string sql)
    : std::runtime_error(describe(op, code, message, sql)),
      op_(op),
      code_(code),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

// ---------------------------------------------------------------- statements

Db::Stmt::Stmt(Db& db, std::string_view sql) : db_(db) {
  // Persistent: a cached statement lives as long as its connection.
  int rc = sqlite3_prepare_v3(db.db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st_,
                              nullptr);
  // SQLite may still have set st_ on failure, so it is finalized and cleared before fail throws;
  // the throw means prepare never caches this statement.
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
    db.fail(SqliteError::Op::Prepare, rc, sql);
  }
}

Db::Stmt::~Stmt() { sqlite3_finalize(st_); }

Db::Stmt& Db::Stmt::bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) db_.fail(SqliteError::Op::Bind, rc);
  return *this;
}
Db::Stmt& Db::Stmt::bindDouble(int i, double v) {
  int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) db_.fail(SqliteError::Op::Bind, rc);
  return *this;
}
Db::Stmt& Db::Stmt::bindText(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_.fail(SqliteError::Op::Bind, rc);
  return *this;
}
Db::Stmt& Db::Stmt::bindBlob(int i, std::string_view v) {
  // A null pointer would bind SQL NULL, so an empty view gets a non-null pointer and is stored as
  // a zero-length blob instead.
  int rc = sqlite3_bind_blob64(st_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.fail(SqliteError::Op::Bind, rc);
  return *this;
}
Db::Stmt& Db::Stmt::bindNull(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) db_.fail(SqliteError::Op::Bind, rc);
  return *this;
}

bool Db::Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error text first: resetting may change what the connection reports.
  SqliteError error(SqliteError::Op::Step, rc, sqlite3_errmsg(db_.db_), sql());
  // Resetting keeps the failed statement from staying mid-run; raise then throws, so this path
  // never returns.
  sqlite3_reset(st_);
  db_.raise(error);
}

void Db::Stmt::run() {
  // Rows are discarded; an error throws out of step.
  while (step()) {
  }
}

int64_t Db::Stmt::colInt(int i) const { return sqlite3_column_int64(st_, i); }
double Db::Stmt::colDouble(int i) const { return sqlite3_column_double(st_, i); }
std::string Db::Stmt::colText(int i) const {
  // The pointer is fetched before the byte count, as SQLite needs for a correct length; a NULL
  // column gives a null pointer and so an empty string.
  const auto* p = sqlite3_column_text(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::string Db::Stmt::colBlob(int i) const {
  const void* p = sqlite3_column_blob(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::string_view Db::Stmt::colBlobView(int i) const {
  const void* p = sqlite3_column_blob(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}
bool Db::Stmt::colIsNull(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

void Db::Stmt::reset() {
  sqlite3_reset(st_);
  // reset alone keeps bound values; clearing them makes every parameter NULL again until it is
  // rebound.
  sqlite3_clear_bindings(st_);
}

std::string Db::Stmt::sql() const {
  const char* text = sqlite3_sql(st_);
  return text ? text : "";
}

// ---------------------------------------------------------------- connection

Db::Db(const std::filesystem::path& file, int flags) {
  // SQLite can return a handle even when opening fails; its message is more specific than the
  // generic text for rc, and it must still be closed.
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(SqliteError::Op::Open, rc, msg);
  }
  // From here on every result code carries the extended value that SqliteError::code reports.
  sqlite3_extended_result_codes(db_, 1);
}

Db::~Db() {
  cache_.clear();  // statements before the connection they belong to
  // sqlite3_close refuses to close while unfinalized statements remain, which is why the cache is
  // emptied first.
  sqlite3_close(db_);
}

Db::Stmt& Db::prepare(std::string_view sql) {
  // The same SQL text always yields the same Stmt, so preparing that text again while an earlier
  // caller is still stepping resets the earlier run; if the Stmt constructor throws, nothing is
  // inserted.
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    auto stmt = std::make_unique<Stmt>(*this, sql);
    it = cache_.emplace(std::string(sql), std::move(stmt)).first;
  }
  // Resetting on every hand-out drops rows and bindings left by the previous use.
  it->second->reset();
  return *it->second;
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return;
  // The message SQLite allocated is copied before sqlite3_free releases it; without one, the
  // generic text for rc is used.
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  raise(SqliteError(SqliteError::Op::Exec, rc, msg, sql));
}

void Db::replaceWith(Db& source) {
  // A null backup means init failed, and the reason is recorded on this connection.
  sqlite3_backup* backup = sqlite3_backup_init(db_, "main", source.db_, "main");
  if (!backup) fail(SqliteError::Op::Exec, sqlite3_errcode(db_), "backup");
  // A page count of -1 copies all pages in one step, so any result but SQLITE_DONE is a failure.
  const int step = sqlite3_backup_step(backup, -1);
  // Finishing gives the step's error, also as this connection's message.
  const int rc = sqlite3_backup_finish(backup);
  // Finish reports the step's error code, so rc is preferred; step is the fallback when finish
  // returns OK.
  if (step != SQLITE_DONE) fail(SqliteError::Op::Exec, rc != SQLITE_OK ? rc : step, "backup");
}

void Db::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }
int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }
// SQLite is in autocommit mode exactly when no transaction is open.
bool Db::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Db::setErrorHandler(std::function<void(const SqliteError&)> handler) { onError_ = std::move(handler); }

void Db::fail(SqliteError::Op op, int rc, std::string_view sql) const {
  // The message comes from the connection when there is one, else from the generic text for rc.
  raise(SqliteError(op, rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), std::string(sql)));
}

void Db::raise(const SqliteError& error) const {
  // The handler may throw its own type; if it returns, the SqliteError is thrown.
  if (onError_) onError_(error);
  throw error;
}

// ---------------------------------------------------------------- transaction

Txn::Txn(Db& db, Mode mode) : db_(db) {
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the
  // first write; plain BEGIN waits for the first access.
  db_.exec(mode == Mode::Exclusive   ? "BEGIN EXCLUSIVE"
           : mode == Mode::Immediate ? "BEGIN IMMEDIATE"
                                     : "BEGIN");
}

Txn::~Txn() {
  // Calling SQLite directly and ignoring the result keeps both an error and the error handler from
  // throwing out of the destructor.
  if (!done_) sqlite3_exec(db_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Txn::commit() {
  // done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still rolls back.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace base
