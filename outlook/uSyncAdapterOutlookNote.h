#pragma once
// The notes kind of the Outlook adapter: a sticky note's subject, body and
// categories, read into a note entity and written back. Colour, size and
// position of the note are left alone.

#include <memory>

#include "outlook/uSyncAdapterOutlookCustom.h"

class TSyncAdapterOutlookNote : public TSyncAdapterOutlookCustom {
 public:
  void setSyncType() override;
  void fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) override;
  std::unique_ptr<TSyncEntityCustom> convertMessage(mapi::Message& AItem) override;
  // A phone record's values rewritten in place as a sticky note holds them
  // once written and read back: the text's line ends and one row per
  // category.
  void storedForm(TJson& AValues) const override;
  // An update toward the phone keeps the phone's own master values wherever
  // they give, in the stored form, what the item holds (CR LF or a lone CR in
  // the text), so only what the Outlook user changed reaches the phone.
  void keepPhoneValues(TJson& AUpdate, const TJson& APhone) const override;

 protected:
  const char* unitName() const override { return "uSyncAdapterOutlookNote"; }
};
