// The bus served by the Qt event loop: sends from workers, close requests, and a
// log line sent while a modal Qt box is open.

#include <QPushButton>
#include <atomic>
#include <thread>

#include "support/ui/UiFixture.h"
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
