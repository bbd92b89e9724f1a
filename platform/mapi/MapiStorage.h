#pragma once
// Inside the message-store stand-in: the profile file's schema, the
// property-blob codec and the entry-id layout, over the shared SQLite wrapper.
// Not for callers outside platform/mapi.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Sqlite.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi::detail {

// The store's SQL goes through the shared wrapper; its failures reach callers
// as MapiError (see openProfileDb).
using base::Db;
using base::Txn;

// ---------------------------------------------------------------- properties

// Properties of one object by property id (named ones by their store id).
using PropMap = std::map<uint16_t, PropValue>;
std::string encodeProps(const PropMap& props);
PropMap decodeProps(std::string_view blob);  // MAPI_E_CORRUPT_DATA on bad data

struct AttachmentRec {
  int32_t num = 0;
  PropMap props;
};
std::string encodeAttachments(const std::vector<AttachmentRec>& list);
std::vector<AttachmentRec> decodeAttachments(std::string_view blob);

// ---------------------------------------------------------------- entry ids

// Store: 4 flag bytes, the provider's 16-byte id, the store's 16-byte uid.
// Folder or message: 4 flag bytes, the store's uid, a 4-byte node id
// (row id << 5 | 2 for a folder, | 4 for a message), little-endian.
constexpr uint32_t NID_FOLDER = 0x02;
constexpr uint32_t NID_MESSAGE = 0x04;
EntryId storeEntryId(std::string_view storeUid);
EntryId objectEntryId(std::string_view storeUid, int64_t rowId, uint32_t nidType);
std::optional<std::string> parseStoreEntryId(std::string_view id);  // the store uid
struct ObjectRef {
  std::string storeUid;
  int64_t rowId = 0;
  uint32_t nidType = 0;
};
std::optional<ObjectRef> parseObjectEntryId(std::string_view id);

// ---------------------------------------------------------------- profile file

// Opens (or creates) a profile's file with the schema in place: WAL mode, a
// 10 s busy time-out. A missing file is MAPI_E_NOT_FOUND unless create is
// true; every SQLite failure on the connection raises MapiError naming the call.
std::unique_ptr<Db> openProfileDb(const std::filesystem::path& file, bool create);

// Inserts a folder row (display name, container class, folder type); returns its row id.
int64_t insertFolder(Db& db, int64_t storeId, std::optional<int64_t> parentId, const std::string& name,
                     const std::string& containerClass, int32_t folderType);

// The key columns of a named-property row (guid, kind, lid, name): bound
// from parameter `first` on, read from column `first` on.
void bindNamedId(Db::Stmt& st, int first, const NamedId& n);
NamedId readNamedId(const Db::Stmt& st, int first);

// Special-folder code under which a store's root folder is recorded.
constexpr uint32_t ROOT_CODE = 0;

}  // namespace mapi::detail
