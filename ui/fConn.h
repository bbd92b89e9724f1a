#pragma once
// The connection window: the window of the state gsConnecting. It starts the
// connection wizard, shows the progress page for the wizard's normal road and
// one page for each waiting or failure step, and at the wizard's end hands
// the connected phone to the main window (bus kind 12).
//
// The wizard thread is never joined here: at its final steps it waits on the
// very send this window is handling. On any close that frees the window the
// wizard is stopped and its thread handed to the main window to be joined.

#include <QString>
#include <memory>
#include <string>

#include "phone/uConnWizard.h"
#include "phone/uGlobalDevice.h"
#include "ui/uMessageWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TfrmMain;

class TfrmConn : public TMessageWindow {
  Q_OBJECT
 public:
  // The main window gives the preferences manager, the context and the
  // joining of the wizard thread; it outlives this window.
  explicit TfrmConn(TfrmMain& main, QWidget* parent = nullptr);
  ~TfrmConn() override;

  // The support page's address for an anchor.
  static std::string supportPageUrl(const std::string& anchor);

  // The page shown now.
  QWidget* currentPage() const;
  void showPage(QWidget* page);
  void showConnProgress(int step);
  void openSupportPage(const std::string& anchor);

  const TAndroidDeviceList& androidDeviceList() const { return FAndroidDeviceList; }
  const TAndroidDevice& connectedAndroidDevice() const { return FConnectedAndroidDevice; }
  // Null once the wizard went to the main window.
  TConnWizard* connWizard() const { return FConnWizard.get(); }

  // "Resolve this issue": the log export, then the help page.
  void btnADBNotFoundClick();
  void btnADBDeprecatedClick();
  void btnADBInterruptedClick();
  void btnServiceInstallFailedClick();
  void btnServiceConnectFailedClick();
  void btnUSBWrongDriverClick();
  // "Re-install the driver".
  void btn3Click();

  QStackedWidget* pgConn = nullptr;
  QWidget* tabConnProgress = nullptr;
  QLabel* imgConnProgressStatus1 = nullptr;
  QLabel* imgConnProgressStatus2 = nullptr;
  QLabel* imgConnProgressStatus3 = nullptr;
  QLabel* lblConnProgressMsg = nullptr;
  QProgressBar* prgConnProgressPrg = nullptr;
  QWidget* tabUSBPendingInstall = nullptr;
  QWidget* tabADBWaitUnauthorized = nullptr;
  QWidget* tabDriverInstallWait = nullptr;
  QWidget* tabDriverInstallFailed = nullptr;
  QWidget* tabUSBDebugOff = nullptr;
  QStackedWidget* pgUSBDebugOff = nullptr;
  QWidget* tabGeneral = nullptr;
  QWidget* tabSamsung = nullptr;
  QWidget* tabUSBWrongDriver = nullptr;
  QWidget* tabADBNotFound = nullptr;
  QWidget* tabADBFinalUnauthorized = nullptr;
  QWidget* tabADBBootLoader = nullptr;
  QWidget* tabADBDeprecated = nullptr;
  QWidget* tabADBInterrupted = nullptr;
  QWidget* tabServiceInstallFailed = nullptr;
  QWidget* tabServiceConnectFailed = nullptr;
  QWidget* tabException = nullptr;
  QPushButton* btn3 = nullptr;
  QPushButton* btnADBNotFound = nullptr;
  QPushButton* btnADBDeprecated = nullptr;
  QPushButton* btnADBInterrupted = nullptr;
  QPushButton* btnServiceInstallFailed = nullptr;
  QPushButton* btnServiceConnectFailed = nullptr;
  QPushButton* btnUSBWrongDriver = nullptr;

 protected:
  // OnConnMessage: WM_CONN_MESSAGE, always answered 101.
  win::LRESULT OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text) override;
  void OnCloseRequest() override;                // OnCloseMessage
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void buildLayout();
  void buildProgressPage();
  void buildPages();
  // A page with its title; added to pgConn (or to parent when given).
  QWidget* addPage(const char* name, const char* caption);
  QPushButton* addResolveRow(QWidget* page, const char* name, void (TfrmConn::*handler)());
  void FormCreate();
  void FormDestroy();
  void OnConnMessage(win::WPARAM wParam, const std::string& text);
  void onConnStep(const std::string& text);
  void onAllDoneConnected();
  void onAllDonePreference();
  void sendWizardUpdate(int connStatus);
  void helpClick(const char* anchor);
  // Stops the wizard and hands its thread to the main window.
  void releaseWizard();

  TfrmMain& FMain;
  bool FCloseFree = false;
  std::unique_ptr<TConnWizard> FConnWizard;
  TAndroidDeviceList FAndroidDeviceList;
  TAndroidDevice FConnectedAndroidDevice;
};
