#pragma once
// The worker of one sync run. The sync window creates it with its handle; the
// thread starts at once, builds the run (phone copy, preferences, its own
// Outlook connection, the comparer), loads both sides in two parallel tasks,
// compares, waits for the user's review, commits both sides in two parallel
// tasks, and reports every stage to the sync window (WM_SYNC_MESSAGE with
// MSG_SYNC_STATUS, payload {"SyncStatus","SyncData"}) and a short text to the
// phone. Exactly one final status is reported; once an operation of the
// run's link database has failed, it is FinalInitCompareError, the status of
// a link database that cannot be opened. When the link database is the cause,
// that status carries SyncData {"error": text naming the file and the reason}.
//
// The review wait is one latched decision: save() ("Save changes") or
// cancel() (the review's or an earlier "Cancel", or the window destroyed),
// whichever comes first; a decision made before the worker starts to wait is
// kept. The wait also ends when the window no longer exists.
//
// Lifetime: the object is owned by whoever created it (the sync window hands it
// to the main window). The run frees what it owns (comparer with its adapters
// and link database, Outlook connection, phone copy) on its own thread before
// it ends. The destructor cancels and joins: call it only from a thread that
// does not serve the sync window, or once finished() is true, or after the
// window is gone or closed (its sends then answer at once).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/WinMessages.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncCompare.h"
#include "sync/uSyncPrefValues.h"
#include "sync/uSyncRunFactory.h"

// The result of each step.
enum TSyncResult {
  srDeviceInterrupt = 0,
  srSyncCancelled,
  srTaskError,
  srInitOK,
  srInitPrefError,
  srInitDeviceError,
  srInitOutlookError,
  srInitCompareError,
  srLoadOK,
  srLoadDeviceError,
  srLoadOutlookError,
  srCompareOK,
  srCompareNoNeed,
  srCommitOK,
  srFinalOK
};

// "SyncStatus" of MSG_SYNC_STATUS.
enum class TSyncStatus {
  Init = 0,
  Load = 1,
  Compare = 2,
  Commit = 3,
  AllDone = 4,
  WaitReview = 5,
  FinalInitPrefError = 6,
  FinalInitDeviceError = 7,
  FinalInitOutlookError = 8,
  FinalInitCompareError = 9,
  FinalLoadDeviceError = 10,
  FinalLoadOutlookError = 11,
  Cancelled = 12,
  FinalDeviceInterrupt = 13,
  FinalException = 14
};

// "Init", "Load", ..., "FinalException": the name written in the worker's log.
const char* syncStatusName(TSyncStatus AStatus);
// The phone's notification for a status: "" for 0 to 3, "Synced!", "Review", ...
const char* syncStatusPhoneText(TSyncStatus AStatus);
// The MSG_SYNC_STATUS payload: {"SyncStatus": n, "SyncData": data parsed, or null when empty}.
std::string syncStatusPayload(TSyncStatus AStatus, const std::string& AData);

class TSyncWizard {
 public:
  // Reads a phone's PrefValues text by its android_deviceid (the preferences
  // manager's getDevicePrefValues).
  using TPrefSource = std::function<std::string(const std::string& ADeviceId)>;

  // Starts the run at once. ADataFolder: where "sync.dat" lives (empty: the
  // program's data folder). The factory must outlive the run.
  TSyncWizard(win::HWND AUIHandle, ISyncRunFactory& AFactory, TPrefSource APrefSource,
              std::string ADataFolder = std::string());
  ~TSyncWizard();
  TSyncWizard(const TSyncWizard&) = delete;
  TSyncWizard& operator=(const TSyncWizard&) = delete;

  // The window's decisions; any thread. The first one counts; cancel also
  // makes every later cancel test of the run answer "cancelled".
  void save();
  void cancel();

  // True once the run has ended and freed what it owned.
  bool finished() const;
  // Waits for the thread to end (see the lifetime note above).
  void join();

 private:
  enum TDecision { dNone, dSave, dCancel };

  void Execute();
  void run();
  void stepInit();
  TSyncResult initDevice();
  TSyncResult initPref();
  TSyncResult initOutlook();
  TSyncResult initCompare();
  void stepLoad();
  void stepCompare();
  void step_wait_CompareReview();
  void stepCommit();
  void stepAllDone();
  void stepFinal(TSyncStatus AStatus, const std::string& AData = std::string());
  // The run's link database has failed (see stepFinal).
  bool linksFailed() const;
  // SyncData of FinalInitCompareError: {"error": FLinkError}, or "" without one.
  std::string linkErrorData() const;
  void updateUI(TSyncStatus AStatus, const std::string& AData = std::string());
  bool isCancelled();
  // Runs the two side tasks of a step; each catches its own exceptions.
  bool runTasks(const std::function<void()>& AOutlook, const std::function<void()>& ADevice);
  TDecision waitDecision();
  std::string logPrefix() const;

  win::HWND FUIHandle;
  ISyncRunFactory& FFactory;
  TPrefSource FPrefSource;
  std::string FDataFolder;
  // Why the link database could not be used, for the sync window's error page.
  std::string FLinkError;

  // Owned by the run, touched by the worker thread (and its tasks while it waits).
  TSyncPrefValuesPtr FPrefValues;
  std::unique_ptr<ISyncPhone> FAndroidDevice;
  std::unique_ptr<ISyncOutlookSession> FOutlookConnection;
  std::unique_ptr<TSyncCompare> FSyncCompare;
  bool FTerminated = false;  // worker thread only
  int FThreadID = 0;

  mutable std::mutex FLock;
  std::condition_variable FWake;
  TDecision FDecision = dNone;
  bool FCancelRequested = false;
  bool FFinished = false;
  // Set by cancel() (through requestStop): ends the run's requests to the phone in flight.
  std::atomic<bool> FStop{false};

  std::thread FThread;
};
