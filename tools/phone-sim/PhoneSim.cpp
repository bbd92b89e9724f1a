#include "tools/phone-sim/PhoneSim.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/AtomicFile.h"
#include "tools/phone-sim/PlainJson.h"

namespace phonesim {

namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
const char* const FAULT_KINDS[] = {"error", "not_json",          "empty",              "http_500", "delay",
                                   "hang",  "master_id_missing", "master_id_negative", "reply",    "stop"};

// Bounds of the control values: a delay longer than this or a longer queue of
// faults for one path is never what a test means, and would only wedge the
// simulator or exhaust its memory.
constexpr int64_t kMaxDelayMs = 600'000;
constexpr int64_t kMaxFaultCount = 10'000;
constexpr int64_t kMaxFaultAfter = 1'000'000;

// Runs each connection on a worker of its own: a free worker when there is
// one, otherwise a new one (up to kMaxWorkers, after which connections wait).
// Requests held by a fault keep their worker, so a fixed pool would let them
// starve everything else, the control API included.
class GrowingPool : public httplib::TaskQueue {
 public:
  static constexpr size_t kMaxWorkers = 1024;

  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lk(m_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && workers_.size() < kMaxWorkers) workers_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lk(m_);
      if (down_) return;
      down_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work() {
    std::unique_lock lk(m_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [&] { return down_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // shutting down with nothing left
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool down_ = false;
};

bool faultApplies(const Fault& f) {
  if (f.apply) return *f.apply;
  return f.kind == "delay" || f.kind == "master_id_missing" || f.kind == "master_id_negative";
}

// Ends the exchange without a usable reply: the status line goes out, the
// promised body never does, and the connection is closed. A client sees the
// transfer break off, as through a forward whose far end is gone.
void dropConnection(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(
      1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
}

void sendJson(httplib::Response& res, int status, const TJson& body) {
  res.status = status;
  res.set_content(jsonWrite(body), JSON_TYPE);
}

bool knownPath(const std::string& path) {
  if (path == "/v1/service") return true;
  for (const char* prefix : {"/v1/load_", "/v1/process_"}) {
    std::string p = prefix;
    if (path.rfind(p, 0) == 0 && kindFromName(path.substr(p.size()))) return true;
  }
  return false;
}

TJson errorBody(const std::string& msg) { return TJson{{"error", msg}}; }

TJson headersOf(const httplib::Request& req) {
  TJson h = TJson::object();
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds the peer's and its own address as pseudo-headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    h[name] = value;
  }
  return h;
}

}  // namespace

bool Fault::knownKind(const std::string& kind) {
  for (const char* k : FAULT_KINDS)
    if (kind == k) return true;
  return false;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  try {
    base::writeFileAtomic(path, text);
    return true;
  } catch (const std::exception& e) {
    *error = "cannot write " + path + ": " + e.what();
    return false;
  }
}

PhoneSim::PhoneSim(Options options) : options_(std::move(options)) {
  std::string ignored;
  model_.loadState(PhoneModel::defaultState(options_.deviceId.empty() ? "phonesim-0001" : options_.deviceId),
                   &ignored);
  started_ = options_.serviceStarted;
}

PhoneSim::~PhoneSim() { stop(); }

bool PhoneSim::readStateFile(std::string* error) {
  if (options_.statePath.empty()) return true;
  std::error_code ec;
  if (!std::filesystem::exists(options_.statePath, ec)) {
    dirty_ = true;  // write the starting state out at once
    return true;
  }
  std::ifstream in(options_.statePath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  TJson doc;
  std::string parseError;
  if (!in || !jsonParse(ss.str(), doc, &parseError)) {
    *error = "state file " + options_.statePath + " is not JSON: " + parseError;
    return false;
  }
  if (!model_.loadState(doc, error)) {
    *error = "state file " + options_.statePath + ": " + *error;
    return false;
  }
  if (!options_.deviceId.empty() && jsonStr(doc["device"], "android_deviceid") != options_.deviceId) {
    model_.setDeviceId(options_.deviceId);
    dirty_ = true;
  }
  return true;
}

bool PhoneSim::start(int port, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  if (server_) {
    *error = "already started";
    return false;
  }
  if (!readStateFile(error)) return false;
  server_ = std::make_unique<httplib::Server>();
  // Several connections at once: a heartbeat runs beside a sync, and a hung
  // request must not hold up the others.
  server_->new_task_queue = [] { return new GrowingPool(); };
  server_->set_keep_alive_max_count(100000);
  // Replies go out in pieces; without this each one waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  // cpp-httplib listens with a queue of 5 connections. Connections made
  // faster than its accept loop takes them (many clients at once, a loaded
  // machine) would be dropped by the kernel and tried again by their clients
  // only a second or more later, so the socket, taken as it is made, listens
  // again with the system's longest queue once it is bound.
  int listener = -1;
  server_->set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  routes();
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  server_->set_socket_options(httplib::default_socket_options);
  if (port_ <= 0 || ::listen(listener, SOMAXCONN) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    server_.reset();
    port_ = 0;
    return false;
  }
  serverThread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that came before the accept loop runs would be missed by cpp-httplib
  // and leave the loop running for ever: return only once it runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!options_.statePath.empty()) writerThread_ = std::thread([this] { writerLoop(); });
  return true;
}

void PhoneSim::stop() {
  if (!server_) return;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    ++releaseGeneration_;
  }
  cv_.notify_all();
  server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  if (writerThread_.joinable()) writerThread_.join();
  server_.reset();
}

void PhoneSim::routes() {
  // The content-reader form: cpp-httplib caps form-encoded bodies (the type the
  // program sends) at 8 KB otherwise, and a contact with a picture is larger.
  auto v1 = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    reader([&](const char* data, size_t length) {
      body.append(data, length);
      return true;
    });
    handleV1(req, body, res);
  };
  auto sim = [this](const httplib::Request& req, httplib::Response& res) { handleSim(req, res); };
  server_->Post(R"(/v1/.*)", v1);
  server_->Get(R"(/sim/.*)", sim);
  server_->Post(R"(/sim/.*)", sim);
  server_->Put(R"(/sim/.*)", sim);
}

// ---- the companion service -------------------------------------------------

// Called with m_ held.
std::optional<Fault> PhoneSim::takeFault(const std::string& path) {
  auto queue = faults_.find(path);
  if (queue == faults_.end() || queue->second.empty()) return std::nullopt;
  Fault& front = queue->second.front();
  if (front.after > 0) {
    --front.after;
    return std::nullopt;
  }
  Fault fault = std::move(front);
  queue->second.pop_front();
  return fault;
}

void PhoneSim::handleV1(const httplib::Request& req, const std::string& body, httplib::Response& res) {
  std::unique_lock lk(m_);
  if (!started_ || stopping_) {
    dropConnection(res);
    return;
  }
  if (recordRequests_)
    requests_.push_back(
        TJson{{"method", req.method}, {"path", req.path}, {"headers", headersOf(req)}, {"body", body}});
  std::optional<Fault> fault = takeFault(req.path);
  if (fault && fault->kind == "stop") {
    if (fault->apply.value_or(false)) {
      bool changed = false;
      dispatch(req.path, body, &changed);
      if (changed) markDirty();
    }
    started_ = false;
    dropConnection(res);
    return;
  }
  if (fault && fault->kind == "hang") {
    waitReleased(lk, -1);
    dropConnection(res);
    return;
  }
  Reply reply = Reply::error("request not carried out");
  if (!fault || faultApplies(*fault)) {
    bool changed = false;
    reply = dispatch(req.path, body, &changed);
    if (changed) markDirty();
  }
  if (fault && fault->kind == "delay" && !waitReleased(lk, fault->ms)) {
    dropConnection(res);
    return;
  }
  lk.unlock();

  std::string kind = fault ? fault->kind : "";
  if (kind == "error") reply = Reply::error(fault->msg.empty() ? "injected failure" : fault->msg);
  if (kind == "error" || kind == "master_id_missing" || kind == "master_id_negative") reply.resultText.clear();
  if (kind == "master_id_missing") reply.result = TJson::object();
  if (kind == "master_id_negative") reply.result = TJson{{"master_id", -1}};
  if (kind == "reply") {
    res.set_content(fault->body, JSON_TYPE);
  } else if (kind == "not_json") {
    res.set_content("<html><body>Service unavailable</body></html>", "text/html");
  } else if (kind == "empty") {
    res.set_content("", JSON_TYPE);
  } else if (kind == "http_500") {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  } else {
    res.status = knownPath(req.path) ? 200 : 404;
    if (reply.resultText.empty()) {
      TJson envelope{{"tag", req.path}, {"status", reply.status}, {"msg", reply.msg}, {"result", reply.result}};
      res.set_content(jsonWrite(envelope), JSON_TYPE);
    } else {
      // The same envelope with the result text put in as it stands: the head
      // goes in front of the result in its own buffer, which is not copied.
      TJson head{{"tag", req.path}, {"status", reply.status}, {"msg", reply.msg}, {"result", nullptr}};
      std::string text = jsonWrite(head);
      text.resize(text.size() - std::string_view("null}").size());
      std::string body = std::move(reply.resultText);
      body.insert(0, text);
      body += '}';
      res.body = std::move(body);  // set_content would copy it
      res.set_header("Content-Type", JSON_TYPE);
    }
  }
}

Reply PhoneSim::dispatch(const std::string& path, const std::string& body, bool* changed) {
  TJson request;
  if (!readPlainJson(body, request)) {
    std::string parseError;
    if (!jsonParse(body, request, &parseError)) return Reply::error("request is not JSON: " + parseError);
  }
  if (path == "/v1/service") return model_.service(request);
  for (const char* prefix : {"/v1/load_", "/v1/process_"}) {
    std::string p = prefix;
    if (path.rfind(p, 0) != 0) continue;
    auto kind = kindFromName(path.substr(p.size()));
    if (!kind) break;
    if (p == "/v1/load_") return model_.load(*kind, request);
    Reply r = model_.process(*kind, std::move(request));
    *changed = r.status == "S";
    return r;
  }
  return Reply::error("unknown path " + path);
}

// Waits ms milliseconds (forever when negative) or until the faults are
// cleared or the simulator stops. Returns true when the full time passed.
bool PhoneSim::waitReleased(std::unique_lock<std::mutex>& lk, int64_t ms) {
  uint64_t generation = releaseGeneration_;
  auto released = [&] { return releaseGeneration_ != generation || stopping_; };
  if (ms < 0) {
    cv_.wait(lk, released);
    return false;
  }
  return !cv_.wait_for(lk, std::chrono::milliseconds(ms), released);
}

// ---- control ---------------------------------------------------------------

TJson PhoneSim::state() const {
  std::lock_guard lk(m_);
  return model_.state();
}

bool PhoneSim::setState(const TJson& state, std::string* error) {
  std::lock_guard lk(m_);
  if (!model_.loadState(state, error)) return false;
  markDirty();
  return true;
}

bool PhoneSim::setServiceStarted(bool started) {
  std::lock_guard lk(m_);
  // The service lives in the connector app: without it a broadcast starts nothing.
  if (started && model_.appVersion(PKG_CONNECTOR) == 0) return false;
  started_ = started;
  return true;
}

bool PhoneSim::serviceStarted() const {
  std::lock_guard lk(m_);
  return started_;
}

void PhoneSim::setAppVersion(const std::string& package, int version) {
  std::lock_guard lk(m_);
  model_.setAppVersion(package, version);
  // Removing the connector ends its service.
  if (package == PKG_CONNECTOR && version == 0) started_ = false;
  markDirty();
}

bool PhoneSim::addFault(const std::string& path, const Fault& fault, int count, std::string* error) {
  if (fault.ms < 0 || fault.ms > kMaxDelayMs || count < 0 || count > kMaxFaultCount || fault.after < 0 ||
      fault.after > kMaxFaultAfter) {
    *error = "delay or count out of range";
    return false;
  }
  if (!Fault::knownKind(fault.kind)) {
    *error = "unknown fault kind: " + fault.kind;
    return false;
  }
  if (path.rfind("/v1/", 0) != 0) {
    *error = "faults apply to /v1/ paths, not " + path;
    return false;
  }
  std::lock_guard lk(m_);
  for (int i = 0; i < std::max(count, 1); ++i) faults_[path].push_back(fault);
  return true;
}

void PhoneSim::clearFaults() {
  {
    std::lock_guard lk(m_);
    faults_.clear();
    ++releaseGeneration_;
  }
  cv_.notify_all();
}

TJson PhoneSim::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

void PhoneSim::setRecordRequests(bool on) {
  std::lock_guard lk(m_);
  recordRequests_ = on;
  if (!on) requests_ = TJson::array();
}

void PhoneSim::clearRequests() {
  std::lock_guard lk(m_);
  requests_ = TJson::array();
}

TJson PhoneSim::notifications() const {
  std::lock_guard lk(m_);
  TJson out = TJson::array();
  for (const TJson& n : model_.notifications()) out.push_back(n);
  return out;
}

void PhoneSim::edit(const std::function<void(PhoneModel&)>& f) {
  std::lock_guard lk(m_);
  f(model_);
  markDirty();
}

// Called with m_ held.
void PhoneSim::markDirty() {
  if (options_.statePath.empty()) return;
  dirty_ = true;
  cv_.notify_all();
}

void PhoneSim::writerLoop() {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, [&] { return dirty_ || stopping_; });
    if (!dirty_) return;
    // Gather the changes of a busy moment into one write.
    if (!stopping_) cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return stopping_; });
    std::string text = jsonWriteIndented(model_.state());
    dirty_ = false;
    lk.unlock();
    std::string error;
    if (!writeFileAtomically(options_.statePath, text, &error))
      std::fprintf(stderr, "tarvio-phone-sim: %s\n", error.c_str());
    lk.lock();
  }
}

// ---- /sim/ -----------------------------------------------------------------

void PhoneSim::handleSim(const httplib::Request& req, httplib::Response& res) {
  TJson body = TJson::object();
  if (!req.body.empty()) {
    std::string parseError;
    if (!jsonParse(req.body, body, &parseError)) {
      sendJson(res, 400, errorBody("body is not JSON: " + parseError));
      return;
    }
  }
  int status = 200;
  TJson reply = simCommand(req.method, req.path, body, &status);
  sendJson(res, status, reply);
}

TJson PhoneSim::simCommand(const std::string& method, const std::string& path, const TJson& body, int* status) {
  bool get = method == "GET";
  std::string error;
  if (path == "/sim/state" && get) return state();
  if (path == "/sim/state") {
    if (setState(body, &error)) return TJson{{"ok", true}};
    *status = 400;
    return errorBody(error);
  }
  if (path == "/sim/service" && get) return TJson{{"started", serviceStarted()}};
  if (path == "/sim/service/start" || path == "/sim/service/stop") {
    bool ok = setServiceStarted(path == "/sim/service/start");
    if (!ok) *status = 409;
    TJson r{{"started", serviceStarted()}};
    if (!ok) r["error"] = "the connector app is not installed";
    return r;
  }
  if (path == "/sim/app" && !get) {
    std::string pkg = jsonStr(body, "package");
    if (pkg.empty() || !jsonHas(body, "version") || !body["version"].is_number_integer()) {
      *status = 400;
      return errorBody("expected {\"package\": text, \"version\": integer}");
    }
    setAppVersion(pkg, jsonInt(body, "version"));
    return TJson{{"package", pkg}, {"version", jsonInt(body, "version")}};
  }
  if (path == "/sim/fault" && !get) {
    Fault f = Fault::of(jsonStr(body, "fault"));
    f.ms = jsonInt64(body, "ms");
    const int64_t count = jsonInt64(body, "count");
    if (f.ms < 0 || f.ms > kMaxDelayMs) {
      *status = 400;
      return errorBody("\"ms\" must lie between 0 and " + std::to_string(kMaxDelayMs));
    }
    if (count < 0 || count > kMaxFaultCount) {
      *status = 400;
      return errorBody("\"count\" must lie between 0 and " + std::to_string(kMaxFaultCount));
    }
    f.after = jsonInt64(body, "after");
    if (f.after < 0 || f.after > kMaxFaultAfter) {
      *status = 400;
      return errorBody("\"after\" must lie between 0 and " + std::to_string(kMaxFaultAfter));
    }
    f.msg = jsonStr(body, "msg");
    f.body = jsonStr(body, "body");
    if (jsonHas(body, "apply")) f.apply = jsonBool(body, "apply");
    if (addFault(jsonStr(body, "path"), f, static_cast<int>(count), &error)) return TJson{{"ok", true}};
    *status = 400;
    return errorBody(error);
  }
  if (path == "/sim/faults/clear" && !get) {
    clearFaults();
    return TJson{{"ok", true}};
  }
  if (path == "/sim/requests" && get) return requests();
  if (path == "/sim/requests/clear" && !get) {
    clearRequests();
    return TJson{{"ok", true}};
  }
  if (path == "/sim/notifications" && get) return notifications();
  // /sim/records/<kind>[/<action>]
  const std::string recordsPrefix = "/sim/records/";
  if (path.rfind(recordsPrefix, 0) == 0) {
    std::string rest = path.substr(recordsPrefix.size());
    std::string action = get ? "" : "add";
    if (auto slash = rest.find('/'); slash != std::string::npos) {
      action = rest.substr(slash + 1);
      rest = rest.substr(0, slash);
    }
    if (auto kind = kindFromName(rest)) return recordCommand(*kind, get ? "" : action, body, status);
  }
  *status = 404;
  return errorBody("no such control command: " + method + " " + path);
}

TJson PhoneSim::recordCommand(Kind k, const std::string& action, const TJson& body, int* status) {
  std::string error;
  int64_t id = jsonInt64(body, "_id");
  bool ok = false;
  TJson reply = TJson::object();
  std::lock_guard lk(m_);
  if (action.empty()) {
    return model_.state()["data"][kindName(k)];
  } else if (action == "add") {
    ok = model_.userAdd(k, jsonObj(body, "master"), jsonArr(body, "slaves"), &id, &error);
    reply["_id"] = id;
  } else if (action == "change") {
    const TJson& slaves = jsonHas(body, "slaves") ? body["slaves"] : TJson();
    ok = model_.userChange(k, id, jsonObj(body, "master"), slaves, &error);
  } else if (action == "delete" || action == "softdelete") {
    ok = model_.userDelete(k, id, action == "softdelete", &error);
  } else {
    error = "unknown record action: " + action;
  }
  if (!ok) {
    *status = 400;
    return errorBody(error);
  }
  markDirty();
  reply["ok"] = true;
  return reply;
}

}  // namespace phonesim
