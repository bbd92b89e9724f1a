/*
 * Tests the sync worker TSyncWizard from start to end. It runs against a simulated world of
 * Outlook and phone records, a test window that records each status and data item it receives, and
 * a phone whose shown texts are kept. Each test builds the worker with start(), which hands it the
 * window, the factory, a preference lookup and a link-database folder. The test then drains
 * messages until the worker finishes and joins it. The window's onStatus hook lets a test act at a
 * given status, such as saving or cancelling when review status 5 arrives. The tests check the
 * status sequence, the phone's last text, log lines and what each side holds afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/RawSqlite.h"
#include "support/TestSupport.h"
#include "support/sync/SyncRunFixture.h"
#include "support/DrainLoop.h"
#include "sync/uSyncWizard.h"

namespace synctest {
namespace {

using Statuses = std::vector<int>;

// The worker driven by the test window on the test's thread, which serves
// every status, cancel query, progress report and log line it sends.
class SyncWorker : public SyncRunTest {
 public:
  void SetUp() override {
    SyncRunTest::SetUp();
    defaultPrefs();
  }
  // Default preferences: a profile name and a method per kind. Tests change single keys, and
  // PathsThatEndWithoutCommit restores these defaults between paths.
  void defaultPrefs() {
    prefJson = {{"general_profile", "Profile"}, {"contact_method", 0}, {"contact_delete", 3}, {"calendar_method", 3},
                {"task_method", 3},            {"note_method", 3}};
  }
  void start() {
    // The preference lookup answers only for the world's device id, and only while prefJson is not
    // null. Any other case gets an empty string, which is how a test takes the phone's preferences
    // away.
    wizard = std::make_unique<TSyncWizard>(
        window.handle(), factory,
        [this](const std::string& id) { return id == world.deviceid && !prefJson.is_null() ? jsonWrite(prefJson) : ""; },
        dbDir.str());
  }
  void runToEnd() {
    // The worker's statuses, cancel queries and logs need this thread's message loop. The loop is
    // drained until the worker reports finished, then the worker is joined and any messages it
    // still sent are delivered.
    ASSERT_TRUE(testsupport::drainUntil([&] { return wizard->finished(); }));
    wizard->join();
    win::processSentMessages();
  }
  void run() {
    start();
    runToEnd();
  }
  // Empty when the phone was shown nothing.
  std::string lastPhoneText() const {
    const auto t = factory.notes->texts();
    return t.empty() ? "" : t.back();
  }
  bool workerLogged(const std::string& text) const { return logHas("uSyncWizard", text); }

  TJson prefJson;
  std::unique_ptr<TSyncWizard> wizard;
};

// With no records on either side, the run goes from loading through processing to status 4, and
// the final data holds empty operation lists. The phone's first progress value is 999 and its last
// is -1.
TEST_F(SyncWorker, NothingToChange) {
  run();
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 4}));
  EXPECT_EQ(jsonWrite(window.data.back()), R"({"outlook":[],"android":[]})");
  EXPECT_TRUE(window.data.front().is_null());
  const std::vector<std::string> shown = {"Sync started ...",     "Loading contacts ...",    "Loading calendars ...",
                                          "Loading tasks ...",    "Loading notes ...",       "Processing contacts ...",
                                          "Processing calendars ...", "Processing tasks ...", "Processing notes ...",
                                          "Synced!"};
  EXPECT_EQ(factory.notes->texts(), shown);
  EXPECT_EQ(factory.notes->list().front().second, 999);
  EXPECT_EQ(factory.notes->list().back().second, -1);
  EXPECT_TRUE(workerLogged("updateUI: AllDone"));
  EXPECT_TRUE(workerLogged(", job done"));
  EXPECT_TRUE(workerLogged(", terminated"));
  // The worker's log opens with its thread id line.
  EXPECT_EQ(logOf("uSyncWizard").front().rfind("ThreadID: ", 0), 0u);
}

// One new contact on each side. The review data at index 4 lists each one as an add toward the
// other side, the final data at index 6 repeats it, and both sides end with two contacts.
TEST_F(SyncWorker, SaveCommitsBothSides) {
  world.addOutlook(stContact, "from outlook");
  world.addPhone(stContact, "from phone");
  window.onStatus = [&](int s) {
    if (s == 5) wizard->save();  // the decision arrives before the worker waits
  };
  run();
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 5, 3, 4}));
  EXPECT_EQ(jsonWrite(window.data[4]), R"({"outlook":[{"synctype":0,"subject":"from phone","operation":1}],)"
                                       R"("android":[{"synctype":0,"subject":"from outlook","operation":1}]})");
  EXPECT_EQ(jsonWrite(window.data[6]), jsonWrite(window.data[4]));
  EXPECT_EQ(world.outlook[stContact].records.size(), 2u);
  EXPECT_EQ(world.phone[stContact].records.size(), 2u);
  const auto texts = factory.notes->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Review"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Syncing contacts: [0 / 1]"), texts.end());
  EXPECT_EQ(lastPhoneText(), "Synced!");
  EXPECT_FALSE(window.progress.empty());
  EXPECT_TRUE(workerLogged("step_wait_CompareReview"));
}

// With task_method 0, the equal tasks on the two sides are matched during compare. Cancelling at
// the review commits the pending contact nowhere, yet the link database still maps the Outlook
// task to the phone's task.
TEST_F(SyncWorker, ReviewCancelCommitsNothingAndKeepsMergeLinks) {
  prefJson["task_method"] = 0;
  const std::string o = world.addOutlook(stTask, "same");
  const std::string p = world.addPhone(stTask, "same");
  world.addOutlook(stContact, "pending");
  window.onStatus = [&](int s) {
    if (s == 5) wizard->cancel();
  };
  run();
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 5, 12}));
  EXPECT_EQ(world.phone[stContact].records.size(), 0u);
  EXPECT_EQ(lastPhoneText(), "Sync cancelled");
  TSyncDatabase db(dbDir.str());
  EXPECT_EQ(db.findByOutlook(stTask, world.outlookId(o), world.deviceid).SyncIdAndroid.itemid, p);
}

// Each path that ends before or instead of a commit: the statuses the window
// sees and the last text on the phone.
struct TPath {
  const char* name;
  // Receives the fixture, world, factory, window and preferences, so a path can arrange its
  // failure or hook a status before the worker starts.
  std::function<void(SyncWorker&, TWorld&, TTestFactory&, TTestSyncWindow&, TJson&)> setup;
  Statuses statuses;
  std::string phoneText;
  std::string logged;  // a line of the worker's or the comparer's log
};

TEST_F(SyncWorker, PathsThatEndWithoutCommit) {
  const std::vector<TPath> paths = {
      {"cancel before the review arrives",
       [](SyncWorker& t, TWorld& w, TTestFactory&, TTestSyncWindow& win, TJson&) {
         w.addOutlook(stContact, "pending");
         // Cancelling at status 2 still lets the run reach review status 5 before it ends at 12.
         win.onStatus = [&t, &win](int s) {
           if (s == 2) {
             win.cancelled = true;
             t.wizard->cancel();
           }
         };
       },
       {0, 0, 1, 2, 5, 12}, "Sync cancelled", "updateUI: Cancelled"},
      {"cancel during load",
       [](SyncWorker&, TWorld& w, TTestFactory&, TTestSyncWindow& win, TJson&) {
         w.addOutlook(stContact, "pending");
         win.onStatus = [&win](int s) {
           // Setting only the window's cancelled flag at status 1 ends the run at 12 without
           // reaching status 2.
           if (s == 1) win.cancelled = true;
         };
       },
       {0, 0, 1, 12}, "Sync cancelled", "updateUI: Cancelled"},
      {"phone kind load not S",
       [](SyncWorker&, TWorld& w, TTestFactory&, TTestSyncWindow&, TJson& prefs) {
         // calendar_method is set to 0, so the phone's failing calendar load ends the run with 13
         // and "Sync interrupted".
         prefs["calendar_method"] = 0;
         w.phone[stCalendar].failLoad = true;
       },
       {0, 0, 1, 13}, "Sync interrupted", "loadAndroid: {\"tag\":\"loadAll\",\"status\":\"E\""},
      {"Outlook logon failure",
       [](SyncWorker&, TWorld& w, TTestFactory& f, TTestSyncWindow&, TJson&) {
         w.addPhone(stContact, "linked");
         f.logonFails = true;
       },
       {0, 0, 8}, "Sync error", "initOutlook EXCEPTION: logon failed, profile [Profile]"},
      {"Outlook load exception",
       [](SyncWorker&, TWorld& w, TTestFactory&, TTestSyncWindow&, TJson&) { w.outlook[stContact].throwOnLoad = true; },
       {0, 0, 1, 11}, "Sync error", "loadOutlook EXCEPTION: store gone"},
      {"Outlook load error in a synced kind",
       [](SyncWorker&, TWorld& w, TTestFactory&, TTestSyncWindow&, TJson&) { w.outlook[stContact].failLoad = true; },
       {0, 0, 1, 11}, "Sync error", "loadOutlook: {\"tag\":\"loadAll\",\"status\":\"E\""},
      {"compare exception",
       [](SyncWorker&, TWorld& w, TTestFactory& f, TTestSyncWindow&, TJson&) {
         w.addOutlook(stContact, "pending");
         f.notes->throwOn("Processing");
       },
       {0, 0, 1, 2, 14}, "Sync exception", "compare EXCEPTION: phone failed on Processing contacts ..."},
      {"no preferences for the phone",
       [](SyncWorker&, TWorld&, TTestFactory&, TTestSyncWindow&, TJson& prefs) { prefs = TJson(); },
       {0, 0, 6}, "Sync error", "initPref EXCEPTION: "},
      {"comparer cannot be built",
       [](SyncWorker&, TWorld&, TTestFactory& f, TTestSyncWindow&, TJson&) { f.createAdapterThrows = true; },
       {0, 0, 9}, "Sync error", "initCompare EXCEPTION: adapter failed"},
      {"no phone copy",
       [](SyncWorker&, TWorld&, TTestFactory& f, TTestSyncWindow&, TJson&) { f.phoneMissing = true; },
       {0, 0, 7}, "", "initDevice EXCEPTION: no connected phone"},
      {"exception before any init step returned",
       [](SyncWorker&, TWorld&, TTestFactory& f, TTestSyncWindow&, TJson&) { f.createPhoneThrowsOther = true; },
       {0, 0, 14}, "", "stepInit EXCEPTION: unknown"},
  };
  // Each path gets a fresh world, phone notes, factory flags, window state, preferences and an
  // empty temporary folder for its link database, so nothing carries over from the previous path.
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.name);
    world = TWorld();
    factory.notes = std::make_shared<TNotes>();
    factory.phoneMissing = factory.logonFails = factory.createAdapterThrows = factory.createPhoneThrowsOther = false;
    window.statuses.clear();
    window.data.clear();
    window.cancelled = false;
    window.onStatus = nullptr;
    defaultPrefs();
    testsupport::TempDir dir;
    path.setup(*this, world, factory, window, prefJson);
    wizard = std::make_unique<TSyncWizard>(
        window.handle(), factory,
        [this](const std::string& id) { return id == world.deviceid && !prefJson.is_null() ? jsonWrite(prefJson) : ""; },
        dir.str());
    runToEnd();
    EXPECT_EQ(window.statuses, path.statuses);
    EXPECT_EQ(lastPhoneText(), path.phoneText);
    // The expected line may sit in the worker's log or the comparer's, depending on which one
    // reported the failure.
    EXPECT_TRUE(workerLogged(path.logged) || logHas("uSyncCompare", path.logged)) << path.logged;
    // Nothing was committed on either side.
    EXPECT_LE(world.phone[stContact].records.size(), 1u);
    EXPECT_LE(world.outlook[stContact].records.size(), 1u);
  }
}

// A link database that cannot be used ends the run with its status, and the
// report says which file and why, for the sync window's error page: whether
// it could not be opened or failed during the run.
TEST_F(SyncWorker, ALinkDatabaseThatCannotBeUsedIsNamedInTheFinalReport) {
  // The file in the link-database folder that both cases break.
  const std::string file = (dbDir.path() / "sync.dat").string();
  {
    SCOPED_TRACE("not a database");
    // 4096 bytes of 'x' are not an SQLite file, so loading fails at once with status 9, and the
    // reason names the file.
    testsupport::writeFile(file, std::string(4096, 'x'));
    run();
    EXPECT_EQ(window.statuses, (Statuses{0, 0, 9}));
    const std::string reason = jsonStr(window.data.back(), KEY_SYNC_ERROR);
    EXPECT_EQ(reason.rfind("load database failed: " + file + ": ", 0), 0u) << reason;
    // Removed so that the next run starts with a new database.
    std::filesystem::remove(file);
  }
  {
    SCOPED_TRACE("failed during the run");
    window.statuses.clear();
    window.data.clear();
    world.addOutlook(stContact, "pending");
    std::unique_ptr<testsupport::RawSqlite> other;
    // By status 1 the database exists. Renaming tb_sync from a second connection makes the
    // worker's later use fail with "no such table".
    window.onStatus = [&](int s) {
      if (s != 1) return;
      other = std::make_unique<testsupport::RawSqlite>(file);
      EXPECT_EQ(other->exec("ALTER TABLE tb_sync RENAME TO tb_aside;"), SQLITE_OK);
    };
    run();
    EXPECT_EQ(window.statuses.back(), 9);
    const std::string reason = jsonStr(window.data.back(), KEY_SYNC_ERROR);
    EXPECT_NE(reason.find("the link database " + file + " failed during the run: no such table: tb_sync"),
              std::string::npos)
        << reason;
    // Puts the table back for anything that opens the file afterwards.
    EXPECT_EQ(other->exec("ALTER TABLE tb_aside RENAME TO tb_sync;"), SQLITE_OK);
  }
  // Any other error carries no such text.
  window.statuses.clear();
  window.data.clear();
  window.onStatus = nullptr;
  // An Outlook load exception ends with 11, and the final data is null, with no error reason.
  world.outlook[stContact].throwOnLoad = true;
  start();
  runToEnd();
  EXPECT_EQ(window.statuses.back(), 11);
  EXPECT_TRUE(window.data.back().is_null());
}

// A phone commit that throws after save ends with 14, not the cancelled 12, and the phone shows
// "Sync exception".
TEST_F(SyncWorker, CommitExceptionIsAFailureNotACancel) {
  world.addOutlook(stContact, "pending");
  world.phone[stContact].throwOnCommit = true;
  window.onStatus = [&](int s) {
    if (s == 5) wizard->save();
  };
  run();
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 5, 3, 14}));
  EXPECT_EQ(lastPhoneText(), "Sync exception");
  EXPECT_TRUE(workerLogged("commitDevice EXCEPTION: service write failed"));
}

TEST_F(SyncWorker, CommitCancelledByTheWindowEndsCancelled) {
  world.addOutlook(stContact, "pending");
  window.onStatus = [&](int s) {
    if (s == 5) wizard->save();
    if (s == 3) window.cancelled = true;  // "Stop" on the commit page
  };
  run();
  // The window's cancel flag, set when the commit starts, ends the run at 12 before anything
  // reaches the phone.
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 5, 3, 12}));
  EXPECT_TRUE(world.phone[stContact].records.empty());
}

// Destroying the window at the review status stops the statuses there. The worker logs that the
// window handle is gone, commits nothing and shows "Sync cancelled" on the phone.
TEST_F(SyncWorker, WindowDestroyedWhileWaitingForTheReview) {
  world.addOutlook(stContact, "pending");
  window.onStatus = [&](int s) {
    if (s == 5) window.destroy();
  };
  run();
  EXPECT_EQ(window.statuses, (Statuses{0, 0, 1, 2, 5}));
  EXPECT_TRUE(world.phone[stContact].records.empty());
  EXPECT_TRUE(workerLogged("UIHandle not found"));
  EXPECT_EQ(lastPhoneText(), "Sync cancelled");
}

TEST_F(SyncWorker, DestroyingTheWorkerWhileItWaitsCancelsTheRun) {
  world.addOutlook(stContact, "pending");
  start();
  // Five statuses means the worker has sent review status 5 and is waiting for a decision.
  ASSERT_TRUE(testsupport::drainUntil([&] { return window.statuses.size() == 5; }));
  // Shutdown: the bus is closed and the window gone before the worker is
  // dropped, so none of its sends can block the join.
  dispatcher.beginClose();
  window.destroy();
  // Resetting the worker while it waits must end the run and return, and the phone still holds no
  // contact afterwards.
  wizard.reset();
  win::processSentMessages();
  EXPECT_TRUE(world.phone[stContact].records.empty());
}

}  // namespace
}  // namespace synctest
