// Entities from JSON, of every kind: a text loads or is refused with
// EEntityError; what loads exports to a text that loads to the same
// fingerprint and similarity keys.
#include "fuzz/FuzzTarget.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

template <class T>
void roundTrip(std::string_view json) {
  std::unique_ptr<T> e;
  try {
    e = TEntityCustom::create<T>(json);
  } catch (const EEntityError&) {
    return;
  }
  const std::string exported = e->exportAsJSON();
  auto again = TEntityCustom::create<T>(exported);
  fuzz::check(again->Hash() == e->Hash(), "same fingerprint after a reload");
  fuzz::check(again->HashSimilar().hashes() == e->HashSimilar().hashes(), "same similarity keys after a reload");
  e->isDeleted();
  e->SyncIdOutlook();
  e->SyncIdAndroid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json = fuzz::text(data, size);
  roundTrip<TSyncEntityContact>(json);
  roundTrip<TSyncEntityCalendar>(json);
  roundTrip<TSyncEntityTask>(json);
  roundTrip<TSyncEntityNote>(json);
  return 0;
}
