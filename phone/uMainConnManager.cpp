#include "phone/uMainConnManager.h"

#include <chrono>
#include <exception>

#include "core/uGlobalMessages.h"
#include "core/uHttpClient.h"
#include "base/uJson.h"
#include "core/uMainLogManager.h"
#include "platform/devices/DeviceTree.h"

namespace {

const char* const TAG = "uMainConnManager";

std::unique_ptr<devices::DeviceTree> openTree() {
  try {
    return devices::openDeviceTree();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("openDeviceTree EXCEPTION: ") + e.what());
  }
  return nullptr;
}

// MSG_CONN_UPDATE to the main window; on the user-interface thread the state
// manager's handler runs inside this call.
void sendConnUpdate(const TJson& APayload) {
  TGlobalMessages::sendMsg(TGlobalMessages::mainWindow(), WM_MAIN_MESSAGE, MSG_CONN_UPDATE, jsonWrite(APayload));
}

}  // namespace

TMainConnManager::TMainConnManager(Clock& AClock) : TMainConnManager(openTree(), AClock) {}

TMainConnManager::TMainConnManager(std::unique_ptr<devices::DeviceTree> ATree, Clock& AClock)
    : FClock(AClock), FConnUSB(std::make_unique<TConnUSB>(std::move(ATree), AClock)) {}

TMainConnManager::~TMainConnManager() {
  try {
    shutdown();
  } catch (...) {
    // A destructor never throws; the members join what is left.
  }
}

std::optional<TAndroidDevice> TMainConnManager::ConnectedAndroidDevice() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FConnectedAndroidDevice;
}

void TMainConnManager::refreshUSB() {
  if (FConnUSB) FConnUSB->wake();
}

void TMainConnManager::OnMessageUsbUpdate(const std::string& AMsg) {
  if (FShutdown) return;
  try {
    // The empty text is a heartbeat's loss report. Only the running heartbeat
    // that declared the loss is listened to: a report that was on its way
    // while its heartbeat was stopped (by an unplug or a new wizard report)
    // is stale.
    if (AMsg.empty() && !(FHeartBeat && FHeartBeat->lossDeclared())) {
      TMainLogManager::i(TAG, "OnMessageUsbUpdate: loss report of a stopped heartbeat ignored");
      return;
    }
    const size_t count = TAndroidDeviceList::CreateFromJSON(AMsg).count();
    int status = 0;
    if (count == 0) {
      status = 1;
      stopHeartBeat();
      FConnected.store(false);
    } else if (!FConnected.load()) {
      status = 2;
    }
    if (status == 0) return;  // the heartbeat watches the connected phone
    TJson list;
    if (!jsonParse(AMsg, list)) list = AMsg;
    TJson payload = TJson::object();
    payload["connStatus"] = status;
    payload["AndroidDeviceList"] = std::move(list);
    sendConnUpdate(payload);
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("OnMessageUsbUpdate EXCEPTION: ") + e.what());
  }
}

void TMainConnManager::OnMessageWizardUpdate(const std::string& AMsg) {
  if (FShutdown) return;
  try {
    TJson doc;
    if (!jsonParse(AMsg, doc) || !doc.is_object() || !doc.contains("ConnectedAndroidDevice") ||
        !doc["ConnectedAndroidDevice"].is_object()) {
      TMainLogManager::e(TAG, "OnMessageWizardUpdate: not a report of a connected phone, ignored: [" + AMsg + "]");
      return;
    }
    const int status = jsonInt(doc, "connStatus");
    const std::string device = jsonWrite(doc["ConnectedAndroidDevice"]);
    // The old heartbeat stops before the record is replaced, so it cannot
    // write its figures into the new phone's record.
    stopHeartBeat();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FConnectedAndroidDevice = TAndroidDevice::CreateFromJSON(device);
    }
    FConnected.store(true);
    startHeartBeat(device);
    TJson payload = TJson::object();
    payload["connStatus"] = status;
    sendConnUpdate(payload);
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, std::string("OnMessageWizardUpdate EXCEPTION: ") + e.what());
  }
}

void TMainConnManager::startHeartBeat(const std::string& ADeviceJSON) {
  TMainLogManager::i(TAG, "startHeartBeat starting...");
  FHeartBeat = std::make_unique<TConnHeartbeat>(ADeviceJSON);
  FHeartBeat->start([this](TConnHeartbeat& h) { HeartBeatLoop(h); });
  TMainLogManager::i(TAG, "startHeartBeat started");
}

void TMainConnManager::stopHeartBeat() {
  TMainLogManager::i(TAG, "stopHeartBeat");
  try {
    if (FHeartBeat) {
      TMainLogManager::i(TAG, "stopHeartBeat stopping...");
      // Not joined here: the heartbeat may be blocked in a send this thread
      // is serving. It ends at its next test and is joined later.
      FHeartBeat->cancel();
      FStopped.push_back(std::move(FHeartBeat));
      TMainLogManager::i(TAG, "stopHeartBeat stopped");
    }
    reapHeartBeats();
  } catch (...) {
    // Stopping never fails its caller.
  }
}

void TMainConnManager::reapHeartBeats() {
  std::erase_if(FStopped, [](const std::unique_ptr<TConnHeartbeat>& h) { return h->finished(); });
}

void TMainConnManager::publishFigures(TConnHeartbeat& AHeartBeat) {
  const TDeviceInfo_Service& from = AHeartBeat.device().DeviceInfo_Service();
  std::lock_guard<std::mutex> lock(FMutex);
  if (AHeartBeat.cancelled() || !FConnectedAndroidDevice) return;
  TDeviceInfo_Service to = FConnectedAndroidDevice->DeviceInfo_Service();
  to.battery_level = from.battery_level;
  to.battery_voltage = from.battery_voltage;
  to.storage_blockSize = from.storage_blockSize;
  to.storage_availableBlocks = from.storage_availableBlocks;
  to.storage_blockCount = from.storage_blockCount;
  to.storage_used = from.storage_used;
  FConnectedAndroidDevice->setDeviceInfo_Service(to);
}

void TMainConnManager::HeartBeatLoop(TConnHeartbeat& AHeartBeat) {
  const auto interval = std::chrono::milliseconds(HEARTBEAT_INTERVAL);
  std::unique_ptr<THttpClient> http;
  while (!AHeartBeat.cancelled()) {
    try {
      if (!http) http = AHeartBeat.newClient();
      if (checkHeartBeat(AHeartBeat, http)) {
        FClock.sleepFor(interval, AHeartBeat.stopFlag());
        continue;
      }
      if (AHeartBeat.cancelled()) break;
      // The handler stops this heartbeat; whatever the answer, it has ended.
      AHeartBeat.declareLoss();
      TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "", AHeartBeat.stopFlag());
      break;
    } catch (const std::exception& e) {
      TMainLogManager::e(TAG, std::string("HeartBeatLoop EXCEPTION: ") + e.what());
      // A lasting error must not spin.
      FClock.sleepFor(interval, AHeartBeat.stopFlag());
    }
  }
  try {
    http.reset();
  } catch (...) {
  }
  TMainLogManager::i(TAG, "HeartBeatLoop done");
}

bool TMainConnManager::checkHeartBeat(TConnHeartbeat& AHeartBeat, std::unique_ptr<THttpClient>& AHttp) {
  TAndroidDevice& phone = AHeartBeat.device();
  for (int attempt = 1; attempt <= HEARTBEAT_TRIES; ++attempt) {
    if (AHeartBeat.cancelled()) return false;
    try {
      if (phone.service_heartbeat(AHttp.get())) {
        publishFigures(AHeartBeat);
        return true;
      }
    } catch (const std::exception&) {
      if (AHeartBeat.cancelled()) return false;
      TMainLogManager::e(TAG, "checkHeartBeat: stopped " + std::to_string(attempt) + "...");
      AHttp = AHeartBeat.newClient();
    }
  }

  if (!FClock.sleepFor(std::chrono::milliseconds(HEARTBEAT_RESTART_PAUSE), AHeartBeat.stopFlag())) return false;
  if (AHeartBeat.cancelled()) return false;
  AHttp = AHeartBeat.newClient();
  if (AHeartBeat.cancelled()) return false;

  bool restarted = false;
  try {
    restarted = phone.service_connect(FClock, AHeartBeat.stopFlag());
    TMainLogManager::i(TAG, "checkHeartBeat: restart service ...");
  } catch (...) {
    restarted = false;
  }
  if (!restarted || AHeartBeat.cancelled()) return false;

  try {
    if (!phone.service_heartbeat(AHttp.get())) return false;
    publishFigures(AHeartBeat);
    phone.service_setnotification(HEARTBEAT_RESTORED_TEXT, -1, AHttp.get());
    return true;
  } catch (const std::exception&) {
    TMainLogManager::e(TAG, "checkHeartBeat: heart beat restarted, but failed to connect to.");
  }
  return false;
}

void TMainConnManager::shutdown() {
  if (FShutdown) return;
  FShutdown = true;
  if (FConnUSB) FConnUSB->terminate();
  if (FHeartBeat) FStopped.push_back(std::move(FHeartBeat));
  for (auto& h : FStopped) h->cancel();

  // The watcher and the heartbeats may be blocked in sends to this thread:
  // serve them until every thread has left its loop, then join.
  auto ended = [this] {
    if (FConnUSB && !FConnUSB->finished()) return false;
    for (const auto& h : FStopped)
      if (!h->finished()) return false;
    return true;
  };
  while (!ended()) {
    win::processSentMessages();
    if (!ended()) win::waitSentMessages(std::chrono::milliseconds(10));
  }
  FConnUSB.reset();
  FStopped.clear();
}
