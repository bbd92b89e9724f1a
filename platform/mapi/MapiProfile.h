#pragma once
// Builds profiles of the message-store stand-in: the profile entry, its SQLite
// file, a default store with the standard folder tree and optional further
// stores; and the fault flags tests set on stores, folders and messages.

#include <filesystem>
#include <string>

#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

// Fault flags: an object that cannot be opened, a message whose save fails,
// a folder whose contents table fails to open (the folder itself opens).
constexpr uint32_t FAULT_NONE = 0;
constexpr uint32_t FAULT_OPEN = 0x1;
constexpr uint32_t FAULT_SAVE = 0x2;
constexpr uint32_t FAULT_CONTENTS = 0x4;

// Creates the profile (entry in the profile list, SQLite file) with a default
// store named storeName holding the standard tree: root, the IPM subtree and
// below it Inbox, Outbox, Sent Items, Drafts, Deleted Items, Contacts,
// Calendar, Tasks, Notes, Journal. An existing profile is kept as it is (only
// makeDefault applies). Returns the default store's entry id.
EntryId createProfile(const Environment& env, const std::string& profile, bool makeDefault,
                      const std::string& storeName = "Personal Folders");

// Adds a further (not default) store with the standard tree to an existing
// profile. Returns its entry id.
EntryId addStore(const Environment& env, const std::string& profile, const std::string& storeName);

// Sets the fault flags of the store, folder or message with this entry id.
// MAPI_E_NOT_FOUND when no object has it.
void setFault(const Environment& env, const std::string& profile, const EntryId& id,
              uint32_t flags);

}  // namespace mapi
