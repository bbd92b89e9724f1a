// The sync window's pages, lists, progress bars and buttons, driven by reports
// sent from a thread through the bus; its run starts nothing.

#include <QAbstractItemModel>
#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <ctime>

#include "support/ui/SyncWindowFixture.h"

namespace {

// Every window title is this prefix followed by the page's caption. Before any caption is set, the
// suffix is "Sync".
const QString kTitle = QStringLiteral("    Tarvio-Sync - ");

}  // namespace

// Each test gets a main window before opening sync windows, because the run's worker thread goes
// to the main window.
class SyncWindow : public SyncWindowFixture {
 protected:
  void SetUp() override {
    SyncWindowFixture::SetUp();
    makeMain();
  }
};

TEST_F(SyncWindow, OpensOnTheLoadPageWithItsRunStarted) {
  TfrmSync* w = openWindow();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("    Tarvio-Sync - Sync"));
  EXPECT_EQ(w->size(), QSize(954, 511));
  EXPECT_EQ(w->pgSync->currentWidget(), w->tabLoad);
  // runs records each run a window starts, and a new window starts exactly one.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(w->cancelPressed());
  EXPECT_EQ(w->lbError->text(), QStringLiteral("Something wrong ...\r\n\r\nPlease export a log file, and send it to "
                                               "us.\r\n\r\nWe will help you to trouble shooting the issues.\r\n\r\n") +
                                    QString::fromUtf8(kProductSite) + QStringLiteral("/contact-us/"));
  // The run's thread goes to the main window, which joins it once ended.
  EXPECT_TRUE(waitFor([&] { return main->adoptedWorkers() == 0; }));
}

// A run whose link database could not be used says which file and why; any
// other error shows the page's own text.
TEST_F(SyncWindow, ErrorPageNamesTheCauseItIsGiven) {
  // Every error text ends with this tail, which names the contact page of the product site.
  const QString tail = QStringLiteral("Please export a log file, and send it to us.\r\n\r\nWe will help you to "
                                      "trouble shooting the issues.\r\n\r\n") +
                       QString::fromUtf8(kProductSite) + QStringLiteral("/contact-us/");
  const struct {
    int status;
    const char* data;
    QString text;
  } cases[] = {
      {9, R"({"error":"load database failed: /home/k\u00e4/sync.dat: damaged"})",
       QStringLiteral("Something wrong ...\r\n\r\nload database failed: /home/k\u00e4/sync.dat: damaged\r\n\r\n") + tail},
      {9, "null", QStringLiteral("Something wrong ...\r\n\r\n") + tail},
      {14, R"({"outlook":[]})", QStringLiteral("Something wrong ...\r\n\r\n") + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TfrmSync* w = openWindow();
    status(w, c.status, c.data);
    EXPECT_EQ(w->pgSync->currentWidget(), w->tabError);
    EXPECT_EQ(w->lbError->text(), c.text);
    delete w;
  }
}

// Each status, with and without a pressed cancel button: caption, page, tray
// look and answer.
TEST_F(SyncWindow, PageTable) {
  // page is a member pointer, so one table can name the expected page for each status.
  struct Row {
    int status;
    const char* caption;  // nullptr: unchanged
    QWidget* TfrmSync::*page;
    Look look;
    win::LRESULT answer;
  };
  // Statuses 15 and -1 change nothing: no caption is set, and the window stays on the load page
  // with the progress look.
  const Row rows[] = {
      {0, "Initializing...", &TfrmSync::tabLoad, Look::Progress, 101},
      {1, "Loading...", &TfrmSync::tabLoad, Look::Progress, 101},
      {2, "Processing...", &TfrmSync::tabCompare, Look::Progress, 101},
      {3, "Saving changes...", &TfrmSync::tabCommit, Look::Progress, 101},
      {4, "Done", &TfrmSync::tabDone, Look::Still1, 101},
      {5, "Ready", &TfrmSync::tabReview, Look::Still1, 101},
      {6, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {7, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {8, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {9, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {10, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {11, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {12, "Cancelled", &TfrmSync::tabCancelled, Look::Still1, 101},
      {13, "Connection interrupted", &TfrmSync::tabInterrupt, Look::Still1, 101},
      {14, "Error", &TfrmSync::tabError, Look::Still1, 101},
      {15, nullptr, &TfrmSync::tabLoad, Look::Progress, 101},
      {-1, nullptr, &TfrmSync::tabLoad, Look::Progress, 101},
  };
  for (bool cancel : {false, true}) {
    for (Row row : rows) {
      // With Cancel pressed, statuses 1 and 3 answer 103 instead of 101. A review (status 5) shows
      // the Cancelled page instead of the review page.
      if (cancel && (row.status == 1 || row.status == 3)) row.answer = 103;
      if (cancel && row.status == 5) row = {5, "Cancelled", &TfrmSync::tabCancelled, Look::Still1, 101};
      SCOPED_TRACE("status " + std::to_string(row.status) + (cancel ? " after cancel" : ""));
      TfrmSync* w = openWindow();
      if (cancel) w->btnLoadCancel->click();
      // The tray is set to progress before each report, so look() tells whether that report
      // changed it.
      states().setTrayStatus(gsSyncProgress);
      EXPECT_EQ(status(w, row.status, R"({"outlook":[],"android":[]})"), row.answer);
      EXPECT_EQ(w->windowTitle(), row.caption ? kTitle + QString::fromUtf8(row.caption) : kTitle + "Sync");
      QWidget* page = w->*row.page;
      EXPECT_EQ(w->pgSync->currentWidget(), page);
      // Only the current page's tab is visible.
      for (int i = 0; i < w->pgSync->count(); ++i) EXPECT_EQ(w->pgSync->isTabVisible(i), w->pgSync->widget(i) == page);
      EXPECT_EQ(look(), row.look);
      // The Cancel button tells the run; a review that arrives after it tells it once more.
      EXPECT_EQ(runs.back()->cancels.load(), cancel ? (row.status == 5 ? 2 : 1) : 0);
      EXPECT_EQ(runs.back()->saves.load(), 0);
      EXPECT_TRUE(w->updatesEnabled());
      delete w;
    }
  }
}

TEST_F(SyncWindow, ReviewListsGroupByKindInOrderAndSkipUnknownKinds) {
  TfrmSync* w = openWindow();
  // Kinds 4 and -1 are skipped. Within each group, items keep the order in which they arrived.
  status(w, 5, R"({"outlook":[{"synctype":2,"subject":"T1","operation":1},)"
               R"({"synctype":0,"subject":"C1","operation":3},{"synctype":0,"subject":"C2","operation":2},)"
               R"({"synctype":4,"subject":"skip","operation":1},{"synctype":-1,"subject":"skip","operation":1},)"
               R"({"synctype":3,"subject":"N1","operation":5},{"synctype":0,"subject":"C3","operation":1}],)"
               R"("android":[{"synctype":1,"subject":"K\u00e4","operation":1}]})");
  // Groups appear in kind order 0 to 3, named Contacts, Calendars, Tasks and Notes, whatever order
  // the items arrived in.
  EXPECT_EQ(listed(w->lvOutlook), (std::vector<std::string>{"Contacts: C1(3) C2(2) C3(1)", "Tasks: T1(1)", "Notes: N1(5)"}));
  EXPECT_EQ(listed(w->lvAndroid), (std::vector<std::string>{"Calendars: K\xc3\xa4(1)"}));
  EXPECT_EQ(w->lvOutlook->headerItem()->text(0), QStringLiteral("Outlook"));
  EXPECT_EQ(w->lvAndroid->headerItem()->text(0), QStringLiteral("Device"));
  QTreeWidgetItem* contacts = w->lvOutlook->topLevelItem(0);
  for (int i = 0; i < contacts->childCount(); ++i) {
    QTreeWidgetItem* item = contacts->child(i);
    // Each item's icon matches the operation stored under Qt::UserRole, and every item starts
    // checked.
    EXPECT_TRUE(sameIcon(item->icon(0), item->data(0, Qt::UserRole).toInt())) << i;
    EXPECT_EQ(item->checkState(0), Qt::Checked);
  }
  EXPECT_EQ(w->lvOutlook->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(w->lvOutlook->editTriggers(), QAbstractItemView::NoEditTriggers);

  // A later review replaces the lists; a member missing or not an array lists nothing.
  for (const char* data : {R"({"outlook":{"synctype":0},"android":"x"})", R"({})", "null", "[1]"}) {
    SCOPED_TRACE(data);
    status(w, 5, data);
    EXPECT_TRUE(listed(w->lvOutlook).empty());
    EXPECT_TRUE(listed(w->lvAndroid).empty());
  }
}

TEST_F(SyncWindow, ReviewCheckBoxesAreShownCheckedButCannotBeUnchecked) {
  TfrmSync* w = openWindow();
  // Shown so the view has real geometry for the clicks below.
  w->show();
  status(w, 5, R"({"outlook":[{"synctype":0,"subject":"Anna","operation":1}],"android":[]})");
  QTreeWidget* lv = w->lvOutlook;
  QTreeWidgetItem* item = lv->topLevelItem(0)->child(0);
  ASSERT_NE(item, nullptr);
  // The item is not user-checkable, so neither the clicks nor Space below can change its check
  // state.
  EXPECT_FALSE(item->flags() & Qt::ItemIsUserCheckable);
  const QRect rect = lv->visualItemRect(item);
  // Clicks across the start of the row, where the check box is drawn, and Space.
  for (int x = rect.left() + 1; x < rect.left() + 40; x += 3) {
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    ASSERT_EQ(item->checkState(0), Qt::Checked) << "click at " << x;
  }
  lv->setCurrentItem(item);
  QTest::keyClick(lv, Qt::Key_Space);
  EXPECT_EQ(item->checkState(0), Qt::Checked);
}

TEST_F(SyncWindow, LargeReviewIsInsertedOneGroupAtATime) {
  TfrmSync* w = openWindow();
  std::string items;
  // The 50000 items cycle through kinds 0 to 3 and operations 1 to 3.
  const int n = 50000;
  for (int i = 0; i < n; ++i) {
    if (i) items += ",";
    items += R"({"synctype":)" + std::to_string(i % 4) + R"(,"subject":"item )" + std::to_string(i) +
             R"(","operation":)" + std::to_string(1 + i % 3) + "}";
  }
  QSignalSpy inserted(w->lvOutlook->model(), &QAbstractItemModel::rowsInserted);
  status(w, 5, R"({"outlook":[)" + items + R"(],"android":[]})");
  int total = 0;
  for (int g = 0; g < 4; ++g) total += w->lvOutlook->topLevelItem(g)->childCount();
  EXPECT_EQ(total, n);
  // At most one insertion signal per group means each group's children go in as one batch, not one
  // row at a time. Updates are enabled again afterwards.
  EXPECT_LE(inserted.count(), 4);
  EXPECT_TRUE(w->lvOutlook->updatesEnabled());
}

TEST_F(SyncWindow, DonePageShowsTheTimeAndTheResultsWhenThereAreAny) {
  // A fixed locale and zone, so the time reads the same everywhere.
  testsupport::ScopedEnv tz("TZ", std::string("UTC"));
  ::tzset();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TfrmSync* w = openWindow();
  w->show();
  const QString at = QStringLiteral("11/14/23 10:13 PM");  // the clock's 1700000000 s

  // With no results, the text holds only the finish time and both result lists are hidden.
  status(w, 4, R"({"outlook":[],"android":[]})");
  EXPECT_EQ(w->lbDone->text(), QStringLiteral("Sync finished at ") + at);
  EXPECT_FALSE(w->lvDoneOutlook->isVisible());
  EXPECT_FALSE(w->lvDoneAndroid->isVisible());

  status(w, 4, R"({"outlook":[{"synctype":1,"subject":"Dentist","operation":2}],)"
               R"("android":[{"synctype":0,"subject":"Anna","operation":1}]})");
  // With any result, a second line is added and both lists show. Top-level item 1 is the calendar
  // group, so all groups exist even when empty.
  EXPECT_EQ(w->lbDone->text(), QStringLiteral("Sync finished at ") + at + QStringLiteral("\r\nEverything is synced up."));
  EXPECT_TRUE(w->lvDoneOutlook->isVisible());
  EXPECT_TRUE(w->lvDoneAndroid->isVisible());
  EXPECT_EQ(listed(w->lvDoneOutlook), (std::vector<std::string>{"Calendars: Dentist(2)"}));
  EXPECT_EQ(w->lvDoneOutlook->topLevelItem(1)->child(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(listed(w->lvDoneAndroid), (std::vector<std::string>{"Contacts: Anna(1)"}));

  // An operation that could not be saved: marked, unchecked, and named in the text and the legend.
  status(w, 4, R"({"outlook":[{"synctype":1,"subject":"Dentist","operation":4}],)"
               R"("android":[{"synctype":0,"subject":"Anna","operation":1}]})");
  // Operation 4 turns the second line into a warning plus a legend, and marks that item with its
  // icon, unchecked. The other side's item stays checked.
  EXPECT_EQ(w->lbDone->text(), QStringLiteral("Sync finished at ") + at +
                                   QStringLiteral("\r\nSome changes could not be saved; they are marked in the lists."
                                                  "\r\n\r\n+Add    -Delete    *Update    ~Ignored deletion    xNot saved"));
  EXPECT_EQ(listed(w->lvDoneOutlook), (std::vector<std::string>{"Calendars: Dentist(4)"}));
  EXPECT_TRUE(sameIcon(w->lvDoneOutlook->topLevelItem(1)->child(0)->icon(0), 4));
  EXPECT_EQ(w->lvDoneOutlook->topLevelItem(1)->child(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(w->lvDoneAndroid->topLevelItem(0)->child(0)->checkState(0), Qt::Checked);

  // A cancel report stamps the same time on the cancelled page.
  status(w, 12);
  EXPECT_EQ(w->lbCancelled->text(), QStringLiteral("Sync cancelled at ") + at);
  // Restores the default locale for later tests.
  QLocale::setDefault(before);
}

TEST_F(SyncWindow, ProgressBarsAreClampedAndUnknownReportsChangeNothing) {
  TfrmSync* w = openWindow();
  status(w, 1);
  status(w, 3);
  std::vector<QProgressBar*> bars;
  for (auto* b : w->prgLoad) bars.push_back(b);
  for (auto* b : w->prgCommitO) bars.push_back(b);
  for (auto* b : w->prgCommitA) bars.push_back(b);
  // Takes the value and maximum of every bar, to show that an unknown report leaves them all
  // alone.
  auto snapshot = [&] {
    std::vector<std::pair<int, int>> out;
    for (auto* b : bars) out.emplace_back(b->value(), b->maximum());
    return out;
  };
  // Once the load and commit pages have been reached, every bar starts at 0 of 100.
  for (auto* b : bars) EXPECT_EQ(std::make_pair(b->value(), b->maximum()), std::make_pair(0, 100));

  struct Case {
    int type, kind, side;
    int64_t count, max;
    const char* bar;  // nullptr: nothing changes
    int value, maximum;
  };
  // Each case is a report's type, kind, side, count and maximum, then the bar and the values
  // expected. Type 0 drives the load bars and ignores the side, while type 1 picks a commit bar
  // per side (O or A). Counts are clamped to 0..maximum, a maximum of 0 keeps the old one, and
  // 9000000000 is cut to 2147483647.
  const Case cases[] = {
      {0, 0, 0, 5, 0, "prgLoadContact", 5, 100},       // max 0 moves only the position
      {0, 3, 0, 500, 0, "prgLoadNote", 100, 100},      // above the maximum: full
      {0, 1, 1, 8, 5, "prgLoadCalendar", 5, 5},        // the side of a load is not looked at
      {0, 2, 0, -3, 10, "prgLoadTask", 0, 10},         // negative: empty
      {1, 3, 0, 2, 4, "prgCommitNoteO", 2, 4},
      {1, 0, 1, 7, 7, "prgCommitContactA", 7, 7},
      {1, 1, 0, 9000000000, 9000000000, "prgCommitCalendarO", 2147483647, 2147483647},
      {2, 0, 0, 1, 2, nullptr, 0, 0},                  // unknown type
      {0, 4, 0, 1, 2, nullptr, 0, 0},                  // unknown kind
      {1, -1, 0, 1, 2, nullptr, 0, 0},
      {1, 0, 2, 1, 2, nullptr, 0, 0},                  // unknown side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind) + "/" + std::to_string(c.side));
    const auto before = snapshot();
    // Before a cancel, every progress report answers 101, known or not.
    EXPECT_EQ(progress(w, c.type, c.kind, c.side, c.count, c.max), 101);
    if (!c.bar) {
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    auto* bar = w->findChild<QProgressBar*>(QString::fromUtf8(c.bar));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), c.value);
    EXPECT_EQ(bar->maximum(), c.maximum);
  }
  // After a cancel only the load reports of a known kind answer 103.
  w->btnSyncStop->click();
  EXPECT_EQ(progress(w, 0, 1, 0, 1, 2), 103);
  EXPECT_EQ(progress(w, 0, 4, 0, 1, 2), 101);
  EXPECT_EQ(progress(w, 1, 1, 0, 1, 2), 101);
  EXPECT_EQ(send(w, MSG_SYNC_QUERY_CANCEL, ""), 103);
  EXPECT_EQ(send(w, 9, "{}"), 101);
}

TEST_F(SyncWindow, CancelButtonsCancelOnce) {
  // Each cancel button of the load, compare and sync pages is tried, on a window of its own.
  for (auto button : {&TfrmSync::btnLoadCancel, &TfrmSync::btnCompareCancel, &TfrmSync::btnSyncStop}) {
    TfrmSync* w = openWindow();
    QPushButton* b = w->*button;
    SCOPED_TRACE(b->objectName().toStdString());
    // Before the click, the cancel query answers 101.
    EXPECT_EQ(send(w, MSG_SYNC_QUERY_CANCEL, ""), 101);
    b->click();
    // The button is disabled and relabelled, so a second click cannot cancel again.
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->text(), QStringLiteral("Cancelled..."));
    EXPECT_TRUE(w->cancelPressed());
    EXPECT_EQ(send(w, MSG_SYNC_QUERY_CANCEL, ""), 103);
    // The run is told at once too (a transfer in flight ends), once.
    EXPECT_EQ(runs.back()->cancels.load(), 1);
  }
}

TEST_F(SyncWindow, ReviewDecisionReachesTheRunOnce) {
  const char* review = R"({"outlook":[{"synctype":0,"subject":"Anna","operation":1}],"android":[]})";
  {
    TfrmSync* w = openWindow();
    w->show();
    status(w, 5, review);
    EXPECT_EQ(look(), Look::Still1);
    // Continue returns the tray to the progress look and disables both buttons, so the later
    // clicks reach nothing.
    QTest::mouseClick(w->btnConfirmContinue, Qt::LeftButton);
    EXPECT_EQ(look(), Look::Progress);
    EXPECT_FALSE(w->btnConfirmContinue->isEnabled());
    EXPECT_FALSE(w->btnConfirmCancel->isEnabled());
    QTest::mouseClick(w->btnConfirmCancel, Qt::LeftButton);
    QTest::mouseClick(w->btnConfirmContinue, Qt::LeftButton);
    EXPECT_EQ(runs.back()->saves.load(), 1);
    EXPECT_EQ(runs.back()->cancels.load(), 0);
  }
  {
    TfrmSync* w = openWindow();
    w->show();
    status(w, 5, review);
    // Cancel likewise disables both buttons, and the run gets one cancel and no save.
    QTest::mouseClick(w->btnConfirmCancel, Qt::LeftButton);
    EXPECT_FALSE(w->btnConfirmContinue->isEnabled());
    EXPECT_FALSE(w->btnConfirmCancel->isEnabled());
    QTest::mouseClick(w->btnConfirmContinue, Qt::LeftButton);
    QTest::mouseClick(w->btnConfirmCancel, Qt::LeftButton);
    EXPECT_EQ(runs.back()->saves.load(), 0);
    EXPECT_EQ(runs.back()->cancels.load(), 1);
  }
  {
    // Esc presses the review's "&Cancel", once.
    TfrmSync* w = openWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    status(w, 5, review);
    // The second Esc finds the cancel button disabled and adds nothing.
    QTest::keyClick(w, Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->btnConfirmCancel->isEnabled());
    EXPECT_EQ(runs.back()->cancels.load(), 1);
  }
}

TEST_F(SyncWindow, CloseRequestGivesTheRunTheCancelAfterTheHandleIsGone) {
  TfrmSync* w = openWindow();
  QPointer<TfrmSync> alive(w);
  // The first window's handle, checked again at the end after that window is deleted.
  const win::HWND h = w->handle();
  bool windowGoneAtCancel = false;
  // Looked at when the run gets the cancel.
  struct Probe : FakeRun {
    win::HWND h = 0;
    bool* gone = nullptr;
    // Records whether the window's native handle was already destroyed when the run was told to
    // cancel.
    void cancel() override {
      *gone = !win::isWindow(h);
      FakeRun::cancel();
    }
  };
  auto probe = std::make_shared<Probe>();
  probe->h = h;
  probe->gone = &windowGoneAtCancel;
  // The second window's run is the probe, so its cancel is observed.
  context.syncStarter = [&](const TSyncRunStart&) { return probe; };
  QPointer<TfrmSync> w2 = new TfrmSync(context, *main);
  windows.emplace_back(w2);
  // The handle exists only after the window is built, so the probe's handle is set here.
  probe->h = w2->handle();

  // The close request answers 101 and cancels the run once, and only after the handle has been
  // destroyed.
  EXPECT_EQ(TGlobalMessages::sendMsg(w2->handle(), WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, ""), 101);
  EXPECT_EQ(probe->cancels.load(), 1);
  EXPECT_TRUE(windowGoneAtCancel);
  EXPECT_FALSE(w2.isNull());  // freed later, it may be inside one of its own handlers
  // Deferred deletes then free the window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w2.isNull());

  // Freed without a close request: the same.
  delete w;
  // Deleting the first window directly also destroys its handle and cancels its run once.
  EXPECT_FALSE(win::isWindow(h));
  EXPECT_EQ(runs.front()->cancels.load(), 1);
}

TEST_F(SyncWindow, WithoutARunFactoryTheErrorPageShows) {
  // The wizard starter is kept but there is no run factory. Building the window fails during its
  // creation, logs the failure, shows the error page, and hands no worker to the main window.
  context.syncStarter = startSyncWizard;
  context.runFactory = nullptr;
  auto* w = new TfrmSync(context, *main);
  windows.emplace_back(w);
  EXPECT_EQ(w->pgSync->currentWidget(), w->tabError);
  ASSERT_FALSE(linesOf("fSync").empty());
  EXPECT_EQ(linesOf("fSync").back().msg, "FormCreate EXCEPTION: no run factory");
  EXPECT_EQ(main->adoptedWorkers(), 0u);
}
