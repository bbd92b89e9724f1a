#include "sync/uSyncEntityNote.h"

void TSyncEntityNote::computeHashes() {
  const TJson& m = entityField(FValues, KEY_MASTER);
  const std::string masterHash = MD5({"title", S(m, "title"), "note", Trim(S(m, "note"))});
  TJson* master = nullptr;
  TJson* slaves = nullptr;
  THashVector v{};
  if (!beginHashes(masterHash, master, slaves, v)) return;
  hashTitleRows(*slaves, v);
  // The similarity key is the master's content hash, before the fingerprint replaces it.
  finishHashes(*master, v, S(*master, "title"), {masterHash});
}
