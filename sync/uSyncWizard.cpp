/*
 * Runs one sync on a worker thread started by the constructor. Execute calls run, which chains
 * stepInit, stepLoad, stepCompare, step_wait_CompareReview and stepCommit; each step calls the
 * next only on success and otherwise ends in stepFinal, and stepAllDone reports AllDone unless a
 * step already set FTerminated. Load and commit run the Outlook side and the phone side on two
 * extra threads through runTasks. Other threads reach the worker only through save() and cancel(),
 * which set FDecision and FCancelRequested under FLock and wake FWake. The worker reports through
 * updateUI, which sends WM_SYNC_MESSAGE to the window and a notification text to the phone.
 */
#include "sync/uSyncWizard.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "base/MemoryPolicy.h"
#include "base/uClock.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uSyncWizard";

// How often the review wait looks whether the window still exists, for a
// window destroyed without telling the worker.
constexpr auto WINDOW_POLL = std::chrono::milliseconds(200);

// One row per TSyncStatus: name goes to the log and phone is the phone's notification text, left
// empty for the four non-final stages.
struct TStatusText {
  const char* name;
  const char* phone;
};

// Indexed by the TSyncStatus value, so the rows must stay in the enum's order; the size of 15 is
// FinalException = 14 plus one.
constexpr std::array<TStatusText, 15> STATUS_TEXTS = {{
    {"Init", ""},
    {"Load", ""},
    {"Compare", ""},
    {"Commit", ""},
    {"AllDone", "Synced!"},
    {"WaitReview", "Review"},
    {"FinalInitPrefError", "Sync error"},
    {"FinalInitDeviceError", "Sync error"},
    {"FinalInitOutlookError", "Sync error"},
    {"FinalInitCompareError", "Sync error"},
    {"FinalLoadDeviceError", "Sync error"},
    {"FinalLoadOutlookError", "Sync error"},
    {"Cancelled", "Sync cancelled"},
    {"FinalDeviceInterrupt", "Sync interrupted"},
    {"FinalException", "Sync exception"},
}};

void logError(const std::string& step, const std::exception& e) {
  TMainLogManager::e(TAG, step + " EXCEPTION: " + e.what());
}

}  // namespace

// std::array::at throws std::out_of_range for a value outside 0 to 14 instead of reading past the
// table.
const char* syncStatusName(TSyncStatus AStatus) { return STATUS_TEXTS.at(static_cast<size_t>(AStatus)).name; }

const char* syncStatusPhoneText(TSyncStatus AStatus) { return STATUS_TEXTS.at(static_cast<size_t>(AStatus)).phone; }

std::string syncStatusPayload(TSyncStatus AStatus, const std::string& AData) {
  TJson payload = TJson::object();
  member(payload, KEY_SYNC_STATUS) = static_cast<int>(AStatus);
  TJson data;
  // Both an empty AData and a non-empty text that does not parse leave SyncData as a default
  // TJson, so bad data never stops a report; for example "{x" is sent as null.
  if (!AData.empty() && !jsonParse(AData, data)) data = TJson();
  member(payload, KEY_SYNC_DATA) = std::move(data);
  return jsonWrite(payload);
}

TSyncWizard::TSyncWizard(win::HWND AUIHandle, ISyncRunFactory& AFactory, TPrefSource APrefSource,
                         std::string ADataFolder)
    : FUIHandle(AUIHandle), FFactory(AFactory), FPrefSource(std::move(APrefSource)), FDataFolder(std::move(ADataFolder)) {
  // Started in the body, after every member is initialised, because Execute reads FUIHandle,
  // FFactory and the other members at once.
  FThread = std::thread([this] { Execute(); });
}

TSyncWizard::~TSyncWizard() {
  // Cancelling first releases a worker blocked in waitDecision or in a phone request; otherwise
  // join would wait for the user's review.
  cancel();
  join();
}

void TSyncWizard::join() {
  // Skipped when called on the worker itself, because std::thread::join throws when a thread joins
  // itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TSyncWizard::finished() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFinished;
}

void TSyncWizard::save() {
  std::lock_guard<std::mutex> lock(FLock);
  // Only the first decision counts: a save after a cancel leaves dCancel.
  if (FDecision == dNone) FDecision = dSave;
  FWake.notify_all();
}

void TSyncWizard::cancel() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FDecision == dNone) FDecision = dCancel;
    // Set even when the decision is already dSave, so a commit in progress still sees
    // isCancelled() return true.
    FCancelRequested = true;
    FWake.notify_all();
  }
  // A load that trickles in would otherwise hold the run until it ends.
  requestStop(FStop);
}

std::string TSyncWizard::logPrefix() const { return "ThreadID: " + std::to_string(FThreadID) + ", "; }

void TSyncWizard::Execute() {
  // The kernel thread id from the Linux gettid syscall, used only by logPrefix.
  FThreadID = static_cast<int>(::syscall(SYS_gettid));
  try {
    run();
  } catch (const std::exception& e) {
    logError("Execute", e);
  } catch (...) {
    TMainLogManager::e(TAG, "Execute EXCEPTION: unknown");
  }
  TMainLogManager::i(TAG, logPrefix() + "job done");
  // Everything of the run is freed here, on the thread that made it: the
  // comparer (adapters, link database), then the Outlook connection, then the phone copy.
  try {
    FSyncCompare.reset();
    FOutlookConnection.reset();
    FAndroidDevice.reset();
    FPrefValues.reset();
  } catch (const std::exception& e) {
    logError("Destroy", e);
  }
  // The tray program lives on between runs: give the run's records back.
  releaseFreeMemory();
  TMainLogManager::i(TAG, logPrefix() + "terminated");
  std::lock_guard<std::mutex> lock(FLock);
  // Set last and under FLock, so once finished() is true the run has ended and freed what it
  // owned.
  FFinished = true;
}

void TSyncWizard::run() {
  updateUI(TSyncStatus::Init);
  stepInit();
  stepAllDone();
}

// False until initCompare has made the comparer, so a failure earlier in init is never a link
// failure.
bool TSyncWizard::linksFailed() const { return FSyncCompare && FSyncCompare->database().failed(); }

std::string TSyncWizard::linkErrorData() const {
  if (FLinkError.empty()) return {};
  TJson data = TJson::object();
  member(data, KEY_SYNC_ERROR) = FLinkError;
  return jsonWrite(data);
}

// A failed link operation ends the run with the link database's own status,
// the one of a comparer that could not open it: links looked up may have been
// missing and links written may be lost, so "AllDone" would be untrue and a
// status that blames the phone or Outlook would mislead.
void TSyncWizard::stepFinal(TSyncStatus AStatus, const std::string& AData) {
  // This guard keeps the final status single: any call after a final status, or after updateUI
  // lost the window, does nothing.
  if (FTerminated) return;
  if (linksFailed()) {
    FLinkError = "the link database " + FSyncCompare->database().fileName() + " failed during the run: " +
                 FSyncCompare->database().failure();
  }
  // A FinalInitCompareError passed in keeps its own AData; any other status is replaced by
  // FinalInitCompareError carrying FLinkError.
  if (linksFailed() && AStatus != TSyncStatus::FinalInitCompareError) {
    TMainLogManager::e(TAG, logPrefix() + "the link database failed during the run; " + syncStatusName(AStatus) +
                                " is reported as " + syncStatusName(TSyncStatus::FinalInitCompareError));
    updateUI(TSyncStatus::FinalInitCompareError, linkErrorData());
  } else {
    updateUI(AStatus, AData);
  }
  FTerminated = true;
}

bool TSyncWizard::isCancelled() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FCancelRequested) return true;
  }
  // A destroyed window counts as a cancel; otherwise the window is asked, and only
  // MSG_RESULT_CANCEL means cancelled. The load and commit tasks call this from their own threads.
  if (!win::isWindow(FUIHandle)) return true;
  return TGlobalMessages::sendMsg(FUIHandle, WM_SYNC_MESSAGE, MSG_SYNC_QUERY_CANCEL, "") == MSG_RESULT_CANCEL;
}

void TSyncWizard::updateUI(TSyncStatus AStatus, const std::string& AData) {
  const int n = static_cast<int>(AStatus);
  // Statuses from AllDone (4) upward, WaitReview (5) included, go to the phone's final
  // notification, while Init to Commit (0 to 3) do not; nothing is sent before initDevice has made
  // the phone copy.
  if (n >= static_cast<int>(TSyncStatus::AllDone) && FAndroidDevice) {
    FAndroidDevice->service_setnotification_final(syncStatusPhoneText(AStatus), -1);
  }
  if (win::isWindow(FUIHandle)) {
    TGlobalMessages::sendMsg(FUIHandle, WM_SYNC_MESSAGE, MSG_SYNC_STATUS, syncStatusPayload(AStatus, AData));
    TMainLogManager::i(TAG, logPrefix() + "updateUI: " + syncStatusName(AStatus));
    return;
  }
  // With no window left to report to, the run stops as if cancelled, and FTerminated makes every
  // later step and stepFinal return at once.
  TMainLogManager::e(TAG, logPrefix() + "UIHandle not found");
  FTerminated = true;
  cancel();
}

// ---- init ----

void TSyncWizard::stepInit() {
  if (FTerminated) return;
  updateUI(TSyncStatus::Init);
  // An exception escaping before any step returned leaves srTaskError; after
  // that, the result names the step that was running.
  TSyncResult r = srTaskError;
  try {
    // The order is required: initPref reads the phone's android_deviceid, initOutlook reads
    // FPrefValues and initCompare uses the Outlook connection, so each runs only after the one
    // before has returned srInitOK.
    r = initDevice();
    if (r == srInitOK) {
      r = srInitPrefError;
      r = initPref();
    }
    if (r == srInitOK) {
      r = srInitOutlookError;
      r = initOutlook();
    }
    if (r == srInitOK) {
      r = srInitCompareError;
      r = initCompare();
    }
  } catch (const std::exception& e) {
    logError("stepInit", e);
  } catch (...) {
    TMainLogManager::e(TAG, "stepInit EXCEPTION: unknown");
  }
  // Each init method catches std::exception itself and returns its own error code; for example a
  // failed logon gives srInitOutlookError and so FinalInitOutlookError, while srTaskError falls to
  // FinalException.
  switch (r) {
    case srInitOK: stepLoad(); break;
    case srInitPrefError: stepFinal(TSyncStatus::FinalInitPrefError); break;
    case srInitDeviceError: stepFinal(TSyncStatus::FinalInitDeviceError); break;
    case srInitOutlookError: stepFinal(TSyncStatus::FinalInitOutlookError); break;
    case srInitCompareError: stepFinal(TSyncStatus::FinalInitCompareError, linkErrorData()); break;
    case srDeviceInterrupt: stepFinal(TSyncStatus::FinalDeviceInterrupt); break;
    default: stepFinal(TSyncStatus::FinalException); break;
  }
}

TSyncResult TSyncWizard::initDevice() {
  TSyncResult r = srInitDeviceError;
  try {
    const std::string json = FFactory.connectedDeviceJSON();
    // Having no phone is an init device error: the throw is caught below and turned into
    // srInitDeviceError.
    if (json.empty()) throw std::runtime_error("no connected phone");
    FAndroidDevice = FFactory.createPhone(json);
    if (!FAndroidDevice) throw std::runtime_error("no phone copy");
    // cancel() raises FStop through requestStop, and the phone copy watches it so that requests
    // already in flight end early.
    FAndroidDevice->setStopFlag(&FStop);
    FAndroidDevice->service_setnotification("Sync started ...", 999);
    r = srInitOK;
  } catch (const std::exception& e) {
    logError("initDevice", e);
  }
  return r;
}

TSyncResult TSyncWizard::initPref() {
  TSyncResult r = srInitPrefError;
  try {
    if (!FPrefSource) throw std::runtime_error("no preferences");
    // Built from the text FPrefSource returns for this phone's id; a text that does not parse
    // raises and gives srInitPrefError.
    FPrefValues = TSyncPrefValues::fromJSON(FPrefSource(FAndroidDevice->android_deviceid()));
    r = srInitOK;
  } catch (const std::exception& e) {
    logError("initPref", e);
  }
  return r;
}

TSyncResult TSyncWizard::initOutlook() {
  TSyncResult r = srInitOutlookError;
  try {
    FOutlookConnection = FFactory.createOutlookConnection(*FPrefValues);
    // A failed logon must end the run here: loaded as it stands, every Outlook
    // item would look deleted.
    if (!FOutlookConnection || !FOutlookConnection->isLogon()) {
      throw std::runtime_error("logon failed, profile [" + FPrefValues->getStr(PREF_GENERAL_PROFILE) + "]");
    }
    r = srInitOK;
  } catch (const std::exception& e) {
    logError("initOutlook", e);
  }
  return r;
}

TSyncResult TSyncWizard::initCompare() {
  TSyncResult r = srInitCompareError;
  try {
    FSyncCompare = std::make_unique<TSyncCompare>(FPrefValues, FAndroidDevice.get(), FOutlookConnection->connection(),
                                                  FUIHandle, FFactory, FDataFolder);
    r = srInitOK;
  } catch (const ESyncDatabaseError& e) {
    logError("initCompare", e);
    // Kept so that stepInit's FinalInitCompareError carries {"error": text} through linkErrorData.
    FLinkError = e.what();
  } catch (const std::exception& e) {
    logError("initCompare", e);
  }
  return r;
}

// ---- tasks ----

bool TSyncWizard::runTasks(const std::function<void()>& AOutlook, const std::function<void()>& ADevice) {
  std::thread outlook, device;
  try {
    outlook = std::thread(AOutlook);
    device = std::thread(ADevice);
  } catch (const std::exception& e) {
    logError("runTasks", e);
    // If the second thread cannot be created, the first is joined before returning, since
    // destroying a joinable std::thread calls std::terminate.
    if (outlook.joinable()) outlook.join();
    return false;
  }
  // Both threads are joined before the callers read results, because the task lambdas write ro and
  // rd by reference.
  outlook.join();
  device.join();
  return true;
}

void TSyncWizard::stepLoad() {
  if (FTerminated) return;
  updateUI(TSyncStatus::Load);
  // These starting values are what an exception inside a task leaves behind.
  TSyncResult ro = srLoadOutlookError, rd = srLoadDeviceError;
  const bool ran = runTasks(
      [&] {
        try {
          ro = FSyncCompare->loadOutlook() ? srLoadOK : srLoadOutlookError;
          // A cancel seen after loading replaces the load's result, whether the load succeeded or
          // failed.
          if (isCancelled()) ro = srSyncCancelled;
        } catch (const std::exception& e) {
          logError("loadOutlook", e);
        } catch (...) {
          TMainLogManager::e(TAG, "loadOutlook EXCEPTION: unknown");
        }
      },
      [&] {
        try {
          rd = FSyncCompare->loadAndroid() ? srLoadOK : srDeviceInterrupt;
          if (isCancelled()) rd = srSyncCancelled;
        } catch (const std::exception& e) {
          logError("loadDevice", e);
        } catch (...) {
          TMainLogManager::e(TAG, "loadDevice EXCEPTION: unknown");
        }
      });
  // Outlook's result wins unless it is srLoadOK. For example, ro srLoadOK with rd
  // srDeviceInterrupt gives FinalDeviceInterrupt, and ro srLoadOutlookError with rd
  // srSyncCancelled gives FinalLoadOutlookError.
  TSyncResult r = !ran ? srTaskError : (ro == srLoadOK ? rd : ro);
  // A clean load with a failed link database still ends the run, and stepFinal then reports
  // FinalInitCompareError.
  if (r == srLoadOK && linksFailed()) r = srTaskError;
  switch (r) {
    case srLoadOK: stepCompare(); break;
    case srSyncCancelled: stepFinal(TSyncStatus::Cancelled); break;
    case srDeviceInterrupt: stepFinal(TSyncStatus::FinalDeviceInterrupt); break;
    case srLoadDeviceError: stepFinal(TSyncStatus::FinalLoadDeviceError); break;
    case srLoadOutlookError: stepFinal(TSyncStatus::FinalLoadOutlookError); break;
    default: stepFinal(TSyncStatus::FinalException); break;
  }
}

// ---- compare and review ----

void TSyncWizard::stepCompare() {
  if (FTerminated) return;
  updateUI(TSyncStatus::Compare);
  TSyncResult r = srCompareOK;
  try {
    FSyncCompare->compare();
    // With no change to make on either side, review and commit are skipped, and stepAllDone in run
    // reports AllDone.
    r = FSyncCompare->needCommit() ? srCompareOK : srCompareNoNeed;
  } catch (const std::exception& e) {
    // A partial queue must not reach the review.
    logError("compare", e);
    r = srTaskError;
  } catch (...) {
    TMainLogManager::e(TAG, "compare EXCEPTION: unknown");
    r = srTaskError;
  }
  // A link a merge could not write: no review of a plan built without it.
  if (linksFailed()) r = srTaskError;
  switch (r) {
    case srCompareOK:
      // Unless the user saved, step_wait_CompareReview sets FTerminated, so stepCommit then
      // returns at once.
      step_wait_CompareReview();
      stepCommit();
      break;
    case srCompareNoNeed: break;
    case srDeviceInterrupt: stepFinal(TSyncStatus::FinalDeviceInterrupt); break;
    default: stepFinal(TSyncStatus::FinalException); break;
  }
}

TSyncWizard::TDecision TSyncWizard::waitDecision() {
  std::unique_lock<std::mutex> lock(FLock);
  while (FDecision == dNone) {
    // The predicate form returns true as soon as a decision exists, even after a spurious wake-up.
    // On a timeout the window is checked, so a destroyed window ends the wait within about 200 ms.
    if (FWake.wait_for(lock, WINDOW_POLL, [this] { return FDecision != dNone; })) break;
    if (!win::isWindow(FUIHandle)) FDecision = dCancel;
  }
  return FDecision;
}

void TSyncWizard::step_wait_CompareReview() {
  if (FTerminated) return;
  // The review data travels to the window as SyncData; updateUI may set FTerminated when the
  // window is gone, which is why the check is repeated.
  updateUI(TSyncStatus::WaitReview, FSyncCompare->genReviewData());
  if (FTerminated) return;
  TMainLogManager::i(TAG, logPrefix() + "step_wait_CompareReview");
  if (waitDecision() == dSave) return;
  // Cancelled (also before the review arrived) or the window is gone: no commit.
  FTerminated = true;
  // Reported directly rather than through stepFinal; with FTerminated set, this Cancelled stays
  // the run's final status, and stepCommit and stepAllDone skip.
  updateUI(TSyncStatus::Cancelled);
}

// ---- commit ----

void TSyncWizard::stepCommit() {
  if (FTerminated) return;
  updateUI(TSyncStatus::Commit);
  TSyncResult ro = srSyncCancelled, rd = srSyncCancelled;
  // An exception in a task that was not cancelled is a failure, not a cancel.
  auto task = [this](TSyncResult& r, const char* name, void (TSyncCompare::*commit)()) {
    try {
      (FSyncCompare.get()->*commit)();
      r = srCommitOK;
      // Checked after the commit as well: a cancel that arrives during the commit reports
      // Cancelled even though the commit returned.
      if (isCancelled()) r = srSyncCancelled;
    } catch (const std::exception& e) {
      logError(name, e);
      r = isCancelled() ? srSyncCancelled : srTaskError;
    } catch (...) {
      TMainLogManager::e(TAG, std::string(name) + " EXCEPTION: unknown");
      r = isCancelled() ? srSyncCancelled : srTaskError;
    }
  };
  const bool ran = runTasks([&] { task(ro, "commitOutlook", &TSyncCompare::commitOutlook); },
                            [&] { task(rd, "commitDevice", &TSyncCompare::commitAndroid); });
  // Same precedence as in stepLoad: ro srCommitOK with rd srTaskError gives FinalException.
  TSyncResult r = !ran ? srTaskError : (ro == srCommitOK ? rd : ro);
  switch (r) {
    // Success returns to run, whose stepAllDone reports AllDone.
    case srCommitOK: break;
    case srSyncCancelled: stepFinal(TSyncStatus::Cancelled); break;
    case srDeviceInterrupt: stepFinal(TSyncStatus::FinalDeviceInterrupt); break;
    default: stepFinal(TSyncStatus::FinalException); break;
  }
}

void TSyncWizard::stepAllDone() {
  if (FTerminated) return;
  // The comparer supplies the result data; without a comparer, SyncData is empty.
  stepFinal(TSyncStatus::AllDone, FSyncCompare ? FSyncCompare->genResultData() : std::string());
}
