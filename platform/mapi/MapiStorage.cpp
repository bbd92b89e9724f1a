#include "platform/mapi/MapiStorage.h"

#include <algorithm>
#include <cstring>

#include "platform/mapi/MapiTags.h"

namespace mapi::detail {

// ---------------------------------------------------------------- blob codec

namespace {

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putI64(std::string& out, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
void putF64(std::string& out, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  putI64(out, static_cast<int64_t>(u));
}
void putBytes(std::string& out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

struct Reader {
  std::string_view in;
  size_t pos = 0;
  [[noreturn]] static void bad() { throw MapiError(MAPI_E_CORRUPT_DATA, "damaged property data"); }
  void need(size_t n) const {
    if (in.size() - pos < n) bad();
  }
  uint32_t u32() {
    need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return v;
  }
  uint16_t u16() {
    need(2);
    uint16_t v = uint16_t(static_cast<unsigned char>(in[pos]) | (static_cast<unsigned char>(in[pos + 1]) << 8));
    pos += 2;
    return v;
  }
  int64_t i64() {
    need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return static_cast<int64_t>(v);
  }
  double f64() {
    uint64_t u = static_cast<uint64_t>(i64());
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  std::string bytes() {
    uint32_t n = u32();
    need(n);
    std::string s(in.substr(pos, n));
    pos += n;
    return s;
  }
  uint32_t count(size_t minEach) {
    uint32_t n = u32();
    if (minEach && n > (in.size() - pos) / minEach) bad();
    return n;
  }
};

enum class Shape { Int, Float, Bytes, MvBytes, MvInt, MvFloat, Unsupported };

Shape shapeOf(PropType t) {
  switch (t) {
    case PT_SHORT:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_CURRENCY:
    case PT_ERROR:
    case PT_SYSTIME:
      return Shape::Int;
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME:
      return Shape::Float;
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_CLSID:
      return Shape::Bytes;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
      return Shape::MvBytes;
    case PT_MV_SHORT:
    case PT_MV_LONG:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
      return Shape::MvInt;
    case PT_MV_DOUBLE:
      return Shape::MvFloat;
    default:
      return Shape::Unsupported;
  }
}

void encodeValue(std::string& out, const PropValue& v) {
  switch (shapeOf(v.type)) {
    case Shape::Int: putI64(out, v.i); break;
    case Shape::Float: putF64(out, v.d); break;
    case Shape::Bytes: putBytes(out, v.s); break;
    case Shape::MvBytes:
      putU32(out, static_cast<uint32_t>(v.mvs.size()));
      for (const auto& s : v.mvs) putBytes(out, s);
      break;
    case Shape::MvInt:
      putU32(out, static_cast<uint32_t>(v.mvi.size()));
      for (auto x : v.mvi) putI64(out, x);
      break;
    case Shape::MvFloat:
      putU32(out, static_cast<uint32_t>(v.mvd.size()));
      for (auto x : v.mvd) putF64(out, x);
      break;
    case Shape::Unsupported:
      throw MapiError(MAPI_E_INVALID_TYPE, "property type " + propTypeName(v.type) + " cannot be stored");
  }
}

PropValue decodeValue(Reader& r, PropType t) {
  PropValue v;
  v.type = t;
  switch (shapeOf(t)) {
    case Shape::Int: v.i = r.i64(); break;
    case Shape::Float: v.d = r.f64(); break;
    case Shape::Bytes: v.s = r.bytes(); break;
    case Shape::MvBytes: {
      uint32_t n = r.count(4);
      v.mvs.reserve(n);
      for (uint32_t i = 0; i < n; ++i) v.mvs.push_back(r.bytes());
      break;
    }
    case Shape::MvInt: {
      uint32_t n = r.count(8);
      for (uint32_t i = 0; i < n; ++i) v.mvi.push_back(r.i64());
      break;
    }
    case Shape::MvFloat: {
      uint32_t n = r.count(8);
      for (uint32_t i = 0; i < n; ++i) v.mvd.push_back(r.f64());
      break;
    }
    case Shape::Unsupported: Reader::bad();
  }
  return v;
}

void encodeMap(std::string& out, const PropMap& props) {
  putU32(out, static_cast<uint32_t>(props.size()));
  for (const auto& [id, v] : props) {
    putU32(out, propTag(id, v.type));
    encodeValue(out, v);
  }
}

PropMap decodeMap(Reader& r) {
  PropMap props;
  uint32_t n = r.count(4);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t tag = r.u32();
    props[propId(tag)] = decodeValue(r, propTypeOf(tag));
  }
  return props;
}

}  // namespace

std::string encodeProps(const PropMap& props) {
  std::string out;
  encodeMap(out, props);
  return out;
}

PropMap decodeProps(std::string_view blob) {
  Reader r{blob};
  PropMap m = decodeMap(r);
  if (r.pos != blob.size()) Reader::bad();
  return m;
}

std::string encodeAttachments(const std::vector<AttachmentRec>& list) {
  std::string out;
  putU32(out, static_cast<uint32_t>(list.size()));
  for (const auto& a : list) {
    putU32(out, static_cast<uint32_t>(a.num));
    encodeMap(out, a.props);
  }
  return out;
}

std::vector<AttachmentRec> decodeAttachments(std::string_view blob) {
  std::vector<AttachmentRec> out;
  if (blob.empty()) return out;
  Reader r{blob};
  uint32_t n = r.count(8);
  for (uint32_t i = 0; i < n; ++i) {
    AttachmentRec a;
    a.num = static_cast<int32_t>(r.u32());
    a.props = decodeMap(r);
    out.push_back(std::move(a));
  }
  if (r.pos != blob.size()) Reader::bad();
  return out;
}

// ---------------------------------------------------------------- entry ids

namespace {
// Identifies this stand-in as the store provider in store entry ids.
const char kProviderUid[16] = {'\x54', '\x41', '\x52', '\x56', '\x49', '\x4F', '\x2D', '\x4D',
                               '\x41', '\x50', '\x49', '\x2D', '\x53', '\x54', '\x4F', '\x52'};
}  // namespace

EntryId storeEntryId(std::string_view storeUid) {
  EntryId id(4, '\0');
  id.append(kProviderUid, 16);
  id.append(storeUid);
  return id;
}

EntryId objectEntryId(std::string_view storeUid, int64_t rowId, uint32_t nidType) {
  EntryId id(4, '\0');
  id.append(storeUid);
  uint32_t nid = static_cast<uint32_t>(rowId << 5) | nidType;
  putU32(id, nid);
  return id;
}

std::optional<std::string> parseStoreEntryId(std::string_view id) {
  if (id.size() != 36 || std::memcmp(id.data() + 4, kProviderUid, 16) != 0) return std::nullopt;
  return std::string(id.substr(20, 16));
}

std::optional<ObjectRef> parseObjectEntryId(std::string_view id) {
  if (id.size() != 24) return std::nullopt;
  Reader r{id.substr(20)};
  uint32_t nid = r.u32();
  ObjectRef ref;
  ref.storeUid = std::string(id.substr(4, 16));
  ref.nidType = nid & 0x1F;
  ref.rowId = nid >> 5;
  if (ref.nidType != NID_FOLDER && ref.nidType != NID_MESSAGE) return std::nullopt;
  return ref;
}

// ---------------------------------------------------------------- schema

namespace {

// SQLite's failures as the store's callers know them: busy or locked is a
// failed call, damage is corrupt data, the disk's refusals are disk errors.
[[noreturn]] void throwAsMapiError(const base::SqliteError& e) {
  const int rc = e.primaryCode();
  if (e.op() == base::SqliteError::Op::Exec)
    throw MapiError(rc == SQLITE_BUSY ? MAPI_E_CALL_FAILED : MAPI_E_DISK_ERROR,
                    "[" + e.sql() + "] failed: " + e.message());
  std::string what = e.op() == base::SqliteError::Op::Prepare ? "prepare [" + e.sql() + "]"
                     : e.op() == base::SqliteError::Op::Step  ? "step [" + e.sql() + "]"
                                                              : std::string("bind");
  uint32_t code = (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? MAPI_E_CALL_FAILED
                  : (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) ? MAPI_E_CORRUPT_DATA
                  : (rc == SQLITE_IOERR || rc == SQLITE_FULL || rc == SQLITE_CANTOPEN ||
                     rc == SQLITE_READONLY)
                      ? MAPI_E_DISK_ERROR
                      : MAPI_E_CALL_FAILED;
  throw MapiError(code, what + " failed: " + e.message() + " (sqlite " + std::to_string(rc) + ")");
}

}  // namespace

std::unique_ptr<Db> openProfileDb(const std::filesystem::path& file, bool create) {
  std::error_code ec;
  if (!create && !std::filesystem::exists(file, ec))
    throw MapiError(MAPI_E_NOT_FOUND, "store file [" + file.string() + "] does not exist");
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  std::unique_ptr<Db> db;
  try {
    db = std::make_unique<Db>(file, flags);
  } catch (const base::SqliteError& e) {
    throw MapiError(MAPI_E_DISK_ERROR, "cannot open store file [" + file.string() + "]: " + e.message());
  }
  db->setErrorHandler(throwAsMapiError);
  db->setBusyTimeout(10000);
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=NORMAL");
  if (create) {
    db->exec(
        "CREATE TABLE IF NOT EXISTS stores(id INTEGER PRIMARY KEY AUTOINCREMENT, uid BLOB NOT NULL "
        "UNIQUE, name TEXT NOT NULL, is_default INTEGER NOT NULL, fault INTEGER NOT NULL DEFAULT 0, "
        "props BLOB NOT NULL);"
        "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER "
        "NOT NULL, parent_id INTEGER, fault INTEGER NOT NULL DEFAULT 0, props BLOB NOT NULL);"
        "CREATE INDEX IF NOT EXISTS folders_parent ON folders(parent_id, id);"
        "CREATE TABLE IF NOT EXISTS special(store_id INTEGER NOT NULL, code INTEGER NOT NULL, "
        "folder_id INTEGER NOT NULL, PRIMARY KEY(store_id, code));"
        "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER "
        "NOT NULL, folder_id INTEGER NOT NULL, version INTEGER NOT NULL, fault INTEGER NOT NULL "
        "DEFAULT 0, props BLOB NOT NULL, attachments BLOB);"
        "CREATE INDEX IF NOT EXISTS messages_folder ON messages(folder_id, id);"
        "CREATE TABLE IF NOT EXISTS named(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER "
        "NOT NULL, lid INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(guid, kind, lid, name));");
  }
  return db;
}

}  // namespace mapi::detail

namespace mapi::detail {

int64_t insertFolder(Db& db, int64_t storeId, std::optional<int64_t> parentId, const std::string& name,
                     const std::string& containerClass, int32_t folderType) {
  PropMap props;
  props[propId(PR_DISPLAY_NAME)] = PropValue::ofString(name);
  if (!containerClass.empty()) props[propId(PR_CONTAINER_CLASS)] = PropValue::ofString(containerClass);
  props[propId(PR_FOLDER_TYPE)] = PropValue::ofLong(folderType);
  auto& st = db.prepare("INSERT INTO folders(store_id, parent_id, fault, props) VALUES(?, ?, 0, ?)");
  st.bind(1, storeId);
  if (parentId)
    st.bind(2, *parentId);
  else
    st.bindNull(2);
  st.bindBlob(3, encodeProps(props));
  st.run();
  int64_t id = db.lastInsertId();
  if (id >= (int64_t(1) << 27)) throw MapiError(MAPI_E_CALL_FAILED, "the store is full");
  return id;
}

void bindNamedId(Db::Stmt& st, int first, const NamedId& n) {
  st.bindBlob(first, std::string_view(reinterpret_cast<const char*>(n.guid.b), 16));
  st.bind(first + 1, n.isString ? 1 : 0);
  st.bind(first + 2, n.isString ? 0 : n.lid);
  st.bindText(first + 3, n.isString ? n.name : std::string());
}

NamedId readNamedId(const Db::Stmt& st, int first) {
  NamedId n;
  std::string g = st.colBlob(first);
  if (g.size() == 16) std::copy(g.begin(), g.end(), reinterpret_cast<char*>(n.guid.b));
  n.isString = st.colInt(first + 1) != 0;
  n.lid = static_cast<uint32_t>(st.colInt(first + 2));
  n.name = st.colText(first + 3);
  return n;
}

}  // namespace mapi::detail
