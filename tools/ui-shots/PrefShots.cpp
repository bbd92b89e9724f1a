/*
 * Renders the preferences window's pages inside a throwaway scene. savePrefShots makes a temporary
 * folder and points the data, runtime and message-store variables into it. Then renderPages seeds
 * the store from kStores, starts an in-process phone simulator and publishes its port. It builds a
 * main window whose connected device carries kPhoneId and saves preferences under that id, then
 * grabs each page through save. Each variable is restored when its scope ends, and the folder is
 * removed afterwards.
 */
#include "PrefShots.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/uJson.h"
#include "core/uMainPrefManager.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uGlobalDevice.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"
#include "tools/phone-sim/PhoneSim.h"
#include "ui/fMain.h"
#include "ui/fPref.h"
#include "ui/uUiContext.h"

namespace fs = std::filesystem;

namespace {

// The simulator's device id, the device JSON's service id and the key the preferences are saved
// under must all be this one value.
constexpr const char* kPhoneId = "shots-phone";

// A default store with contact subfolders and keyworded items, and an "Archive" store whose "Old
// customers" folder the saved preferences pick. The saved groups Family and Friends are among the
// contact keywords.
constexpr const char* kStores = R"({"stores":[
 {"default":true,"folders":[
   {"name":"Contacts","items":[
     {"class":"IPM.Contact","props":{"PR_SURNAME":"a","PublicStrings:Keywords":["Family","Work","Friends"]}},
     {"class":"IPM.Contact","props":{"PR_SURNAME":"b","PublicStrings:Keywords":["Clients","Golf club"]}}],
    "folders":[{"name":"Family","class":"IPF.Contact"},{"name":"Clients","class":"IPF.Contact"},
               {"name":"Suppliers","class":"IPF.Contact"}]},
   {"name":"Calendar","folders":[{"name":"Holidays","class":"IPF.Appointment"}]},
   {"name":"Tasks","items":[{"class":"IPM.Task","props":{"PR_SUBJECT":"t","PublicStrings:Keywords":["Errand"]}}]}]},
 {"name":"Archive","folders":[{"name":"Contacts","folders":[{"name":"Old customers","class":"IPF.Contact"}]}]}]})";

// Points an environment variable somewhere for the scene's lifetime.
class TScopedEnv {
 public:
  // The previous value is kept before overwriting, so the destructor can put it back, or unset the
  // variable if it was not set.
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// mkdtemp fills in the XXXXXX in place and creates the folder. On failure the empty path returned
// is what savePrefShots checks.
fs::path makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarvio-ui-shots-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// The first listed folder of a kind with this name, as the store lists it.
TJson folderEntry(const char* profile, int kind, const char* name) {
  // A fresh logon on every call. An empty object is returned when no folder has that name.
  TOutlookConnection c;
  c.logon(profile);
  const TJson folders = jsonParseObject(c.loadAllFolders(FOLDER_TYPE_BY_KIND[kind]));
  for (const TJson& e : jsonArr(folders, "list"))
    if (jsonStr(e, "folder_name") == name) return e;
  return TJson::object();
}

bool renderPages(ITrayIcon& tray, const std::function<bool(QWidget&, const char*)>& save) {
  // Reads the root that savePrefShots set, so this must run inside its scoped variables.
  mapi::Environment env(std::getenv("TARVIO_MAPI_ROOT"));
  env.writeOutlookInfo(mapi::Environment::standardOutlook());
  // A second, non-default profile "Work" follows so that the profile choice has two entries.
  mapi::createProfile(env, "Outlook", true);
  mapi::createProfile(env, "Work", false);
  mapi::importProfile(env, "Outlook", TJson::parse(kStores));

  phonesim::Options options;
  options.serviceStarted = true;
  options.deviceId = kPhoneId;
  // start(0) lets the system choose a free port, which sim.port() then reports.
  phonesim::PhoneSim sim(options);
  std::string error;
  if (!sim.start(0, &error)) {
    std::fprintf(stderr, "tarvio-ui-shots: phone simulator: %s\n", error.c_str());
    return false;
  }
  // Set only after start, because the port is not known before. It is restored when renderPages
  // returns.
  TScopedEnv port("TARVIO_SERVICE_PORT", std::to_string(sim.port()));

  TAndroidDevice phone;
  TDeviceInfo_Service service = phone.DeviceInfo_Service();
  service.android_deviceid = kPhoneId;
  phone.setDeviceInfo_Service(service);
  const std::string deviceJson = phone.exportAsJSON();

  TUiContext context;
  context.trayIcon = &tray;
  // The lambda captures deviceJson by reference, and the string lives until renderPages returns,
  // after the windows built here.
  context.connectedDeviceJSON = [&] { return deviceJson; };
  TfrmMain frmMain(context);
  frmMain.hide();

  TJson saved = {{"general_profile", "Outlook"},
                 {"contact_method", 0},
                 {"contact_folderall", true},
                 {"contact_groupall", true},
                 {"contact_group_none", true},
                 {"contact_folders", TJson::array({folderEntry("Outlook", stContact, "Clients"),
                                                   folderEntry("Outlook", stContact, "Old customers")})},
                 {"contact_groups", {"Family", "Friends"}},
                 {"calendar_method", 1},
                 {"calendar_days", 90},
                 {"task_method", 2},
                 {"task_delete", 1},
                 {"note_method", 3}};
  // Saved before TfrmPref is built, so the window opens with these values.
  TMainPrefManager::savePrefDeviceValues(kPhoneId, jsonWrite(saved));

  bool ok = true;
  {
    // The inner block destroys the preferences window before the simulator stops.
    TfrmPref w(context, *frmMain.FMainPrefManager);
    ok &= save(w, "pref-general.png");
    struct Page {
      const char* name;
      const char* file;
    };
    const Page pages[] = {{"tabContacts", "pref-contacts.png"},
                          {"tabCalendars", "pref-calendar.png"},
                          {"tabTasks", "pref-tasks.png"},
                          {"tabNotes", "pref-notes.png"}};
    for (const Page& p : pages) {
      w.showPage(QString::fromUtf8(p.name));
      // Lets the page switch lay out before it is grabbed.
      QApplication::processEvents();
      if (QString::fromUtf8(p.name) == QStringLiteral("tabContacts")) {
        // Show the advanced part with both lists, as the user scrolls to them.
        const TControlList& c = w._getControls(stContact);
        c.lbFolders->scrollToTop();
        c.btnAdvanced->click();
        c.btnAdvanced->click();
        c.chkGroupAll0->click();
      }
      // The results are combined with &=, so one failed save does not stop the remaining pages.
      ok &= save(w, p.file);
    }
    w.hide();
  }
  sim.stop();
  return ok;
}

}  // namespace

bool savePrefShots(ITrayIcon& tray, const std::function<bool(QWidget&, const char*)>& save) {
  const fs::path root = makeTempDir();
  if (root.empty()) {
    std::fprintf(stderr, "tarvio-ui-shots: cannot create a temporary folder\n");
    return false;
  }
  bool ok = false;
  {
    TScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    TScopedEnv runtime("XDG_RUNTIME_DIR", (root / "runtime").string());
    TScopedEnv mapiRoot("TARVIO_MAPI_ROOT", (root / "mapi").string());
    // Only the runtime folder is created here, with owner-only access as the XDG runtime directory
    // rules require.
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The exception is caught here so that the variables are still restored and the folder is
    // still removed.
    try {
      ok = renderPages(tray, save);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvio-ui-shots: preferences pages: %s\n", e.what());
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing, and the outcome is ignored.
  fs::remove_all(root, ec);
  return ok;
}
