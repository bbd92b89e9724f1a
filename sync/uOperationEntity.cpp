#include "sync/uOperationEntity.h"

void TOperationEntity::loadFromDocument(TJson document) {
  TEntityCustom::loadFromDocument(std::move(document));
  FFlag_committed = false;
}

int TOperationEntity::Operation() const {
  const TJson& master = entityField(FValues, KEY_MASTER);
  if (!master.is_object()) return -1;
  return jsonInt(master, KEY_MASTER_OPERATION);
}

void TOperationEntity::setOperation(int operation) {
  auto it = FValues.find(KEY_MASTER);
  if (it == FValues.end() || !it->is_object()) return;
  member(*it, KEY_MASTER_OPERATION) = operation;
}
