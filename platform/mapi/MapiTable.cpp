#include "platform/mapi/MapiTable.h"

#include <tuple>

#include "platform/mapi/MapiCore.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiRestriction.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using namespace detail;

namespace {

bool sameColumn(const PropDef& a, const PropDef& b) {
  if (a.isNamed() || b.isNamed()) return a.nameId == b.nameId;
  return propId(a.tag) == propId(b.tag);
}

std::vector<PropDef> defaultColumns(TableKind k) {
  switch (k) {
    case TableKind::Contents: return {PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT, PR_LAST_MODIFICATION_TIME};
    case TableKind::Hierarchy: return {PR_ENTRYID, PR_DISPLAY_NAME, PR_FOLDER_TYPE, PR_CONTAINER_CLASS};
    case TableKind::Stores: return {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE};
    case TableKind::Attachments: return {PR_ATTACH_NUM, PR_ATTACHMENT_CONTACTPHOTO, PR_ATTACH_FILENAME};
  }
  return {};
}

struct RowSink {
  TableCore& t;
  std::vector<std::optional<uint16_t>> colIds;
  std::optional<RNode> tree;

  std::vector<bool> repeated;  // a column whose property an earlier column also shows

  void prepare() {
    repeated.assign(colIds.size(), false);
    for (size_t i = 0; i < colIds.size(); ++i)
      for (size_t k = i + 1; k < colIds.size(); ++k)
        if (colIds[i] && colIds[k] == colIds[i]) repeated[i] = true;
  }

  // The row map is a temporary: its values move into the table. A row whose
  // stored properties cannot be read is always taken: the restriction cannot
  // judge it, and leaving it out would make the item look deleted.
  void offer(PropMap& row, bool unreadable = false) {
    if (!unreadable && tree && !evaluate(*tree, row)) return;
    std::vector<PropValue> out(colIds.size());
    for (size_t i = 0; i < colIds.size(); ++i) {
      if (!colIds[i]) continue;
      auto it = row.find(*colIds[i]);
      if (it == row.end()) continue;
      PropType want = t.cols[i].type();
      if (repeated[i] || (want != PT_UNSPECIFIED && want != it->second.type))
        out[i] = asRequested(it->second, want);
      else
        out[i] = std::move(it->second);
    }
    t.rows.push_back(std::move(out));
  }
};

void collectFolders(Db& db, int64_t parent, bool recursive, std::vector<std::tuple<int64_t, int64_t, std::string>>& out) {
  std::vector<std::tuple<int64_t, int64_t, std::string>> level;
  {
    auto& st = db.prepare("SELECT id, parent_id, props FROM folders WHERE parent_id = ? ORDER BY id");
    base::StmtReset guard(st);
    st.bind(1, parent);
    while (st.step()) level.emplace_back(st.colInt(0), st.colInt(1), st.colBlob(2));
  }
  for (auto& f : level) {
    int64_t id = std::get<0>(f);
    out.push_back(std::move(f));
    if (recursive) collectFolders(db, id, true, out);
  }
}

}  // namespace

void Table::addColumn(const PropDef& prop) { Access::core(*this)->cols.push_back(prop); }
void Table::setColumns(const std::vector<PropDef>& props) { Access::core(*this)->cols = props; }
void Table::filter(const Restriction& restriction) { Access::core(*this)->filter = restriction; }
bool Table::isOpen() const { return Access::core(*this)->open; }

void Table::open() {
  const auto& t = Access::core(*this);
  SessionCore& s = *t->s;
  t->rows.clear();
  t->cur = 0;
  t->open = false;
  // Rows are read after the columns and the restriction resolve: names
  // missing before may have been created by another session meanwhile.
  s.missingNamed.clear();
  if (t->cols.empty()) t->cols = defaultColumns(t->kind);
  RowSink sink{*t, {}, std::nullopt, {}};
  for (const auto& c : t->cols) sink.colIds.push_back(s.resolve(c, false));
  if (t->filter) sink.tree = resolveTree(s, *t->filter);
  sink.prepare();

  switch (t->kind) {
    case TableKind::Contents: {
      Db& db = s.database();
      {
        auto& fst = db.prepare("SELECT fault FROM folders WHERE id = ?");
        base::StmtReset fguard(fst);
        fst.bind(1, t->folderId);
        if (fst.step() && (fst.colInt(0) & FAULT_CONTENTS))
          throw MapiError(MAPI_E_CALL_FAILED, "the contents table of the folder cannot be opened");
      }
      auto& st = db.prepare(
          "SELECT id, props, attachments IS NOT NULL AND length(attachments) > 4 FROM messages "
          "WHERE folder_id = ? ORDER BY id");
      base::StmtReset guard(st);
      st.bind(1, t->folderId);
      while (st.step()) {
        // A damaged message shows only what the store computes (its entry id
        // among them); opening it then names the damage.
        PropMap row;
        bool unreadable = false;
        try {
          row = detail::decodeProps(st.colBlobView(1));
        } catch (const MapiError& e) {
          if (e.code() != MAPI_E_CORRUPT_DATA) throw;
          row.clear();
          unreadable = true;
        }
        addMessageComputed(row, t->storeUid, t->folderId, st.colInt(0), st.colInt(2) != 0);
        sink.offer(row, unreadable);
      }
      break;
    }
    case TableKind::Hierarchy: {
      Db& db = s.database();
      std::vector<std::tuple<int64_t, int64_t, std::string>> folders;
      collectFolders(db, t->folderId, t->recursive, folders);
      for (const auto& [id, parent, blob] : folders) {
        PropMap row = detail::decodeProps(blob);
        addFolderComputed(db, row, t->storeId, t->storeUid, id, parent);
        sink.offer(row);
      }
      break;
    }
    case TableKind::Stores: {
      Db& db = s.database();
      std::vector<StoreCore> stores;
      {
        auto& st = db.prepare("SELECT id, uid, name, is_default, props FROM stores ORDER BY id");
        base::StmtReset guard(st);
        while (st.step()) {
          StoreCore c;
          c.id = st.colInt(0);
          c.uid = st.colBlob(1);
          c.name = st.colText(2);
          c.isDefault = st.colInt(3) != 0;
          c.props = detail::decodeProps(st.colBlob(4));
          stores.push_back(std::move(c));
        }
      }
      for (const auto& c : stores) {
        PropMap row = c.props;
        addStoreComputed(db, row, c);
        sink.offer(row);
      }
      break;
    }
    case TableKind::Attachments: {
      for (const auto& a : t->msg->atts) {
        PropMap row = a.props;
        row[propId(PR_ATTACH_NUM)] = PropValue::ofLong(a.num);
        auto* d = findProp(a.props, propId(PR_ATTACH_DATA_BIN));
        row[propId(PR_ATTACH_SIZE)] = PropValue::ofLong(d ? static_cast<int32_t>(d->s.size()) : 0);
        sink.offer(row);
      }
      break;
    }
  }
  t->open = true;
}

void Table::close() {
  const auto& t = Access::core(*this);
  t->open = false;
  t->rows.clear();
  t->cur = 0;
}

static const TableCore& openTable(const std::shared_ptr<TableCore>& t) {
  if (!t->open) throw MapiError(MAPI_E_NOT_INITIALIZED, "the table is not open");
  return *t;
}

int Table::rowCount() const { return static_cast<int>(openTable(Access::core(*this)).rows.size()); }
void Table::first() {
  openTable(Access::core(*this));
  Access::core(*this)->cur = 0;
}
void Table::next() {
  const auto& t = Access::core(*this);
  openTable(t);
  if (t->cur < t->rows.size()) ++t->cur;
}
bool Table::eof() const {
  const auto& t = Access::core(*this);
  return !t->open || t->cur >= t->rows.size();
}

PropValue Table::field(const PropDef& prop) const {
  const auto& t = Access::core(*this);
  openTable(t);
  if (t->cur >= t->rows.size()) throw MapiError(MAPI_E_NOT_FOUND, "the table has no current row");
  for (size_t i = 0; i < t->cols.size(); ++i)
    if (sameColumn(t->cols[i], prop)) return asRequested(t->rows[t->cur][i], prop.type());
  throw MapiError(MAPI_E_NOT_FOUND, "column " + propKey(prop) + " is not in the table");
}

}  // namespace mapi
