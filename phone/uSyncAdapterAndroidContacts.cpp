/*
 * Builds the request bodies for the phone's contacts. The master values of an add or update are
 * only the stored contact account's name and type. All contact data goes in the rows, sent without
 * mimetype. A load sends the stored account as it stands, and a deletion uses the shared body.
 */
#include "phone/uSyncAdapterAndroidContacts.h"

#include "core/uMainLogManager.h"

namespace {

const char* const TAG = "uSyncAdapterAndroidContacts";
const char* const ACCOUNT_KEY = "contact_account";
const char* const NO_ACCOUNT = "Pref error. No contacts sync account set.";

}  // namespace

std::string TSyncAdapterAndroidContacts::genRequestLoad() {
  const std::string body = jsonWrite(storedAccount(ACCOUNT_KEY, NO_ACCOUNT));
  TMainLogManager::d(TAG, "genRequestLoad: " + body);
  return body;
}

std::string TSyncAdapterAndroidContacts::genRequestAdd(TOperationEntity& AOperation) {
  const TJson account = accountObject(ACCOUNT_KEY, NO_ACCOUNT);
  return processBodyText(1, std::nullopt, account, slavesForAddText(entityField(AOperation.Values(), KEY_SLAVES), false));
}

std::string TSyncAdapterAndroidContacts::genRequestUpdate(TOperationEntity& AOperation) {
  TJson account = accountObject(ACCOUNT_KEY, NO_ACCOUNT);
  const std::string itemid = AOperation.SyncIdAndroid().itemid;
  TJson rows = slavesForUpdate(entityField(AOperation.Values(), KEY_SLAVES), false, [&](TJson& values) {
    values.erase(KEY_ID);
    // Every new row loses its own "_id" and names the contact by its phone item id, as text.
    values["raw_contact_id"] = itemid;
  });
  // Unlike the calendar's update, itemIdNumber is never called here, so an item id that is not a
  // whole number does not raise.
  return processBody(2, std::nullopt, std::move(account), std::move(rows));
}

std::string TSyncAdapterAndroidContacts::genRequestDelete(TOperationEntity& AOperation) {
  return deleteBody(AOperation);
}
