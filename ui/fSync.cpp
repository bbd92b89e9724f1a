/*
 * Runs one sync and shows its stages as tabbed pages, of which only the current tab is visible:
 * loading, processing, a review of planned operations, saving, and the pages that end a run (done,
 * error, interrupted, cancelled). Creating the window starts the run through the context's
 * syncStarter and hands the main window a worker thread that joins it. The run reports back as
 * WM_SYNC_MESSAGE window messages: status messages switch pages and fill the lists, progress
 * messages move the bars, and cancel queries are answered from FCancel. The buttons set FCancel or
 * call cancel or save on the run, and the review can be decided only once (FDecided). A close from
 * the title bar only hides the window, while a close request frees it and cancels the run.
 */
#include "ui/fSync.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/uGlobalMessages.h"
#include "sync/uGlobalSync.h"
#include "sync/uSyncEntityCustom.h"
#include "ui/fMain.h"
#include "ui/uIcons.h"
#include "ui/uMainStateManager.h"
#include "ui/uUiLook.h"

namespace {

// TAG names this window for TMessageWindow, the log calls and the worker thread.
const char* const TAG = "fSync";
// The fixed client size passed to setFixedSize, so the window cannot be resized.
constexpr int kClientWidth = 954;
constexpr int kClientHeight = 511;
// Kind ordinals 0 to 3 index the captions, the bar arrays and the list groups, and any message
// whose kind lies outside this range is skipped.
constexpr int kKinds = 4;

// This order also sets the top-level groups of every operation list, so group k holds kind k,
// which fillOperationList depends on.
const char* const KIND_CAPTIONS[kKinds] = {"Contacts", "Calendars", "Tasks", "Notes"};
// The marks of the operations in the lists.
const char* const kLegend = "+Add    -Delete    *Update    ~Ignored deletion";

// The error page's text; a known cause (the reason a run's link database
// could not be used) stands after its first line.
QString errorPageText(const std::string& reason = std::string()) {
  // With an empty reason this gives the plain text. With a reason R, R and a blank line come
  // between "Something wrong ..." and the request for a log file.
  QString text = QStringLiteral("Something wrong ...\r\n\r\n");
  if (!reason.empty()) text += QString::fromStdString(reason) + QStringLiteral("\r\n\r\n");
  return text +
         QStringLiteral("Please export a log file, and send it to us.\r\n\r\nWe will help you to trouble shooting the "
                        "issues.\r\n\r\n") +
         QString::fromUtf8(kProductSite) + QStringLiteral("/contact-us/");
}

// An object name is set only when one is given, and every label wraps and sits top-left.
QLabel* makeLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(text, parent);
  if (name) label->setObjectName(QString::fromUtf8(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The minimum width of 150 keeps the buttons of one row the same size.
QPushButton* makeButton(const char* name, const char* text, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  b->setMinimumWidth(150);
  return b;
}

// Bars start empty on a 0 to 100 scale with no text, and setProgress can later change the maximum.
QProgressBar* makeBar(const char* name, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromUtf8(name));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFixedHeight(18);
  return bar;
}

// Builds one bold top-level group per kind, in KIND_CAPTIONS order. The groups start expanded but
// hidden, and fillOperationList fills them and shows those that have items.
QTreeWidget* makeList(const char* name, const char* column, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromUtf8(name));
  list->setFont(uiFont(16));
  list->setColumnCount(1);
  list->setHeaderLabels({QString::fromUtf8(column)});
  list->header()->setSectionsClickable(false);
  list->header()->setStretchLastSection(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAllColumnsShowFocus(true);
  list->setUniformRowHeights(true);
  list->setIconSize(QSize(16, 16));
  for (const char* caption : KIND_CAPTIONS) {
    auto* group = new QTreeWidgetItem(list, QStringList{QString::fromUtf8(caption)});
    // Groups are enabled but not selectable, so selecting a row only ever picks an operation.
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = list->font();
    bold.setBold(true);
    group->setFont(0, bold);
    group->setExpanded(true);
    // A group stays hidden until it receives at least one item.
    group->setHidden(true);
  }
  return list;
}

// The picture at the left of a page.
QLabel* makePicture(const QPixmap& pm, QWidget* parent) {
  auto* img = new QLabel(parent);
  img->setPixmap(pm);
  img->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  img->setFixedWidth(140);
  return img;
}

// A row with the buttons at the right.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

// Turns a widget's painting off for a scope, back on even when leaving by an exception.
class TUpdatesOff {
 public:
  // The earlier painting state is kept and put back, so a widget whose updates were already off
  // stays off when the scope ends.
  explicit TUpdatesOff(QWidget* w) : FWidget(w), FWasOn(w->updatesEnabled()) { FWidget->setUpdatesEnabled(false); }
  ~TUpdatesOff() { FWidget->setUpdatesEnabled(FWasOn); }
  TUpdatesOff(const TUpdatesOff&) = delete;
  TUpdatesOff& operator=(const TUpdatesOff&) = delete;

 private:
  QWidget* FWidget;
  bool FWasOn;
};

// Narrows a 64-bit count to int, for example 5000000000 becomes 2147483647 and not a wrapped
// value.
int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Counts only the operation rows under the groups, never the group rows.
int countItems(const QTreeWidget* list) {
  int n = 0;
  for (int g = 0; g < list->topLevelItemCount(); ++g) n += list->topLevelItem(g)->childCount();
  return n;
}

// True as soon as any operation row holds opNotCommitted in the UserRole data that
// fillOperationList stores.
bool listsNotSaved(const QTreeWidget* list) {
  for (int g = 0; g < list->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* group = list->topLevelItem(g);
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->data(0, Qt::UserRole).toLongLong() == opNotCommitted) return true;
  }
  return false;
}

}  // namespace

// The icons must exist before any list is filled, and buildLayout must run before FormCreate,
// which shows pages and can switch to the error page.
TfrmSync::TfrmSync(TUiContext& AContext, TfrmMain& AMain, QWidget* parent)
    : TMessageWindow(TAG, parent), FContext(AContext), FMain(AMain) {
  setObjectName(QStringLiteral("frmSync"));
  // Icons exist only for operations 1 to 5, matching the range fillOperationList checks.
  for (int op = 1; op <= 5; ++op) FOperationIcons[op] = QIcon(TIcons::operationMark(op, 16));
  buildLayout();
  FormCreate();
  centreOnScreen(this);
}

TfrmSync::~TfrmSync() {
  // Freed without a close (the program's end): as on a close that frees it.
  releaseHandle();
  if (FSyncWizard) FSyncWizard->cancel();
}

// ---- layout ----

QWidget* TfrmSync::addPage(const char* name, const char* caption) {
  // The page has no parent until addTab puts it into pgSync, which then owns it.
  auto* page = new QWidget;
  page->setObjectName(QString::fromUtf8(name));
  page->setFont(uiFont(19));
  pgSync->addTab(page, QString::fromUtf8(caption));
  return page;
}

void TfrmSync::buildLayout() {
  setWindowTitle(QStringLiteral("    Tarvio-Sync - Sync"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(uiFont(19));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 16);
  pgSync = new QTabWidget(this);
  pgSync->setObjectName(QStringLiteral("pgSync"));
  // The tab bar cannot take focus, so the keyboard cannot switch pages behind the run's back.
  pgSync->tabBar()->setFont(uiFont(32));
  pgSync->tabBar()->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(pgSync);

  const QPixmap logo = TIcons::logo(112);

  // Loading...
  tabLoad = addPage("tabLoad", "Loading...");
  {
    auto* row = new QHBoxLayout(tabLoad);
    row->addWidget(makePicture(logo, tabLoad), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    lbLoad = makeLabel(QStringLiteral("Loading data from Outlook and the device. Please wait..."), tabLoad, "lbLoad");
    col->addWidget(lbLoad);
    col->addSpacing(8);
    // The bar names follow kind order, so prgLoad[k] is the bar of kind k.
    const char* names[kKinds] = {"prgLoadContact", "prgLoadCalendar", "prgLoadTask", "prgLoadNote"};
    for (int k = 0; k < kKinds; ++k) {
      col->addWidget(makeLabel(QString::fromUtf8(KIND_CAPTIONS[k]), tabLoad));
      prgLoad[k] = makeBar(names[k], tabLoad);
      col->addWidget(prgLoad[k]);
    }
    // The stretch pushes the Cancel row to the bottom of the page.
    col->addStretch(1);
    btnLoadCancel = makeButton("btnLoadCancel", "&Cancel", tabLoad);
    col->addLayout(buttonRow({btnLoadCancel}));
    row->addLayout(col, 1);
  }

  // Processing...
  tabCompare = addPage("tabCompare", "Processing...");
  {
    auto* row = new QHBoxLayout(tabCompare);
    row->addWidget(makePicture(logo, tabCompare), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->addStretch(1);
    btnCompareCancel = makeButton("btnCompareCancel", "&Cancel", tabCompare);
    col->addLayout(buttonRow({btnCompareCancel}));
    row->addLayout(col, 1);
  }

  // Confirmation
  tabReview = addPage("tabReview", "Confirmation");
  {
    auto* col = new QVBoxLayout(tabReview);
    auto* top = new QHBoxLayout;
    top->addWidget(makePicture(TIcons::logo(72), tabReview), 0, Qt::AlignTop);
    const QString guide = QStringLiteral("Click the [Save changes] button to commit the changes.\r\n"
                                         "If anything is wrong, click the [Cancel] button to discard the changes.\r\n"
                                         "\r\n") +
                          QString::fromUtf8(kLegend);
    top->addWidget(makeLabel(guide, tabReview), 1);
    col->addLayout(top);
    auto* lists = new QHBoxLayout;
    lvOutlook = makeList("lvOutlook", "Outlook", tabReview);
    lvAndroid = makeList("lvAndroid", "Device", tabReview);
    lists->addWidget(lvOutlook);
    lists->addWidget(lvAndroid);
    col->addLayout(lists, 1);
    btnConfirmContinue = makeButton("btnConfirmContinue", "&Save changes", tabReview);
    btnConfirmCancel = makeButton("btnConfirmCancel", "&Cancel", tabReview);
    col->addLayout(buttonRow({btnConfirmContinue, btnConfirmCancel}));
  }

  // Syncing...
  tabCommit = addPage("tabCommit", "Syncing...");
  {
    auto* row = new QHBoxLayout(tabCommit);
    row->addWidget(makePicture(logo, tabCommit), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->addWidget(makeLabel(QStringLiteral("Saving changes to Outlook and the device"), tabCommit));
    auto* groups = new QHBoxLayout;
    const char* namesO[kKinds] = {"prgCommitContactO", "prgCommitCalendarO", "prgCommitTaskO", "prgCommitNoteO"};
    const char* namesA[kKinds] = {"prgCommitContactA", "prgCommitCalendarA", "prgCommitTaskA", "prgCommitNoteA"};
    // Fills the given four-bar array in kind order. prgCommitO receives the Outlook bars and
    // prgCommitA the device bars, which onSyncProgress selects by side 0 and 1.
    auto group = [&](const char* title, const char* const* names, std::array<QProgressBar*, 4>& bars) {
      auto* box = new QGroupBox(QString::fromUtf8(title), tabCommit);
      auto* grid = new QVBoxLayout(box);
      grid->setSpacing(2);
      for (int k = 0; k < kKinds; ++k) {
        grid->addWidget(makeLabel(QString::fromUtf8(KIND_CAPTIONS[k]), box));
        bars[k] = makeBar(names[k], box);
        grid->addWidget(bars[k]);
      }
      groups->addWidget(box);
    };
    group("Outlook", namesO, prgCommitO);
    group("Device", namesA, prgCommitA);
    col->addLayout(groups);
    col->addStretch(1);
    btnSyncStop = makeButton("btnSyncStop", "&Stop", tabCommit);
    col->addLayout(buttonRow({btnSyncStop}));
    row->addLayout(col, 1);
  }

  // Synced
  tabDone = addPage("tabDone", "Synced");
  {
    auto* col = new QVBoxLayout(tabDone);
    auto* top = new QHBoxLayout;
    top->addWidget(makePicture(TIcons::logo(72), tabDone), 0, Qt::AlignTop);
    lbDone = makeLabel(QStringLiteral("Sync finished at ..."), tabDone, "lbDone");
    top->addWidget(lbDone, 1);
    col->addLayout(top);
    auto* lists = new QHBoxLayout;
    lvDoneOutlook = makeList("lvDoneOutlook", "Outlook", tabDone);
    lvDoneAndroid = makeList("lvDoneAndroid", "Device", tabDone);
    lists->addWidget(lvDoneOutlook);
    lists->addWidget(lvDoneAndroid);
    col->addLayout(lists, 1);
    btnDoneOK = makeButton("btnDoneOK", "&Close", tabDone);
    col->addLayout(buttonRow({btnDoneOK}));
  }

  // The three pages of a picture, a text and "&Close".
  auto finalPage = [&](QWidget* page, const QPixmap& picture, std::initializer_list<QLabel*> labels,
                       QPushButton* button) {
    auto* row = new QHBoxLayout(page);
    row->addWidget(makePicture(picture, page), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    for (QLabel* l : labels) col->addWidget(l);
    col->addStretch(1);
    col->addLayout(buttonRow({button}));
    row->addLayout(col, 1);
  };

  tabError = addPage("tabError", "Error");
  // The label starts with the generic text, and onSyncStatus replaces it with one that carries the
  // run's reason.
  lbError = makeLabel(errorPageText(), tabError, "lbError");
  btnError = makeButton("btnError", "&Close", tabError);
  finalPage(tabError, logo, {lbError}, btnError);

  tabInterrupt = addPage("tabInterrupt", "Connection interrupted");
  lbInterrupted = makeLabel(
      QStringLiteral("The USB connection is interrupted.\r\n\r\nIt may due to:\r\n1. A defective / loose USB cable.\r\n"
                     "2. Other softwares that interrupted the USB connection.\r\n\r\nYou can close and try again.\r\n\r\n"
                     "If this error persist, you may try to reboot the phone, and reconnect it to the PC."),
      tabInterrupt, "lbInterrupted");
  btnInterrupted = makeButton("btnInterrupted", "&Close", tabInterrupt);
  finalPage(tabInterrupt, TIcons::phonePicture(QSize(100, 200)), {lbInterrupted}, btnInterrupted);

  tabCancelled = addPage("tabCancelled", "Cancelled");
  lbCancelled = makeLabel(QStringLiteral("Sync cancelled"), tabCancelled, "lbCancelled");
  btnCancelledClose = makeButton("btnCancelledClose", "&Close", tabCancelled);
  finalPage(tabCancelled, logo, {lbCancelled, makeLabel(QStringLiteral("You have cancelled the sync."), tabCancelled)},
            btnCancelledClose);

  // The buttons act through guarded handlers: no exception leaves a slot.
  auto plug = [this](QPushButton* b, const char* name, auto handler) {
    // Each click goes through runHandler under the given name, with the handler copied into the
    // slot.
    connect(b, &QPushButton::clicked, this, [this, name, handler] { runHandler(name, handler); });
  };
  // The three stop and cancel buttons share one handler, which is passed the clicked button so
  // only that button is disabled and relabelled.
  for (QPushButton* b : {btnLoadCancel, btnCompareCancel, btnSyncStop})
    plug(b, "btnLoadCancelClick", [this, b] { btnLoadCancelClick(b); });
  plug(btnConfirmContinue, "btnConfirmContinueClick", [this] { btnConfirmContinueClick(); });
  plug(btnConfirmCancel, "btnConfirmCancelClick", [this] { btnConfirmCancelClick(); });
  // The four close buttons all lead to btnDoneOKClick.
  for (QPushButton* b : {btnDoneOK, btnError, btnInterrupted, btnCancelledClose})
    plug(b, "btnDoneOKClick", [this] { btnDoneOKClick(); });

  // Esc presses the page's cancel or close button; Enter the final pages' "&Close".
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { escapePressed(); });
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), this);
    connect(enter, &QShortcut::activated, this, [this] { enterPressed(); });
  }
}

void TfrmSync::escapePressed() {
  QWidget* page = pgSync->currentWidget();
  // Any page not listed, which is tabCancelled, falls through to btnCancelledClose.
  QPushButton* b = page == tabLoad        ? btnLoadCancel
                   : page == tabCompare   ? btnCompareCancel
                   : page == tabReview    ? btnConfirmCancel
                   : page == tabCommit    ? btnSyncStop
                   : page == tabDone      ? btnDoneOK
                   : page == tabError     ? btnError
                   : page == tabInterrupt ? btnInterrupted
                                          : btnCancelledClose;
  b->click();  // does nothing while the button is disabled
}

// Enter acts only on the four closing pages, so it can never confirm or cancel the review.
void TfrmSync::enterPressed() {
  QWidget* page = pgSync->currentWidget();
  if (page == tabDone) btnDoneOK->click();
  else if (page == tabError) btnError->click();
  else if (page == tabInterrupt) btnInterrupted->click();
  else if (page == tabCancelled) btnCancelledClose->click();
}

// ---- creation and closing ----

void TfrmSync::FormCreate() {
  // Cleared before the run starts, since the run's cancel queries and status replies read it.
  FCancel = false;
  showPage(tabLoad);
  try {
    TSyncRunStart start;
    // The run receives this window's handle in its start record.
    start.UIHandle = handle();
    start.runFactory = FContext.runFactory;
    TMainPrefManager* prefs = FMain.FMainPrefManager.get();
    // The pointer to the preferences manager is taken now. Without a manager, every lookup returns
    // an empty string.
    start.prefSource = [prefs](const std::string& id) { return prefs ? prefs->getDevicePrefValues(id) : std::string(); };
    // Without a syncStarter no run exists and no worker is adopted, so the window stays on the
    // loading page.
    if (FContext.syncStarter) FSyncWizard = FContext.syncStarter(start);
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, std::string("FormCreate EXCEPTION: ") + ex.what());
    // A failure while starting shows the error page, and no worker is handed to the main window.
    showFinal(QStringLiteral("Error"), tabError);
    return;
  }
  // The main window joins the run's thread once it has ended, or at Exit.
  if (FSyncWizard) {
    // The worker keeps its own copy of FSyncWizard, so it can join the run even after this window
    // is freed.
    FMain.adoptWorker(std::make_unique<TWorkerThread>(TAG, "syncRun", [run = FSyncWizard] { run->join(); }));
  }
}

void TfrmSync::OnCloseRequest() { OnCloseMessage(); }

void TfrmSync::OnCloseMessage() {
  // Set before close(), so FormClose accepts the event and frees the window instead of hiding it.
  FCloseFree = true;
  close();
  // A close event that Qt did not deliver (already closing) still frees the window.
  if (handle() != 0) closeFree();
}

void TfrmSync::closeEvent(QCloseEvent* event) {
  // runHandler keeps an exception from leaving the close event.
  runHandler("FormClose", [&] { FormClose(event); });
}

void TfrmSync::FormClose(QCloseEvent* event) {
  if (FCloseFree) {
    event->accept();
    closeFree();
    return;
  }
  // The title-bar close only hides the program; the window and the run go on.
  event->ignore();
  // The event is ignored and the state manager is asked to hide the program, so the run keeps
  // going.
  TMainStateManager::changeWindow(wsHide);
}

void TfrmSync::closeFree() {
  // The handle first: a run woken by the cancel finds the window gone, and no
  // report of it reaches this window any more.
  releaseHandle();
  if (FSyncWizard) FSyncWizard->cancel();
  freeWindow();
}

// ---- messages ----

win::LRESULT TfrmSync::OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text) {
  // Any other message is answered with MSG_RESULT_OK and nothing else happens.
  if (msg != WM_SYNC_MESSAGE) return MSG_RESULT_OK;
  return OnSyncMessage(wParam, text);
}

win::LRESULT TfrmSync::OnSyncMessage(win::WPARAM wParam, const std::string& text) {
  switch (wParam) {
    case MSG_SYNC_STATUS: return onSyncStatus(text);
    // The run polls this query, and the answer comes straight from FCancel.
    case MSG_SYNC_QUERY_CANCEL: return FCancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    case MSG_SYNC_PROGRESS: return onSyncProgress(text);
    default: return MSG_RESULT_OK;
  }
}

win::LRESULT TfrmSync::onSyncStatus(const std::string& text) {
  const TJson payload = jsonParseObject(text);
  const TJson& data = jsonObj(payload, KEY_SYNC_DATA);
  // Status codes used here: 0 initializing, 1 loading, 2 processing, 3 saving, 4 done, 5 review,
  // 12 cancelled, 13 interrupted, and 6 to 11 and 14 errors. Any other code is ignored.
  switch (jsonInt64(payload, KEY_SYNC_STATUS)) {
    case 0:
      setStateCaption(QStringLiteral("Initializing..."));
      showPage(tabLoad);
      return MSG_RESULT_OK;
    case 1:
      setStateCaption(QStringLiteral("Loading..."));
      showPage(tabLoad);
      // Entering the loading stage resets every bar to 0 of 100.
      for (QProgressBar* bar : prgLoad) setProgress(bar, 0, 100);
      // The loading and saving stages answer with a cancel when the user has already cancelled.
      return FCancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    case 2:
      setStateCaption(QStringLiteral("Processing..."));
      showPage(tabCompare);
      return MSG_RESULT_OK;
    case 3:
      setStateCaption(QStringLiteral("Saving changes..."));
      showPage(tabCommit);
      for (QProgressBar* bar : prgCommitO) setProgress(bar, 0, 100);
      for (QProgressBar* bar : prgCommitA) setProgress(bar, 0, 100);
      return FCancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    case 4:
      showDone(data);
      return MSG_RESULT_OK;
    case 5:
      if (FCancel) {
        // Cancelled before the review arrived: no review; the run ends without committing.
        showCancelled();
        // Marks the review as decided, so later presses of Save changes or Cancel do nothing.
        FDecided = true;
        if (FSyncWizard) FSyncWizard->cancel();
        return MSG_RESULT_OK;
      }
      setStateCaption(QStringLiteral("Ready"));
      showPage(tabReview);
      fillOperationList(lvOutlook, jsonArr(data, KEY_SIDE_OUTLOOK));
      fillOperationList(lvAndroid, jsonArr(data, KEY_SIDE_ANDROID));
      setTrayLook(gsSyncReview);
      return MSG_RESULT_OK;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
      // Each error code gets the same page, and the reason comes from KEY_SYNC_ERROR. An empty
      // reason leaves the generic text.
      showFinal(QStringLiteral("Error"), tabError);
      lbError->setText(errorPageText(jsonStr(data, KEY_SYNC_ERROR)));
      return MSG_RESULT_OK;
    case 12:
      showCancelled();
      return MSG_RESULT_OK;
    case 13:
      showFinal(QStringLiteral("Connection interrupted"), tabInterrupt);
      return MSG_RESULT_OK;
    default:
      return MSG_RESULT_OK;
  }
}

// Three outcomes are possible. Both lists empty gives only "Sync finished at T" with the lists
// hidden. Any unsaved row adds the note, the legend and "xNot saved". Otherwise the text adds
// "Everything is synced up.".
void TfrmSync::showDone(const TJson& data) {
  setStateCaption(QStringLiteral("Done"));
  showPage(tabDone);
  fillOperationList(lvDoneOutlook, jsonArr(data, KEY_SIDE_OUTLOOK));
  fillOperationList(lvDoneAndroid, jsonArr(data, KEY_SIDE_ANDROID));
  QString done = QStringLiteral("Sync finished at %1").arg(nowText());
  const bool empty = countItems(lvDoneOutlook) == 0 && countItems(lvDoneAndroid) == 0;
  // A run that could not save everything says so, never that all is synced.
  if (listsNotSaved(lvDoneOutlook) || listsNotSaved(lvDoneAndroid))
    done += QStringLiteral("\r\nSome changes could not be saved; they are marked in the lists.\r\n\r\n") +
            QString::fromUtf8(kLegend) + QStringLiteral("    xNot saved");
  else if (!empty)
    done += QStringLiteral("\r\nEverything is synced up.");
  lbDone->setText(done);
  // Empty lists are hidden rather than shown as blank boxes.
  lvDoneOutlook->setVisible(!empty);
  lvDoneAndroid->setVisible(!empty);
  setTrayLook(gsSyncDone);
}

void TfrmSync::showCancelled() {
  showFinal(QStringLiteral("Cancelled"), tabCancelled);
  lbCancelled->setText(QStringLiteral("Sync cancelled at %1").arg(nowText()));
}

// Every ending page, including error and cancelled, sets the tray to gsSyncDone.
void TfrmSync::showFinal(const QString& caption, QWidget* page) {
  setStateCaption(caption);
  showPage(page);
  setTrayLook(gsSyncDone);
}

void TfrmSync::setTrayLook(int state) {
  // Does nothing when the main window has no state manager, and the int is cast to TGlobalState.
  if (FMain.FMainStateManager) FMain.FMainStateManager->setTrayStatus(static_cast<TGlobalState>(state));
}

QString TfrmSync::nowText() const {
  // Uses the context's clock if one is set, and the real clock otherwise.
  Clock& clock = FContext.clock ? *FContext.clock : Clock::real();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
  // The local time is formatted in the locale's short format.
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

win::LRESULT TfrmSync::onSyncProgress(const std::string& text) {
  const TJson payload = jsonParseObject(text);
  const TJson& data = jsonObj(payload, KEY_PROGRESS_DATA);
  const int64_t kind = jsonInt64(data, KEY_SYNCTYPE);
  // Kinds outside 0 to 3 are dropped before any bar array is indexed.
  if (kind < 0 || kind >= kKinds) return MSG_RESULT_OK;
  const int64_t count = jsonInt64(data, KEY_COUNT);
  const int64_t max = jsonInt64(data, KEY_MAX);
  // Progress type 0 is loading and type 1 is saving, and any other type is ignored.
  switch (jsonInt64(payload, KEY_PROGRESS_TYPE)) {
    case 0:
      // Only the Outlook side reports loading; the side is not looked at.
      setProgress(prgLoad[kind], count, max);
      return FCancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    case 1:
      // Side 0 moves the Outlook bar and side 1 the device bar, and any other side changes
      // nothing.
      switch (jsonInt64(data, KEY_SYNCSIDE)) {
        case 0: setProgress(prgCommitO[kind], count, max); break;
        case 1: setProgress(prgCommitA[kind], count, max); break;
        default: break;
      }
      return MSG_RESULT_OK;
    default:
      return MSG_RESULT_OK;
  }
}

void TfrmSync::setProgress(QProgressBar* bar, int64_t count, int64_t max) {
  // A maximum of zero or less keeps the bar's current maximum. For example, max 0 and count 7 on a
  // 0 to 100 bar shows 7.
  if (max > 0) bar->setMaximum(clampToInt(max));
  // QProgressBar ignores a value outside its range, so clamp it.
  bar->setValue(static_cast<int>(std::clamp<int64_t>(count, 0, bar->maximum())));
}

// ---- pages and lists ----

void TfrmSync::setStateCaption(const QString& text) { setWindowTitle(QStringLiteral("    Tarvio-Sync - ") + text); }

void TfrmSync::showPage(QWidget* page) {
  // Painting stays off while tabs are shown and hidden, so the page switch is drawn only once.
  TUpdatesOff frozen(this);
  const int index = pgSync->indexOf(page);
  // A page that is not in pgSync is ignored, and nothing changes.
  if (index < 0) return;
  // Show the new tab before hiding the others, so Qt never picks another page.
  pgSync->setTabVisible(index, true);
  pgSync->setCurrentIndex(index);
  for (int i = 0; i < pgSync->count(); ++i)
    if (i != index) pgSync->setTabVisible(i, false);
}

// Sorts the entries into per-kind batches, then replaces each group's rows. Entries with a kind
// outside 0 to 3 are dropped.
void TfrmSync::fillOperationList(QTreeWidget* list, const TJson& items) {
  TUpdatesOff frozen(list);
  std::array<QList<QTreeWidgetItem*>, kKinds> byKind;
  for (const TJson& e : items) {
    const int64_t kind = jsonInt64(e, KEY_SYNCTYPE);
    if (kind < 0 || kind >= kKinds) continue;
    const int64_t op = jsonInt64(e, KEY_OPERATION);
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(jsonStr(e, KEY_SUBJECT))});
    // Not user-checkable: the commit does not look at it. Checked, unless it
    // could not be saved.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    item->setCheckState(0, op == opNotCommitted ? Qt::Unchecked : Qt::Checked);
    if (op >= 1 && op <= 5) item->setIcon(0, FOperationIcons[op]);
    // The operation is kept in UserRole, where listsNotSaved later looks for opNotCommitted.
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(op));
    byKind[kind].append(item);
  }
  // One insertion per group, not one per item.
  for (int k = 0; k < kKinds; ++k) {
    QTreeWidgetItem* group = list->topLevelItem(k);
    // The previous rows are deleted first, so filling a list again replaces its content rather
    // than adding to it.
    qDeleteAll(group->takeChildren());
    group->addChildren(byKind[k]);
    // A group is shown only when this fill gives it at least one row.
    group->setHidden(byKind[k].isEmpty());
    group->setExpanded(true);
  }
}

// ---- buttons ----

void TfrmSync::btnLoadCancelClick(QPushButton* sender) {
  // Only the clicked button is disabled, so a second press cannot cancel twice.
  sender->setEnabled(false);
  sender->setText(QStringLiteral("Cancelled..."));
  // From now on, cancel queries and the loading and saving status replies answer with a cancel.
  FCancel = true;
  // The run also hears it at once: a transfer that trickles in would
  // otherwise keep it from asking.
  if (FSyncWizard) FSyncWizard->cancel();
}

void TfrmSync::btnConfirmContinueClick() {
  // Only the first decision counts. FDecided is also set when a cancel arrives before the review.
  if (FDecided) return;
  FDecided = true;
  btnConfirmContinue->setEnabled(false);
  btnConfirmCancel->setEnabled(false);
  // Saving starts, so the tray goes back to the in-progress look.
  setTrayLook(gsSyncProgress);
  if (FSyncWizard) FSyncWizard->save();
}

void TfrmSync::btnConfirmCancelClick() {
  if (FDecided) return;
  FDecided = true;
  btnConfirmContinue->setEnabled(false);
  btnConfirmCancel->setEnabled(false);
  // Discarding the review cancels the run, and its later cancelled status shows the cancelled
  // page.
  if (FSyncWizard) FSyncWizard->cancel();
}

// Does not close the window itself; it only asks the state manager for gsSyncDone.
void TfrmSync::btnDoneOKClick() { TMainStateManager::changeState(gsSyncDone); }
