#include "outlook/uSyncAdapterOutlookNote.h"

#include "outlook/uOutlookStoredForm.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityNote.h"

void TSyncAdapterOutlookNote::setSyncType() { FSyncType = stNote; }

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookNote::convertMessage(mapi::Message& AItem) {
  TJson master = TJson::object();
  master["title"] = AItem.getString(mapi::PR_SUBJECT);
  master["note"] = bodyFromOutlook(AItem);
  return TEntityCustom::createFromDocument<TSyncEntityNote>(entityDocument(std::move(master), categoryRows(AItem)));
}

void TSyncAdapterOutlookNote::fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) {
  const TJson& master = entityField(AEntity.Values(), KEY_MASTER);
  AItem.setString(mapi::PR_SUBJECT, jsonStr(master, "title"));
  bodyToOutlook(AItem, jsonStr(master, "note"));
  applyCategoryRows(AItem, entityField(AEntity.Values(), KEY_SLAVES));
}

namespace {

// A note master as a sticky note holds it once written and read back: a title
// (empty when the phone has none) and the text's line ends.
TJson formedNoteMaster(const TJson& AMaster) {
  TJson m = AMaster;
  if (!m.contains("title")) m["title"] = "";
  m["note"] = outlookform::storedBody(jsonStr(m, "note"));
  return m;
}

}  // namespace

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
