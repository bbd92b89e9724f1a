#include "platform/mapi/MapiFolder.h"

#include "platform/mapi/MapiCore.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using namespace detail;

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
  base::StmtReset guard(sib);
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

}  // namespace mapi
