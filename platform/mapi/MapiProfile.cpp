#include "platform/mapi/MapiProfile.h"

#include "platform/mapi/MapiStorage.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using detail::Db;
using detail::Txn;

namespace {

struct StandardFolder {
  const char* name;
  const char* containerClass;
  uint32_t code;
};

// Below the IPM subtree, in the order Outlook lists them.
constexpr StandardFolder kStandardTree[] = {
    {"Inbox", "IPF.Note", FOLDER_INBOX},
    {"Outbox", "IPF.Note", FOLDER_OUTBOX},
    {"Sent Items", "IPF.Note", FOLDER_SENT},
    {"Drafts", "IPF.Note", FOLDER_DRAFTS},
    {"Deleted Items", "IPF.Note", FOLDER_DELETED},
    {"Contacts", "IPF.Contact", FOLDER_CONTACTS},
    {"Calendar", "IPF.Appointment", FOLDER_CALENDAR},
    {"Tasks", "IPF.Task", FOLDER_TASKS},
    {"Notes", "IPF.StickyNote", FOLDER_NOTES},
    {"Journal", "IPF.Journal", FOLDER_JOURNAL},
};

void addSpecial(Db& db, int64_t storeId, uint32_t code, int64_t folderId) {
  db.prepare("INSERT OR REPLACE INTO special(store_id, code, folder_id) VALUES(?, ?, ?)")
      .bind(1, storeId)
      .bind(2, code)
      .bind(3, folderId)
      .run();
}

EntryId insertStore(Db& db, const std::string& name, bool isDefault) {
  if (name.empty()) throw MapiError(MAPI_E_INVALID_PARAMETER, "a message store needs a name");
  Txn txn(db);
  Guid uid = Guid::random();
  std::string uidBytes(reinterpret_cast<const char*>(uid.b), 16);
  db.prepare("INSERT INTO stores(uid, name, is_default, fault, props) VALUES(?, ?, ?, 0, ?)")
      .bindBlob(1, uidBytes)
      .bindText(2, name)
      .bind(3, isDefault ? 1 : 0)
      .bindBlob(4, detail::encodeProps({}))
      .run();
  int64_t storeId = db.lastInsertId();
  int64_t root = detail::insertFolder(db, storeId, std::nullopt, "", "", FOLDER_ROOT);
  addSpecial(db, storeId, detail::ROOT_CODE, root);
  int64_t ipm = detail::insertFolder(db, storeId, root, "Top of Personal Folders", "", FOLDER_GENERIC);
  addSpecial(db, storeId, FOLDER_IPM_SUBTREE, ipm);
  for (const auto& f : kStandardTree)
    addSpecial(db, storeId, f.code, detail::insertFolder(db, storeId, ipm, f.name, f.containerClass, FOLDER_GENERIC));
  txn.commit();
  return detail::storeEntryId(uidBytes);
}

bool hasDefaultStore(Db& db) {
  auto& st = db.prepare("SELECT COUNT(*) FROM stores WHERE is_default = 1");
  st.step();
  bool any = st.colInt(0) > 0;
  st.reset();
  return any;
}

}  // namespace

EntryId createProfile(const Environment& env, const std::string& profile, bool makeDefault,
                      const std::string& storeName) {
  if (profile.empty()) throw MapiError(MAPI_E_INVALID_PARAMETER, "a profile needs a name");
  auto db = detail::openProfileDb(env.profileFile(profile), true);
  EntryId id;
  if (!hasDefaultStore(*db)) {
    id = insertStore(*db, storeName, true);
  } else {
    auto& st = db->prepare("SELECT uid FROM stores WHERE is_default = 1 ORDER BY id LIMIT 1");
    st.step();
    id = detail::storeEntryId(st.colBlob(0));
    st.reset();
  }
  env.addProfile(profile, makeDefault);
  return id;
}

EntryId addStore(const Environment& env, const std::string& profile, const std::string& storeName) {
  if (!env.hasProfile(profile)) throw MapiError(MAPI_E_NOT_FOUND, "profile [" + profile + "] does not exist");
  auto db = detail::openProfileDb(env.profileFile(profile), true);
  return insertStore(*db, storeName, false);
}

void setFault(const Environment& env, const std::string& profile, const EntryId& id, uint32_t flags) {
  if (!env.hasProfile(profile)) throw MapiError(MAPI_E_NOT_FOUND, "profile [" + profile + "] does not exist");
  auto db = detail::openProfileDb(env.profileFile(profile), false);
  if (auto uid = detail::parseStoreEntryId(id)) {
    db->prepare("UPDATE stores SET fault = ? WHERE uid = ?").bind(1, flags).bindBlob(2, *uid).run();
  } else if (auto ref = detail::parseObjectEntryId(id)) {
    const char* sql = ref->nidType == detail::NID_FOLDER
                          ? "UPDATE folders SET fault = ? WHERE id = ? AND store_id = (SELECT id FROM stores WHERE uid = ?)"
                          : "UPDATE messages SET fault = ? WHERE id = ? AND store_id = (SELECT id FROM stores WHERE uid = ?)";
    db->prepare(sql).bind(1, flags).bind(2, ref->rowId).bindBlob(3, ref->storeUid).run();
  } else {
    throw MapiError(MAPI_E_INVALID_ENTRYID, "[" + toHex(id) + "] is not an entry id of this store");
  }
  if (db->changes() == 0) throw MapiError(MAPI_E_NOT_FOUND, "no object has entry id [" + toHex(id) + "]");
}

}  // namespace mapi
