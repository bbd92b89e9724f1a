#pragma once
// A loaded record of either side: fingerprints computed at creation, the
// deleted test, and the producers of the operations that carry it to the
// other side (whole-record add and delete, row-by-row update).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sync/uEntityCustom.h"
#include "sync/uOperationEntity.h"

// A contact's master hash: the master's own fields never enter its fingerprint.
inline constexpr std::string_view CONTACT_MASTER_HASH = "0000000000000000";

// Stands between the pieces of a hashed text (key names and values), so that
// pieces that differ only where they meet ("1" "11" and "11" "1") hash apart.
// The unit separator: a control character that real fields do not hold.
inline constexpr char HASH_PIECE_SEPARATOR = '\x1F';
// Put before a separator or an escape that a piece holds itself, so that a
// text can still be split into its pieces in one way only: a title holding
// the separator never reads as a title and a further key. Pieces holding
// neither character hash as they did without escaping.
inline constexpr char HASH_PIECE_ESCAPE = '\x10';

// Operation codes of "master_operation" / "slave_operation".
enum TOperationCode { opAdd = 1, opUpdate = 2, opDelete = 3, opNotCommitted = 4, opIgnoredDelete = 5 };

// Eight bytes of an MD5 text, summed element-wise over a record's rows.
using THashVector = std::array<int32_t, 8>;

class TSyncEntityCustom : public TEntityCustom {
 public:
  using TEntityCustom::TEntityCustom;

  // Inherited load, then the kind's fingerprints; the record is then packed.
  void loadFromDocument(TJson document) override;
  // Also keeps what the compare and isDeleted read of the master.
  void pack() override;

  // Update of this (target) record carrying the source's content, or null when
  // the fingerprints are equal or either side lacks its master or slave array.
  virtual std::unique_ptr<TOperationEntity> compareEntity(TSyncEntityCustom& source);
  virtual void computeHashes() = 0;
  virtual bool isDeleted() const;
  virtual std::unique_ptr<TOperationEntity> genAdd() const;
  virtual std::unique_ptr<TOperationEntity> genUpdateCompare(TSyncEntityCustom& source);
  virtual std::unique_ptr<TOperationEntity> genUpdateMerge(TSyncEntityCustom& source);
  virtual std::unique_ptr<TOperationEntity> genDelete() const;
  // The same operations as genAdd and genDelete, made from the record's own
  // document, which the record gives up (its values are empty afterwards):
  // for a record the compare has finished with, so its rows are not copied.
  std::unique_ptr<TOperationEntity> takeAdd();
  std::unique_ptr<TOperationEntity> takeDelete();
  // Unit name of the kind class: the tag of its log lines.
  virtual const char* unitName() const = 0;

  bool isLinked() const;
  void markAsProcessed() { FFlag_processed = true; }
  bool isProcessed() const { return FFlag_processed; }
  void setProcessed(bool v) { FFlag_processed = v; }
  bool isModified() const { return FFlag_modified; }
  void setModified(bool v) { FFlag_modified = v; }

 protected:
  // A text that does not start with 16 hexadecimal digits gives the zero vector.
  static THashVector parseHashVector(std::string_view hash);
  static THashVector addHashVector(const THashVector& a, const THashVector& b);
  static std::string formatHashVector(const THashVector& v);

  // Reading rules of the fingerprints: S text, I 64-bit integer, F general
  // floating format (15 significant digits, the locale's decimal separator).
  static std::string S(const TJson& row, std::string_view key);
  static std::string I(const TJson& row, std::string_view key);
  static std::string F(const TJson& row, std::string_view key);
  static std::string Trim(std::string_view s);
  static std::string TrimRight(std::string_view s);
  // MD5 of the pieces joined with HASH_PIECE_SEPARATOR, each piece's own
  // separators and escapes preceded by HASH_PIECE_ESCAPE (one piece: the MD5
  // of its text as it is).
  static std::string MD5(std::initializer_list<std::string_view> pieces);
  static std::string MD5(const std::vector<std::string>& pieces);

  // The frame shared by the kinds. begin: false (nothing to compute) unless
  // "Values" has a "slaves" array and a "master" object; sets master["hash"].
  bool beginHashes(const std::string& masterHash, TJson*& master, TJson*& slaves, THashVector& v);
  // Sets a row's "hash" and "hashtype", making room for both at once when
  // they are new (growing a member list one key at a time doubles it).
  static void setRowHashes(TJson& row, std::string hash, std::string hashtype);
  // Adds the vector of a row's "hash" (a row without a usable hash adds nothing).
  static void addRowHash(THashVector& v, const TJson& row);
  // Task and note rows: each row's "hash" and "hashtype" are MD5 of its title.
  static void hashTitleRows(TJson& slaves, THashVector& v);
  // Writes subject and fingerprint, then the similarity keys in order.
  void finishHashes(TJson& master, const THashVector& v, const std::string& subject,
                    std::initializer_list<std::string> similar);

  static void setOperationAll(TOperationEntity& op, int code);

 private:
  // Hash, similarity keys and subject of the record as a document.
  TJson headerDocument() const;
  std::unique_ptr<TOperationEntity> genWhole(int code) const;
  std::unique_ptr<TOperationEntity> takeWhole(int code);

  // Whether "Values" holds a master object and a slaves array, and the
  // master's "hash" and deleted test: kept while packed.
  bool masterShape(std::string* hash) const;

  bool FFlag_processed = false;
  bool FFlag_modified = false;
  bool FPackedMasterObject = false;
  bool FPackedShape = false;
  bool FPackedDeleted = false;
  std::string FPackedMasterHash;
};
