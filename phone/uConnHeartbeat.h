#pragma once
// The heartbeat's constants and one heartbeat run: its thread, its cancel
// token and its own copy of the connected phone. The connection manager runs
// the loop (TMainConnManager::HeartBeatLoop) on the thread and publishes what
// it learns; the run itself shares nothing with other threads except its
// flags.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/uClock.h"
#include "phone/uGlobalDevice.h"

class THttpClient;

inline constexpr int HEARTBEAT_TRIES = 3;
inline constexpr int HEARTBEAT_INTERVAL = 2000;         // ms
inline constexpr int HEARTBEAT_CONNECT_TIMEOUT = 5000;  // ms
inline constexpr int HEARTBEAT_READ_TIMEOUT = 5000;     // ms
// The pause after the quick tries have failed, before the service is restarted.
inline constexpr int HEARTBEAT_RESTART_PAUSE = 2000;    // ms
inline constexpr const char* HEARTBEAT_RESTORED_TEXT = "Connected. (Restored from interruption)";

class TConnHeartbeat {
 public:
  // A run for the phone given as DeviceJSON; the thread starts with start().
  explicit TConnHeartbeat(const std::string& ADeviceJSON);
  // Joins the thread; the owner first waits for finished() while serving the
  // messages the run may be sending.
  ~TConnHeartbeat();
  TConnHeartbeat(const TConnHeartbeat&) = delete;
  TConnHeartbeat& operator=(const TConnHeartbeat&) = delete;

  void start(std::function<void(TConnHeartbeat&)> ABody);

  // The cancel token: any thread may cancel; waits and requests of the run
  // that take stopFlag() end early.
  void cancel() { requestStop(FStop); }
  bool cancelled() const { return FStop.load(); }
  const std::atomic<bool>* stopFlag() const { return &FStop; }

  // Set by the run just before it reports the phone as lost.
  void declareLoss() { FLossDeclared.store(true); }
  bool lossDeclared() const { return FLossDeclared.load(); }

  // True once the body has returned.
  bool finished() const { return FFinished.load(); }
  void join();

  // The run's own phone; only the run's thread touches it.
  TAndroidDevice& device() { return FDevice; }

  // An HTTP client with the heartbeat's time-outs that gives up on cancel.
  std::unique_ptr<THttpClient> newClient() const;

 private:
  TAndroidDevice FDevice;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FLossDeclared{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};
