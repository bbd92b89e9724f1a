// The preferences window against the real parts: the message-store stand-in
// with two profiles, the phone simulator in process, pref.dat in the test's
// own data folder, the main window's bus and state manager, a fake message box.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <set>

#include "support/ui/UiFixture.h"
#include "core/uGlobalPref.h"
#include "core/uMainPrefManager.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uGlobalDevice.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"
#include "tools/phone-sim/PhoneSim.h"
#include "ui/fPref.h"

namespace {

using testsupport::ScopedEnv;

// The device id the phone service reports, and the key of this phone's member in pref.dat.
// phoneJson, savePhone and member all use it, so the window and the tests read and write the same
// object.
constexpr const char* kPhoneId = "sim-7";

// Folders of every kind in two stores, and categories in use in each default folder.
constexpr const char* kOutlookStores = R"({"stores":[
 {"default":true,"folders":[
   {"name":"Contacts","items":[
     {"class":"IPM.Contact","props":{"PR_SURNAME":"a","PublicStrings:Keywords":["Family","Work"]}}],
    "folders":[{"name":"Family","class":"IPF.Contact"},{"name":"Clients","class":"IPF.Contact"}]},
   {"name":"Calendar","items":[
     {"class":"IPM.Appointment","props":{"PR_SUBJECT":"x","PublicStrings:Keywords":["Holiday"]}}],
    "folders":[{"name":"Holidays","class":"IPF.Appointment"}]},
   {"name":"Tasks","items":[
     {"class":"IPM.Task","props":{"PR_SUBJECT":"t","PublicStrings:Keywords":["Errand"]}}],
    "folders":[{"name":"Errands","class":"IPF.Task"}]},
   {"name":"Notes","items":[
     {"class":"IPM.StickyNote","props":{"PR_SUBJECT":"n","PublicStrings:Keywords":["Idea"]}}]}]},
 {"name":"Archive","folders":[{"name":"Contacts","folders":[{"name":"Old","class":"IPF.Contact"}]}]}]})";

// The second profile has only a default Contacts folder with one category. Switching to it gives
// lists that differ from the default profile's, which the profile-change and cache tests need.
constexpr const char* kWorkStores = R"({"stores":[{"default":true,"folders":[
   {"name":"Contacts","items":[
     {"class":"IPM.Contact","props":{"PR_SURNAME":"w","PublicStrings:Keywords":["Clients"]}}]}]}]})";

// Builds the connected-phone record, with the given device id in its service info. SetUp hands
// this string to the window's context, and tests that clear deviceJson make the window see no
// phone record at all.
std::string phoneJson(const std::string& deviceId) {
  TAndroidDevice phone;
  TDeviceInfo_Service s = phone.DeviceInfo_Service();
  s.android_deviceid = deviceId;
  phone.setDeviceInfo_Service(s);
  return phone.exportAsJSON();
}

// Each test calls start() once, then open() for each window it needs. SetUp has already filled two
// profiles and started the phone service, and TearDown frees any window still open before the
// fixture's managers go.
class PrefWindowTest : public MainFixture {
 protected:
  void SetUp() override {
    MainFixture::SetUp();
    // The environment lives under the fixture's own folder, and the first profile is created as
    // the default. importProfile fills each profile with the stores above, so folderEntry later
    // reads the same entries the window lists.
    mapiEnv = std::make_unique<mapi::Environment>(env.mapiRoot());
    mapiEnv->writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(*mapiEnv, "Outlook", true);
    mapi::createProfile(*mapiEnv, "Work", false);
    mapi::importProfile(*mapiEnv, "Outlook", TJson::parse(kOutlookStores));
    mapi::importProfile(*mapiEnv, "Work", TJson::parse(kWorkStores));

    phonesim::Options o;
    o.serviceStarted = true;
    o.deviceId = kPhoneId;
    sim = std::make_unique<phonesim::PhoneSim>(o);
    std::string error;
    // The service picks its port on start. The port is read back and published through
    // TARVIO_SERVICE_PORT, and the ScopedEnv is kept in a member so the variable stays set for the
    // whole test.
    ASSERT_TRUE(sim->start(0, &error)) << error;
    port = std::make_unique<ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim->port()));
    // Recommended, unknown and two accounts of one name.
    TJson accounts = sim->state()["accounts"];
    // After this push the contacts list has four entries in the order the combo shows them. The
    // pushed account is at combo index 3, and the earlier account of the same name is at index 1,
    // as TheSavedAccountIsFoundOnlyByNameAndType checks.
    accounts["contacts_accounts"].push_back(
        {{"account_name", "owner@example.com"}, {"account_type", "com.example.exchange"}});
    setAccounts(accounts);

    deviceJson = phoneJson(kPhoneId);
    // The lambda reads deviceJson through this on every call, not once. A test that changes or
    // clears deviceJson before open() therefore changes what the next window finds.
    context.connectedDeviceJSON = [this] { return deviceJson; };
  }

  void TearDown() override {
    // QPointer::data() is null once the window is gone, and deleting null does nothing, so this
    // line is harmless after a normal close.
    delete pref.data();  // a window a failed check left open goes before the managers it uses
    MainFixture::TearDown();
    // The phone service stops only after the fixture's own teardown has run.
    sim->stop();
  }

  // Replaces the whole accounts member of the service state. If the service refuses the state, the
  // test fails with the service's error text, and the ASSERT returns only from this helper.
  void setAccounts(const TJson& accounts) {
    TJson state = sim->state();
    state["accounts"] = accounts;
    std::string error;
    ASSERT_TRUE(sim->setState(state, &error)) << error;
  }
  // Reads entry i of a named account list from the service's current state. Tests expect the
  // window to save exactly this object for that choice.
  TJson account(const char* list, size_t i) { return sim->state()["accounts"][list][i]; }

  // Each time the state manager enters gsPref it calls this creator. The creator builds a new
  // window on the main window's pref manager and records it in pref.
  void start() {
    makeMain();
    states().registerWindowCreator(gsPref, [this] {
      pref = new TfrmPref(context, *main->FMainPrefManager);
      return pref.data();
    });
  }

  // Opens the window as the program does: from gsConnected on request, else
  // on the wizard's "incomplete preferences".
  TfrmPref* open() {
    // From gsConnected the state is changed directly. Otherwise connection status 4 goes through
    // the main window, the same path the wizard takes.
    if (states().globalState() == gsConnected)
      TMainStateManager::changeState(gsPref);
    else
      connStatus(4);
    // EXPECT rather than ASSERT: if the state did not change, the test goes on and gets whatever
    // pref holds. Callers therefore check the pointer with ASSERT_TRUE.
    EXPECT_EQ(states().globalState(), gsPref);
    return pref.data();
  }
  // Windows closed by Cancel or Save are freed through deleteLater. Delivering the pending
  // deferred deletes frees them here, after which pref reads null.
  void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // The phone's saved object, as the window will find it.
  static void savePhone(const TJson& member) {
    // Writes the phone's member through the pref manager's static call, before any window opens.
    ASSERT_TRUE(TMainPrefManager::savePrefDeviceValues(kPhoneId, jsonWrite(member)));
  }

  // pref.dat sits in the program's folder under the test's data home. prefDat parses the whole
  // file on each call and member takes this phone's object from it, so every call sees what is on
  // disk now.
  std::filesystem::path prefFile() const { return env.dataHome() / "Tarvio-Sync" / "pref.dat"; }
  TJson prefDat() const { return TJson::parse(testsupport::readFile(prefFile())); }
  TJson member() const { return prefDat()[kPhoneId]; }

  // A folder entry of a profile's list for a kind, as the store lists it.
  TJson folderEntry(const std::string& profile, int kind, const std::string& name, const std::string& store) {
    // Logs on as the window would and lists the folders of the kind's folder type. It returns the
    // first entry with the given folder and store names, so expected values carry the exact
    // objects the store lists. With no match it records a failure and returns an empty TJson.
    TOutlookConnection c;
    c.logon(profile);
    const TJson list = TJson::parse(c.loadAllFolders(FOLDER_TYPE_BY_KIND[kind]))["list"];
    for (const TJson& e : list)
      if (e["folder_name"] == name && e["msgstore_name"] == store) return e;
    ADD_FAILURE() << "no folder " << name << " - " << store;
    return TJson();
  }

  static void selectText(QComboBox* combo, const QString& text) {
    // findText gives -1 when no item has the text. The ASSERT then returns from this helper only
    // and leaves the combo unchanged.
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
  }
  static QListWidgetItem* item(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == text) return list->item(i);
    ADD_FAILURE() << "no item " << text.toStdString();
    // With no matching item, the failure is recorded and a static item that belongs to no list is
    // returned. check() still has something to change, and the test goes on.
    static QListWidgetItem none;
    return &none;
  }
  static void check(QListWidget* list, const QString& text) { item(list, text)->setCheckState(Qt::Checked); }
  // Returns a set, so the comparison ignores the order of the list's items.
  static std::set<std::string> checkedItems(QListWidget* list) {
    std::set<std::string> out;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) out.insert(list->item(i)->text().toStdString());
    return out;
  }
  static std::set<std::string> S(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

  std::unique_ptr<mapi::Environment> mapiEnv;
  std::unique_ptr<phonesim::PhoneSim> sim;
  std::unique_ptr<ScopedEnv> port;
  std::string deviceJson;
  // Becomes null when the window is deleted, which is how the tests see that a close or a save
  // freed it.
  QPointer<TfrmPref> pref;
};

TEST_F(PrefWindowTest, APhoneWithoutSavedPreferencesShowsTheDefaults) {
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("    Tarvio-Sync - Preferences"));
  EXPECT_EQ(w->size(), QSize(914, 571));
  EXPECT_EQ(w->currentPageName(), QStringLiteral("tabGeneral"));
  EXPECT_TRUE(w->btnGeneral->isChecked());
  // Two profiles exist, but nothing is saved for the phone, so no profile is selected.
  EXPECT_EQ(w->cbGeneralProfile->count(), 2);
  EXPECT_EQ(w->cbGeneralProfile->currentIndex(), -1);
  // All four kinds share the same defaults: the first mode and deletion entries, all folders and
  // all categories, the advanced part closed, and the page at the top.
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    const TControlList& c = w->_getControls(kind);
    EXPECT_EQ(c.cbMode->currentText(), QStringLiteral("Sync both ways"));
    EXPECT_EQ(c.cbDelete->currentText(), QStringLiteral("Ignore deletions"));
    EXPECT_TRUE(c.chkFolderAll1->isChecked());
    EXPECT_TRUE(c.chkGroupAll1->isChecked());
    EXPECT_FALSE(c.chkGroupNone->isChecked());
    EXPECT_FALSE(c.btnAdvanced->isChecked());
    EXPECT_TRUE(c.palAdvanced->isHidden());
    EXPECT_EQ(w->scrollPosition(kind), 0);
  }
  EXPECT_EQ(w->edtCalendarsDays->text(), QStringLiteral("30"));
  // The contacts combo lists all four accounts from the service. The recommended one is
  // preselected because nothing is saved.
  EXPECT_EQ(w->_getControls(stContact).cbAccount->currentText(), QStringLiteral("Device (Recommended)"));
  EXPECT_EQ(w->_getControls(stContact).cbAccount->count(), 4);
  EXPECT_EQ(w->_getControls(stCalendar).cbAccount->currentText(), QStringLiteral("My calendar (Recommended)"));
  // With profiles present, opening the window shows no message.
  EXPECT_TRUE(box.requests.empty());
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, EveryChoiceSurvivesSaveAndReopen) {
  // pref.dat starts with a global flag off, a member for this phone naming the second profile plus
  // a key the window does not use, and a member for another phone. After the save, the expected
  // member has no old_key and the other phone's member is unchanged. So the save replaces this
  // phone's member whole, sets the global flags at the file's top level, and leaves other phones
  // alone.
  testsupport::writeFile(prefFile(), R"({"general_silentmode":false,")" + std::string(kPhoneId) +
                                         R"(":{"general_profile":"Work","old_key":1},"other-phone":{"x":1}})");
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  // Overrides the saved profile, so the member ends up naming the first profile.
  selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
  w->chkGeneralQuite->setChecked(true);
  w->chkGeneralAutoRun->setChecked(true);
  w->chkGeneralAutoSync->setChecked(true);

  const TControlList& contacts = w->_getControls(stContact);
  contacts.cbMode->setCurrentIndex(1);
  contacts.cbDelete->setCurrentIndex(1);
  // Opening the advanced part has no key of its own in the member, yet btnAdvanced shows checked
  // again after reopening.
  contacts.btnAdvanced->click();
  // Clicking chkFolderAll0 is what makes contact_folderall true in the expected member. Kinds
  // where it was not clicked save false, and chkGroupAll0 works the same way for the groupall
  // keys.
  contacts.chkFolderAll0->click();
  check(contacts.lbFolders, QStringLiteral("Clients - Personal Folders"));
  check(contacts.lbFolders, QStringLiteral("Old - Archive"));
  contacts.chkGroupAll0->click();
  check(contacts.lbGroups, QStringLiteral("Work"));
  // Uncategorized is saved as contact_group_none true. On the untouched calendar and notes kinds
  // it stays false.
  contacts.chkGroupNone->setChecked(true);
  contacts.cbAccount->setCurrentIndex(1);

  const TControlList& calendars = w->_getControls(stCalendar);
  calendars.cbDelete->setCurrentIndex(2);
  calendars.chkFolderAll0->click();
  check(calendars.lbFolders, QStringLiteral("Holidays - Personal Folders"));
  calendars.cbAccount->setCurrentIndex(2);
  // Leading zeros are dropped: "0045" is saved as the number 45 and shows as "45" after reopening.
  w->edtCalendarsDays->setText(QStringLiteral("0045"));

  const TControlList& tasks = w->_getControls(stTask);
  tasks.cbMode->setCurrentIndex(2);
  tasks.cbDelete->setCurrentIndex(3);
  tasks.chkGroupAll0->click();
  tasks.chkGroupNone->setChecked(true);

  w->_getControls(stNote).cbMode->setCurrentIndex(3);

  // A valid save shows no message, returns the state to gsConnected, and frees the window once
  // deferred deletes run.
  w->btnSave->click();
  EXPECT_TRUE(box.requests.empty());
  EXPECT_EQ(states().globalState(), gsConnected);
  flush();
  EXPECT_FALSE(pref);

  // The member holds exactly these keys. The folder lists carry whole store entries and the
  // account members carry whole service entries. The default folder is not among the saved
  // folders, though it shows checked on reopening.
  const TJson expected = {
      {"general_profile", "Outlook"},
      {"general_autosync", true},
      {"contact_method", 1},
      {"contact_folderall", true},
      {"contact_groupall", true},
      {"contact_group_none", true},
      {"contact_delete", 1},
      {"calendar_method", 0},
      {"calendar_folderall", true},
      {"calendar_groupall", false},
      {"calendar_days", 45},
      {"calendar_group_none", false},
      {"calendar_delete", 2},
      {"task_method", 2},
      {"task_folderall", false},
      {"task_groupall", true},
      {"task_group_none", true},
      {"task_delete", 3},
      {"note_method", 3},
      {"note_folderall", false},
      {"note_groupall", false},
      {"note_group_none", false},
      {"note_delete", 0},
      {"contact_account", account("contacts_accounts", 1)},
      {"calendar_account", account("calendar_accounts", 2)},
      {"contact_folders", TJson::array({folderEntry("Outlook", stContact, "Clients", "Personal Folders"),
                                        folderEntry("Outlook", stContact, "Old", "Archive")})},
      {"contact_groups", {"Work"}},
      {"calendar_folders", TJson::array({folderEntry("Outlook", stCalendar, "Holidays", "Personal Folders")})},
      {"calendar_groups", TJson::array()},
      {"task_folders", TJson::array()},
      {"task_groups", TJson::array()},
      {"note_folders", TJson::array()},
      {"note_groups", TJson::array()}};
  // Comparing the written text means any extra key, such as the old_key from before, fails the
  // check.
  EXPECT_EQ(jsonWrite(member()), jsonWrite(expected));
  const TJson file = prefDat();
  // general_autorun and general_silentmode are kept at the file's top level, not inside the
  // phone's member.
  EXPECT_EQ(file["general_autorun"], true);
  EXPECT_EQ(file["general_silentmode"], true);
  EXPECT_EQ(file["other-phone"], TJson({{"x", 1}}));

  w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cbGeneralProfile->currentText(), QStringLiteral("Outlook"));
  EXPECT_TRUE(w->chkGeneralQuite->isChecked());
  EXPECT_TRUE(w->chkGeneralAutoRun->isChecked());
  EXPECT_TRUE(w->chkGeneralAutoSync->isChecked());
  const TControlList& c0 = w->_getControls(stContact);
  EXPECT_EQ(c0.cbMode->currentIndex(), 1);
  EXPECT_EQ(c0.cbDelete->currentIndex(), 1);
  EXPECT_TRUE(c0.chkFolderAll0->isChecked());
  // The default folder shows checked after reopening although it was never saved. The two saved
  // entries add the other checks.
  EXPECT_EQ(checkedItems(c0.lbFolders),
            S({"[Default folder] Contacts - Personal Folders", "Clients - Personal Folders", "Old - Archive"}));
  EXPECT_TRUE(c0.chkGroupAll0->isChecked());
  EXPECT_EQ(checkedItems(c0.lbGroups), S({"Work"}));
  EXPECT_TRUE(c0.chkGroupNone->isChecked());
  EXPECT_EQ(c0.cbAccount->currentIndex(), 1);
  EXPECT_TRUE(c0.btnAdvanced->isChecked());
  const TControlList& c1 = w->_getControls(stCalendar);
  EXPECT_EQ(c1.cbDelete->currentIndex(), 2);
  EXPECT_EQ(checkedItems(c1.lbFolders),
            S({"[Default folder] Calendar - Personal Folders", "Holidays - Personal Folders"}));
  EXPECT_EQ(c1.cbAccount->currentIndex(), 2);
  EXPECT_EQ(w->edtCalendarsDays->text(), QStringLiteral("45"));
  const TControlList& c2 = w->_getControls(stTask);
  EXPECT_EQ(c2.cbMode->currentIndex(), 2);
  EXPECT_EQ(c2.cbDelete->currentIndex(), 3);
  EXPECT_TRUE(c2.chkGroupAll0->isChecked());
  EXPECT_TRUE(c2.chkGroupNone->isChecked());
  EXPECT_EQ(w->_getControls(stNote).cbMode->currentIndex(), 3);
  // Every page starts at the top, although loading opened advanced parts.
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(w->scrollPosition(kind), 0) << kind;
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, SavedFoldersAndCategoriesAreRecheckedInEveryModeForTheSavedProfile) {
  start();
  // The folder is saved as a whole store entry, the same form the window itself saves.
  const TJson family = folderEntry("Outlook", stContact, "Family", "Personal Folders");
  struct Case {
    int mode;
    bool otherProfile;
  };
  // Covers each mode 0 to 3 on the saved profile, then modes 0 and 2 with a switch to the second
  // profile before saving.
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}, {2, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << k.mode << (k.otherProfile ? ", profile changed" : ""));
    // The profile is saved in lower case, yet the window selects "Outlook" and saves it back that
    // way. So the saved name is matched to a profile ignoring case.
    savePhone({{"general_profile", "outlook"},
               {"contact_method", k.mode},
               {"contact_folderall", true},
               {"contact_groupall", true},
               {"contact_folders", TJson::array({family})},
               {"contact_groups", {"Family"}},
               {"contact_account", account("contacts_accounts", 0)}});
    // Each pass reuses the fixture. The previous pass's save closed its window, so open() starts
    // from gsConnected.
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    const TControlList& c = w->_getControls(stContact);
    EXPECT_EQ(w->cbGeneralProfile->currentText(), QStringLiteral("Outlook"));
    // The saved folder and category stay checked in every mode, along with the default folder.
    EXPECT_EQ(checkedItems(c.lbFolders),
              S({"[Default folder] Contacts - Personal Folders", "Family - Personal Folders"}));
    EXPECT_EQ(checkedItems(c.lbGroups), S({"Family"}));
    // The advanced parts are hidden only for modes 2 and 3, but their checks are restored in all
    // four modes.
    EXPECT_EQ(c.palAdvancedFC->isHidden(), k.mode >= 2);
    EXPECT_EQ(c.palAdvanced->isHidden(), k.mode >= 2);
    // Switching profile drops the choices: folders and categories return to all and their lists
    // hide. The save below therefore writes false and empty lists.
    if (k.otherProfile) {
      selectText(w->cbGeneralProfile, QStringLiteral("Work"));
      EXPECT_TRUE(c.chkFolderAll1->isChecked());
      EXPECT_TRUE(c.chkGroupAll1->isChecked());
      EXPECT_TRUE(c.palAdvancedFoldersList->isHidden());
      EXPECT_TRUE(c.palAdvancedGroupsList->isHidden());
    }
    w->btnSave->click();
    ASSERT_EQ(states().globalState(), gsConnected);
    flush();
    const TJson m = member();
    EXPECT_EQ(m["general_profile"], k.otherProfile ? "Work" : "Outlook");
    EXPECT_EQ(m["contact_method"], k.mode);
    EXPECT_EQ(m["contact_folderall"], !k.otherProfile);
    EXPECT_EQ(m["contact_groupall"], !k.otherProfile);
    EXPECT_EQ(m["contact_folders"], k.otherProfile ? TJson::array() : TJson::array({family}));
    EXPECT_EQ(m["contact_groups"], k.otherProfile ? TJson::array() : TJson::array({"Family"}));
  }
}

TEST_F(PrefWindowTest, ASavedProfileThatIsGoneSelectsNothingAndChecksNothing) {
  start();
  // The folder entry comes from an existing profile, but the saved profile name matches none.
  savePhone({{"general_profile", "Gone"},
             {"contact_folderall", true},
             {"contact_folders", TJson::array({folderEntry("Outlook", stContact, "Family", "Personal Folders")})}});
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  // No profile is selected, and not even the default folder is checked.
  EXPECT_EQ(w->cbGeneralProfile->currentIndex(), -1);
  EXPECT_TRUE(checkedItems(w->_getControls(stContact).lbFolders).empty());
  // Save is refused with the general-settings message and the window stays open, so Cancel is
  // still there to close it.
  w->btnSave->click();
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    General settings");
  EXPECT_EQ(box.requests[0].text, "Please choose an Outlook profile to sync with.");
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, ValidationRefusesOrFallsBackAsTheUserWouldExpect) {
  start();
  struct Case {
    const char* name;
    // Each case either gives the message the save must be refused with, or a check of the saved
    // member. A null caption means the save must succeed.
    std::function<void(TfrmPref*)> edit;
    const char* caption;  // refused: the box's caption, text and the page shown
    const char* text;
    const char* page;
    std::function<void(const TJson&)> saved;  // accepted: what the member holds
  };
  const Case cases[] = {
      {"no profile", [](TfrmPref* w) { w->cbGeneralProfile->setCurrentIndex(-1); }, "    General settings",
       "Please choose an Outlook profile to sync with.", "tabGeneral", nullptr},
      {"empty date range", [](TfrmPref* w) { w->edtCalendarsDays->setText(""); }, "    Calendar settings",
       "Please enter a valid number for date range.", "tabCalendars", nullptr},
      {"date range 0 with the calendar disabled",
       [](TfrmPref* w) {
         // Zero is refused even with the calendar kind disabled by mode 3, so the date range is
         // checked whatever the mode.
         w->edtCalendarsDays->setText("0");
         w->_getControls(stCalendar).cbMode->setCurrentIndex(3);
       },
       "    Calendar settings", "Please enter a valid number for date range.", "tabCalendars", nullptr},
      {"leading zeros", [](TfrmPref* w) { w->edtCalendarsDays->setText("0007"); }, nullptr, nullptr, nullptr,
       [](const TJson& m) { EXPECT_EQ(m["calendar_days"], 7); }},
      {"all events", [](TfrmPref* w) { w->edtCalendarsDays->setText("9999"); }, nullptr, nullptr, nullptr,
       [](const TJson& m) { EXPECT_EQ(m["calendar_days"], 9999); }},
      {"no contacts account", [](TfrmPref* w) { w->_getControls(stContact).cbAccount->setCurrentIndex(-1); },
       "    contacts settings", "Please choose an account to sync with.", "tabContacts", nullptr},
      {"no calendar account in mode 1",
       [](TfrmPref* w) {
         // Calendars in mode 1 need an account, just as contacts do in mode 0.
         w->_getControls(stCalendar).cbMode->setCurrentIndex(1);
         w->_getControls(stCalendar).cbAccount->setCurrentIndex(-1);
       },
       "    calendars settings", "Please choose an account to sync with.", "tabCalendars", nullptr},
      {"no account with the kind disabled",
       [](TfrmPref* w) {
         // With contacts in mode 3 no account is needed, and the saved member then has no
         // contact_account key at all.
         w->_getControls(stContact).cbMode->setCurrentIndex(3);
         w->_getControls(stContact).cbAccount->setCurrentIndex(-1);
       },
       nullptr, nullptr, nullptr,
       [](const TJson& m) {
         EXPECT_FALSE(m.contains("contact_account"));
         EXPECT_EQ(m["contact_method"], 3);
       }},
      {"selected folders with only the default folder",
       [](TfrmPref* w) {
         selectText(w->cbGeneralProfile, QStringLiteral("Work"));
         // The second profile's notes list holds only the default folder. Choosing selected
         // folders then saves note_folderall false with an empty list.
         w->_getControls(stNote).chkFolderAll0->click();
         EXPECT_EQ(w->_getControls(stNote).lbFolders->count(), 1);
       },
       nullptr, nullptr, nullptr,
       [](const TJson& m) {
         EXPECT_EQ(m["note_folderall"], false);
         EXPECT_EQ(m["note_folders"], TJson::array());
       }},
      {"no category and uncategorized off", [](TfrmPref* w) { w->_getControls(stContact).chkGroupAll0->click(); },
       nullptr, nullptr, nullptr, [](const TJson& m) { EXPECT_EQ(m["contact_groupall"], false); }},
      {"phone to Outlook keeps an empty category choice",
       [](TfrmPref* w) {
         w->_getControls(stTask).cbMode->setCurrentIndex(2);
         // In mode 2 an empty category choice is kept: task_groupall is true with no categories.
         // In contacts' default mode, the same click saves contact_groupall false.
         w->_getControls(stTask).chkGroupAll0->click();
       },
       nullptr, nullptr, nullptr,
       [](const TJson& m) {
         EXPECT_EQ(m["task_groupall"], true);
         EXPECT_EQ(m["task_groups"], TJson::array());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    box.requests.clear();
    // Empties the member first, so each case starts from the defaults and nothing saved by an
    // earlier case carries over.
    savePhone(TJson::object());
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
    // Starting on the notes page shows that a refusal switches to the page of the setting at
    // fault.
    w->showPage(QStringLiteral("tabNotes"));
    k.edit(w);
    w->btnSave->click();
    if (k.caption) {
      ASSERT_EQ(box.requests.size(), 1u);
      EXPECT_EQ(box.requests[0].caption, k.caption);
      EXPECT_EQ(box.requests[0].text, k.text);
      EXPECT_EQ(w->currentPageName(), QString::fromUtf8(k.page));
      EXPECT_EQ(states().globalState(), gsPref);
      ASSERT_TRUE(pref);
      // After a refusal the window still has its native handle.
      EXPECT_NE(w->handle(), 0u);
      w->btnCancel->click();
    } else {
      EXPECT_TRUE(box.requests.empty());
      ASSERT_EQ(states().globalState(), gsConnected);
      k.saved(member());
    }
    // Both branches end with the window closed. Flushing frees it before the next case reopens.
    flush();
    EXPECT_FALSE(pref);
  }
}

TEST_F(PrefWindowTest, TheSavedAccountIsFoundOnlyByNameAndType) {
  start();
  struct Case {
    const char* name;
    TJson saved;
    int expected;
  };
  // Index 0 is the recommended entry, and indexes 1 and 3 are the two accounts that share a name.
  // A match needs both name and type, compared with case. A different type, a differently cased
  // name, or a string member instead of an object all fall back to the recommended entry at index
  // 0.
  const Case cases[] = {
      {"second of two accounts of one name",
       {{"account_name", "owner@example.com"}, {"account_type", "com.example.exchange"}},
       3},
      {"name and type", {{"account_name", "owner@example.com"}, {"account_type", "com.google"}}, 1},
      {"type differs", {{"account_name", "owner@example.com"}, {"account_type", "com.other"}}, 0},
      {"name differs in case", {{"account_name", "Owner@example.com"}, {"account_type", "com.google"}}, 0},
      {"member of the wrong type", "owner@example.com", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    savePhone({{"general_profile", "Outlook"}, {"contact_account", k.saved}});
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->_getControls(stContact).cbAccount->currentIndex(), k.expected);
    w->btnCancel->click();
    flush();
  }
  // No recommended account and nothing saved: nothing selected.
  TJson accounts = sim->state()["accounts"];
  // With the recommended entry removed, the combo lists three accounts, and with nothing saved it
  // selects none.
  accounts["contacts_accounts"].erase(0);
  setAccounts(accounts);
  savePhone({{"general_profile", "Outlook"}});
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->_getControls(stContact).cbAccount->count(), 3);
  EXPECT_EQ(w->_getControls(stContact).cbAccount->currentIndex(), -1);
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, BadAccountRepliesAndAMissingPhoneGiveEmptyCombos) {
  start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int contacts;
    int calendars;
  };
  const Case cases[] = {
      {"reply that is not JSON",
       [&] {
         std::string error;
         // The next reply on the service path is not JSON, and both account combos come out empty.
         ASSERT_TRUE(sim->addFault("/v1/service", phonesim::Fault::of("not_json"), 1, &error)) << error;
       },
       0, 0},
      {"members of the wrong type",
       [&] {
         phonesim::Fault f = phonesim::Fault::of("reply");
         // contacts_accounts is a string, and the calendar list mixes a number, a string and an
         // object with wrong-typed members. The contacts combo stays empty and the calendar combo
         // gets one entry.
         f.body = R"({"tag":"/v1/service","status":"S","msg":"","result":)"
                  R"({"contacts_accounts":"none","calendar_accounts":[1,"x",{"account_name":5,"account_type":true}]}})";
         std::string error;
         ASSERT_TRUE(sim->addFault("/v1/service", f, 1, &error)) << error;
       },
       0, 1},
      {"no phone record", [&] { deviceJson.clear(); }, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->_getControls(stContact).cbAccount->count(), k.contacts);
    EXPECT_EQ(w->_getControls(stCalendar).cbAccount->count(), k.calendars);
    EXPECT_EQ(w->_getControls(stContact).cbAccount->currentIndex(), -1);
    // A kind with an account list needs an account unless it is disabled.
    selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
    // Clears the open-time messages so only the save's refusal is counted. Even with an empty
    // list, an enabled kind with no account is refused.
    box.requests.clear();
    w->btnSave->click();
    ASSERT_EQ(box.requests.size(), 1u);
    EXPECT_EQ(box.requests[0].text, "Please choose an account to sync with.");
    w->btnCancel->click();
    flush();
  }
}

TEST_F(PrefWindowTest, WithoutOutlookProfilesTheUserIsToldAndMustChooseOne) {
  start();
  testsupport::TempDir empty;
  // The new root has the install info but no profiles. The variable is set after start() and
  // before open(), so the window reads profiles when it is built.
  mapi::Environment(empty.path()).writeOutlookInfo(mapi::Environment::standardOutlook());
  ScopedEnv root("TARVIO_MAPI_ROOT", empty.str());
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  // Opening with no profiles shows one message at once. Only the start of its text is checked.
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    Microsoft Outlook not found");
  EXPECT_EQ(box.requests[0].text.rfind("Please ensure Microsoft Outlook is installed, and set as your default email "
                                       "program\r\n1. Launch Outlook, click Tools->Options",
                                       0),
            0u);
  EXPECT_EQ(w->cbGeneralProfile->count(), 0);
  // Saving with an empty profile combo is refused like any missing profile, giving a second
  // message.
  w->btnSave->click();
  ASSERT_EQ(box.requests.size(), 2u);
  EXPECT_EQ(box.requests[1].caption, "    General settings");
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, AProfileThatCannotLogOnGivesEmptyLists) {
  mapiEnv->addProfile("Broken", false);
  // The profile's file is not a database, so logging on fails. The window still shows both list
  // panels, each empty.
  testsupport::writeFile(mapiEnv->profileFile("Broken"), "this is not a database");
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  selectText(w->cbGeneralProfile, QStringLiteral("Broken"));
  const TControlList& c = w->_getControls(stContact);
  c.chkFolderAll0->click();
  c.chkGroupAll0->click();
  EXPECT_EQ(c.lbFolders->count(), 0);
  EXPECT_EQ(c.lbGroups->count(), 0);
  EXPECT_FALSE(c.palAdvancedFoldersList->isHidden());
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, WithoutItsOwnSourceTheWindowEditsThePhoneOfTheConnectionManager) {
  // With no device source of its own, the window must take the phone from the report the
  // connection manager received.
  context.connectedDeviceJSON = nullptr;
  start();
  TJson report = TJson::object();
  report["connStatus"] = 4;  // the wizard found the preferences incomplete
  report["ConnectedAndroidDevice"] = TJson::parse(phoneJson(kPhoneId));
  // Sending the wizard report moves the state to gsPref, just as open() does with status 4. The
  // four accounts in the combo show that the phone from this report was used.
  TGlobalMessages::sendMainMsg(MSG_WIZARD_UPDATE, jsonWrite(report));
  ASSERT_EQ(states().globalState(), gsPref);
  ASSERT_TRUE(pref);
  EXPECT_EQ(pref->_getControls(stContact).cbAccount->count(), 4);
  selectText(pref->cbGeneralProfile, QStringLiteral("Outlook"));
  pref->btnSave->click();
  EXPECT_TRUE(box.requests.empty());
  EXPECT_EQ(states().globalState(), gsConnected);
  EXPECT_EQ(member()["general_profile"], "Outlook");
}

TEST_F(PrefWindowTest, EachListIsReadOncePerWindowAndProfile) {
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
  const TControlList& c = w->_getControls(stContact);
  c.chkFolderAll0->click();
  c.chkGroupAll0->click();
  // Counts from the window's first reading of the lists.
  const int folders = c.lbFolders->count();
  const int groups = c.lbGroups->count();
  // Adds one folder and one category to the default profile while the window is open.
  mapi::importProfile(*mapiEnv, "Outlook", TJson::parse(R"({"stores":[{"default":true,"folders":[
    {"name":"Contacts","folders":[{"name":"New","class":"IPF.Contact"}],
     "items":[{"class":"IPM.Contact","props":{"PR_SURNAME":"n","PublicStrings:Keywords":["Fresh"]}}]}]}]})"));
  // Shown again, after a trip through another profile: the lists come from the window's cache.
  selectText(w->cbGeneralProfile, QStringLiteral("Work"));
  selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
  c.chkFolderAll0->click();
  c.chkGroupAll0->click();
  // The counts are unchanged: the same window keeps what it read for that profile.
  EXPECT_EQ(c.lbFolders->count(), folders);
  EXPECT_EQ(c.lbGroups->count(), groups);
  w->btnCancel->click();
  flush();
  // A new window reads them again.
  w = open();
  ASSERT_TRUE(w);
  selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
  w->_getControls(stContact).chkFolderAll0->click();
  w->_getControls(stContact).chkGroupAll0->click();
  // A new window reads the store again and sees the one new folder and the one new category.
  EXPECT_EQ(w->_getControls(stContact).lbFolders->count(), folders + 1);
  EXPECT_EQ(w->_getControls(stContact).lbGroups->count(), groups + 1);
  w->btnCancel->click();
}

TEST_F(PrefWindowTest, CancelAndTheCloseBoxWriteNothingAndReturnToConnected) {
  start();
  savePhone({{"general_profile", "Outlook"}, {"contact_method", 1}});
  // The file's bytes before any editing, compared after each close.
  const std::string before = testsupport::readFile(prefFile());
  // Both ways of closing are tried in turn, each on a new window.
  const std::function<void(TfrmPref*)> closers[] = {[](TfrmPref* w) { w->btnCancel->click(); },
                                                    [](TfrmPref* w) { w->close(); }};
  for (const auto& closeIt : closers) {
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    // Edits that would change the member and a global flag if they were saved.
    w->_getControls(stContact).cbMode->setCurrentIndex(3);
    w->chkGeneralQuite->setChecked(true);
    selectText(w->cbGeneralProfile, QStringLiteral("Work"));
    closeIt(w);
    EXPECT_EQ(states().globalState(), gsConnected);
    flush();
    EXPECT_FALSE(pref);
    // Neither the file nor the pref manager's memory holds the edits.
    EXPECT_EQ(testsupport::readFile(prefFile()), before);
    EXPECT_FALSE(main->FMainPrefManager->getGlobalPrefValuesB("general_silentmode"));
  }
  // The close request the state manager sent while the window was closing did nothing more.
  for (const auto& e : linesOf("fPref")) EXPECT_NE(e.level, llError) << e.msg;
}

TEST_F(PrefWindowTest, AClosingRequestFromTheStateManagerAsksForNoState) {
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  // Losing the phone moves the state to gsDisconnected, which closes the window.
  connStatus(1);  // the phone is lost
  EXPECT_EQ(states().globalState(), gsDisconnected);
  flush();
  EXPECT_FALSE(pref);
  // A request for gsConnected would have reached the state manager and been refused there.
  for (const auto& e : linesOf("uMainStateManager")) EXPECT_EQ(e.msg.find("-> 2"), std::string::npos) << e.msg;
  EXPECT_TRUE(made.empty());
}

TEST_F(PrefWindowTest, AFailedSaveSaysSoAndKeepsTheWindow) {
  start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no phone record", [&] { deviceJson.clear(); }},
      {"the file cannot be written",
       [&] {
         // Restores the phone record the first case cleared. It then puts a directory where
         // pref.dat was, so the file cannot be written.
         deviceJson = phoneJson(kPhoneId);
         std::filesystem::remove(prefFile());
         std::filesystem::create_directories(prefFile() / "blocked");
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    TfrmPref* w = open();
    ASSERT_TRUE(w);
    selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
    // Both kinds that use accounts are disabled, so validation passes and only the write itself
    // can fail.
    w->_getControls(stContact).cbMode->setCurrentIndex(3);
    w->_getControls(stCalendar).cbMode->setCurrentIndex(3);
    w->chkGeneralQuite->setChecked(true);
    w->chkGeneralAutoRun->setChecked(true);
    box.requests.clear();
    w->btnSave->click();
    ASSERT_EQ(box.requests.size(), 1u);
    EXPECT_EQ(box.requests[0].caption, "    Preferences");
    EXPECT_EQ(box.requests[0].text, "The preferences could not be saved.");
    EXPECT_EQ(states().globalState(), gsPref);
    // Even after deferred deletes run, the window still exists, shown and with its handle.
    flush();
    ASSERT_TRUE(pref);
    EXPECT_NE(w->handle(), 0u);
    EXPECT_TRUE(w->isVisible());
    w->btnCancel->click();
    flush();
    // Nothing of the failed save stayed in memory: hidden in the tray, the
    // state manager still shows the window of a new state (silent mode off).
    EXPECT_FALSE(main->FMainPrefManager->getGlobalPrefValuesB("general_autorun"));
    TMainStateManager::changeWindow(wsHide);
    connStatus(1);
    EXPECT_TRUE(main->isVisible());
    // Shows the main window again, so the next case starts as this one did.
    TMainStateManager::changeWindow(wsShow);
  }
}

TEST_F(PrefWindowTest, AdvancedAndListsScrollThePage) {
  start();
  TfrmPref* w = open();
  ASSERT_TRUE(w);
  selectText(w->cbGeneralProfile, QStringLiteral("Outlook"));
  w->showPage(QStringLiteral("tabContacts"));
  EXPECT_TRUE(w->btnContacts->isChecked());
  const TControlList& c = w->_getControls(stContact);
  c.btnAdvanced->click();
  EXPECT_FALSE(c.palAdvanced->isHidden());
  c.chkFolderAll0->click();
  c.chkGroupAll0->click();
  // Opening the advanced part and both lists moves the page's scroll position off the top. Closing
  // the advanced part returns it to the top.
  EXPECT_GT(w->scrollPosition(stContact), 0);
  c.btnAdvanced->click();
  EXPECT_TRUE(c.palAdvanced->isHidden());
  EXPECT_EQ(w->scrollPosition(stContact), 0);
  w->btnCancel->click();
}

}  // namespace
