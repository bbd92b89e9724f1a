#pragma once
// A loaded contact: fingerprinted by its data rows alone. Also the contact
// row vocabulary the whole program shares: the mimetypes, and which rows and
// columns a contact's Outlook item has no place for (phone-only data).

#include <array>
#include <string_view>

#include "sync/uSyncEntityCustom.h"

// Contact row mimetypes, in the order an Outlook contact lists its rows.
inline constexpr std::string_view MT_GROUP = "vnd.android.cursor.item/group_membership";
inline constexpr std::string_view MT_EMAIL = "vnd.android.cursor.item/email_v2";
inline constexpr std::string_view MT_EVENT = "vnd.android.cursor.item/contact_event";
inline constexpr std::string_view MT_IM = "vnd.android.cursor.item/im";
inline constexpr std::string_view MT_NICKNAME = "vnd.android.cursor.item/nickname";
inline constexpr std::string_view MT_NOTE = "vnd.android.cursor.item/note";
inline constexpr std::string_view MT_ORGANIZATION = "vnd.android.cursor.item/organization";
inline constexpr std::string_view MT_PHONE = "vnd.android.cursor.item/phone_v2";
inline constexpr std::string_view MT_PHOTO = "vnd.android.cursor.item/photo";
inline constexpr std::string_view MT_NAME = "vnd.android.cursor.item/name";
inline constexpr std::string_view MT_POSTAL = "vnd.android.cursor.item/postal-address_v2";
inline constexpr std::string_view MT_WEBSITE = "vnd.android.cursor.item/website";
inline constexpr std::array<std::string_view, 12> CONTACT_MIMETYPES = {
    MT_GROUP, MT_EMAIL, MT_EVENT, MT_IM, MT_NICKNAME, MT_NOTE, MT_ORGANIZATION, MT_PHONE, MT_PHOTO, MT_NAME, MT_POSTAL,
    MT_WEBSITE};

// Whether an Outlook contact has a place for the row: a category without line
// breaks, an e-mail of slot 1-3, a birthday or anniversary with a full date,
// a telephone type (and slot) with an Outlook property, a note that is not
// blank, and the single-valued kinds. Rows of unknown mimetypes: false.
bool contactRowOutlookCanHold(const TJson& row);

class TSyncEntityContact : public TSyncEntityCustom {
 public:
  using TSyncEntityCustom::TSyncEntityCustom;

  void computeHashes() override;
  const char* unitName() const override { return "uSyncEntityContact"; }

  // The base comparison; when this record is the phone's (its master carries
  // the phone's "_id") the update never deletes a row Outlook cannot hold nor
  // a second row for one Outlook slot. (What an updated row keeps of the
  // phone's own values is the Outlook adapter's keepPhoneValues.)
  std::unique_ptr<TOperationEntity> compareEntity(TSyncEntityCustom& source) override;
};
