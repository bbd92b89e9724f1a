#pragma once
// A sync run's surroundings on the test's thread: a main window that keeps
// the log, a sync window that answers the worker's messages, a link database
// in a temporary folder, and the in-memory sides of SyncTestAdapters.h.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "support/sync/SyncTestAdapters.h"
#include "support/BusFixture.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "support/TestSupport.h"
#include "sync/uSyncCompare.h"

namespace synctest {

// The sync window: records statuses and progress reports, answers the cancel
// query with 103 once cancelled. onStatus runs inside the status message.
class TTestSyncWindow {
 public:
  TTestSyncWindow() {
    FHandle = win::createWindow([this](std::uint32_t msg, win::WPARAM w, win::LPARAM l) { return proc(msg, w, l); });
  }
  ~TTestSyncWindow() { destroy(); }
  void destroy() {
    if (FHandle) win::destroyWindow(FHandle);
  }
  win::HWND handle() const { return FHandle; }

  bool cancelled = false;
  std::vector<int> statuses;
  std::vector<TJson> data;  // SyncData of each status
  std::vector<TJson> progress;
  int cancelQueries = 0;
  std::function<void(int status)> onStatus;

 private:
  win::LRESULT proc(std::uint32_t msg, win::WPARAM w, win::LPARAM l) {
    if (msg != WM_SYNC_MESSAGE) return 0;
    const std::string text = TGlobalMessages::readMsg(l);
    if (w == MSG_SYNC_QUERY_CANCEL) {
      ++cancelQueries;
      return cancelled ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    }
    if (w == MSG_SYNC_PROGRESS) {
      progress.push_back(jsonParseObject(text));
      return MSG_RESULT_OK;
    }
    if (w == MSG_SYNC_STATUS) {
      const TJson payload = jsonParseObject(text);
      statuses.push_back(jsonInt(payload, "SyncStatus"));
      data.push_back(payload.contains("SyncData") ? payload["SyncData"] : TJson());
      if (onStatus) onStatus(statuses.back());
    }
    return MSG_RESULT_OK;
  }
  win::HWND FHandle = 0;
};

// Memory-backed storage for the temporary link databases when the machine has
// it: each link is its own transaction, and the tables run hundreds of them.
inline std::optional<std::string> fastTempRoot() {
  if (std::filesystem::is_directory("/dev/shm")) return std::string("/dev/shm");
  const char* t = std::getenv("TMPDIR");
  return t ? std::optional<std::string>(t) : std::nullopt;
}

class SyncRunTest : public MainWindowTest {
 protected:
  // Preferences: every kind disabled except the ones a test sets.
  void setMode(TSyncType k, int mode, int policy = 3) {
    prefs->setSyncMethod(k, mode);
    prefs->set(PREF_KEY_DELETE[k], policy);
  }
  void disableAll() {
    for (TSyncType k : ALL_SYNC_TYPES) prefs->setSyncMethod(k, 3);
  }
  std::unique_ptr<TSyncCompare> makeCompare() {
    return std::make_unique<TSyncCompare>(prefs, &phone, nullptr, window.handle(), factory, dbDir.str());
  }
  // Load both sides and compare, as the worker does, on this thread.
  std::unique_ptr<TSyncCompare> compared() {
    auto c = makeCompare();
    EXPECT_TRUE(c->loadOutlook());
    EXPECT_TRUE(c->loadAndroid());
    c->compare();
    return c;
  }
  // Log lines of a unit.
  std::vector<std::string> logOf(const std::string& tag) const {
    std::vector<std::string> out;
    for (const auto& e : linesOf(tag)) out.push_back(e.msg);
    return out;
  }
  bool logHas(const std::string& tag, const std::string& text) const {
    for (const auto& m : logOf(tag))
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv tmpRoot{"TMPDIR", fastTempRoot()};
  testsupport::TempDir dbDir;
  TWorld world;
  TTestFactory factory{world};
  TTestPhone phone{world.deviceid, factory.notes};
  TTestSyncWindow window;
  TSyncPrefValuesPtr prefs = std::make_shared<TSyncPrefValues>();
};

}  // namespace synctest
