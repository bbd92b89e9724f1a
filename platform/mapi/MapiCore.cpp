#include "platform/mapi/MapiCore.h"

#include <algorithm>

#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using detail::Db;
using detail::PropMap;
using detail::Txn;

size_t NamedHash::operator()(const NamedId& n) const {
  uint64_t h = 1469598103934665603ULL;
  for (uint8_t b : n.guid.b) h = (h ^ b) * 1099511628211ULL;
  h ^= n.isString ? std::hash<std::string_view>()(n.name) : n.lid;
  return static_cast<size_t>(h * 1099511628211ULL);
}

bool NamedEq::operator()(const NamedId& a, const NamedId& b) const {
  return std::equal(std::begin(a.guid.b), std::end(a.guid.b), std::begin(b.guid.b)) && a.isString == b.isString &&
         (a.isString ? a.name == b.name : a.lid == b.lid);
}

// ---------------------------------------------------------------- session core

Db& SessionCore::database() {
  if (!active || !db) throw MapiError(MAPI_E_END_OF_SESSION, "the session is not logged on");
  return *db;
}

std::optional<uint16_t> SessionCore::resolve(const PropDef& def, bool create) {
  if (!active) throw MapiError(MAPI_E_END_OF_SESSION, "the session is not logged on");
  if (!def.isNamed()) return propId(def.tag);
  const NamedId& n = *def.nameId;
  if (auto it = namedToId.find(n); it != namedToId.end()) return it->second;
  if (!create && missingNamed.count(n)) return std::nullopt;
  Db& d = database();
  auto lookup = [&]() -> std::optional<uint16_t> {
    auto& st = d.prepare("SELECT id FROM named WHERE guid = ? AND kind = ? AND lid = ? AND name = ?");
    detail::bindNamedId(st, 1, n);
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
      detail::bindNamedId(ins, 2, n);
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

void SessionCore::noteIds(const PropMap& props) {
  if (missingNamed.empty()) return;
  for (auto it = props.lower_bound(0x8000); it != props.end(); ++it) {
    if (!idToNamed.count(it->first)) {
      readAllNamed();
      missingNamed.clear();
      return;
    }
  }
}

void SessionCore::readAllNamed() {
  Db& d = database();
  auto& st = d.prepare("SELECT id, guid, kind, lid, name FROM named");
  base::StmtReset guard(st);
  while (st.step()) {
    NamedId n = detail::readNamedId(st, 1);
    const auto id = static_cast<uint16_t>(st.colInt(0));
    namedToId[n] = id;
    idToNamed[id] = std::move(n);
  }
}

PropDef SessionCore::defOf(uint16_t id, PropType type) {
  if (id < 0x8000) return PropDef(propTag(id, type));
  auto it = idToNamed.find(id);
  if (it == idToNamed.end()) {
    Db& d = database();
    auto& st = d.prepare("SELECT guid, kind, lid, name FROM named WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return PropDef(propTag(id, type));
    NamedId n = detail::readNamedId(st, 0);
    st.reset();
    it = idToNamed.emplace(id, n).first;
    namedToId[n] = id;
  }
  PropDef def;
  def.tag = type;
  def.nameId = it->second;
  return def;
}

// ---------------------------------------------------------------- shared helpers

namespace detail {

namespace {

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

}  // namespace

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
  c->props = decodeProps(blob);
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
    throw MapiError(MAPI_E_NOT_FOUND, "folder [" + toHex(objectEntryId(storeUid, folderId, NID_FOLDER)) +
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
  c->props = decodeProps(blob);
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

bool isComputedMessageProp(uint16_t id) {
  return id == propId(PR_ENTRYID) || id == propId(PR_PARENT_ENTRYID) || id == propId(PR_STORE_ENTRYID) ||
         id == propId(PR_RECORD_KEY) || id == propId(PR_OBJECT_TYPE) || id == propId(PR_HASATTACH);
}

void addMessageComputed(PropMap& m, const std::string& storeUid, int64_t folderId, int64_t id, bool hasAttach) {
  if (id) {
    EntryId eid = objectEntryId(storeUid, id, NID_MESSAGE);
    m[propId(PR_ENTRYID)] = PropValue::ofBinary(eid);
    m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(eid);
  }
  m[propId(PR_PARENT_ENTRYID)] = PropValue::ofBinary(objectEntryId(storeUid, folderId, NID_FOLDER));
  m[propId(PR_STORE_ENTRYID)] = PropValue::ofBinary(storeEntryId(storeUid));
  m[propId(PR_OBJECT_TYPE)] = PropValue::ofLong(MAPI_MESSAGE);
  m[propId(PR_HASATTACH)] = PropValue::ofBool(hasAttach);
}

void addFolderComputed(Db& db, PropMap& m, int64_t storeId, const std::string& storeUid, int64_t id,
                       std::optional<int64_t> parentId) {
  EntryId eid = objectEntryId(storeUid, id, NID_FOLDER);
  m[propId(PR_ENTRYID)] = PropValue::ofBinary(eid);
  m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(eid);
  if (parentId)
    m[propId(PR_PARENT_ENTRYID)] = PropValue::ofBinary(objectEntryId(storeUid, *parentId, NID_FOLDER));
  m[propId(PR_STORE_ENTRYID)] = PropValue::ofBinary(storeEntryId(storeUid));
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
  auto root = specialFolder(db, storeId, ROOT_CODE);
  auto inbox = specialFolder(db, storeId, FOLDER_INBOX);
  if ((root && *root == id) || (inbox && *inbox == id)) {
    for (const auto& sp : kFolderSpecials)
      if (auto f = specialFolder(db, storeId, sp.code))
        m[propId(sp.tag)] = PropValue::ofBinary(objectEntryId(storeUid, *f, NID_FOLDER));
  }
}

void addStoreComputed(Db& db, PropMap& m, const StoreCore& c) {
  m[propId(PR_ENTRYID)] = PropValue::ofBinary(storeEntryId(c.uid));
  m[propId(PR_RECORD_KEY)] = PropValue::ofBinary(c.uid);
  m[propId(PR_DISPLAY_NAME)] = PropValue::ofString(c.name);
  m[propId(PR_DEFAULT_STORE)] = PropValue::ofBool(c.isDefault);
  m[propId(PR_OBJECT_TYPE)] = PropValue::ofLong(MAPI_STORE);
  for (const auto& sp : kStoreSpecials)
    if (auto f = specialFolder(db, c.id, sp.code))
      m[propId(sp.tag)] = PropValue::ofBinary(objectEntryId(c.uid, *f, NID_FOLDER));
}

AttachmentRec* findAttachment(MessageCore& m, int32_t num) {
  for (auto& a : m.atts)
    if (a.num == num) return &a;
  return nullptr;
}

bool sameEntryObject(const EntryId& a, const EntryId& b) {
  if (a.size() < 4 || a.size() != b.size()) return false;
  return a.compare(4, std::string::npos, b, 4, std::string::npos) == 0;
}

}  // namespace detail
}  // namespace mapi
