#pragma once
// The sync window: the window of gsSyncProgress. Its creation starts a sync
// run reporting to its handle; it then shows one page per sync status, fills
// the progress bars, shows the planned changes for review and the results at
// the end, answers the run's cancel query, sets the tray's look for review and
// end, and hands the program back to the home window from a final page.
//
// The window never joins its run: it hands the run's thread to the main
// window. On every close that frees the window, the handle goes first and the
// run then gets the latched cancel, so a run waiting for the review wakes,
// finds the window gone and ends without committing. The title-bar close only
// hides the program; the run goes on.

#include <QIcon>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/uJson.h"
#include "ui/uMessageWindow.h"
#include "ui/uSyncRun.h"
#include "ui/uUiContext.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TfrmMain;

class TfrmSync : public TMessageWindow {
  Q_OBJECT
 public:
  // Starts the run through the context's starter; the main window takes its
  // thread and owns the state manager whose tray looks the window sets.
  TfrmSync(TUiContext& AContext, TfrmMain& AMain, QWidget* parent = nullptr);
  ~TfrmSync() override;

  // The cancel or stop button was pressed (never reset).
  bool cancelPressed() const { return FCancel; }

  QTabWidget* pgSync = nullptr;
  QWidget* tabLoad = nullptr;
  QWidget* tabCompare = nullptr;
  QWidget* tabReview = nullptr;
  QWidget* tabCommit = nullptr;
  QWidget* tabDone = nullptr;
  QWidget* tabError = nullptr;
  QWidget* tabInterrupt = nullptr;
  QWidget* tabCancelled = nullptr;

  QLabel* lbLoad = nullptr;
  QLabel* lbDone = nullptr;
  QLabel* lbError = nullptr;
  QLabel* lbInterrupted = nullptr;
  QLabel* lbCancelled = nullptr;

  // By TSyncType: contacts, calendars, tasks, notes.
  std::array<QProgressBar*, 4> prgLoad{};        // prgLoadContact ... prgLoadNote
  std::array<QProgressBar*, 4> prgCommitO{};     // prgCommitContactO ... prgCommitNoteO
  std::array<QProgressBar*, 4> prgCommitA{};     // prgCommitContactA ... prgCommitNoteA

  QPushButton* btnLoadCancel = nullptr;
  QPushButton* btnCompareCancel = nullptr;
  QPushButton* btnConfirmContinue = nullptr;
  QPushButton* btnConfirmCancel = nullptr;
  QPushButton* btnSyncStop = nullptr;
  QPushButton* btnDoneOK = nullptr;
  QPushButton* btnError = nullptr;
  QPushButton* btnInterrupted = nullptr;
  QPushButton* btnCancelledClose = nullptr;

  QTreeWidget* lvOutlook = nullptr;
  QTreeWidget* lvAndroid = nullptr;
  QTreeWidget* lvDoneOutlook = nullptr;
  QTreeWidget* lvDoneAndroid = nullptr;

 protected:
  // WM_SYNC_MESSAGE.
  win::LRESULT OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text) override;
  // WM_CLOSE_REQUEST with MSG_CLOSE_WINDOW.
  void OnCloseRequest() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildLayout();
  QWidget* addPage(const char* name, const char* caption);
  void FormCreate();
  win::LRESULT OnSyncMessage(win::WPARAM wParam, const std::string& text);
  void OnCloseMessage();
  void FormClose(QCloseEvent* event);
  // The close that frees the window: the handle goes, the run gets the cancel.
  void closeFree();
  win::LRESULT onSyncStatus(const std::string& text);
  win::LRESULT onSyncProgress(const std::string& text);
  void setStateCaption(const QString& text);
  void showPage(QWidget* page);
  void fillOperationList(QTreeWidget* list, const TJson& items);
  static void setProgress(QProgressBar* bar, int64_t count, int64_t max);
  void showDone(const TJson& data);
  void showCancelled();
  void showFinal(const QString& caption, QWidget* page);
  void setTrayLook(int state);
  QString nowText() const;
  void escapePressed();
  void enterPressed();

  // Click handlers.
  void btnLoadCancelClick(QPushButton* sender);
  void btnConfirmContinueClick();
  void btnConfirmCancelClick();
  void btnDoneOKClick();

  bool FCloseFree = false;
  std::shared_ptr<ISyncRun> FSyncWizard;
  bool FCancel = false;
  // "&Save changes" or the review's "&Cancel" was given to the run.
  bool FDecided = false;

  TUiContext& FContext;
  TfrmMain& FMain;
  // imgs1: the mark of each operation code, 1 to 5.
  std::array<QIcon, 6> FOperationIcons;
};
