// The bus served by the Qt event loop, the Qt message box and the about window.

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "UiFixture.h"
#include "ui/fAbout.h"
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

TEST(MessageBox, ButtonSetsResultsAndDefault) {
  struct Case {
    TMsgDlgButtons buttons;
    TMsgDlgBtn def;
  };
  const Case cases[] = {{{mbOK}, mbOK},
                        {{mbYes, mbNo}, mbNo},
                        {{mbYes, mbNo, mbCancel}, mbYes},
                        {{mbAbort, mbRetry, mbIgnore}, mbRetry},
                        {{mbOK, mbCancel}, mbCancel}};
  for (const Case& c : cases) {
    for (TMsgDlgBtn pressed : c.buttons) {
      TMessageDialogRequest request;
      request.caption = "    Caption";
      request.text = "first\r\nsecond";
      request.buttons = c.buttons;
      request.defaultButton = c.def;
      TMessageBox box(request);
      EXPECT_EQ(box.windowTitle(), QStringLiteral("    Caption"));
      EXPECT_EQ(box.text(), QStringLiteral("first\nsecond"));
      EXPECT_EQ(box.font().pointSize(), 14);
      for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore}) {
        ASSERT_EQ(box.button(b) != nullptr, c.buttons.count(b) == 1) << b;
        if (box.button(b)) {
          EXPECT_EQ(box.button(b)->isDefault(), b == c.def) << b;
        }
      }
      box.show();
      box.button(pressed)->click();
      EXPECT_EQ(box.modalResult(), modalResultOf(pressed));
      EXPECT_FALSE(box.isVisible());
    }
  }
}

TEST(MessageBox, EscapeAndCloseBoxGiveCancel) {
  TMessageDialogRequest request;
  request.buttons = {mbYes, mbNo};
  request.defaultButton = mbYes;
  {
    TMessageBox box(request);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_EQ(box.modalResult(), mrCancel);
    EXPECT_FALSE(box.isVisible());
  }
  {
    TMessageBox box(request);
    box.show();
    box.close();
    EXPECT_EQ(box.modalResult(), mrCancel);
  }
  {
    TMessageBox box(request);
    box.show();
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.modalResult(), mrYes);
  }
}

using About = MainFixture;

TEST_F(About, ShowsTheVersion) {
  TfrmAbout about;
  EXPECT_EQ(about.lbVersion->text(), QStringLiteral("Version: 1.111"));
  EXPECT_EQ(about.lbProduct->text(), QStringLiteral("TARVIO-SYNC"));
  EXPECT_EQ(about.size(), QSize(505, 638));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("    Tarvio-Sync - About"));
  EXPECT_TRUE(about.btnClose->isDefault());
}

TEST_F(About, AboutTwiceIsOneWindowAndEscOrEnterCloses) {
  makeMain();
  TfrmAbout about;
  main->setAboutWindow(&about);
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    int visibleAbouts = -1;
    QTimer::singleShot(0, [&] {
      // "&About" again while it is open: brought to the front, nothing new.
      main->mniAbout->trigger();
      visibleAbouts = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmAbout*>(w) && w->isVisible()) ++visibleAbouts;
      QTest::keyClick(&about, key);
    });
    main->mniAbout->trigger();
    EXPECT_EQ(visibleAbouts, 1);
    EXPECT_FALSE(about.isVisible());
  }
  main->setAboutWindow(nullptr);
}
