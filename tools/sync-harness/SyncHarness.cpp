/*
 * Builds a throwaway sync environment and drives one whole run of the sync wizard inside it. The
 * default constructor creates a private temporary root, points the program's environment variables
 * at it, creates a message store with one profile, starts an in-process phone simulator and writes
 * a fake-adb scenario that points at that simulator. The Attach constructor reuses another
 * harness's folder and port instead. Both then call setUp, which builds the device record, the
 * default preferences and the real run factory. run() pumps the window's sent messages on the
 * calling thread until the wizard finishes, and the destructor undoes the environment changes.
 */
#include "tools/sync-harness/SyncHarness.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "app/uSyncRunFactoryReal.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uGlobalDevice.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "platform/win/WinMessages.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncRunFactory.h"
#include "sync/uSyncWizard.h"

namespace syncharness {

namespace {

// The same serial is used for the scenario's only device and for the device record's ADB info in
// setUp, so the run finds the phone the bridge reports.
const char* const ADB_SERIAL = "HARNESS0001";

void writeText(const std::filesystem::path& AFile, const std::string& AText) {
  std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
  out << AText;
  // A stream that failed to open also fails here, so an unwritable path raises an error that names
  // the file.
  if (!out.flush()) throw std::runtime_error("cannot write " + AFile.string());
}

std::filesystem::path makeTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX in place, so
  // pattern ends up holding the created folder's path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvio-sync-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

// Returns on the first match, so a status reported more than once gives the time of its earliest
// report.
std::optional<double> RunResult::statusAt(int AStatus) const {
  for (const Report& r : reports)
    if (r.kind == static_cast<int>(MSG_SYNC_STATUS) && jsonInt(r.data, "SyncStatus") == AStatus) return r.seconds;
  return std::nullopt;
}

// Keeps overwriting the result, so the last matching report wins; progress reports without
// ProgressData never match.
std::optional<double> RunResult::lastProgressAt(int AType, int ASide) const {
  std::optional<double> at;
  for (const Report& r : reports)
    if (r.kind == static_cast<int>(MSG_SYNC_PROGRESS) && jsonInt(r.data, "ProgressType") == AType &&
        r.data.contains("ProgressData") && jsonInt(r.data["ProgressData"], "syncside") == ASide)
      at = r.seconds;
  return at;
}

void SyncHarness::setEnv(const char* AName, const std::string& AValue) {
  const char* old = std::getenv(AName);
  // Each call records the earlier value, or that there was none, so the destructor can restore it
  // or unset the name.
  savedEnv_.push_back({AName, old ? std::optional<std::string>(old) : std::nullopt});
  ::setenv(AName, AValue.c_str(), 1);
}

SyncHarness::SyncHarness() : root_(makeTempRoot()) {
  for (const char* sub : {"data", "runtime", "mapi"}) std::filesystem::create_directories(root_ / sub);
  // XDG_RUNTIME_DIR is expected to be accessible by its owner only, so the folder is set to
  // owner-only permissions.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dataFolder());
  setEnv("XDG_DATA_HOME", (root_ / "data").string());
  setEnv("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  setEnv("TARVIO_MAPI_ROOT", (root_ / "mapi").string());

  env_ = std::make_unique<mapi::Environment>(root_ / "mapi");
  env_->writeOutlookInfo(mapi::Environment::standardOutlook());
  mapi::createProfile(*env_, PROFILE, true);

  phonesim::Options o;
  o.deviceId = DEVICE_ID;
  o.serviceStarted = true;
  sim_ = std::make_unique<phonesim::PhoneSim>(o);
  std::string error;
  if (!sim_->start(0, &error)) throw std::runtime_error("phone simulator: " + error);
  sim_->setAppVersion(phonesim::PKG_TASK, REQUIRED_APP_VERSION);
  sim_->setAppVersion(phonesim::PKG_NOTE, REQUIRED_APP_VERSION);
  // The port is read back from the started simulator; both the scenario's sim_url and
  // TARVIO_SERVICE_PORT in setUp use this value.
  port_ = sim_->port();

  // The debug bridge: fake-adb under the tool folder's name for it, the apks
  // it installs (their contents are not read), and a scenario with one phone
  // whose installs set the app's version in the simulator.
  std::filesystem::create_directories(root_ / "bin");
  std::filesystem::create_symlink(TARVIO_FAKE_ADB_PATH, root_ / "bin" / "adb");
  for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) writeText(root_ / "bin" / apk, "PK");
  const TJson scenario{
      {"devices", TJson::array({{{"serial", ADB_SERIAL},
                                 {"props", {{"ro.build.version.sdk", "28"}}},
                                 {"packages", TJson::array({PKG_CONNECTOR, PKG_TASK_APP, PKG_NOTE_APP})}}})},
      {"apks",
       {{"connector.apk", {{"package", PKG_CONNECTOR}, {"version", REQUIRED_APP_VERSION}}},
        {"task.apk", {{"package", PKG_TASK_APP}, {"version", REQUIRED_APP_VERSION}}},
        {"note.apk", {{"package", PKG_NOTE_APP}, {"version", REQUIRED_APP_VERSION}}}}},
      {"sim_url", "http://127.0.0.1:" + std::to_string(port_)}};
  // The scenario is written before setUp points TARVIO_FAKE_ADB at it.
  writeText(adbScenario(), jsonWrite(scenario));
  setUp();
}

// ownsRoot_ is false, so the destructor leaves the folder in place. No store or profile is created
// here: the folder must already hold the mapi store and the data folder that another harness made.
SyncHarness::SyncHarness(const Attach& AAttach) : root_(AAttach.root), ownsRoot_(false), port_(AAttach.port) {
  if (!std::filesystem::is_directory(root_ / "mapi") || !std::filesystem::is_directory(dataFolder()))
    throw std::runtime_error("not a harness folder: " + root_.string());
  setEnv("XDG_DATA_HOME", (root_ / "data").string());
  setEnv("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  setEnv("TARVIO_MAPI_ROOT", (root_ / "mapi").string());
  env_ = std::make_unique<mapi::Environment>(root_ / "mapi");
  setUp();
}

phonesim::PhoneSim& SyncHarness::phone() {
  if (!sim_) throw std::runtime_error("this harness has no phone simulator of its own");
  return *sim_;
}

void SyncHarness::setUp() {
  // setUp runs after either constructor has set port_ and root_, so these variables always point
  // at this harness's simulator port and bin folder.
  setEnv("TARVIO_SERVICE_PORT", std::to_string(port_));
  setEnv("TARVIO_BIN_DIR", (root_ / "bin").string());
  setEnv("TARVIO_FAKE_ADB", adbScenario().string());

  // The device record as the connection wizard leaves it for a phone whose
  // companion service and apps are current.
  TAndroidDevice d;
  TDeviceInfo_Service s;
  s.android_deviceid = DEVICE_ID;
  s.service_app_task_version = REQUIRED_APP_VERSION;
  s.service_app_note_version = REQUIRED_APP_VERSION;
  d.setDeviceInfo_Service(s);
  TDeviceInfo_ADB adb;
  adb.SN = ADB_SERIAL;
  adb.SDKLevel = 28;
  d.setDeviceInfo_ADB(adb);
  // The exported JSON is what the factory hands out as the connected device.
  deviceJson_ = d.exportAsJSON();

  prefs_ = std::make_shared<TSyncPrefValues>();
  prefs_->set(PREF_GENERAL_PROFILE, PROFILE);
  prefs_->set("contact_account", TJson{{"account_name", "owner@example.com"}, {"account_type", "com.google"}});
  prefs_->set("calendar_account", TJson{{"account_name", "My calendar"}, {"account_type", "LOCAL"}});
  // Every kind gets the same mode 3 and deletion policy 3; enable overrides them per kind before a
  // run.
  for (TSyncType k : ALL_SYNC_TYPES) {
    prefs_->setSyncMethod(k, 3);
    prefs_->set(PREF_KEY_DELETE[k], 3);
  }
  // The lambda holds its own copy of the device JSON, so later changes to deviceJson_ do not reach
  // the factory.
  factory_ = createSyncRunFactoryReal([json = deviceJson_] { return json; });
}

SyncHarness::~SyncHarness() {
  // The simulator is stopped and the store released before the variables that point at them are
  // restored.
  if (sim_) sim_->stop();
  sim_.reset();
  env_.reset();
  // Restoring in reverse order means a name that was set twice ends at the value saved by its
  // first setEnv call.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->value)
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    else
      ::unsetenv(it->name.c_str());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (ownsRoot_) std::filesystem::remove_all(root_, ec);
}

void SyncHarness::enable(TSyncType AKind, int AMode, int ADeletePolicy) {
  prefs_->setSyncMethod(AKind, AMode);
  prefs_->set(PREF_KEY_DELETE[AKind], ADeletePolicy);
}

std::vector<TJson> SyncHarness::adbCalls() const {
  std::vector<TJson> calls;
  // fake-adb's call log sits next to the scenario with a ".calls" suffix, one JSON value per line.
  // Lines that do not parse are skipped, and a missing log gives an empty list.
  std::ifstream in(adbScenario().string() + ".calls");
  for (std::string line; std::getline(in, line);)
    if (TJson call; jsonParse(line, call)) calls.push_back(std::move(call));
  return calls;
}

void SyncHarness::seedStore(const TJson& ADescription) { mapi::importProfile(*env_, PROFILE, ADescription); }

std::unique_ptr<TOutlookConnection> SyncHarness::connect() {
  auto c = std::make_unique<TOutlookConnection>();
  c->logon(PROFILE);
  // The folders are chosen from a snapshot of the preferences at call time.
  c->openFolders(prefs_->snapshot());
  return c;
}

double SyncHarness::timePhoneLoad(TSyncType AKind) {
  // As in a run, the phone's records take the stored form of the kind's
  // Outlook adapter while they load.
  double seconds = 0;
  withAdapters(AKind, dataFolder(), [&](TSyncAdapterCustom&, TSyncAdapterCustom& phone, TOutlookConnection&) {
    const auto start = std::chrono::steady_clock::now();
    const std::string status = phone.loadAll();
    // Only loadAll is timed, not the setup of the connection, the adapters or the database in
    // withAdapters.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (jsonStr(jsonParseObject(status), ADAPTER_KEY_STATUS) != ADAPTER_STATUS_SUCCESS)
      throw std::runtime_error("phone load failed: " + status);
  });
  return seconds;
}

void SyncHarness::withAdapters(TSyncType AKind, const std::string& ADatabaseFolder,
                               const std::function<void(TSyncAdapterCustom&, TSyncAdapterCustom&,
                                                        TOutlookConnection&)>& AFunc) {
  // The adapters get a window that answers every message with OK, because no run window is
  // present.
  const win::HWND window = win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    return MSG_RESULT_OK;
  });
  struct WindowGuard {
    win::HWND h;
    ~WindowGuard() { win::destroyWindow(h); }
  } guard{window};
  std::filesystem::create_directories(ADatabaseFolder);
  std::unique_ptr<TOutlookConnection> connection = connect();
  std::unique_ptr<ISyncPhone> phone = factory_->createPhone(factory_->connectedDeviceJSON());
  // The adapters get their own preferences object, built from a JSON snapshot, so edits to prefs_
  // inside AFunc do not change them.
  TSyncPrefValuesPtr prefs = TSyncPrefValues::fromJSON(jsonWrite(prefs_->snapshot()));
  TSyncDatabase database(ADatabaseFolder);
  std::unique_ptr<TSyncAdapterCustom> outlook =
      factory_->createAdapter(AKind, ssOutlook, prefs, &database, connection.get(), phone.get(), window);
  std::unique_ptr<TSyncAdapterCustom> android =
      factory_->createAdapter(AKind, ssAndroid, prefs, &database, connection.get(), phone.get(), window);
  android->setStoredFormSource(outlook.get());
  // The locals are destroyed in reverse order after AFunc returns: the adapters before the
  // database, the phone and the connection they were given. References passed to AFunc must not be
  // kept.
  AFunc(*outlook, *android, *connection);
}

RunResult SyncHarness::run(bool ASave, int ACancelAtQuery) {
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::unique_ptr<TSyncWizard> wizard;
  int queries = 0;
  bool decided = false;
  const win::HWND window = win::createWindow([&](std::uint32_t msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg != WM_SYNC_MESSAGE) return 0;
    if (w == MSG_SYNC_QUERY_CANCEL) {
      // For example, with ACancelAtQuery 2 the first two queries are answered OK and every later
      // query is answered cancel; a negative value never cancels.
      const bool cancel = ACancelAtQuery >= 0 && queries >= ACancelAtQuery;
      ++queries;
      return cancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    }
    if (w == MSG_SYNC_STATUS || w == MSG_SYNC_PROGRESS) {
      Report r;
      r.kind = static_cast<int>(w);
      r.data = jsonParseObject(TGlobalMessages::readMsg(l));
      r.seconds = since();
      if (w == MSG_SYNC_STATUS) {
        const int status = jsonInt(r.data, "SyncStatus");
        result.statuses.push_back(status);
        result.finalStatus = status;
        // Reaching the review only raises a flag here, because the answer to it is given from the
        // loop below.
        if (status == static_cast<int>(TSyncStatus::WaitReview)) {
          result.reviewed = true;
          decided = true;
        }
      }
      // The hook runs before the report is stored, while the sender still waits for this
      // callback's answer.
      if (reportHook_) reportHook_(r);
      result.reports.push_back(std::move(r));
    }
    return MSG_RESULT_OK;
  });
  // The prefs are read by device id through the source, as the preferences manager does.
  const std::string prefText = jsonWrite(prefs_->snapshot());
  // Clears any requestCancel made before this run, so it does not cancel the new run.
  cancelRequested_ = false;
  wizard = std::make_unique<TSyncWizard>(
      window, *factory_, [prefText](const std::string&) { return prefText; }, dataFolder());
  while (!wizard->finished()) {
    // The window callback runs inside processSentMessages, so every counter and result field it
    // changes stays on this thread.
    win::waitSentMessages(std::chrono::milliseconds(20));
    win::processSentMessages();
    // exchange both reads and clears the flag, so one request cancels at most once.
    if (cancelRequested_.exchange(false)) wizard->cancel();
    if (decided) {
      decided = false;
      if (ASave)
        wizard->save();
      else
        wizard->cancel();
    }
  }
  wizard->join();
  result.seconds = since();
  // The wizard is released before the window it reports to is destroyed.
  wizard.reset();
  win::destroyWindow(window);
  return result;
}

}  // namespace syncharness
