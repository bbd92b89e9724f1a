#pragma once
// The phone's tasks: kept by the companion task app, which this adapter checks
// and installs or updates when the run is built. Tasks have no account; their
// rows are categories.

#include "phone/uSyncAdapterAndroidCustom.h"

class TSyncAdapterAndroidTask : public TSyncAdapterAndroidCustom {
 public:
  void setSyncType() override { FSyncType = stTask; }
  // Each check asks the phone afresh ("getprop").
  bool checkAppInstalled() override;
  bool checkAppIsLatestVersion() override;
  void installApp() override;
  // {}
  std::string genRequestLoad() override;
  std::string genRequestAdd(TOperationEntity& AOperation) override;
  std::string genRequestUpdate(TOperationEntity& AOperation) override;
  std::string genRequestDelete(TOperationEntity& AOperation) override;
};
