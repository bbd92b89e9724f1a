#pragma once
// The tasks kind of the Outlook adapter: a task item read into a task entity
// (the task's fields in the master, one row per category) and such an entity
// written back. Start and due dates cross without a zone shift; the
// completion date and the reminder time cross as the PC's local time.

#include <memory>

#include "outlook/uSyncAdapterOutlookCustom.h"

class TSyncAdapterOutlookTask : public TSyncAdapterOutlookCustom {
 public:
  void setSyncType() override;
  void fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) override;
  std::unique_ptr<TSyncEntityCustom> convertMessage(mapi::Message& AItem) override;
  // A phone record's values ({"master","slaves"}) rewritten in place as a new
  // task item holds them once written and read back: the note's line ends,
  // the PC-local dates through the zone, a priority outside 0-2 as the
  // normal one a new item reads, the texts trimmed and one row per category.
  // Pure: reads nothing the load changes.
  void storedForm(TJson& AValues) const override;

 protected:
  const char* unitName() const override { return "uSyncAdapterOutlookTask"; }
};
