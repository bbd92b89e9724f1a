#pragma once
// Sessions, message stores, folders, tables, messages and attachments of the
// message-store stand-in. A session logs on to one profile and opens its own
// connection to the profile's SQLite file, so several sessions (from several
// threads) can use one profile at once; one session and its objects serve one
// thread at a time. Objects are cheap reference handles (copies share the
// object); a default-constructed handle is unassigned. Every operation raises
// MapiError on failure. Each handle class has its own header; this one
// brings them all.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiFolder.h"
#include "platform/mapi/MapiMessage.h"
#include "platform/mapi/MapiMsgStore.h"
#include "platform/mapi/MapiTable.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

struct SessionCore;

struct LogonInfo {
  bool useExtendedMapi = true;
  std::string profileName;
  bool shared = false;
  bool newSession = true;
  bool forceDownload = false;
  bool showPasswordDialog = false;
};

class Session {
 public:
  explicit Session(std::filesystem::path root = defaultRoot());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::filesystem::path& root() const;
  LogonInfo& logonInfo();
  // The selected MAPI configuration (DefaultClient, Version, Clients, ...).
  MapiConfigBlock mapiInfo() const;
  const std::string& mapiClient() const;
  void setMapiClient(const std::string& client);

  // Remembers a named property under a key name (the name is only this
  // session's key; the store keeps the set and id). Returns its definition.
  PropDef registerProp(const std::string& name, uint32_t lid, PropType type, bool create,
                       const Guid& set);
  // A property registered before; MAPI_E_NOT_FOUND otherwise.
  PropDef registeredProp(const std::string& name) const;

  // Logs on to logonInfo().profileName. Raises MapiError: no Outlook installed
  // (MAPI_E_NOT_INITIALIZED), unknown profile or unreadable store file
  // (MAPI_E_LOGON_FAILED).
  void logon();
  void logoff();
  bool active() const;
  void setActive(bool active);  // false logs off
  std::string profileName() const;

  // The profile names joined by the separator (works without logon).
  std::string getProfiles(const std::string& separator) const;
  std::string defaultProfile() const;

  MsgStore openDefaultMsgStore(AccessLevel access = alBestAccess);
  MsgStore openMsgStore(const EntryId& id, AccessLevel access = alBestAccess,
                        bool tempFlag1 = false, bool tempFlag2 = false);
  // Columns PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE.
  Table getMsgStoresTable();
  // MAPI's judgement of equality: the same object, whatever the flag bytes.
  bool compareEntryIds(const EntryId& a, const EntryId& b) const;

  // The accounts of the logged-on profile.
  std::vector<Account> accounts() const;

 private:
  friend struct Access;
  std::shared_ptr<SessionCore> core_;
};

}  // namespace mapi
