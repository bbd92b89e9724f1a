#pragma once
// The comparer of one sync run: owns the link database and the eight
// adapters, loads both sides through them, turns the loaded entities of each
// kind into operations per sync mode and deletion policy, carries the
// operations out, and gives the worker the review and result lists
// (SyncData: {"outlook":[...],"android":[...]}).
//
// Threads: loadOutlook and loadAndroid run at the same time in the worker's two
// load tasks, commitOutlook and commitAndroid in its two commit tasks; the
// sides touch disjoint adapters and share the link database (which locks) and
// the PrefValues object (which locks). compare, needCommit and the lists run
// in the worker thread while no task runs.

#include <array>
#include <memory>
#include <string>

#include "platform/win/WinMessages.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncPrefValues.h"
#include "sync/uSyncRunFactory.h"

class TSyncCompare {
 public:
  // Opens the link database ("sync.dat" in ADataFolder, the program's data
  // folder when empty), then makes the four Outlook adapters and the four
  // phone adapters in kind order through the factory. Raises when any of it
  // fails; what was built is freed.
  TSyncCompare(TSyncPrefValuesPtr APrefValues, ISyncPhone* AAndroidDevice, TOutlookConnection* AOutlookConnection,
               win::HWND AUIHandle, ISyncRunFactory& AFactory, const std::string& ADataFolder = std::string());
  // Frees each kind's Outlook adapter and then its phone adapter, then the link database.
  ~TSyncCompare();
  TSyncCompare(const TSyncCompare&) = delete;
  TSyncCompare& operator=(const TSyncCompare&) = delete;

  // Loads the Outlook side kind by kind; stops when the user cancels. False
  // when a kind that is not disabled answered its load with "E": its items
  // are unknown, and the run must not take them as deleted.
  bool loadOutlook();
  // Loads the phone side; false when a kind's load did not answer "S".
  bool loadAndroid();
  // Queues the operations of every kind; the links written by merges are
  // committed in one transaction before it returns (also on an exception).
  void compare();
  void commitOutlook();
  void commitAndroid();
  bool needCommit() const;
  std::string genReviewData() const;
  std::string genResultData() const;

  TSyncAdapterCustom& outlookAdapter(TSyncType k) { return *FOutlookSyncAdapters[k]; }
  TSyncAdapterCustom& deviceAdapter(TSyncType k) { return *FDeviceSyncAdapters[k]; }
  TSyncDatabase& database() { return *FSyncDatabase; }

 private:
  bool isCancelled() const;
  void notifyPhone(const std::string& AText, int AProgress);
  std::string genSyncData(bool AResult) const;
  void syncDispatchMethod0(TSyncType AKind);
  void syncDispatchMethod1(TSyncType AKind);
  void syncDispatchMethod2(TSyncType AKind);
  // The phone entity a merge paired O with; raises the merge error when it is not loaded.
  TSyncEntityCustom& mergedAndroid(TSyncType AKind, const TSyncEntityCustom& O);

  win::HWND FUIHandle;
  TSyncPrefValuesPtr FPrefValues;
  ISyncPhone* FAndroidDevice;
  TOutlookConnection* FOutlookConnection;
  std::array<std::unique_ptr<TSyncAdapterCustom>, 4> FOutlookSyncAdapters;
  std::array<std::unique_ptr<TSyncAdapterCustom>, 4> FDeviceSyncAdapters;
  std::unique_ptr<TSyncDatabase> FSyncDatabase;
};
