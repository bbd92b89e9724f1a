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

const char* const ADB_SERIAL = "HARNESS0001";

void writeText(const std::filesystem::path& AFile, const std::string& AText) {
  std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
  out << AText;
  if (!out.flush()) throw std::runtime_error("cannot write " + AFile.string());
}

std::filesystem::path makeTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvio-sync-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

std::optional<double> RunResult::statusAt(int AStatus) const {
  for (const Report& r : reports)
    if (r.kind == static_cast<int>(MSG_SYNC_STATUS) && jsonInt(r.data, "SyncStatus") == AStatus) return r.seconds;
  return std::nullopt;
}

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
  FSavedEnv.push_back({AName, old ? std::optional<std::string>(old) : std::nullopt});
  ::setenv(AName, AValue.c_str(), 1);
}

SyncHarness::SyncHarness() : FRoot(makeTempRoot()) {
  for (const char* sub : {"data", "runtime", "mapi"}) std::filesystem::create_directories(FRoot / sub);
  std::filesystem::permissions(FRoot / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dataFolder());
  setEnv("XDG_DATA_HOME", (FRoot / "data").string());
  setEnv("XDG_RUNTIME_DIR", (FRoot / "runtime").string());
  setEnv("TARVIO_MAPI_ROOT", (FRoot / "mapi").string());

  FEnv = std::make_unique<mapi::Environment>(FRoot / "mapi");
  FEnv->writeOutlookInfo(mapi::Environment::standardOutlook());
  mapi::createProfile(*FEnv, PROFILE, true);

  phonesim::Options o;
  o.deviceId = DEVICE_ID;
  o.serviceStarted = true;
  FSim = std::make_unique<phonesim::PhoneSim>(o);
  std::string error;
  if (!FSim->start(0, &error)) throw std::runtime_error("phone simulator: " + error);
  FSim->setAppVersion(phonesim::PKG_TASK, REQUIRED_APP_VERSION);
  FSim->setAppVersion(phonesim::PKG_NOTE, REQUIRED_APP_VERSION);
  FPort = FSim->port();

  // The debug bridge: fake-adb under the tool folder's name for it, the apks
  // it installs (their contents are not read), and a scenario with one phone
  // whose installs set the app's version in the simulator.
  std::filesystem::create_directories(FRoot / "bin");
  std::filesystem::create_symlink(TARVIO_FAKE_ADB_PATH, FRoot / "bin" / "adb");
  for (const char* apk : {"connector.apk", "task.apk", "note.apk"}) writeText(FRoot / "bin" / apk, "PK");
  const TJson scenario{
      {"devices", TJson::array({{{"serial", ADB_SERIAL},
                                 {"props", {{"ro.build.version.sdk", "28"}}},
                                 {"packages", TJson::array({PKG_CONNECTOR, PKG_TASK_APP, PKG_NOTE_APP})}}})},
      {"apks",
       {{"connector.apk", {{"package", PKG_CONNECTOR}, {"version", REQUIRED_APP_VERSION}}},
        {"task.apk", {{"package", PKG_TASK_APP}, {"version", REQUIRED_APP_VERSION}}},
        {"note.apk", {{"package", PKG_NOTE_APP}, {"version", REQUIRED_APP_VERSION}}}}},
      {"sim_url", "http://127.0.0.1:" + std::to_string(FPort)}};
  writeText(adbScenario(), jsonWrite(scenario));
  setUp();
}

SyncHarness::SyncHarness(const Attach& AAttach) : FRoot(AAttach.root), FOwnsRoot(false), FPort(AAttach.port) {
  if (!std::filesystem::is_directory(FRoot / "mapi") || !std::filesystem::is_directory(dataFolder()))
    throw std::runtime_error("not a harness folder: " + FRoot.string());
  setEnv("XDG_DATA_HOME", (FRoot / "data").string());
  setEnv("XDG_RUNTIME_DIR", (FRoot / "runtime").string());
  setEnv("TARVIO_MAPI_ROOT", (FRoot / "mapi").string());
  FEnv = std::make_unique<mapi::Environment>(FRoot / "mapi");
  setUp();
}

phonesim::PhoneSim& SyncHarness::phone() {
  if (!FSim) throw std::runtime_error("this harness has no phone simulator of its own");
  return *FSim;
}

void SyncHarness::setUp() {
  setEnv("TARVIO_SERVICE_PORT", std::to_string(FPort));
  setEnv("TARVIO_BIN_DIR", (FRoot / "bin").string());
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
  FDeviceJSON = d.exportAsJSON();

  FPrefs = std::make_shared<TSyncPrefValues>();
  FPrefs->set(PREF_GENERAL_PROFILE, PROFILE);
  FPrefs->set("contact_account", TJson{{"account_name", "owner@example.com"}, {"account_type", "com.google"}});
  FPrefs->set("calendar_account", TJson{{"account_name", "My calendar"}, {"account_type", "LOCAL"}});
  for (TSyncType k : ALL_SYNC_TYPES) {
    FPrefs->setSyncMethod(k, 3);
    FPrefs->set(PREF_KEY_DELETE[k], 3);
  }
  FFactory = createSyncRunFactoryReal([json = FDeviceJSON] { return json; });
}

SyncHarness::~SyncHarness() {
  if (FSim) FSim->stop();
  FSim.reset();
  FEnv.reset();
  for (auto it = FSavedEnv.rbegin(); it != FSavedEnv.rend(); ++it) {
    if (it->value)
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    else
      ::unsetenv(it->name.c_str());
  }
  std::error_code ec;
  if (FOwnsRoot) std::filesystem::remove_all(FRoot, ec);
}

void SyncHarness::enable(TSyncType AKind, int AMode, int ADeletePolicy) {
  FPrefs->setSyncMethod(AKind, AMode);
  FPrefs->set(PREF_KEY_DELETE[AKind], ADeletePolicy);
}

std::vector<TJson> SyncHarness::adbCalls() const {
  std::vector<TJson> calls;
  std::ifstream in(adbScenario().string() + ".calls");
  for (std::string line; std::getline(in, line);)
    if (TJson call; jsonParse(line, call)) calls.push_back(std::move(call));
  return calls;
}

void SyncHarness::seedStore(const TJson& ADescription) { mapi::importProfile(*FEnv, PROFILE, ADescription); }

std::unique_ptr<TOutlookConnection> SyncHarness::connect() {
  auto c = std::make_unique<TOutlookConnection>();
  c->logon(PROFILE);
  c->openFolders(FPrefs->snapshot());
  return c;
}

double SyncHarness::timePhoneLoad(TSyncType AKind) {
  const win::HWND window = win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    return MSG_RESULT_OK;
  });
  struct WindowGuard {
    win::HWND h;
    ~WindowGuard() { win::destroyWindow(h); }
  } guard{window};
  std::unique_ptr<ISyncPhone> phone = FFactory->createPhone(FFactory->connectedDeviceJSON());
  TSyncPrefValuesPtr prefs = TSyncPrefValues::fromJSON(jsonWrite(FPrefs->snapshot()));
  TSyncDatabase database(dataFolder());
  std::unique_ptr<TSyncAdapterCustom> adapter =
      FFactory->createAdapter(AKind, ssAndroid, prefs, &database, nullptr, phone.get(), window);
  const auto start = std::chrono::steady_clock::now();
  const std::string status = adapter->loadAll();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (jsonStr(jsonParseObject(status), ADAPTER_KEY_STATUS) != ADAPTER_STATUS_SUCCESS)
    throw std::runtime_error("phone load failed: " + status);
  return seconds;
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
        if (status == static_cast<int>(TSyncStatus::WaitReview)) {
          result.reviewed = true;
          decided = true;
        }
      }
      if (FReportHook) FReportHook(r);
      result.reports.push_back(std::move(r));
    }
    return MSG_RESULT_OK;
  });
  // The prefs are read by device id through the source, as the preferences manager does.
  const std::string prefText = jsonWrite(FPrefs->snapshot());
  wizard = std::make_unique<TSyncWizard>(
      window, *FFactory, [prefText](const std::string&) { return prefText; }, dataFolder());
  while (!wizard->finished()) {
    win::waitSentMessages(std::chrono::milliseconds(20));
    win::processSentMessages();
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
  wizard.reset();
  win::destroyWindow(window);
  return result;
}

}  // namespace syncharness
