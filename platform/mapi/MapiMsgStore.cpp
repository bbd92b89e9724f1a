/*
 * Implements MsgStore as a handle onto a StoreCore that carries the store's row id, uid, name and
 * stored properties. Opening a folder or message parses the entry id, checks that it names that
 * kind of object inside this store's uid, and then loads the row through the shared session.
 * openMessage builds the MessageCore that Message and Attachment work on, including where
 * attachment numbering starts. The access level arguments are accepted but not used.
 */
#include "platform/mapi/MapiMsgStore.h"

#include <algorithm>
#include <cstdio>

#include "platform/mapi/MapiCore.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using namespace detail;

EntryId MsgStore::entryId() const { return detail::storeEntryId(Access::core(*this)->uid); }
std::string MsgStore::displayName() const { return Access::core(*this)->name; }
bool MsgStore::isDefault() const { return Access::core(*this)->isDefault; }

PropValue MsgStore::getProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  Db& db = c->s->database();
  // Computed store properties are added to a copy on each call, so they reflect the database at
  // the moment of reading.
  PropMap m = c->props;
  addStoreComputed(db, m, *c);
  auto id = c->s->resolve(prop, false);
  const PropValue* v = id ? findProp(m, *id) : nullptr;
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

Folder MsgStore::rootFolder(AccessLevel access) const { return openFolderByType(detail::ROOT_CODE, access); }

// The error text gives the code in hex; for example, FOLDER_CONTACTS shows as 0x200.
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
  // An entry id from another store is refused even when a row with its id exists in this one.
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
  auto m = std::make_shared<MessageCore>();
  {
    // The blobs are decoded where SQLite holds them, before the statement lets go of them.
    base::StmtReset done(st);
    st.bind(1, ref->rowId).bind(2, c->id);
    if (!st.step()) throw MapiError(MAPI_E_NOT_FOUND, "message [" + toHex(id) + "] not found");
    m->s = c->s;
    m->storeId = c->id;
    m->storeUid = c->uid;
    m->folderId = st.colInt(0);
    m->id = ref->rowId;
    m->version = st.colInt(1);
    // The open fault is checked only after the row is found, so a faulted message reports
    // MAPI_E_NO_ACCESS rather than MAPI_E_NOT_FOUND.
    if (st.colInt(2) & FAULT_OPEN) throw MapiError(MAPI_E_NO_ACCESS, "message [" + toHex(id) + "] cannot be opened");
    try {
      m->props = detail::decodeProps(st.colBlobView(3));
      m->atts = detail::decodeAttachments(st.colBlobView(4));
    } catch (const MapiError& e) {
      // Only a decoding failure is reworded with the message's entry id; any other error passes
      // through unchanged.
      if (e.code() != MAPI_E_CORRUPT_DATA) throw;
      throw MapiError(MAPI_E_CORRUPT_DATA, "message [" + toHex(id) + "] is damaged: its stored properties cannot be read");
    }
  }
  // The ids used by the properties of the message and of each attachment are reported to the
  // session.
  c->s->noteIds(m->props);
  for (const auto& a : m->atts) c->s->noteIds(a.props);
  // The next attachment number is one past the highest stored one: numbers 0 and 3 give 4, and
  // with no attachments the MessageCore keeps its initial value.
  for (const auto& a : m->atts) m->nextAttach = std::max(m->nextAttach, a.num + 1);
  return Access::make<Message>(m);
}

EntryId MsgStore::folderId(uint32_t code) const {
  const auto& c = Access::core(*this);
  auto f = specialFolder(c->s->database(), c->id, code);
  // Gives an empty id when the store lacks that special folder, where openFolderByType throws
  // instead.
  return f ? detail::objectEntryId(c->uid, *f, detail::NID_FOLDER) : EntryId();
}

// Compared by sameEntryObject alone; this store takes no part in the comparison.
bool MsgStore::compareEntryIds(const EntryId& a, const EntryId& b) const { return sameEntryObject(a, b); }

}  // namespace mapi
