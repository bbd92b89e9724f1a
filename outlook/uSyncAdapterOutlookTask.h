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
  // An update toward the phone keeps the phone's own master values wherever
  // they give, in the stored form, what the item holds (CR LF or a lone CR in
  // the text, a priority outside 0-2, the companies' line ends, a date the
  // zone moves, a key the phone lacks), so only what the Outlook user changed
  // reaches the phone.
  void keepPhoneValues(TJson& AUpdate, const TJson& APhone) const override;

 protected:
  const char* unitName() const override { return "uSyncAdapterOutlookTask"; }

 private:
  // The master the reader gives of an item.
  static TJson readMaster(const mapi::Message& AItem);
};
