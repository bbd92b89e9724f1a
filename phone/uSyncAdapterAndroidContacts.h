#pragma once
// The phone's contacts: they live in the phone's own contact store under the
// account chosen in the preferences, and need no companion app. A contact's
// data is all in its rows; its master values are only the account.

#include "phone/uSyncAdapterAndroidCustom.h"

class TSyncAdapterAndroidContacts : public TSyncAdapterAndroidCustom {
 public:
  void setSyncType() override { FSyncType = stContact; }
  // The stored "contact_account" as it stands; raises without one.
  std::string genRequestLoad() override;
  std::string genRequestAdd(TOperationEntity& AOperation) override;
  // No "master_id": the phone finds the contact by its rows, and a new row
  // names it by "raw_contact_id".
  std::string genRequestUpdate(TOperationEntity& AOperation) override;
  std::string genRequestDelete(TOperationEntity& AOperation) override;
};
