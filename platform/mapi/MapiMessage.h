#pragma once
// A message and its attachments (see MapiSession.h for the handle rules).
// Property changes stay in the object until saveChanges; nothing is visible
// to anyone else before. A new message gets its entry id when it is first
// saved; saving stamps PR_LAST_MODIFICATION_TIME in whole milliseconds (UTC).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// saveChanges flags.
constexpr uint32_t KEEP_OPEN_READONLY = 0x1;
constexpr uint32_t KEEP_OPEN_READWRITE = 0x2;
constexpr uint32_t FORCE_SAVE = 0x4;

struct MessageCore;
struct AttachmentCore;
class MsgStore;
class Folder;
class Table;

// One attachment of an open message; its changes belong to the message and
// persist when the message is saved.
class Attachment {
 public:
  Attachment() = default;
  explicit operator bool() const { return core_ != nullptr; }
  int32_t number() const;  // PR_ATTACH_NUM
  bool hasProp(const PropDef& prop) const;
  PropValue getProp(const PropDef& prop) const;
  void setProp(const PropDef& prop, const PropValue& value);
  void deleteProp(const PropDef& prop);
  Bytes data() const;              // PR_ATTACH_DATA_BIN
  void setData(const Bytes& bytes);

 private:
  friend struct Access;
  std::shared_ptr<AttachmentCore> core_;
};

class Message {
 public:
  Message() = default;
  explicit operator bool() const { return core_ != nullptr; }

  bool isNew() const;                // never saved
  EntryId entryId() const;           // empty until first saved
  EntryId storeEntryId() const;
  EntryId parentEntryId() const;
  std::string messageClass() const;
  MsgStore store() const;
  Folder parentFolder() const;

  bool hasProp(const PropDef& prop) const;
  // The value with the property's stored type; absent gives PT_NULL. A string
  // property asked for as the other string type reads as that type.
  PropValue getProp(const PropDef& prop) const;
  std::string getString(const PropDef& prop) const;  // getProp(prop).asString()
  int32_t getInteger(const PropDef& prop) const { return getProp(prop).asInteger(); }
  bool getBoolean(const PropDef& prop) const { return getProp(prop).asBoolean(); }
  double getDouble(const PropDef& prop) const { return getProp(prop).asDouble(); }
  DateTime getDateTime(const PropDef& prop) const { return getProp(prop).asDateTime(); }
  Bytes getBinary(const PropDef& prop) const { return getProp(prop).asBinary(); }
  std::vector<std::string> getStrings(const PropDef& prop) const { return getProp(prop).asStrings(); }

  // Stores the value as the definition's type (converted by
  // PropValue::convertedTo; a text set on a multi-valued text is split into
  // lines). Computed properties (entry ids, PR_LAST_MODIFICATION_TIME) can
  // not be set: MAPI_E_NO_ACCESS.
  void setProp(const PropDef& prop, const PropValue& value);
  void setString(const PropDef& prop, const std::string& v) { setProp(prop, PropValue::ofString(v)); }
  void setInteger(const PropDef& prop, int32_t v) { setProp(prop, PropValue::ofLong(v)); }
  void setBoolean(const PropDef& prop, bool v) { setProp(prop, PropValue::ofBool(v)); }
  void setDouble(const PropDef& prop, double v) { setProp(prop, PropValue::ofDouble(v)); }
  void setDateTime(const PropDef& prop, DateTime v) { setProp(prop, PropValue::ofTime(v)); }
  void setBinary(const PropDef& prop, const Bytes& v) { setProp(prop, PropValue::ofBinary(v)); }
  void setStrings(const PropDef& prop, const std::vector<std::string>& v) {
    setProp(prop, PropValue::ofMultiString(v));
  }
  void deleteProp(const PropDef& prop);
  // Every property the message holds (named ones by their name), computed
  // ones included, in property-id order.
  std::vector<std::pair<PropDef, PropValue>> allProps() const;

  // The plain body (PR_BODY); "" when absent.
  std::string bodyText() const;
  // Replaces the body with plain text; drops the RTF and HTML forms.
  void setMessageText(const std::string& text);

  // Writes the changes. FORCE_SAVE overwrites a message another session has
  // saved since this one was opened; without it that gives
  // MAPI_E_OBJECT_CHANGED. A message deleted meanwhile gives
  // MAPI_E_OBJECT_DELETED.
  void saveChanges(uint32_t flags = KEEP_OPEN_READWRITE);

  // Attachments.
  Table attachmentTable() const;     // one row per attachment, PR_ATTACH_NUM column available
  Attachment createAttachment();
  Attachment openAttachment(int32_t number) const;
  void deleteAttachment(int32_t number);

  // Contact picture: stores JPEG bytes as the contact-photo attachment
  // (replacing any earlier one) and sets NPR_CONTACT_HASPICTURE. Anything but
  // JPEG data is MAPI_E_INVALID_PARAMETER.
  void loadContactPicture(const Bytes& jpeg);
  // The bytes of the contact-photo attachment; empty when there is none.
  Bytes saveContactPicture() const;

 private:
  friend struct Access;
  std::shared_ptr<MessageCore> core_;
};

namespace detail {
// Saves a message keeping the PR_CREATION_TIME and PR_LAST_MODIFICATION_TIME
// it holds (import of a description). Not for callers outside platform/mapi.
void saveKeepingTimes(Message& message);
}  // namespace detail

}  // namespace mapi
