/*
 * Keeps a sync entity's values either as a JSON tree or as a compact CBOR copy, and converts
 * between the two on demand. pack encodes the tree once, keeps snapshots of the Outlook and
 * Android identities and frees the tree; identity setters called while packed only record their
 * values. unpack, or valuesCopy for a copy, decodes the bytes and writes the recorded ids and
 * pending changes back. FTreeValid and FPackedValid say which form is current; a packed copy
 * survives reads and is dropped before any write. The file also holds the similar-hash list, JSON
 * load and export, and a Fenwick tree that counts and finds live slots.
 */
#include "sync/uEntityCustom.h"

namespace {
const char* const TAG = "uEntityCustom";
}

// Grows an object's member buffer to at least capacity. Members are moved into a freshly reserved
// buffer in their current order through the vector base's emplace_back, then swapped in; a
// non-object or one already big enough is left alone.
void entityReserve(TJson& obj, size_t capacity) {
  if (!obj.is_object()) return;
  auto& members = obj.get_ref<TJson::object_t&>();
  if (members.capacity() >= capacity) return;
  TJson::object_t fresh;
  fresh.reserve(capacity);
  for (auto& m : members) fresh.std::vector<TJson::object_t::value_type>::emplace_back(m.first, std::move(m.second));
  members.swap(fresh);
}

// ---- THashSimilar ----

THashSimilar::THashSimilar(std::string_view json) {
  // Empty text, or text that fails to parse, leaves the list empty rather than throwing.
  if (json.empty()) return;
  TJson doc;
  if (jsonParse(json, doc)) *this = fromArray(doc);
}

THashSimilar THashSimilar::fromArray(const TJson& array) {
  THashSimilar result;
  // A value that is not an array yields an empty list.
  if (!array.is_array()) return result;
  for (const auto& e : array) result.addHash(jsonAsStr(e));
  return result;
}

void THashSimilar::addHash(const std::string& hash) {
  // Empty strings, including elements jsonAsStr could not turn into text, are dropped.
  if (!hash.empty()) FHashes.push_back(hash);
}

TJson THashSimilar::toArray() const {
  TJson a = TJson::array();
  for (const auto& h : FHashes) a.push_back(h);
  return a;
}

std::string THashSimilar::exportAsJSON() const { return jsonWrite(toArray()); }

// ---- TEntityCustom ----

void TEntityCustom::loadFromJSON(std::string_view json) {
  // Empty text loads as an entity with no values; bad or non-object text throws EEntityError
  // before the entity is touched.
  TJson doc = TJson::object();
  if (!json.empty()) {
    std::string error;
    if (!jsonParse(json, doc, &error)) throw EEntityError("loadFromJSON: invalid JSON: " + error);
    if (!doc.is_object()) throw EEntityError("loadFromJSON: the entity text is not a JSON object");
  }
  loadFromDocument(std::move(doc));
}

void TEntityCustom::loadFromDocument(TJson document) {
  // A null document is treated as an empty object.
  if (document.is_null()) document = TJson::object();
  if (!document.is_object()) throw EEntityError("loadFromJSON: the entity text is not a JSON object");
  // A load replaces whatever the entity held, packed or not.
  std::string().swap(FPacked);
  FPackedValid = false;
  FTreeValid = true;
  FOutlookIdSet = FAndroidIdSet = false;
  auto values = document.find(KEY_VALUES);
  if (values != document.end() && values->is_object()) {
    FValues = std::move(*values);
    // Room for the five Outlook and three phone identity keys set later.
    entityReserve(FValues, FValues.size() + 8);
  } else {
    FValues = TJson::object();
  }
  FHash = jsonStr(document, KEY_DOC_HASH);
  auto similar = document.find(KEY_DOC_HASH_SIMILAR);
  FHashSimilar = similar != document.end() ? THashSimilar::fromArray(*similar) : THashSimilar();
  FSubject = jsonStr(document, KEY_DOC_SUBJECT);
}

TJson TEntityCustom::exportAsDocument() const {
  TJson doc = TJson::object();
  member(doc, KEY_DOC_HASH) = FHash;
  member(doc, KEY_DOC_HASH_SIMILAR) = FHashSimilar.toArray();
  member(doc, KEY_DOC_SUBJECT) = FSubject;
  // valuesCopy gives the current values in either form without unpacking this entity.
  member(doc, KEY_VALUES) = valuesCopy();
  return doc;
}

std::string TEntityCustom::exportAsJSON() const { return jsonWrite(exportAsDocument()); }

void TEntityCustom::setValues(TJson values) {
  // Drops the packed copy and any ids recorded while packed, so a later pack encodes the new
  // values rather than reusing stale bytes.
  unpack(true);
  FValues = values.is_object() ? std::move(values) : TJson::object();
}

// ---- packed form ----

namespace {

void writeOutlookId(TJson& values, const TSyncIdOutlook& id) {
  member(values, SYNC_KEY_OUTLOOK_PROFILE) = id.profile;
  member(values, SYNC_KEY_OUTLOOK_STOREID) = id.storeid;
  member(values, SYNC_KEY_OUTLOOK_FOLDERID) = id.folderid;
  member(values, SYNC_KEY_OUTLOOK_ENTRYID) = id.entryid;
  member(values, SYNC_KEY_OUTLOOK_DATE) = id.date;
}

void writeAndroidId(TJson& values, const TSyncIdAndroid& id) {
  member(values, SYNC_KEY_ANDROID_DEVICEID) = id.deviceid;
  member(values, SYNC_KEY_ANDROID_ITEMID) = id.itemid;
  member(values, SYNC_KEY_ANDROID_SYNC_ID) = id._sync_id;
}

TSyncIdOutlook readOutlookId(const TJson& values) {
  TSyncIdOutlook id;
  id.profile = jsonAsText(entityField(values, SYNC_KEY_OUTLOOK_PROFILE));
  id.storeid = jsonAsText(entityField(values, SYNC_KEY_OUTLOOK_STOREID));
  id.folderid = jsonAsText(entityField(values, SYNC_KEY_OUTLOOK_FOLDERID));
  id.entryid = jsonAsText(entityField(values, SYNC_KEY_OUTLOOK_ENTRYID));
  id.date = jsonDouble(values, SYNC_KEY_OUTLOOK_DATE);
  return id;
}

TSyncIdAndroid readAndroidId(const TJson& values) {
  TSyncIdAndroid id;
  id.deviceid = jsonAsText(entityField(values, SYNC_KEY_ANDROID_DEVICEID));
  id.itemid = jsonAsText(entityField(values, SYNC_KEY_ANDROID_ITEMID));
  id._sync_id = jsonAsText(entityField(values, SYNC_KEY_ANDROID_SYNC_ID));
  return id;
}

}  // namespace

void TEntityCustom::pack() {
  // Already packed: nothing to do.
  if (!FTreeValid) return;
  // A packed copy still valid from an earlier pack, with no write since, is reused without
  // encoding again.
  if (!FPackedValid) {
    // A buffer of the thread's own, so the packed copy is allocated once at its size.
    thread_local std::string scratch;
    scratch.clear();
    TJson::to_cbor(FValues, scratch);
    // A new string, so it is allocated at its size and not grown from the old.
    std::string(scratch).swap(FPacked);
    FPackedValid = true;
  }
  // The identity snapshots let SyncIdOutlook and SyncIdAndroid answer while packed without
  // decoding.
  FOutlookId = readOutlookId(FValues);
  FAndroidId = readAndroidId(FValues);
  FOutlookIdSet = FAndroidIdSet = false;
  // Swapping with an empty value frees the tree's memory, which assigning an empty object might
  // not.
  TJson().swap(FValues);
  FTreeValid = false;
}

void TEntityCustom::applyIdsSetWhilePacked(TJson& values) const {
  // The two ids are written in the order their setters were first called while packed, so the
  // values receive them in call order.
  if (FAndroidIdFirst && FAndroidIdSet) writeAndroidId(values, FAndroidId);
  if (FOutlookIdSet) writeOutlookId(values, FOutlookId);
  if (!FAndroidIdFirst && FAndroidIdSet) writeAndroidId(values, FAndroidId);
}

TJson TEntityCustom::valuesCopy() const {
  if (FTreeValid) return FValues;
  // Decodes into a local copy, so the entity stays packed and its recorded ids stay pending.
  TJson values = TJson::from_cbor(FPacked);
  applyIdsSetWhilePacked(values);
  applyPendingChanges(values, false);
  return values;
}

// FPacked itself is left to the callers, which either copy or move it.
void TEntityCustom::copyPackedState(const TEntityCustom& from) {
  FPackedValid = from.FPackedValid;
  FTreeValid = from.FTreeValid;
  FValues = from.FValues;
  FOutlookId = from.FOutlookId;
  FAndroidId = from.FAndroidId;
  FOutlookIdSet = from.FOutlookIdSet;
  FAndroidIdSet = from.FAndroidIdSet;
  FAndroidIdFirst = from.FAndroidIdFirst;
}

void TEntityCustom::copyPackedValues(const TEntityCustom& from) {
  FPacked = from.FPacked;
  copyPackedState(from);
}

void TEntityCustom::takePackedValues(TEntityCustom& from) {
  FPacked = std::move(from.FPacked);
  copyPackedState(from);
  std::string().swap(from.FPacked);
  from.FValues = TJson::object();
  from.FTreeValid = true;
  from.FPackedValid = false;
  // The source is left as a freshly loaded empty entity: an unpacked empty object, no packed copy
  // and no pending ids.
  from.FOutlookIdSet = from.FAndroidIdSet = false;
}

void TEntityCustom::unpack(bool forWrite) const {
  if (!FTreeValid) {
    FValues = TJson::from_cbor(FPacked);
    FTreeValid = true;
    applyIdsSetWhilePacked(FValues);
    // The recorded ids and pending changes now live in the tree, so the snapshots are cleared
    // below.
    const bool changed = applyPendingChanges(FValues, true);
    // Changes made while packed make the packed copy stale.
    if (FOutlookIdSet || FAndroidIdSet || changed) {
      std::string().swap(FPacked);
      FPackedValid = false;
    }
    FOutlookId = TSyncIdOutlook();
    FAndroidId = TSyncIdAndroid();
    FOutlookIdSet = FAndroidIdSet = false;
  }
  // A caller about to change the tree makes the packed copy stale now. Example: pack, then
  // unpack(false) with no changes keeps the bytes, so the next pack skips encoding.
  if (forWrite && FPackedValid) {
    std::string().swap(FPacked);
    FPackedValid = false;
  }
}

// ---- identity ----

TSyncIdOutlook TEntityCustom::SyncIdOutlook() const { return FTreeValid ? readOutlookId(FValues) : FOutlookId; }

void TEntityCustom::setSyncIdOutlook(const TSyncIdOutlook& id) {
  if (!FTreeValid) {
    // Only the first setter since the pack decides the order in which the ids are written back.
    if (!FOutlookIdSet && !FAndroidIdSet) FAndroidIdFirst = false;
    FOutlookId = id;
    FOutlookIdSet = true;
    return;
  }
  // Unpacked: this only drops a still-valid packed copy, then writes the id straight into the
  // tree.
  unpack(true);
  writeOutlookId(FValues, id);
}

TSyncIdAndroid TEntityCustom::SyncIdAndroid() const { return FTreeValid ? readAndroidId(FValues) : FAndroidId; }

void TEntityCustom::setSyncIdAndroid(const TSyncIdAndroid& id) {
  if (!FTreeValid) {
    if (!FOutlookIdSet && !FAndroidIdSet) FAndroidIdFirst = true;
    FAndroidId = id;
    FAndroidIdSet = true;
    return;
  }
  unpack(true);
  writeAndroidId(FValues, id);
}

// ---- list helpers ----

namespace entitylist_detail {

namespace {
// Lowest set bit of i, through two's-complement negation; for example 12 gives 4.
inline size_t lowbit(size_t i) { return i & (~i + 1); }
}  // namespace

void TFenwick::append(bool alive) {
  // Node 0 is a placeholder so the tree can be 1-based; slot s lives at node s + 1.
  if (FTree.empty()) FTree.push_back(0);
  const size_t i = FTree.size();
  // Node i covers (i - lowbit(i), i]: the new element plus the ones before it.
  const size_t lo = i - lowbit(i);
  int64_t sum = alive ? 1 : 0;
  // Adds the live count of slots lo to i - 2, the earlier slots this node also covers. Example: i
  // = 6, lo = 4, adds prefix(4) - prefix(3), which is slot 4 alone.
  if (i > 1) sum += prefix(i - 2) - (lo > 0 ? prefix(lo - 1) : 0);
  FTree.push_back(sum);
}

void TFenwick::add(size_t slot, int delta) {
  for (size_t i = slot + 1; i < FTree.size(); i += lowbit(i)) FTree[i] += delta;
}

int64_t TFenwick::prefix(size_t slot) const {
  int64_t sum = 0;
  // Counts the live slots 0 to slot inclusive; slot + 1 must be below FTree.size().
  for (size_t i = slot + 1; i > 0; i -= lowbit(i)) sum += FTree[i];
  return sum;
}

// Binary lifting: returns the 0-based slot of the live element at 0-based position pos, or the
// slot count when pos is beyond them. Example: flags 1,0,1,1 and pos 1 give slot 2.
size_t TFenwick::findByPosition(int64_t pos) const {
  const size_t n = FTree.empty() ? 0 : FTree.size() - 1;
  size_t step = 1;
  while (step * 2 <= n) step *= 2;
  size_t idx = 0;
  int64_t remaining = pos + 1;
  for (; step > 0; step /= 2) {
    if (idx + step <= n && FTree[idx + step] < remaining) {
      idx += step;
      remaining -= FTree[idx];
    }
  }
  return idx;  // 1-based idx + 1 is the answer; as a 0-based slot that is idx
}

std::string foldKey(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    // Only ASCII lowercase letters are changed; other bytes, including non-ASCII ones, are kept as
    // they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void logError(const std::string& msg) { TMainLogManager::e(TAG, msg); }

}  // namespace entitylist_detail
