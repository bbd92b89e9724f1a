// The main window: its start (held reports, "-m"), the new-version prompt and
// the ordered Exit with workers still busy.

#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <atomic>
#include <future>
#include <thread>

#include "support/ui/UiFixture.h"
#include "support/HttpTestServer.h"

using MainWindow = MainFixture;

TEST_F(MainWindow, StartsDisconnectedWithTheTrayAndTheGuidePage) {
  makeMain();
  // The main window starts with this title and width, disconnected, visible and with the tray icon
  // shown.
  EXPECT_EQ(main->windowTitle(), QStringLiteral("    Tarvio-Sync - Disconnected"));
  EXPECT_EQ(main->width(), 954);
  EXPECT_EQ(states().globalState(), gsDisconnected);
  EXPECT_TRUE(states().visible());
  EXPECT_TRUE(tray.visible);
  EXPECT_EQ(tray.toolTip, QStringLiteral("Tarvio-Sync"));
  EXPECT_EQ(main->trayMain().icons(), TTrayList::Status);
  EXPECT_EQ(main->trayMain().iconIndex(), 0);
  // The advanced tab is current while tab 0 carries the connection guide.
  EXPECT_EQ(main->pgMain->currentWidget(), main->tabAdvanced);
  EXPECT_TRUE(main->pgMain->tabText(0).endsWith(QStringLiteral("How to connect the phone to the PC")));

  QStringList entries;
  // Separators are written as "-" so the menu layout can be compared as one list.
  for (QAction* a : main->popTray()->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(entries, (QStringList{"&Restore", "&Minimize to tray", "&Export logs ...", "-", "&About", "&Exit"}));
  EXPECT_FALSE(main->Restore2->isVisible());
  // Messages for the main window go to the dispatcher's handle.
  EXPECT_EQ(TGlobalMessages::mainWindow(), main->dispatcher().handle());
}

TEST_F(MainWindow, StartHiddenWithATrayHost) {
  makeMain({"-m"});
  // Hiding happens after construction, so the test waits for it; with a tray host exactly one
  // balloon is shown.
  ASSERT_TRUE(waitFor([&] { return !states().visible(); }));
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(tray.balloons.size(), 1u);
}

TEST_F(MainWindow, StartMinimisedWithoutATrayHost) {
  tray.available = false;
  makeMain({"-m"});
  ASSERT_TRUE(waitFor([&] { return !states().visible(); }));
  // Without a tray host "-m" minimises the window instead of hiding it.
  EXPECT_TRUE(main->isMinimized());
}

TEST_F(MainWindow, OnlyAnExactFirstArgumentStartsHidden) {
  // Upper-case "-M", "-m" as the second argument and "-m " with a trailing space must all leave
  // the window shown.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-M"}, {"x", "-m"}, {"-m "}}) {
    // Frees the previous window before the next one is made.
    main.reset();
    makeMain(args);
    // A report sent after the main window is complete is served in order, so
    // once it has been handled a start-hidden request would have been too.
    std::atomic<bool> served{false};
    std::thread report([&] {
      TGlobalMessages::sendMainMsg(99, "");
      // Set only after sendMainMsg returns, that is once report 99 has been handled.
      served = true;
    });
    ASSERT_TRUE(waitFor([&] { return served.load(); }));
    report.join();
    EXPECT_TRUE(states().visible());
    EXPECT_TRUE(main->isVisible());
  }
}

TEST_F(MainWindow, SecondInstanceActivationShowsTheProgram) {
  makeMain();
  TMainStateManager::changeWindow(wsHide);
  ASSERT_FALSE(main->isVisible());
  // -1 marks "no answer yet" until the second thread's sendMessage returns.
  std::atomic<win::LRESULT> answer{-1};
  const win::HWND app = main->appWindow();
  // Sent from another thread, as a second instance would send it, so the main loop has to serve
  // it.
  std::thread second([&] { answer = win::sendMessage(app, WM_SHOW_MAIN, 0, 0); });
  ASSERT_TRUE(waitFor([&] { return answer.load() != -1; }));
  second.join();
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(states().visible());
}

TEST_F(MainWindow, NewVersionFromTheUpdateCheckDuringCreation) {
  HttpTestServer server;
  server.reply(200, "99999");
  // Points the update check at the local server, which answers 200 with the body "99999".
  testsupport::ScopedEnv url("TARVIO_UPDATE_URL", server.url("/update.php"));
  // makeMain runs inside the event loop so the update check's reply can arrive; the loop's exit
  // code is returned.
  int loop = runLoop([&] { makeMain(); });

  EXPECT_EQ(loop, 0);
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    Software Update");
  EXPECT_EQ(box.requests[0].text,
            "A new version is available for Tarvio-Sync.\r\n\r\n"
            "Please download and install the latest version from the official website.");
  EXPECT_EQ(box.requests[0].buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(box.requests[0].defaultButton, mbOK);
  ASSERT_EQ(urls.urls.size(), 1u);
  // Exactly one page is opened: the product site with the "?r=a1111" query.
  EXPECT_EQ(urls.urls[0], std::string(kProductSite) + "/?r=a1111");
  EXPECT_TRUE(main->closing());
  // After the prompt the program closes itself, with the window and the tray icon hidden.
  EXPECT_FALSE(main->isVisible());
  EXPECT_FALSE(tray.visible);
}

TEST_F(MainWindow, ExitWhileWorkersLogAndWait) {
  makeMain();
  // Last answers each worker got; both must end as MSG_RESULT_CANCEL once the Exit is under way.
  std::atomic<win::LRESULT> lastA{0}, lastB{0};
  // Count of lines confirmed with MSG_RESULT_OK; line i is counted as i + 1.
  std::atomic<int> okA{0};
  // A logs numbered lines until it is answered 103.
  main->adoptWorker(std::make_unique<TWorkerThread>("test", "A", [&] {
    for (int i = 0;; ++i) {
      TJson line = TJson::object();
      line["level"] = 2;
      line["tag"] = "workerA";
      line["msg"] = std::to_string(i);
      const win::LRESULT r = TGlobalMessages::sendMainMsg(MSG_LOG_APPEND, jsonWrite(line));
      lastA = r;
      // Any answer other than OK ends the worker, so its final line is never counted.
      if (r != MSG_RESULT_OK) return;
      okA = i + 1;
    }
  }));
  // B sends one report after another, so it is nearly always waiting in one.
  main->adoptWorker(std::make_unique<TWorkerThread>("test", "B", [&] {
    for (;;) {
      const win::LRESULT r = TGlobalMessages::sendMainMsg(99, "");
      lastB = r;
      if (r != MSG_RESULT_OK) return;
    }
  }));

  // Waits for at least 20 confirmed lines, then exits from the tray menu; if they never come, no
  // Exit is triggered.
  const int loop = runLoop([&] {
    // Exit once some lines are stored, from the tray menu.
    if (!waitFor([&] { return okA.load() >= 20; })) return;
    main->mniExit2->trigger();
  });

  EXPECT_EQ(loop, 0);
  EXPECT_EQ(lastA.load(), MSG_RESULT_CANCEL);
  EXPECT_EQ(lastB.load(), MSG_RESULT_CANCEL);
  // Stored: exactly the lines answered 101, in order; none after the Exit.
  const auto lines = linesOf("workerA");
  // Every line answered OK was stored and no other was, so the stored count equals okA.
  ASSERT_EQ(static_cast<int>(lines.size()), okA.load());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].msg, std::to_string(i));
  EXPECT_TRUE(main->closing());
  // The Exit frees both managers.
  EXPECT_EQ(main->FMainConnManager, nullptr);
  EXPECT_EQ(main->FMainPrefManager, nullptr);
  // After the Exit every report is dropped.
  std::thread([] { EXPECT_EQ(TGlobalMessages::sendMainMsg(MSG_LOG_APPEND, "{}"), MSG_RESULT_CANCEL); }).join();
}

TEST_F(MainWindow, ExitClosesTheStateWindowAndJoinsItsWorker) {
  std::atomic<bool> stop{false};
  std::atomic<win::LRESULT> workerAnswer{-1};
  // The state window's worker reports to its window until told to stop, as
  // the connection wizard and the sync worker do.
  onMade = [&](TestStateWindow* w) {
    const win::HWND h = w->handle();
    w->onClose = [&] { stop = true; };
    main->adoptWorker(std::make_unique<TWorkerThread>("test", "stateWorker", [&stop, &workerAnswer, h] {
      while (!stop.load()) workerAnswer = TGlobalMessages::sendMsg(h, WM_CONN_MESSAGE, MSG_CONN_STEP, "{}");
    }));
  };
  makeMain();
  // Status 2 brings up exactly one state window, and with it its worker.
  connStatus(2);
  ASSERT_EQ(made.size(), 1u);
  // Makes sure the worker is already reporting before the Exit begins.
  ASSERT_TRUE(waitFor([&] { return workerAnswer.load() != -1; }));

  const int loop = runLoop([&] { main->mniExit2->trigger(); });
  EXPECT_EQ(loop, 0);
  // The window's onClose ran, so the worker could leave its loop and be joined.
  EXPECT_TRUE(stop.load());
  // A window already freed counts as passing; a live one must have had exactly one close request.
  EXPECT_EQ(made[0] ? made[0]->closeRequests : 1, 1);
}

TEST_F(MainWindow, AdoptedWorkerIsJoinedOnceEnded) {
  makeMain();
  std::promise<void> release;
  // The worker blocks on a shared future copied into the lambda until the test releases it.
  main->adoptWorker(std::make_unique<TWorkerThread>("test", "short", [done = release.get_future().share()] { done.wait(); }));
  EXPECT_EQ(main->adoptedWorkers(), 1u);
  release.set_value();
  // Once its function returns, the worker is joined and taken off the list without anything else
  // being asked.
  ASSERT_TRUE(waitFor([&] { return main->adoptedWorkers() == 0; }));
}

TEST_F(MainWindow, PhoneAttachedAtStartIsReportedOnceRegistered) {
  // The phone is plugged in before the main window exists, so its first report arrives while
  // construction is still running.
  plug(aPhone());
  makeMain();
  // The watcher's first report is sent while the main window is being made.
  ASSERT_TRUE(waitFor([&] { return states().globalState() == gsConnecting; }));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->state, gsConnecting);
  // While connecting, the tray icon animates.
  EXPECT_TRUE(main->trayMain().animate());

  // Unplugged: back to the main window.
  plug({});
  // Forces a fresh USB scan after the phone is removed.
  main->FMainConnManager->refreshUSB();
  ASSERT_TRUE(waitFor([&] { return states().globalState() == gsDisconnected; }));
  EXPECT_TRUE(main->isVisible());
  // A window already freed counts as passing; a live one must have had exactly one close request.
  EXPECT_EQ(made[0] ? made[0]->closeRequests : 1, 1);
}

TEST_F(MainWindow, WizardReportReachesTheConnectionManager) {
  makeMain();
  // An empty update is logged by the connection manager but leaves it disconnected.
  TGlobalMessages::sendMainMsg(MSG_WIZARD_UPDATE, "{}");
  const auto lines = linesOf("uMainConnManager");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().msg.find("OnMessageWizardUpdate"), std::string::npos);
  EXPECT_FALSE(main->FMainConnManager->Connected());
  EXPECT_EQ(states().globalState(), gsDisconnected);
}

TEST_F(MainWindow, ExportLogsGoesThroughOneEntryPoint) {
  makeMain();
  main->mniExportlogs->trigger();
  const auto lines = linesOf("fMain");
  ASSERT_FALSE(lines.empty());
  // The tray entry goes through exportLogs, which logs its name and shows the save dialog once.
  EXPECT_EQ(lines.back().msg, "exportLogs");
  EXPECT_EQ(saveDialog.shown, 1);
}
