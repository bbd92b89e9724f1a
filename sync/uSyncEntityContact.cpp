#include "sync/uSyncEntityContact.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "core/uRegex.h"

namespace {

// Per-category values of one contact; a later row of a category overwrites an earlier one.
struct TContactKeys {
  std::optional<std::string> nameHash;
  std::string nameSubject, organizationSubject, emailSubject, phoneSubject;
  std::string email, mobile, home1, home2, work1, work2;
};

// A column read as text the way the fingerprints read it: a text value is
// seen in place, anything else is converted once. Neither copied nor moved,
// so the view never points into a moved string.
class TColumnText {
 public:
  TColumnText(const TJson& row, std::string_view key) {
    const TJson& v = entityField(row, key);
    if (v.is_string()) {
      FView = v.get_ref<const std::string&>();
    } else {
      FOwn = jsonAsText(v);
      FOwned = true;
    }
  }
  TColumnText(const TColumnText&) = delete;
  TColumnText& operator=(const TColumnText&) = delete;
  operator std::string_view() const { return FOwned ? std::string_view(FOwn) : FView; }
  std::string_view view() const { return *this; }
  bool empty() const { return view().empty(); }
  std::string str() const { return std::string(view()); }

 private:
  std::string FOwn;
  std::string_view FView;
  bool FOwned = false;
};

std::string removeCR(std::string s) {
  std::erase(s, '\r');
  return s;
}

}  // namespace

void TSyncEntityContact::computeHashes() {
  TJson* master = nullptr;
  TJson* slaves = nullptr;
  THashVector v{};
  if (!beginHashes(std::string(CONTACT_MASTER_HASH), master, slaves, v)) return;

  TContactKeys k;
  for (auto& row : *slaves) {
    if (!row.is_object()) continue;
    // An e-mail row without a display name shows its address. Set before the
    // columns are read in place: adding a member may move them.
    if (TColumnText(row, KEY_MIMETYPE).view() == MT_EMAIL && TColumnText(row, "data3").empty())
      row["data3"] = TColumnText(row, "data1").str();
    const TColumnText mt(row, KEY_MIMETYPE);
    const std::string_view m = mt;
    auto d = [&row](const char* name) { return TColumnText(row, name); };
    std::string hash, hashtype;
    bool known = true;
    if (m == MT_GROUP) {
      hash = hashtype = MD5({m, d("data2")});
    } else if (m == MT_EMAIL) {
      const TColumnText d1 = d("data1"), d5 = d("data5");
      hash = MD5({m, d1, d("data3"), d5});
      hashtype = MD5({m, d5});
      k.email = MD5({m, d1});
      k.emailSubject = d1.str();
    } else if (m == MT_EVENT) {
      const TColumnText d2 = d("data2");
      hash = MD5({m, d("data1"), d2});
      hashtype = MD5({m, d2});
    } else if (m == MT_IM || m == MT_NICKNAME || m == MT_WEBSITE) {
      hash = MD5({m, d("data1")});
      hashtype = MD5({m});
    } else if (m == MT_NOTE) {
      hash = MD5({m, removeCR(TrimRight(d("data1")))});
      hashtype = MD5({m});
    } else if (m == MT_ORGANIZATION) {
      const TColumnText d1 = d("data1");
      hash = MD5({m, d1, d("data4"), d("data5"), d("data6"), d("data7"), d("data8"), d("data9")});
      hashtype = MD5({m});
      k.organizationSubject = d1.str();
    } else if (m == MT_PHONE) {
      const TColumnText d1 = d("data1"), type = d("data2"), d5 = d("data5");
      std::string slotKey = MD5({m, d1});
      if (type.view() == "1" || type.view() == "3") {
        hash = MD5({m, d1, type, d5});
        hashtype = MD5({m, type, d5});
        const bool first = d5.view() == "1";
        if (type.view() == "1") (first ? k.home1 : k.home2) = std::move(slotKey);
        else (first ? k.work1 : k.work2) = std::move(slotKey);
      } else {
        hash = MD5({m, d1, type});
        hashtype = MD5({m, type});
        if (type.view() == "2") k.mobile = std::move(slotKey);
      }
      k.phoneSubject = d1.str();
    } else if (m == MT_PHOTO) {
      hash = hashtype = MD5({m});
    } else if (m == MT_NAME) {
      hash = MD5({m, d("data2"), d("data3"), d("data4"), d("data5"), d("data6"), d("data7"), d("data8"), d("data9")});
      hashtype = MD5({m});
      k.nameHash = hash;
      k.nameSubject = d("data1").str();
    } else if (m == MT_POSTAL) {
      const TColumnText d2 = d("data2");
      hash = MD5({m, d2, d("data4"), d("data5"), d("data6"), d("data7"), d("data8"), d("data9"), d("data10")});
      hashtype = MD5({m, d2});
    } else {
      known = false;  // a row of another kind keeps what it brings
    }
    // The row's columns seen in place end here: the hashes may move them.
    if (known) {
      setRowHashes(row, std::move(hash), std::move(hashtype));
    }
    addRowHash(v, row);
  }

  std::string subject = k.nameSubject;
  if (subject.empty()) subject = k.organizationSubject;
  if (subject.empty()) subject = k.emailSubject;
  if (subject.empty()) subject = k.phoneSubject;

  const std::string prefix = k.nameHash.value_or("");
  auto similar = [&prefix](const std::string& slot) { return slot.empty() ? slot : prefix + slot; };
  finishHashes(*master, v, subject,
               {similar(k.email), similar(k.mobile), similar(k.home1), similar(k.home2), similar(k.work1),
                similar(k.work2)});
}

// ---- what an Outlook contact can hold ----

namespace {

bool isBlank(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

int asInt(const std::string& s) {
  if (s.empty() || s.size() > 9) return 0;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool phoneTypeHasProperty(int type, int slot) {
  if (type == 1 || type == 3) return slot == 1 || slot == 2;
  return type == 2 || (type >= 4 && type <= 11) || (type >= 13 && type <= 16) || type == 19;
}

bool isFullDate(const std::string& text) {
  static const TRegex pattern("(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)", roMultiline | roDotAll);
  TRegexMatch m;
  if (!pattern.match(text, m)) return false;
  const int y = asInt(m.group(1)), mo = asInt(m.group(2)), d = asInt(m.group(3));
  if (y < 1 || mo < 1 || mo > 12 || d < 1) return false;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

std::string col(const TJson& row, const char* key) { return jsonStr(row, key); }

bool anyNotEmpty(const TJson& row, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (!col(row, k).empty()) return true;
  return false;
}

}  // namespace

bool contactRowOutlookCanHold(const TJson& row) {
  const std::string m = jsonStr(row, KEY_MIMETYPE);
  if (m == MT_GROUP) {
    const std::string name = col(row, "data2");
    return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
  }
  if (m == MT_EMAIL) {
    const int slot = asInt(col(row, "data5"));
    return slot >= 1 && slot <= 3 && !col(row, "data1").empty();
  }
  if (m == MT_EVENT) {
    const int type = asInt(col(row, "data2"));
    return (type == 1 || type == 3) && isFullDate(col(row, "data1"));
  }
  if (m == MT_PHONE) {
    return !col(row, "data1").empty() && phoneTypeHasProperty(asInt(col(row, "data2")), asInt(col(row, "data5")));
  }
  if (m == MT_NOTE) return !isBlank(col(row, "data1"));
  if (m == MT_IM || m == MT_NICKNAME || m == MT_WEBSITE) return !col(row, "data1").empty();
  if (m == MT_ORGANIZATION) return anyNotEmpty(row, {"data1", "data4", "data5", "data6", "data9"});
  if (m == MT_NAME) return anyNotEmpty(row, {"data2", "data3", "data4", "data5", "data6"});
  if (m == MT_POSTAL) {
    const int type = asInt(col(row, "data2"));
    return type >= 1 && type <= 3 && anyNotEmpty(row, {"data4", "data5", "data7", "data8", "data9", "data10"});
  }
  return m == MT_PHOTO;
}

std::unique_ptr<TOperationEntity> TSyncEntityContact::compareEntity(TSyncEntityCustom& source) {
  auto op = TSyncEntityCustom::compareEntity(source);
  if (!op) return op;
  // Only an update of the phone's record (from an Outlook item) is adjusted.
  if (!entityField(entityField(Values(), KEY_MASTER), KEY_ID).is_number() &&
      !entityField(entityField(Values(), KEY_MASTER), KEY_ID).is_string())
    return op;

  std::unordered_set<std::string> sourceSlots;
  for (const auto& s : entityField(source.Values(), KEY_SLAVES)) sourceSlots.insert(S(s, KEY_HASHTYPE));

  TJson& rows = member(op->Values(), KEY_SLAVES);
  // Deleted rows that stay: a value Outlook has no place for, or a further
  // value for an Outlook slot that another row fills.
  std::unordered_set<int64_t> kept_ids;
  for (const auto& row : rows) {
    if (jsonAsInt(entityField(row, KEY_SLAVE_OPERATION)) != opDelete) continue;
    if (!contactRowOutlookCanHold(row) || sourceSlots.count(S(row, KEY_HASHTYPE)))
      kept_ids.insert(jsonAsInt64(entityField(row, KEY_ID)));
  }
  const TJson& own = entityField(Values(), KEY_SLAVES);
  auto ownRow = [&own](int64_t id) -> const TJson* {
    for (const auto& t : own)
      if (jsonAsInt64(entityField(t, KEY_ID)) == id) return &t;
    return nullptr;
  };
  // Outlook's value already stands in a kept row of its slot: the update of
  // another row of that slot would only overwrite a second value with it.
  auto alreadyKept = [&](const TJson& row) {
    for (int64_t id : kept_ids) {
      const TJson* t = ownRow(id);
      if (t && S(*t, KEY_HASHTYPE) == S(row, KEY_HASHTYPE) && S(*t, KEY_HASH) == S(row, KEY_HASH)) return true;
    }
    return false;
  };

  TJson kept = TJson::array();
  for (auto& row : rows) {
    const int code = jsonAsInt(entityField(row, KEY_SLAVE_OPERATION));
    if (code == opDelete && kept_ids.count(jsonAsInt64(entityField(row, KEY_ID)))) continue;
    if (code == opUpdate && alreadyKept(row)) continue;
    kept.push_back(std::move(row));
  }
  rows = std::move(kept);
  return op;
}
