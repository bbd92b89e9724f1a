#pragma once
// The notification-area icon. ITrayIcon is the host's icon (Qt's
// QSystemTrayIcon in the program, a fake in tests); TTrayMain is the program's
// trayMain on top of it: the hint, the pop-up menu, the three image lists and
// the 100 ms animation that the state manager drives.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // False when the desktop has no notification area (e.g. offscreen).
  virtual bool isSystemTrayAvailable() const = 0;
  virtual void setToolTip(const QString& hint) = 0;
  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setContextMenu(QMenu* menu) = 0;
  virtual void setVisible(bool visible) = 0;
  // A balloon without an icon.
  virtual void showMessage(const QString& title, const QString& text) = 0;
  // Called on a click or a double click on the icon.
  virtual void setOnActivated(std::function<void()> onActivated) = 0;
};

// A tray host that shows nothing: for a desktop without a notification area
// and for runs that drive the windows offscreen.
class TNoTrayIcon : public ITrayIcon {
 public:
  bool isSystemTrayAvailable() const override { return false; }
  void setToolTip(const QString&) override {}
  void setIcon(const QIcon&) override {}
  void setContextMenu(QMenu*) override {}
  void setVisible(bool) override {}
  void showMessage(const QString&, const QString&) override {}
  void setOnActivated(std::function<void()>) override {}
};

// The host's tray icon through QSystemTrayIcon.
class TQtTrayIcon : public ITrayIcon {
 public:
  TQtTrayIcon();
  ~TQtTrayIcon() override;
  bool isSystemTrayAvailable() const override;
  void setToolTip(const QString& hint) override;
  void setIcon(const QIcon& icon) override;
  void setContextMenu(QMenu* menu) override;
  void setVisible(bool visible) override;
  void showMessage(const QString& title, const QString& text) override;
  void setOnActivated(std::function<void()> onActivated) override;

 private:
  std::unique_ptr<QSystemTrayIcon> FIcon;
  std::function<void()> FOnActivated;
};

// Which image list the tray icon shows.
enum class TTrayList { Status, Sync, Connect };

class TTrayMain : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAnimateIntervalMs = 100;

  explicit TTrayMain(ITrayIcon& icon, QObject* parent = nullptr);

  ITrayIcon& icon() { return FIcon; }
  const std::vector<QIcon>& imgsTrayStatus() const { return FStatus; }
  const std::vector<QIcon>& imgsTraySync() const { return FSync; }
  const std::vector<QIcon>& imgsTrayConnect() const { return FConnect; }

  // The animation steps through the current list every 100 ms.
  void setAnimate(bool on);
  bool animate() const { return FTimer.isActive(); }
  void setIcons(TTrayList list);
  TTrayList icons() const { return FList; }
  // -1 clears the icon.
  void setIconIndex(int index);
  int iconIndex() const { return FIndex; }

  // One animation step (the timer's tick).
  void step();

 private:
  const std::vector<QIcon>& current() const;
  void apply();

  ITrayIcon& FIcon;
  std::vector<QIcon> FStatus, FSync, FConnect;
  TTrayList FList = TTrayList::Status;
  int FIndex = -1;
  QTimer FTimer;
};
