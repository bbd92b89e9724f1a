#pragma once
// The phone simulator: the companion service's HTTP interface ("/v1/...") over
// a PhoneModel, plus a control interface ("/sim/...") that tests, the scripted
// debug bridge and trial runs use to play the phone's user, install apps,
// start and stop the service and inject faults. Listens on 127.0.0.1 only.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/uJson.h"
#include "tools/phone-sim/PhoneModel.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace phonesim {

// A fault for the next request on one path.
struct Fault {
  // "error": a well-formed reply with status "E"; "not_json": a body that is
  // not JSON; "empty": an empty body; "http_500": HTTP status 500; "delay":
  // the normal reply after ms milliseconds; "hang": no reply until the faults
  // are cleared or the simulator stops, then the connection is dropped;
  // "master_id_missing" / "master_id_negative": the reply's result lacks
  // "master_id" or carries -1; "reply": body sent as it stands (status 200);
  // "stop": the service stops at this request (as when the phone is pulled
  // out): the connection is dropped without a reply, and so is every later
  // /v1/ request until the service is started again.
  std::string kind;
  int64_t ms = 0;
  std::string msg;
  std::string body;
  // Whether the request is still carried out. Default: yes for "delay" and
  // the master_id faults (the phone did the work, the reply is what went
  // wrong), no for the others. A "stop" that applies carries the request out
  // and then loses its reply.
  std::optional<bool> apply;
  // The fault lets this many further requests on its path pass first, and
  // hits the one after them.
  int64_t after = 0;

  static Fault of(std::string kind) {
    Fault f;
    f.kind = std::move(kind);
    return f;
  }
  static bool knownKind(const std::string& kind);
};

struct Options {
  // The phone's id ("android_deviceid"); empty keeps the state file's id, or
  // "phonesim-0001" for a new state.
  std::string deviceId;
  // When set, the state is read from this file at start and written back
  // (whole, atomically) shortly after every change and when the simulator stops.
  std::string statePath;
  bool serviceStarted = false;
};

class PhoneSim {
 public:
  explicit PhoneSim(Options options = {});
  ~PhoneSim();
  PhoneSim(const PhoneSim&) = delete;
  PhoneSim& operator=(const PhoneSim&) = delete;

  // Loads the state file (a missing file starts from the default state), binds
  // 127.0.0.1:port (0 picks a free port) and serves on threads of its own.
  bool start(int port, std::string* error);
  // Releases waiting requests, stops serving and writes the state file.
  void stop();
  int port() const { return port_; }

  // Control, also reachable under /sim/.
  TJson state() const;
  bool setState(const TJson& state, std::string* error);
  // Starting needs the connector app; false when it is not installed.
  bool setServiceStarted(bool started);
  bool serviceStarted() const;
  void setAppVersion(const std::string& package, int version);
  bool addFault(const std::string& path, const Fault& fault, int count, std::string* error);
  void clearFaults();
  // Every request that reached the service: {"method","path","headers","body"}.
  TJson requests() const;
  // Whether requests are kept for requests() (on by default). A long run that
  // never reads them turns this off, so that the simulator does not hold a copy
  // of everything the program sent.
  void setRecordRequests(bool on);
  void clearRequests();
  TJson notifications() const;
  // Runs f on the model under the simulator's lock and marks the state changed
  // (the phone user's edits; tests use it directly).
  void edit(const std::function<void(PhoneModel&)>& f);

 private:
  void routes();
  void handleV1(const httplib::Request& req, const std::string& body, httplib::Response& res);
  std::optional<Fault> takeFault(const std::string& path);
  Reply dispatch(const std::string& path, const std::string& body, bool* changed);
  bool waitReleased(std::unique_lock<std::mutex>& lk, int64_t ms);
  void handleSim(const httplib::Request& req, httplib::Response& res);
  TJson simCommand(const std::string& method, const std::string& path, const TJson& body, int* status);
  TJson recordCommand(Kind k, const std::string& action, const TJson& body, int* status);
  void markDirty();
  void writerLoop();
  bool readStateFile(std::string* error);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread serverThread_;
  std::thread writerThread_;
  int port_ = 0;

  mutable std::mutex m_;
  std::condition_variable cv_;
  PhoneModel model_;
  bool started_ = false;
  bool stopping_ = false;
  bool dirty_ = false;
  uint64_t releaseGeneration_ = 0;  // bumped when faults are cleared
  std::map<std::string, std::deque<Fault>> faults_;
  TJson requests_ = TJson::array();
  bool recordRequests_ = true;
};

// Writes text to path through a temporary file in the same folder and a
// rename, so a reader never sees half a file.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace phonesim
