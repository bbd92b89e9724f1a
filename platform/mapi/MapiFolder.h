#pragma once
// A folder of a message store (see MapiSession.h for the handle rules).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// Hierarchy-table flag: the whole subtree instead of direct subfolders.
constexpr uint32_t CONVENIENT_DEPTH = 0x1;

struct FolderCore;
class MsgStore;
class Message;
class Table;

class Folder {
 public:
  Folder() = default;
  explicit operator bool() const { return core_ != nullptr; }

  EntryId entryId() const;
  EntryId storeEntryId() const;
  EntryId parentEntryId() const;     // empty for the root folder
  std::string displayName() const;
  std::string containerClass() const;
  int32_t folderType() const;        // FOLDER_ROOT, FOLDER_GENERIC, FOLDER_SEARCH
  // PR_ENTRYID, PR_STORE_ENTRYID, PR_PARENT_ENTRYID, PR_DISPLAY_NAME,
  // PR_CONTAINER_CLASS, PR_FOLDER_TYPE, PR_CONTENT_COUNT, PR_SUBFOLDERS, and on
  // the root and the Inbox the PR_IPM_*_ENTRYID of the special folders.
  PropValue getProp(const PropDef& prop) const;
  std::string getString(const PropDef& prop) const { return getProp(prop).asString(); }
  MsgStore store() const;

  Table getHierarchyTable(uint32_t flags = 0) const;
  Table getContentsTable(uint32_t flags = 0) const;
  // A new unsaved message of the class in this folder.
  Message createMessage(const std::string& messageClass) const;
  // Copies or moves one message of this folder to dest (same store). A moved
  // message keeps its entry id; a copy gets a new one.
  void copyMessage(const EntryId& id, const Folder& dest, bool move) const;
  // Removes messages for good (no Deleted Items).
  void deleteMessage(const EntryId& id) const;
  Folder createFolder(const std::string& name, const std::string& containerClass) const;

 private:
  friend struct Access;
  std::shared_ptr<FolderCore> core_;
};

}  // namespace mapi
