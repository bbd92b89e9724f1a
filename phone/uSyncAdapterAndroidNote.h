#pragma once
// The phone's notes: kept by the companion note app, which this adapter checks
// and installs or updates when the run is built. Notes have no account; their
// rows are categories.

#include "phone/uSyncAdapterAndroidCustom.h"

class TSyncAdapterAndroidNote : public TSyncAdapterAndroidCustom {
 public:
  void setSyncType() override { FSyncType = stNote; }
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
