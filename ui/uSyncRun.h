#pragma once
// A sync run as the sync window drives it: the review decision and the end of
// its thread. The window starts one through the UI context's starter (the
// sync worker by default; tests pass their own) and hands it to the main
// window, which joins it once it has ended, or at Exit.

#include <functional>
#include <memory>
#include <string>

#include "platform/win/WinMessages.h"

class ISyncRunFactory;

class ISyncRun {
 public:
  virtual ~ISyncRun() = default;
  // "&Save changes" and a cancel, from any thread. Latched: the first one
  // counts, also when it comes before the run waits for it. cancel also makes
  // every later cancel test of the run answer "cancelled".
  virtual void save() = 0;
  virtual void cancel() = 0;
  // True once the run has ended and freed what it owned.
  virtual bool finished() const = 0;
  // Waits for the run's thread to end: never on the thread that serves the
  // run's window while that window exists.
  virtual void join() = 0;
};

// What a run is started with.
struct TSyncRunStart {
  // The sync window that receives the run's reports.
  win::HWND UIHandle = 0;
  // Builds the run's phone copy, Outlook connection and adapters.
  ISyncRunFactory* runFactory = nullptr;
  // A phone's preferences (PrefValues text) by its device id; any thread.
  std::function<std::string(const std::string& ADeviceId)> prefSource;
};

// Starts a run; null starts nothing. May raise.
using TSyncStarter = std::function<std::shared_ptr<ISyncRun>(const TSyncRunStart& AStart)>;

// The default starter: the sync worker (TSyncWizard) over the run factory.
// Raises when there is no run factory.
std::shared_ptr<ISyncRun> startSyncWizard(const TSyncRunStart& AStart);
