#pragma once
// The home window: the window of the states gsConnected and gsSyncDone. It
// shows the connected phone's model, system, battery and storage, refreshed
// every second, and leads on to the preferences or a sync. Its own buttons
// never close it: they change the state, and the state manager closes it.

#include <QLocale>
#include <QString>
#include <QTimer>
#include <optional>

#include "phone/uGlobalDevice.h"
#include "ui/uMessageWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TfrmMain;

// The battery and storage figures as the window shows them: bars clamped to
// 0-100, "Unknown" where the phone gave no figure.
struct THomeFigures {
  int battery = 0;
  QString batteryText;
  int storage = 0;
  QString storageText;
};

class TfrmHome : public TMessageWindow {
  Q_OBJECT
 public:
  // The main window gives the connection, preferences and state managers and
  // the context; it outlives this window.
  explicit TfrmHome(TfrmMain& main, QWidget* parent = nullptr);
  ~TfrmHome() override;

  // Battery and storage of a service record; sizes in GB with "0.##" in the locale.
  static THomeFigures deviceFigures(const TDeviceInfo_Service& info, const QLocale& locale = QLocale());
  // A size in bytes as GB with at most two decimals, no trailing zeros.
  static QString gigabytes(long double bytes, const QLocale& locale);

  // Shows the figures of a phone record (none: "Unknown").
  void showDeviceStatus(const std::optional<TAndroidDevice>& device);

  void btnSyncClick();
  void btnPrefClick();

  QTabWidget* pgHome = nullptr;
  QWidget* tabHome = nullptr;
  QLabel* lblModel = nullptr;
  QLabel* lblROMVersion = nullptr;
  QLabel* lblSystemVersion = nullptr;
  QProgressBar* prgBattery = nullptr;
  QLabel* lblBattery = nullptr;
  QProgressBar* prgStorage = nullptr;
  QLabel* lblStorage = nullptr;
  QPushButton* btnPref = nullptr;
  QPushButton* btnSync = nullptr;
  QTimer* timerUpdateDeviceStatus = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void OnCloseRequest() override;                // OnCloseMessage

 private:
  void buildLayout();
  void FormCreate();
  void updateDeviceStatus();
  void timerUpdateDeviceStatusTimer();
  void doSync();
  void doPref();
  bool checkPreferences();

  TfrmMain& FMain;
  bool FCloseFree = false;
};
