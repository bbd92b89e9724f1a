// The bus served by the Qt event loop: sends from workers, close requests, a
// log line sent while a modal Qt box is open, and the real state windows
// asked to go while one of their boxes is open.

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "platform/mapi/MapiEnv.h"
#include "support/ui/StateWindowFixture.h"
#include "ui/fAbout.h"
#include "ui/fPref.h"
#include "ui/fSync.h"
#include "ui/uMessageBox.h"

namespace {

// A window that answers every message with its wParam + 1 and remembers the thread.
class EchoWindow : public TMessageWindow {
 public:
  EchoWindow() : TMessageWindow("EchoWindow") {}
  std::thread::id servedOn;
  std::string lastText;

 protected:
  win::LRESULT OnWindowMessage(std::uint32_t, win::WPARAM wParam, const std::string& text) override {
    servedOn = std::this_thread::get_id();
    lastText = text;
    if (text == "throw") throw std::runtime_error("boom");
    return static_cast<win::LRESULT>(wParam + 1);
  }
};

// The open message box of the current modal loop, if any.
TMessageBox* openBox() { return qobject_cast<TMessageBox*>(QApplication::activeModalWidget()); }

// A sync run that starts nothing.
class IdleRun : public ISyncRun {
 public:
  void save() override {}
  void cancel() override {}
  bool finished() const override { return true; }
  void join() override {}
};

// Runs f once ready() holds, looking again at each turn of whichever event
// loop runs (a menu's or a dialog's nested one included).
void once(std::function<bool()> ready, std::function<void()> f) {
  QTimer::singleShot(0, [ready = std::move(ready), f = std::move(f)]() mutable {
    if (ready()) {
      f();
      return;
    }
    once(std::move(ready), std::move(f));
  });
}

// The open pop-up menu, if any.
QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Chooses the entry of that object name in the open menu, as a user does
// with the keyboard.
void choose(QMenu* menu, const char* entry) {
  for (QAction* a : menu->actions()) {
    if (a->objectName() != QLatin1String(entry)) continue;
    menu->setActiveAction(a);
    QTest::keyClick(menu, Qt::Key_Return);
    return;
  }
  ADD_FAILURE() << "no menu entry " << entry;
  menu->close();
}

}  // namespace

using Bus = MainFixture;

TEST_F(Bus, WorkerSendReachesAQtWindowThroughTheEventLoop) {
  makeMain();
  EchoWindow w;
  std::atomic<win::LRESULT> answer{-1}, thrown{-1};
  const win::HWND h = w.handle();
  std::thread worker([&] {
    answer = TGlobalMessages::sendMsg(h, WM_SYNC_MESSAGE, 41, "caf\xc3\xa9");
    thrown = TGlobalMessages::sendMsg(h, WM_SYNC_MESSAGE, 1, "throw");
  });
  ASSERT_TRUE(waitFor([&] { return thrown.load() != -1; }));
  worker.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_EQ(w.servedOn, std::this_thread::get_id());
  EXPECT_EQ(w.lastText, "throw");
  EXPECT_EQ(thrown.load(), 0);
  ASSERT_FALSE(linesOf("EchoWindow").empty());
  EXPECT_EQ(linesOf("EchoWindow").back().msg, "windowProc EXCEPTION: boom");
}

TEST_F(Bus, CloseRequestFreesTheWindowLater) {
  makeMain();
  QPointer<EchoWindow> w = new EchoWindow;
  const win::HWND h = w->handle();
  EXPECT_EQ(TGlobalMessages::sendMsg(h, WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, ""), MSG_RESULT_OK);
  EXPECT_FALSE(win::isWindow(h));
  EXPECT_FALSE(w.isNull());  // still there for a handler it may be nested in
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  EXPECT_EQ(TGlobalMessages::sendMsg(h, WM_SYNC_MESSAGE, 1, ""), 0);
}

TEST_F(Bus, LogLineSentWhileTheQtBoxIsOpenIsStoredBeforeItCloses) {
  makeMain();
  TQtMessageDialog qtBox;
  TGlobalUtils::setMessageDialog(&qtBox);
  std::atomic<bool> logged{false};
  std::thread worker;
  bool storedWhileOpen = false;
  QString caption;
  QTimer::singleShot(0, [&] {
    caption = openBox() ? openBox()->windowTitle() : QString();
    worker = std::thread([&] {
      TMainLogManager::i("boxWorker", "while the box is open");
      logged = true;
    });
    storedWhileOpen = waitFor([&] { return logged.load() && !linesOf("boxWorker").empty(); }) && openBox() != nullptr;
    if (openBox()) openBox()->button(mbOK)->click();
  });
  const int result = TGlobalUtils::MyMessageDlg("Title", "line 1\r\nline 2", {mbOK}, mbOK);
  worker.join();
  EXPECT_TRUE(storedWhileOpen);
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(caption, QStringLiteral("    Title"));
}

// The real windows of the main window, each with a box of one of its
// handlers open: the fakes run a nested event loop as the real dialogs do,
// and the phone is lost or Exit is chosen while it runs.
class WindowUnderABox : public StateWindowFixture {
 protected:
  void SetUp() override {
    StateWindowFixture::SetUp();
    // The wizard parks after its first report; the heartbeat checks once.
    context.clock = &stepped;
    box.modal = true;
    saveDialog.modal = true;
    mapi::Environment(noProfiles.path()).writeOutlookInfo(mapi::Environment::standardOutlook());
  }
  void TearDown() override {
    StateWindowFixture::TearDown();
    outlookWithoutProfiles.reset();
  }

  struct Case {
    const char* name;
    void (WindowUnderABox::*open)();  // reaches the state, then opens the box
    const char* caption;              // of the box; "" for the log export's save dialog
  };
  static const Case kCases[];

  // The home window's Sync button, with preferences that do not pass.
  void homeSync() {
    wizardDone(3, aConnectedPhone());
    ASSERT_TRUE(stateWindow<TfrmHome>(gsConnected));
    stateWindow<TfrmHome>(gsConnected)->btnSync->click();
  }
  // "&Save preferences" on the Contacts page with no profile chosen (the
  // box's answer would lead to the General page).
  void prefSave() {
    wizardDone(4, aConnectedPhone());
    pref = stateWindow<TfrmPref>(gsPref);
    ASSERT_TRUE(pref);
    pref->showPage(QStringLiteral("tabContacts"));
    pref->btnSave->click();
  }
  // "Resolve this issue": the log export asks where to save.
  void connResolve() {
    connStatus(2);
    ASSERT_TRUE(stateWindow<TfrmConn>(gsConnecting));
    stateWindow<TfrmConn>(gsConnecting)->btnServiceConnectFailed->click();
  }
  // The preferences window, while it is being made, finds no Outlook profile.
  void prefMadeWithoutOutlook() {
    outlookWithoutProfiles = std::make_unique<testsupport::ScopedEnv>("TARVIO_MAPI_ROOT", noProfiles.str());
    wizardDone(4, aConnectedPhone());
  }

  // Runs a case: the main window with all its real state windows; the event
  // happens while the box is open, then the box is answered.
  void runCase(const Case& c, const std::function<void()>& event) {
    main = std::make_unique<TfrmMain>(context);
    main->show();
    box.requests.clear();
    saveDialog.shown = 0;
    saveDialog.path.clear();
    box.whileOpen = [this, event] {
      event();
      box.reply(mrOk);
    };
    saveDialog.whileOpen = [this, event] {
      event();
      saveDialog.reply(exportFile.string());
    };
    (this->*c.open)();
    expectAnswerIgnored();
    if (*c.caption) {
      ASSERT_EQ(box.requests.size(), 1u);
      EXPECT_EQ(box.requests[0].caption, std::string("    ") + c.caption);
    } else {
      EXPECT_TRUE(box.requests.empty());
      EXPECT_EQ(saveDialog.shown, 1);
    }
  }

  // {"connStatus":1} from another thread, as the USB watcher's report
  // reaches the state manager: served inside the box's loop.
  void losePhone() {
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      TGlobalMessages::sendMainMsg(MSG_CONN_UPDATE, R"({"connStatus":1})");
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    watcher.join();
  }

  // Requests that asked the phone for its accounts so far.
  size_t accountRequests() const {
    size_t n = 0;
    for (const TJson& r : sim.requests())
      if (jsonStr(r, "body").find("getaccounts") != std::string::npos) ++n;
    return n;
  }

  // Once the deferred deletes have run, no state window is left.
  static void expectNoStateWindow() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_EQ(qobject_cast<TMessageWindow*>(w), nullptr) << w->objectName().toStdString();
  }

  // Nothing that follows the box was done with its answer (looked at as the
  // handler returns, while a window it leaves is still there).
  void expectAnswerIgnored() {
    EXPECT_FALSE(std::filesystem::exists(exportFile));
    EXPECT_TRUE(urls.urls.empty());
    if (pref) {
      EXPECT_EQ(pref->currentPageName().toStdString(), "tabContacts");
    }
  }

  void endCase() {
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    outlookWithoutProfiles.reset();
  }

  testsupport::TempDir noProfiles;
  std::unique_ptr<testsupport::ScopedEnv> outlookWithoutProfiles;
  QPointer<TfrmPref> pref;
  std::filesystem::path exportFile = env.dir().path() / "export.log";
};

const WindowUnderABox::Case WindowUnderABox::kCases[] = {
    {"home: preferences first", &WindowUnderABox::homeSync, "Preferences"},
    {"preferences: validation", &WindowUnderABox::prefSave, "General settings"},
    {"connection: log export", &WindowUnderABox::connResolve, ""},
    {"preferences being made: no Outlook", &WindowUnderABox::prefMadeWithoutOutlook, "Microsoft Outlook not found"},
};

TEST_F(WindowUnderABox, PhoneLostWhileTheBoxIsOpen) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t askedBefore = 0;
    runCase(c, [this, &askedBefore] {
      losePhone();
      askedBefore = accountRequests();
    });
    // Nothing, not even a window still being made, asks the lost phone for its accounts.
    EXPECT_EQ(accountRequests(), askedBefore);
    EXPECT_EQ(states().globalState(), gsDisconnected);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->trayMain().icons(), TTrayList::Status);
    EXPECT_EQ(main->trayMain().iconIndex(), 0);
    for (const auto& e : linesOf("fHome")) EXPECT_NE(e.msg, "doPref");
    expectNoStateWindow();
    endCase();
  }
}

TEST_F(WindowUnderABox, ExitFromTheTrayWhileTheBoxIsOpen) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runLoop([&] { runCase(c, [this] { main->mniExit2->trigger(); }); }), 0);
    EXPECT_TRUE(main->closing());
    EXPECT_EQ(main->FMainPrefManager, nullptr);
    EXPECT_EQ(main->adoptedWorkers(), 0u);
    expectNoStateWindow();
    endCase();
  }
}

// The state windows' right-click menu holds the tray's entries. "About" or
// "Export logs ..." chosen there opens a box or a dialog, and the phone is
// lost while it is open: the window goes once the menu has returned.
TEST_F(WindowUnderABox, PhoneLostUnderTheRightClickMenu) {
  context.syncStarter = [](const TSyncRunStart&) { return std::make_shared<IdleRun>(); };
  struct Window {
    const char* name;
    TGlobalState state;
    std::function<void()> reach;
  };
  const Window windows[] = {
      {"home", gsConnected, [] { wizardDone(3, aConnectedPhone()); }},
      {"connection", gsConnecting, [] { connStatus(2); }},
      {"preferences", gsPref, [] { wizardDone(4, aConnectedPhone()); }},
      {"sync", gsSyncProgress,
       [] {
         wizardDone(3, aConnectedPhone());
         TMainStateManager::changeState(gsSyncProgress);
       }},
  };
  for (const Window& w : windows) {
    for (const char* entry : {"mniAbout", "mniExportlogs"}) {
      SCOPED_TRACE(std::string(w.name) + ", " + entry);
      main = std::make_unique<TfrmMain>(context);
      main->show();
      TfrmAbout about;
      main->setAboutWindow(&about);
      w.reach();
      QPointer<QWidget> window = states().stateWindow(w.state);
      ASSERT_TRUE(window);
      window->show();

      const bool aboutBox = std::string(entry) == "mniAbout";
      bool lostWhileOpen = false;
      saveDialog.shown = 0;
      saveDialog.whileOpen = [this, &lostWhileOpen] {
        losePhone();
        lostWhileOpen = true;
        saveDialog.reply("");
      };
      once([] { return openMenu() != nullptr; }, [entry] { choose(openMenu(), entry); });
      if (aboutBox) {
        once([&about] { return QApplication::activeModalWidget() == &about; },
             [this, &about, &lostWhileOpen] {
               losePhone();
               lostWhileOpen = true;
               about.reject();
             });
      }
      const QPoint at(20, 20);
      QContextMenuEvent click(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
      QCoreApplication::sendEvent(window, &click);

      EXPECT_TRUE(lostWhileOpen);
      EXPECT_EQ(saveDialog.shown, aboutBox ? 0 : 1);
      EXPECT_EQ(states().globalState(), gsDisconnected);
      EXPECT_TRUE(main->isVisible());
      expectNoStateWindow();
      main->setAboutWindow(nullptr);
      endCase();
    }
  }
}
