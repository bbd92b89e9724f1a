#pragma once
// The entity model: one record (or one planned change) held as a JSON document
// {"Hash", "HashSimilar", "Subject", "Values"}, its similarity keys, and the
// owning list that finds entities by fingerprint, similarity key and identity.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uJson.h"
#include "core/uMainLogManager.h"
#include "sync/uGlobalSync.h"

// A member of an object, or null when it is missing or obj is no object.
inline const TJson& entityField(const TJson& obj, std::string_view key) {
  static const TJson null;
  if (!obj.is_object()) return null;
  auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// Gives an object room for at least capacity members. Its members sit in a
// vector of pairs with constant keys, which a growing vector copies, subtrees
// and all; this moves each value into the new storage and copies only the keys.
void entityReserve(TJson& obj, size_t capacity);

// Ordered similarity keys of an entity; never holds an empty key.
class THashSimilar {
 public:
  THashSimilar() = default;
  // Each string element of a JSON array text, in order; anything else gives an empty list.
  explicit THashSimilar(std::string_view json);
  // The same from a parsed value.
  static THashSimilar fromArray(const TJson& array);

  void addHash(const std::string& hash);
  int count() const { return static_cast<int>(FHashes.size()); }
  const std::vector<std::string>& hashes() const { return FHashes; }
  // Compact JSON array text ("[]" when empty) and the array itself.
  std::string exportAsJSON() const;
  TJson toArray() const;

 private:
  std::vector<std::string> FHashes;
};

// Raised when an entity is created from a text that is not a JSON object.
class EEntityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TEntityCustom {
 protected:
  // Only the factories below can make a key, so every entity is built through
  // them and its (virtual) load runs as part of its creation.
  class Key {
    friend class TEntityCustom;
    Key() = default;
  };

 public:
  explicit TEntityCustom(const Key&) {}
  virtual ~TEntityCustom() = default;
  TEntityCustom(const TEntityCustom&) = delete;
  TEntityCustom& operator=(const TEntityCustom&) = delete;

  // Creates an entity of class T from its text. An empty text is an empty
  // document; a text that is not a JSON object raises EEntityError. An
  // exception during the load destroys the half-built entity and passes on.
  template <class T>
  static std::unique_ptr<T> create(std::string_view json) {
    static_assert(std::is_base_of_v<TEntityCustom, T>);
    std::unique_ptr<T> entity(new T(Key()));
    entity->loadFromJSON(json);
    return entity;
  }
  // The same from a parsed document (no text round-trip).
  template <class T>
  static std::unique_ptr<T> createFromDocument(TJson document) {
    static_assert(std::is_base_of_v<TEntityCustom, T>);
    std::unique_ptr<T> entity(new T(Key()));
    entity->loadFromDocument(std::move(document));
    return entity;
  }

  // Parses the text and loads it (see create).
  void loadFromJSON(std::string_view json);
  // Loads a document; descendants extend it (fingerprints, flags).
  virtual void loadFromDocument(TJson document);

  std::string exportAsJSON() const;
  // The entity text as a document: a deep copy of everything.
  TJson exportAsDocument() const;

  const std::string& Hash() const { return FHash; }
  const THashSimilar& HashSimilar() const { return FHashSimilar; }
  const std::string& Subject() const { return FSubject; }
  void setSubject(std::string subject) { FSubject = std::move(subject); }
  // The values, parsed back first when packed (see pack). Reading through the
  // const form keeps the packed copy, so packing again only drops the tree;
  // the other form lets the caller change the tree and drops the packed copy.
  TJson& Values() {
    unpack(true);
    return FValues;
  }
  const TJson& Values() const {
    unpack(false);
    return FValues;
  }
  void setValues(TJson values);

  // Keeps the values as compact binary JSON (CBOR, which holds every value,
  // text and number exactly) instead of a tree, about a fifth of its memory,
  // until something asks for them. A packed entity behaves exactly like an
  // unpacked one; the identity ids are read and set without unpacking. The
  // first access unpacks, also through a const reference, so an entity is
  // used by one thread at a time.
  virtual void pack();
  bool isPacked() const { return !FTreeValid; }

  TSyncIdOutlook SyncIdOutlook() const;
  void setSyncIdOutlook(const TSyncIdOutlook& id);
  TSyncIdAndroid SyncIdAndroid() const;
  void setSyncIdAndroid(const TSyncIdAndroid& id);

 protected:
  // Makes FValues hold the values (see Values).
  void unpack(bool forWrite) const;
  // A copy of the values; a packed entity stays packed.
  TJson valuesCopy() const;
  // Gives this entity the packed values of a packed entity, copied or taken
  // (the other is left with empty values), without parsing them.
  void copyPackedValues(const TEntityCustom& from);
  void takePackedValues(TEntityCustom& from);
  // A change a descendant keeps while packed, made on values parsed back
  // (after the ids); consume: the values are this entity's from now on.
  // Returns whether it changed them.
  virtual bool applyPendingChanges(TJson& /*values*/, bool /*consume*/) const { return false; }

  std::string FHash;
  THashSimilar FHashSimilar;
  std::string FSubject;
  // Valid while FTreeValid; a kind's fingerprint code reads it during the load.
  mutable TJson FValues = TJson::object();

 private:
  // The packed values, valid while FPackedValid: with FTreeValid the tree
  // is a read-only copy of them.
  mutable std::string FPacked;
  mutable bool FTreeValid = true;
  mutable bool FPackedValid = false;
  // The ids while packed; set ones reach the tree when it is unpacked, as
  // setting them on the tree would have.
  mutable TSyncIdOutlook FOutlookId;
  mutable TSyncIdAndroid FAndroidId;
  mutable bool FOutlookIdSet = false;
  mutable bool FAndroidIdSet = false;
  mutable bool FAndroidIdFirst = false;  // of the two set while packed

  void applyIdsSetWhilePacked(TJson& values) const;
  // Everything of the packed form but the bytes.
  void copyPackedState(const TEntityCustom& from);
};

namespace entitylist_detail {

// Counts live slots; gives a slot's position and the slot at a position in
// O(log n), so deleting an entity needs no renumbering pass.
class TFenwick {
 public:
  void append(bool alive);
  // Adds delta (+1 or -1) to the count of slot.
  void add(size_t slot, int delta);
  // Number of live slots in [0, slot].
  int64_t prefix(size_t slot) const;
  // Slot of the live entity with 0-based position pos (pos < live count).
  size_t findByPosition(int64_t pos) const;

 private:
  std::vector<int64_t> FTree;  // 1-based
};

// Upper-case form of a key: the keys are hexadecimal or decimal digits, so
// this folds letter case without merging different keys.
std::string foldKey(std::string_view key);
// The key holds no lower-case letter (folding leaves it as it is).
inline bool isFolded(std::string_view key) {
  for (char c : key)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}
// Hash of an index key that also takes a string_view, for lookups without a copy.
struct TKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

void logError(const std::string& msg);

}  // namespace entitylist_detail

// Owning list of entities with five indexes. An entity is addressed by its
// position (0-based, in order of addition, closing up on deletion). A find
// gives the position of the most recently added live entity holding the key
// at the time it was added, or -1. Lookups and additions are O(1) on average,
// position arithmetic O(log n). Lookups change nothing, so several threads
// may look up at once while nobody adds or deletes; a delete drops the
// entity's index entries.
template <class T>
class TEntityList {
 public:
  TEntityList() = default;
  TEntityList(const TEntityList&) = delete;
  TEntityList& operator=(const TEntityList&) = delete;

  // Appends and indexes the entity; returns its position (-1 for nothing).
  int AddEntity(std::unique_ptr<T> value) {
    if (!value) {
      entitylist_detail::logError("AddEntity: nil");
      return -1;
    }
    const auto slot = static_cast<uint32_t>(FSlots.size());
    FKeyStart.push_back(static_cast<uint32_t>(FKeyRefs.size()));
    const TSyncIdOutlook outlook = value->SyncIdOutlook();
    const TSyncIdAndroid android = value->SyncIdAndroid();
    addKey(FIndex_Hash, value->Hash(), slot);
    for (const auto& key : value->HashSimilar().hashes()) addKey(FIndex_HashSimilar, key, slot);
    const std::string outlookHash = outlook.hash();
    const std::string androidHash = android.hash();
    addKey(FIndex_SyncIdOutlook, outlookHash, slot);
    addKey(FIndex_SyncIdAndroid, androidHash, slot);
    addKey(FIndex_SyncIdOutlookAndroid, getLinkHash(outlookHash, androidHash), slot);
    FSlots.push_back(std::move(value));
    FPositions.append(true);
    return ++FCount - 1;
  }

  // Removes and frees the entity at a position. A negative index is logged and
  // ignored; one at or past the end raises std::out_of_range, removing nothing.
  void DeleteEntity(int index) {
    if (index < 0) {
      entitylist_detail::logError("DeleteEntity: index out of bound");
      return;
    }
    const size_t slot = slotAt(index);
    dropKeys(slot);
    FSlots[slot].reset();
    FPositions.add(slot, -1);
    --FCount;
  }

  // Removes and frees every entity, with the indexes and their storage.
  void clear() {
    std::vector<std::unique_ptr<T>>().swap(FSlots);
    FPositions = entitylist_detail::TFenwick();
    FCount = 0;
    std::vector<TKeyRef>().swap(FKeyRefs);
    std::vector<uint32_t>().swap(FKeyStart);
    for (TIndex* idx : {&FIndex_Hash, &FIndex_HashSimilar, &FIndex_SyncIdOutlook, &FIndex_SyncIdAndroid,
                        &FIndex_SyncIdOutlookAndroid})
      TIndex().swap(*idx);
  }

  int count() const { return static_cast<int>(FCount); }
  T* Items(int index) const { return FSlots[slotAt(index)].get(); }
  T* operator[](int index) const { return Items(index); }

  int findByHash(const std::string& hash) const { return lookup(FIndex_Hash, hash); }
  int findByHashSimilar(const THashSimilar& similar) const {
    for (const auto& key : similar.hashes()) {
      const int p = lookup(FIndex_HashSimilar, key);
      if (p >= 0) return p;
    }
    return -1;
  }
  int findByOutlook(const TSyncIdOutlook& id) const { return lookup(FIndex_SyncIdOutlook, id.hash()); }
  int findByAndroid(const TSyncIdAndroid& id) const { return lookup(FIndex_SyncIdAndroid, id.hash()); }
  int findByOutlookAndroid(const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) const {
    return lookup(FIndex_SyncIdOutlookAndroid, getLinkHash(outlook, android));
  }

  // Walks the live entities in position order.
  class const_iterator {
   public:
    const_iterator(const std::vector<std::unique_ptr<T>>* slots, size_t i) : FSlots(slots), FI(i) { skip(); }
    T* operator*() const { return (*FSlots)[FI].get(); }
    const_iterator& operator++() {
      ++FI;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return FI == o.FI; }
    bool operator!=(const const_iterator& o) const { return FI != o.FI; }

   private:
    void skip() {
      while (FI < FSlots->size() && !(*FSlots)[FI]) ++FI;
    }
    const std::vector<std::unique_ptr<T>>* FSlots;
    size_t FI;
  };
  const_iterator begin() const { return const_iterator(&FSlots, 0); }
  const_iterator end() const { return const_iterator(&FSlots, FSlots.size()); }

 private:
  // Slots of every entity ever added, in order of addition; deleted ones are
  // null. An index maps a key to the live slots that held it when added, in
  // order of addition, as a chain through FKeyRefs: the map holds the latest
  // holder, each reference the one before it. Each slot remembers the
  // references it made (FKeyRefs[FKeyStart[slot] ...]), so a delete unlinks
  // exactly those; map entries are never erased and stay put while others are
  // added, so the references hold.
  using TIndex = std::unordered_map<std::string, uint32_t, entitylist_detail::TKeyHash, std::equal_to<>>;
  struct TKeyRef {
    TIndex::value_type* entry;  // null once unlinked
    uint32_t slot;
    uint32_t prev;  // FKeyRefs position + 1 of the earlier live holder; 0: none
  };

  void addKey(TIndex& idx, const std::string& key, uint32_t slot) {
    if (key.empty()) return;
    auto& entry = *idx.try_emplace(entitylist_detail::foldKey(key), 0).first;
    FKeyRefs.push_back({&entry, slot, entry.second});
    entry.second = static_cast<uint32_t>(FKeyRefs.size());
  }

  void dropKeys(size_t slot) {
    const size_t end = slot + 1 < FKeyStart.size() ? FKeyStart[slot + 1] : FKeyRefs.size();
    for (size_t k = FKeyStart[slot]; k < end; ++k) {
      TKeyRef& ref = FKeyRefs[k];
      if (!ref.entry) continue;
      const auto self = static_cast<uint32_t>(k + 1);
      uint32_t& head = ref.entry->second;
      // Most often the slot deleted is the latest one holding the key.
      if (head == self) {
        head = ref.prev;
      } else {
        for (uint32_t r = head; r != 0; r = FKeyRefs[r - 1].prev) {
          if (FKeyRefs[r - 1].prev == self) {
            FKeyRefs[r - 1].prev = ref.prev;
            break;
          }
        }
      }
      // An emptied key keeps its (small) entry: erasing it would cost a second
      // hash per key and delete, and adding the key again reuses it.
      ref.entry = nullptr;
    }
  }

  int lookup(const TIndex& idx, const std::string& key) const {
    if (key.empty()) return -1;
    // Most keys are upper-case already: look those up without a folded copy.
    auto it = entitylist_detail::isFolded(key) ? idx.find(std::string_view(key))
                                               : idx.find(entitylist_detail::foldKey(key));
    if (it == idx.end() || it->second == 0) return -1;
    return static_cast<int>(FPositions.prefix(FKeyRefs[it->second - 1].slot) - 1);
  }

  size_t slotAt(int index) const {
    if (index < 0 || index >= count()) {
      throw std::out_of_range("TEntityList: index " + std::to_string(index) + " out of range (count " +
                              std::to_string(count()) + ")");
    }
    return FPositions.findByPosition(index);
  }

  std::vector<std::unique_ptr<T>> FSlots;
  entitylist_detail::TFenwick FPositions;
  int64_t FCount = 0;
  std::vector<TKeyRef> FKeyRefs;
  std::vector<uint32_t> FKeyStart;
  TIndex FIndex_Hash;
  TIndex FIndex_HashSimilar;
  TIndex FIndex_SyncIdOutlook;
  TIndex FIndex_SyncIdAndroid;
  TIndex FIndex_SyncIdOutlookAndroid;
};
