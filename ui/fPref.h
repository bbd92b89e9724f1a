#pragma once
// The preferences window of the state gsPref: the connected phone's Outlook
// profile, and per kind the sync mode, deletion policy, phone account,
// Outlook folders and categories, plus two global settings.
//
// It starts from the saved preferences every time, works on its own copy of
// the phone (through DeviceJSON) and its own Outlook connection, opened only
// when a folder or category list is first needed. Lists are read once per
// window: the caches are keyed by profile name + kind ordinal. The profile
// list, the logon, the lists and the phone's account list block the
// user-interface thread while they run.
//
// Closing: a close the user starts (Save, Cancel, the title-bar button) asks
// the state manager for gsConnected; a close request (0x805A) from the state
// manager only closes, and a second close while the window is closing does
// nothing. Nothing is written except by a successful "&Save preferences"; a
// save that fails says so and keeps the window open.

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/uJson.h"
#include "ui/uMessageWindow.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class TAndroidDevice;
class TMainPrefManager;
class TOutlookConnection;
struct TUiContext;

// The controls and keys of one kind.
struct TControlList {
  QWidget* palMode = nullptr;
  QWidget* palGeneral = nullptr;
  QWidget* palAdvanced = nullptr;
  QWidget* palAdvancedFC = nullptr;
  QWidget* palAdvancedAccount = nullptr;
  QWidget* palAdvancedFoldersList = nullptr;
  QWidget* palAdvancedFoldersRadio = nullptr;
  QWidget* palAdvancedGroupsList = nullptr;
  QWidget* palAdvancedGroupsRadio = nullptr;
  QPushButton* btnAdvanced = nullptr;
  QListWidget* lbFolders = nullptr;
  QListWidget* lbGroups = nullptr;
  const char* pref_key_folders = "";
  const char* pref_key_groups = "";
  uint32_t mapi_foldertype = 0;
  QComboBox* cbMode = nullptr;
  QComboBox* cbDelete = nullptr;
  QComboBox* cbAccount = nullptr;  // contacts and calendars only
  QScrollArea* sbox = nullptr;     // the kind's scroll box (its bar: scrBar)
  QWidget* tabSheet = nullptr;
  QRadioButton* chkFolderAll1 = nullptr;  // default folder only
  QRadioButton* chkFolderAll0 = nullptr;  // selected folders
  QRadioButton* chkGroupAll1 = nullptr;   // all categories
  QRadioButton* chkGroupAll0 = nullptr;   // selected categories
  QCheckBox* chkGroupNone = nullptr;      // uncategorized items
};

class TfrmPref : public TMessageWindow {
  Q_OBJECT
 public:
  // The context gives the connected phone; prefs is the main window's
  // preferences manager. Both must outlive the window.
  TfrmPref(TUiContext& context, TMainPrefManager& prefs, QWidget* parent = nullptr);
  ~TfrmPref() override;

  // The controls of a kind (0 contacts, 1 calendars, 2 tasks, 3 notes); any
  // other ordinal is logged and gives the contacts record.
  const TControlList& _getControls(int kind) const;

  // Makes the named page ("tabGeneral", "tabContacts", "tabCalendars",
  // "tabTasks", "tabNotes") current and presses its left button.
  void showPage(const QString& name);
  QString currentPageName() const;
  // The vertical scroll position of a kind's page.
  int scrollPosition(int kind) const;
  bool closing() const { return FClosing; }

  QPushButton* btnGeneral = nullptr;
  QPushButton* btnContacts = nullptr;
  QPushButton* btnCalendar = nullptr;
  QPushButton* btnTasks = nullptr;
  QPushButton* btnNotes = nullptr;
  QStackedWidget* pgPref = nullptr;
  QWidget* tabGeneral = nullptr;
  QComboBox* cbGeneralProfile = nullptr;
  QCheckBox* chkGeneralQuite = nullptr;
  QCheckBox* chkGeneralAutoSync = nullptr;
  QCheckBox* chkGeneralAutoRun = nullptr;
  QLineEdit* edtCalendarsDays = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void OnCloseRequest() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Building the controls.
  void buildLayout();
  QWidget* buildGeneralPage();
  QWidget* buildKindPage(int kind);
  void plugHandlers(int kind);

  // Steps.
  void FormCreate();
  void FormClose();
  void _initLayout();
  void _loadProfiles();
  void _loadPref();
  void _loadKindPref(int kind);
  static void _selectItem(QComboBox* combo, std::string& text);
  bool savedProfileChosen() const;
  void _setFolders(int kind);
  void _setGroups(int kind);
  void _loadAccounts();
  void _setAccounts();
  void _setDefaultAccounts();
  void _showMode(int mode, int kind);
  void _showAdvanced(bool show, int kind);
  void _showFolders(bool show, int kind);
  void _showGroups(bool show, int kind);
  void _loadFolders(int kind);
  void _loadGroups(int kind);
  void _openConnection(const std::string& profile);
  void _profileChanged();
  bool _validate();
  bool _savePref();
  void btnSaveClick();

  void scrollTo(int kind, int y);
  std::string cacheKey(int kind) const;
  // The account array of a combo (contacts: 0, calendars: 1) in FAccounts.
  const TJson& accountArray(int kind) const;

  TUiContext& FContext;
  TMainPrefManager& FPrefs;
  std::array<TControlList, 4> FControls;
  std::string FProfile;
  TJson FAccounts = TJson::object();
  std::map<std::string, TJson> FFolders;
  std::map<std::string, TJson> FGroups;
  std::unique_ptr<TAndroidDevice> FAndroidDevice;
  TJson FPrefValues = TJson::object();
  std::unique_ptr<TOutlookConnection> FOutlookConnection;
  QButtonGroup* FLeftButtons = nullptr;
  bool FLoading = false;
  bool FClosing = false;
};
