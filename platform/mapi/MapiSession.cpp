#include "platform/mapi/MapiSession.h"

#include "platform/mapi/MapiCore.h"

namespace mapi {

using namespace detail;

namespace fs = std::filesystem;

Session::Session(fs::path root) : core_(std::make_shared<SessionCore>(std::move(root))) {}

Session::~Session() {
  try {
    logoff();
  } catch (...) {
  }
}

const fs::path& Session::root() const { return core_->root; }
LogonInfo& Session::logonInfo() { return core_->logonInfo; }
MapiConfigBlock Session::mapiInfo() const { return core_->env.selectedMapiConfig(64); }
const std::string& Session::mapiClient() const { return core_->client; }
void Session::setMapiClient(const std::string& client) { core_->client = client; }

PropDef Session::registerProp(const std::string& name, uint32_t lid, PropType type, bool create,
                              const Guid& set) {
  PropDef def = PropDef::byId(set, lid, type);
  if (create && core_->active) core_->resolve(def, true);
  core_->registered[name] = def;
  return def;
}

PropDef Session::registeredProp(const std::string& name) const {
  auto it = core_->registered.find(name);
  if (it == core_->registered.end())
    throw MapiError(MAPI_E_NOT_FOUND, "property [" + name + "] was not registered");
  return it->second;
}

void Session::logon() {
  SessionCore& s = *core_;
  if (s.active) throw MapiError(MAPI_E_CALL_FAILED, "the session is already logged on");
  OutlookInfo info = s.env.outlookInfo();
  if (!info.installed)
    throw MapiError(MAPI_E_NOT_INITIALIZED, "Outlook is not installed (no installation record in [" +
                                                s.root.string() + "])");
  const std::string& name = s.logonInfo.profileName;
  if (name.empty()) throw MapiError(MAPI_E_LOGON_FAILED, "no profile name given");
  if (!s.env.hasProfile(name)) throw MapiError(MAPI_E_LOGON_FAILED, "profile [" + name + "] does not exist");
  try {
    s.db = detail::openProfileDb(s.env.profileFile(name), false);
    // Touch the schema now so that a damaged file fails the logon, not a later call.
    s.db->prepare("SELECT COUNT(*) FROM stores").run();
  } catch (const MapiError& e) {
    s.db.reset();
    throw MapiError(MAPI_E_LOGON_FAILED, "profile [" + name + "] cannot be opened: " + e.what());
  }
  s.active = true;
  s.profile = name;
  for (const auto& [key, def] : s.registered) s.resolve(def, true);
}

void Session::logoff() {
  SessionCore& s = *core_;
  s.active = false;
  s.profile.clear();
  s.namedToId.clear();
  s.idToNamed.clear();
  s.missingNamed.clear();
  s.db.reset();
}

bool Session::active() const { return core_->active; }
void Session::setActive(bool active) {
  if (active && !core_->active) logon();
  if (!active) logoff();
}
std::string Session::profileName() const { return core_->profile; }

std::string Session::getProfiles(const std::string& separator) const {
  if (!core_->env.outlookInfo().installed)
    throw MapiError(MAPI_E_NOT_INITIALIZED, "Outlook is not installed");
  std::string out;
  for (const auto& n : core_->env.profileNames()) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

std::string Session::defaultProfile() const { return core_->env.defaultProfile(); }

MsgStore Session::openDefaultMsgStore(AccessLevel) {
  Db& db = core_->database();
  auto& st = db.prepare("SELECT id, uid, name, is_default, fault, props FROM stores WHERE is_default = 1 ORDER BY id LIMIT 1");
  if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "the profile has no default message store");
  return Access::make<MsgStore>(loadStoreRow(core_, st));
}

MsgStore Session::openMsgStore(const EntryId& id, AccessLevel, bool, bool) {
  Db& db = core_->database();
  auto uid = detail::parseStoreEntryId(id);
  if (!uid) throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not a message store entry id");
  auto& st = db.prepare("SELECT id, uid, name, is_default, fault, props FROM stores WHERE uid = ?");
  st.bindBlob(1, *uid);
  if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "message store [" + toHex(id) + "] not found");
  return Access::make<MsgStore>(loadStoreRow(core_, st));
}

Table Session::getMsgStoresTable() {
  core_->database();
  auto t = std::make_shared<TableCore>();
  t->kind = TableKind::Stores;
  t->s = core_;
  return Access::make<Table>(t);
}

bool Session::compareEntryIds(const EntryId& a, const EntryId& b) const { return sameEntryObject(a, b); }

std::vector<Account> Session::accounts() const {
  core_->database();
  for (const auto& p : core_->env.profiles())
    if (p.name == core_->profile) return p.accounts;
  return {};
}

}  // namespace mapi
