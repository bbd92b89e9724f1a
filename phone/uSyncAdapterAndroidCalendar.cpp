/*
 * Builds the request bodies for the phone's calendar events and completes the recurrence values of
 * loaded events before the shared conversion makes entities of them. The master values of an add
 * or update are the master without the engine's keys, plus the name and type of the stored
 * calendar account. Rows go with their mimetype. In an update, new rows are tied to the event by
 * its phone ids only when the master operation is 2.
 */
#include "phone/uSyncAdapterAndroidCalendar.h"

#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uSyncAdapterAndroidCalendar";
const char* const ACCOUNT_KEY = "calendar_account";
const char* const NO_ACCOUNT = "Pref error. No calendar sync account set.";

}  // namespace

void TSyncAdapterAndroidCalendar::convertMessages(TJson& AResult) {
  if (AResult.is_object())
    if (auto masters = AResult.find("master"); masters != AResult.end() && masters->is_array())
      for (TJson& master : *masters)
        if (master.is_object() && !master.contains("rrule_type")) {
          // Defaults go only to a master without "rrule_type"; one that has it keeps whatever else
          // it sent, even with other "rrule_" keys missing.
          master["rrule_type"] = -1;
          master["rrule_interval"] = 1;
          for (const char* key : {"rrule_dow", "rrule_dom", "rrule_wom", "rrule_moy", "rrule_occurrences"})
            master[key] = -1;
          master["rrule_until"] = "";
        }
  // Runs after the defaults so entities are made from the completed masters; it raises on a
  // missing "master" array, which the loop above only skips.
  TSyncAdapterAndroidCustom::convertMessages(AResult);
}

std::string TSyncAdapterAndroidCalendar::genRequestLoad() {
  const std::string body = jsonWrite(storedAccount(ACCOUNT_KEY, NO_ACCOUNT));
  TMainLogManager::d(TAG, "genRequestLoad: " + body);
  return body;
}

TJson TSyncAdapterAndroidCalendar::eventValues(const TOperationEntity& AOperation) const {
  const TJson account = accountObject(ACCOUNT_KEY, NO_ACCOUNT);
  TJson values = masterValues(entityField(AOperation.Values(), KEY_MASTER));
  values["account_name"] = account["account_name"];
  values["account_type"] = account["account_type"];
  return values;
}

std::string TSyncAdapterAndroidCalendar::genRequestAdd(TOperationEntity& AOperation) {
  const TJson values = eventValues(AOperation);
  return processBodyText(1, std::nullopt, values, slavesForAddText(entityField(AOperation.Values(), KEY_SLAVES), true));
}

std::string TSyncAdapterAndroidCalendar::genRequestUpdate(TOperationEntity& AOperation) {
  TJson values = eventValues(AOperation);
  // Raises before any request is sent when the phone item id is not a whole number.
  const int64_t masterId = itemIdNumber(AOperation);
  const TSyncIdAndroid android = AOperation.SyncIdAndroid();
  // New rows are tied to the event only in an update of the event itself.
  const bool eventUpdate = jsonInt(entityField(AOperation.Values(), KEY_MASTER), KEY_MASTER_OPERATION) == 2;
  TJson rows = slavesForUpdate(entityField(AOperation.Values(), KEY_SLAVES), true, [&](TJson& row) {
    if (!eventUpdate) return;
    // Without this the new row's own "_id" would go in its values; when eventUpdate is false it
    // stays.
    row.erase(KEY_ID);
    const std::string mimetype = jsonAsText(entityField(row, KEY_MIMETYPE));
    if (mimetype == MIMETYPE_REMINDER) {
      // A reminder names its event by "event_id", while an exception names it by "original_id" and
      // "original_sync_id".
      row["event_id"] = android.itemid;
    } else if (mimetype == MIMETYPE_EXCEPTION) {
      row["original_id"] = android.itemid;
      row["original_sync_id"] = android._sync_id;
    }
  });
  return processBody(2, masterId, std::move(values), std::move(rows));
}

std::string TSyncAdapterAndroidCalendar::genRequestDelete(TOperationEntity& AOperation) {
  return deleteBody(AOperation);
}
