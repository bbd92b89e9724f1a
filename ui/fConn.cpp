/*
 * Runs the connection wizard's window. FormCreate starts a TConnWizard with this window's handle.
 * Step reports then arrive as WM_CONN_MESSAGE and pass through OnWindowMessage, OnConnMessage and
 * onConnStep, which shows either the progress page or one page per waiting or failure step in the
 * pgConn stack. Steps 24 and 25 hide the window and send the connected phone to the main window.
 * Every close that frees the window first stops the wizard and hands its join to a worker thread
 * owned by the main window.
 */
#include "ui/fConn.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "core/uMainLogManager.h"
#include "core/uMainPrefManager.h"
#include "outlook/uGlobalOutlook.h"
#include "ui/fMain.h"
#include "ui/uIcons.h"
#include "ui/uMainStateManager.h"
#include "ui/uUiContext.h"
#include "ui/uUiLook.h"
#include "ui/uWorkerThread.h"

namespace {

// Used as the window's name, as the log tag for uiGuard, and as the worker thread's tag in
// releaseWizard.
const char* const TAG = "fConn";
// The client size is fixed in buildLayout, so the pages must fit 954 by 512.
constexpr int kClientWidth = 954;
constexpr int kClientHeight = 512;
// On step 15 this is compared with the connected phone's USB vid to choose tabSamsung over
// tabGeneral.
constexpr int kVendorSamsung = 0x04E8;

// Every row made by addResolveRow shares this hint.
const char* const kResolveHint = "Export a log file to your Windows desktop, and read the guide to resolve this issue.";

// One row per progress step 0 to 10, indexed directly by step. bar is a percent within
// prgConnProgressPrg's 0 to 100 range. pictures is how many of the three phase pictures are
// visible, from 1 to 3.
struct TProgressRow {
  const char* text;
  int bar;
  int pictures;
};

// The progress page of steps 0 to 10: label, bar, phase pictures shown.
const TProgressRow kProgress[] = {
    {"Initializing ...", 5, 1},
    {"Searching for devices ...", 10, 1},
    {"Searching for devices ......", 26, 1},
    {"Connecting to the device ...", 30, 2},
    {"Connecting to the device ...", 35, 2},
    {"Connecting to the device ...", 40, 2},
    {"Connecting to the device ......", 65, 2},
    {"Initializing Tarvio-Sync ...", 75, 3},
    {"Installing Tarvio-Sync app ...", 85, 3},
    {"Connecting to Tarvio-Sync ......", 95, 3},
    {"Connected!", 100, 3},
};

// Texts keep their CR LF pairs; a label shows them as line breaks.
QString labelText(const char* text) {
  // For example, "a\r\n\r\nb" becomes "a\n\nb", which a QLabel shows as a blank line between a and
  // b.
  QString s = QString::fromUtf8(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// Texts wrap and sit at the top left. The object name lets the label be found by name.
QLabel* textLabel(const char* name, const char* text, QWidget* parent) {
  auto* l = new QLabel(labelText(text), parent);
  l->setObjectName(QString::fromUtf8(name));
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

QLabel* picture(const char* name, const QPixmap& pm, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromUtf8(name));
  l->setPixmap(pm);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Precondition: page must come from addPage, whose layout is a QVBoxLayout. The static_cast does
// no check.
QVBoxLayout* pageBody(QWidget* page) { return static_cast<QVBoxLayout*>(page->layout()); }

}  // namespace

// buildLayout must run before FormCreate, because FormCreate calls showConnProgress(0), which uses
// the progress widgets.
TfrmConn::TfrmConn(TfrmMain& main, QWidget* parent) : TMessageWindow(TAG, parent), FMain(main) {
  setObjectName(QStringLiteral("frmConn"));
  buildLayout();
  centreOnScreen(this);
  FormCreate();
}

// FormDestroy releases the wizard if OnCloseRequest has not already done so.
TfrmConn::~TfrmConn() { FormDestroy(); }

// ---------------------------------------------------------------------------
// Layout

void TfrmConn::buildLayout() {
  setWindowTitle(QStringLiteral("    Tarvio-Sync - Connection Wizard"));
  // A fixed-size window whose title bar offers only a close button. closeEvent turns that close
  // into a hide.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(uiFont(19));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 12, 24, 24);
  // pgConn is the stack of every page. buildProgressPage adds its page first, so that page is
  // shown until a step changes it.
  pgConn = new QStackedWidget(this);
  pgConn->setObjectName(QStringLiteral("pgConn"));
  outer->addWidget(pgConn);
  buildProgressPage();
  buildPages();
}

// Every page gets a QVBoxLayout with no margins and its caption label on top. pageBody and every
// later row rely on that layout.
QWidget* TfrmConn::addPage(const char* name, const char* caption) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromUtf8(name));
  auto* body = new QVBoxLayout(page);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(10);
  auto* title = new QLabel(QString::fromUtf8(caption), page);
  // The caption is named after the page, e.g. "tabADBNotFoundCaption".
  title->setObjectName(QString::fromUtf8(name) + QStringLiteral("Caption"));
  title->setFont(uiFont(32));
  title->setWordWrap(true);
  body->addWidget(title);
  // pgConn takes the page as a child, so the page is freed with the window.
  pgConn->addWidget(page);
  return page;
}

// Builds a "Resolve this issue" button beside kResolveHint at the bottom of page. The click runs
// handler through runHandler, labelled with name.
QPushButton* TfrmConn::addResolveRow(QWidget* page, const char* name, void (TfrmConn::*handler)()) {
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* button = new QPushButton(QStringLiteral("Resolve this issue"), page);
  button->setObjectName(QString::fromUtf8(name));
  button->setMinimumSize(220, 44);
  row->addWidget(button, 0, Qt::AlignVCenter);
  // The hint is named after the button, e.g. "btnADBNotFoundHint".
  auto* hint = textLabel((std::string(name) + "Hint").c_str(), kResolveHint, page);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(hint, 1);
  pageBody(page)->addLayout(row);
  // name is kept as a raw pointer. Every caller passes a string literal, so it stays valid for the
  // window's life.
  connect(button, &QPushButton::clicked, this, [this, name, handler] { runHandler(name, [&] { (this->*handler)(); }); });
  return button;
}

void TfrmConn::buildProgressPage() {
  tabConnProgress = addPage("tabConnProgress", "Connecting ...");
  QVBoxLayout* body = pageBody(tabConnProgress);
  auto* phases = new QHBoxLayout;
  phases->setSpacing(40);
  phases->addStretch(1);
  // The three phase pictures stand side by side between two stretches, so the visible ones stay
  // centred.
  imgConnProgressStatus1 = picture("imgConnProgressStatus1", TIcons::logo(150), tabConnProgress);
  imgConnProgressStatus2 = picture("imgConnProgressStatus2", TIcons::phonePicture(QSize(90, 180)), tabConnProgress);
  imgConnProgressStatus3 = picture("imgConnProgressStatus3", TIcons::accountPicture(QStringLiteral("Tarvio-Sync"), 150),
                                   tabConnProgress);
  for (QLabel* l : {imgConnProgressStatus1, imgConnProgressStatus2, imgConnProgressStatus3}) {
    // Every slot is 190 by 200 whatever its pixmap's size, so the row does not jump when a picture
    // appears.
    l->setFixedSize(190, 200);
    phases->addWidget(l);
  }
  phases->addStretch(1);
  // Only the first picture shows at the start, matching rows 0 to 2 of kProgress, where pictures
  // is 1.
  imgConnProgressStatus2->hide();
  imgConnProgressStatus3->hide();
  body->addStretch(1);
  body->addLayout(phases);
  body->addSpacing(20);
  // The label starts empty; showConnProgress fills it.
  lblConnProgressMsg = textLabel("lblConnProgressMsg", "", tabConnProgress);
  lblConnProgressMsg->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  body->addWidget(lblConnProgressMsg);
  prgConnProgressPrg = new QProgressBar(tabConnProgress);
  prgConnProgressPrg->setObjectName(QStringLiteral("prgConnProgressPrg"));
  prgConnProgressPrg->setRange(0, 100);
  prgConnProgressPrg->setTextVisible(false);
  prgConnProgressPrg->setFixedHeight(22);
  body->addWidget(prgConnProgressPrg);
  body->addStretch(1);
}

void TfrmConn::buildPages() {
  // Puts a stretching text label beside a top-aligned picture. The row takes stretch 1, so it
  // fills the page below the caption.
  auto textWithPicture = [](QWidget* page, const char* name, const char* text, const QPixmap& pm) {
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    row->addWidget(textLabel(name, text, page), 1);
    row->addWidget(picture((std::string(name) + "Picture").c_str(), pm, page), 0, Qt::AlignTop);
    pageBody(page)->addLayout(row, 1);
  };
  auto text = [](QWidget* page, const char* name, const char* t) {
    pageBody(page)->addWidget(textLabel(name, t, page), 1);
  };
  // One phone pixmap is shared by the pages that use the 150 by 300 size.
  const QPixmap phone = TIcons::phonePicture(QSize(150, 300));

  tabUSBPendingInstall = addPage("tabUSBPendingInstall", "Installing USB driver");
  textWithPicture(tabUSBPendingInstall, "lblUSBPendingInstall", "Please wait for Windows to install the USB drivers ...",
                  phone);

  tabADBWaitUnauthorized = addPage("tabADBWaitUnauthorized", "Need you to approve this");
  textWithPicture(tabADBWaitUnauthorized, "lblADBWaitUnauthorized",
                  "Please turn on your phone screen, and follow these steps to allow it to connect to the Windows "
                  "PC.\r\n\r\n1. Please tick on the [Always allow this computer].\r\n\r\n2. Click the [OK] button to "
                  "continue.\r\n",
                  phone);

  tabDriverInstallWait = addPage("tabDriverInstallWait", "Installing USB driver");
  textWithPicture(tabDriverInstallWait, "lblDriverInstallWait",
                  "Installing the USB driver ...\r\n\r\n1. Please click the task bar, and enter your Windows "
                  "administrator password to continue install the USB drivers.",
                  phone);

  tabDriverInstallFailed = addPage("tabDriverInstallFailed", "Unable to install the USB driver");
  text(tabDriverInstallFailed, "lblDriverInstallFailed",
       "The installation of the USB driver was cancelled or stopped due to errors.\r\n\r\nAdministrator privileges "
       "are required to install the USB driver.\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nYou can click on the "
       "[Re-install the driver] button to re-install the driver.");
  // btn3 is not made by addResolveRow: it resumes the wizard instead of exporting logs and opening
  // the help page.
  btn3 = new QPushButton(QStringLiteral("Re-install the driver"), tabDriverInstallFailed);
  btn3->setObjectName(QStringLiteral("btn3"));
  btn3->setMinimumSize(260, 44);
  pageBody(tabDriverInstallFailed)->addWidget(btn3, 0, Qt::AlignLeft);
  connect(btn3, &QPushButton::clicked, this, [this] { runHandler("btn3Click", [&] { btn3Click(); }); });

  tabUSBDebugOff = addPage("tabUSBDebugOff", "Please enable the [USB debugging] option from your phone");
  // pgUSBDebugOff is a nested stack of two instruction variants. onConnStep picks one before
  // showing tabUSBDebugOff.
  pgUSBDebugOff = new QStackedWidget(tabUSBDebugOff);
  pgUSBDebugOff->setObjectName(QStringLiteral("pgUSBDebugOff"));
  pageBody(tabUSBDebugOff)->addWidget(pgUSBDebugOff, 1);
  // Builds one variant with the guide picture on the left and four step labels on the right. steps
  // must hold four strings.
  auto inner = [this](const char* name, const char* const steps[4]) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromUtf8(name));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(picture((std::string(name) + "Picture").c_str(), TIcons::guidePicture(QSize(330, 300)), page), 0,
                   Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(8);
    // Labels are named "<name>Step1" to "<name>Step4", e.g. "tabGeneralStep3".
    for (int i = 0; i < 4; ++i)
      col->addWidget(textLabel((std::string(name) + "Step" + std::to_string(i + 1)).c_str(), steps[i], page));
    col->addStretch(1);
    row->addLayout(col, 1);
    pgUSBDebugOff->addWidget(page);
    return page;
  };
  // The fourth entry holds steps 4 and 5, split into two lines by its CR LF.
  static const char* const kGeneral[4] = {
      "1. Open Android settings, scroll to the bottom, open the \"About device\" menu.",
      "2. Tap 7 times on the \"Build number\".", "3. Open the \"Developer options\" menu.",
      "4. Turn on the switch \"Developer options\".\r\n5. Enable the \"USB debugging\" option."};
  static const char* const kSamsung[4] = {
      "1. Open the system Settings from your Tarvio device. Open the \"About device\" menu.",
      "2. Tap 7 times on the \"Build number\".", "3. Press [Back], then open the new \"Developer options\" menu.",
      "4. Turn \"Developer options\" switch to \"On\" (green color).\r\n5. Enable the \"USB debugging\" option."};
  // tabGeneral is added first, so it is the variant shown until step 15 chooses one.
  tabGeneral = inner("tabGeneral", kGeneral);
  tabSamsung = inner("tabSamsung", kSamsung);

  tabUSBWrongDriver = addPage("tabUSBWrongDriver", "USB drivers not installed");
  text(tabUSBWrongDriver, "lblUSBWrongDriver",
       "Before connecting the Android device to the PC, please ensure the [USB debugging] option have been enabled "
       "from the Android settings.\r\n\r\n1. Make sure the [USB debugging] option is turned on from this Android "
       "device.\r\n\r\n2. Please disconnect the Android device from the computer. Then REBOOT then Android device and "
       "try again.\r\n");
  btnUSBWrongDriver = addResolveRow(tabUSBWrongDriver, "btnUSBWrongDriver", &TfrmConn::btnUSBWrongDriverClick);

  tabADBNotFound = addPage("tabADBNotFound", "Connection failed");
  text(tabADBNotFound, "lblADBNotFound",
       "Before connect the Android device to the PC, please ensure the [USB debugging] option have been enabled from "
       "the Android settings.\r\n\r\nMake sure your PC recognizes your Android device as an ADB device. Please use "
       "the USB cable that came with the Android device. You may try to connect the phone to another USB port or "
       "with another USB cable.\r\n");
  btnADBNotFound = addResolveRow(tabADBNotFound, "btnADBNotFound", &TfrmConn::btnADBNotFoundClick);

  tabADBFinalUnauthorized = addPage("tabADBFinalUnauthorized", "Need you to approve this");
  textWithPicture(tabADBFinalUnauthorized, "lblADBFinalUnauthorized",
                  "Please turn on your phone screen, and follow these steps to allow it to connect to the Windows "
                  "PC.\r\n\r\n1. Please tick on the [Always allow this computer].\r\n\r\n2. Click the [OK] button to "
                  "continue.\r\n\r\nThen, disconnect the phone from the USB port, and re-connect it to the PC.",
                  phone);

  tabADBBootLoader = addPage("tabADBBootLoader", "Android device not booted?");
  text(tabADBBootLoader, "lblADBBootLoader", "Please reboot the Android device, then re-connect it to the PC.");

  tabADBDeprecated = addPage("tabADBDeprecated", "Obsoleted Android system version");
  text(tabADBDeprecated, "lblADBDeprecated",
       "Android systems earlier than version 4.0 are not supported.\r\n\r\nPlease upgrade your Android system to "
       "version 4.0 or higher.\r\n\r\nAnd please make sure to exit all the other sync programs from the Windows PC. "
       "Otherwise, they may interrupt the USB connection.\r\n\r\nYou can click on the [Resolve this issue] button to "
       "resolve this issue.");
  btnADBDeprecated = addResolveRow(tabADBDeprecated, "btnADBDeprecated", &TfrmConn::btnADBDeprecatedClick);

  tabADBInterrupted = addPage("tabADBInterrupted", "Connection interrupted");
  text(tabADBInterrupted, "lblADBInterrupted",
       "It seems that the USB connection is interrupted by other Windows programs.\r\n\r\nPlease make sure to exit or "
       "uninstall any other sync software from this Windows PC. Otherwise, they may interrupt the USB "
       "connection.\r\n\r\nPlease reboot the PC and the phone, then try again.\r\n\r\nYou can click on the [Resolve "
       "this issue] button to resolve this issue.");
  btnADBInterrupted = addResolveRow(tabADBInterrupted, "btnADBInterrupted", &TfrmConn::btnADBInterruptedClick);

  tabServiceInstallFailed = addPage("tabServiceInstallFailed", "Unable to install the [Tarvio-Sync] app");
  textWithPicture(tabServiceInstallFailed, "lblServiceInstallFailed",
                  "Please turn on your phone screen.\r\n\r\n1. If you can find this message from your phone, please "
                  "click on the \"ACCEPT\" button from your phone to continue.\r\n\r\n2. Disconnect the phone from "
                  "the USB port, and re-connect again.",
                  TIcons::phonePicture(QSize(110, 220)));
  btnServiceInstallFailed =
      addResolveRow(tabServiceInstallFailed, "btnServiceInstallFailed", &TfrmConn::btnServiceInstallFailedClick);

  tabServiceConnectFailed = addPage("tabServiceConnectFailed", "Unable to connect to the Android device");
  text(tabServiceConnectFailed, "lblServiceConnectFailed",
       "Tarvio-Sync is unable to connect to the Tarvio-Sync app. This issue may caused by the connection is blocked "
       "by the firewall from Windows or the Android device.\r\n\r\nPlease try the following steps to resolve this "
       "issue:\r\n\r\n1. Please make sure to allow [Tarvio-Sync] and the [adb.exe] to pass through the firewall or "
       "anti-virus software, both from the Windows PC and the Android device.\r\n\r\n2. Uninstall the [Tarvio-Sync] "
       "app from the Android settings, then REBOOT the Android device.\r\n");
  btnServiceConnectFailed =
      addResolveRow(tabServiceConnectFailed, "btnServiceConnectFailed", &TfrmConn::btnServiceConnectFailedClick);

  // Shown for step 26; unlike the other failure pages it has no button.
  tabException = addPage("tabException", "Error");
  text(tabException, "lblException",
       "UNKNOWN ERROR\r\n\r\nThis should never happen.\r\n\r\nPlease reboot the Windows PC, and the phone. Then try "
       "again.");
}

// ---------------------------------------------------------------------------
// Life

void TfrmConn::FormCreate() {
  // The list and the phone are reset so nothing from a former run shows. Step 0 then shows
  // "Initializing ..." with the bar at 5 and one picture.
  FAndroidDeviceList.clearList();
  FConnectedAndroidDevice = TAndroidDevice();
  showConnProgress(0);

  TUiContext& ui = FMain.context();
  // The wizard's context is built from the main window's context and preferences manager.
  TConnWizardContext ctx;
  ctx.clock = ui.clock;
  ctx.deviceTree = ui.deviceTree;
  TMainPrefManager* prefs = FMain.FMainPrefManager.get();
  // The preferences manager outlives the wizard: the main window joins the
  // wizard before it frees the manager.
  ctx.prefValues = [prefs](const std::string& id) { return prefs ? prefs->getDevicePrefValues(id) : std::string(); };
  // When the main context gives no outlook check, TOutlookConnection::check_pref is used.
  ctx.outlookCheck = ui.outlookCheck ? ui.outlookCheck : [](const std::string& p) {
    return TOutlookConnection::check_pref(p);
  };
  ctx.driverInstall = ui.driverInstall;
  // The wizard gets this window's handle. Its reports come back here as WM_CONN_MESSAGE.
  FConnWizard = std::make_unique<TConnWizard>(handle(), std::move(ctx));
}

void TfrmConn::FormDestroy() {
  // Each step has its own uiGuard, so a throw in one still lets the others run.
  uiGuard(TAG, "FormDestroy", [&] { releaseWizard(); });
  uiGuard(TAG, "FormDestroy", [&] { FAndroidDeviceList.clearList(); });
  uiGuard(TAG, "FormDestroy", [&] { FConnectedAndroidDevice = TAndroidDevice(); });
}

void TfrmConn::releaseWizard() {
  // OnCloseRequest and then the destructor both call this. The second call finds FConnWizard null
  // and does nothing.
  if (!FConnWizard) return;
  // The wizard is stopped before the hand-off so that the join on the worker thread can end.
  FConnWizard->stop();
  // Joined on a thread of its own, which the main window joins once it has
  // ended: the wizard may still be inside a send this thread is handling.
  std::shared_ptr<TConnWizard> wizard(FConnWizard.release());
  FMain.adoptWorker(std::make_unique<TWorkerThread>(TAG, "ConnWizard", [wizard] { wizard->join(); }));
}

void TfrmConn::OnCloseRequest() {
  // FCloseFree must be set before close(), or closeEvent would ignore the close and only hide the
  // program.
  FCloseFree = true;
  close();
  releaseWizard();
  // freeWindow runs last, after the wizard no longer belongs to this window.
  freeWindow();
}

void TfrmConn::closeEvent(QCloseEvent* event) {
  // Only a close started by OnCloseRequest is accepted.
  if (FCloseFree) {
    event->accept();
    return;
  }
  // The title-bar close only hides the program; the wizard goes on.
  event->ignore();
  runHandler("FormClose", [] { TMainStateManager::changeWindow(wsHide); });
}

// ---------------------------------------------------------------------------
// Step reports

win::LRESULT TfrmConn::OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text) {
  // Messages other than WM_CONN_MESSAGE are ignored, but every message is still answered
  // MSG_RESULT_OK. uiGuard keeps a throw from escaping into the message dispatch.
  if (msg == WM_CONN_MESSAGE) uiGuard(TAG, "OnConnMessage", [&] { OnConnMessage(wParam, text); });
  return MSG_RESULT_OK;
}

void TfrmConn::OnConnMessage(win::WPARAM wParam, const std::string& text) {
  // Only wParam MSG_CONN_STEP carries a step report; other kinds are dropped.
  if (wParam == MSG_CONN_STEP) onConnStep(text);
}

// A report is a JSON object. The device list and the phone are reloaded from every report before
// DeviceConnStatus chooses the page, so step 15 reads the vid that came with it.
void TfrmConn::onConnStep(const std::string& text) {
  TJson doc;
  // Text that is not valid JSON, or not an object, is logged and leaves the page and the device
  // data unchanged.
  if (!jsonParse(text, doc) || !doc.is_object()) {
    TMainLogManager::e(TAG, "OnConnMessage: not a step report, ignored: [" + text + "]");
    return;
  }
  // A member of the wrong kind reads as empty: an empty list, a reset phone.
  FAndroidDeviceList.loadFromJSON(jsonWrite(jsonArr(doc, "AndroidDeviceList")));
  FConnectedAndroidDevice.loadFromJSON(jsonWrite(jsonObj(doc, "ConnectedAndroidDevice")));
  // A report without a status updates the device data but keeps the current page.
  if (!jsonHas(doc, "DeviceConnStatus")) return;
  const int step = jsonInt(doc, "DeviceConnStatus");
  // Steps 0 to 10 are progress, 11 to 23 and 26 are waiting or failure pages, 24 and 25 end the
  // wizard. Any other value, such as -1 or 27, changes nothing.
  switch (step) {
    case 11: showPage(tabUSBPendingInstall); break;
    case 12: showPage(tabADBWaitUnauthorized); break;
    case 13: showPage(tabDriverInstallWait); break;
    case 14: showPage(tabDriverInstallFailed); break;
    case 15:
      // A vid equal to kVendorSamsung shows tabSamsung; any other vid shows tabGeneral.
      pgUSBDebugOff->setCurrentWidget(FConnectedAndroidDevice.DeviceInfo_USB().vid == kVendorSamsung ? tabSamsung
                                                                                                      : tabGeneral);
      showPage(tabUSBDebugOff);
      break;
    case 16: showPage(tabUSBWrongDriver); break;
    case 17: showPage(tabADBNotFound); break;
    case 18: showPage(tabADBFinalUnauthorized); break;
    case 19: showPage(tabADBBootLoader); break;
    case 20: showPage(tabADBDeprecated); break;
    case 21: showPage(tabADBInterrupted); break;
    case 22: showPage(tabServiceInstallFailed); break;
    case 23: showPage(tabServiceConnectFailed); break;
    case 24: onAllDoneConnected(); break;
    case 25: onAllDonePreference(); break;
    case 26: showPage(tabException); break;
    default:
      // For example, step 7 shows "Initializing Tarvio-Sync ..." with the bar at 75 and all three
      // pictures.
      if (step >= 0 && step <= 10) showConnProgress(step);
      break;
  }
}

void TfrmConn::showConnProgress(int step) {
  // The guard keeps step inside kProgress's eleven rows; other values leave the page as it is.
  if (step < 0 || step > 10) return;
  showPage(tabConnProgress);
  const TProgressRow& row = kProgress[step];
  lblConnProgressMsg->setText(QString::fromUtf8(row.text));
  prgConnProgressPrg->setValue(row.bar);
  // For example, step 3 has pictures 2: the first two pictures show and the third is hidden.
  imgConnProgressStatus1->setVisible(true);
  imgConnProgressStatus2->setVisible(row.pictures >= 2);
  imgConnProgressStatus3->setVisible(row.pictures >= 3);
}

QWidget* TfrmConn::currentPage() const { return pgConn->currentWidget(); }

void TfrmConn::showPage(QWidget* page) {
  // A null page is ignored and the current page stays.
  if (page) pgConn->setCurrentWidget(page);
}

void TfrmConn::onAllDoneConnected() {
  // The window hides before the send, because the state manager may close it inside that send.
  hide();
  // 3 tells the main window the phone is connected. onAllDonePreference sends 4 for step 25.
  sendWizardUpdate(3);
}

void TfrmConn::onAllDonePreference() {
  hide();
  sendWizardUpdate(4);
}

void TfrmConn::sendWizardUpdate(int connStatus) {
  TJson msg = TJson::object();
  msg["connStatus"] = connStatus;
  // The phone is exported as JSON text and parsed back, so it nests in the message as an object,
  // not as a string.
  msg["ConnectedAndroidDevice"] = jsonParseObject(FConnectedAndroidDevice.exportAsJSON());
  // The state manager closes this window nested inside this send.
  TGlobalMessages::sendMainMsg(MSG_WIZARD_UPDATE, jsonWrite(msg));
}

// ---------------------------------------------------------------------------
// Buttons

std::string TfrmConn::supportPageUrl(const std::string& anchor) {
  // For example, anchor "ADB" gives kProductSite followed by "/contact-us/#ADB".
  return std::string(kProductSite) + "/contact-us/#" + anchor;
}

void TfrmConn::openSupportPage(const std::string& anchor) {
  IUrlOpener* opener = FMain.context().urlOpener;
  // With no URL opener in the context, nothing is opened.
  if (opener) opener->openUrl(supportPageUrl(anchor));
}

void TfrmConn::helpClick(const char* anchor) {
  // A file chosen after this window was asked to go is not written.
  FMain.exportLogs([this] { return !closeRequested(); });
  // The window may have been asked to close during the export; then the help page is not opened.
  if (closeRequested()) return;
  openSupportPage(anchor);
}

// Each resolve button opens the support page at its own anchor, e.g. this one at "ADB".
void TfrmConn::btnADBNotFoundClick() { helpClick("ADB"); }
void TfrmConn::btnADBDeprecatedClick() { helpClick("Deprecated"); }
void TfrmConn::btnADBInterruptedClick() { helpClick("Interruption"); }
void TfrmConn::btnServiceInstallFailedClick() { helpClick("ServiceInstall"); }
void TfrmConn::btnServiceConnectFailedClick() { helpClick("ServiceStart"); }
void TfrmConn::btnUSBWrongDriverClick() { helpClick("Driver"); }

// FConnWizard is null once releaseWizard has run, so a click after a close does nothing.
void TfrmConn::btn3Click() {
  // The resume is latched by the wizard; once it has ended it changes nothing.
  if (FConnWizard) FConnWizard->resume();
}
