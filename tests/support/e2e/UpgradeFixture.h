#pragma once
// What an earlier release left behind, loaded into a harness: its store, its
// link database and its phone, as tests/e2e/fixtures/upgrade/make-fixture.sh
// keeps them (store.sql and sync.sql: SQLite dumps; phone.json: the
// simulator's state). The fixture's entry ids, modification times and phone
// ids stay as the release left them, so the links hold.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/uJson.h"
#include "support/RawSqlite.h"
#include "support/TestSupport.h"
#include "tools/sync-harness/SyncHarness.h"

namespace e2e {

inline std::filesystem::path upgradeFixtureDir(const std::string& AName) {
  return testsupport::sourceDir() / "tests/e2e/fixtures/upgrade" / AName;
}

// A database file made afresh from a dump.
inline void restoreDump(const std::filesystem::path& AFile, const std::filesystem::path& ADump) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(AFile.string() + suffix);
  testsupport::RawSqlite db(AFile.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_EQ(db.exec(testsupport::readFile(ADump)), SQLITE_OK) << ADump;
}

// Replaces the harness's store, link database and phone by the fixture's.
inline void loadUpgradeFixture(syncharness::SyncHarness& AHarness, const std::string& AName) {
  const std::filesystem::path dir = upgradeFixtureDir(AName);
  restoreDump(AHarness.store().profileFile(syncharness::PROFILE), dir / "store.sql");
  restoreDump(std::filesystem::path(AHarness.dataFolder()) / "sync.dat", dir / "sync.sql");
  TJson state;
  ASSERT_TRUE(jsonParse(testsupport::readFile(dir / "phone.json"), state)) << dir;
  std::string error;
  ASSERT_TRUE(AHarness.phone().setState(state, &error)) << error;
}

}  // namespace e2e
