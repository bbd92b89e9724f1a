/*
 * Fills in the note adapter by handing its tag to the base adapter's shared companion-app helpers
 * and body builders; the load request is always the empty JSON object, logged before it is
 * returned.
 */
#include "phone/uSyncAdapterAndroidNote.h"

#include "core/uMainLogManager.h"

namespace {

// Passed to every helper call below and used as the log tag.
const char* const TAG = "uSyncAdapterAndroidNote";

}  // namespace

bool TSyncAdapterAndroidNote::checkAppInstalled() { return companionAppInstalled(TAG); }
bool TSyncAdapterAndroidNote::checkAppIsLatestVersion() { return companionAppIsLatestVersion(TAG); }
void TSyncAdapterAndroidNote::installApp() { installCompanionApp(TAG); }

std::string TSyncAdapterAndroidNote::genRequestLoad() {
  const std::string body = "{}";
  TMainLogManager::d(TAG, "genRequestLoad: " + body);
  return body;
}

std::string TSyncAdapterAndroidNote::genRequestAdd(TOperationEntity& AOperation) { return plainAddBody(AOperation); }
std::string TSyncAdapterAndroidNote::genRequestUpdate(TOperationEntity& AOperation) {
  return plainUpdateBody(AOperation);
}
std::string TSyncAdapterAndroidNote::genRequestDelete(TOperationEntity& AOperation) { return deleteBody(AOperation); }
