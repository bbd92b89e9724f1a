/*
 * Implements Message and Attachment as handles onto a shared MessageCore that holds the message's
 * properties and attachment records in memory. Reads, writes and deletes work only on that copy.
 * Properties the store computes are built on each read by addMessageComputed and refused on write.
 * saveMessage writes the whole property map and the attachment list as two encoded blobs, after
 * checking the folder's and message's fault flags and a version number that detects saves from
 * other sessions. An Attachment holds the message core and its attachment number, and finds its
 * record again on every call.
 */
#include "platform/mapi/MapiMessage.h"

#include <algorithm>

#include "platform/mapi/MapiCore.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using namespace detail;

namespace {

// Truncates the current time down to a whole millisecond, so saved times have the millisecond
// resolution the header promises; for example, 5.7 ms of ticks past a second becomes 5 ms.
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
  // A new message has id 0 and no row yet, so only the folder's flags count for it.
  if (m.id) {
    auto& st = db.prepare("SELECT fault FROM messages WHERE id = ?");
    st.bind(1, m.id);
    if (st.step()) fault |= st.colInt(0);
    st.reset();
  }
  if (fault & FAULT_SAVE) throw MapiError(MAPI_E_DISK_ERROR, "saving the message failed");

  // Works on a copy: m.props is replaced only at the end, after the commit, so a failed save
  // leaves the object's properties as they were.
  PropMap props = m.props;
  DateTime now = nowMs();
  const uint16_t lastMod = propId(PR_LAST_MODIFICATION_TIME), created = propId(PR_CREATION_TIME);
  // A normal save always stamps the modification time; with keepTimes a held value is kept and
  // only a missing one is stamped.
  if (!keepTimes || !props.count(lastMod)) props[lastMod] = PropValue::ofTime(now);
  // The creation time is stamped when it is missing, or on the first normal save of a new message;
  // otherwise the message keeps its own.
  if (!props.count(created) || (!keepTimes && !m.id)) props[created] = PropValue::ofTime(now);
  std::string blob = detail::encodeProps(props);
  // An empty attachment list is written as NULL rather than as an encoded empty list.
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
    // A row id of 2^27 (134217728) or more is refused as a full store, and this throw comes before
    // txn.commit() runs.
    if (id >= (int64_t(1) << 27)) throw MapiError(MAPI_E_CALL_FAILED, "the store is full");
    txn.commit();
    // m.id and m.version change only after the commit, so isNew() stays true if the insert throws.
    m.id = id;
    m.version = 1;
  } else {
    auto& sel = db.prepare("SELECT version FROM messages WHERE id = ?");
    sel.bind(1, m.id);
    if (!sel.step())
      throw MapiError(MAPI_E_OBJECT_DELETED, "the message was deleted by another session");
    int64_t version = sel.colInt(0);
    sel.reset();
    // Optimistic check: the stored version must still be the one this object read. For example, a
    // message opened at version 3 that another session saves to 4 fails here with
    // MAPI_E_OBJECT_CHANGED; with FORCE_SAVE this save writes version 5 over it.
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

}  // namespace

bool Message::isNew() const { return Access::core(*this)->id == 0; }
EntryId Message::entryId() const {
  const auto& c = Access::core(*this);
  // An unsaved message (id 0) gives an empty entry id.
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
  return Access::make<MsgStore>(loadStoreById(c->s, c->storeId, "the message's store is gone"));
}

Folder Message::parentFolder() const {
  const auto& c = Access::core(*this);
  return Access::make<Folder>(loadFolder(c->s, c->storeId, c->storeUid, c->folderId));
}

bool Message::hasProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  // Reads resolve with false and treat a missing id as an absent property; setProp passes true and
  // uses the id directly.
  auto id = c->s->resolve(prop, false);
  if (!id) return false;
  // Computed properties are not held in c->props, so their presence is found by building them
  // through getProp.
  if (isComputedMessageProp(*id)) return !getProp(prop).absent();
  const PropValue* v = findProp(c->props, *id);
  return v && !v->absent();
}

std::string Message::getString(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  auto id = c->s->resolve(prop, false);
  if (!id) return {};
  if (isComputedMessageProp(*id)) return getProp(prop).asString();
  // Read in place: the requested string type changes nothing in the text.
  const PropValue* v = findProp(c->props, *id);
  return v ? v->asString() : std::string();
}

PropValue Message::getProp(const PropDef& prop) const {
  const auto& c = Access::core(*this);
  auto id = c->s->resolve(prop, false);
  if (!id) return {};
  if (isComputedMessageProp(*id)) {
    // Computed values are built fresh into a scratch map on each call, from the store, folder and
    // message ids and from whether any attachment exists, so they follow the in-memory state.
    PropMap m;
    addMessageComputed(m, c->storeUid, c->folderId, c->id, !c->atts.empty());
    const PropValue* v = findProp(m, *id);
    return v ? *v : PropValue{};
  }
  const PropValue* v = findProp(c->props, *id);
  // asRequested adapts the stored value to the requested type, so a string can be read as the
  // other string type.
  return v ? asRequested(*v, prop.type()) : PropValue{};
}

void Message::setProp(const PropDef& prop, const PropValue& value) {
  const auto& c = Access::core(*this);
  // Only unnamed tags are checked against the computed list; a named definition is always resolved
  // and stored.
  if (!prop.isNamed() && isComputedMessageProp(propId(prop.tag)))
    throw MapiError(MAPI_E_NO_ACCESS, "property " + propKey(prop) + " is computed by the store");
  // A definition with PT_UNSPECIFIED takes the value's own type, so a named key set with a long
  // stays a long.
  PropType type = prop.type() != PT_UNSPECIFIED ? prop.type() : value.type;
  PropValue v = value.convertedTo(type);
  // A value that converts to nothing is refused rather than stored as an absent entry.
  if (v.absent()) throw MapiError(MAPI_E_BAD_VALUE, "no value given for " + propKey(prop));
  auto id = c->s->resolve(prop, true);
  c->props[*id] = std::move(v);
}

void Message::deleteProp(const PropDef& prop) {
  const auto& c = Access::core(*this);
  auto id = c->s->resolve(prop, false);
  // Deleting a property that cannot be resolved is a no-op.
  if (!id) return;
  if (isComputedMessageProp(*id))
    throw MapiError(MAPI_E_NO_ACCESS, "property " + propKey(prop) + " is computed by the store");
  c->props.erase(*id);
}

std::vector<std::pair<PropDef, PropValue>> Message::allProps() const {
  const auto& c = Access::core(*this);
  PropMap m = c->props;
  // Merges the computed properties into a copy of the stored map, so the result lists both kinds
  // without changing the object.
  addMessageComputed(m, c->storeUid, c->folderId, c->id, !c->atts.empty());
  std::vector<std::pair<PropDef, PropValue>> out;
  for (const auto& [id, v] : m) out.emplace_back(c->s->defOf(id, v.type), v);
  return out;
}

std::string Message::bodyText() const { return getProp(PR_BODY).asString(); }

void Message::setMessageText(const std::string& text) {
  const auto& c = Access::core(*this);
  c->props[propId(PR_BODY)] = PropValue::ofString(text);
  // Drops the other body forms, so no stale RTF or HTML body is left beside the new plain text.
  c->props.erase(propId(PR_RTF_COMPRESSED));
  c->props.erase(propId(PR_HTML));
}

// Normal saves restamp the times; detail::saveKeepingTimes passes keepTimes and no flags, so it
// never forces over another session's save.
void Message::saveChanges(uint32_t flags) { saveMessage(*Access::core(*this), flags, false); }

void detail::saveKeepingTimes(Message& message) { saveMessage(*Access::core(message), 0, true); }

Table Message::attachmentTable() const {
  const auto& c = Access::core(*this);
  auto t = std::make_shared<TableCore>();
  t->kind = TableKind::Attachments;
  t->s = c->s;
  // The table gets the message core itself rather than a message row id.
  t->msg = c;
  return Access::make<Table>(t);
}

Attachment Message::createAttachment() {
  const auto& c = Access::core(*this);
  AttachmentRec rec;
  // Numbers come from nextAttach and are not reused within this object, even after a delete;
  // openMessage starts it above the highest stored number.
  rec.num = c->nextAttach++;
  // New attachments default to ATTACH_BY_VALUE.
  rec.props[propId(PR_ATTACH_METHOD)] = PropValue::ofLong(ATTACH_BY_VALUE);
  c->atts.push_back(std::move(rec));
  auto a = std::make_shared<AttachmentCore>();
  a->m = c;
  // The handle keeps only the message core and the number; the record itself lives in c->atts.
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
  // Only the leading signature is checked here; the bytes are not decoded.
  if (sniffImage(jpeg) != ImageFormat::Jpeg)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "a contact picture must be JPEG data");
  const uint16_t photo = propId(PR_ATTACHMENT_CONTACTPHOTO);
  // Drops every earlier attachment whose photo flag is nonzero, so afterwards exactly one
  // attachment carries the flag.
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
  // Like the attachment, the flag stays in memory until the next saveChanges.
  setBoolean(NPR_CONTACT_HASPICTURE, true);
}

Bytes Message::saveContactPicture() const {
  const auto& c = Access::core(*this);
  // Returns the data of the first attachment flagged as the photo; a flagged attachment without
  // data gives empty bytes.
  for (const auto& a : c->atts) {
    auto* v = findProp(a.props, propId(PR_ATTACHMENT_CONTACTPHOTO));
    if (v && v->i != 0) {
      auto* d = findProp(a.props, propId(PR_ATTACH_DATA_BIN));
      return d ? d->s : Bytes();
    }
  }
  return {};
}

namespace {
AttachmentRec& attachmentOf(const std::shared_ptr<AttachmentCore>& a) {
  // The record is looked up by number on each use, so a handle whose attachment was deleted
  // through the message throws MAPI_E_OBJECT_DELETED.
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
  // PR_ATTACH_NUM and PR_OBJECT_TYPE are answered from the record, not from stored properties, and
  // setProp refuses both.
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
  // A property that cannot be resolved is ignored, just as a missing stored one is.
  if (auto id = a->m->s->resolve(prop, false)) rec.props.erase(*id);
}

Bytes Attachment::data() const { return getProp(PR_ATTACH_DATA_BIN).asBinary(); }
void Attachment::setData(const Bytes& bytes) { setProp(PR_ATTACH_DATA_BIN, PropValue::ofBinary(bytes)); }

}  // namespace mapi
