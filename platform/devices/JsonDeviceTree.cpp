/*
 * Answers every tree call by reading and parsing the JSON file afresh, so nodes and pending
 * installs follow edits to it. parseDeviceTreeJson maps each missing or mistyped member to an
 * absent property, and deviceTreeJson writes the same shape back. A watch runs a thread that
 * rereads the file and calls onChange when its text differs from the last text seen.
 */
#include "platform/devices/JsonDeviceTree.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/uJson.h"

namespace devices {

namespace {

std::optional<uint32_t> optU32(const TJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return static_cast<uint32_t>(jsonAsInt64(*it));
}

std::optional<std::string> optStr(const TJson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

DeviceError readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno can be zero when the stream fails, so ENOENT is reported then; a zero code would make
    // the error test false.
    int err = errno ? errno : ENOENT;
    return {err, "cannot read device tree file " + path + ": " + std::strerror(err)};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return {};
}

class JsonDeviceTree final : public DeviceTree {
 public:
  explicit JsonDeviceTree(std::string path) : path_(std::move(path)) {}

  DeviceError listNodes(std::vector<DeviceNode>& out) override {
    out.clear();
    bool pending = false;
    std::string text;
    if (DeviceError e = readText(path_, text)) return e;
    return parseDeviceTreeJson(text, out, pending);
  }

  bool hasPendingInstalls() override {
    std::string text;
    std::vector<DeviceNode> nodes;
    bool pending = false;
    // An unreadable file counts as nothing pending, and so does unparsable text, because the
    // parser clears pending first.
    if (readText(path_, text)) return false;
    parseDeviceTreeJson(text, nodes, pending);
    return pending;
  }

  std::unique_ptr<DeviceWatch> watch(std::function<void()> onChange) override;

 private:
  std::string path_;
};

// Polls the file and reports every change of its content.
class JsonFileWatch final : public DeviceWatch {
 public:
  JsonFileWatch(std::string path, std::function<void()> onChange)
      : path_(std::move(path)), onChange_(std::move(onChange)) {
    // The content before the thread starts is the baseline, so only later edits raise onChange; an
    // unreadable file reads as empty text, so its removal counts as a change.
    readText(path_, last_);
    thread_ = std::thread([this] { run(); });
  }
  ~JsonFileWatch() override {
    {
      // stop_ is set under the mutex so the waiting thread cannot miss it between checking the
      // predicate and sleeping.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait returns true once stop_ is set, ending the loop; otherwise it times out every 100
    // ms and the file is reread.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
      std::string text;
      readText(path_, text);
      if (text == last_) continue;
      last_ = std::move(text);
      // The lock is released around the callback so the destructor can set stop_ meanwhile; it
      // still waits in join for the callback to end.
      lock.unlock();
      onChange_();
      lock.lock();
    }
  }

  std::string path_;
  std::function<void()> onChange_;
  std::string last_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

std::unique_ptr<DeviceWatch> JsonDeviceTree::watch(std::function<void()> onChange) {
  return std::make_unique<JsonFileWatch>(path_, std::move(onChange));
}

}  // namespace

DeviceError parseDeviceTreeJson(const std::string& text, std::vector<DeviceNode>& nodes, bool& pending) {
  nodes.clear();
  pending = false;
  TJson root;
  std::string error;
  if (!jsonParse(text, root, &error) || !root.is_object())
    return {kErrorInvalidData, "device tree file is not a JSON object: " + error};
  pending = jsonBool(root, "pending_installs");
  for (const TJson& n : jsonArr(root, "nodes")) {
    // Entries that are not objects, and compatible ids that are not strings, are skipped.
    if (!n.is_object()) continue;
    DeviceNode node;
    node.instanceId = jsonStr(n, "instance_id");
    for (const TJson& id : jsonArr(n, "compatible_ids"))
      if (id.is_string()) node.compatibleIds.push_back(id.get<std::string>());
    node.installState = optU32(n, "install_state");
    node.configFlags = optU32(n, "config_flags");
    node.className = optStr(n, "class");
    node.driverKey = optStr(n, "driver");
    nodes.push_back(std::move(node));
  }
  return {};
}

std::string deviceTreeJson(const std::vector<DeviceNode>& nodes, bool pending) {
  TJson arr = TJson::array();
  for (const DeviceNode& n : nodes) {
    TJson o = TJson::object();
    o["instance_id"] = n.instanceId;
    o["compatible_ids"] = n.compatibleIds;
    // Absent properties are left out of the object, so parsing the result gives the same
    // properties back.
    if (n.installState) o["install_state"] = *n.installState;
    if (n.configFlags) o["config_flags"] = *n.configFlags;
    if (n.className) o["class"] = *n.className;
    if (n.driverKey) o["driver"] = *n.driverKey;
    arr.push_back(std::move(o));
  }
  TJson root = TJson::object();
  root["pending_installs"] = pending;
  root["nodes"] = std::move(arr);
  return jsonWriteIndented(root);
}

std::unique_ptr<DeviceTree> makeJsonDeviceTree(const std::string& path) {
  return std::make_unique<JsonDeviceTree>(path);
}

}  // namespace devices
