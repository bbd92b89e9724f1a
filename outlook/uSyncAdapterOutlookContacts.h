#pragma once
// The contacts kind of the Outlook adapter: an Outlook contact item read into
// a contact entity of phone-style data rows (one row per datum, categories
// first, the website last), those rows written back into an item (a writer
// and a remover per mimetype), and the contact's display name, initials and
// file-as text rebuilt from its name parts after every write.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outlook/uSyncAdapterOutlookCustom.h"

// The name parts of a contact item.
struct TContactNameParts {
  std::string prefix, given, middle, surname, generation, company;
};

// What the rebuild writes.
struct TContactNames {
  std::string displayName;
  std::string initials;
  std::string fileAs;
};

// Outlook's contact settings: the file-as order and the name style ("H"
// puts the surname first in the display name).
struct TContactNameSettings {
  static constexpr int kDefaultFileAsOrder = 32791;
  int fileAsOrder = kDefaultFileAsOrder;
  std::string nameParserStyle = "E";

  // From the user settings of the store root (the Outlook version's contact
  // key); the defaults for a missing key and for a missing or mistyped value.
  static TContactNameSettings read(const std::filesystem::path& AMapiRoot);
};

// The display name, initials and file-as text of the parts under the
// settings. Pure: no store access.
TContactNames composeContactNames(const TContactNameParts& AParts, int AFileAsOrder, const std::string& AStyle);

// The stored form of a phone contact's "Values" (see TSyncAdapterCustom::
// storedForm): what the writer keeps of its rows, as the reader gives them
// back. Rows with no place in the item go; of several rows written to one
// place the last (the one the writer keeps) stays, with its phone row id; an
// e-mail or home or work number row without a slot gets the slot the writer
// gives it; the master keeps only "_id", "_sync_id" and "deleted" (and,
// among its own values, the postal rows it left out for holding no address
// part). An e-mail's label that only repeats an address (none, its own, or
// another address alone) stands for the row's address, as the reader reads
// such a display name. Rows come in the reader's order. Pure and thread-safe.
void contactStoredForm(TJson& AValues);
// The update rule beside it (see TSyncAdapterCustom::keepPhoneValues): each
// updated row keeps the phone's own values (phonetic names, a neighbourhood,
// an e-mail's type and label, columns the store has no place for) wherever
// they give, in the stored form, the values the Outlook item holds; never a
// value the phone derives from the row's others. An address for a place whose
// postal row the phone holds empty fills that row. Where Outlook's e-mail
// holds no name of its own, the phone's label follows the address: one that
// names nothing or the new address stays, any other goes.
void contactKeepPhoneValues(TJson& AUpdate, const TJson& APhone);
// The rule for an update of the item from the phone's record: a place whose
// postal row the phone holds empty (as the earlier releases left it for an
// address Outlook holds as its full text only) removes nothing from the item.
void contactKeepOutlookValues(TJson& AUpdate, const TJson& APhone);
// The columns of a row of this mimetype that the phone computes from the
// row's other values; an update never gives the phone's own back beside the
// values they derive from.
std::span<const std::string_view> contactDerivedColumns(std::string_view AMimetype);

class TSyncAdapterOutlookContacts : public TSyncAdapterOutlookCustom {
 public:
  void setSyncType() override;
  void storedForm(TJson& AValues) const override;
  void keepPhoneValues(TJson& AUpdate, const TJson& APhone) const override;
  void keepOutlookValues(TJson& AUpdate, const TJson& APhone) const override;
  // An e-mail row whose label is another address on its own (the phone's
  // app changes the address alone) gets its own address as the label, as
  // Outlook's display name follows it.
  std::unique_ptr<TOperationEntity> phoneLeftovers(const TSyncEntityCustom& APhone) const override;
  void fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) override;
  std::unique_ptr<TSyncEntityCustom> convertMessage(mapi::Message& AItem) override;

  // Rebuilds the derived names of the item from its name parts.
  void recomposeContactNames(mapi::Message& AItem);

 protected:
  const char* unitName() const override { return "uSyncAdapterOutlookContacts"; }
  void beginCommitPass() override { FNameSettings.reset(); }

 private:
  // The photo-hash property of the run's connection.
  mapi::PropDef photoHashProp() const;
  // APlace: where the row lands (e-mail and telephone rows go by it).
  void writeContactRow(mapi::Message& AItem, const TJson& ARow, int APlace);
  void removeContactRow(mapi::Message& AItem, const TJson& ARow);
  const TContactNameSettings& nameSettings();

  // Read once per commit pass.
  std::optional<TContactNameSettings> FNameSettings;
};
