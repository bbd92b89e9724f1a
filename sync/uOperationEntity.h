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

  // Sets "master_operation" of the master and "slave_operation" of each row
  // (objects only) to code.
  static void setOperationAll(TJson& values, int code);
  // The operation of code for a whole packed record (copied or taken), made
  // without parsing it: the codes are set when the values are parsed back.
  // masterIsObject: the record's "master" is an object.
  void copyPackedRecord(const TEntityCustom& record, int code, bool masterIsObject);
  void takePackedRecord(TEntityCustom& record, int code, bool masterIsObject);

  // "master_operation" of the master; -1 when there is no master object.
  int Operation() const;
  // Sets "master_operation"; does nothing without a master object.
  void setOperation(int operation);

 protected:
  bool applyPendingChanges(TJson& values, bool consume) const override;

 private:
  bool FFlag_committed = false;
  int FPackedOperation = -1;
  mutable int FPendingCode = 0;  // set on the rows when unpacked; 0: none
};
