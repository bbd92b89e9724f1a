#pragma once
// The main window under test: fakes for the tray host, the message box and
// the URL opener, small state windows made by registered creators, the bus
// served through the Qt event loop, and isolated data folders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/uGlobalUtils.h"
#include "base/uJson.h"
#include "core/uSaveDialog.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"
#include "ui/fMain.h"
#include "ui/uMainStateManager.h"
#include "ui/uMessageWindow.h"
#include "ui/uTray.h"
#include "ui/uUiContext.h"
#include "ui/uUiWakeUp.h"

class FakeTray : public ITrayIcon {
 public:
  bool available = true;
  bool visible = false;
  QString toolTip;
  int iconSets = 0;
  std::vector<std::pair<QString, QString>> balloons;
  std::function<void()> onActivated;

  bool isSystemTrayAvailable() const override { return available; }
  void setToolTip(const QString& hint) override { toolTip = hint; }
  void setIcon(const QIcon&) override { ++iconSets; }
  void setContextMenu(QMenu*) override {}
  void setVisible(bool v) override { visible = v; }
  void showMessage(const QString& title, const QString& text) override { balloons.emplace_back(title, text); }
  void setOnActivated(std::function<void()> f) override { onActivated = std::move(f); }
};

class FakeUrlOpener : public IUrlOpener {
 public:
  std::vector<std::string> urls;
  void openUrl(const std::string& url) override { urls.push_back(url); }
};

// A fake dialog answers at once, or, when modal, runs a nested event loop as
// the real dialogs do (the bus is served in it) until the test answers or
// the application's loops are told to exit. whileOpen runs inside that loop.
class FakeModal {
 public:
  bool modal = false;
  std::function<void()> whileOpen;

 protected:
  void runModal() {
    if (!modal) return;
    QEventLoop loop;
    FLoop = &loop;
    if (whileOpen) QTimer::singleShot(0, &loop, [this] { whileOpen(); });
    loop.exec();
    FLoop = nullptr;
  }
  void close() {
    if (FLoop) FLoop->quit();
  }

 private:
  QEventLoop* FLoop = nullptr;
};

class FakeMessageDialog : public IMessageDialog, public FakeModal {
 public:
  std::vector<TMessageDialogRequest> requests;
  int answer = mrOk;
  int showMessage(const TMessageDialogRequest& request) override {
    requests.push_back(request);
    runModal();
    return answer;
  }
  // The user presses a button of the open box.
  void reply(int modalResult) {
    answer = modalResult;
    close();
  }
};

// The log export's save dialog: answers with `path`, or cancels when it is empty.
class FakeSaveDialog : public ISaveFileDialog, public FakeModal {
 public:
  std::string path;
  int shown = 0;
  bool execute(const TSaveDialogRequest&, std::string& fileName) override {
    ++shown;
    runModal();
    fileName = path;
    return !path.empty();
  }
  // The user chooses a file in the open dialog ("" cancels).
  void reply(const std::string& chosen) {
    path = chosen;
    close();
  }
};

// A state window: remembers its state and the close requests it got; a
// window may ask for a state change while it closes (as the preferences
// window does).
class TestStateWindow : public TMessageWindow {
 public:
  explicit TestStateWindow(TGlobalState s) : TMessageWindow("TestStateWindow"), state(s) {}
  TGlobalState state;
  int closeRequests = 0;
  std::function<void()> onClose;

 protected:
  void OnCloseRequest() override {
    ++closeRequests;
    if (onClose) onClose();
    TMessageWindow::OnCloseRequest();
  }
};

class MainFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The USB watcher reads this file instead of the machine's devices.
    plug({});
    TGlobalUtils::setMessageDialog(&box);
    wakeUp = std::make_unique<TUiWakeUp>();
    context.clock = &clock;
    context.urlOpener = &urls;
    context.trayIcon = &tray;
    context.saveDialog = &saveDialog;
  }

  void TearDown() override {
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wakeUp.reset();
    TGlobalUtils::setMessageDialog(nullptr);
  }

  // Builds the main window and registers a creator for every state window.
  void makeMain(std::vector<std::string> args = {}) {
    context.arguments = std::move(args);
    main = std::make_unique<TfrmMain>(context);
    for (TGlobalState s : {gsConnecting, gsConnected, gsSyncProgress, gsSyncDone, gsPref}) {
      main->FMainStateManager->registerWindowCreator(s, [this, s] {
        auto* w = new TestStateWindow(s);
        made.push_back(w);
        if (onMade) onMade(w);
        return w;
      });
    }
    main->show();
  }

  TMainStateManager& states() { return *main->FMainStateManager; }

  // Rewrites the device tree the USB watcher scans.
  void plug(const std::vector<devices::DeviceNode>& nodes) {
    testsupport::writeFile(treeFile, devices::deviceTreeJson(nodes, false));
  }
  // A phone of a known model with its debug bridge interface.
  static std::vector<devices::DeviceNode> aPhone() {
    return {devices::DeviceNode{"USB\\VID_04E8&PID_6860\\R58M12345AB",
                                {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"}, 0u, 0u, "USB", "usb"},
            devices::DeviceNode{"USB\\VID_04E8&PID_6860&MI_01\\6&1a2b3c4d&0&0001",
                                {"USB\\Class_ff&SubClass_42&Prot_01", "USB\\Class_ff"}, 0u, 0u,
                                "AndroidUsbDeviceClass", "usbfs"}};
  }

  // The reports a worker or a manager would send, here from the UI thread.
  static void connStatus(int code) {
    TJson msg = TJson::object();
    msg["connStatus"] = code;
    TGlobalMessages::sendMainMsg(MSG_CONN_UPDATE, jsonWrite(msg));
  }

  // Runs the Qt event loop until pred holds (false after the long limit,
  // which only turns a hang into a failure).
  template <typename Pred>
  static bool waitFor(Pred pred) {
    return QTest::qWaitFor(pred, static_cast<int>(std::chrono::milliseconds(testsupport::kLongLimit).count()));
  }

  // Runs body inside the application's own loop, as the program does; the
  // loop ends when the program's Exit ends it (or after the long limit, result -1).
  static int runLoop(std::function<void()> body) {
    QTimer::singleShot(0, body);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(std::chrono::milliseconds(testsupport::kLongLimit));
    return QApplication::exec();
  }

  std::vector<TLogEntry> linesOf(const std::string& tag) const {
    std::vector<TLogEntry> out;
    for (const auto& e : main->FMainLogManager->entries())
      if (e.tag == tag) out.push_back(e);
    return out;
  }

  int liveWindows() const {
    int n = 0;
    for (const auto& w : made)
      if (w && w->handle() != 0) ++n;
    return n;
  }

  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv noUpdate{"TARVIO_UPDATE_URL", std::nullopt};
  std::filesystem::path treeFile = env.dir().path() / "devices.json";
  testsupport::ScopedEnv tree{"TARVIO_DEVICE_TREE", treeFile.string()};
  FakeTray tray;
  FakeUrlOpener urls;
  FakeMessageDialog box;
  FakeSaveDialog saveDialog;
  VirtualClock clock;
  TUiContext context;
  std::unique_ptr<TUiWakeUp> wakeUp;
  std::unique_ptr<TfrmMain> main;
  std::vector<QPointer<TestStateWindow>> made;
  std::function<void(TestStateWindow*)> onMade;
};
