// The sync window with the real sync worker over the sync tests' in-memory
// adapters: the whole program from the Sync request to the final page, the
// cancels, closes by a state change, the title-bar close and Exit.

// Before any Qt header: the sync headers name variables "slots", a Qt keyword.
#include "support/sync/SyncTestAdapters.h"
// Then Qt.
#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <chrono>

#include "support/ui/SyncWindowFixture.h"

namespace {

using Statuses = std::vector<int>;

// The sync window with a hook that runs after each report it handled.
class HookedSyncWindow : public TfrmSync {
 public:
  using TfrmSync::TfrmSync;
  std::function<void(HookedSyncWindow*, win::WPARAM, const TJson&)> after;

 protected:
  win::LRESULT OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text) override {
    const win::LRESULT r = TfrmSync::OnWindowMessage(msg, wParam, text);
    if (after) after(this, wParam, jsonParseObject(text));
    return r;
  }
};

}  // namespace

class SyncFlow : public SyncWindowFixture {
 protected:
  void SetUp() override {
    SyncWindowFixture::SetUp();
    context.runFactory = &factory;
    context.syncStarter = startSyncWizard;
  }

  // The main window with a hooked sync window for gsSyncProgress.
  void makeHookedMain() {
    makeMain();
    states().registerWindowCreator(gsSyncProgress, [this] {
      auto* w = new HookedSyncWindow(context, *main);
      w->after = [this](HookedSyncWindow* self, win::WPARAM kind, const TJson& payload) {
        if (kind == MSG_SYNC_STATUS) statuses.push_back(jsonInt(payload, "SyncStatus"));
        if (hook) hook(self, kind, payload);
      };
      win = w;
      return w;
    });
    savePrefs();
  }

  // Contacts and calendars both ways, deletions both ways; tasks and notes off.
  static void savePrefs() {
    ASSERT_TRUE(TMainPrefManager::savePrefDeviceValues(
        "DEV1", R"({"general_profile":"Profile","contact_method":0,"contact_delete":3,"calendar_method":0,)"
                R"("calendar_delete":3,"task_method":3,"note_method":3})"));
  }

  // The home window's Sync button.
  void startSync() {
    connStatus(3);
    TMainStateManager::changeState(gsSyncProgress);
    ASSERT_EQ(states().globalState(), gsSyncProgress);
  }

  bool onPage(QWidget* TfrmSync::*page) { return win && win->pgSync->currentWidget() == win.data()->*page; }
  // The run's thread has ended and the main window has joined it.
  bool runJoined() { return main->adoptedWorkers() == 0; }

  // What the two sides hold, per kind.
  std::string sides() const {
    std::string out;
    for (int k = 0; k < 4; ++k)
      out += std::to_string(world.outlook[k].records.size()) + "/" + std::to_string(world.phone[k].records.size()) + " ";
    return out;
  }

  bool workerLogged(const std::string& text) const {
    for (const auto& e : linesOf("uSyncWizard"))
      if (e.msg.find(text) != std::string::npos) return true;
    return false;
  }

  // The fixed time of the fixture's clock as the pages write it.
  QString at() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
  }

  synctest::TWorld world;
  synctest::TTestFactory factory{world};
  QPointer<HookedSyncWindow> win;
  Statuses statuses;
  std::function<void(HookedSyncWindow*, win::WPARAM, const TJson&)> hook;
};

TEST_F(SyncFlow, SaveChangesCommitsAndListsTheResults) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  world.addPhone(stCalendar, "Dentist");
  std::vector<Look> looks;
  hook = [&](HookedSyncWindow*, win::WPARAM kind, const TJson&) {
    if (kind == MSG_SYNC_STATUS) looks.push_back(look());
  };
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabReview); }));
  EXPECT_EQ(listed(win->lvAndroid), (std::vector<std::string>{"Contacts: Anna(1)"}));
  EXPECT_EQ(listed(win->lvOutlook), (std::vector<std::string>{"Calendars: Dentist(1)"}));
  EXPECT_EQ(look(), Look::Still1);

  QTest::mouseClick(win->btnConfirmContinue, Qt::LeftButton);
  EXPECT_EQ(look(), Look::Progress);
  // The review's Cancel, now disabled, never reaches the run.
  QTest::mouseClick(win->btnConfirmCancel, Qt::LeftButton);

  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabDone); }));
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 2, 5, 3, 4}));
  EXPECT_EQ(looks, (std::vector<Look>{Look::Progress, Look::Progress, Look::Progress, Look::Progress, Look::Still1,
                                      Look::Progress, Look::Still1}));
  EXPECT_EQ(win->lbDone->text(), QStringLiteral("Sync finished at ") + at() + QStringLiteral("\r\nEverything is synced up."));
  EXPECT_EQ(listed(win->lvDoneAndroid), (std::vector<std::string>{"Contacts: Anna(1)"}));
  EXPECT_EQ(listed(win->lvDoneOutlook), (std::vector<std::string>{"Calendars: Dentist(1)"}));
  EXPECT_EQ(sides(), "1/1 1/1 0/0 0/0 ");
  EXPECT_EQ(win->windowTitle(), QStringLiteral("    Tarvio-Sync - Done"));
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));

  // "&Close": the program goes to gsSyncDone (the home window); the sync window
  // is closed from inside its own button's handler and freed afterwards.
  QTest::mouseClick(win->btnDoneOK, Qt::LeftButton);
  EXPECT_EQ(states().globalState(), gsSyncDone);
  EXPECT_EQ(made.back()->state, gsSyncDone);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(win.isNull());
}

TEST_F(SyncFlow, AnOperationTheStoreRefusesIsShownAsNotSaved) {
  makeHookedMain();
  world.addPhone(stContact, "Anna");
  world.addPhone(stContact, "Bert");
  world.outlook[stContact].refused = {"Bert"};
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabReview); }));
  QTest::mouseClick(win->btnConfirmContinue, Qt::LeftButton);

  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabDone); }));
  EXPECT_EQ(statuses.back(), 4);
  EXPECT_EQ(factory.notes->texts().back(), "Synced!");
  EXPECT_EQ(win->lbDone->text(), QStringLiteral("Sync finished at ") + at() +
                                     QStringLiteral("\r\nSome changes could not be saved; they are marked in the "
                                                    "lists.\r\n\r\n+Add    -Delete    *Update    ~Ignored deletion"
                                                    "    xNot saved"));
  ASSERT_EQ(listed(win->lvDoneOutlook), (std::vector<std::string>{"Contacts: Anna(1) Bert(4)"}));
  QTreeWidgetItem* contacts = win->lvDoneOutlook->topLevelItem(stContact);
  EXPECT_EQ(contacts->child(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(contacts->child(1)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(sides(), "1/2 0/0 0/0 0/0 ");
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));
}

TEST_F(SyncFlow, CancelOnTheLoadPageEndsOnTheCancelledPage) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  hook = [&](HookedSyncWindow* w, win::WPARAM kind, const TJson& payload) {
    if (kind == MSG_SYNC_STATUS && jsonInt(payload, "SyncStatus") == 1) w->btnLoadCancel->click();
  };
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabCancelled); }));
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 12}));
  EXPECT_EQ(win->lbCancelled->text(), QStringLiteral("Sync cancelled at ") + at());
  EXPECT_FALSE(win->btnLoadCancel->isEnabled());
  EXPECT_EQ(win->btnLoadCancel->text(), QStringLiteral("Cancelled..."));
  EXPECT_EQ(look(), Look::Still1);
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));
  EXPECT_EQ(sides(), "1/0 0/0 0/0 0/0 ");
  EXPECT_EQ(factory.notes->texts().back(), "Sync cancelled");

  // Every final page's "&Close" hands the program back.
  QTest::mouseClick(win->btnCancelledClose, Qt::LeftButton);
  EXPECT_EQ(states().globalState(), gsSyncDone);
}

TEST_F(SyncFlow, CancelOnTheComparePageShowsNoReviewAndCommitsNothing) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  world.addPhone(stContact, "Bert");
  hook = [&](HookedSyncWindow* w, win::WPARAM kind, const TJson& payload) {
    if (kind == MSG_SYNC_STATUS && jsonInt(payload, "SyncStatus") == 2) w->btnCompareCancel->click();
  };
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabCancelled) && runJoined(); }));
  // The review arrived after the cancel: the Cancelled page instead, and the
  // run ended without committing.
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 2, 5, 12}));
  EXPECT_TRUE(listed(win->lvOutlook).empty());
  EXPECT_TRUE(listed(win->lvAndroid).empty());
  EXPECT_EQ(win->lbCancelled->text(), QStringLiteral("Sync cancelled at ") + at());
  EXPECT_EQ(look(), Look::Still1);
  EXPECT_EQ(sides(), "1/1 0/0 0/0 0/0 ");
  EXPECT_FALSE(workerLogged("updateUI: Commit"));
}

TEST_F(SyncFlow, ReviewCancelCommitsNothing) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabReview); }));
  QTest::mouseClick(win->btnConfirmCancel, Qt::LeftButton);
  QTest::mouseClick(win->btnConfirmContinue, Qt::LeftButton);  // disabled: never reaches the run
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabCancelled) && runJoined(); }));
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 2, 5, 12}));
  EXPECT_EQ(sides(), "1/0 0/0 0/0 0/0 ");
  EXPECT_EQ(look(), Look::Still1);
}

TEST_F(SyncFlow, StateChangeDuringTheLoadClosesTheWindowAndEndsTheRun) {
  makeHookedMain();
  for (const char* name : {"Anna", "Bert", "Carl"}) world.addOutlook(stContact, name);
  // The phone is lost while the first load report is being shown.
  hook = [&](HookedSyncWindow*, win::WPARAM kind, const TJson&) {
    if (kind == MSG_SYNC_PROGRESS && states().globalState() == gsSyncProgress) connStatus(1);
  };
  startSync();
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));
  EXPECT_EQ(states().globalState(), gsDisconnected);
  EXPECT_EQ(statuses, (Statuses{0, 0, 1}));
  EXPECT_TRUE(workerLogged("UIHandle not found"));
  EXPECT_EQ(sides(), "3/0 0/0 0/0 0/0 ");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(win.isNull());
}

TEST_F(SyncFlow, StateChangeDuringTheReviewWaitEndsTheRunWithoutCommitting) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  startSync();
  ASSERT_TRUE(waitFor([&] { return onPage(&TfrmSync::tabReview); }));
  connStatus(1);
  EXPECT_EQ(states().globalState(), gsDisconnected);
  // The run gets the cancel with the close, finds the window gone and ends.
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 2, 5}));
  EXPECT_TRUE(workerLogged("UIHandle not found"));
  EXPECT_FALSE(workerLogged("updateUI: Cancelled"));
  EXPECT_EQ(sides(), "1/0 0/0 0/0 0/0 ");
}

TEST_F(SyncFlow, TitleBarCloseHidesTheProgramAndTheRunGoesOn) {
  // The main window's own sync window, as the program registers it.
  main = std::make_unique<TfrmMain>(context);
  main->FMainStateManager->registerWindowCreator(gsConnected, [this] {
    auto* w = new TestStateWindow(gsConnected);
    made.push_back(w);
    return w;
  });
  main->show();
  savePrefs();
  startSync();
  auto* w = qobject_cast<TfrmSync*>(states().stateWindow(gsSyncProgress));
  ASSERT_NE(w, nullptr);
  QPointer<TfrmSync> alive(w);
  EXPECT_TRUE(w->isVisible());

  w->close();
  EXPECT_FALSE(states().visible());
  EXPECT_FALSE(w->isVisible());
  ASSERT_TRUE(waitFor([&] { return alive && w->pgSync->currentWidget() == w->tabDone; }));
  EXPECT_EQ(w->lbDone->text(), QStringLiteral("Sync finished at ") + at());
  EXPECT_EQ(states().globalState(), gsSyncProgress);
  EXPECT_NE(w->handle(), 0u);

  // Shown again with the program.
  TMainStateManager::changeWindow(wsShow);
  EXPECT_TRUE(w->isVisible());
  ASSERT_TRUE(waitFor([&] { return runJoined(); }));
}

TEST_F(SyncFlow, ExitDuringTheReviewWaitEndsTheProgramInOrder) {
  makeHookedMain();
  world.addOutlook(stContact, "Anna");
  startSync();
  const int loop = runLoop([&] {
    if (!waitFor([&] { return onPage(&TfrmSync::tabReview); })) return;
    main->mniExit2->trigger();
  });
  EXPECT_EQ(loop, 0);
  EXPECT_TRUE(main->closing());
  EXPECT_EQ(main->adoptedWorkers(), 0u);
  EXPECT_EQ(statuses, (Statuses{0, 0, 1, 2, 5}));
  EXPECT_EQ(sides(), "1/0 0/0 0/0 0/0 ");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(win.isNull());
}
