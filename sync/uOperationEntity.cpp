/*
 * Keeps a planned change whose operation code sits on the master (master_operation) and on each
 * slave row (slave_operation). While the entity is packed, FPackedOperation answers Operation
 * without unpacking. FPendingCode holds a code for every row that applyPendingChanges writes in
 * once the values are parsed back. Loading clears the pending code and the committed flag, and
 * committing packs the entity.
 */
#include "sync/uOperationEntity.h"

namespace {

// Sets one member of an object. A copied object holds no spare room, and
// growing it by one key would double its storage: make room for one more.
void setCode(TJson& obj, std::string_view key, int code) {
  // Reserve only when the key is new and storage is full: with 3 members and capacity 3 this
  // reserves 4, where plain growth would double to 6.
  if (obj.size() == obj.get_ref<TJson::object_t&>().capacity() && obj.find(key) == obj.end())
    entityReserve(obj, obj.size() + 1);
  member(obj, key) = code;
}

}  // namespace

void TOperationEntity::loadFromDocument(TJson document) {
  FPendingCode = 0;
  TEntityCustom::loadFromDocument(std::move(document));
  FFlag_committed = false;
}

void TOperationEntity::setOperationAll(TJson& values, int code) {
  auto m = values.find(KEY_MASTER);
  if (m != values.end() && m->is_object()) setCode(*m, KEY_MASTER_OPERATION, code);
  auto s = values.find(KEY_SLAVES);
  if (s == values.end() || !s->is_array()) return;
  for (auto& row : *s) {
    if (row.is_object()) setCode(row, KEY_SLAVE_OPERATION, code);
  }
}

void TOperationEntity::copyPackedRecord(const TEntityCustom& record, int code, bool masterIsObject) {
  copyPackedValues(record);
  FPendingCode = code;
  // -1 matches what Operation returns for a master that is not an object, so the packed answer
  // equals the unpacked one.
  FPackedOperation = masterIsObject ? code : -1;
}

void TOperationEntity::takePackedRecord(TEntityCustom& record, int code, bool masterIsObject) {
  takePackedValues(record);
  FPendingCode = code;
  FPackedOperation = masterIsObject ? code : -1;
}

bool TOperationEntity::applyPendingChanges(TJson& values, bool consume) const {
  // Zero means nothing is pending. Without consume the code stays, so every later unpack writes it
  // again.
  if (FPendingCode == 0) return false;
  setOperationAll(values, FPendingCode);
  if (consume) FPendingCode = 0;
  return true;
}

void TOperationEntity::setCommitted(bool committed) {
  FFlag_committed = committed;
  if (committed) pack();
}

void TOperationEntity::pack() {
  if (isPacked()) return;
  // The code must be read before packing, while the tree is still valid, because Operation reads
  // FPackedOperation once packed.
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
  // The non-const Values unpacks for writing, which drops the packed copy so the new code is not
  // lost.
  TJson& values = Values();
  auto it = values.find(KEY_MASTER);
  if (it == values.end() || !it->is_object()) return;
  member(*it, KEY_MASTER_OPERATION) = operation;
}
