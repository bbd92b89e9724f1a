#include "outlook/uSyncAdapterOutlookNote.h"

#include "outlook/uOutlookStoredForm.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityNote.h"

namespace {

// A note master as a sticky note holds it once written and read back: a title
// (empty when the phone has none) and the text's line ends.
TJson formedNoteMaster(const TJson& AMaster) {
  TJson m = AMaster;
  if (!m.contains("title")) m["title"] = "";
  m["note"] = outlookform::storedBody(jsonStr(m, "note"));
  return m;
}

// The master the reader gives of a sticky note.
TJson readNoteMaster(const mapi::Message& AItem) {
  TJson master = TJson::object();
  master["title"] = AItem.getString(mapi::PR_SUBJECT);
  master["note"] = TSyncAdapterOutlookCustom::bodyFromOutlook(AItem);
  return master;
}

}  // namespace

void TSyncAdapterOutlookNote::setSyncType() { FSyncType = stNote; }

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookNote::convertMessage(mapi::Message& AItem) {
  return TEntityCustom::createFromDocument<TSyncEntityNote>(entityDocument(readNoteMaster(AItem), categoryRows(AItem)));
}

void TSyncAdapterOutlookNote::fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) {
  const TJson& master = entityField(AEntity.Values(), KEY_MASTER);
  // An update leaves alone a value the note already reads as the update's
  // value in stored form (a text's lone CRs and line ends stay the store's).
  const bool update = AEntity.Operation() == opUpdate;
  const TJson present = update ? readNoteMaster(AItem) : TJson();
  const TJson carried = update ? formedNoteMaster(master) : TJson();
  auto changes = [&](const char* key) { return !update || present[key] != carried[key]; };
  if (changes("title")) AItem.setString(mapi::PR_SUBJECT, jsonStr(master, "title"));
  if (changes("note")) bodyToOutlook(AItem, jsonStr(master, "note"));
  applyCategoryRows(AItem, entityField(AEntity.Values(), KEY_SLAVES));
}

void TSyncAdapterOutlookNote::storedForm(TJson& AValues) const {
  if (!AValues.is_object()) return;
  if (auto m = AValues.find(KEY_MASTER); m != AValues.end() && m->is_object()) {
    TJson formed = formedNoteMaster(*m);
    outlookform::rememberPhoneValues(*m, formed);
    *m = std::move(formed);
  }
  if (auto s = AValues.find(KEY_SLAVES); s != AValues.end()) outlookform::storedCategoryRows(*s);
}

void TSyncAdapterOutlookNote::keepPhoneValues(TJson& AUpdate, const TJson& APhone) const {
  outlookform::keepPhoneMaster(AUpdate, APhone, formedNoteMaster);
}
