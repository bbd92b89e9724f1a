#pragma once
// One MAPI session on one Outlook profile, with the message stores and
// folders a sync run works on: the default store, the default folder of each
// kind, the folders the user selected per kind and the Deleted Items folder of
// every store opened. Also the preferences window's folder and category lists
// and three class-level services (preference check, profile list, logoff).
//
// Creating and destroying a connection only clear it; there is no per-thread
// set-up. Threads: a connection has no lock and serves one thread at a time.
// It may be handed to another thread only after its previous user is done
// with it (the sync worker logs it on, then its load task uses it, then its
// commit task).
// Several connections may work at once from several threads; each keeps its
// own session and its own photo-hash property definition.
//
// Records hold store and folder handles; copies share the object, clearing a
// record releases its share.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "core/uSyncTypes.h"
#include "platform/mapi/MapiSession.h"

struct TMapiMsgStore {
  std::string entryid;       // PR_ENTRYID as upper-case hex text
  std::string display_name;  // PR_DISPLAY_NAME
  mapi::MsgStore mapi_msgstore;
};

struct TMapiFolder {
  std::string entryid;           // PR_ENTRYID as hex text
  std::string msgstore_entryid;  // PR_STORE_ENTRYID as hex text
  std::string display_name;      // PR_DISPLAY_NAME
  mapi::Folder mapi_folder;
};

using TAryMapiFolders = std::vector<TMapiFolder>;

// The special-folder code of each kind's default folder.
inline constexpr std::array<uint32_t, 4> FOLDER_TYPE_BY_KIND = {0x200, 0x400, 0x2000, 0x1000};

class TOutlookConnection {
 public:
  TOutlookConnection();
  virtual ~TOutlookConnection();
  TOutlookConnection(const TOutlookConnection&) = delete;
  TOutlookConnection& operator=(const TOutlookConnection&) = delete;

  // The profile after a successful logon, else "".
  const std::string& Profile() const { return FProfile; }
  // nullptr before logon; after a failed logon a session that is not active.
  mapi::Session* MapiSession() const { return FMapiSession.get(); }
  const TMapiMsgStore& DefaultMsgStore() const { return FDefaultMsgStore; }

  // Logs on to one profile. Raises "No Outlook installed." when Outlook is
  // missing; any other failure is logged and leaves the session inactive.
  void logon(const std::string& AProfile);
  void logon(const char* AProfile) { logon(std::string(AProfile)); }
  // logon with the "general_profile" text of a phone's preferences.
  void logon(const TJson& APrefValues);

  // Opens the default store, each kind's default folder, the selected folders
  // of the kinds that read Outlook (mode 0 or 1 with "_folderall" set) and the
  // Deleted Items of every store. APrefValues is a snapshot the caller owns;
  // anything but an object means "no preferences" (mode 3, no selection).
  // Raises when the default store or a default folder cannot be opened.
  void openFolders(const TJson& APrefValues = TJson());

  TMapiFolder getDefaultFolder(TSyncType ASyncType) const;
  const TAryMapiFolders& getFolders(TSyncType ASyncType) const;
  // The first folder of the kind's list with exactly these id texts; empty when none.
  TMapiFolder getFolder(TSyncType ASyncType, const std::string& AStoreId, const std::string& AEntryId) const;
  // The opened store the session judges equal to the id; empty when none.
  TMapiMsgStore getMsgStore(const std::string& AEntryId) const;
  // The Deleted Items folder of the store with exactly this id text; empty when none.
  TMapiFolder getTrashFolderByMsgStoreId(const std::string& AMsgStoreId) const;
  // The selected folders of the kind that openFolders could not open (their
  // store or folder failed, or an id did not parse), with the id texts and the
  // folder name from the preferences and no folder handle. Items linked into
  // them are unknown, not deleted.
  const TAryMapiFolders& getUnopenedFolders(TSyncType ASyncType) const;

  // The contact photo-hash named property registered at logon; an empty
  // definition (not named) before.
  const mapi::PropDef& photoHashProp() const { return FPhotoHashProp; }

  // The preferences window's lists, as compact JSON: every folder of a
  // folder-type code in every store ({"default":...,"list":[...]}), and the
  // distinct categories of the default folder of the code ([...]).
  std::string loadAllFolders(uint32_t ACode);
  std::string loadAllGroups(uint32_t ACode);

  // True when the phone's preferences (JSON text) name a profile that logs on
  // and whose default store and default folders open.
  static bool check_pref(const std::string& APref);
  // The profile names, CR LF between them; "" when there are none or on failure.
  static std::string getProfiles();
  // Deactivates and frees the session; the pointer is left empty.
  static void logoff(std::unique_ptr<mapi::Session>& AMapiSession);

  // The MAPI diagnostic report of the log export: the MAPI set-up and the
  // installed Outlook, then a test run against the default profile from
  // session creation to logoff, one step after another. Every line ends with
  // CR LF, except that a failed step appends "exception: <message>" with no
  // line break. ABuildBitness (64 or 32) is the running build's: it decides
  // the application line, the InProc values and the selected configuration.
  // Never raises; blocks the calling thread during the test logon.
  static std::string logMapiInfo(int ABuildBitness);

 private:
  struct WalkContext;

  void clearConnection();
  mapi::Session& session() const;
  void addMsgStore(const mapi::MsgStore& AStore);
  void addFolder(TSyncType ASyncType, const mapi::Folder& AFolder);
  void addTrashFolder(const mapi::Folder& AFolder);
  TMapiFolder findFolder(TSyncType ASyncType, const std::string& AEntryId) const;
  TMapiMsgStore findMsgStore(const std::string& AEntryId) const;
  TMapiMsgStore findMsgStoreById(const mapi::EntryId& AEntryId) const;
  void openSelectedFolders(TSyncType ASyncType, const TJson& AFolders);
  void openSelectedFolder(TSyncType ASyncType, const TJson& AElement);
  void openTrashFolders();

  void walkFolderTree(WalkContext& ACtx, const mapi::MsgStore& AStore, const mapi::Folder& AFolder);

  std::string FProfile;
  std::unique_ptr<mapi::Session> FMapiSession;
  TMapiMsgStore FDefaultMsgStore;
  std::vector<TMapiMsgStore> FMsgStores;
  std::array<TMapiFolder, 4> FDefaultFolders;
  std::array<TAryMapiFolders, 4> FFolders;
  TAryMapiFolders FTrashes;
  std::array<TAryMapiFolders, 4> FUnopenedFolders;
  mapi::PropDef FPhotoHashProp;
};
