#include "sync/uSyncEntityCustom.h"

#include <cstdio>

#include "core/uGlobalUtils.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isTrue(const TJson& row, std::string_view k) { return jsonAsBool(entityField(row, k)); }

// The piece with each separator and escape it holds preceded by the escape.
void appendEscaped(std::string& text, std::string_view piece) {
  static constexpr char special[] = {HASH_PIECE_SEPARATOR, HASH_PIECE_ESCAPE};
  for (;;) {
    const size_t at = piece.find_first_of(std::string_view(special, sizeof special));
    if (at == std::string_view::npos) break;
    text.append(piece.substr(0, at));
    text += HASH_PIECE_ESCAPE;
    text += piece[at];
    piece.remove_prefix(at + 1);
  }
  text.append(piece);
}

template <class Pieces>
std::string joinedMD5(const Pieces& pieces) {
  if (pieces.size() == 1) return TGlobalUtils::hashMD5(std::string_view(*pieces.begin()));
  // Every row of every record is hashed: the joined text reuses one buffer.
  thread_local std::string text;
  text.clear();
  bool first = true;
  for (std::string_view p : pieces) {
    if (!first) text += HASH_PIECE_SEPARATOR;
    first = false;
    appendEscaped(text, p);
  }
  return TGlobalUtils::hashMD5(text);
}

}  // namespace

void TSyncEntityCustom::loadFromDocument(TJson document) {
  TEntityCustom::loadFromDocument(std::move(document));
  computeHashes();
  // Most records are only looked up and compared by fingerprint: their rows
  // wait packed until an operation or a changed pair needs them.
  pack();
}

void TSyncEntityCustom::pack() {
  if (isPacked()) return;
  const TJson& master = entityField(FValues, KEY_MASTER);
  FPackedMasterObject = master.is_object();
  FPackedDeleted = !master.is_object() || jsonInt64(master, KEY_DELETED) != 0;
  FPackedShape = master.is_object() && entityField(FValues, KEY_SLAVES).is_array();
  FPackedMasterHash = FPackedShape ? S(master, KEY_HASH) : std::string();
  TEntityCustom::pack();
}

bool TSyncEntityCustom::masterShape(std::string* hash) const {
  if (isPacked()) {
    if (FPackedShape) *hash = FPackedMasterHash;
    return FPackedShape;
  }
  const TJson& master = entityField(FValues, KEY_MASTER);
  if (!master.is_object() || !entityField(FValues, KEY_SLAVES).is_array()) return false;
  *hash = S(master, KEY_HASH);
  return true;
}

bool TSyncEntityCustom::isDeleted() const {
  if (isPacked()) return FPackedDeleted;
  const TJson& master = entityField(FValues, KEY_MASTER);
  if (!master.is_object()) return true;
  return jsonInt64(master, KEY_DELETED) != 0;
}

bool TSyncEntityCustom::isLinked() const { return SyncIdOutlook().isAssigned() && SyncIdAndroid().isAssigned(); }

// ---- hash vectors ----

THashVector TSyncEntityCustom::parseHashVector(std::string_view hash) {
  THashVector v{};
  if (hash.size() < 16) return v;
  THashVector parsed{};
  for (size_t i = 0; i < 8; ++i) {
    const int hi = hexDigit(hash[2 * i]);
    const int lo = hexDigit(hash[2 * i + 1]);
    if (hi < 0 || lo < 0) return v;
    parsed[i] = hi * 16 + lo;
  }
  return parsed;
}

THashVector TSyncEntityCustom::addHashVector(const THashVector& a, const THashVector& b) {
  THashVector r{};
  for (size_t i = 0; i < r.size(); ++i) {
    // Wrap like 32-bit signed arithmetic without undefined overflow.
    r[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
  }
  return r;
}

std::string TSyncEntityCustom::formatHashVector(const THashVector& v) {
  std::string out;
  for (int32_t x : v) {
    // No sign: the magnitude of a (wrapped) negative element.
    const int64_t m = x < 0 ? -static_cast<int64_t>(x) : x;
    out += std::to_string(m);
  }
  return out;
}

// ---- reading rules ----

std::string TSyncEntityCustom::S(const TJson& row, std::string_view k) { return jsonAsText(entityField(row, k)); }

std::string TSyncEntityCustom::I(const TJson& row, std::string_view k) {
  return std::to_string(jsonAsInt64(entityField(row, k)));
}

std::string TSyncEntityCustom::F(const TJson& row, std::string_view k) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", jsonAsDouble(entityField(row, k)));
  return buf;
}

std::string TSyncEntityCustom::Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

std::string TSyncEntityCustom::TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(0, e));
}

std::string TSyncEntityCustom::MD5(std::initializer_list<std::string_view> pieces) { return joinedMD5(pieces); }
std::string TSyncEntityCustom::MD5(const std::vector<std::string>& pieces) { return joinedMD5(pieces); }

// ---- fingerprint frame ----

bool TSyncEntityCustom::beginHashes(const std::string& masterHash, TJson*& master, TJson*& slaves, THashVector& v) {
  auto s = FValues.find(KEY_SLAVES);
  if (s == FValues.end() || !s->is_array()) return false;
  auto m = FValues.find(KEY_MASTER);
  if (m == FValues.end() || !m->is_object()) return false;
  master = &*m;
  slaves = &*s;
  member(*master, KEY_HASH) = masterHash;
  v = parseHashVector(S(*master, KEY_HASH));
  return true;
}

void TSyncEntityCustom::setRowHashes(TJson& row, std::string hash, std::string hashtype) {
  const size_t missing = (row.find(KEY_HASH) == row.end() ? 1 : 0) + (row.find(KEY_HASHTYPE) == row.end() ? 1 : 0);
  entityReserve(row, row.size() + missing);
  member(row, KEY_HASH) = std::move(hash);
  member(row, KEY_HASHTYPE) = std::move(hashtype);
}

void TSyncEntityCustom::addRowHash(THashVector& v, const TJson& row) {
  const TJson& h = entityField(row, KEY_HASH);
  if (h.is_string()) v = addHashVector(v, parseHashVector(h.get_ref<const std::string&>()));
}

void TSyncEntityCustom::hashTitleRows(TJson& slaves, THashVector& v) {
  for (auto& row : slaves) {
    if (!row.is_object()) continue;
    std::string h = MD5({S(row, "title")});
    setRowHashes(row, h, h);
    addRowHash(v, row);
  }
}

void TSyncEntityCustom::finishHashes(TJson& master, const THashVector& v, const std::string& subject,
                                     std::initializer_list<std::string> similar) {
  FSubject = subject;
  member(master, KEY_SUBJECT) = FSubject;
  FHash = formatHashVector(v);
  member(master, KEY_HASH) = FHash;
  // The keys are computed afresh on each load, never added to what was read.
  FHashSimilar = THashSimilar();
  for (const auto& k : similar) FHashSimilar.addHash(k);
}

// ---- operation generators ----

void TSyncEntityCustom::setOperationAll(TOperationEntity& op, int code) {
  TOperationEntity::setOperationAll(op.Values(), code);
}

TJson TSyncEntityCustom::headerDocument() const {
  TJson doc = TJson::object();
  member(doc, KEY_DOC_HASH) = FHash;
  member(doc, KEY_DOC_HASH_SIMILAR) = FHashSimilar.toArray();
  member(doc, KEY_DOC_SUBJECT) = FSubject;
  return doc;
}

std::unique_ptr<TOperationEntity> TSyncEntityCustom::genWhole(int code) const {
  if (isPacked()) {
    auto op = TEntityCustom::createFromDocument<TOperationEntity>(headerDocument());
    op->copyPackedRecord(*this, code, FPackedMasterObject);
    return op;
  }
  auto op = TEntityCustom::createFromDocument<TOperationEntity>(exportAsDocument());
  setOperationAll(*op, code);
  op->pack();
  return op;
}

std::unique_ptr<TOperationEntity> TSyncEntityCustom::takeWhole(int code) {
  TJson doc = headerDocument();
  if (isPacked()) {
    auto op = TEntityCustom::createFromDocument<TOperationEntity>(std::move(doc));
    op->takePackedRecord(*this, code, FPackedMasterObject);
    return op;
  }
  member(doc, KEY_VALUES) = std::move(Values());
  FValues = TJson::object();
  auto op = TEntityCustom::createFromDocument<TOperationEntity>(std::move(doc));
  setOperationAll(*op, code);
  op->pack();
  return op;
}

std::unique_ptr<TOperationEntity> TSyncEntityCustom::genAdd() const { return genWhole(opAdd); }
std::unique_ptr<TOperationEntity> TSyncEntityCustom::genDelete() const { return genWhole(opDelete); }
std::unique_ptr<TOperationEntity> TSyncEntityCustom::takeAdd() { return takeWhole(opAdd); }
std::unique_ptr<TOperationEntity> TSyncEntityCustom::takeDelete() { return takeWhole(opDelete); }

std::unique_ptr<TOperationEntity> TSyncEntityCustom::genUpdateCompare(TSyncEntityCustom& source) {
  return compareEntity(source);
}

std::unique_ptr<TOperationEntity> TSyncEntityCustom::genUpdateMerge(TSyncEntityCustom& source) {
  return compareEntity(source);
}

std::unique_ptr<TOperationEntity> TSyncEntityCustom::compareEntity(TSyncEntityCustom& source) {
  // Equal or unusable pairs are settled without unpacking either record.
  std::string sourceHash, targetHash;
  if (!source.masterShape(&sourceHash) || !masterShape(&targetHash)) return nullptr;
  if (targetHash == sourceHash) return nullptr;

  TJson& sv = source.Values();
  TJson& tv = Values();
  auto sm = sv.find(KEY_MASTER), ss = sv.find(KEY_SLAVES);
  auto tm = tv.find(KEY_MASTER), ts = tv.find(KEY_SLAVES);
  if (sm == sv.end() || !sm->is_object() || ss == sv.end() || !ss->is_array()) return nullptr;
  if (tm == tv.end() || !tm->is_object() || ts == tv.end() || !ts->is_array()) return nullptr;
  if (S(*tm, KEY_HASH) == S(*sm, KEY_HASH)) return nullptr;

  const char* tag = unitName();
  const bool debug = TMainLogManager::enabled();
  TJson master = *sm;
  master.erase(KEY_PHONE_OWN);
  member(master, KEY_MASTER_OPERATION) = static_cast<int>(opUpdate);
  if (debug) {
    TMainLogManager::d(tag, "compareEntity: master update, [" + TGlobalUtils::quoteText(source.Subject()) + "] - [" +
                                TGlobalUtils::quoteText(Subject()) + "], [" + TGlobalUtils::quoteText(jsonWrite(sv)) +
                                "] - [" + TGlobalUtils::quoteText(jsonWrite(tv)) + "]");
  }

  TJson rows = TJson::array();
  for (auto& s : *ss) {
    if (!s.is_object()) continue;
    const std::string hashtype = S(s, KEY_HASHTYPE);
    TJson* match = nullptr;
    for (auto& t : *ts) {
      if (t.is_object() && !isTrue(t, KEY_PROCESSED) && S(t, KEY_HASHTYPE) == hashtype) {
        match = &t;
        break;
      }
    }
    if (!match) {
      TJson row = s;
      member(row, KEY_SLAVE_OPERATION) = static_cast<int>(opAdd);
      rows.push_back(std::move(row));
      if (debug)
        TMainLogManager::d(tag, "compareEntity: slave insert, [" + TGlobalUtils::quoteText(jsonWriteIndented(s)) + "]");
      continue;
    }
    member(s, KEY_PROCESSED) = true;
    member(*match, KEY_PROCESSED) = true;
    if (S(s, KEY_HASH) != S(*match, KEY_HASH)) {
      TJson row = s;
      member(row, KEY_ID) = jsonAsInt64(entityField(*match, KEY_ID));
      member(row, KEY_SLAVE_OPERATION) = static_cast<int>(opUpdate);
      rows.push_back(std::move(row));
      if (debug) {
        TMainLogManager::d(tag, "compareEntity: slave update, [" + TGlobalUtils::quoteText(jsonWriteIndented(s)) +
                                    "] - [" + TGlobalUtils::quoteText(jsonWriteIndented(*match)) + "]");
      }
    }
  }
  for (auto& t : *ts) {
    if (!t.is_object() || isTrue(t, KEY_PROCESSED)) continue;
    member(t, KEY_PROCESSED) = true;
    TJson row = t;
    member(row, KEY_SLAVE_OPERATION) = static_cast<int>(opDelete);
    rows.push_back(std::move(row));
    if (debug)
      TMainLogManager::d(tag, "compareEntity: slave delete, [" + TGlobalUtils::quoteText(jsonWriteIndented(t)) + "]");
    // The rows the store held as this one go with it; left in place, the
    // next run would show one of them and delete it again.
    auto folded = t.find(KEY_FOLDED);
    if (folded == t.end() || !folded->is_array()) continue;
    for (const TJson& f : *folded) {
      if (!f.is_object()) continue;
      TJson extra = f;
      member(extra, KEY_SLAVE_OPERATION) = static_cast<int>(opDelete);
      rows.push_back(std::move(extra));
    }
  }
  // What a row stood for and the phone's own values never travel.
  for (TJson& row : rows) {
    row.erase(KEY_FOLDED);
    row.erase(KEY_PHONE_OWN);
  }

  auto op = TEntityCustom::create<TOperationEntity>("");
  op->setSyncIdOutlook(source.SyncIdOutlook());
  TSyncIdAndroid android = source.SyncIdAndroid();
  if (android._sync_id.empty()) android._sync_id = SyncIdAndroid()._sync_id;
  op->setSyncIdAndroid(android);
  op->setSubject(source.Subject());
  member(op->Values(), KEY_MASTER) = std::move(master);
  member(op->Values(), KEY_SLAVES) = std::move(rows);
  return op;
}
