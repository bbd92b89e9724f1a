#include "sync/uOperationEntity.h"

void TOperationEntity::loadFromDocument(TJson document) {
  TEntityCustom::loadFromDocument(std::move(document));
  FFlag_committed = false;
}

void TOperationEntity::setCommitted(bool committed) {
  FFlag_committed = committed;
  if (committed) pack();
}

void TOperationEntity::pack() {
  if (isPacked()) return;
  FPackedOperation = Operation();
  TEntityCustom::pack();
}

int TOperationEntity::Operation() const {
  if (isPacked()) return FPackedOperation;
  const TJson& master = entityField(Values(), KEY_MASTER);
  if (!master.is_object()) return -1;
  return jsonInt(master, KEY_MASTER_OPERATION);
}

void TOperationEntity::setOperation(int operation) {
  TJson& values = Values();
  auto it = values.find(KEY_MASTER);
  if (it == values.end() || !it->is_object()) return;
  member(*it, KEY_MASTER_OPERATION) = operation;
}
