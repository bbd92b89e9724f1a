#pragma once
// A message store of the session layer (see MapiSession.h for the handle
// rules every object here follows).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

enum AccessLevel { alReadOnly = 0, alReadWrite = 1, alBestAccess = 2 };

// Special-folder codes (openFolderByType, folderId).
constexpr uint32_t FOLDER_INBOX = 0x2;
constexpr uint32_t FOLDER_OUTBOX = 0x4;
constexpr uint32_t FOLDER_DELETED = 0x8;
constexpr uint32_t FOLDER_SENT = 0x10;
constexpr uint32_t FOLDER_IPM_SUBTREE = 0x20;
constexpr uint32_t FOLDER_SEARCH_ROOT = 0x40;
constexpr uint32_t FOLDER_COMMON_VIEWS = 0x80;
constexpr uint32_t FOLDER_VIEWS = 0x100;
constexpr uint32_t FOLDER_CONTACTS = 0x200;
constexpr uint32_t FOLDER_CALENDAR = 0x400;
constexpr uint32_t FOLDER_JOURNAL = 0x800;
constexpr uint32_t FOLDER_NOTES = 0x1000;
constexpr uint32_t FOLDER_TASKS = 0x2000;
constexpr uint32_t FOLDER_DRAFTS = 0x4000;
constexpr uint32_t FOLDER_ADDITIONAL_1 = 0x8000;
constexpr uint32_t FOLDER_ADDITIONAL_2 = 0x10000;

struct StoreCore;
class Folder;
class Message;

// A message store of the session's profile.
class MsgStore {
 public:
  MsgStore() = default;
  explicit operator bool() const { return core_ != nullptr; }

  EntryId entryId() const;
  std::string displayName() const;
  bool isDefault() const;
  // PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE, the PR_IPM_*_ENTRYID of
  // the store's special folders, and anything stored on the store.
  PropValue getProp(const PropDef& prop) const;
  std::string getString(const PropDef& prop) const { return getProp(prop).asString(); }

  Folder rootFolder(AccessLevel access = alBestAccess) const;
  // Opens a special folder by its code; MAPI_E_NOT_FOUND when the store has none.
  Folder openFolderByType(uint32_t code, AccessLevel access = alBestAccess) const;
  Folder openFolder(const EntryId& id, AccessLevel access = alBestAccess) const;
  Message openMessage(const EntryId& id, AccessLevel access = alBestAccess) const;
  // The entry id of a special folder; empty when the store has none.
  EntryId folderId(uint32_t code) const;
  bool compareEntryIds(const EntryId& a, const EntryId& b) const;

 private:
  friend struct Access;
  std::shared_ptr<StoreCore> core_;
};

}  // namespace mapi
