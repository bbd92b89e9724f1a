#include "platform/mapi/MapiEnv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/AtomicFile.h"
#include "base/Xdg.h"
#include "base/uJson.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

namespace fs = std::filesystem;

fs::path defaultRoot() {
  if (const char* r = std::getenv("TARVIO_MAPI_ROOT"); r && *r) return r;
  const std::string dataHome = base::xdgDataHome();
  return fs::path(dataHome.empty() ? "/tmp" : dataHome) / "tarvio-outlook";
}

ComponentVersion componentVersion() { return {1, 0, 0, 0}; }

namespace {

TJson readJsonFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return TJson::object();
  std::stringstream ss;
  ss << in.rdbuf();
  TJson j;
  if (!jsonParse(ss.str(), j) || !j.is_object()) return TJson::object();
  return j;
}

// Writes through a temporary file and a rename, so readers never see half a file.
void writeJsonFile(const fs::path& p, const TJson& j) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  try {
    base::writeFileAtomic(p.string(), jsonWriteIndented(j) + "\n");
  } catch (const std::exception& e) {
    throw MapiError(MAPI_E_DISK_ERROR, "cannot write [" + p.string() + "]: " + e.what());
  }
}

// Serialises read-modify-write of the root's JSON files between processes.
class RootLock {
 public:
  explicit RootLock(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    fd_ = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  int fd_ = -1;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TJson accountToJson(const Account& a) {
  TJson j = TJson::object();
  for (const auto& [tag, v] : a.props) {
    std::string key = propKey(PropDef(tag));
    if (propTypeOf(tag) == PT_LONG || propTypeOf(tag) == PT_BOOLEAN)
      j[key] = v.asInteger();
    else
      j[key] = v.asString();
  }
  return j;
}

Account accountFromJson(const TJson& j) {
  Account a;
  if (!j.is_object()) return a;
  // Friendly keys as well as tags.
  static const std::pair<const char*, uint32_t> names[] = {
      {"name", PR_ACCT_NAME}, {"type", PR_ACCT_TYPE}, {"user", PR_ACCT_USER_DISPLAY_NAME},
      {"email", PR_ACCT_USER_EMAIL_ADDR}, {"exchange", PR_ACCT_IS_EXCH}};
  for (auto it = j.begin(); it != j.end(); ++it) {
    uint32_t tag = 0;
    for (const auto& [n, t] : names)
      if (it.key() == n) tag = t;
    if (!tag) {
      auto def = parsePropKey(it.key());
      if (!def || def->isNamed()) continue;
      tag = def->tag;
    }
    if (propTypeOf(tag) == PT_LONG)
      a.props[tag] = PropValue::ofLong(jsonAsInt(it.value()));
    else
      a.props[tag] = PropValue::ofString(jsonAsStr(it.value()));
  }
  return a;
}

}  // namespace

// ---------------------------------------------------------------- environment

Environment::Environment(fs::path root) : root_(std::move(root)) {}

OutlookInfo Environment::outlookInfo() const {
  OutlookInfo info;
  std::error_code ec;
  fs::path file = root_ / "outlook.json";
  if (!fs::exists(file, ec)) return info;
  TJson j = readJsonFile(file);
  if (!jsonBool(j, "installed")) return info;
  info.installed = true;
  info.version = jsonStr(j, "version");
  if (info.version.empty() || info.version == "NoOutlookInstalled") return OutlookInfo{};
  info.versionNumber = jsonInt(j, "versionNumber");
  info.versionNumberEx = jsonStr(j, "versionNumberEx");
  info.bitness = jsonInt(j, "bitness") == 64 ? 64 : 32;
  info.mode = jsonHas(j, "mode") ? jsonStr(j, "mode") : "Regular";
  info.mapiDll = jsonStr(j, "mapiDll");
  return info;
}

OutlookInfo Environment::standardOutlook() {
  OutlookInfo info;
  info.installed = true;
  info.version = "OL2013";
  info.versionNumber = 15;
  info.versionNumberEx = "15.0";
  info.bitness = 64;
  info.mode = "Regular";
  info.mapiDll = "C:\\Program Files\\Microsoft Office\\Office15\\OLMAPI32.DLL";
  return info;
}

static TJson blockToJson(const MapiConfigBlock& b) {
  TJson j = TJson::object();
  j["root"] = b.root;
  j["bitness"] = b.bitness;
  j["extendedMapi"] = b.extendedMapi;
  j["simpleMapi"] = b.simpleMapi;
  j["version"] = b.version;
  j["clients"] = b.clients;
  j["defaultClient"] = b.defaultClient;
  j["mapiDll"] = b.mapiDll;
  return j;
}

void Environment::writeOutlookInfo(const OutlookInfo& info) const {
  RootLock lock(root_);
  TJson j = readJsonFile(root_ / "outlook.json");
  j["installed"] = info.installed;
  j["version"] = info.version;
  j["versionNumber"] = info.versionNumber;
  j["versionNumberEx"] = info.versionNumberEx;
  j["bitness"] = info.bitness;
  j["mode"] = info.mode;
  j["mapiDll"] = info.mapiDll;
  if (!j.contains("mapiConfig") && info.installed) {
    TJson blocks = TJson::array();
    for (const char* root : {"HKCU", "HKLM"}) {
      for (int bits : {64, 32}) {
        MapiConfigBlock b;
        b.root = root;
        b.bitness = bits;
        b.extendedMapi = bits == info.bitness;
        b.simpleMapi = bits == info.bitness;
        b.version = "1.0";
        b.clients = "Microsoft Outlook";
        b.defaultClient = "Microsoft Outlook";
        b.mapiDll = bits == info.bitness ? info.mapiDll : "";
        blocks.push_back(blockToJson(b));
      }
    }
    j["mapiConfig"] = blocks;
  }
  writeJsonFile(root_ / "outlook.json", j);
}

std::vector<MapiConfigBlock> Environment::mapiConfig() const {
  std::vector<MapiConfigBlock> out;
  TJson j = readJsonFile(root_ / "outlook.json");
  for (const auto& e : jsonArr(j, "mapiConfig")) {
    MapiConfigBlock b;
    b.root = jsonStr(e, "root");
    b.bitness = jsonInt(e, "bitness") == 32 ? 32 : 64;
    b.extendedMapi = jsonBool(e, "extendedMapi");
    b.simpleMapi = jsonBool(e, "simpleMapi");
    b.version = jsonStr(e, "version");
    b.clients = jsonStr(e, "clients");
    b.defaultClient = jsonStr(e, "defaultClient");
    b.mapiDll = jsonStr(e, "mapiDll");
    out.push_back(b);
  }
  return out;
}

MapiConfigBlock Environment::selectedMapiConfig(int programBitness) const {
  auto blocks = mapiConfig();
  int other = programBitness == 64 ? 32 : 64;
  // HKCU and HKLM of one view taken together: HKCU's values win where set.
  auto view = [&](int bits) {
    MapiConfigBlock m;
    m.root = "Selected";
    m.bitness = bits;
    bool any = false;
    for (const char* root : {"HKLM", "HKCU"}) {
      for (const auto& b : blocks) {
        if (b.root != root || b.bitness != bits) continue;
        any = true;
        m.extendedMapi = m.extendedMapi || b.extendedMapi;
        m.simpleMapi = m.simpleMapi || b.simpleMapi;
        if (!b.version.empty()) m.version = b.version;
        if (!b.clients.empty()) m.clients = b.clients;
        if (!b.defaultClient.empty()) m.defaultClient = b.defaultClient;
        if (!b.mapiDll.empty()) m.mapiDll = b.mapiDll;
      }
    }
    m.inProc = bits == programBitness;
    return std::make_pair(any, m);
  };
  for (bool ext : {true, false}) {
    for (int bits : {programBitness, other}) {
      auto [any, m] = view(bits);
      if (any && (ext ? m.extendedMapi : m.simpleMapi)) return m;
    }
  }
  MapiConfigBlock empty;
  empty.root = "Selected";
  return empty;
}

std::vector<ProfileInfo> Environment::profiles() const {
  std::vector<ProfileInfo> out;
  TJson j = readJsonFile(root_ / "profiles.json");
  for (const auto& p : jsonArr(j, "profiles")) {
    ProfileInfo info;
    info.name = jsonStr(p, "name");
    if (info.name.empty()) continue;
    for (const auto& a : jsonArr(p, "accounts")) info.accounts.push_back(accountFromJson(a));
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> Environment::profileNames() const {
  std::vector<std::string> names;
  for (const auto& p : profiles()) names.push_back(p.name);
  return names;
}

std::string Environment::defaultProfile() const {
  return jsonStr(readJsonFile(root_ / "profiles.json"), "default");
}

bool Environment::hasProfile(const std::string& name) const {
  for (const auto& p : profiles())
    if (p.name == name) return true;
  return false;
}

void Environment::addProfile(const std::string& name, bool makeDefault) const {
  if (name.empty()) throw MapiError(MAPI_E_INVALID_PARAMETER, "a profile needs a name");
  RootLock lock(root_);
  TJson j = readJsonFile(root_ / "profiles.json");
  if (!j.contains("profiles") || !j["profiles"].is_array()) j["profiles"] = TJson::array();
  bool found = false;
  for (const auto& p : j["profiles"])
    if (jsonStr(p, "name") == name) found = true;
  if (!found) {
    TJson p = TJson::object();
    p["name"] = name;
    p["accounts"] = TJson::array();
    j["profiles"].push_back(p);
  }
  if (makeDefault || jsonStr(j, "default").empty()) j["default"] = name;
  writeJsonFile(root_ / "profiles.json", j);
}

void Environment::setAccounts(const std::string& profile, const std::vector<Account>& accounts) const {
  RootLock lock(root_);
  TJson j = readJsonFile(root_ / "profiles.json");
  bool found = false;
  if (j.contains("profiles") && j["profiles"].is_array()) {
    for (auto& p : j["profiles"]) {
      if (jsonStr(p, "name") != profile) continue;
      TJson list = TJson::array();
      for (const auto& a : accounts) list.push_back(accountToJson(a));
      p["accounts"] = list;
      found = true;
    }
  }
  if (!found) throw MapiError(MAPI_E_NOT_FOUND, "profile [" + profile + "] does not exist");
  writeJsonFile(root_ / "profiles.json", j);
}

fs::path Environment::profileFile(const std::string& name) const {
  std::string file = "profile_";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(hex[c >> 4]);
      file.push_back(hex[c & 15]);
    }
  }
  return root_ / (file + ".db");
}

// ---------------------------------------------------------------- settings

Settings::Settings(fs::path root) : root_(std::move(root)) {}

namespace {

// The member of obj whose name equals key without regard to ASCII case.
const TJson* findCi(const TJson& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  std::string k = lower(key);
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (lower(it.key()) == k) return &it.value();
  return nullptr;
}

std::string normKey(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  while (!key.empty() && key.front() == '\\') key.erase(key.begin());
  return key;
}

}  // namespace

bool Settings::keyExists(const std::string& hive, const std::string& key) const {
  TJson j = readJsonFile(root_ / "settings.json");
  const TJson* h = findCi(j, hive);
  return h && findCi(*h, normKey(key)) != nullptr;
}

std::optional<int64_t> Settings::readInteger(const std::string& hive, const std::string& key,
                                             const std::string& name) const {
  TJson j = readJsonFile(root_ / "settings.json");
  const TJson* h = findCi(j, hive);
  const TJson* k = h ? findCi(*h, normKey(key)) : nullptr;
  const TJson* v = k ? findCi(*k, name) : nullptr;
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<std::string> Settings::readString(const std::string& hive, const std::string& key,
                                                const std::string& name) const {
  TJson j = readJsonFile(root_ / "settings.json");
  const TJson* h = findCi(j, hive);
  const TJson* k = h ? findCi(*h, normKey(key)) : nullptr;
  const TJson* v = k ? findCi(*k, name) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

static void writeSetting(const fs::path& root, const std::string& hive, const std::string& key,
                         const std::string& name, const TJson& value) {
  RootLock lock(root);
  TJson j = readJsonFile(root / "settings.json");
  std::string k = normKey(key);
  // Reuse existing spellings of hive and key so that case variants do not split.
  std::string hiveName = hive, keyName = k;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (lower(it.key()) == lower(hive)) hiveName = it.key();
  TJson& h = j[hiveName];
  if (!h.is_object()) h = TJson::object();
  for (auto it = h.begin(); it != h.end(); ++it)
    if (lower(it.key()) == lower(k)) keyName = it.key();
  TJson& kk = h[keyName];
  if (!kk.is_object()) kk = TJson::object();
  std::string valueName = name;
  for (auto it = kk.begin(); it != kk.end(); ++it)
    if (lower(it.key()) == lower(name)) valueName = it.key();
  kk[valueName] = value;
  writeJsonFile(root / "settings.json", j);
}

void Settings::writeInteger(const std::string& hive, const std::string& key, const std::string& name,
                            int64_t value) const {
  writeSetting(root_, hive, key, name, value);
}

void Settings::writeString(const std::string& hive, const std::string& key, const std::string& name,
                           const std::string& value) const {
  writeSetting(root_, hive, key, name, value);
}

}  // namespace mapi
