#pragma once
// fake-adb: a scripted stand-in for the Android debug bridge tool.
//
// The scenario is a JSON file named by TARVIO_FAKE_ADB; it is read on every
// call, so a test may rewrite it between calls. What changes from call to
// call (installed packages, property reads, the server's state) is kept in
// "<scenario>.state" beside it, under an flock on "<scenario>.lock", because
// several threads of the program call the tool at once. Every call's argv is
// appended to the calls log ("<scenario>.calls" unless "calls_log" names
// another file) as one compact JSON array per line.
//
// Scenario keys (all optional):
//   "crlf": true                 every output line ends in CR LF
//   "server_running": false      the first call prints the daemon-start lines
//   "devices": [ {
//       "serial": "R58M12345",
//       "state": "device"        device, unauthorized, offline, bootloader,
//                                recovery, sideload, host, "no permissions"
//       "states": [..]           state of successive listings; the last stays
//       "props": {"ro.build.version.sdk": "29", ...}
//       "getprop_empty": {"ro.build.version.sdk": 2}   first N reads print ""
//       "packages": ["com.example.app"]                installed at the start
//   } ]
//   "apks": {"connector.apk": {"package": "...", "version": 1111,
//            "failure": "INSTALL_FAILED_...",   install prints a Failure line
//            "not_listed": true}}               "Success" but never listed
//   "forward_fail": true         forward prints "cannot bind" and fails
//   "commands": {"<key>": {"delay_ms": N, "hang": true,
//                          "fail": {"output": "...", "exit": 1, "times": N}}}
//       key: devices, kill-server, start-server, install, uninstall, forward,
//       getprop, pm, am, shell (any other shell command)
//   "sim_url": "http://127.0.0.1:PORT"   phone simulator's control base URL
//   "connector_package", "service_start_action"   (defaults: the program's)
//   "calls_log": "/path"

#include <string>
#include <utility>
#include <vector>

#include "base/uJson.h"

namespace fakeadb {

// A request to the phone simulator's control API.
struct SimCall {
  std::string path;
  TJson body;
};

struct Result {
  // Output in the order it is written: (1 = stdout or 2 = stderr, text).
  std::vector<std::pair<int, std::string>> chunks;
  int exitCode = 0;
  int delayMs = 0;
  bool hang = false;
  std::vector<SimCall> simCalls;
};

// Runs one call (argv without the program name) against the scenario and the
// mutable state; the state is changed in place. serverPort is the bridge
// server's port shown in the daemon-start lines.
Result run(const std::vector<std::string>& args, const TJson& scenario, TJson& state,
           const std::string& serverPort);

}  // namespace fakeadb
