#pragma once
// A whole sync run without windows. The harness sets up, in a temporary
// folder of its own: the program's data folder, the message-store stand-in
// with Outlook installed and a default profile "Outlook", the phone simulator
// in-process (its service started, the companion apps current), tools/fake-adb
// as the debug bridge (its installs reach the simulator), the phone's
// preferences and a device record whose service port is the simulator's.
// run() starts TSyncWizard with the real run factory and plays the sync
// window on the calling thread: it answers the cancel query, records every
// status and progress report, and presses "Save changes" or "Cancel" at the
// review.
//
// The harness points XDG_DATA_HOME, XDG_RUNTIME_DIR, TARVIO_MAPI_ROOT,
// TARVIO_SERVICE_PORT, TARVIO_BIN_DIR and TARVIO_FAKE_ADB at its own folder and simulator for its lifetime, and
// restores them afterwards; use one harness at a time per process.
//
// A second process can run against the same folder and simulator: a harness
// made with Attach uses another harness's folder and phone port, has no
// simulator of its own and leaves the folder in place (tarvio-sync-harness-run
// is that process, for runs that are killed part-way).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "platform/mapi/MapiProfile.h"
#include "sync/uSyncPrefValues.h"
#include "tools/phone-sim/PhoneModel.h"
#include "tools/phone-sim/PhoneSim.h"

class TOutlookConnection;
class ISyncRunFactory;
class TSyncAdapterCustom;

namespace syncharness {

inline constexpr const char* DEVICE_ID = "harness-phone-1";
inline constexpr const char* PROFILE = "Outlook";

// One report the sync window received, with the time since the run started.
struct Report {
  int kind = 0;  // MSG_SYNC_STATUS or MSG_SYNC_PROGRESS
  TJson data;
  double seconds = 0;
};

struct RunResult {
  std::vector<Report> reports;
  // The SyncStatus values in the order reported.
  std::vector<int> statuses;
  // Whether the run reached the review (there was something to commit).
  bool reviewed = false;
  // The last SyncStatus reported.
  int finalStatus = -1;
  double seconds = 0;
  // The time of the first report of a status, or of the last progress report
  // of a side and type; nullopt when there was none.
  std::optional<double> statusAt(int AStatus) const;
  std::optional<double> lastProgressAt(int AType, int ASide) const;
};

class SyncHarness {
 public:
  struct Attach {
    std::filesystem::path root;
    int port = 0;
  };
  SyncHarness();
  explicit SyncHarness(const Attach& AAttach);
  ~SyncHarness();
  SyncHarness(const SyncHarness&) = delete;
  SyncHarness& operator=(const SyncHarness&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string dataFolder() const { return (root_ / "data" / "Tarvio-Sync").string(); }
  std::filesystem::path adbScenario() const { return root_ / "fake-adb.json"; }
  mapi::Environment& store() { return *env_; }
  // The simulator; raises for an attached harness, which has none.
  phonesim::PhoneSim& phone();
  int phonePort() const { return port_; }

  // The phone's preferences as the run reads them. Defaults: every kind in
  // mode 3 (off), deletion policy 3, the simulator's default accounts.
  TSyncPrefValues& prefs() { return *prefs_; }
  // Sets one kind's mode and deletion policy.
  void enable(TSyncType AKind, int AMode, int ADeletePolicy = 3);

  // The debug bridge calls made so far (fake-adb's argv of each call).
  std::vector<TJson> adbCalls() const;

  // Seeds the profile from a store description (tarvio-mapistore's format).
  void seedStore(const TJson& ADescription);

  // One whole run. ASave: the review's answer ("Save changes" or "Cancel").
  // ACancelAtQuery >= 0: the cancel query answers "cancelled" from that query on.
  RunResult run(bool ASave = true, int ACancelAtQuery = -1);
  // Called on the run's window for every status and progress report, while
  // the sender waits for the window's answer.
  void setReportHook(std::function<void(const Report&)> AHook) { reportHook_ = std::move(AHook); }
  // "Cancel" on the run's window, from any thread: the running run is
  // cancelled at once, as the sync window's Cancel does.
  void requestCancel() { cancelRequested_ = true; }

  // A connection to the profile, logged on, with the folders of the current
  // preferences opened; for checks and edits on the store side.
  std::unique_ptr<TOutlookConnection> connect();

  // Calls AFunc with the kind's Outlook and phone adapters made by the run
  // factory as a run makes them (the phone adapter compares its records in
  // the Outlook adapter's stored form), on a connection of their own logged
  // on to the profile, with the current preferences and the link database in
  // ADatabaseFolder. Nothing is loaded; for loads and edits outside a run.
  void withAdapters(TSyncType AKind, const std::string& ADatabaseFolder,
                    const std::function<void(TSyncAdapterCustom& AOutlook, TSyncAdapterCustom& APhone,
                                             TOutlookConnection& AConnection)>& AFunc);

  // Loads one kind from the phone as a run's phone load does (the run's phone
  // copy and adapter from the real factory, the records in the stored form of
  // the kind's Outlook adapter, the link database, the current preferences)
  // and returns the seconds it took; raises when the load fails.
  // A run's own phone load overlaps the Outlook load and reports no progress,
  // so this is how its cost is measured.
  double timePhoneLoad(TSyncType AKind);

 private:
  struct EnvSave {
    std::string name;
    std::optional<std::string> value;
  };
  void setEnv(const char* AName, const std::string& AValue);
  void setUp();

  std::filesystem::path root_;
  bool ownsRoot_ = true;
  int port_ = 0;
  std::function<void(const Report&)> reportHook_;
  std::atomic<bool> cancelRequested_{false};
  std::vector<EnvSave> savedEnv_;
  std::unique_ptr<mapi::Environment> env_;
  std::unique_ptr<phonesim::PhoneSim> sim_;
  std::shared_ptr<TSyncPrefValues> prefs_;
  std::string deviceJson_;
  std::shared_ptr<ISyncRunFactory> factory_;
};

}  // namespace syncharness
