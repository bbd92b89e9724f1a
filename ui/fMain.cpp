#include "ui/fMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "core/uGlobalUtils.h"
#include "outlook/uGlobalOutlook.h"
#include "ui/fAbout.h"
#include "ui/fConn.h"
#include "ui/fHome.h"
#include "ui/fPref.h"
#include "ui/fSync.h"
#include "ui/uIcons.h"
#include "ui/uSaveFileDialog.h"
#include "ui/uUiLook.h"

namespace {

const char* const TAG = "fMain";
constexpr int kClientWidth = 954;
constexpr int kClientHeight = 660;

QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

// The save dialog of one export: an answer that comes back when the export is
// no longer wanted counts as cancelled, so nothing reads what Exit has freed.
class TWantedAnswer : public ISaveFileDialog {
 public:
  TWantedAnswer(ISaveFileDialog& dialog, std::function<bool()> wanted) : FDialog(dialog), FWanted(std::move(wanted)) {}
  bool execute(const TSaveDialogRequest& request, std::string& fileName) override {
    return FDialog.execute(request, fileName) && FWanted();
  }

 private:
  ISaveFileDialog& FDialog;
  std::function<bool()> FWanted;
};

}  // namespace

TfrmMain::TfrmMain(TUiContext& context, QWidget* parent) : QWidget(parent), FContext(context) {
  setObjectName(QStringLiteral("frmMain"));
  if (!FContext.clock) FContext.clock = &Clock::real();
  if (!FContext.trayIcon) {
    FOwnTrayIcon = std::make_unique<TQtTrayIcon>();
    FContext.trayIcon = FOwnTrayIcon.get();
  }
  FReapTimer.setInterval(1000);
  connect(&FReapTimer, &QTimer::timeout, this, [this] { reapWorkers(); });
  buildTrayMenu();
  buildLayout();
  FormCreate();
  centreOnScreen(this);
  // Complete: reports held by the bus since the dispatcher was made go out now.
  FDispatcher.registerAsMainWindow();
}

TfrmMain::~TfrmMain() {
  shutdown();
  finishShutdown(true);
  // Here, not in shutdown: Exit may be chosen inside the handler of the
  // check's own report, which the check waits on.
  uiGuard(TAG, "stopUpdateCheck", [] { TGlobalUtils::stopUpdateCheck(); });
  if (FAppWindow != 0) win::destroyWindow(FAppWindow);
  FMainStateManager.reset();
  FTrayMain.reset();
  if (FOwnTrayIcon) FContext.trayIcon = nullptr;
  if (FOwnDeviceSource) FContext.connectedDeviceJSON = nullptr;
}

void TfrmMain::buildTrayMenu() {
  FPopTray = new QMenu(this);
  FPopTray->setObjectName(QStringLiteral("popTray"));
  auto add = [this](const char* name, const char* text, void (TfrmMain::*slot)()) {
    QAction* a = FPopTray->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromUtf8(name));
    connect(a, &QAction::triggered, this, [this, name, slot] { uiGuard(TAG, name, [&] { (this->*slot)(); }); });
    return a;
  };
  Restore2 = add("Restore2", "&Restore", &TfrmMain::Restore2Click);
  Restore2->setVisible(false);
  Minimizetotray2 = add("Minimizetotray2", "&Minimize to tray", &TfrmMain::Minimizetotray2Click);
  mniExportlogs = add("mniExportlogs", "&Export logs ...", &TfrmMain::mniExportlogsClick);
  FPopTray->addSeparator();
  mniAbout = add("mniAbout", "&About", &TfrmMain::mniAboutClick);
  mniExit2 = add("mniExit2", "&Exit", &TfrmMain::mniExit2Click);
  // The same menu is the context menu of the main and the state windows.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  addActions(FPopTray->actions());
}

void TfrmMain::buildLayout() {
  setWindowTitle(QStringLiteral("    Tarvio-Sync - Disconnected"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(uiFont(19));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  pgMain = new QTabWidget(this);
  pgMain->setObjectName(QStringLiteral("pgMain"));
  pgMain->tabBar()->setFont(uiFont(32));
  outer->addWidget(pgMain);

  tabAdvanced = new QWidget;
  tabAdvanced->setObjectName(QStringLiteral("tabAdvanced"));
  tabAdvanced->setFont(uiFont(19));
  auto* page = new QVBoxLayout(tabAdvanced);
  page->setContentsMargins(20, 16, 20, 16);
  page->setSpacing(14);

  auto* lbAdvancedTitle = makeLabel(QStringLiteral("lbAdvancedTitle"),
                                    QStringLiteral("No need to install any app onto the phone. Just follow these steps to "
                                                   "enable the [USB debugging] option from your phone, and connect it to "
                                                   "the PC."),
                                    tabAdvanced);
  lbAdvancedTitle->setFont(uiFont(24));
  page->addWidget(lbAdvancedTitle);

  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  auto* imgAdvancedPhone = new QLabel(tabAdvanced);
  imgAdvancedPhone->setObjectName(QStringLiteral("imgAdvancedPhone"));
  imgAdvancedPhone->setPixmap(TIcons::phonePicture(QSize(170, 340)));
  imgAdvancedPhone->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  row->addWidget(imgAdvancedPhone, 0, Qt::AlignTop);

  auto* steps = new QVBoxLayout;
  steps->setSpacing(8);
  auto* imgAdvancedGuide = new QLabel(tabAdvanced);
  imgAdvancedGuide->setObjectName(QStringLiteral("imgAdvancedGuide"));
  imgAdvancedGuide->setPixmap(TIcons::guidePicture(QSize(640, 250)));
  steps->addWidget(imgAdvancedGuide);
  steps->addWidget(makeLabel(
      QStringLiteral("lbAdvanced1"),
      QStringLiteral("1. Open the system Settings from your Tarvio device. Open the \"About device\" menu."), tabAdvanced));
  steps->addWidget(
      makeLabel(QStringLiteral("lbAdvanced2"), QStringLiteral("2. Tap 7 times on the \"Build number\"."), tabAdvanced));
  steps->addWidget(makeLabel(QStringLiteral("lbAdvanced3"),
                             QStringLiteral("3. Press [Back], then open the new \"Developer options\" menu."), tabAdvanced));
  steps->addWidget(makeLabel(QStringLiteral("lbAdvanced4"),
                             QStringLiteral("4. Turn \"Developer options\" switch to \"On\" (green color).\n"
                                            "5. Enable the \"USB debugging\" option."),
                             tabAdvanced));
  steps->addStretch(1);
  row->addLayout(steps, 1);
  page->addLayout(row, 1);

  pgMain->addTab(tabAdvanced, QString(22, QLatin1Char(' ')) + QStringLiteral("How to connect the phone to the PC"));
}

void TfrmMain::FormCreate() {
  // 1. The message box's 14 pt font is part of every box request (core).
  // 2. The tray icon with the disconnected look.
  FTrayMain = std::make_unique<TTrayMain>(*FContext.trayIcon, this);
  ITrayIcon& icon = *FContext.trayIcon;
  icon.setToolTip(QStringLiteral("Tarvio-Sync"));
  icon.setContextMenu(FPopTray);
  icon.setOnActivated([this] { uiGuard(TAG, "trayMainDblClick", [&] { trayMainDblClick(); }); });
  FTrayMain->setIcons(TTrayList::Status);
  FTrayMain->setIconIndex(0);
  icon.setVisible(true);

  // 3. The managers, in this order.
  // The connection manager creates the USB watcher, which waits for refreshUSB.
  FMainConnManager = std::make_unique<TMainConnManager>(*FContext.clock);
  FMainPrefManager = std::make_unique<TMainPrefManager>();
  FMainStateManager = std::make_unique<TMainStateManager>(*this, *FTrayMain, *FPopTray, FMainPrefManager.get());
  FMainLogManager = std::make_unique<TMainLogManager>(*FContext.clock);
  plugHandlers();
  // The preferences window takes the connected phone from the connection
  // manager, unless the context brings its own source.
  if (!FContext.connectedDeviceJSON) {
    FOwnDeviceSource = true;
    FContext.connectedDeviceJSON = [this] {
      const auto phone = FMainConnManager ? FMainConnManager->ConnectedAndroidDevice() : std::nullopt;
      return phone ? phone->exportAsJSON() : std::string();
    };
  }
  FMainStateManager->registerWindowCreator(gsPref, [this] { return new TfrmPref(FContext, *FMainPrefManager); });
  // The sync window, which starts the run.
  FMainStateManager->registerWindowCreator(gsSyncProgress, [this] { return new TfrmSync(FContext, *this); });
  registerStateWindows();

  // 4. The application window: a second instance asks through it to show the program.
  FAppWindow = win::createWindow([this](std::uint32_t msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
    uiGuard(TAG, "OnAppMessage", [&] { OnAppMessage(msg); });
    return 0;
  });

  // 5.
  showPage(QStringLiteral("tabAdvanced"));

  // 6. USB detection. The watcher's first report waits in the bus until
  // this window is registered.
  FMainConnManager->refreshUSB();

  // 7. The background update check.
  TGlobalUtils::trackStartUp();

  // 8. "-m": to the tray right after start. The request waits in the bus
  // until this window is registered.
  if (!FContext.arguments.empty() && FContext.arguments.front() == "-m") {
    Clock* clock = FContext.clock;
    adoptWorker(std::make_unique<TWorkerThread>(TAG, "startHidden", [clock] {
      clock->sleepFor(std::chrono::milliseconds(1));
      TMainStateManager::changeWindow(wsHide);
    }));
  }
}

void TfrmMain::plugHandlers() {
  FDispatcher.setHandler(MSG_USB_UPDATE, [this](const std::string& s) {
    if (FMainConnManager) FMainConnManager->OnMessageUsbUpdate(s);
  });
  FDispatcher.setHandler(MSG_WIZARD_UPDATE, [this](const std::string& s) {
    if (FMainConnManager) FMainConnManager->OnMessageWizardUpdate(s);
  });
  TMainStateManager* state = FMainStateManager.get();
  FDispatcher.setHandler(MSG_CONN_UPDATE, [state](const std::string& s) { state->OnMessageConnUpdate(s); });
  FDispatcher.setHandler(MSG_STATE_UPDATE, [state](const std::string& s) { state->OnMessageStateUpdate(s); });
  FDispatcher.setHandler(MSG_WINDOW_UPDATE, [state](const std::string& s) { state->OnMessageWindowUpdate(s); });
  FDispatcher.setHandler(MSG_PREF_DEVICE_SAVE, [this](const std::string& s) {
    if (FMainPrefManager) FMainPrefManager->OnMessagePrefDeviceSave(s);
  });
  FDispatcher.setHandler(MSG_NEW_VERSION, [this](const std::string&) { showNewVersion(); });
  TMainLogManager* log = FMainLogManager.get();
  FDispatcher.setHandler(MSG_LOG_APPEND, [log](const std::string& s) { log->OnMessageLogAppend(s); });
}

void TfrmMain::registerStateWindows() {
  TMainStateManager& states = *FMainStateManager;
  states.registerWindowCreator(gsConnecting, [this]() -> TMessageWindow* { return new TfrmConn(*this); });
  states.registerWindowCreator(gsConnected, [this]() -> TMessageWindow* { return new TfrmHome(*this); });
  states.registerWindowCreator(gsSyncDone, [this]() -> TMessageWindow* { return new TfrmHome(*this); });
}

void TfrmMain::OnAppMessage(std::uint32_t msg) {
  if (msg == WM_SHOW_MAIN) TMainStateManager::changeWindow(wsShow);
}

void TfrmMain::showPage(const QString& name) {
  QWidget* active = pgMain->currentWidget();
  if (active && active->objectName() == name) return;
  for (int i = 0; i < pgMain->count(); ++i) {
    const bool mine = pgMain->widget(i)->objectName() == name;
    pgMain->setTabVisible(i, mine);
    if (mine) pgMain->setCurrentIndex(i);
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (closing()) {
    event->accept();
    return;
  }
  // The title-bar close only hides the program.
  event->ignore();
  uiGuard(TAG, "FormClose", [] { TMainStateManager::changeWindow(wsHide); });
}

void TfrmMain::trayMainDblClick() { TMainStateManager::changeWindow(wsShow); }
void TfrmMain::Restore2Click() { TMainStateManager::changeWindow(wsShow); }
void TfrmMain::Minimizetotray2Click() { TMainStateManager::changeWindow(wsHide); }
void TfrmMain::mniExportlogsClick() { exportLogs(); }

void TfrmMain::exportLogs(const std::function<bool()>& wanted) {
  TMainLogManager::i(TAG, "exportLogs");
  uiGuard(TAG, "exportLogs", [&] {
    if (!FMainLogManager || !FMainPrefManager) return;
    TQtSaveFileDialog qtDialog(this);
    TWantedAnswer dialog(FContext.saveDialog ? *FContext.saveDialog : qtDialog,
                         [this, &wanted] { return !FShutDown && (!wanted || wanted()); });
    TMainConnManager* conn = FMainConnManager.get();
    auto phone = [conn]() -> std::optional<TExportPhone> {
      if (!conn || !conn->Connected()) return std::nullopt;
      const std::optional<TAndroidDevice> device = conn->ConnectedAndroidDevice();
      if (!device) return std::nullopt;
      return TExportPhone{device->exportAsJSON(), device->DeviceInfo_Service().android_deviceid};
    };
    const int bits = FContext.buildBitness;
    const TExportResult result = FMainLogManager->exportLog(dialog, phone, *FMainPrefManager,
                                                            [bits] { return TOutlookConnection::logMapiInfo(bits); });
    if (result.outcome != TExportResult::Failed) return;
    std::string text = "The log file could not be exported.";
    if (!result.fileName.empty()) text += "\r\n\r\n" + result.fileName;
    text += "\r\n" + result.error;
    TGlobalUtils::MyMessageDlg("Export log file", text, {mbOK}, mbOK);
  });
}

void TfrmMain::mniAboutClick() {
  if (FAbout) FAbout->showAboutWindow();
}

void TfrmMain::showNewVersion() {
  TGlobalUtils::MyMessageDlg("Software Update",
                             "A new version is available for Tarvio-Sync.\r\n\r\n"
                             "Please download and install the latest version from the official website.",
                             {mbOK}, mbOK);
  uiGuard(TAG, "showNewVersion", [&] {
    if (FContext.urlOpener)
      FContext.urlOpener->openUrl(std::string(kProductSite) + "/?r=a" +
                                  std::to_string(TGlobalUtils::getBuildInfoAsInteger()));
  });
  mniExit2Click();
}

void TfrmMain::mniExit2Click() {
  if (FShutDown) return;
  shutdown();
  close();
  // Every running loop ends, the modal ones too: the handlers return, and a
  // worker waiting on one of them is answered and can end.
  QCoreApplication::exit(0);
}

void TfrmMain::adoptWorker(std::unique_ptr<TWorkerThread> worker) {
  reapWorkers();
  if (worker) FWorkers.push_back(std::move(worker));
  if (!FWorkers.empty() && !FReapTimer.isActive()) FReapTimer.start();
}

void TfrmMain::reapWorkers() {
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if ((*it)->ended()) {
      (*it)->join();
      it = FWorkers.erase(it);
    } else {
      ++it;
    }
  }
  if (FWorkers.empty()) FReapTimer.stop();
}

void TfrmMain::joinWorkers() {
  // The bus is closed, so a worker's send to the main window answers 103 at
  // once; sends to other windows of this thread are still served here.
  while (!FWorkers.empty()) {
    reapWorkers();
    if (FWorkers.empty()) break;
    win::processSentMessages();
    win::waitSentMessages(std::chrono::milliseconds(10));
  }
}

void TfrmMain::shutdown() {
  if (!FShutDown) {
    FShutDown = true;
    // From here on every WM_MAIN_MESSAGE is answered 103 and dropped.
    FDispatcher.beginClose();
    // The state window closes as on a state change; it tells its worker to stop.
    if (FMainStateManager) uiGuard(TAG, "closeStateWindow", [&] { FMainStateManager->closeCurrentStateWindow(); });
    if (FTrayMain) {
      FTrayMain->setAnimate(false);
      FContext.trayIcon->setVisible(false);
    }
  }
  finishShutdown(false);
}

void TfrmMain::finishShutdown(bool force) {
  if (FShutDownFinished) return;
  // Exit chosen inside a handler that a worker waits on (a box opened while
  // the wizard's or a run's report is handled): that worker cannot end
  // before the handler returns, so the joins wait until then, at the latest
  // until this window goes after the message loop.
  if (!force && win::servingSentMessages() > 0) return;
  FShutDownFinished = true;
  // The watcher and the heartbeat stop and are joined.
  uiGuard(TAG, "shutdown", [&] {
    if (FMainConnManager) FMainConnManager->shutdown();
  });
  joinWorkers();
  // The connection manager goes first, then the preferences manager.
  uiGuard(TAG, "FormDestroy", [&] { FMainConnManager.reset(); });
  if (FMainStateManager) FMainStateManager->setPrefManager(nullptr);
  uiGuard(TAG, "FormDestroy", [&] { FMainPrefManager.reset(); });
}
