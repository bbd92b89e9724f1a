#pragma once
// A plain SQLite connection of a test's own to a file the code under test
// also uses: to look at it as it is on disk, or to hold or change it as
// another program would.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

class RawSqlite {
 public:
  explicit RawSqlite(const std::string& file, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr);
  }
  ~RawSqlite() { sqlite3_close(FDb); }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  // SQLite's result code of running the statements.
  int exec(const std::string& sql) { return sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr); }
  // Rows changed by the last statement.
  int changes() { return sqlite3_changes(FDb); }
  // Column 0 of the first row; -1 (or "") when there is none.
  int64_t integer(const std::string& sql) {
    int64_t v = -1;
    firstRow(sql, [&](sqlite3_stmt* s) { v = sqlite3_column_int64(s, 0); });
    return v;
  }
  std::string text(const std::string& sql) {
    std::string v;
    firstRow(sql, [&](sqlite3_stmt* s) { v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
    return v;
  }

 private:
  template <class F>
  void firstRow(const std::string& sql, F&& read) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) read(s);
    sqlite3_finalize(s);
  }

  sqlite3* FDb = nullptr;
};

// Overwrites the root page of each named table or index of a database file
// that no connection holds with fill bytes, which no b-tree page is made of:
// every read of that tree then fails as a malformed database. False when a
// name has no page of its own or pages would still be read from the
// write-ahead log.
inline bool overwriteRootPages(const std::string& file, const std::vector<std::string>& names, char fill) {
  std::vector<int64_t> roots;
  int64_t pageSize = 0;
  {
    RawSqlite db(file);
    pageSize = db.integer("PRAGMA page_size;");
    for (const auto& name : names) {
      roots.push_back(db.integer("SELECT rootpage FROM sqlite_master WHERE name='" + name + "';"));
      if (roots.back() <= 1) return false;
    }
  }
  std::error_code ec;
  const auto walSize = std::filesystem::file_size(file + "-wal", ec);
  if (!ec && walSize > 0) return false;
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t root : roots) {
    f.seekp((root - 1) * pageSize);
    f << std::string(static_cast<size_t>(pageSize), fill);
  }
  return static_cast<bool>(f.flush());
}

}  // namespace testsupport
