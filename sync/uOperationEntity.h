#pragma once
// One planned add, update or delete of a record on one side.

#include "sync/uEntityCustom.h"

class TOperationEntity : public TEntityCustom {
 public:
  using TEntityCustom::TEntityCustom;

  // Loads without computing fingerprints; the operation starts uncommitted.
  void loadFromDocument(TJson document) override;

  bool isCommitted() const { return FFlag_committed; }
  // A committed operation is only listed from then on: it is packed again.
  void setCommitted(bool committed);

  // Also keeps the operation code, which the review and result lists read.
  void pack() override;

  // "master_operation" of the master; -1 when there is no master object.
  int Operation() const;
  // Sets "master_operation"; does nothing without a master object.
  void setOperation(int operation);

 private:
  bool FFlag_committed = false;
  int FPackedOperation = -1;
};
