#pragma once
// The program-wide owner of the phone connection. It owns the USB watcher and
// turns its reports into connection status messages (MSG_CONN_UPDATE) for the
// state manager, keeps the record of the phone the connection wizard handed
// over, and runs the heartbeat, which asks the companion service for the
// phone's status every two seconds, keeps its battery and storage figures,
// restarts the service once when it stops answering and reports the phone as
// lost when that fails too.
//
// Threads: the handlers, refreshUSB and shutdown run on the user-interface
// thread (the one that owns the main window). Connected and
// ConnectedAndroidDevice may be called from any thread. The watcher and each
// heartbeat run on threads of their own; shutdown (also called by the
// destructor) stops and joins them while serving the messages they send, so
// no thread outlives the manager and nothing is reported after it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/uClock.h"
#include "phone/uConnHeartbeat.h"
#include "phone/uConnUSB.h"
#include "phone/uGlobalDevice.h"

class THttpClient;

namespace devices {
class DeviceTree;
}

class TMainConnManager {
 public:
  // The watcher scans the default device tree (TARVIO_DEVICE_TREE selects a
  // JSON file); it waits for refreshUSB before its first round.
  explicit TMainConnManager(Clock& AClock = Clock::real());
  TMainConnManager(std::unique_ptr<devices::DeviceTree> ATree, Clock& AClock = Clock::real());
  ~TMainConnManager();
  TMainConnManager(const TMainConnManager&) = delete;
  TMainConnManager& operator=(const TMainConnManager&) = delete;

  // A phone is connected: the wizard finished and no loss was reported since.
  bool Connected() const { return FConnected.load(); }
  // A copy of the connected phone's record with the latest battery and
  // storage figures; nothing before the first wizard report, the last phone
  // (stale) after a loss.
  std::optional<TAndroidDevice> ConnectedAndroidDevice() const;

  // Wakes the watcher (the main window calls it once it is created).
  void refreshUSB();

  // Handler of MSG_USB_UPDATE: DeviceListJSON from the watcher, or the empty
  // text of a heartbeat that lost the phone.
  void OnMessageUsbUpdate(const std::string& AMsg);
  // Handler of MSG_WIZARD_UPDATE: {"connStatus":3|4,"ConnectedAndroidDevice":DeviceJSON}.
  void OnMessageWizardUpdate(const std::string& AMsg);

  // The program's Exit path: stops the watcher and every heartbeat and joins
  // them, serving sent messages meanwhile; later messages are ignored.
  void shutdown();

 private:
  void startHeartBeat(const std::string& ADeviceJSON);
  void stopHeartBeat();
  void HeartBeatLoop(TConnHeartbeat& AHeartBeat);
  bool checkHeartBeat(TConnHeartbeat& AHeartBeat, std::unique_ptr<THttpClient>& AHttp);
  // Copies the run's six figures into the connected phone's record, unless
  // the run was stopped meanwhile.
  void publishFigures(TConnHeartbeat& AHeartBeat);
  // Joins the stopped heartbeats that have ended.
  void reapHeartBeats();

  Clock& FClock;
  std::atomic<bool> FConnected{false};
  mutable std::mutex FMutex;                              // guards FConnectedAndroidDevice
  std::optional<TAndroidDevice> FConnectedAndroidDevice;
  std::unique_ptr<TConnHeartbeat> FHeartBeat;              // user-interface thread only
  std::vector<std::unique_ptr<TConnHeartbeat>> FStopped;   // cancelled, not yet joined
  std::unique_ptr<TConnUSB> FConnUSB;
  bool FShutdown = false;                                  // user-interface thread only
};
