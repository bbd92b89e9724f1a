/*
 * Tests of the phone adapters start the phone simulator in SetUp, hand its port to the code under
 * test through TARVIO_SERVICE_PORT, and set both accounts and every sync type's method and delete
 * preferences. `make` builds adapters on the fixture's preferences, link database, phone copy and
 * window, with no Outlook connection. `fault` and `reply` queue simulator behaviour for a path.
 * `bodiesOn`, `requestsOn` and `lines` read back what reached the simulator and the log.
 * `phoneAdd` changes the simulator's model directly, as the phone's user would.
 */
#pragma once
// The phone adapters' surroundings on the test's thread: the phone simulator
// as the companion service, the run's phone copy, a link database in a
// temporary folder, the run's PrefValues, and a sync window that records
// progress reports and answers the cancel query.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/BusFixture.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "phone/uSyncAdapterAndroidCalendar.h"
#include "phone/uSyncAdapterAndroidContacts.h"
#include "phone/uSyncAdapterAndroidNote.h"
#include "phone/uSyncAdapterAndroidTask.h"
#include "support/TestSupport.h"
#include "sync/uSyncDatabase.h"
#include "tools/phone-sim/PhoneSim.h"

namespace phonetest {

inline const char* const DEVICE_ID = "sim-phone-1";
inline const char* const CONTACT_ACCOUNT = R"({"account_name":"owner@example.com","account_type":"com.google"})";
inline const char* const CALENDAR_ACCOUNT = R"({"account_name":"My calendar","account_type":"LOCAL"})";

// The sync window: progress reports, cancel queries (cancelled from query
// number cancelFrom on, counting from 1; 0 never).
class TPhoneTestWindow {
 public:
  // The window's callback captures this, so the object must stay at one address for as long as the
  // window exists.
  TPhoneTestWindow() {
    FHandle = win::createWindow([this](std::uint32_t msg, win::WPARAM w, win::LPARAM l) { return proc(msg, w, l); });
  }
  ~TPhoneTestWindow() {
    if (FHandle) win::destroyWindow(FHandle);
  }
  win::HWND handle() const { return FHandle; }

  int cancelFrom = 0;
  int cancelQueries = 0;
  std::vector<TJson> progress;  // ProgressData of the commit reports

 private:
  win::LRESULT proc(std::uint32_t msg, win::WPARAM w, win::LPARAM l) {
    if (msg != WM_SYNC_MESSAGE) return 0;
    const std::string text = TGlobalMessages::readMsg(l);
    if (w == MSG_SYNC_QUERY_CANCEL) {
      ++cancelQueries;
      // The counter rises before the check, so queries count from 1. With cancelFrom = 3, queries
      // 1 and 2 get OK and query 3 and every later one gets cancel.
      return cancelFrom > 0 && cancelQueries >= cancelFrom ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    }
    // Only the ProgressData member of a progress report is kept. Any other sync message is
    // answered with OK and not recorded.
    if (w == MSG_SYNC_PROGRESS) progress.push_back(jsonParseObject(text)["ProgressData"]);
    return MSG_RESULT_OK;
  }
  win::HWND FHandle = 0;
};

// The service reports the required task and note app versions and the phone reports SDK level 28.
inline TAndroidDevice simPhone(const std::string& deviceid = DEVICE_ID) {
  TAndroidDevice d;
  TDeviceInfo_Service s;
  s.android_deviceid = deviceid;
  s.service_app_task_version = REQUIRED_APP_VERSION;
  s.service_app_note_version = REQUIRED_APP_VERSION;
  d.setDeviceInfo_Service(s);
  TDeviceInfo_ADB adb;
  adb.SDKLevel = 28;
  d.setDeviceInfo_ADB(adb);
  return d;
}

class PhoneAdapterTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    phonesim::Options o;
    o.serviceStarted = true;
    o.deviceId = DEVICE_ID;
    sim = std::make_unique<phonesim::PhoneSim>(o);
    std::string error;
    // Port 0 goes to start and the port actually bound is read back from sim->port(). If start
    // fails, the ASSERT leaves SetUp at this point, so the preferences below stay unset.
    ASSERT_TRUE(sim->start(0, &error)) << error;
    port = std::make_unique<testsupport::ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim->port()));
    prefs->set("contact_account", TJson::parse(CONTACT_ACCOUNT));
    prefs->set("calendar_account", TJson::parse(CALENDAR_ACCOUNT));
    for (TSyncType k : ALL_SYNC_TYPES) {
      prefs->setSyncMethod(k, 0);
      prefs->set(PREF_KEY_DELETE[k], 3);
    }
  }
  void TearDown() override { sim->stop(); }

  template <class T>
  std::unique_ptr<T> make() {
    // The null argument is the connection slot, which phone adapters do not use.
    return TSyncAdapterCustom::make<T>(prefs, &db, nullptr, &phone, window.handle());
  }
  std::unique_ptr<TSyncAdapterAndroidCustom> make(TSyncType k) {
    switch (k) {
      case stContact: return make<TSyncAdapterAndroidContacts>();
      case stCalendar: return make<TSyncAdapterAndroidCalendar>();
      case stTask: return make<TSyncAdapterAndroidTask>();
      case stNote: return make<TSyncAdapterAndroidNote>();
    }
    // Reached only for a value outside the four listed types; callers then get a null adapter.
    return nullptr;
  }

  void fault(const std::string& path, const std::string& kind, int count = 1,
             const std::function<void(phonesim::Fault&)>& more = nullptr) {
    // `more` can adjust the fault before it is added. A refused fault fails the test, but the
    // ASSERT ends only this helper, not the calling test.
    phonesim::Fault f = phonesim::Fault::of(kind);
    if (more) more(f);
    std::string error;
    ASSERT_TRUE(sim->addFault(path, f, count, &error)) << error;
  }
  // The next reply on a path is this body.
  void reply(const std::string& path, const std::string& body) {
    // The lambda captures `body` by reference; this is sound because `fault` calls it before
    // returning.
    fault(path, "reply", 1, [&](phonesim::Fault& f) { f.body = body; });
  }

  // Parsed bodies of the requests that reached the simulator on a path.
  std::vector<TJson> bodiesOn(const std::string& path) const {
    std::vector<TJson> out;
    for (const TJson& r : sim->requests())
      if (jsonStr(r, "path") == path) out.push_back(TJson::parse(jsonStr(r, "body")));
    return out;
  }
  size_t requestsOn(const std::string& path) const { return bodiesOn(path).size(); }

  std::vector<std::string> lines(TLogLevel level) const {
    std::vector<std::string> out;
    // Entries are matched at exactly `level`, not at that level and above.
    for (const TLogEntry& e : log.entries())
      if (e.level == level) out.push_back(e.msg);
    return out;
  }
  bool logged(TLogLevel level, const std::string& text) const {
    for (const std::string& m : lines(level))
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  // Adds a record on the phone as its user would; its "_id".
  int64_t phoneAdd(phonesim::Kind k, TJson master, TJson slaves = TJson::array()) {
    // If userAdd fails, the test is marked failed and 0 is returned as the id.
    int64_t id = 0;
    std::string error;
    sim->edit([&](phonesim::PhoneModel& m) { EXPECT_TRUE(m.userAdd(k, master, slaves, &id, &error)) << error; });
    return id;
  }

  TSyncIdOutlook outlookId(const std::string& entryid, double date = 45000.25) const {
    // Profile, store and folder ids are fixed, so only the entry id and the date differ between
    // identities.
    return TSyncIdOutlook{"Profile", "0A0B", "0C0D", entryid, date};
  }
  TSyncIdAndroid androidId(const std::string& itemid, const std::string& syncId = "") const {
    return TSyncIdAndroid{DEVICE_ID, itemid, syncId};
  }

  testsupport::IsolatedEnv env;
  // dbDir is declared before db, so the folder exists when db is built from dbDir.str().
  testsupport::TempDir dbDir;
  std::unique_ptr<phonesim::PhoneSim> sim;
  std::unique_ptr<testsupport::ScopedEnv> port;
  TSyncAndroidPhone phone{simPhone()};
  TSyncDatabase db{dbDir.str()};
  TPhoneTestWindow window;
  TSyncPrefValuesPtr prefs = std::make_shared<TSyncPrefValues>();
};

// An operation from its Values, with identities.
inline std::unique_ptr<TOperationEntity> operation(const std::string& subject, TJson master, TJson slaves,
                                                   const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  TJson values = TJson::object();
  values["master"] = std::move(master);
  values["slaves"] = std::move(slaves);
  // The subject sits at the document's top level beside Values. No operation codes are added to
  // master or slaves here.
  auto op = TEntityCustom::createFromDocument<TOperationEntity>(TJson{{"Subject", subject}, {"Values", values}});
  op->setSyncIdOutlook(outlook);
  op->setSyncIdAndroid(android);
  return op;
}

}  // namespace phonetest
