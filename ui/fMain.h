#pragma once
// The main window: owner of the program-wide managers, receiver of every
// WM_MAIN_MESSAGE through its dispatcher, carrier of the tray icon and its
// menu, and the window of the state gsDisconnected (how to connect a phone).
// Its title-bar close only hides the program; the tray menu's Exit and the
// new-version prompt end it.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "core/uMainPrefManager.h"
#include "phone/uMainConnManager.h"
#include "ui/uMainStateManager.h"
#include "ui/uTray.h"
#include "ui/uUiContext.h"
#include "ui/uWorkerThread.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class TfrmAbout;

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  // The context (clock, URL opener, tray host, arguments) must outlive the
  // window; without a tray host or clock the window uses Qt's tray and the real clock.
  explicit TfrmMain(TUiContext& context, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The managers, created in this order and passed on to the windows.
  std::unique_ptr<TMainConnManager> FMainConnManager;
  std::unique_ptr<TMainPrefManager> FMainPrefManager;
  std::unique_ptr<TMainStateManager> FMainStateManager;
  std::unique_ptr<TMainLogManager> FMainLogManager;

  TMainDispatcher& dispatcher() { return FDispatcher; }
  TTrayMain& trayMain() { return *FTrayMain; }
  QMenu* popTray() const { return FPopTray; }
  // The window that receives WM_SHOW_MAIN from a second instance.
  win::HWND appWindow() const { return FAppWindow; }
  void setAboutWindow(TfrmAbout* about) { FAbout = about; }
  // The services app/ handed in, for the state windows.
  TUiContext& context() { return FContext; }

  // Takes a worker thread a window started: joined once it has ended, at the
  // latest at Exit (after the bus is closed), never inside a window's handler.
  void adoptWorker(std::unique_ptr<TWorkerThread> worker);
  // Joins the adopted workers that have ended.
  void reapWorkers();
  size_t adoptedWorkers() const { return FWorkers.size(); }

  // Makes the named page the only one with a visible tab.
  void showPage(const QString& name);
  // True once Exit has begun.
  bool closing() const { return FDispatcher.closing(); }

  // The tray menu and its entries.
  QAction* Restore2 = nullptr;
  QAction* Minimizetotray2 = nullptr;
  QAction* mniExportlogs = nullptr;
  QAction* mniAbout = nullptr;
  QAction* mniExit2 = nullptr;
  QTabWidget* pgMain = nullptr;
  QWidget* tabAdvanced = nullptr;

  void trayMainDblClick();
  void Restore2Click();
  void Minimizetotray2Click();
  void mniExportlogsClick();
  void mniAboutClick();
  void mniExit2Click();
  // Kind 81: the new-version prompt, then Exit.
  void showNewVersion();
  // The log export's entry point. wanted, when given, is asked once the save
  // dialog has answered: false drops the answer, as does Exit begun while the
  // dialog was open, and nothing is written.
  void exportLogs(const std::function<bool()>& wanted = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildLayout();
  void buildTrayMenu();
  void FormCreate();
  void plugHandlers();
  // The creators of the state windows.
  void registerStateWindows();
  void OnAppMessage(std::uint32_t msg);
  // The ordered end of Exit: begins once (the bus closes, the state window
  // and the tray go), then finishes (workers stopped and joined, managers
  // freed) as soon as no worker waits on a handler this thread is running.
  void shutdown();
  // The joins and frees of the ordered end; with force also while a worker
  // still waits (the window goes, so nothing can be served any more).
  void finishShutdown(bool force);
  void joinWorkers();

  TUiContext& FContext;
  TMainDispatcher FDispatcher;
  std::unique_ptr<TTrayMain> FTrayMain;
  QMenu* FPopTray = nullptr;
  TfrmAbout* FAbout = nullptr;
  win::HWND FAppWindow = 0;
  std::unique_ptr<ITrayIcon> FOwnTrayIcon;
  // The context's connected-phone source is this window's (cleared when it goes).
  bool FOwnDeviceSource = false;
  std::vector<std::unique_ptr<TWorkerThread>> FWorkers;
  // Joins ended workers while any are adopted.
  QTimer FReapTimer;
  bool FShutDown = false;
  bool FShutDownFinished = false;
};
