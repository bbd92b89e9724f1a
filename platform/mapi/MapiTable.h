#pragma once
// The table handle of the session layer (see MapiSession.h for the rules
// every handle follows).

#include <memory>
#include <vector>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

struct TableCore;

// A table of rows: a folder's contents or hierarchy, the session's stores, a
// message's attachments. Columns and the restriction are set before open();
// the restriction is evaluated per row. Reading a field that is not a column
// gives MAPI_E_NOT_FOUND; an absent property in a row reads as PT_NULL. A
// message whose stored properties are damaged is listed whatever the
// restriction, with only the columns the store computes (PR_ENTRYID among
// them); opening it gives MAPI_E_CORRUPT_DATA naming its entry id.
class Table {
 public:
  Table() = default;
  explicit operator bool() const { return core_ != nullptr; }

  void addColumn(const PropDef& prop);
  void setColumns(const std::vector<PropDef>& props);
  void filter(const Restriction& restriction);  // replaces the previous one
  void open();
  void close();
  bool isOpen() const;
  int rowCount() const;
  void first();
  void next();
  bool eof() const;
  PropValue field(const PropDef& prop) const;
  std::string fieldAsString(const PropDef& prop) const { return field(prop).asString(); }
  int32_t fieldAsInteger(const PropDef& prop) const { return field(prop).asInteger(); }
  bool fieldAsBoolean(const PropDef& prop) const { return field(prop).asBoolean(); }
  DateTime fieldAsDateTime(const PropDef& prop) const { return field(prop).asDateTime(); }
  Bytes fieldAsBinary(const PropDef& prop) const { return field(prop).asBinary(); }

 private:
  friend struct Access;
  std::shared_ptr<TableCore> core_;
};

}  // namespace mapi
