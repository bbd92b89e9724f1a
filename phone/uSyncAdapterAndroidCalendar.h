#pragma once
// The phone's calendar events: they live in the phone's own calendar store
// under the account chosen in the preferences, and need no companion app.
// Their rows are exceptions and reminders, each sent with its "mimetype".

#include "phone/uSyncAdapterAndroidCustom.h"

class TSyncAdapterAndroidCalendar : public TSyncAdapterAndroidCustom {
 public:
  void setSyncType() override { FSyncType = stCalendar; }
  // The stored "calendar_account" as it stands; raises without one.
  std::string genRequestLoad() override;
  std::string genRequestAdd(TOperationEntity& AOperation) override;
  std::string genRequestUpdate(TOperationEntity& AOperation) override;
  std::string genRequestDelete(TOperationEntity& AOperation) override;
  // An event the phone sends without "rrule_type" does not repeat: it gets
  // the not-repeating recurrence values the Outlook side reads for a single
  // appointment, so that it is neither written as a series nor hashed apart
  // from its Outlook copy.
  void convertMessages(TJson& AResult) override;

 private:
  // The master less the engine's keys, with the account's name and type.
  TJson eventValues(const TOperationEntity& AOperation) const;
};
