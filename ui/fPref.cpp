/*
 * Shows and saves the connected phone's sync preferences: a General page and one page each for
 * contacts, calendars, tasks and notes, chosen from a left column of checkable buttons over a
 * stacked widget. FormCreate reads the phone record from the context's connectedDeviceJSON source
 * and that phone's stored values from the preferences manager, lists the Outlook profiles, then
 * fills every control and the phone's account lists. Folder and category lists are read from
 * Outlook only when shown, through one connection per profile, and cached under profile plus kind,
 * so FProfile must be set before any list is loaded or ticked. Save validates, writes one JSON
 * object for the phone and closes; a close by the user asks the state manager for gsConnected,
 * while a close by the state manager only frees the window, and FClosing keeps the two from
 * running each other.
 */
#include "ui/fPref.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/uGlobalPref.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "core/uMainPrefManager.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uGlobalAccount.h"
#include "phone/uGlobalDevice.h"
#include "sync/uGlobalSync.h"
#include "ui/uIcons.h"
#include "ui/uMainStateManager.h"
#include "ui/uUiContext.h"
#include "ui/uUiLook.h"

namespace {

const char* const TAG = "fPref";
// The window's fixed client size; the left column's buttons all share one fixed size.
constexpr int kClientWidth = 914;
constexpr int kClientHeight = 571;
constexpr int kLeftButtonWidth = 161;
constexpr int kLeftButtonHeight = 72;
// The attached number of the default folder's list item.
constexpr int kDefaultFolderItem = 99999;
// Used when the stored day count is outside 1..9999 and when the field holds no valid number at
// save time.
constexpr int kDefaultCalendarDays = 30;

// Per kind: object-name prefix, page name, the word of the folder radios, the
// uncategorized box's text.
struct TKindTexts {
  // Fills the %1 of each control's object name, e.g. "cb%1Mode" becomes "cbContactsMode".
  const char* prefix;
  // The object name of the kind's page, which showPage looks up.
  const char* page;
  // Fills the %1 of the two folder radios' texts.
  const char* folderWord;
  // The text of the kind's uncategorized check box.
  const char* uncategorized;
};
// Indexed by kind; the entries follow the order of the pages after General and of the left
// buttons, which showPage relies on when it maps a page index to a button.
constexpr std::array<TKindTexts, 4> KIND_TEXTS = {{
    {"Contacts", "tabContacts", "contacts", "Syncs uncategorized contacts"},
    {"Calendars", "tabCalendars", "calendar", "Syncs uncategorized Calendars"},
    {"Tasks", "tabTasks", "tasks", "Syncs uncategorized Tasks"},
    {"Notes", "tabNotes", "notes", "Syncs uncategorized Notes"},
}};

// Shown when Outlook returns no profile text at all.
const char* const OUTLOOK_NOT_FOUND_TEXT =
    "Please ensure Microsoft Outlook is installed, and set as your default email program\r\n"
    "1. Launch Outlook, click Tools->Options, in the [Other] tab, check if \"Make Outlook the default program for "
    "E-mail, Contacts, and Calendar\" is checked.\r\n"
    "2. Launch Internet Explorer, click Tools->Internet Options, click the [Programs] tab, set [Outlook] as the "
    "default E-mail program.";

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// what carries %1, which takes the prefix: objName("Notes", "lb%1Folders") gives "lbNotesFolders".
QString objName(const char* prefix, const char* what) { return QString::fromUtf8(what).arg(QString::fromUtf8(prefix)); }

// The parent is optional because each page is built without one and handed to the stacked widget,
// which takes it.
QWidget* panel(const QString& name, QWidget* parent = nullptr) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  return w;
}

QLabel* label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

// A whole number above 0 written in digits only, else 0.
int positiveNumber(const QString& text) {
  // Both tests are needed: toInt accepts a leading sign, so "+5" passes toInt but fails the digit
  // loop and gives 0; "0" and "" give 0, "007" gives 7.
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n <= 0) return 0;
  for (QChar c : text)
    if (!c.isDigit()) return 0;
  return n;
}

// The images of the account kinds, by the account table's icon index.
QIcon accountIcon(int index) {
  // Index 0 is the device account image, 1 the Google one; any other index gives an empty icon.
  static const char* kinds[] = {"Device", "Google"};
  if (index < 0 || index >= 2) return QIcon();
  return QIcon(TIcons::accountPicture(QString::fromUtf8(kinds[index]), 24));
}

}  // namespace

// The controls are built first because FormCreate fills them; FormCreate runs through runHandler
// under its own name, as every handler of this window does.
TfrmPref::TfrmPref(TUiContext& context, TMainPrefManager& prefs, QWidget* parent)
    : TMessageWindow(TAG, parent), FContext(context), FPrefs(prefs) {
  setObjectName(QStringLiteral("frmPref"));
  buildLayout();
  runHandler("FormCreate", [&] { FormCreate(); });
}

TfrmPref::~TfrmPref() = default;

// ---------------------------------------------------------------------------
// Controls

void TfrmPref::buildLayout() {
  // Fixed-size dialog; only the title bar's close button, Esc and Cancel close it besides the
  // state manager.
  setWindowTitle(QStringLiteral("    Tarvio-Sync - Preferences"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(uiFont(19));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 12);
  outer->setSpacing(8);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  outer->addLayout(body, 1);

  QWidget* palLeft = panel(QStringLiteral("palLeft"), this);
  palLeft->setFixedWidth(kLeftButtonWidth);
  palLeft->setAutoFillBackground(true);
  QPalette leftPalette = palLeft->palette();
  // A light background sets the left column apart from the pages.
  leftPalette.setColor(QPalette::Window, QColor(0xee, 0xf1, 0xf5));
  palLeft->setPalette(leftPalette);
  auto* left = new QVBoxLayout(palLeft);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  // Exclusive, so checking one left button unchecks the others; showPage checks the button of the
  // current page.
  FLeftButtons = new QButtonGroup(this);
  FLeftButtons->setExclusive(true);
  auto leftButton = [&](const char* name, const char* text, const char* page) {
    auto* b = new QPushButton(QString::fromUtf8(text), palLeft);
    b->setObjectName(QString::fromUtf8(name));
    b->setCheckable(true);
    b->setFixedSize(kLeftButtonWidth, kLeftButtonHeight);
    b->setFlat(true);
    b->setStyleSheet(
        QStringLiteral("QPushButton{text-align:left;padding-left:16px;border:none;}"
                       "QPushButton:checked{background:#1565c0;color:white;}"));
    FLeftButtons->addButton(b);
    left->addWidget(b);
    const QString pageName = QString::fromUtf8(page);
    // name is a string literal, so capturing the pointer keeps it valid for the handler's life.
    connect(b, &QPushButton::clicked, this, [this, pageName, name] { runHandler(name, [&] { showPage(pageName); }); });
    return b;
  };
  btnGeneral = leftButton("btnGeneral", " General", "tabGeneral");
  btnContacts = leftButton("btnContacts", " Contacts", "tabContacts");
  btnCalendar = leftButton("btnCalendar", " Calendar", "tabCalendars");
  btnTasks = leftButton("btnTasks", " Tasks", "tabTasks");
  btnNotes = leftButton("btnNotes", " Notes", "tabNotes");
  // General is the first page of the stack, so its button starts checked.
  btnGeneral->setChecked(true);
  left->addStretch(1);
  body->addWidget(palLeft);

  // Pages without visible tabs.
  pgPref = new QStackedWidget(this);
  pgPref->setObjectName(QStringLiteral("pgPref"));
  // General goes in at index 0 and the four kind pages at 1..4, the order showPage's button table
  // expects.
  pgPref->addWidget(buildGeneralPage());
  for (int kind = 0; kind < 4; ++kind) pgPref->addWidget(buildKindPage(kind));
  body->addWidget(pgPref, 1);

  auto* bottom = new QHBoxLayout;
  // The left margin lines the buttons up with the pages rather than with the left column.
  bottom->setContentsMargins(kLeftButtonWidth + 16, 0, 16, 0);
  bottom->addStretch(1);
  btnSave = new QPushButton(QStringLiteral("&Save preferences"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setMinimumSize(200, 40);
  // Enter in the window presses Save.
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setMinimumSize(120, 40);
  bottom->addWidget(btnSave);
  bottom->addSpacing(12);
  bottom->addWidget(btnCancel);
  outer->addLayout(bottom);
  connect(btnSave, &QPushButton::clicked, this, [this] { runHandler("btnSaveClick", [&] { btnSaveClick(); }); });
  // Cancel takes the ordinary close path: closeEvent, then FormClose, which returns the program to
  // gsConnected without saving.
  connect(btnCancel, &QPushButton::clicked, this, [this] { close(); });

  // The handlers are plugged only now, after every control exists and after the radios got their
  // starting checks, so none of those starting checks runs a handler.
  for (int kind = 0; kind < 4; ++kind) plugHandlers(kind);
  connect(cbGeneralProfile, &QComboBox::currentIndexChanged, this, [this] {
    // While FormCreate fills the combo (clear, add, select the saved profile) its index changes;
    // without this guard _profileChanged would reset the radios and clear the lists that loading
    // has just filled.
    if (FLoading) return;
    runHandler("cbGeneralProfileChange", [&] { _profileChanged(); });
  });
}

// The General page; its controls are read by _loadPref and written by _savePref.
QWidget* TfrmPref::buildGeneralPage() {
  tabGeneral = panel(QStringLiteral("tabGeneral"));
  auto* page = new QVBoxLayout(tabGeneral);
  page->setContentsMargins(24, 20, 24, 20);
  page->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("General settings"), tabGeneral);
  title->setFont(uiFont(28));
  page->addWidget(title);
  page->addWidget(new QLabel(QStringLiteral("Outlook profile:"), tabGeneral));
  cbGeneralProfile = new QComboBox(tabGeneral);
  cbGeneralProfile->setObjectName(QStringLiteral("cbGeneralProfile"));
  cbGeneralProfile->setMinimumWidth(360);
  page->addWidget(cbGeneralProfile, 0, Qt::AlignLeft);
  page->addSpacing(8);
  chkGeneralQuite = new QCheckBox(QStringLiteral("Don't popup Windows when new device connected"), tabGeneral);
  chkGeneralQuite->setObjectName(QStringLiteral("chkGeneralQuite"));
  page->addWidget(chkGeneralQuite);
  chkGeneralAutoSync = new QCheckBox(QStringLiteral("Automatically start sync when device connected"), tabGeneral);
  chkGeneralAutoSync->setObjectName(QStringLiteral("chkGeneralAutoSync"));
  // Hidden, yet its value is still loaded from and saved into the phone's values.
  chkGeneralAutoSync->setVisible(false);
  page->addWidget(chkGeneralAutoSync);
  chkGeneralAutoRun = new QCheckBox(QStringLiteral("Don't Run Tarvio-Sync on Windows start"), tabGeneral);
  chkGeneralAutoRun->setObjectName(QStringLiteral("chkGeneralAutoRun"));
  // Hidden, yet its value is still loaded from and saved into the global values.
  chkGeneralAutoRun->setVisible(false);
  page->addWidget(chkGeneralAutoRun);
  page->addStretch(1);
  return tabGeneral;
}

// Builds one kind's page and fills FControls[kind], including the preference keys and Outlook
// folder type that loading and saving use for this kind.
QWidget* TfrmPref::buildKindPage(int kind) {
  const TKindTexts& t = KIND_TEXTS[kind];
  const char* p = t.prefix;
  TControlList& c = FControls[kind];
  c.pref_key_folders = PREF_KEY_FOLDERS[kind];
  c.pref_key_groups = PREF_KEY_GROUPS[kind];
  c.mapi_foldertype = FOLDER_TYPE_BY_KIND[kind];

  c.tabSheet = panel(QString::fromUtf8(t.page));
  auto* pageLayout = new QVBoxLayout(c.tabSheet);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  c.sbox = new QScrollArea(c.tabSheet);
  c.sbox->setObjectName(objName(p, "sbox%1"));
  // The content widget follows the scroll area's width; the horizontal bar is off, so only the
  // vertical position matters to scrollTo.
  c.sbox->setWidgetResizable(true);
  c.sbox->setFrameShape(QFrame::NoFrame);
  c.sbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageLayout->addWidget(c.sbox);

  QWidget* content = panel(objName(p, "pal%1Content"));
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(24, 16, 24, 16);
  stack->setSpacing(1);
  // The content takes exactly the height of its shown panels, so the scroll range grows and
  // shrinks as panels are shown and hidden.
  stack->setSizeConstraint(QLayout::SetMinAndMaxSize);

  // Mode panel (the calendar's date range sits here, so it stays reachable in every mode).
  c.palMode = panel(objName(p, "pal%1Mode"), content);
  auto* mode = new QVBoxLayout(c.palMode);
  mode->setContentsMargins(0, 0, 0, 8);
  mode->addWidget(new QLabel(QStringLiteral("Sync mode:"), c.palMode));
  c.cbMode = new QComboBox(c.palMode);
  c.cbMode->setObjectName(objName(p, "cb%1Mode"));
  c.cbMode->addItems({QStringLiteral("Sync both ways"), QStringLiteral("Outlook to Phone"),
                      QStringLiteral("Phone to Outlook"), QStringLiteral("DISABLED")});
  c.cbMode->setMinimumWidth(360);
  mode->addWidget(c.cbMode, 0, Qt::AlignLeft);
  // Only the calendar page gets a day field, so edtCalendarsDays is one control shared by no other
  // kind.
  if (kind == stCalendar) {
    mode->addSpacing(8);
    mode->addWidget(new QLabel(QStringLiteral("Date range:"), c.palMode));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Sync past calendar events within"), c.palMode));
    edtCalendarsDays = new QLineEdit(QStringLiteral("30"), c.palMode);
    edtCalendarsDays->setObjectName(QStringLiteral("edtCalendarsDays"));
    edtCalendarsDays->setMaxLength(4);
    // At most four digits, so the field can hold 0..9999; positiveNumber still rejects an empty
    // field and "0".
    edtCalendarsDays->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edtCalendarsDays));
    edtCalendarsDays->setFixedWidth(72);
    edtCalendarsDays->setAlignment(Qt::AlignCenter);
    row->addWidget(edtCalendarsDays);
    row->addWidget(new QLabel(QStringLiteral("days"), c.palMode));
    row->addStretch(1);
    mode->addLayout(row);
    auto* note = label(QStringLiteral("Calendar events before this date will be skipped.\nSet this value to \"9999\" "
                                      "to sync all the calendar events."),
                       c.palMode);
    note->setFont(uiFont(15));
    mode->addWidget(note);
  }
  stack->addWidget(c.palMode);

  // General panel.
  c.palGeneral = panel(objName(p, "pal%1General"), content);
  auto* general = new QVBoxLayout(c.palGeneral);
  general->setContentsMargins(0, 0, 0, 8);
  general->addWidget(new QLabel(QStringLiteral("Sync deletions:"), c.palGeneral));
  c.cbDelete = new QComboBox(c.palGeneral);
  c.cbDelete->setObjectName(objName(p, "cb%1Delete"));
  c.cbDelete->addItems({QStringLiteral("Ignore deletions"), QStringLiteral("Sync deletions in Phone"),
                        QStringLiteral("Sync deletions in Outlook"), QStringLiteral("Sync deletions both ways")});
  c.cbDelete->setMinimumWidth(360);
  general->addWidget(c.cbDelete, 0, Qt::AlignLeft);
  // Only contacts and calendars get an account combo; for tasks and notes none is made here, and
  // _validate tests cbAccount before it uses it.
  if (kind == stContact || kind == stCalendar) {
    general->addSpacing(8);
    general->addWidget(new QLabel(QStringLiteral("Phone account:"), c.palGeneral));
    c.cbAccount = new QComboBox(c.palGeneral);
    c.cbAccount->setObjectName(objName(p, "cb%1Account"));
    c.cbAccount->setMinimumWidth(360);
    c.cbAccount->setIconSize(QSize(24, 24));
    c.cbAccount->setToolTip(kind == stContact
                                ? QStringLiteral("The contacts in Outlook will be synced with this account.")
                                : QStringLiteral("The Calendars in Outlook will be synced with this account."));
    general->addWidget(c.cbAccount, 0, Qt::AlignLeft);
  }
  general->addSpacing(8);
  c.btnAdvanced = new QPushButton(QStringLiteral("Advanced"), c.palGeneral);
  c.btnAdvanced->setObjectName(objName(p, "btn%1Advanced"));
  // Checkable, so its clicked signal carries the new state, which _showAdvanced takes as show or
  // hide.
  c.btnAdvanced->setCheckable(true);
  c.btnAdvanced->setMinimumWidth(140);
  general->addWidget(c.btnAdvanced, 0, Qt::AlignLeft);
  stack->addWidget(c.palGeneral);

  // Advanced panel: the account spacer, then folders and categories.
  c.palAdvanced = panel(objName(p, "pal%1Advanced"), content);
  auto* advanced = new QVBoxLayout(c.palAdvanced);
  advanced->setContentsMargins(0, 0, 0, 0);
  advanced->setSpacing(0);
  c.palAdvancedAccount = panel(objName(p, "pal%1AdvancedAccount"), c.palAdvanced);
  // A fixed 8-pixel gap at the top of the advanced panel.
  c.palAdvancedAccount->setFixedHeight(8);
  advanced->addWidget(c.palAdvancedAccount);
  c.palAdvancedFC = panel(objName(p, "pal%1AdvancedFC"), c.palAdvanced);
  auto* fc = new QVBoxLayout(c.palAdvancedFC);
  fc->setContentsMargins(0, 0, 0, 0);
  fc->setSpacing(1);
  advanced->addWidget(c.palAdvancedFC);

  c.palAdvancedFoldersRadio = panel(objName(p, "pal%1AdvancedFoldersRadio"), c.palAdvancedFC);
  auto* fr = new QVBoxLayout(c.palAdvancedFoldersRadio);
  fr->setContentsMargins(0, 4, 0, 4);
  fr->addWidget(new QLabel(QStringLiteral("Outlook folders:"), c.palAdvancedFoldersRadio));
  // chkFolderAll1 is the "default folder only" choice; the saved folder flag is true when
  // chkFolderAll0 is checked.
  c.chkFolderAll1 =
      new QRadioButton(QStringLiteral("Syncs with Outlook default %1 folder only").arg(QString::fromUtf8(t.folderWord)),
                       c.palAdvancedFoldersRadio);
  c.chkFolderAll1->setObjectName(objName(p, "chk%1FolderAll1"));
  c.chkFolderAll0 =
      new QRadioButton(QStringLiteral("Syncs with selected Outlook %1 folders").arg(QString::fromUtf8(t.folderWord)),
                       c.palAdvancedFoldersRadio);
  c.chkFolderAll0->setObjectName(objName(p, "chk%1FolderAll0"));
  // A group per pair, so the two folder radios exclude each other without touching the category
  // radios or other pages.
  auto* folderRadios = new QButtonGroup(c.palAdvancedFoldersRadio);
  folderRadios->addButton(c.chkFolderAll1);
  folderRadios->addButton(c.chkFolderAll0);
  // Checked before any handler is plugged, so no list is loaded while the page is built.
  c.chkFolderAll1->setChecked(true);
  fr->addWidget(c.chkFolderAll1);
  fr->addWidget(c.chkFolderAll0);
  fc->addWidget(c.palAdvancedFoldersRadio);

  c.palAdvancedFoldersList = panel(objName(p, "pal%1AdvancedFoldersList"), c.palAdvancedFC);
  auto* fl = new QVBoxLayout(c.palAdvancedFoldersList);
  fl->setContentsMargins(24, 0, 0, 4);
  c.lbFolders = new QListWidget(c.palAdvancedFoldersList);
  c.lbFolders->setObjectName(objName(p, "lb%1Folders"));
  c.lbFolders->setFixedHeight(150);
  fl->addWidget(c.lbFolders);
  fc->addWidget(c.palAdvancedFoldersList);

  c.palAdvancedGroupsRadio = panel(objName(p, "pal%1AdvancedGroupsRadio"), c.palAdvancedFC);
  auto* gr = new QVBoxLayout(c.palAdvancedGroupsRadio);
  gr->setContentsMargins(0, 4, 0, 4);
  gr->addWidget(new QLabel(QStringLiteral("Outlook categories:"), c.palAdvancedGroupsRadio));
  c.chkGroupAll1 = new QRadioButton(QStringLiteral("All categories"), c.palAdvancedGroupsRadio);
  c.chkGroupAll1->setObjectName(objName(p, "chk%1GroupAll1"));
  c.chkGroupAll0 = new QRadioButton(QStringLiteral("Selected categories"), c.palAdvancedGroupsRadio);
  c.chkGroupAll0->setObjectName(objName(p, "chk%1GroupAll0"));
  auto* groupRadios = new QButtonGroup(c.palAdvancedGroupsRadio);
  groupRadios->addButton(c.chkGroupAll1);
  groupRadios->addButton(c.chkGroupAll0);
  c.chkGroupAll1->setChecked(true);
  gr->addWidget(c.chkGroupAll1);
  gr->addWidget(c.chkGroupAll0);
  fc->addWidget(c.palAdvancedGroupsRadio);

  c.palAdvancedGroupsList = panel(objName(p, "pal%1AdvancedGroupsList"), c.palAdvancedFC);
  auto* gl = new QVBoxLayout(c.palAdvancedGroupsList);
  gl->setContentsMargins(24, 0, 0, 4);
  c.lbGroups = new QListWidget(c.palAdvancedGroupsList);
  c.lbGroups->setObjectName(objName(p, "lb%1Groups"));
  c.lbGroups->setFixedHeight(120);
  gl->addWidget(c.lbGroups);
  // It sits inside the category list panel, so it shows and hides with that list.
  c.chkGroupNone = new QCheckBox(QString::fromUtf8(t.uncategorized), c.palAdvancedGroupsList);
  c.chkGroupNone->setObjectName(objName(p, "chk%1Uncategorized"));
  gl->addWidget(c.chkGroupNone);
  fc->addWidget(c.palAdvancedGroupsList);

  stack->addWidget(c.palAdvanced);
  stack->addStretch(1);
  c.sbox->setWidget(content);
  return c.tabSheet;
}

// The shared handlers are bound per kind here, so none looks its kind up by name.
void TfrmPref::plugHandlers(int kind) {
  // The kind is captured in each handler, so one set of methods serves all four pages; every kind
  // logs under the same handler names.
  const TControlList& c = FControls[kind];
  connect(c.cbMode, &QComboBox::currentIndexChanged, this,
          [this, kind](int index) { runHandler("cbContactsModeChange", [&] { _showMode(index, kind); }); });
  connect(c.btnAdvanced, &QPushButton::clicked, this,
          [this, kind](bool down) { runHandler("btnContactsAdvancedClick", [&] { _showAdvanced(down, kind); }); });
  // A radio's handler runs when it becomes selected, by the user or by the code.
  auto onSelected = [this, kind](QRadioButton* radio, const char* name, void (TfrmPref::*step)(bool, int), bool show) {
    connect(radio, &QRadioButton::toggled, this, [this, kind, name, step, show](bool on) {
      if (on) runHandler(name, [&] { (this->*step)(show, kind); });
    });
  };
  onSelected(c.chkFolderAll0, "chkContactsFolderAll0Click", &TfrmPref::_showFolders, true);
  onSelected(c.chkFolderAll1, "chkContactsFolderAll1Click", &TfrmPref::_showFolders, false);
  onSelected(c.chkGroupAll0, "chkContactsGroupAll0Click", &TfrmPref::_showGroups, true);
  onSelected(c.chkGroupAll1, "chkContactsGroupAll1Click", &TfrmPref::_showGroups, false);
}

// An index outside 0..3 is logged and answered with the contacts' controls, so callers always get
// a filled list.
const TControlList& TfrmPref::_getControls(int kind) const {
  if (kind < 0 || kind > 3) {
    TMainLogManager::e(TAG, "Method: _getControls invalid sync type: " + std::to_string(kind));
    return FControls[0];
  }
  return FControls[kind];
}

// ---------------------------------------------------------------------------
// Opening

void TfrmPref::FormCreate() {
  // Held for the whole load so the profile combo's changes do not run _profileChanged.
  FLoading = true;
  // Without a source the record is made from an empty text; its empty phone id then stops both the
  // stored-values read and the account request.
  const std::string deviceJson = FContext.connectedDeviceJSON ? FContext.connectedDeviceJSON() : std::string();
  FAndroidDevice = std::make_unique<TAndroidDevice>(TAndroidDevice::CreateFromJSON(deviceJson));
  const std::string deviceId = FAndroidDevice->DeviceInfo_Service().android_deviceid;
  FPrefValues = jsonParseObject(deviceId.empty() ? std::string() : FPrefs.getDevicePrefValues(deviceId));
  FAccounts = TJson::object();
  FFolders.clear();
  FGroups.clear();
  // The advanced panel and both lists start hidden; loading shows what the stored values call for.
  _initLayout();
  try {
    _loadProfiles();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("Load profiles failed: ") + e.what());
  }
  // The state was left, or the program began to end, during the "Outlook not
  // found" box: nothing more is read, the phone is not asked for its accounts.
  if (closeRequested()) return;
  try {
    _loadPref();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("Load preferences failed: ") + e.what());
  }
  // Every page starts scrolled to the top, whatever the advanced panels' loading scrolled to.
  for (int kind = 0; kind < 4; ++kind) scrollTo(kind, 0);
  // The contacts page is made current once before General, so the window opens on General with the
  // General button checked.
  showPage(QStringLiteral("tabContacts"));
  showPage(QStringLiteral("tabGeneral"));
  FLoading = false;
  centreOnScreen(this);
}

// Hides each page's advanced panel and both of its lists.
void TfrmPref::_initLayout() {
  for (const TControlList& c : FControls) {
    c.palAdvanced->hide();
    c.palAdvancedFoldersList->hide();
    c.palAdvancedGroupsList->hide();
  }
}

// The profile names come as one text split on CRLF, empty parts skipped: "A\r\nB\r\n" gives the
// items A and B.
void TfrmPref::_loadProfiles() {
  cbGeneralProfile->clear();
  const std::string text = TOutlookConnection::getProfiles();
  if (text.empty()) {
    TGlobalUtils::MyMessageDlg("Microsoft Outlook not found", OUTLOOK_NOT_FOUND_TEXT, {mbOK}, mbOK);
    // With no profiles the combo stays empty, so FProfile stays empty and no folder or category
    // list can be read.
    return;
  }
  const QStringList names = qs(text).split(QStringLiteral("\r\n"));
  for (const QString& name : names)
    if (!name.isEmpty()) cbGeneralProfile->addItem(name);
  // No profile is chosen until _loadPref selects the saved one.
  cbGeneralProfile->setCurrentIndex(-1);
}

// Selects the first item equal to text without regard to case; with no such item the combo shows
// none and text is emptied, so a saved profile Outlook no longer lists leaves FProfile empty.
void TfrmPref::_selectItem(QComboBox* combo, std::string& text) {
  const QString wanted = qs(text);
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  combo->setCurrentIndex(-1);
  text.clear();
}

// The profile comes first: the kinds' folder and category lists are cached and ticked by FProfile.
// The accounts come last, saved choices before the recommended defaults, so a default never
// overrides a saved account.
void TfrmPref::_loadPref() {
  FProfile = jsonStr(FPrefValues, PREF_GENERAL_PROFILE);
  _selectItem(cbGeneralProfile, FProfile);
  // The item may differ in case from the saved text; the store knows the profile by the item's.
  if (cbGeneralProfile->currentIndex() >= 0) FProfile = ss(cbGeneralProfile->currentText());
  chkGeneralAutoSync->setChecked(jsonBool(FPrefValues, PREF_GENERAL_AUTOSYNC));
  chkGeneralAutoRun->setChecked(FPrefs.getGlobalPrefValuesB(PREF_GENERAL_AUTORUN));
  chkGeneralQuite->setChecked(FPrefs.getGlobalPrefValuesB(PREF_GENERAL_SILENTMODE));
  for (int kind = 0; kind < 4; ++kind) _loadKindPref(kind);
  _loadAccounts();
  _setAccounts();
  _setDefaultAccounts();
}

void TfrmPref::_loadKindPref(int kind) {
  // Fills one kind's page from the stored values; out-of-range mode or deletion values fall back
  // to 0.
  const TControlList& c = _getControls(kind);
  int mode = jsonInt(FPrefValues, PREF_KEY_METHOD[kind]);
  if (mode < 0 || mode > 3) mode = 0;
  c.cbMode->setCurrentIndex(mode);
  // Called directly because setting the combo to the index it already has (0 after it was filled)
  // emits no change.
  _showMode(mode, kind);
  const int policy = jsonInt(FPrefValues, PREF_KEY_DELETE[kind]);
  c.cbDelete->setCurrentIndex(policy >= 0 && policy <= 3 ? policy : 0);

  // Saved selections are re-checked in every mode, so a later save keeps them.
  (jsonBool(FPrefValues, PREF_KEY_FOLDERALL[kind]) ? c.chkFolderAll0 : c.chkFolderAll1)->setChecked(true);
  if (c.chkFolderAll0->isChecked()) {
    // Fills the list so _setFolders has items to tick.
    _showFolders(true, kind);
    _setFolders(kind);
  }
  (jsonBool(FPrefValues, PREF_KEY_GROUPALL[kind]) ? c.chkGroupAll0 : c.chkGroupAll1)->setChecked(true);
  if (c.chkGroupAll0->isChecked()) {
    _showGroups(true, kind);
    _setGroups(kind);
  }
  c.chkGroupNone->setChecked(jsonBool(FPrefValues, PREF_KEY_GROUP_NONE[kind]));
  if (kind == stCalendar) {
    const int64_t days = jsonInt64(FPrefValues, PREF_CALENDAR_DAYS);
    // A stored 0 or 12000 shows 30; a stored 365 shows 365.
    edtCalendarsDays->setText(days > 0 && days <= 9999 ? QString::number(days) : QString::number(kDefaultCalendarDays));
  }
  if (c.chkFolderAll0->isChecked() || c.chkGroupAll0->isChecked()) {
    // setChecked emits no clicked signal, so the panel is shown by the call below, and only in the
    // two modes that offer folders and categories.
    c.btnAdvanced->setChecked(true);
    if (mode < 2) _showAdvanced(true, kind);
  }
}

// The saved profile is the chosen one (found by the combo without regard to case).
bool TfrmPref::savedProfileChosen() const {
  // True only when FProfile names the stored profile, case aside; saved folder ids and category
  // names of one profile are never ticked in another profile's lists.
  return !FProfile.empty() &&
         qs(jsonStr(FPrefValues, PREF_GENERAL_PROFILE)).compare(qs(FProfile), Qt::CaseInsensitive) == 0;
}

// Ticks the list items of the folders saved for this kind, matched on message store id and folder
// id; the list must already be filled from the cache.
void TfrmPref::_setFolders(int kind) {
  try {
    if (!savedProfileChosen()) return;
    const TControlList& c = _getControls(kind);
    for (int i = 0; i < c.lbFolders->count(); ++i) {
      QListWidgetItem* item = c.lbFolders->item(i);
      // Only enabled items are unticked: the default-folder item is never enabled and stays
      // ticked.
      if (item->flags() & Qt::ItemIsEnabled) item->setCheckState(Qt::Unchecked);
    }
    const auto cached = FFolders.find(cacheKey(kind));
    if (cached == FFolders.end()) return;
    const TJson& list = jsonArr(cached->second, "list");
    for (const TJson& saved : jsonArr(FPrefValues, c.pref_key_folders)) {
      for (size_t j = 0; j < list.size(); ++j) {
        if (jsonStr(saved, PREF_FOLDER_MSGSTORE_ENTRYID) != jsonStr(list[j], PREF_FOLDER_MSGSTORE_ENTRYID) ||
            jsonStr(saved, PREF_FOLDER_ENTRYID) != jsonStr(list[j], PREF_FOLDER_ENTRYID))
          continue;
        // Each item carries its position in the cached list, so the match ticks the item with that
        // position.
        for (int i = 0; i < c.lbFolders->count(); ++i)
          if (c.lbFolders->item(i)->data(Qt::UserRole).toInt() == static_cast<int>(j))
            c.lbFolders->item(i)->setCheckState(Qt::Checked);
      }
    }
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("_setFolders EXCEPTION: ") + e.what());
  }
}

// Ticks the category items whose names equal the saved names; non-string entries on either side
// are passed over.
void TfrmPref::_setGroups(int kind) {
  try {
    if (!savedProfileChosen()) return;
    const TControlList& c = _getControls(kind);
    for (int i = 0; i < c.lbGroups->count(); ++i) c.lbGroups->item(i)->setCheckState(Qt::Unchecked);
    const auto cached = FGroups.find(cacheKey(kind));
    if (cached == FGroups.end() || !cached->second.is_array()) return;
    const TJson& names = cached->second;
    for (const TJson& saved : jsonArr(FPrefValues, c.pref_key_groups)) {
      if (!saved.is_string()) continue;
      for (size_t j = 0; j < names.size(); ++j) {
        if (!names[j].is_string() || names[j] != saved) continue;
        for (int i = 0; i < c.lbGroups->count(); ++i)
          if (c.lbGroups->item(i)->data(Qt::UserRole).toInt() == static_cast<int>(j))
            c.lbGroups->item(i)->setCheckState(Qt::Checked);
      }
    }
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("_setGroups EXCEPTION: ") + e.what());
  }
}

// Contacts read the contacts' account array; any other kind reads the calendar one.
const TJson& TfrmPref::accountArray(int kind) const {
  return jsonArr(FAccounts, kind == stContact ? PREF_CONTACTS_ACCOUNTS : PREF_CALENDAR_ACCOUNTS);
}

// Asks the phone for its accounts once and fills the contacts and calendar account combos from the
// two arrays.
void TfrmPref::_loadAccounts() {
  // Without a phone record there is no service to ask.
  const bool havePhone = !FAndroidDevice->DeviceInfo_Service().android_deviceid.empty();
  FAccounts = jsonParseObject(havePhone ? FAndroidDevice->service_getaccounts() : std::string());
  for (int kind : {stContact, stCalendar}) {
    QComboBox* combo = FControls[kind].cbAccount;
    combo->clear();
    const TJson& list = accountArray(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      // Skipped entries keep their positions: with [x, {A}] the combo gets one item whose data is
      // 1.
      if (!list[i].is_object()) continue;
      const std::string name = jsonStr(list[i], PREF_ACCOUNT_NAME);
      const std::string type = jsonStr(list[i], PREF_ACCOUNT_TYPE);
      // The item carries the position of its entry, so items and entries never drift apart.
      combo->addItem(accountIcon(GlobalAccount().getIconIndex(name, type)),
                     qs(GlobalAccount().getFriendlyName(name, type, true)), static_cast<int>(i));
    }
    combo->setCurrentIndex(-1);
  }
}

// Selects, in each account combo, the item whose name and type equal the saved account's; with no
// match the combo stays empty for _setDefaultAccounts.
void TfrmPref::_setAccounts() {
  for (int kind : {stContact, stCalendar}) {
    const char* key = kind == stContact ? PREF_CONTACT_ACCOUNT : PREF_CALENDAR_ACCOUNT;
    if (!jsonHas(FPrefValues, key)) continue;
    const TJson& saved = jsonObj(FPrefValues, key);
    QComboBox* combo = FControls[kind].cbAccount;
    const TJson& list = accountArray(kind);
    for (int i = 0; i < combo->count(); ++i) {
      // The item's data is its entry's position in the same account array it was made from, so it
      // indexes that array.
      const TJson& entry = list[static_cast<size_t>(combo->itemData(i).toInt())];
      if (jsonStr(entry, PREF_ACCOUNT_NAME) == jsonStr(saved, PREF_ACCOUNT_NAME) &&
          jsonStr(entry, PREF_ACCOUNT_TYPE) == jsonStr(saved, PREF_ACCOUNT_TYPE)) {
        combo->setCurrentIndex(i);
        break;
      }
    }
  }
}

// For each account combo still without a choice, selects the first account the account table
// recommends; with none recommended the combo stays empty and _validate asks for one.
void TfrmPref::_setDefaultAccounts() {
  for (int kind : {stContact, stCalendar}) {
    QComboBox* combo = FControls[kind].cbAccount;
    if (combo->currentIndex() >= 0) continue;
    const TJson& list = accountArray(kind);
    for (int i = 0; i < combo->count(); ++i) {
      const TJson& entry = list[static_cast<size_t>(combo->itemData(i).toInt())];
      if (GlobalAccount().isAccountRecommended(jsonStr(entry, PREF_ACCOUNT_NAME), jsonStr(entry, PREF_ACCOUNT_TYPE))) {
        combo->setCurrentIndex(i);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pages and panels

void TfrmPref::showPage(const QString& name) {
  // Switching is skipped when the page is already current; an unknown name leaves the current page
  // in place.
  if (currentPageName() != name) {
    for (int i = 0; i < pgPref->count(); ++i) {
      if (pgPref->widget(i)->objectName() != name) continue;
      // Painting is held off while the stacked widget changes page.
      setUpdatesEnabled(false);
      pgPref->setCurrentIndex(i);
      setUpdatesEnabled(true);
      break;
    }
  }
  QPushButton* buttons[] = {btnGeneral, btnContacts, btnCalendar, btnTasks, btnNotes};
  const int index = pgPref->currentIndex();
  // Runs even when the page did not change, so the checked left button always matches the current
  // page; indexes 0..4 map to the buttons in page order.
  if (index >= 0 && index < 5) buttons[index]->setChecked(true);
}

QString TfrmPref::currentPageName() const {
  QWidget* w = pgPref->currentWidget();
  return w ? w->objectName() : QString();
}

// The current vertical scroll position of a kind's page.
int TfrmPref::scrollPosition(int kind) const { return _getControls(kind).sbox->verticalScrollBar()->value(); }

void TfrmPref::scrollTo(int kind, int y) {
  const TControlList& c = _getControls(kind);
  // Lay the page out now, so the bar's range covers the panels just shown.
  QWidget* content = c.sbox->widget();
  content->layout()->activate();
  // Posted layout requests are delivered now, the content's first and then the scroll area's, so
  // the bar's maximum counts panels shown in the same handler.
  QCoreApplication::sendPostedEvents(content, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(c.sbox, QEvent::LayoutRequest);
  // The bar clamps the value to its range, so a position past the end scrolls to the bottom.
  c.sbox->verticalScrollBar()->setValue(y);
}

// Modes 0 and 1 (both ways, Outlook to phone) show the general panel and, with Advanced down,
// folders and categories; mode 2 (phone to Outlook) keeps the advanced panel but not its folder
// and category choices; mode 3 and any other value hide everything below the mode.
void TfrmPref::_showMode(int mode, int kind) {
  const TControlList& c = _getControls(kind);
  const bool advanced = c.btnAdvanced->isChecked();
  switch (mode) {
    case 0:
    case 1:
      c.palGeneral->show();
      c.palAdvanced->setVisible(advanced);
      c.palAdvancedFC->show();
      break;
    case 2:
      c.palGeneral->show();
      c.palAdvanced->setVisible(advanced);
      c.palAdvancedFC->hide();
      break;
    default:
      c.palGeneral->hide();
      c.palAdvanced->hide();
      c.palAdvancedFC->hide();
      break;
  }
}

// Shown: scrolls to the bottom of the advanced panel so it comes into view. Hidden: back to the
// top.
void TfrmPref::_showAdvanced(bool show, int kind) {
  const TControlList& c = _getControls(kind);
  if (show) {
    c.palAdvanced->show();
    scrollTo(kind, c.palAdvanced->y() + c.palAdvanced->height());
  } else {
    c.palAdvanced->hide();
    scrollTo(kind, 0);
  }
}

// Each show rebuilds the folder list from the cache or from Outlook, with only the default-folder
// item ticked, then scrolls to the top of the folder and category block.
void TfrmPref::_showFolders(bool show, int kind) {
  const TControlList& c = _getControls(kind);
  if (!show) {
    c.palAdvancedFoldersList->hide();
    return;
  }
  _loadFolders(kind);
  c.palAdvancedFoldersList->show();
  scrollTo(kind, c.palAdvanced->y() + c.palAdvancedFC->y());
}

// Each show rebuilds the category list with nothing ticked, then scrolls to the bottom of the
// folder and category block.
void TfrmPref::_showGroups(bool show, int kind) {
  const TControlList& c = _getControls(kind);
  if (!show) {
    c.palAdvancedGroupsList->hide();
    return;
  }
  _loadGroups(kind);
  c.palAdvancedGroupsList->show();
  scrollTo(kind, c.palAdvanced->y() + c.palAdvancedFC->y() + c.palAdvancedFC->height());
}

// Profile name followed by the kind's number: profile "Outlook" and kind 1 give "Outlook1".
std::string TfrmPref::cacheKey(int kind) const { return FProfile + std::to_string(kind); }

void TfrmPref::_loadFolders(int kind) {
  const TControlList& c = _getControls(kind);
  const std::string key = cacheKey(kind);
  auto cached = FFolders.find(key);
  // The first show for a profile and kind opens the connection and reads Outlook; whatever parses,
  // even from an empty text, is cached, so Outlook is asked once per key.
  if (cached == FFolders.end()) {
    _openConnection(FProfile);
    const std::string text = FOutlookConnection ? FOutlookConnection->loadAllFolders(c.mapi_foldertype) : std::string();
    TJson parsed;
    jsonParse(text, parsed);
    cached = FFolders.emplace(key, std::move(parsed)).first;
  }
  c.lbFolders->clear();
  const TJson& folders = cached->second;
  const TJson& def = jsonObj(folders, "default");
  if (jsonHas(folders, "default") && folders.is_object() && folders["default"].is_object()) {
    auto* item =
        new QListWidgetItem(QStringLiteral("[Default folder] %1 - %2")
                                .arg(qs(jsonStr(def, PREF_FOLDER_NAME)), qs(jsonStr(def, PREF_FOLDER_MSGSTORE_NAME))));
    // The default folder is marked with kDefaultFolderItem, not a position in the folder list.
    item->setData(Qt::UserRole, kDefaultFolderItem);
    // Checkable but not enabled: it shows ticked, the user cannot untick it, and _validate,
    // _savePref and _setFolders pass it over because they look at enabled items only.
    item->setFlags(Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    c.lbFolders->addItem(item);
  }
  const TJson& list = jsonArr(folders, "list");
  for (size_t j = 0; j < list.size(); ++j) {
    auto* item = new QListWidgetItem(QStringLiteral("%1 - %2").arg(qs(jsonStr(list[j], PREF_FOLDER_NAME)),
                                                                   qs(jsonStr(list[j], PREF_FOLDER_MSGSTORE_NAME))));
    // Each item keeps its position in the cached list, which saving and ticking use to find its
    // entry.
    item->setData(Qt::UserRole, static_cast<int>(j));
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    c.lbFolders->addItem(item);
  }
}

// Same cache and connection rules as _loadFolders; non-string names are skipped but keep their
// positions in the item data.
void TfrmPref::_loadGroups(int kind) {
  const TControlList& c = _getControls(kind);
  const std::string key = cacheKey(kind);
  auto cached = FGroups.find(key);
  if (cached == FGroups.end()) {
    _openConnection(FProfile);
    const std::string text = FOutlookConnection ? FOutlookConnection->loadAllGroups(c.mapi_foldertype) : std::string();
    TJson parsed;
    jsonParse(text, parsed);
    cached = FGroups.emplace(key, std::move(parsed)).first;
  }
  c.lbGroups->clear();
  const TJson& names = cached->second;
  if (!names.is_array()) return;
  for (size_t j = 0; j < names.size(); ++j) {
    if (!names[j].is_string()) continue;
    auto* item = new QListWidgetItem(qs(names[j].get<std::string>()));
    item->setData(Qt::UserRole, static_cast<int>(j));
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    c.lbGroups->addItem(item);
  }
}

void TfrmPref::_openConnection(const std::string& profile) {
  // The open connection is kept while the profile stays the same.
  if (FOutlookConnection && !profile.empty() && FOutlookConnection->Profile() == profile) return;
  FOutlookConnection.reset();
  // An empty profile leaves no connection, so the lists stay empty.
  if (profile.empty()) return;
  auto connection = std::make_unique<TOutlookConnection>();
  try {
    connection->logon(profile);
  } catch (const std::exception& e) {
    // Outlook missing: the lists stay empty.
    TMainLogManager::e(TAG, std::string("_openConnection EXCEPTION: ") + e.what());
    return;
  }
  // Kept only after a logon that did not throw.
  FOutlookConnection = std::move(connection);
}

// Runs when the user picks another profile; cache entries of earlier profiles stay, so switching
// back reads Outlook no more.
void TfrmPref::_profileChanged() {
  FProfile = cbGeneralProfile->currentIndex() >= 0 ? ss(cbGeneralProfile->currentText()) : std::string();
  for (int kind = 0; kind < 4; ++kind) {
    const TControlList& c = _getControls(kind);
    c.palAdvancedFoldersList->hide();
    c.palAdvancedGroupsList->hide();
    // Checking the default and all-categories radios runs their handlers, which hide the lists.
    c.chkFolderAll1->setChecked(true);
    c.chkGroupAll1->setChecked(true);
    // The lists held the old profile's folders and categories; they are
    // filled again from the new profile when shown.
    c.lbFolders->clear();
    c.lbGroups->clear();
    // Without a profile no folders or categories can be read, so their choices are disabled.
    c.palAdvancedFC->setEnabled(!FProfile.empty());
  }
}

// ---------------------------------------------------------------------------
// Saving and closing

bool TfrmPref::_validate() {
  // Checks in this order: a profile, a valid day count, then per kind an account unless the kind
  // is disabled; the first failure shows a box, goes to the control concerned and returns false.
  // Modes 0 and 1 with a selected-folder or selected-category choice but nothing ticked fall back
  // to the default folder or all categories instead of failing.
  if (FProfile.empty()) {
    TGlobalUtils::MyMessageDlg("General settings", "Please choose an Outlook profile to sync with.", {mbOK}, mbOK);
    // The window may have been asked to close while the box was open; nothing more is touched
    // then.
    if (closeRequested()) return false;
    showPage(QStringLiteral("tabGeneral"));
    if (cbGeneralProfile->isEnabled()) cbGeneralProfile->setFocus();
    return false;
  }
  // Checked in every mode, the calendar's disabled mode too.
  if (positiveNumber(edtCalendarsDays->text()) == 0) {
    TGlobalUtils::MyMessageDlg("Calendar settings", "Please enter a valid number for date range.", {mbOK}, mbOK);
    if (closeRequested()) return false;
    scrollTo(stCalendar, 0);
    showPage(QStringLiteral("tabCalendars"));
    edtCalendarsDays->setFocus();
    return false;
  }
  for (int kind = 0; kind < 4; ++kind) {
    const TControlList& c = _getControls(kind);
    const int mode = c.cbMode->currentIndex();
    if (c.cbAccount && mode < 3 && c.cbAccount->currentIndex() < 0) {
      TGlobalUtils::MyMessageDlg(std::string(SYNC_TYPE_NAMES[kind]) + " settings",
                                 "Please choose an account to sync with.", {mbOK}, mbOK);
      if (closeRequested()) return false;
      scrollTo(kind, 0);
      showPage(QString::fromUtf8(KIND_TEXTS[kind].page));
      c.cbAccount->setFocus();
      return false;
    }
    if (mode >= 2) continue;
    bool folderChecked = false;
    for (int i = 0; i < c.lbFolders->count(); ++i) {
      const QListWidgetItem* item = c.lbFolders->item(i);
      // The default-folder item does not count, so "selected folders" with only that item falls
      // back to the default-folder choice.
      if ((item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Checked) folderChecked = true;
    }
    if (!folderChecked) {
      c.chkFolderAll1->setChecked(true);
      c.palAdvancedFoldersList->hide();
    }
    bool groupChecked = false;
    for (int i = 0; i < c.lbGroups->count(); ++i)
      if (c.lbGroups->item(i)->checkState() == Qt::Checked) groupChecked = true;
    // The uncategorized box counts as a choice: with it ticked and no category ticked, "selected
    // categories" is kept.
    if (!groupChecked && !c.chkGroupNone->isChecked()) {
      c.chkGroupAll1->setChecked(true);
      c.palAdvancedGroupsList->hide();
    }
  }
  return true;
}

// Builds the phone's whole value object from the controls and hands it to the preferences
// manager's save; returns whether the save succeeded.
bool TfrmPref::_savePref() {
  TJson pref = TJson::object();
  pref[PREF_GENERAL_PROFILE] = FProfile;
  pref[PREF_GENERAL_AUTOSYNC] = chkGeneralAutoSync->isChecked();
  for (int kind = 0; kind < 4; ++kind) {
    const TControlList& c = _getControls(kind);
    pref[PREF_KEY_METHOD[kind]] = c.cbMode->currentIndex();
    pref[PREF_KEY_FOLDERALL[kind]] = c.chkFolderAll0->isChecked();
    pref[PREF_KEY_GROUPALL[kind]] = c.chkGroupAll0->isChecked();
    if (kind == stCalendar) {
      const int days = positiveNumber(edtCalendarsDays->text());
      // positiveNumber gives 0 for an invalid field, which saves 30 instead.
      pref[PREF_CALENDAR_DAYS] = days > 0 ? days : kDefaultCalendarDays;
    }
    pref[PREF_KEY_GROUP_NONE[kind]] = c.chkGroupNone->isChecked();
    pref[PREF_KEY_DELETE[kind]] = c.cbDelete->currentIndex();
  }
  for (int kind : {stContact, stCalendar}) {
    QComboBox* combo = FControls[kind].cbAccount;
    if (combo->currentIndex() < 0) continue;
    const TJson& list = accountArray(kind);
    const size_t entry = static_cast<size_t>(combo->currentData().toInt());
    // The whole account entry from the phone is saved, so _setAccounts can match its name and type
    // later.
    if (entry < list.size()) pref[kind == stContact ? PREF_CONTACT_ACCOUNT : PREF_CALENDAR_ACCOUNT] = list[entry];
  }
  for (int kind = 0; kind < 4; ++kind) {
    const TControlList& c = _getControls(kind);
    TJson folders = TJson::array();
    const auto cached = FFolders.find(cacheKey(kind));
    // Stands in for a list never loaded under the current profile, whose folder array is then
    // saved empty.
    static const TJson kNotLoaded = TJson::object();
    const TJson& list = jsonArr(cached == FFolders.end() ? kNotLoaded : cached->second, "list");
    for (int i = 0; i < c.lbFolders->count(); ++i) {
      const QListWidgetItem* item = c.lbFolders->item(i);
      if (!(item->flags() & Qt::ItemIsEnabled) || item->checkState() != Qt::Checked) continue;
      const size_t j = static_cast<size_t>(item->data(Qt::UserRole).toInt());
      // Saves the cached folder entry itself, with its store and folder ids that _setFolders
      // matches on.
      if (j < list.size()) folders.push_back(list[j]);
    }
    pref[c.pref_key_folders] = std::move(folders);
    TJson groups = TJson::array();
    for (int i = 0; i < c.lbGroups->count(); ++i)
      if (c.lbGroups->item(i)->checkState() == Qt::Checked) groups.push_back(ss(c.lbGroups->item(i)->text()));
    pref[c.pref_key_groups] = std::move(groups);
  }
  // The globals go into memory for the save to write them; a save that fails
  // puts them back, so nothing acts on values the user is told were not saved
  // (the manager puts the phone's member back itself).
  const bool autorun = FPrefs.getGlobalPrefValuesB(PREF_GENERAL_AUTORUN);
  const bool silent = FPrefs.getGlobalPrefValuesB(PREF_GENERAL_SILENTMODE);
  FPrefs.setGlobalPrefValuesB(PREF_GENERAL_AUTORUN, chkGeneralAutoRun->isChecked());
  FPrefs.setGlobalPrefValuesB(PREF_GENERAL_SILENTMODE, chkGeneralQuite->isChecked());
  if (TMainPrefManager::savePrefDeviceValues(FAndroidDevice->DeviceInfo_Service().android_deviceid, jsonWrite(pref)))
    return true;
  FPrefs.setGlobalPrefValuesB(PREF_GENERAL_AUTORUN, autorun);
  FPrefs.setGlobalPrefValuesB(PREF_GENERAL_SILENTMODE, silent);
  return false;
}

// Does nothing once the window is closing; a failed save shows a box and leaves the window open
// with the user's choices.
void TfrmPref::btnSaveClick() {
  if (FClosing || !_validate()) return;
  if (!_savePref()) {
    TGlobalUtils::MyMessageDlg("Preferences", "The preferences could not be saved.", {mbOK}, mbOK);
    return;
  }
  close();
}

// Esc takes the same path as Cancel.
void TfrmPref::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  TMessageWindow::keyPressEvent(event);
}

// The close is always accepted; only the first one runs FormClose, so a close that FormClose
// itself causes does nothing more.
void TfrmPref::closeEvent(QCloseEvent* event) {
  event->accept();
  if (FClosing) return;
  runHandler("FormClose", [&] { FormClose(); });
}

// A close the user started: the window goes and the program returns to gsConnected.
void TfrmPref::FormClose() {
  // Set before the state request so the nested close request returns at once.
  FClosing = true;
  // The state manager's close request for this window arrives nested in this
  // call and finds the window already closing.
  TMainStateManager::changeState(gsConnected);
  freeWindow();
}

// The state manager closes the window on its way to another state: no state request.
void TfrmPref::OnCloseRequest() {
  // A second request, or one after FormClose began, is ignored.
  if (FClosing) return;
  FClosing = true;
  freeWindow();
}
