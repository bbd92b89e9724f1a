/*
 * Shows the connected phone: model, ROM and system version are filled once at creation, while
 * battery and storage are refreshed every second by a timer. Both read TMainConnManager's current
 * phone, and no phone or no connection shows "Unknown". The device-to-figures step is split into
 * deviceFigures and gigabytes, which take a locale and touch no widget. Sync checks the phone's
 * and the outlook preferences and moves to gsSyncProgress; otherwise the user is told and the
 * window moves to gsPref. A title-bar close only hides the program, and OnCloseRequest stops the
 * timer before freeing the window.
 */
#include "ui/fHome.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "core/uMainPrefManager.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uMainConnManager.h"
#include "ui/fMain.h"
#include "ui/uIcons.h"
#include "ui/uMainStateManager.h"
#include "ui/uUiLook.h"

namespace {

const char* const TAG = "fHome";
constexpr int kClientWidth = 825;
constexpr int kClientHeight = 466;
// One GB here is 2^30 bytes. It is long double so the byte counts keep their precision.
constexpr long double kBytesPerGB = 1073741824.0L;
const QString kUnknown = QStringLiteral("Unknown");

// NaN gives 0; other values are rounded, then clamped to the bar's range. For example, 37.6 gives
// 38, 120 gives 100 and -5 gives 0.
int clampPercent(long double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp<long double>(std::round(v), 0, 100));
}

QLabel* caption(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

template <typename W>
W* named(W* w, const char* name) {
  w->setObjectName(QString::fromUtf8(name));
  return w;
}

// Every gauge runs from 0 to 100 and starts at 0, so clampPercent's results fit it directly.
QProgressBar* bar(const char* name, QWidget* parent) {
  auto* b = named(new QProgressBar(parent), name);
  b->setRange(0, 100);
  b->setValue(0);
  b->setTextVisible(false);
  b->setFixedHeight(22);
  return b;
}

}  // namespace

TfrmHome::TfrmHome(TfrmMain& main, QWidget* parent) : TMessageWindow(TAG, parent), FMain(main) {
  setObjectName(QStringLiteral("frmHome"));
  buildLayout();
  // The timer is a child of the window: it stops and dies with it.
  timerUpdateDeviceStatus = new QTimer(this);
  timerUpdateDeviceStatus->setObjectName(QStringLiteral("timerUpdateDeviceStatus"));
  timerUpdateDeviceStatus->setInterval(1000);
  connect(timerUpdateDeviceStatus, &QTimer::timeout, this,
          [this] { runHandler("timerUpdateDeviceStatusTimer", [&] { timerUpdateDeviceStatusTimer(); }); });
  // FormCreate runs inside runHandler so a throw does not escape the constructor. The timer starts
  // after it, so the first tick follows the first fill.
  runHandler("FormCreate", [&] { FormCreate(); });
  timerUpdateDeviceStatus->start();
  centreOnScreen(this);
}

TfrmHome::~TfrmHome() = default;

void TfrmHome::buildLayout() {
  setWindowTitle(QStringLiteral("    Tarvio-Sync - Ready"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(uiFont(19));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 12, 24, 24);
  pgHome = named(new QTabWidget(this), "pgHome");
  pgHome->tabBar()->setFont(uiFont(32));
  outer->addWidget(pgHome);

  tabHome = named(new QWidget, "tabHome");
  auto* page = new QHBoxLayout(tabHome);
  page->setContentsMargins(20, 16, 20, 16);
  page->setSpacing(24);
  auto* imgPhone = named(new QLabel(tabHome), "imgPhone");
  imgPhone->setPixmap(TIcons::phonePicture(QSize(130, 260)));
  imgPhone->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  page->addWidget(imgPhone, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(14);
  lblModel = named(new QLabel(tabHome), "lblModel");
  lblROMVersion = named(new QLabel(tabHome), "lblROMVersion");
  lblSystemVersion = named(new QLabel(tabHome), "lblSystemVersion");
  prgBattery = bar("prgBattery", tabHome);
  lblBattery = named(new QLabel(tabHome), "lblBattery");
  prgStorage = bar("prgStorage", tabHome);
  lblStorage = named(new QLabel(tabHome), "lblStorage");

  grid->addWidget(caption("Phone model:", tabHome), 0, 0);
  grid->addWidget(lblModel, 0, 1);
  grid->addWidget(caption("ROM version:", tabHome), 1, 0);
  grid->addWidget(lblROMVersion, 1, 1);
  grid->addWidget(caption("System version:", tabHome), 2, 0);
  grid->addWidget(lblSystemVersion, 2, 1);
  // A gauge row: its caption, then the bar with its figure below.
  auto addGauge = [&](int row, const char* text, QProgressBar* gauge, QLabel* figure) {
    grid->addWidget(caption(text, tabHome), row, 0);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(gauge);
    column->addWidget(figure);
    grid->addLayout(column, row, 1);
  };
  addGauge(3, "Battery level:", prgBattery, lblBattery);
  addGauge(4, "Storage usage:", prgStorage, lblStorage);
  // Column 1 takes the spare width, so values and gauges widen while the captions keep their size.
  grid->setColumnStretch(1, 1);
  right->addLayout(grid);
  right->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnPref = named(new QPushButton(QStringLiteral("&Preferences"), tabHome), "btnPref");
  btnSync = named(new QPushButton(QStringLiteral("&Sync now!"), tabHome), "btnSync");
  for (QPushButton* b : {btnPref, btnSync}) b->setMinimumSize(170, 44);
  // Being the default button, Sync is triggered by Enter.
  btnSync->setDefault(true);
  buttons->addWidget(btnPref);
  buttons->addWidget(btnSync);
  right->addLayout(buttons);
  page->addLayout(right, 1);

  pgHome->addTab(tabHome, QStringLiteral("Connected and ready to sync"));
  connect(btnPref, &QPushButton::clicked, this, [this] { runHandler("btnPrefClick", [&] { btnPrefClick(); }); });
  connect(btnSync, &QPushButton::clicked, this, [this] { runHandler("btnSyncClick", [&] { btnSyncClick(); }); });
}

void TfrmHome::FormCreate() {
  TMainConnManager* conn = FMain.FMainConnManager.get();
  // A missing connection manager is treated like no phone.
  std::optional<TAndroidDevice> device = conn ? conn->ConnectedAndroidDevice() : std::nullopt;
  // Not for a state already left while this window was made.
  if (conn && conn->Connected() && device && !closeRequested()) {
    // The phone shows that it is connected; its answer does not matter.
    uiGuard(TAG, "service_setnotification", [&] { device->service_setnotification("Connected", -1); });
  }
  // These three labels are set only here; the timer never refreshes them.
  if (device) {
    const TDeviceInfo_Service& info = device->DeviceInfo_Service();
    lblModel->setText(QString::fromStdString(info.android_version_model));
    lblROMVersion->setText(QString::fromStdString(info.android_version_display));
    lblSystemVersion->setText([&] {
      // The name comes as a string_view, so its size is passed rather than relying on a
      // terminating null.
      const std::string_view name = androidVersionName(info.android_version_sdk_int);
      return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    }());
  } else {
    lblModel->setText(kUnknown);
    lblROMVersion->setText(kUnknown);
    lblSystemVersion->setText(kUnknown);
  }
  // The gauges are filled at once rather than after the first one-second tick.
  updateDeviceStatus();
}

void TfrmHome::timerUpdateDeviceStatusTimer() { updateDeviceStatus(); }

void TfrmHome::updateDeviceStatus() {
  TMainConnManager* conn = FMain.FMainConnManager.get();
  // One copy: the heartbeat publishes the six figures together.
  std::optional<TAndroidDevice> device;
  // A manager that reports no connection leaves device empty, so the gauges show "Unknown".
  if (conn && conn->Connected()) device = conn->ConnectedAndroidDevice();
  showDeviceStatus(device);
}

void TfrmHome::showDeviceStatus(const std::optional<TAndroidDevice>& device) {
  // Without a phone the bars take THomeFigures' default values.
  THomeFigures f;
  if (device) {
    f = deviceFigures(device->DeviceInfo_Service());
  } else {
    f.batteryText = kUnknown;
    f.storageText = kUnknown;
  }
  prgBattery->setValue(f.battery);
  lblBattery->setText(f.batteryText);
  prgStorage->setValue(f.storage);
  lblStorage->setText(f.storageText);
}

QString TfrmHome::gigabytes(long double bytes, const QLocale& locale) {
  QLocale plain = locale;
  // Without group separators, 1234.5 stays "1234.5" in every locale.
  plain.setNumberOptions(QLocale::OmitGroupSeparator);
  // Rounded to two places, then trailing zeros and a bare decimal point are cut. 1610612736 bytes
  // gives "1.50", then "1.5"; 1073741824 gives "1.00", then "1".
  const double gb = static_cast<double>(std::round(bytes / kBytesPerGB * 100.0L) / 100.0L);
  QString s = plain.toString(gb, 'f', 2);
  const QString point = plain.decimalPoint();
  if (s.contains(point)) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(point)) s.chop(point.size());
  }
  return s;
}

THomeFigures TfrmHome::deviceFigures(const TDeviceInfo_Service& info, const QLocale& locale) {
  THomeFigures f;
  // A zero battery voltage is taken as no reading, and the bar keeps its default.
  if (info.battery_voltage != 0) {
    f.battery = clampPercent(info.battery_level);
    // The bar shows the rounded, clamped level, but the text shows battery_level as given, e.g.
    // 87.4 gives bar 87.
    f.batteryText = QStringLiteral("%1%").arg(info.battery_level);
  } else {
    f.batteryText = kUnknown;
  }
  // A zero block count is taken as no reading; it also keeps the percent from dividing by zero.
  if (info.storage_blockCount != 0) {
    // In long double: block counts and sizes are 64-bit, their products are not.
    const long double used = static_cast<long double>(info.storage_used);
    const long double count = static_cast<long double>(info.storage_blockCount);
    const long double size = static_cast<long double>(info.storage_blockSize);
    // For example, 131072 used of 262144 blocks of 4096 bytes gives 50% and "0.5 GB / 1 GB".
    f.storage = clampPercent(used * 100.0L / count);
    f.storageText = gigabytes(used * size, locale) + QStringLiteral(" GB / ") + gigabytes(count * size, locale) +
                    QStringLiteral(" GB");
  } else {
    f.storageText = kUnknown;
  }
  return f;
}

bool TfrmHome::checkPreferences() {
  TMainConnManager* conn = FMain.FMainConnManager.get();
  const std::optional<TAndroidDevice> device = conn ? conn->ConnectedAndroidDevice() : std::nullopt;
  // With no phone, Sync falls through to the preferences path.
  if (!device) {
    TMainLogManager::i(TAG, "btnSyncClick: no connected phone");
    return false;
  }
  const std::string id = device->DeviceInfo_Service().android_deviceid;
  // Without a preferences manager an empty preferences string goes to both checks.
  const std::string prefs = FMain.FMainPrefManager ? FMain.FMainPrefManager->getDevicePrefValues(id) : std::string();
  if (!device->check_pref(prefs)) return false;
  const auto& outlookCheck = FMain.context().outlookCheck;
  // Both the phone's check and the outlook check must pass. The outlook check comes from the main
  // context, or else from TOutlookConnection.
  return outlookCheck ? outlookCheck(prefs) : TOutlookConnection::check_pref(prefs);
}

void TfrmHome::btnSyncClick() {
  TMainLogManager::i(TAG, "Sync button pressed");
  if (checkPreferences()) {
    doSync();
    return;
  }
  // The window hides before the modal dialog.
  hide();
  TGlobalUtils::MyMessageDlg("Preferences", "Please set the preferences first.", {mbOK}, mbOK);
  // If a close was requested while the dialog was open, the preferences state is not entered.
  if (closeRequested()) return;
  doPref();
}

void TfrmHome::btnPrefClick() { doPref(); }

void TfrmHome::doSync() {
  TMainLogManager::i(TAG, "doSync");
  // Unlike doPref, the window is not hidden first.
  TMainStateManager::changeState(gsSyncProgress);
}

void TfrmHome::doPref() {
  TMainLogManager::i(TAG, "doPref");
  hide();
  TMainStateManager::changeState(gsPref);
}

void TfrmHome::closeEvent(QCloseEvent* event) {
  // Only a close started by OnCloseRequest is accepted.
  if (FCloseFree) {
    event->accept();
    return;
  }
  // The title-bar close only hides the program; the window stays.
  event->ignore();
  runHandler("FormClose", [] { TMainStateManager::changeWindow(wsHide); });
}

void TfrmHome::OnCloseRequest() {
  FCloseFree = true;
  // The timer is stopped before closing, so no tick reaches a window being freed.
  timerUpdateDeviceStatus->stop();
  close();
  freeWindow();
}
