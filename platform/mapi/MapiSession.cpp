#include "platform/mapi/MapiSession.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/mapi/MapiStorage.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

namespace fs = std::filesystem;
using detail::AttachmentRec;
using detail::Db;
using detail::PropMap;
using detail::Txn;

// ---------------------------------------------------------------- cores

// A named property's identity as the store keys it: the set, and the name or
// the number by kind.
struct NamedHash {
  size_t operator()(const NamedId& n) const {
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t b : n.guid.b) h = (h ^ b) * 1099511628211ULL;
    h ^= n.isString ? std::hash<std::string_view>()(n.name) : n.lid;
    return static_cast<size_t>(h * 1099511628211ULL);
  }
};
struct NamedEq {
  bool operator()(const NamedId& a, const NamedId& b) const {
    return std::equal(std::begin(a.guid.b), std::end(a.guid.b), std::begin(b.guid.b)) && a.isString == b.isString &&
           (a.isString ? a.name == b.name : a.lid == b.lid);
  }
};

struct SessionCore {
  fs::path root;
  Environment env;
  LogonInfo logonInfo;
  std::string client;
  std::map<std::string, PropDef> registered;
  std::unique_ptr<Db> db;
  bool active = false;
  std::string profile;
  std::unordered_map<NamedId, uint16_t, NamedHash, NamedEq> namedToId;
  std::unordered_map<uint16_t, NamedId> idToNamed;
  // Names looked up and not found in the store. Valid while nothing read from
  // the store carries a named id this session does not know: another session
  // may have created the property since (see noteIds).
  std::unordered_set<NamedId, NamedHash, NamedEq> missingNamed;

  explicit SessionCore(fs::path r) : root(r), env(std::move(r)) {}

  Db& database() {
    if (!active || !db) throw MapiError(MAPI_E_END_OF_SESSION, "the session is not logged on");
    return *db;
  }

  // The store id of a property: its own id for a tag, the mapped id for a
  // named property (created on demand when create is set).
  std::optional<uint16_t> resolve(const PropDef& def, bool create) {
    if (!active) throw MapiError(MAPI_E_END_OF_SESSION, "the session is not logged on");
    if (!def.isNamed()) return propId(def.tag);
    const NamedId& n = *def.nameId;
    if (auto it = namedToId.find(n); it != namedToId.end()) return it->second;
    if (!create && missingNamed.count(n)) return std::nullopt;
    Db& d = database();
    auto lookup = [&]() -> std::optional<uint16_t> {
      auto& st = d.prepare("SELECT id FROM named WHERE guid = ? AND kind = ? AND lid = ? AND name = ?");
      st.bindBlob(1, std::string_view(reinterpret_cast<const char*>(n.guid.b), 16));
      st.bind(2, n.isString ? 1 : 0);
      st.bind(3, n.isString ? 0 : n.lid);
      st.bindText(4, n.isString ? n.name : std::string());
      if (!st.step()) return std::nullopt;
      auto id = static_cast<uint16_t>(st.colInt(0));
      st.reset();
      return id;
    };
    auto id = lookup();
    if (!id && create) {
      Txn txn(d);
      id = lookup();
      if (!id) {
        auto& mx = d.prepare("SELECT COALESCE(MAX(id), 32767) FROM named");
        mx.step();
        int64_t next = mx.colInt(0) + 1;
        mx.reset();
        if (next > 0xFFFE) throw MapiError(MAPI_E_CALL_FAILED, "no room for another named property");
        auto& ins = d.prepare("INSERT INTO named(id, guid, kind, lid, name) VALUES(?, ?, ?, ?, ?)");
        ins.bind(1, next);
        ins.bindBlob(2, std::string_view(reinterpret_cast<const char*>(n.guid.b), 16));
        ins.bind(3, n.isString ? 1 : 0);
        ins.bind(4, n.isString ? 0 : n.lid);
        ins.bindText(5, n.isString ? n.name : std::string());
        ins.run();
        id = static_cast<uint16_t>(next);
      }
      txn.commit();
    }
    if (id) {
      namedToId[n] = *id;
      idToNamed[*id] = n;
      missingNamed.erase(n);
    } else {
      missingNamed.insert(n);
    }
    return id;
  }

  // Called with properties read from the store: a named id this session has
  // not met may belong to a name remembered as missing. Then every name of
  // the store is read again (so the next objects carry only known ids) and the
  // missing ones are forgotten.
  void noteIds(const PropMap& props) {
    if (missingNamed.empty()) return;
    for (auto it = props.lower_bound(0x8000); it != props.end(); ++it) {
      if (!idToNamed.count(it->first)) {
        readAllNamed();
        missingNamed.clear();
        return;
      }
    }
  }

  void readAllNamed() {
    Db& d = database();
    auto& st = d.prepare("SELECT id, guid, kind, lid, name FROM named");
    ResetOnExitStmt guard{st};
    while (st.step()) {
      NamedId n;
      std::string g = st.colBlob(1);
      if (g.size() == 16) std::copy(g.begin(), g.end(), reinterpret_cast<char*>(n.guid.b));
      n.isString = st.colInt(2) != 0;
      n.lid = static_cast<uint32_t>(st.colInt(3));
      n.name = st.colText(4);
      const auto id = static_cast<uint16_t>(st.colInt(0));
      namedToId[n] = id;
      idToNamed[id] = std::move(n);
    }
  }

  struct ResetOnExitStmt {
    Db::Stmt& st;
    ~ResetOnExitStmt() { st.reset(); }
  };

  // The definition of a stored property id with its stored type.
  PropDef defOf(uint16_t id, PropType type) {
    if (id < 0x8000) return PropDef(propTag(id, type));
    auto it = idToNamed.find(id);
    if (it == idToNamed.end()) {
      Db& d = database();
      auto& st = d.prepare("SELECT guid, kind, lid, name FROM named WHERE id = ?");
      st.bind(1, id);
      if (!st.step()) return PropDef(propTag(id, type));
      NamedId n;
      std::string g = st.colBlob(0);
      if (g.size() == 16) std::copy(g.begin(), g.end(), reinterpret_cast<char*>(n.guid.b));
      n.isString = st.colInt(1) != 0;
      n.lid = static_cast<uint32_t>(st.colInt(2));
      n.name = st.colText(3);
      st.reset();
      it = idToNamed.emplace(id, n).first;
      namedToId[n] = id;
    }
    PropDef def;
    def.tag = type;
    def.nameId = it->second;
    return def;
  }
};

struct StoreCore {
  std::shared_ptr<SessionCore> s;
  int64_t id = 0;
  std::string uid;
  std::string name;
  bool isDefault = false;
  PropMap props;
};

struct FolderCore {
  std::shared_ptr<SessionCore> s;
  int64_t storeId = 0;
  std::string storeUid;
  int64_t id = 0;
  std::optional<int64_t> parentId;
  PropMap props;
};

struct MessageCore {
  std::shared_ptr<SessionCore> s;
  int64_t storeId = 0;
  std::string storeUid;
  int64_t folderId = 0;
  int64_t id = 0;  // 0 until saved
  int64_t version = 0;
  PropMap props;
  std::vector<AttachmentRec> atts;
  int32_t nextAttach = 0;
};

struct AttachmentCore {
  std::shared_ptr<MessageCore> m;
  int32_t num = 0;
};

enum class TableKind { Contents, Hierarchy, Stores, Attachments };

struct TableCore {
  TableKind kind;
  std::shared_ptr<SessionCore> s;
  int64_t storeId = 0;
  std::string storeUid;
  int64_t folderId = 0;
  bool recursive = false;
  std::shared_ptr<MessageCore> msg;
  std::vector<PropDef> cols;
  std::optional<Restriction> filter;
  bool open = false;
  std::vector<std::vector<PropValue>> rows;
  size_t cur = 0;
};

struct Access {
  template <class H, class C>
  static H make(std::shared_ptr<C> c) {
    H h;
    h.core_ = std::move(c);
    return h;
  }
  template <class H>
  static const auto& core(const H& h) {
    if (!h.core_) throw MapiError(MAPI_E_INVALID_PARAMETER, "the object is not assigned");
    return h.core_;
  }
};

// ---------------------------------------------------------------- helpers

namespace {

// Ends a statement's read even when a row handler throws, so the connection
// does not keep an old snapshot open.
struct ResetOnExit {
  Db::Stmt& st;
  ~ResetOnExit() { st.reset(); }
};

constexpr int32_t MAPI_STORE = 1, MAPI_FOLDER = 3, MAPI_MESSAGE = 5, MAPI_ATTACH = 7;

std::shared_ptr<StoreCore> loadStoreRow(const std::shared_ptr<SessionCore>& s, Db::Stmt& st) {
  auto c = std::make_shared<StoreCore>();
  c->s = s;
  c->id = st.colInt(0);
  c->uid = st.colBlob(1);
  c->name = st.colText(2);
  c->isDefault = st.colInt(3) != 0;
  int64_t fault = st.colInt(4);
  std::string blob = st.colBlob(5);
  st.reset();
  c->props = detail::decodeProps(blob);
  s->noteIds(c->props);
  if (fault & FAULT_OPEN)
    throw MapiError(MAPI_E_NO_ACCESS, "message store [" + c->name + "] cannot be opened");
  return c;
}

std::optional<int64_t> specialFolder(Db& db, int64_t storeId, uint32_t code) {
  auto& st = db.prepare("SELECT folder_id FROM special WHERE store_id = ? AND code = ?");
  st.bind(1, storeId).bind(2, code);
  if (!st.step()) return std::nullopt;
  int64_t id = st.colInt(0);
  st.reset();
  return id;
}

std::shared_ptr<FolderCore> loadFolder(const std::shared_ptr<SessionCore>& s, int64_t storeId,
                                       const std::string& storeUid, int64_t folderId) {
  Db& db = s->database();
  auto& st = db.prepare("SELECT parent_id, fault, props FROM folders WHERE id = ? AND store_id = ?");
  st.bind(1, folderId).bind(2, storeId);
  if (!st.step())
    throw MapiError(MAPI_E_NOT_FOUND, "folder [" + toHex(detail::objectEntryId(storeUid, folderId, detail::NID_FOLDER)) +
                                          "] not found");
  auto c = std::make_shared<FolderCore>();
  c->s = s;
  c->storeId = storeId;
  c->storeUid = storeUid;
  c->id = folderId;
  if (!st.colIsNull(0)) c->parentId = st.colInt(0);
  int64_t fault = st.colInt(1);
  std::string blob = st.colBlob(2);
  st.reset();
  c->props = detail::decodeProps(blob);
  s->noteIds(c->props);
  if (fault & FAULT_OPEN) {
    auto it = c->props.find(propId(PR_DISPLAY_NAME));
    throw MapiError(MAPI_E_NO_ACCESS,
                    "folder [" + (it != c->props.end() ? it->second.s : std::string()) + "] cannot be opened");
  }
  return c;
}

const PropValue* findProp(const PropMap& m, uint16_t id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// A string property read as the other string type converts; other values come as stored.
PropValue asRequested(const PropValue& v, PropType want) {
  if (want == PT_UNSPECIFIED || v.type == want) return v;
  if (isStringType(v.type) && isStringType(want) && isMultiValued(v.type) == isMultiValued(want)) {
    PropValue out = v;
    out.type = want;
    return out;
  }
  return v;
}

std::string folderNameOf(const PropMap& props) {
  auto* v = findProp(props, propId(PR_DISPLAY_NAME));
  return v ? v->s : std::string();
}

// Special-folder entry ids exposed as properties.
struct SpecialTag {
  uint32_t tag;
  uint32_t code;
};
constexpr SpecialTag kStoreSpecials[] = {
    {PR_IPM_SUBTREE_ENTRYID, FOLDER_IPM_SUBTREE}, {PR_IPM_OUTBOX_ENTRYID, FOLDER_OUTBOX},
    {PR_IPM_WASTEBASKET_ENTRYID, FOLDER_DELETED}, {PR_IPM_SENTMAIL_ENTRYID, FOLDER_SENT},
    {PR_VIEWS_ENTRYID, FOLDER_VIEWS},             {PR_COMMON_VIEWS_ENTRYID, FOLDER_COMMON_VIEWS},
    {PR_FINDER_ENTRYID, FOLDER_SEARCH_ROOT}};
constexpr SpecialTag kFolderSpecials[] = {
    {PR_IPM_APPOINTMENT_ENTRYID, FOLDER_CALENDAR}, {PR_IPM_CONTACT_ENTRYID, FOLDER_CONTACTS},
    {PR_IPM_JOURNAL_ENTRYID, FOLDER_JOURNAL},      {PR_IPM_NOTE_ENTRYID, FOLDER_NOTES},
    {PR_IPM_TASK_ENTRYID, FOLDER_TASKS},           {PR_IPM_DRAFTS_ENTRYID, FOLDER_DRAFTS}};

// Case folding for case-insensitive content restrictions: ASCII, Latin-1,
// Greek and Cyrillic capitals.
std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) ||
          (cp >= 0x410 && cp <= 0x42F))
        cp += 32;
      else if (cp >= 0x400 && cp <= 0x40F)
        cp += 80;
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

bool textMatches(std::string_view have, const std::string& want, MatchType m, bool ci) {
  std::string h, w;
  if (ci) {
    h = foldCase(have);
    w = foldCase(want);
    have = h;
  } else {
    w = want;
  }
  switch (m) {
    case MatchType::FullString: return have == w;
    case MatchType::Prefix: return have.substr(0, w.size()) == w;
    case MatchType::SubString: return have.find(w) != std::string_view::npos;
  }
  return false;
}

template <class T>
bool relate(const T& a, const T& b, RelOp op) {
  switch (op) {
    case RelOp::Less: return a < b;
    case RelOp::LessOrEqual: return a <= b;
    case RelOp::Greater: return a > b;
    case RelOp::GreaterOrEqual: return a >= b;
    case RelOp::Equal: return a == b;
    case RelOp::NotEqual: return a != b;
  }
  return false;
}

bool compareValues(const PropValue& have, const PropValue& want, RelOp op) {
  auto numeric = [](PropType t) {
    return t == PT_SHORT || t == PT_LONG || t == PT_I8 || t == PT_BOOLEAN || t == PT_SYSTIME ||
           t == PT_CURRENCY;
  };
  auto floating = [](PropType t) { return t == PT_DOUBLE || t == PT_FLOAT || t == PT_APPTIME; };
  if (numeric(have.type) && numeric(want.type)) return relate(have.i, want.i, op);
  if ((numeric(have.type) || floating(have.type)) && (numeric(want.type) || floating(want.type)))
    return relate(have.asDouble(), want.asDouble(), op);
  if (!isMultiValued(have.type) && !isMultiValued(want.type) &&
      (isStringType(have.type) || have.type == PT_BINARY) && (isStringType(want.type) || want.type == PT_BINARY))
    return relate(have.s, want.s, op);
  return false;
}

// A restriction with its properties resolved to store ids once per table open.
struct RNode {
  const Restriction* r = nullptr;
  std::optional<uint16_t> id;
  std::vector<RNode> kids;
};

RNode resolveTree(SessionCore& s, const Restriction& r) {
  RNode n;
  n.r = &r;
  if (r.kind == RestrictionKind::Content || r.kind == RestrictionKind::Exists ||
      r.kind == RestrictionKind::Size || r.kind == RestrictionKind::Property)
    n.id = s.resolve(r.prop, false);
  for (const auto& c : r.children) n.kids.push_back(resolveTree(s, c));
  if (r.kind == RestrictionKind::Not && n.kids.size() != 1)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "a Not restriction needs exactly one child");
  return n;
}

bool evaluate(const RNode& n, const PropMap& row) {
  const Restriction& r = *n.r;
  switch (r.kind) {
    case RestrictionKind::And:
      for (const auto& k : n.kids)
        if (!evaluate(k, row)) return false;
      return true;
    case RestrictionKind::Or:
      for (const auto& k : n.kids)
        if (evaluate(k, row)) return true;
      return false;
    case RestrictionKind::Not: return !evaluate(n.kids[0], row);
    default: break;
  }
  const PropValue* v = n.id ? findProp(row, *n.id) : nullptr;
  if (!v) return false;
  switch (r.kind) {
    case RestrictionKind::Exists: return true;
    case RestrictionKind::Size: return relate(v->size(), r.size, r.op);
    case RestrictionKind::Property: return compareValues(*v, r.value, r.op);
    case RestrictionKind::Content: {
      const std::string& want = r.value.s;
      if (isMultiValued(v->type)) {
        if (!isStringType(v->type) && v->type != PT_MV_BINARY) return false;
        for (const auto& x : v->mvs)
          if (textMatches(x, want, r.match, r.caseInsensitive)) return true;
        return false;
      }
      if (!isStringType(v->type) && v->type != PT_BINARY) return false;
      return textMatches(v->s, want, r.match, r.caseInsensitive);
    }
    default: return false;
  }
}

bool sameColumn(const PropDef& a, const PropDef& b) {
  if (a.isNamed() || b.isNamed()) return a.nameId == b.nameId;
  return propId(a.tag) == propId(b.tag);
}

bool isComputedMessageProp(uint16_t id) {
  return id == propId(PR_ENTRYID) || id == propId(PR_PARENT_ENTRYID) || id == propId(PR_STORE_ENTRYID) ||
         id == propId(PR_RECORD_KEY) || id == propId(PR_OBJECT_TYPE) || id == propId(PR_HASATTACH);
}

void addMessageComputed(PropMap& m, const std::string& storeUid, int64_t folderId, int64_t id, bool hasAttach) {
  if (id) {
    EntryId eid = detail::objectEntryId(storeUid, id, detail::NID_MESSAGE);
    m[propId(PR_ENTRYID)] = PropValue::ofBinary(eid);
    m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(eid);
  }
  m[propId(PR_PARENT_ENTRYID)] = PropValue::ofBinary(detail::objectEntryId(storeUid, folderId, detail::NID_FOLDER));
  m[propId(PR_STORE_ENTRYID)] = PropValue::ofBinary(detail::storeEntryId(storeUid));
  m[propId(PR_OBJECT_TYPE)] = PropValue::ofLong(MAPI_MESSAGE);
  m[propId(PR_HASATTACH)] = PropValue::ofBool(hasAttach);
}

void addFolderComputed(Db& db, PropMap& m, int64_t storeId, const std::string& storeUid, int64_t id,
                       std::optional<int64_t> parentId) {
  EntryId eid = detail::objectEntryId(storeUid, id, detail::NID_FOLDER);
  m[propId(PR_ENTRYID)] = PropValue::ofBinary(eid);
  m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(eid);
  if (parentId)
    m[propId(PR_PARENT_ENTRYID)] = PropValue::ofBinary(detail::objectEntryId(storeUid, *parentId, detail::NID_FOLDER));
  m[propId(PR_STORE_ENTRYID)] = PropValue::ofBinary(detail::storeEntryId(storeUid));
  m[propId(PR_OBJECT_TYPE)] = PropValue::ofLong(MAPI_FOLDER);
  auto& cnt = db.prepare("SELECT COUNT(*) FROM messages WHERE folder_id = ?");
  cnt.bind(1, id);
  cnt.step();
  m[propId(PR_CONTENT_COUNT)] = PropValue::ofLong(static_cast<int32_t>(cnt.colInt(0)));
  cnt.reset();
  auto& sub = db.prepare("SELECT EXISTS(SELECT 1 FROM folders WHERE parent_id = ?)");
  sub.bind(1, id);
  sub.step();
  m[propId(PR_SUBFOLDERS)] = PropValue::ofBool(sub.colInt(0) != 0);
  sub.reset();
  // The root and the Inbox carry the entry ids of the other special folders.
  auto root = specialFolder(db, storeId, detail::ROOT_CODE);
  auto inbox = specialFolder(db, storeId, FOLDER_INBOX);
  if ((root && *root == id) || (inbox && *inbox == id)) {
    for (const auto& sp : kFolderSpecials)
      if (auto f = specialFolder(db, storeId, sp.code))
        m[propId(sp.tag)] = PropValue::ofBinary(detail::objectEntryId(storeUid, *f, detail::NID_FOLDER));
  }
}

void addStoreComputed(Db& db, PropMap& m, const StoreCore& c) {
  m[propId(PR_ENTRYID)] = PropValue::ofBinary(detail::storeEntryId(c.uid));
  m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(c.uid);
  m[propId(PR_DISPLAY_NAME)] = PropValue::ofString(c.name);
  m[propId(PR_DEFAULT_STORE)] = PropValue::ofBool(c.isDefault);
  m[propId(PR_OBJECT_TYPE)] = PropValue::ofLong(MAPI_STORE);
  for (const auto& sp : kStoreSpecials)
    if (auto f = specialFolder(db, c.id, sp.code))
      m[propId(sp.tag)] = PropValue::ofBinary(detail::objectEntryId(c.uid, *f, detail::NID_FOLDER));
}

DateTime nowMs() {
  DateTime t = DateTime::now();
  t.ticks -= t.ticks % DateTime::kTicksPerMs;
  return t;
}

void saveMessage(MessageCore& m, uint32_t flags, bool keepTimes) {
  Db& db = m.s->database();
  // Fault flags of the message itself and of its folder.
  int64_t fault = 0;
  {
    auto& st = db.prepare("SELECT fault FROM folders WHERE id = ?");
    st.bind(1, m.folderId);
    if (st.step()) fault |= st.colInt(0);
    st.reset();
  }
  if (m.id) {
    auto& st = db.prepare("SELECT fault FROM messages WHERE id = ?");
    st.bind(1, m.id);
    if (st.step()) fault |= st.colInt(0);
    st.reset();
  }
  if (fault & FAULT_SAVE) throw MapiError(MAPI_E_DISK_ERROR, "saving the message failed");

  PropMap props = m.props;
  DateTime now = nowMs();
  const uint16_t lastMod = propId(PR_LAST_MODIFICATION_TIME), created = propId(PR_CREATION_TIME);
  if (!keepTimes || !props.count(lastMod)) props[lastMod] = PropValue::ofTime(now);
  if (!props.count(created) || (!keepTimes && !m.id)) props[created] = PropValue::ofTime(now);
  std::string blob = detail::encodeProps(props);
  std::string atts = m.atts.empty() ? std::string() : detail::encodeAttachments(m.atts);

  Txn txn(db);
  if (!m.id) {
    auto& ins = db.prepare(
        "INSERT INTO messages(store_id, folder_id, version, fault, props, attachments) VALUES(?, ?, 1, 0, ?, ?)");
    ins.bind(1, m.storeId).bind(2, m.folderId).bindBlob(3, blob);
    if (atts.empty())
      ins.bindNull(4);
    else
      ins.bindBlob(4, atts);
    ins.run();
    int64_t id = db.lastInsertId();
    if (id >= (int64_t(1) << 27)) throw MapiError(MAPI_E_CALL_FAILED, "the store is full");
    txn.commit();
    m.id = id;
    m.version = 1;
  } else {
    auto& sel = db.prepare("SELECT version FROM messages WHERE id = ?");
    sel.bind(1, m.id);
    if (!sel.step())
      throw MapiError(MAPI_E_OBJECT_DELETED, "the message was deleted by another session");
    int64_t version = sel.colInt(0);
    sel.reset();
    if (version != m.version && !(flags & FORCE_SAVE))
      throw MapiError(MAPI_E_OBJECT_CHANGED, "the message was changed by another session");
    auto& up = db.prepare("UPDATE messages SET version = ?, props = ?, attachments = ? WHERE id = ?");
    up.bind(1, version + 1).bindBlob(2, blob);
    if (atts.empty())
      up.bindNull(3);
    else
      up.bindBlob(3, atts);
    up.bind(4, m.id);
    up.run();
    txn.commit();
    m.version = version + 1;
  }
  m.props = std::move(props);
}

AttachmentRec* findAttachment(MessageCore& m, int32_t num) {
  for (auto& a : m.atts)
    if (a.num == num) return &a;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- session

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

bool Session::compareEntryIds(const EntryId& a, const EntryId& b) const {
  if (a.size() < 4 || a.size() != b.size()) return false;
  return a.compare(4, std::string::npos, b, 4, std::string::npos) == 0;
}

std::vector<Account> Session::accounts() const {
  core_->database();
  for (const auto& p : core_->env.profiles())
    if (p.name == core_->profile) return p.accounts;
  return {};
}

// ---------------------------------------------------------------- store

EntryId MsgStore::entryId() const { return detail::storeEntryId(Access::core(*this)->uid); }
std::string MsgStore::displayName() const { return Access::core(*this)->name; }
bool MsgStore::isDefault() const { return Access::core(*this)->isDefault; }

PropValue MsgStore::getProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  PropMap m = c->props;
  addStoreComputed(db, m, *c);
  auto id = c->s->resolve(prop, false);
  const PropValue* v = id ? findProp(m, *id) : nullptr;
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

Folder MsgStore::rootFolder(AccessLevel access) const { return openFolderByType(detail::ROOT_CODE, access); }

Folder MsgStore::openFolderByType(uint32_t code, AccessLevel) const {
  const auto& c = Access::core(*this);
  auto f = specialFolder(c->s->database(), c->id, code);
  if (!f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", code);
    throw MapiError(MAPI_E_NOT_FOUND, std::string("message store [") + c->name + "] has no special folder " + buf);
  }
  return Access::make<Folder>(loadFolder(c->s, c->id, c->uid, *f));
}

Folder MsgStore::openFolder(const EntryId& id, AccessLevel) const {
  const auto& c = Access::core(*this);
  c->s->database();
  auto ref = detail::parseObjectEntryId(id);
  if (!ref || ref->nidType != detail::NID_FOLDER)
    throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not a folder entry id");
  if (ref->storeUid != c->uid)
    throw MapiError(MAPI_E_NOT_FOUND, "folder [" + toHex(id) + "] is not in message store [" + c->name + "]");
  return Access::make<Folder>(loadFolder(c->s, c->id, c->uid, ref->rowId));
}

Message MsgStore::openMessage(const EntryId& id, AccessLevel) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  auto ref = detail::parseObjectEntryId(id);
  if (!ref || ref->nidType != detail::NID_MESSAGE)
    throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not a message entry id");
  if (ref->storeUid != c->uid)
    throw MapiError(MAPI_E_NOT_FOUND, "message [" + toHex(id) + "] is not in message store [" + c->name + "]");
  auto& st = db.prepare("SELECT folder_id, version, fault, props, attachments FROM messages WHERE id = ? AND store_id = ?");
  st.bind(1, ref->rowId).bind(2, c->id);
  if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "message [" + toHex(id) + "] not found");
  auto m = std::make_shared<MessageCore>();
  m->s = c->s;
  m->storeId = c->id;
  m->storeUid = c->uid;
  m->folderId = st.colInt(0);
  m->id = ref->rowId;
  m->version = st.colInt(1);
  int64_t fault = st.colInt(2);
  std::string props = st.colBlob(3), atts = st.colBlob(4);
  st.reset();
  if (fault & FAULT_OPEN) throw MapiError(MAPI_E_NO_ACCESS, "message [" + toHex(id) + "] cannot be opened");
  m->props = detail::decodeProps(props);
  m->atts = detail::decodeAttachments(atts);
  c->s->noteIds(m->props);
  for (const auto& a : m->atts) c->s->noteIds(a.props);
  for (const auto& a : m->atts) m->nextAttach = std::max(m->nextAttach, a.num + 1);
  return Access::make<Message>(m);
}

EntryId MsgStore::folderId(uint32_t code) const {
  const auto& c = Access::core(*this);
  auto f = specialFolder(c->s->database(), c->id, code);
  return f ? detail::objectEntryId(c->uid, *f, detail::NID_FOLDER) : EntryId();
}

bool MsgStore::compareEntryIds(const EntryId& a, const EntryId& b) const {
  if (a.size() < 4 || a.size() != b.size()) return false;
  return a.compare(4, std::string::npos, b, 4, std::string::npos) == 0;
}

// ---------------------------------------------------------------- folder

EntryId Folder::entryId() const {
  const auto& c = Access::core(*this);
  return detail::objectEntryId(c->storeUid, c->id, detail::NID_FOLDER);
}
EntryId Folder::storeEntryId() const { return detail::storeEntryId(Access::core(*this)->storeUid); }
EntryId Folder::parentEntryId() const {
  const auto& c = Access::core(*this);
  return c->parentId ? detail::objectEntryId(c->storeUid, *c->parentId, detail::NID_FOLDER) : EntryId();
}
std::string Folder::displayName() const { return folderNameOf(Access::core(*this)->props); }
std::string Folder::containerClass() const {
  auto* v = findProp(Access::core(*this)->props, propId(PR_CONTAINER_CLASS));
  return v ? v->s : std::string();
}
int32_t Folder::folderType() const {
  auto* v = findProp(Access::core(*this)->props, propId(PR_FOLDER_TYPE));
  return v ? v->asInteger() : FOLDER_GENERIC;
}

PropValue Folder::getProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  PropMap m = c->props;
  addFolderComputed(db, m, c->storeId, c->storeUid, c->id, c->parentId);
  auto id = c->s->resolve(prop, false);
  const PropValue* v = id ? findProp(m, *id) : nullptr;
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

MsgStore Folder::store() const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  auto& st = db.prepare("SELECT id, uid, name, is_default, fault, props FROM stores WHERE id = ?");
  st.bind(1, c->storeId);
  if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "the folder's message store is gone");
  return Access::make<MsgStore>(loadStoreRow(c->s, st));
}

Table Folder::getHierarchyTable(uint32_t flags) const {
  const auto& c = Access::core(*this);
  c->s->database();
  auto t = std::make_shared<TableCore>();
  t->kind = TableKind::Hierarchy;
  t->s = c->s;
  t->storeId = c->storeId;
  t->storeUid = c->storeUid;
  t->folderId = c->id;
  t->recursive = (flags & CONVENIENT_DEPTH) != 0;
  return Access::make<Table>(t);
}

Table Folder::getContentsTable(uint32_t) const {
  const auto& c = Access::core(*this);
  c->s->database();
  auto t = std::make_shared<TableCore>();
  t->kind = TableKind::Contents;
  t->s = c->s;
  t->storeId = c->storeId;
  t->storeUid = c->storeUid;
  t->folderId = c->id;
  return Access::make<Table>(t);
}

Message Folder::createMessage(const std::string& messageClass) const {
  const auto& c = Access::core(*this);
  c->s->database();
  auto m = std::make_shared<MessageCore>();
  m->s = c->s;
  m->storeId = c->storeId;
  m->storeUid = c->storeUid;
  m->folderId = c->id;
  m->props[propId(PR_MESSAGE_CLASS)] = PropValue::ofString(messageClass);
  return Access::make<Message>(m);
}

void Folder::copyMessage(const EntryId& id, const Folder& dest, bool move) const {
  const auto& c = Access::core(*this);
  const auto& d = Access::core(dest);
  Db& db = c->s->database();
  if (d->s != c->s)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "the destination folder belongs to another session");
  auto ref = detail::parseObjectEntryId(id);
  if (!ref || ref->nidType != detail::NID_MESSAGE)
    throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not a message entry id");
  Txn txn(db);
  auto& sel = db.prepare("SELECT 1 FROM messages WHERE id = ? AND folder_id = ?");
  sel.bind(1, ref->rowId).bind(2, c->id);
  bool here = sel.step() && ref->storeUid == c->storeUid;
  sel.reset();
  if (!here)
    throw MapiError(MAPI_E_NOT_FOUND, "message [" + toHex(id) + "] is not in folder [" + folderNameOf(c->props) + "]");
  if (move) {
    auto& up = db.prepare("UPDATE messages SET folder_id = ?, store_id = ?, version = version + 1 WHERE id = ?");
    up.bind(1, d->id).bind(2, d->storeId).bind(3, ref->rowId).run();
  } else {
    auto& ins = db.prepare(
        "INSERT INTO messages(store_id, folder_id, version, fault, props, attachments) "
        "SELECT ?, ?, 1, 0, props, attachments FROM messages WHERE id = ?");
    ins.bind(1, d->storeId).bind(2, d->id).bind(3, ref->rowId).run();
  }
  txn.commit();
}

void Folder::deleteMessage(const EntryId& id) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  auto ref = detail::parseObjectEntryId(id);
  if (!ref || ref->nidType != detail::NID_MESSAGE || ref->storeUid != c->storeUid)
    throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not a message entry id of this store");
  auto& del = db.prepare("DELETE FROM messages WHERE id = ? AND folder_id = ?");
  del.bind(1, ref->rowId).bind(2, c->id).run();
  if (db.changes() == 0)
    throw MapiError(MAPI_E_NOT_FOUND, "message [" + toHex(id) + "] is not in folder [" + folderNameOf(c->props) + "]");
}

Folder Folder::createFolder(const std::string& name, const std::string& containerClass) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  if (name.empty()) throw MapiError(MAPI_E_INVALID_PARAMETER, "a folder needs a name");
  Txn txn(db);
  auto& sib = db.prepare("SELECT props FROM folders WHERE parent_id = ?");
  ResetOnExit guard{sib};
  sib.bind(1, c->id);
  while (sib.step()) {
    if (folderNameOf(detail::decodeProps(sib.colBlob(0))) == name) {
      sib.reset();
      throw MapiError(MAPI_E_COLLISION, "folder [" + folderNameOf(c->props) + "] already has a subfolder [" + name + "]");
    }
  }
  int64_t id = detail::insertFolder(db, c->storeId, c->id, name, containerClass, FOLDER_GENERIC);
  txn.commit();
  return Access::make<Folder>(loadFolder(c->s, c->storeId, c->storeUid, id));
}

// ---------------------------------------------------------------- message

bool Message::isNew() const { return Access::core(*this)->id == 0; }
EntryId Message::entryId() const {
  const auto& c = Access::core(*this);
  return c->id ? detail::objectEntryId(c->storeUid, c->id, detail::NID_MESSAGE) : EntryId();
}
EntryId Message::storeEntryId() const { return detail::storeEntryId(Access::core(*this)->storeUid); }
EntryId Message::parentEntryId() const {
  const auto& c = Access::core(*this);
  return detail::objectEntryId(c->storeUid, c->folderId, detail::NID_FOLDER);
}
std::string Message::messageClass() const {
  auto* v = findProp(Access::core(*this)->props, propId(PR_MESSAGE_CLASS));
  return v ? v->s : std::string();
}

MsgStore Message::store() const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  auto& st = db.prepare("SELECT id, uid, name, is_default, fault, props FROM stores WHERE id = ?");
  st.bind(1, c->storeId);
  if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "the message's store is gone");
  return Access::make<MsgStore>(loadStoreRow(c->s, st));
}

Folder Message::parentFolder() const {
  const auto& c = Access::core(*this);
  return Access::make<Folder>(loadFolder(c->s, c->storeId, c->storeUid, c->folderId));
}

bool Message::hasProp(const PropDef& prop) const { return !getProp(prop).absent(); }

PropValue Message::getProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  auto id = c->s->resolve(prop, false);
  if (!id) return {};
  if (isComputedMessageProp(*id)) {
    PropMap m;
    addMessageComputed(m, c->storeUid, c->folderId, c->id, !c->atts.empty());
    const PropValue* v = findProp(m, *id);
    return v ? *v : PropValue{};
  }
  const PropValue* v = findProp(c->props, *id);
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

void Message::setProp(const PropDef& prop, const PropValue& value) {
  const auto& c = Access::core(*this);
  if (!prop.isNamed() && isComputedMessageProp(propId(prop.tag)))
    throw MapiError(MAPI_E_NO_ACCESS, "property " + propKey(prop) + " is computed by the store");
  PropType type = prop.type() != PT_UNSPECIFIED ? prop.type() : value.type;
  PropValue v = value.convertedTo(type);
  if (v.absent()) throw MapiError(MAPI_E_BAD_VALUE, "no value given for " + propKey(prop));
  auto id = c->s->resolve(prop, true);
  c->props[*id] = std::move(v);
}

void Message::deleteProp(const PropDef& prop) {
  const auto& c = Access::core(*this);
  auto id = c->s->resolve(prop, false);
  if (!id) return;
  if (isComputedMessageProp(*id))
    throw MapiError(MAPI_E_NO_ACCESS, "property " + propKey(prop) + " is computed by the store");
  c->props.erase(*id);
}

std::vector<std::pair<PropDef, PropValue>> Message::allProps() const {
  const auto& c = Access::core(*this);
  PropMap m = c->props;
  addMessageComputed(m, c->storeUid, c->folderId, c->id, !c->atts.empty());
  std::vector<std::pair<PropDef, PropValue>> out;
  for (const auto& [id, v] : m) out.emplace_back(c->s->defOf(id, v.type), v);
  return out;
}

std::string Message::bodyText() const { return getProp(PR_BODY).asString(); }

void Message::setMessageText(const std::string& text) {
  const auto& c = Access::core(*this);
  c->props[propId(PR_BODY)] = PropValue::ofString(text);
  c->props.erase(propId(PR_RTF_COMPRESSED));
  c->props.erase(propId(PR_HTML));
}

void Message::saveChanges(uint32_t flags) { saveMessage(*Access::core(*this), flags, false); }

void detail::saveKeepingTimes(Message& message) { saveMessage(*Access::core(message), 0, true); }

Table Message::attachmentTable() const {
  const auto& c = Access::core(*this);
  auto t = std::make_shared<TableCore>();
  t->kind = TableKind::Attachments;
  t->s = c->s;
  t->msg = c;
  return Access::make<Table>(t);
}

Attachment Message::createAttachment() {
  const auto& c = Access::core(*this);
  AttachmentRec rec;
  rec.num = c->nextAttach++;
  rec.props[propId(PR_ATTACH_METHOD)] = PropValue::ofLong(ATTACH_BY_VALUE);
  c->atts.push_back(std::move(rec));
  auto a = std::make_shared<AttachmentCore>();
  a->m = c;
  a->num = c->atts.back().num;
  return Access::make<Attachment>(a);
}

Attachment Message::openAttachment(int32_t number) const {
  const auto& c = Access::core(*this);
  if (!findAttachment(*c, number))
    throw MapiError(MAPI_E_NOT_FOUND, "attachment " + std::to_string(number) + " not found");
  auto a = std::make_shared<AttachmentCore>();
  a->m = c;
  a->num = number;
  return Access::make<Attachment>(a);
}

void Message::deleteAttachment(int32_t number) {
  const auto& c = Access::core(*this);
  auto it = std::find_if(c->atts.begin(), c->atts.end(), [&](const AttachmentRec& a) { return a.num == number; });
  if (it == c->atts.end()) throw MapiError(MAPI_E_NOT_FOUND, "attachment " + std::to_string(number) + " not found");
  c->atts.erase(it);
}

void Message::loadContactPicture(const Bytes& jpeg) {
  const auto& c = Access::core(*this);
  if (sniffImage(jpeg) != ImageFormat::Jpeg)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "a contact picture must be JPEG data");
  const uint16_t photo = propId(PR_ATTACHMENT_CONTACTPHOTO);
  std::erase_if(c->atts, [&](const AttachmentRec& a) {
    auto* v = findProp(a.props, photo);
    return v && v->i != 0;
  });
  Attachment a = createAttachment();
  a.setData(jpeg);
  a.setProp(PR_ATTACH_FILENAME, PropValue::ofString("ContactPicture.jpg"));
  a.setProp(PR_ATTACH_LONG_FILENAME, PropValue::ofString("ContactPicture.jpg"));
  a.setProp(PR_DISPLAY_NAME, PropValue::ofString("ContactPicture.jpg"));
  a.setProp(PR_ATTACH_EXTENSION, PropValue::ofString(".jpg"));
  a.setProp(PR_ATTACH_MIME_TAG, PropValue::ofString("image/jpeg"));
  a.setProp(PR_RENDERING_POSITION, PropValue::ofLong(-1));
  a.setProp(PR_ATTACHMENT_HIDDEN, PropValue::ofBool(true));
  a.setProp(PR_ATTACHMENT_CONTACTPHOTO, PropValue::ofBool(true));
  setBoolean(NPR_CONTACT_HASPICTURE, true);
}

Bytes Message::saveContactPicture() const {
  const auto& c = Access::core(*this);
  for (const auto& a : c->atts) {
    auto* v = findProp(a.props, propId(PR_ATTACHMENT_CONTACTPHOTO));
    if (v && v->i != 0) {
      auto* d = findProp(a.props, propId(PR_ATTACH_DATA_BIN));
      return d ? d->s : Bytes();
    }
  }
  return {};
}

// ---------------------------------------------------------------- attachment

namespace {
AttachmentRec& attachmentOf(const std::shared_ptr<AttachmentCore>& a) {
  AttachmentRec* rec = findAttachment(*a->m, a->num);
  if (!rec) throw MapiError(MAPI_E_OBJECT_DELETED, "attachment " + std::to_string(a->num) + " was deleted");
  return *rec;
}
}  // namespace

int32_t Attachment::number() const { return Access::core(*this)->num; }

bool Attachment::hasProp(const PropDef& prop) const { return !getProp(prop).absent(); }

PropValue Attachment::getProp(const PropDef& prop) const {
  const auto& a = Access::core(*this);
  AttachmentRec& rec = attachmentOf(a);
  auto id = a->m->s->resolve(prop, false);
  if (!id) return {};
  if (*id == propId(PR_ATTACH_NUM)) return PropValue::ofLong(rec.num);
  if (*id == propId(PR_OBJECT_TYPE)) return PropValue::ofLong(MAPI_ATTACH);
  const PropValue* v = findProp(rec.props, *id);
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

void Attachment::setProp(const PropDef& prop, const PropValue& value) {
  const auto& a = Access::core(*this);
  AttachmentRec& rec = attachmentOf(a);
  if (!prop.isNamed() && (propId(prop.tag) == propId(PR_ATTACH_NUM) || propId(prop.tag) == propId(PR_OBJECT_TYPE)))
    throw MapiError(MAPI_E_NO_ACCESS, "property " + propKey(prop) + " is computed by the store");
  PropType type = prop.type() != PT_UNSPECIFIED ? prop.type() : value.type;
  PropValue v = value.convertedTo(type);
  auto id = a->m->s->resolve(prop, true);
  rec.props[*id] = std::move(v);
}

void Attachment::deleteProp(const PropDef& prop) {
  const auto& a = Access::core(*this);
  AttachmentRec& rec = attachmentOf(a);
  if (auto id = a->m->s->resolve(prop, false)) rec.props.erase(*id);
}

Bytes Attachment::data() const { return getProp(PR_ATTACH_DATA_BIN).asBinary(); }
void Attachment::setData(const Bytes& bytes) { setProp(PR_ATTACH_DATA_BIN, PropValue::ofBinary(bytes)); }

// ---------------------------------------------------------------- table

namespace {

std::vector<PropDef> defaultColumns(TableKind k) {
  switch (k) {
    case TableKind::Contents: return {PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, PR_LAST_MODIFICATION_TIME};
    case TableKind::Hierarchy: return {PR_ENTRYID, PR_DISPLAY_NAME, PR_FOLDER_TYPE, PR_CONTAINER_CLASS};
    case TableKind::Stores: return {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE};
    case TableKind::Attachments: return {PR_ATTACH_NUM, PR_ATTACHMENT_CONTACTPHOTO, PR_ATTACH_FILENAME};
  }
  return {};
}

struct RowSink {
  TableCore& t;
  std::vector<std::optional<uint16_t>> colIds;
  std::optional<RNode> tree;

  std::vector<bool> repeated;  // a column whose property an earlier column also shows

  void prepare() {
    repeated.assign(colIds.size(), false);
    for (size_t i = 0; i < colIds.size(); ++i)
      for (size_t k = i + 1; k < colIds.size(); ++k)
        if (colIds[i] && colIds[k] == colIds[i]) repeated[i] = true;
  }

  // The row map is a temporary: its values move into the table.
  void offer(PropMap& row) {
    if (tree && !evaluate(*tree, row)) return;
    std::vector<PropValue> out(colIds.size());
    for (size_t i = 0; i < colIds.size(); ++i) {
      if (!colIds[i]) continue;
      auto it = row.find(*colIds[i]);
      if (it == row.end()) continue;
      PropType want = t.cols[i].type();
      if (repeated[i] || (want != PT_UNSPECIFIED && want != it->second.type))
        out[i] = asRequested(it->second, want);
      else
        out[i] = std::move(it->second);
    }
    t.rows.push_back(std::move(out));
  }
};

void collectFolders(Db& db, int64_t parent, bool recursive, std::vector<std::tuple<int64_t, int64_t, std::string>>& out) {
  std::vector<std::tuple<int64_t, int64_t, std::string>> level;
  {
    auto& st = db.prepare("SELECT id, parent_id, props FROM folders WHERE parent_id = ? ORDER BY id");
    ResetOnExit guard{st};
    st.bind(1, parent);
    while (st.step()) level.emplace_back(st.colInt(0), st.colInt(1), st.colBlob(2));
  }
  for (auto& f : level) {
    int64_t id = std::get<0>(f);
    out.push_back(std::move(f));
    if (recursive) collectFolders(db, id, true, out);
  }
}

}  // namespace

void Table::addColumn(const PropDef& prop) { Access::core(*this)->cols.push_back(prop); }
void Table::setColumns(const std::vector<PropDef>& props) { Access::core(*this)->cols = props; }
void Table::filter(const Restriction& restriction) { Access::core(*this)->filter = restriction; }
bool Table::isOpen() const { return Access::core(*this)->open; }

void Table::open() {
  const auto& t = Access::core(*this);
  SessionCore& s = *t->s;
  t->rows.clear();
  t->cur = 0;
  t->open = false;
  // Rows are read after the columns and the restriction resolve: names
  // missing before may have been created by another session meanwhile.
  s.missingNamed.clear();
  if (t->cols.empty()) t->cols = defaultColumns(t->kind);
  RowSink sink{*t, {}, std::nullopt, {}};
  for (const auto& c : t->cols) sink.colIds.push_back(s.resolve(c, false));
  if (t->filter) sink.tree = resolveTree(s, *t->filter);
  sink.prepare();

  switch (t->kind) {
    case TableKind::Contents: {
      Db& db = s.database();
      {
        auto& fst = db.prepare("SELECT fault FROM folders WHERE id = ?");
        ResetOnExit fguard{fst};
        fst.bind(1, t->folderId);
        if (fst.step() && (fst.colInt(0) & FAULT_CONTENTS))
          throw MapiError(MAPI_E_CALL_FAILED, "the contents table of the folder cannot be opened");
      }
      auto& st = db.prepare(
          "SELECT id, props, attachments IS NOT NULL AND length(attachments) > 4 FROM messages "
          "WHERE folder_id = ? ORDER BY id");
      ResetOnExit guard{st};
      st.bind(1, t->folderId);
      while (st.step()) {
        PropMap row = detail::decodeProps(st.colBlob(1));
        addMessageComputed(row, t->storeUid, t->folderId, st.colInt(0), st.colInt(2) != 0);
        sink.offer(row);
      }
      break;
    }
    case TableKind::Hierarchy: {
      Db& db = s.database();
      std::vector<std::tuple<int64_t, int64_t, std::string>> folders;
      collectFolders(db, t->folderId, t->recursive, folders);
      for (const auto& [id, parent, blob] : folders) {
        PropMap row = detail::decodeProps(blob);
        addFolderComputed(db, row, t->storeId, t->storeUid, id, parent);
        sink.offer(row);
      }
      break;
    }
    case TableKind::Stores: {
      Db& db = s.database();
      std::vector<StoreCore> stores;
      {
        auto& st = db.prepare("SELECT id, uid, name, is_default, props FROM stores ORDER BY id");
        ResetOnExit guard{st};
        while (st.step()) {
          StoreCore c;
          c.id = st.colInt(0);
          c.uid = st.colBlob(1);
          c.name = st.colText(2);
          c.isDefault = st.colInt(3) != 0;
          c.props = detail::decodeProps(st.colBlob(4));
          stores.push_back(std::move(c));
        }
      }
      for (const auto& c : stores) {
        PropMap row = c.props;
        addStoreComputed(db, row, c);
        sink.offer(row);
      }
      break;
    }
    case TableKind::Attachments: {
      for (const auto& a : t->msg->atts) {
        PropMap row = a.props;
        row[propId(PR_ATTACH_NUM)] = PropValue::ofLong(a.num);
        auto* d = findProp(a.props, propId(PR_ATTACH_DATA_BIN));
        row[propId(PR_ATTACH_SIZE)] = PropValue::ofLong(d ? static_cast<int32_t>(d->s.size()) : 0);
        sink.offer(row);
      }
      break;
    }
  }
  t->open = true;
}

void Table::close() {
  const auto& t = Access::core(*this);
  t->open = false;
  t->rows.clear();
  t->cur = 0;
}

static const TableCore& openTable(const std::shared_ptr<TableCore>& t) {
  if (!t->open) throw MapiError(MAPI_E_NOT_INITIALIZED, "the table is not open");
  return *t;
}

int Table::rowCount() const { return static_cast<int>(openTable(Access::core(*this)).rows.size()); }
void Table::first() {
  openTable(Access::core(*this));
  Access::core(*this)->cur = 0;
}
void Table::next() {
  const auto& t = Access::core(*this);
  openTable(t);
  if (t->cur < t->rows.size()) ++t->cur;
}
bool Table::eof() const {
  const auto& t = Access::core(*this);
  return !t->open || t->cur >= t->rows.size();
}

PropValue Table::field(const PropDef& prop) const {
  const auto& t = Access::core(*this);
  openTable(t);
  if (t->cur >= t->rows.size()) throw MapiError(MAPI_E_NOT_FOUND, "the table has no current row");
  for (size_t i = 0; i < t->cols.size(); ++i)
    if (sameColumn(t->cols[i], prop)) return asRequested(t->rows[t->cur][i], prop.type());
  throw MapiError(MAPI_E_NOT_FOUND, "column " + propKey(prop) + " is not in the table");
}

}  // namespace mapi
