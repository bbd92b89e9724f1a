#pragma once
// The Outlook half of a sync run for one record kind: loads the kind's items
// from its folder set into entities (with their links), and writes the
// comparer's add, update and delete operations back into Outlook, recording
// links as it goes. What an item's properties mean is the kind class's
// business: it supplies setSyncType, fillMessage and convertMessage; nothing
// here knows one kind from another.
//
// Outlook identity of an item: the connection's profile, the hex entry ids of
// its store, its parent folder and itself, and its PR_LAST_MODIFICATION_TIME
// as a day count since 1899-12-30 (UTC), read the same way in load and commits
// since the link database only compares it with itself.
//
// Threads: loadAll runs on the Outlook load task, the commits on the Outlook
// commit task; one adapter is used by one thread at a time (see the base).

#include <memory>
#include <string>

#include "platform/mapi/MapiSession.h"
#include "sync/uSyncAdapterCustom.h"

class TOutlookConnection;
struct TMapiFolder;

class TSyncAdapterOutlookCustom : public TSyncAdapterCustom {
 public:
  std::string loadAll() override;
  std::string commitAdd() override;
  std::string commitUpdate() override;
  std::string commitDelete() override;
  TSyncSide syncSide() const override { return ssOutlook; }

  // Writes an operation's values (master and slave rows with their slave
  // operations) into an open item; does not save. Raising aborts that one
  // operation.
  virtual void fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) = 0;
  // A new entity of the kind from an open item; null when it cannot. The
  // caller sets the Outlook identity and adds it.
  virtual std::unique_ptr<TSyncEntityCustom> convertMessage(mapi::Message& AItem) = 0;

  // The item's body as the store gives it (PR_BODY).
  static std::string getBodyText(const mapi::Message& AItem);
  // Body rule shared by the kinds: text leaves Outlook with line feeds only,
  // and enters it with CR LF line ends as plain text.
  static std::string bodyFromOutlook(const mapi::Message& AItem);
  static void bodyToOutlook(mapi::Message& AItem, const std::string& AText);
  // Category rule of tasks and notes (shared with contacts, see
  // uOutlookStoredForm): reading gives one {"title": name} row per non-empty
  // line of NPR_CATEGORIES, each name once (lines equal without regard to
  // ASCII case are one), none when the list is blank; writing applies delete
  // rows (every spelling of the name) and then insert rows (each line not
  // held yet) to the current list.
  static TJson categoryRows(const mapi::Message& AItem);
  static void applyCategoryRows(mapi::Message& AItem, const TJson& ASlaves);
  // A new entity's document from its master and slave rows, with room kept
  // for the Outlook and phone identities added later: growing the key list
  // then would copy the rows each time.
  static TJson entityDocument(TJson AMaster, TJson ASlaves);

  // The item's Outlook identity as loadAll and the commits build it.
  TSyncIdOutlook outlookIdOf(const mapi::Message& AItem) const;
  // PR_LAST_MODIFICATION_TIME as the identity's date.
  static double outlookDateOf(const mapi::Message& AItem);

 protected:
  // Unit name of the concrete class: the tag of its log lines.
  virtual const char* unitName() const = 0;
  // The kind's name ("contacts", ...).
  std::string kindName() const;
  // The connection's session is logged on.
  bool isLogon() const;
  // Called at the start of each commit pass (adds, updates, deletes): a kind
  // class drops what it cached for the previous pass.
  virtual void beginCommitPass() {}
  // Called by fillMessage for a part of the operation it could not write:
  // the item is saved with the rest, but the operation is not done.
  void markWrittenInPart() { FWrittenInPart = true; }

 private:
  mapi::Restriction categoryFilter() const;
  void applyCategoryFilter(mapi::Table& ATable) const;
  void applyAndroidLinks();
  void reportUnopenedFolders();
  void loadRow(const TMapiFolder& AFolder, mapi::Table& ATable);

  // One operation each; the result is an adapter-style {"status","msg"} text.
  std::string commitAddOne(TOperationEntity& AOperation);
  std::string commitUpdateOne(TOperationEntity& AOperation);
  std::string commitDeleteOne(TOperationEntity& AOperation);
  // Runs one commit loop over a queue with the texts of ATag.
  void commitLoop(const char* ATag, TEntityList<TOperationEntity>& AQueue, int AFirstCount, int ATotal,
                  std::string (TSyncAdapterOutlookCustom::*AOne)(TOperationEntity&));
  // The outcome of an add or update whose item was saved: done, unless
  // fillMessage left a part of it unwritten.
  std::string savedOutcome(TOperationEntity& AOperation);

  bool FWrittenInPart = false;
};
