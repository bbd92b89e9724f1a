#pragma once
// Inside the session layer of the message-store stand-in: the state behind
// the handle classes (a handle shares its core) and the helpers several of
// them use. Not for callers outside platform/mapi.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiStorage.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

// A named property's identity as the store keys it: the set, and the name or
// the number by kind.
struct NamedHash {
  size_t operator()(const NamedId& n) const;
};
struct NamedEq {
  bool operator()(const NamedId& a, const NamedId& b) const;
};

struct SessionCore {
  std::filesystem::path root;
  Environment env;
  LogonInfo logonInfo;
  std::string client;
  std::map<std::string, PropDef> registered;
  std::unique_ptr<detail::Db> db;
  bool active = false;
  std::string profile;
  std::unordered_map<NamedId, uint16_t, NamedHash, NamedEq> namedToId;
  std::unordered_map<uint16_t, NamedId> idToNamed;
  // Names looked up and not found in the store. Valid while nothing read from
  // the store carries a named id this session does not know: another session
  // may have created the property since (see noteIds).
  std::unordered_set<NamedId, NamedHash, NamedEq> missingNamed;

  explicit SessionCore(std::filesystem::path r) : root(r), env(std::move(r)) {}

  // The open connection; MAPI_E_END_OF_SESSION when not logged on.
  detail::Db& database();

  // The store id of a property: its own id for a tag, the mapped id for a
  // named property (created on demand when create is set).
  std::optional<uint16_t> resolve(const PropDef& def, bool create);

  // Called with properties read from the store: a named id this session has
  // not met may belong to a name remembered as missing. Then every name of
  // the store is read again (so the next objects carry only known ids) and the
  // missing ones are forgotten.
  void noteIds(const detail::PropMap& props);
  void readAllNamed();

  // The definition of a stored property id with its stored type.
  PropDef defOf(uint16_t id, PropType type);
};

struct StoreCore {
  std::shared_ptr<SessionCore> s;
  int64_t id = 0;
  std::string uid;
  std::string name;
  bool isDefault = false;
  detail::PropMap props;
};

struct FolderCore {
  std::shared_ptr<SessionCore> s;
  int64_t storeId = 0;
  std::string storeUid;
  int64_t id = 0;
  std::optional<int64_t> parentId;
  detail::PropMap props;
};

struct MessageCore {
  std::shared_ptr<SessionCore> s;
  int64_t storeId = 0;
  std::string storeUid;
  int64_t folderId = 0;
  int64_t id = 0;  // 0 until saved
  int64_t version = 0;
  detail::PropMap props;
  std::vector<detail::AttachmentRec> atts;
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

// Makes handles from cores and reads a handle's core (an unassigned handle is
// MAPI_E_INVALID_PARAMETER).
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

namespace detail {

// PR_OBJECT_TYPE values.
constexpr int32_t MAPI_STORE = 1, MAPI_FOLDER = 3, MAPI_MESSAGE = 5, MAPI_ATTACH = 7;

// The columns "id, uid, name, is_default, fault, props" of a stores row, read
// into a core; resets the statement. A store marked unopenable is MAPI_E_NO_ACCESS.
std::shared_ptr<StoreCore> loadStoreRow(const std::shared_ptr<SessionCore>& s, Db::Stmt& st);
std::shared_ptr<FolderCore> loadFolder(const std::shared_ptr<SessionCore>& s, int64_t storeId,
                                       const std::string& storeUid, int64_t folderId);
// The folder row recorded under a special-folder code.
std::optional<int64_t> specialFolder(Db& db, int64_t storeId, uint32_t code);

const PropValue* findProp(const PropMap& m, uint16_t id);
// A string property read as the other string type converts; other values come as stored.
PropValue asRequested(const PropValue& v, PropType want);
std::string folderNameOf(const PropMap& props);
AttachmentRec* findAttachment(MessageCore& m, int32_t num);

// The properties the store computes rather than keeps, added to an object's map.
bool isComputedMessageProp(uint16_t id);
void addMessageComputed(PropMap& m, const std::string& storeUid, int64_t folderId, int64_t id, bool hasAttach);
void addFolderComputed(Db& db, PropMap& m, int64_t storeId, const std::string& storeUid, int64_t id,
                       std::optional<int64_t> parentId);
void addStoreComputed(Db& db, PropMap& m, const StoreCore& c);

// MAPI's judgement of entry-id equality: the same object, whatever the flag bytes.
bool sameEntryObject(const EntryId& a, const EntryId& b);

}  // namespace detail
}  // namespace mapi
