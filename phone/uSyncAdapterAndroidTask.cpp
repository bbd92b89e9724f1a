/*
 * Fills in the task adapter by handing its tag to the base adapter's shared companion-app helpers
 * and body builders; the load request is always the empty JSON object, logged before it is
 * returned.
 */
#include "phone/uSyncAdapterAndroidTask.h"

#include "core/uMainLogManager.h"

namespace {

// Passed to every helper call below and used as the log tag.
const char* const TAG = "uSyncAdapterAndroidTask";

}  // namespace

bool TSyncAdapterAndroidTask::checkAppInstalled() { return companionAppInstalled(TAG); }
bool TSyncAdapterAndroidTask::checkAppIsLatestVersion() { return companionAppIsLatestVersion(TAG); }
void TSyncAdapterAndroidTask::installApp() { installCompanionApp(TAG); }

std::string TSyncAdapterAndroidTask::genRequestLoad() {
  const std::string body = "{}";
  TMainLogManager::d(TAG, "genRequestLoad: " + body);
  return body;
}

std::string TSyncAdapterAndroidTask::genRequestAdd(TOperationEntity& AOperation) { return plainAddBody(AOperation); }
std::string TSyncAdapterAndroidTask::genRequestUpdate(TOperationEntity& AOperation) {
  return plainUpdateBody(AOperation);
}
std::string TSyncAdapterAndroidTask::genRequestDelete(TOperationEntity& AOperation) { return deleteBody(AOperation); }
