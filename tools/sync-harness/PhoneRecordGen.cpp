/*
 * Builds random contact records in the phone's Values form, and edits, labels and reads them for
 * the sync harness. The draw helpers pick, chance and oneOf feed one row builder per kind. Each
 * builder starts from row(), which sets the full mimetype, and anyRow chooses among the builders
 * by weight. genPhoneContact gathers an optional name row, random rows and sometimes a pair of
 * same-kind rows, shuffles them and wraps them with a fixed master. The edit and label functions
 * work on the same "slaves" array and treat a name row's "data3" as the label. phoneRecordGen
 * serves contacts itself and hands every other kind to phoneRecordGenKinds.
 */
#include "tools/sync-harness/PhoneRecordGen.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/phone-sim/PhoneModel.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"

namespace syncharness {

namespace {

constexpr const char* MT_PREFIX = "vnd.android.cursor.item/";

// Both bounds are inclusive: pick(r, 4, 8) can return 4 or 8. Each call builds a fresh
// distribution, so a result depends only on the engine's state.
int pick(std::mt19937& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); }
// Draws 0..99, so chance(r, 3) is true for 3 of the 100 values; 0 is never true and 100 always is.
bool chance(std::mt19937& r, int percent) { return pick(r, 0, 99) < percent; }
template <class T, size_t N>
const T& oneOf(std::mt19937& r, const T (&a)[N]) {
  // N is the array's size deduced from its type, so the index always lies in 0..N-1.
  return a[static_cast<size_t>(pick(r, 0, static_cast<int>(N) - 1))];
}

// Words as people type them: plain, accented, with spaces, now and then an emoji.
std::string word(std::mt19937& r) {
  static const char* const WORDS[] = {"Anna",   "Ben",    "Chloé", "Dmitri", "Émile", "Fatima", "Günther", "Hana",
                                      "Iñigo",  "José",   "Kai",   "Lukas",  "Mia",   "Nils",   "Olé",     "Zoë",
                                      "Müller", "Okafor", "Smith", "Wong",   "Łukasz", "São",   "Ōta",     "Nguyễn"};
  std::string w = oneOf(r, WORDS);
  // In 3 of 100 draws a space and the fixed multibyte suffix are appended to the chosen word.
  if (chance(r, 3)) w += " \xF0\x9F\x98\x80";
  return w;
}

std::string digits(std::mt19937& r, int n) {
  std::string s;
  // Each digit is drawn on its own, so leading zeros stay; n of 0 or less gives "".
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(r, 0, 9));
  return s;
}

std::string number(std::mt19937& r) {
  static const char* const FORMS[] = {"+49 30 %s", "030 %s", "(555) %s", "+1-555-%s", "%s"};
  char buf[64];
  // The longest prefix with at most 8 digits is 15 characters, well inside the 64-byte buffer.
  std::snprintf(buf, sizeof buf, oneOf(r, FORMS), digits(r, pick(r, 4, 8)).c_str());
  return buf;
}

std::string date(std::mt19937& r) {
  char buf[16];
  // Days stop at 28 so that every month's date exists; the result is always 10 characters, e.g.
  // "1987-05-04".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", pick(r, 1900, 2030), pick(r, 1, 12), pick(r, 1, 28));
  return buf;
}

TJson row(const char* mimetype) {
  TJson row = TJson::object();
  // For example, row("name") gives "vnd.android.cursor.item/name", the exact string isNameRow
  // compares against.
  row["mimetype"] = std::string(MT_PREFIX) + mimetype;
  return row;
}

// "data5" as Android's apps leave it for a type with slots: mostly missing,
// sometimes empty or "0", sometimes a slot (also one the store has no place for).
void maybeSlot(TJson& row, std::mt19937& r, int maxSlot) {
  // Draws 0..4 (half) leave "data5" absent, 5 gives "" and 6 gives "0". Draws 7..9 give
  // 1..maxSlot+1, so maxSlot 2 yields "1", "2" or "3".
  const int k = pick(r, 0, 9);
  if (k < 5) return;
  if (k == 5) row["data5"] = "";
  else if (k == 6) row["data5"] = "0";
  else row["data5"] = std::to_string(pick(r, 1, maxSlot + 1));
}

TJson nameRow(std::mt19937& r) {
  TJson n = row("name");
  const std::string given = word(r), family = word(r);
  n["data2"] = given;
  n["data3"] = family;
  if (chance(r, 15)) n["data4"] = chance(r, 50) ? "Dr." : "Prof.";
  if (chance(r, 20)) n["data5"] = word(r);
  if (chance(r, 10)) n["data6"] = chance(r, 50) ? "Jr." : "III";
  if (chance(r, 25)) {  // phonetic names
    n["data7"] = "fo";
    if (chance(r, 50)) n["data8"] = "ne";
    n["data9"] = "tik";
  }
  // Set after the optional parts, yet built only from given and family name, e.g. "Anna Smith",
  // even when a prefix or suffix exists.
  n["data1"] = given + " " + family;
  if (chance(r, 30)) n["data10"] = "1";  // full name style
  return n;
}

TJson phoneRow(std::mt19937& r) {
  // Repeated entries weight the draw: types 1 and 2 come up more often. Type 0 is the one that
  // also gets a label text in "data3".
  static const int TYPES[] = {1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0};
  TJson p = row("phone_v2");
  const int type = oneOf(r, TYPES);
  p["data1"] = number(r);
  // "data4" is derived from "data1", so any change to the number must recompute or drop it;
  // genPhoneContact and editPhoneContact both do.
  p["data4"] = phonesim::normalizedNumber(jsonStr(p, "data1"));  // as the phone derives it
  p["data2"] = std::to_string(type);
  if (type == 0) p["data3"] = "Boat";
  // Only types 1 and 3 get the full range of slot forms. Every other type gets "data5" = "1" in 5
  // of 100 rows.
  if (type == 1 || type == 3) maybeSlot(p, r, 2);
  else if (chance(r, 5)) p["data5"] = "1";
  return p;
}

TJson emailRow(std::mt19937& r) {
  static const char* const DOMAINS[] = {"example.com", "mail.example.org", "example.net"};
  TJson e = row("email_v2");
  e["data1"] = "u" + digits(r, 4) + "@" + oneOf(r, DOMAINS);
  e["data2"] = std::to_string(pick(r, 0, 4));
  // A type of "0" always gets the label "Club". The other types get a word label in 20 of 100
  // rows.
  if (e["data2"] == "0") e["data3"] = "Club";
  else if (chance(r, 20)) e["data3"] = word(r);
  maybeSlot(e, r, 3);
  return e;
}

TJson eventRow(std::mt19937& r) {
  TJson e = row("contact_event");
  // Forms 0..5 (60%) give a full date, 6..7 a date without year, 8 the date with a time and 9 bare
  // digits.
  const int form = pick(r, 0, 9);
  if (form < 6) e["data1"] = date(r);
  else if (form < 8) e["data1"] = "--" + date(r).substr(5);  // no year
  else if (form == 8) e["data1"] = date(r) + "T00:00:00Z";
  else e["data1"] = date(r).substr(0, 4) + date(r).substr(5, 2);  // no separators: no date to the store
  static const int TYPES[] = {3, 3, 1, 2, 0};
  const int type = oneOf(r, TYPES);
  e["data2"] = std::to_string(type);
  if (type == 0) e["data3"] = "Name day";
  return e;
}

TJson postalRow(std::mt19937& r) {
  TJson p = row("postal-address_v2");
  static const int TYPES[] = {1, 1, 2, 3, 0};
  const int type = oneOf(r, TYPES);
  p["data2"] = std::to_string(type);
  if (type == 0) p["data3"] = "Cabin";
  const std::string street = digits(r, 2) + " " + word(r) + " Street";
  if (chance(r, 90)) p["data4"] = street;
  if (chance(r, 15)) p["data5"] = "PO " + digits(r, 3);
  if (chance(r, 30)) p["data6"] = word(r);  // neighbourhood
  if (chance(r, 80)) p["data7"] = word(r);
  if (chance(r, 40)) p["data8"] = word(r);
  if (chance(r, 60)) p["data9"] = digits(r, 5);
  if (chance(r, 50)) p["data10"] = word(r);
  // A phone's contacts app keeps no address with every part empty.
  if (!p.contains("data4") && !p.contains("data5") && !p.contains("data7") && !p.contains("data8") &&
      !p.contains("data9") && !p.contains("data10"))
    p["data7"] = word(r);
  // When formattedAddress returns "", "data1" stays absent rather than empty.
  if (std::string formatted = phonesim::formattedAddress(p); !formatted.empty())
    p["data1"] = std::move(formatted);  // as the phone derives it
  return p;
}

TJson organizationRow(std::mt19937& r) {
  TJson o = row("organization");
  // Every organization row carries type "1"; the other fields are each optional.
  o["data2"] = "1";
  if (chance(r, 90)) o["data1"] = word(r) + " GmbH";
  if (chance(r, 50)) o["data4"] = "Engineer";
  if (chance(r, 30)) o["data5"] = "R&D";
  if (chance(r, 20)) o["data6"] = "Builds things";
  if (chance(r, 20)) o["data9"] = "Room " + digits(r, 3);
  return o;
}

TJson noteRow(std::mt19937& r) {
  static const char* const NOTES[] = {"met at the fair", "line one\nline two", "line one\r\nline two",
                                      "trailing spaces   ", "\n", "lone\rreturn"};
  TJson n = row("note");
  n["data1"] = oneOf(r, NOTES);
  return n;
}

TJson simpleRow(std::mt19937& r, const char* mimetype) {
  TJson s = row(mimetype);
  const std::string m = mimetype;
  if (m == "im") {
    s["data1"] = word(r) + "@chat";
    s["data2"] = "3";
    s["data5"] = std::to_string(pick(r, -1, 7));
  } else if (m == "nickname") {
    s["data1"] = word(r);
    s["data2"] = "1";
  } else if (m == "website") {
    s["data1"] = "https://" + digits(r, 3) + ".example.com/";
    s["data2"] = "7";
  } else if (m == "group_membership") {
    // "Work" and "work" differ only in case; "data1" is two random digits, not tied to any group.
    static const char* const GROUPS[] = {"Friends", "Family", "Work", "work", "Coworkers", "Starred in Android"};
    s["data1"] = digits(r, 2);
    s["data2"] = oneOf(r, GROUPS);
  } else {  // kinds the store has no place for
    s["data1"] = word(r);
    s["data2"] = "1";
  }
  return s;
}

// One row of any kind but the name.
TJson anyRow(std::mt19937& r) {
  // 14 outcomes: phone rows come 3 in 14, e-mail rows 2 in 14 and every other kind 1 in 14. The
  // last outcome splits evenly between two kinds.
  switch (pick(r, 0, 13)) {
    case 0: case 1: case 2: return phoneRow(r);
    case 3: case 4: return emailRow(r);
    case 5: return eventRow(r);
    case 6: return postalRow(r);
    case 7: return organizationRow(r);
    case 8: return noteRow(r);
    case 9: return simpleRow(r, "im");
    case 10: return simpleRow(r, "nickname");
    case 11: return simpleRow(r, "website");
    case 12: return simpleRow(r, "group_membership");
    default: return simpleRow(r, chance(r, 50) ? "sip_address" : "relation");
  }
}

bool isNameRow(const TJson& row) { return jsonStr(row, "mimetype") == std::string(MT_PREFIX) + "name"; }

}  // namespace

TJson genPhoneContact(std::mt19937& ARng) {
  TJson slaves = TJson::array();
  // In 5 of 100 records there is no name row, and so no label until setPhoneContactLabel adds one.
  if (chance(ARng, 95)) slaves.push_back(nameRow(ARng));
  const int rows = pick(ARng, 0, 9);
  for (int i = 0; i < rows; ++i) slaves.push_back(anyRow(ARng));
  // Several rows of one type.
  if (chance(ARng, 25)) {
    // An empty list takes a phone row, so there is always a pair of one kind. The first copy is
    // pushed unchanged and the second differs only in "data1", plus "data4" for a phone.
    TJson twin = slaves.empty() ? phoneRow(ARng) : anyRow(ARng);
    slaves.push_back(twin);
    twin["data1"] = chance(ARng, 50) ? number(ARng) : "u" + digits(ARng, 5) + "@example.com";
    if (twin.contains("data4") && jsonStr(twin, "mimetype") == std::string(MT_PREFIX) + "phone_v2")
      twin["data4"] = phonesim::normalizedNumber(jsonStr(twin, "data1"));
    slaves.push_back(twin);
  }
  // The rows are shuffled with the same engine, so the name row can land anywhere, yet a given
  // seed still gives the same order.
  std::vector<TJson> order(slaves.begin(), slaves.end());
  std::shuffle(order.begin(), order.end(), ARng);
  TJson master = {{"account_name", "owner@example.com"}, {"account_type", "com.google"}, {"deleted", 0}};
  TJson values = TJson::object();
  values["master"] = std::move(master);
  values["slaves"] = TJson(order);
  return values;
}

void editPhoneContact(TJson& AValues, std::mt19937& ARng) {
  TJson& slaves = AValues["slaves"];
  // A missing or non-array "slaves" becomes an empty array, so edits also work on a damaged
  // record.
  if (!slaves.is_array()) slaves = TJson::array();
  std::vector<size_t> others;
  for (size_t i = 0; i < slaves.size(); ++i)
    if (!isNameRow(slaves[i])) others.push_back(i);
  // 0 appends a row, 1 removes a non-name row and 2 extends one's "data1". 3 replaces the given
  // name of every name row. None touches "data3", so the label stays; with no other rows it always
  // appends.
  const int what = pick(ARng, 0, 3);
  if (what == 0 || others.empty()) {
    slaves.push_back(anyRow(ARng));
  } else if (what == 1) {
    slaves.erase(slaves.begin() + static_cast<std::ptrdiff_t>(others[static_cast<size_t>(pick(ARng, 0, static_cast<int>(others.size()) - 1))]));
  } else if (what == 2) {
    TJson& r = slaves[others[static_cast<size_t>(pick(ARng, 0, static_cast<int>(others.size()) - 1))]];
    // For example, "030 1234" becomes "030 12347".
    r["data1"] = jsonStr(r, "data1") + digits(ARng, 1);
    // A phone app writes the new number alone; the phone derives its normalized form anew.
    if (jsonStr(r, "mimetype") == std::string(MT_PREFIX) + "phone_v2") r.erase("data4");
  } else {
    for (TJson& r : slaves)
      if (isNameRow(r)) r["data2"] = word(ARng);
  }
}

void setPhoneContactLabel(TJson& AValues, const std::string& ALabel) {
  TJson& slaves = AValues["slaves"];
  if (!slaves.is_array()) slaves = TJson::array();
  TJson* name = nullptr;
  // The loop keeps the last name row, the same one phoneContactLabel reads.
  for (TJson& r : slaves)
    if (isNameRow(r)) name = &r;
  if (!name) {
    // With no name row, one is added with given name "G", so "data1" reads e.g. "G label7".
    slaves.push_back(row("name"));
    name = &slaves.back();
    (*name)["data2"] = "G";
  }
  (*name)["data3"] = ALabel;
  (*name)["data1"] = jsonStr(*name, "data2") + " " + ALabel;
  // Only one name row: a label on another could tell the record apart otherwise.
  TJson kept = TJson::array();
  // Addresses are compared before each move, so the chosen name row survives and every other name
  // row is dropped.
  for (TJson& r : slaves)
    if (!isNameRow(r) || &r == name) kept.push_back(std::move(r));
  slaves = std::move(kept);
}

std::string phoneContactLabel(const TJson& AValues) {
  std::string label;
  if (!AValues.is_object()) return label;
  auto slaves = AValues.find("slaves");
  if (slaves == AValues.end() || !slaves->is_array()) return label;
  for (const TJson& r : *slaves)
    if (isNameRow(r)) label = jsonStr(r, "data3");
  return label;
}

const TPhoneRecordGen* phoneRecordGen(TSyncType AKind) {
  static const TPhoneRecordGen CONTACTS{stContact, genPhoneContact, editPhoneContact, setPhoneContactLabel,
                                        phoneContactLabel};
  // Contacts are served from this static table; any other kind comes from phoneRecordGenKinds,
  // which returns null for kinds it lacks.
  return AKind == stContact ? &CONTACTS : phoneRecordGenKinds(AKind);
}

}  // namespace syncharness
