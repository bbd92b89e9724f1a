/*
 * TQtTrayIcon forwards each tray call to a QSystemTrayIcon it owns and turns clicks into the
 * activation callback. TTrayMain holds the three image lists, which list and index are shown, and
 * a timer whose ticks call step. Every change of list or index ends in apply, which sets the icon
 * from the current list.
 */
#include "ui/uTray.h"

#include <QSystemTrayIcon>

#include "ui/uIcons.h"

TQtTrayIcon::TQtTrayIcon() : FIcon(std::make_unique<QSystemTrayIcon>()) {
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    // Context-menu and middle clicks are ignored, and nothing is called while no callback is set.
    if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && FOnActivated) FOnActivated();
  });
}

TQtTrayIcon::~TQtTrayIcon() = default;

bool TQtTrayIcon::isSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }
void TQtTrayIcon::setToolTip(const QString& hint) { FIcon->setToolTip(hint); }
void TQtTrayIcon::setIcon(const QIcon& icon) { FIcon->setIcon(icon); }
void TQtTrayIcon::setContextMenu(QMenu* menu) { FIcon->setContextMenu(menu); }
void TQtTrayIcon::setVisible(bool visible) { FIcon->setVisible(visible); }
void TQtTrayIcon::showMessage(const QString& title, const QString& text) {
  FIcon->showMessage(title, text, QSystemTrayIcon::NoIcon);
}
void TQtTrayIcon::setOnActivated(std::function<void()> onActivated) { FOnActivated = std::move(onActivated); }

TTrayMain::TTrayMain(ITrayIcon& icon, QObject* parent)
    : QObject(parent),
      FIcon(icon),
      FStatus(TIcons::trayStatusList()),
      FSync(TIcons::traySyncFrames()),
      FConnect(TIcons::trayConnectFrames()) {
  FTimer.setInterval(kAnimateIntervalMs);
  connect(&FTimer, &QTimer::timeout, this, &TTrayMain::step);
}

const std::vector<QIcon>& TTrayMain::current() const {
  switch (FList) {
    case TTrayList::Sync: return FSync;
    case TTrayList::Connect: return FConnect;
    case TTrayList::Status: break;
  }
  return FStatus;
}

void TTrayMain::apply() {
  const auto& list = current();
  // An index outside the list, -1 included, shows an empty icon. The same happens after switching
  // to a shorter list while the index is past its end.
  if (FIndex >= 0 && FIndex < static_cast<int>(list.size())) FIcon.setIcon(list[FIndex]);
  else FIcon.setIcon(QIcon());
}

void TTrayMain::setAnimate(bool on) {
  if (on) FTimer.start();
  else FTimer.stop();
}

void TTrayMain::setIcons(TTrayList list) {
  FList = list;
  apply();
}

void TTrayMain::setIconIndex(int index) {
  FIndex = index;
  apply();
}

void TTrayMain::step() {
  const int n = static_cast<int>(current().size());
  // An empty list leaves both the index and the icon as they are.
  if (n == 0) return;
  // Wraps round: with 4 frames, index 3 steps to 0, and from -1 the first tick shows frame 0.
  FIndex = (FIndex + 1) % n;
  apply();
}
