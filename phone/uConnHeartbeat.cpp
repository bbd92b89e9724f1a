/*
 * Runs one heartbeat body on its own thread and marks the run finished once the body returns or
 * throws; the clients it creates share the run's cancel flag.
 */
#include "phone/uConnHeartbeat.h"

#include "core/uHttpClient.h"

TConnHeartbeat::TConnHeartbeat(const std::string& ADeviceJSON) : FDevice(TAndroidDevice::CreateFromJSON(ADeviceJSON)) {}

TConnHeartbeat::~TConnHeartbeat() {
  // Cancel comes before join, so waits and requests in the body that take the stop flag end early.
  cancel();
  join();
}

void TConnHeartbeat::start(std::function<void(TConnHeartbeat&)> ABody) {
  FThread = std::thread([this, body = std::move(ABody)] {
    try {
      body(*this);
    } catch (...) {
      // The body logs its own errors; nothing may leave the thread.
    }
    FFinished.store(true);
  });
}

void TConnHeartbeat::join() {
  if (FThread.joinable()) FThread.join();
}

std::unique_ptr<THttpClient> TConnHeartbeat::newClient() const {
  auto http = std::make_unique<THttpClient>(HEARTBEAT_CONNECT_TIMEOUT, HEARTBEAT_READ_TIMEOUT);
  http->setStopFlag(&FStop);
  return http;
}
