#include "outlook/uSyncAdapterOutlookNote.h"

#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityNote.h"

void TSyncAdapterOutlookNote::setSyncType() { FSyncType = stNote; }

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookNote::convertMessage(mapi::Message& AItem) {
  TJson master = TJson::object();
  master["title"] = AItem.getString(mapi::PR_SUBJECT);
  master["note"] = bodyFromOutlook(AItem);
  TJson document = {{KEY_VALUES, {{KEY_MASTER, std::move(master)}, {KEY_SLAVES, categoryRows(AItem)}}}};
  return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(document));
}

void TSyncAdapterOutlookNote::fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) {
  const TJson& master = entityField(AEntity.Values(), KEY_MASTER);
  AItem.setString(mapi::PR_SUBJECT, jsonStr(master, "title"));
  bodyToOutlook(AItem, jsonStr(master, "note"));
  applyCategoryRows(AItem, entityField(AEntity.Values(), KEY_SLAVES));
}
