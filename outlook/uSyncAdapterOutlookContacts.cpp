#include "outlook/uSyncAdapterOutlookContacts.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/uGlobalUtils.h"
#include "core/uRegex.h"
#include "outlook/uGlobalOutlook.h"
#include "outlook/uOutlookStoredForm.h"
#include "base/LocalZone.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiTags.h"
#include "base/WallTime.h"
#include "sync/uSyncEntityContact.h"

namespace {

using namespace mapi;

// ---- property tables ----

struct TEmailSlot {
  const PropDef& address;
  const PropDef& displayName;
  const PropDef& addrType;
};
const TEmailSlot EMAIL_SLOTS[3] = {
    {NPR_CONTACT_EMAILEMAILADDRESS, NPR_CONTACT_EMAILDISPLAYNAME, NPR_CONTACT_EMAILADDRTYPE},
    {NPR_CONTACT_EMAIL2EMAILADDRESS, NPR_CONTACT_EMAIL2DISPLAYNAME, NPR_CONTACT_EMAIL2ADDRTYPE},
    {NPR_CONTACT_EMAIL3EMAILADDRESS, NPR_CONTACT_EMAIL3DISPLAYNAME, NPR_CONTACT_EMAIL3ADDRTYPE},
};

// The telephone properties in reading order, with the phone's type code and
// (for home and work) the slot.
struct TPhoneSlot {
  uint32_t tag;
  int type;
  int slot;  // 0: none
};
constexpr TPhoneSlot PHONE_SLOTS[18] = {
    {PR_HOME_TELEPHONE_NUMBER, 1, 1},      {PR_HOME2_TELEPHONE_NUMBER, 1, 2},
    {PR_MOBILE_TELEPHONE_NUMBER, 2, 0},    {PR_BUSINESS_TELEPHONE_NUMBER, 3, 1},
    {PR_BUSINESS2_TELEPHONE_NUMBER, 3, 2}, {PR_BUSINESS_FAX_NUMBER, 4, 0},
    {PR_HOME_FAX_NUMBER, 5, 0},            {PR_PAGER_TELEPHONE_NUMBER, 6, 0},
    {PR_OTHER_TELEPHONE_NUMBER, 7, 0},     {PR_CALLBACK_TELEPHONE_NUMBER, 8, 0},
    {PR_CAR_TELEPHONE_NUMBER, 9, 0},       {PR_COMPANY_MAIN_PHONE_NUMBER, 10, 0},
    {PR_ISDN_NUMBER, 11, 0},               {PR_PRIMARY_FAX_NUMBER, 13, 0},
    {PR_RADIO_TELEPHONE_NUMBER, 14, 0},    {PR_TELEX_NUMBER, 15, 0},
    {PR_TTYTDD_PHONE_NUMBER, 16, 0},       {PR_ASSISTANT_TELEPHONE_NUMBER, 19, 0},
};

// The position in PHONE_SLOTS of a telephone type and slot; -1 when none.
int phoneSlotIndex(int type, int slot) {
  for (int i = 0; i < 18; ++i) {
    if (PHONE_SLOTS[i].type != type) continue;
    if (PHONE_SLOTS[i].slot == 0 || PHONE_SLOTS[i].slot == slot) return i;
  }
  return -1;
}

// The property a telephone row of this type and slot is written to; 0 when none.
uint32_t phoneTagFor(int type, int slot) {
  const int at = phoneSlotIndex(type, slot);
  return at < 0 ? 0 : PHONE_SLOTS[at].tag;
}

// The three addresses: full text and street, post-office box, city, state,
// postal code, country.
struct TAddress {
  int type;
  PropDef full;
  PropDef parts[6];
};
const TAddress ADDRESSES[3] = {
    {1,
     NPR_CONTACT_HOMEADDRESS,
     {PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_POST_OFFICE_BOX, PR_HOME_ADDRESS_CITY,
      PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY}},
    {2,
     NPR_CONTACT_BUSINESSADDRESS,
     {NPR_CONTACT_BUSINESSADDRESS_STREET, NPR_CONTACT_BUSINESSADDRESS_POST_OFFICE_BOX,
      NPR_CONTACT_BUSINESSADDRESS_CITY, NPR_CONTACT_BUSINESSADDRESS_STATE_OR_PROVINCE,
      NPR_CONTACT_BUSINESSADDRESS_POSTAL_CODE, NPR_CONTACT_BUSINESSADDRESS_COUNTRY}},
    {3,
     NPR_CONTACT_OTHERADDRESS,
     {PR_OTHER_ADDRESS_STREET, PR_OTHER_ADDRESS_POST_OFFICE_BOX, PR_OTHER_ADDRESS_CITY,
      PR_OTHER_ADDRESS_STATE_OR_PROVINCE, PR_OTHER_ADDRESS_POSTAL_CODE, PR_OTHER_ADDRESS_COUNTRY}},
};
// Row columns of the six address parts.
constexpr const char* ADDRESS_COLUMNS[6] = {"data4", "data5", "data7", "data8", "data9", "data10"};

const uint32_t ORGANIZATION_TAGS[5] = {PR_COMPANY_NAME, PR_TITLE, PR_DEPARTMENT_NAME, PR_PROFESSION,
                                       PR_OFFICE_LOCATION};
const uint32_t NAME_TAGS[5] = {PR_GIVEN_NAME, PR_SURNAME, PR_DISPLAY_NAME_PREFIX, PR_MIDDLE_NAME, PR_GENERATION};

// ---- small text helpers ----

bool isTrimChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isTrimChar(s[b])) ++b;
  while (e > b && isTrimChar(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Replaces every occurrence, again and again while any is left.
void replaceAllRepeat(std::string& s, const std::string& from, const std::string& to) {
  while (s.find(from) != std::string::npos) {
    std::string out;
    size_t start = 0;
    for (size_t q = s.find(from); q != std::string::npos; q = s.find(from, start)) {
      out.append(s, start, q - start);
      out += to;
      start = q + from.size();
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
  }
}

std::string col(const TJson& row, const char* key) { return jsonStr(row, key); }

// ---- an e-mail's display name ----

// Whether a text is an e-mail address and nothing else: text on both sides
// of one "@", no blank.
bool isAddressOnly(std::string_view s) {
  const size_t at = s.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == s.size()) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(s.begin(), s.end(), isTrimChar);
}

// Whether an e-mail's display name (the phone's label) names nothing of its
// own but repeats an address: none, the row's address, or another address
// alone. The first sync gives the phone the address as the label where the
// item holds no display name, and an edit of the address on either side
// leaves the old one standing beside the new; such a name follows the
// address rather than being carried as a name a user chose.
bool repeatsAnAddress(std::string_view display, std::string_view address) {
  return display.empty() || display == address || isAddressOnly(display);
}

// "data2"-style numeric columns: an integer, 0 for empty or non-numeric text.
int colInt(const TJson& row, const char* key) {
  const TJson& v = entityField(row, key);
  if (v.is_number_integer()) return static_cast<int>(v.get<int64_t>());
  const std::string s = jsonAsStr(v);
  if (s.empty() || s.size() > 9) return 0;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return 0;
  int n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -n : n;
}

// ---- UTF-8 for the initials ----

// Decodes one code point at i; a bad sequence counts as one byte.
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  int extra = 0;
  char32_t cp = b;
  if (b >= 0xF0 && b < 0xF8) {
    extra = 3;
    cp = b & 0x07;
  } else if (b >= 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else {
    return b;
  }
  if (i + extra >= s.size()) return b;
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return b;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = extra + 1;
  return cp;
}

bool isCombining(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0xFE00 && cp <= 0xFE0F);
}

// The first character of a text: its first code point with the combining
// marks that follow it.
std::string firstCharacter(std::string_view s) {
  if (s.empty()) return std::string();
  size_t len = 0;
  decodeAt(s, 0, len);
  size_t end = len;
  while (end < s.size()) {
    size_t l = 0;
    const char32_t cp = decodeAt(s, end, l);
    if (!isCombining(cp)) break;
    end += l;
  }
  return std::string(s.substr(0, end));
}

// ---- dates ----

std::string formatDate(WallTime t) {
  const CivilTime c = t.civil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

// The event row's date as local midnight; nullopt without a date pattern.
// Raises for groups that are no calendar date.
std::optional<WallTime> eventDate(const std::string& text) {
  static const TRegex pattern("(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)", roMultiline | roDotAll);
  TRegexMatch m;
  if (!pattern.match(text, m)) return std::nullopt;
  const int y = std::stoi(m.group(1)), mo = std::stoi(m.group(2)), d = std::stoi(m.group(3));
  if (y < 1) throw std::runtime_error("[" + m.group(0) + "] is not a valid date");
  try {
    return WallTime::fromCivil(y, mo, d);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("[" + m.group(0) + "] is not a valid date");
  }
}

DateTime toDateTime(WallTime t) { return DateTime{t.fileTime()}; }
WallTime toWallTime(DateTime t) { return WallTime::fromFileTime(t.ticks); }

// ---- rows ----

// A row with room for its mimetype, its data columns and the two hashes the
// fingerprint adds: growing a member list doubles its storage.
TJson makeRow(std::string_view mimetype, size_t columns) {
  TJson row = TJson::object();
  row.get_ref<TJson::object_t&>().reserve(columns + 3);
  member(row, KEY_MIMETYPE) = mimetype;
  return row;
}

// ---- where rows land ----

// The single-valued places of a contact item that a row can be written to, in
// the order the reader gives its rows (categories, which hold many, come
// before all of them).
enum TContactPlace : int {
  cpNone = -1,
  cpEmail = 0,  // + slot - 1
  cpBirthday = 3,
  cpAnniversary,
  cpIm,
  cpNickname,
  cpNote,
  cpOrganization,
  cpPhone,  // + position in PHONE_SLOTS
  cpPhoto = cpPhone + 18,
  cpName,
  cpPostal,  // + address type - 1
  cpWebsite = cpPostal + 3,
  cpCount
};

// The kinds a record holds one of, each in its own place.
const std::pair<std::string_view, int> SINGLE_PLACES[] = {
    {MT_IM, cpIm},     {MT_NICKNAME, cpNickname}, {MT_NOTE, cpNote},       {MT_ORGANIZATION, cpOrganization},
    {MT_PHOTO, cpPhoto}, {MT_NAME, cpName},       {MT_WEBSITE, cpWebsite},
};

// The slots of the kinds that have several: e-mail 1-3, home 1-2, work 1-2.
struct TSlotsTaken {
  bool email[3] = {};
  bool home[2] = {};
  bool work[2] = {};
};

// A row's mimetype, read in place ("" when it has none).
const std::string& mimetypeOf(const TJson& row) {
  static const std::string none;
  const TJson& m = entityField(row, KEY_MIMETYPE);
  return m.is_string() ? m.get_ref<const std::string&>() : none;
}

bool isDeleteRow(const TJson& row) { return jsonAsInt(entityField(row, KEY_SLAVE_OPERATION)) == opDelete; }

// Whether an event row's text holds a calendar date the writer can store.
bool hasEventDate(const std::string& text) {
  try {
    return eventDate(text).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// The place each row of a record lands in when written (cpNone for rows that
// land nowhere, for categories and for deletions). An e-mail row names its
// slot in "data5"; one without (empty or 0) takes the first of slots 1-3 that
// no other e-mail row holds, in row order. A home or work number without a
// slot takes slot 1, then 2, the same way. ATaken: slots already held (an
// item being updated). Shared by the writer and the stored form.
std::vector<int> contactPlaces(const TJson& slaves, TSlotsTaken taken) {
  std::vector<int> places(slaves.is_array() ? slaves.size() : 0, cpNone);
  if (places.empty()) return places;
  auto slotsOf = [&](const TJson& row, bool*& slots, int& count) {
    const std::string& m = mimetypeOf(row);
    slots = nullptr;
    count = 0;
    if (m == MT_EMAIL) {
      slots = taken.email;
      count = 3;
    } else if (m == MT_PHONE) {
      const int type = colInt(row, "data2");
      if (type == 1) slots = taken.home;
      if (type == 3) slots = taken.work;
      if (slots) count = 2;
    }
  };
  // Named slots first: a row without one must not take a slot a later row names.
  for (const TJson& row : slaves) {
    if (!row.is_object() || isDeleteRow(row)) continue;
    bool* slots;
    int count;
    slotsOf(row, slots, count);
    const int slot = slots ? colInt(row, "data5") : 0;
    if (slot >= 1 && slot <= count) slots[slot - 1] = true;
  }
  for (size_t i = 0; i < places.size(); ++i) {
    const TJson& row = slaves[i];
    if (!row.is_object() || isDeleteRow(row)) continue;
    const std::string& m = mimetypeOf(row);
    bool* slots;
    int count;
    slotsOf(row, slots, count);
    int slot = 0;
    if (slots) {
      slot = colInt(row, "data5");
      if (slot == 0) {
        for (int k = 0; k < count && slot == 0; ++k)
          if (!slots[k]) slot = k + 1;
        if (slot) slots[slot - 1] = true;
      }
      if (slot < 1 || slot > count) continue;
    }
    if (m == MT_EMAIL) {
      places[i] = cpEmail + slot - 1;
    } else if (m == MT_PHONE) {
      const int at = phoneSlotIndex(colInt(row, "data2"), slot);
      if (at >= 0) places[i] = cpPhone + at;
    } else if (m == MT_EVENT) {
      const int type = colInt(row, "data2");
      if ((type == 1 || type == 3) && hasEventDate(col(row, "data1")))
        places[i] = type == 3 ? cpBirthday : cpAnniversary;
    } else if (m == MT_POSTAL) {
      const int type = colInt(row, "data2");
      if (type >= 1 && type <= 3) places[i] = cpPostal + type - 1;
    } else {
      for (const auto& [mimetype, place] : SINGLE_PLACES)
        if (m == mimetype) places[i] = place;
    }
  }
  return places;
}

// Turns a phone row into the reader's row in place: the row's own keys (its
// id among them) stay, its data columns become exactly these. The phone's
// values of the columns this changes stay on the row (KEY_PHONE_OWN), for an
// update toward the phone to give back.
void setColumns(TJson& row, std::initializer_list<std::pair<const char*, std::string>> columns) {
  auto& obj = row.get_ref<TJson::object_t&>();
  std::vector<std::pair<std::string, TJson>> own;
  for (auto it = obj.begin(); it != obj.end();) {
    bool listed = !it->first.starts_with("data");
    for (const auto& c : columns) listed = listed || it->first == c.first;
    if (listed) {
      ++it;
    } else {
      own.emplace_back(it->first, std::move(it->second));
      it = obj.erase(it);
    }
  }
  // One lookup a column, and no copy where the row holds the value already
  // (the usual case: a phone row as the reader gave it).
  for (const auto& [key, value] : columns) {
    auto at = row.find(key);
    if (at == row.end()) {
      own.emplace_back(key, TJson());
      row.emplace(key, value);
    } else if (!at->is_string() || at->get_ref<const std::string&>() != value) {
      own.emplace_back(key, std::move(*at));
      *at = value;
    }
  }
  for (auto& [key, value] : own) outlookform::rememberPhoneValue(row, key, std::move(value));
}

// Makes the phone row the reader's row for what it writes into that place;
// false when the reader gives none (the place stays empty).
bool toPlaceRow(TJson& r, int place) {
  auto c = [&](const char* key) { return col(r, key); };
  if (place >= cpEmail && place < cpEmail + 3) {
    std::string address = c("data1");
    if (address.empty()) return false;
    std::string display = c("data3");
    if (repeatsAnAddress(display, address)) display = address;
    setColumns(r, {{"data1", std::move(address)}, {"data2", "0"}, {"data3", std::move(display)},
                   {"data5", std::to_string(place - cpEmail + 1)}});
    return true;
  }
  if (place == cpBirthday || place == cpAnniversary) {
    const std::optional<WallTime> date = eventDate(c("data1"));
    setColumns(r, {{"data1", formatDate(*date)}, {"data2", place == cpBirthday ? "3" : "1"}, {"data3", ""}});
    return true;
  }
  if (place == cpIm || place == cpNickname || place == cpWebsite) {
    std::string value = c("data1");
    if (value.empty()) return false;
    setColumns(r, {{"data1", std::move(value)}, {"data2", place == cpIm ? "2" : place == cpNickname ? "1" : ""},
                   {"data3", ""}});
    return true;
  }
  if (place == cpNote) {
    std::string body = c("data1");
    std::erase(body, '\r');
    if (trim(body).empty()) return false;
    setColumns(r, {{"data1", std::move(body)}});
    return true;
  }
  if (place == cpOrganization) {
    if (c("data1").empty() && c("data4").empty() && c("data5").empty() && c("data6").empty() && c("data9").empty())
      return false;
    setColumns(r, {{"data1", c("data1")}, {"data2", "1"}, {"data3", ""}, {"data4", c("data4")}, {"data5", c("data5")},
                   {"data6", c("data6")}, {"data7", ""}, {"data8", ""}, {"data9", c("data9")}, {"data10", ""}});
    return true;
  }
  if (place >= cpPhone && place < cpPhoto) {
    const TPhoneSlot& p = PHONE_SLOTS[place - cpPhone];
    std::string number = c("data1");
    if (number.empty()) return false;
    if (p.slot)
      setColumns(r, {{"data1", std::move(number)}, {"data2", std::to_string(p.type)}, {"data3", ""},
                     {"data5", std::to_string(p.slot)}});
    else
      setColumns(r, {{"data1", std::move(number)}, {"data2", std::to_string(p.type)}, {"data3", ""}});
    return true;
  }
  if (place == cpPhoto) return true;  // the picture is stored anew; its fingerprint is its mimetype alone
  if (place == cpName) {
    if (c("data2").empty() && c("data3").empty() && c("data4").empty() && c("data5").empty() && c("data6").empty())
      return false;
    // "data1" (the file-as text) is rebuilt by the store and is no part of the
    // fingerprint; the phone's own stays, as the record's subject.
    setColumns(r, {{"data1", c("data1")}, {"data2", c("data2")}, {"data3", c("data3")}, {"data4", c("data4")},
                   {"data5", c("data5")}, {"data6", c("data6")}, {"data7", ""}, {"data8", ""}, {"data9", ""}});
    return true;
  }
  if (place >= cpPostal && place < cpPostal + 3) {
    bool any = false;
    for (const char* k : ADDRESS_COLUMNS) any = any || !c(k).empty();
    if (!any) return false;
    setColumns(r, {{"data2", std::to_string(place - cpPostal + 1)}, {"data3", ""}, {"data4", c("data4")},
                   {"data5", c("data5")}, {"data6", ""}, {"data7", c("data7")}, {"data8", c("data8")},
                   {"data9", c("data9")}, {"data10", c("data10")}});
    return true;
  }
  return false;
}

}  // namespace

// ---- values the phone derives ----

std::span<const std::string_view> contactDerivedColumns(std::string_view AMimetype) {
  // A postal row's formatted address, a number's normalized form, a photo's
  // file id, and the styles a name's parts are written in: the phone computes
  // each from the row's other values whenever a write leaves it out.
  static constexpr std::string_view POSTAL[] = {"data1"};
  static constexpr std::string_view PHONE[] = {"data4"};
  static constexpr std::string_view PHOTO[] = {"data14"};
  static constexpr std::string_view NAME[] = {"data10", "data11"};
  if (AMimetype == MT_POSTAL) return POSTAL;
  if (AMimetype == MT_PHONE) return PHONE;
  if (AMimetype == MT_PHOTO) return PHOTO;
  if (AMimetype == MT_NAME) return NAME;
  return {};
}

// ---- name rebuild ----

TContactNameSettings TContactNameSettings::read(const std::filesystem::path& AMapiRoot) {
  TContactNameSettings s;
  try {
    const std::string version = Environment(AMapiRoot).outlookInfo().versionNumberEx;
    const std::string key = "Software\\Microsoft\\Office\\" + version + "\\Outlook\\Contact";
    const Settings settings(AMapiRoot);
    if (!settings.keyExists(HKEY_CURRENT_USER, key)) return s;
    if (auto order = settings.readInteger(HKEY_CURRENT_USER, key, "FileAsOrder");
        order && *order >= INT32_MIN && *order <= INT32_MAX)
      s.fileAsOrder = static_cast<int>(*order);
    if (auto style = settings.readString(HKEY_CURRENT_USER, key, "NameParserStyle")) s.nameParserStyle = *style;
  } catch (const std::exception&) {
    return TContactNameSettings();
  }
  return s;
}

TContactNames composeContactNames(const TContactNameParts& p, int AFileAsOrder, const std::string& AStyle) {
  TContactNames out;

  std::string display = AStyle == "H" ? p.prefix + " " + p.surname + " " + p.middle + " " + p.given + " " + p.generation
                                      : p.prefix + " " + p.given + " " + p.middle + " " + p.surname + " " + p.generation;
  display = trim(display);
  replaceAllRepeat(display, "  ", " ");
  out.displayName = display;

  for (const std::string* part : {&p.given, &p.middle, &p.surname})
    if (!part->empty()) out.initials += firstCharacter(*part) + ".";

  const bool both = !p.given.empty() && !p.surname.empty();
  const std::string sep = both ? ", " : " ";
  const std::string mid = (p.given.empty() && p.surname.empty()) ? std::string() : p.middle;
  std::string f;
  switch (AFileAsOrder) {
    case 14870: f = p.company; break;
    case 32792: f = p.company + "\r\n" + p.surname + sep + p.given + " " + mid; break;
    case 32793: f = p.surname + sep + p.given + " " + mid + "\r\n" + p.company; break;
    case 32823: f = p.given + " " + p.middle + " " + p.surname + " " + p.generation; break;
    default: f = p.surname + ", " + p.given + " " + p.middle; break;
  }
  f = trim(f);
  while (!f.empty() && f.front() == ',') f = trim(f.substr(1));
  while (!f.empty() && f.back() == ',') f = trim(f.substr(0, f.size() - 1));
  replaceAllRepeat(f, " , ", ", ");
  replaceAllRepeat(f, "  ", " ");
  replaceAllRepeat(f, ",,", ",");
  if (f.empty()) f = trim(p.generation);
  if (f.empty()) f = trim(p.company);
  out.fileAs = trim(f);
  return out;
}

const TContactNameSettings& TSyncAdapterOutlookContacts::nameSettings() {
  if (!FNameSettings) {
    const mapi::Session* s = FOutlookConnection ? FOutlookConnection->MapiSession() : nullptr;
    FNameSettings = s ? TContactNameSettings::read(s->root()) : TContactNameSettings();
  }
  return *FNameSettings;
}

void TSyncAdapterOutlookContacts::recomposeContactNames(Message& AItem) {
  TContactNameParts parts;
  parts.prefix = AItem.getString(PR_DISPLAY_NAME_PREFIX);
  parts.given = AItem.getString(PR_GIVEN_NAME);
  parts.middle = AItem.getString(PR_MIDDLE_NAME);
  parts.surname = AItem.getString(PR_SURNAME);
  parts.generation = AItem.getString(PR_GENERATION);
  parts.company = AItem.getString(PR_COMPANY_NAME);
  const TContactNameSettings& settings = nameSettings();
  const TContactNames names = composeContactNames(parts, settings.fileAsOrder, settings.nameParserStyle);

  AItem.setString(PR_DISPLAY_NAME, names.displayName);
  AItem.setString(PR_SUBJECT, names.displayName);
  if (AItem.isNew()) AItem.setString(PR_CONVERSATION_TOPIC, names.displayName);
  AItem.setString(PR_URL_COMP_NAME, names.displayName + ".EML");
  AItem.setString(PR_INITIALS, names.initials);
  AItem.setString(NPR_CONTACT_FILEUNDER, names.fileAs);
  AItem.setInteger(NPR_FILEUNDERID, settings.fileAsOrder);
}

// ---- kind ----

void TSyncAdapterOutlookContacts::setSyncType() { FSyncType = stContact; }

PropDef TSyncAdapterOutlookContacts::photoHashProp() const {
  if (FOutlookConnection && FOutlookConnection->photoHashProp().isNamed()) return FOutlookConnection->photoHashProp();
  return NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH;
}

// ---- reading ----

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookContacts::convertMessage(Message& AItem) {
  // Gathered first, then moved into an array of the exact size: an array
  // grown row by row keeps up to twice the room it needs.
  std::vector<TJson> rows;
  rows.reserve(32);

  for (std::string& name : outlookform::readCategoryLines(AItem.getString(NPR_CATEGORIES))) {
    TJson row = makeRow(MT_GROUP, 2);
    row["data1"] = "";
    row["data2"] = std::move(name);
    rows.push_back(std::move(row));
  }

  for (int slot = 0; slot < 3; ++slot) {
    const std::string address = AItem.getString(EMAIL_SLOTS[slot].address);
    if (address.empty()) continue;
    TJson row = makeRow(MT_EMAIL, 4);
    row["data1"] = address;
    row["data2"] = "0";
    // A display name that is another address alone is what an edit of the
    // address left behind: the slot has none of its own.
    const std::string display = AItem.getString(EMAIL_SLOTS[slot].displayName);
    row["data3"] = display != address && isAddressOnly(display) ? std::string() : display;
    row["data5"] = std::to_string(slot + 1);
    rows.push_back(std::move(row));
  }

  auto addEvent = [&](uint32_t utcTag, const PropDef& localProp, const char* type) {
    std::optional<WallTime> date;
    if (AItem.hasProp(utcTag)) date = LocalZone::current().toLocal(toWallTime(AItem.getDateTime(utcTag)));
    else if (AItem.hasProp(localProp)) date = toWallTime(AItem.getDateTime(localProp));
    if (!date) return;
    TJson row = makeRow(MT_EVENT, 3);
    row["data1"] = formatDate(*date);
    row["data2"] = type;
    row["data3"] = "";
    rows.push_back(std::move(row));
  };
  addEvent(PR_BIRTHDAY, NPR_BIRTHDAYLOCAL, "3");
  addEvent(PR_WEDDING_ANNIVERSARY, NPR_APPTANNIVERSARYLOCAL, "1");

  auto addSingle = [&](std::string_view mimetype, const PropDef& prop, const char* type) {
    const std::string v = AItem.getString(prop);
    if (v.empty()) return;
    TJson row = makeRow(mimetype, 3);
    row["data1"] = v;
    row["data2"] = type;
    row["data3"] = "";
    rows.push_back(std::move(row));
  };
  addSingle(MT_IM, NPR_CONTACT_IMADDRESS, "2");
  addSingle(MT_NICKNAME, PR_NICKNAME, "1");

  const std::string body = bodyFromOutlook(AItem);
  if (!trim(body).empty()) {
    TJson row = makeRow(MT_NOTE, 1);
    row["data1"] = body;
    rows.push_back(std::move(row));
  }

  std::string org[5];
  bool anyOrg = false;
  for (int i = 0; i < 5; ++i) {
    org[i] = AItem.getString(ORGANIZATION_TAGS[i]);
    anyOrg = anyOrg || !org[i].empty();
  }
  if (anyOrg) {
    TJson row = makeRow(MT_ORGANIZATION, 10);
    row["data1"] = org[0];
    row["data2"] = "1";
    row["data3"] = "";
    row["data4"] = org[1];
    row["data5"] = org[2];
    row["data6"] = org[3];
    row["data7"] = "";
    row["data8"] = "";
    row["data9"] = org[4];
    row["data10"] = "";
    rows.push_back(std::move(row));
  }

  for (const auto& p : PHONE_SLOTS) {
    const std::string number = AItem.getString(p.tag);
    if (number.empty()) continue;
    TJson row = makeRow(MT_PHONE, 4);
    row["data1"] = number;
    row["data2"] = std::to_string(p.type);
    row["data3"] = "";
    if (p.slot) row["data5"] = std::to_string(p.slot);
    rows.push_back(std::move(row));
  }

  const Bytes picture = AItem.saveContactPicture();
  if (!picture.empty()) {
    const std::string base64 = base64Encode(pictureInOwnFormat(picture));
    TJson row = makeRow(MT_PHOTO, 5);
    row["data4"] = AItem.getString(photoHashProp());
    row["data5"] = TGlobalUtils::hashMD5(base64);
    row["data6"] = "";
    row["data7"] = "";
    row["data15"] = base64;
    rows.push_back(std::move(row));
  }

  std::string name[5];
  bool anyName = false;
  for (int i = 0; i < 5; ++i) {
    name[i] = AItem.getString(NAME_TAGS[i]);
    anyName = anyName || !name[i].empty();
  }
  if (anyName) {
    TJson row = makeRow(MT_NAME, 9);
    row["data1"] = AItem.getString(NPR_CONTACT_FILEUNDER);
    for (int i = 0; i < 5; ++i) row["data" + std::to_string(i + 2)] = name[i];
    row["data7"] = "";
    row["data8"] = "";
    row["data9"] = "";
    rows.push_back(std::move(row));
  }

  for (const auto& a : ADDRESSES) {
    std::string parts[6];
    bool any = false;
    for (int i = 0; i < 6; ++i) {
      parts[i] = AItem.getString(a.parts[i]);
      any = any || !parts[i].empty();
    }
    // An address held as its full text alone (an import, another program)
    // reads as a street of that text: a row of empty parts would reach the
    // phone empty, and the phone's empty row could never give the text back.
    if (!any) parts[0] = AItem.getString(a.full);
    if (parts[0].empty() && !any) continue;
    TJson row = makeRow(MT_POSTAL, 9);
    row["data2"] = std::to_string(a.type);
    row["data3"] = "";
    row["data6"] = "";
    for (int i = 0; i < 6; ++i) row[ADDRESS_COLUMNS[i]] = parts[i];
    rows.push_back(std::move(row));
  }

  const std::string web = AItem.getString(NPR_CONTACT_WEBPAGE);
  if (!web.empty()) {
    TJson row = makeRow(MT_WEBSITE, 3);
    row["data1"] = web;
    row["data2"] = "";
    row["data3"] = "";
    rows.push_back(std::move(row));
  }

  TJson slaves = TJson::array();
  slaves.get_ref<TJson::array_t&>().assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return TEntityCustom::createFromDocument<TSyncEntityContact>(entityDocument(TJson::object(), std::move(slaves)));
}

// ---- the stored form ----

namespace {

// A place whose last postal row holds no address part (the row the earlier
// releases gave the phone for an address Outlook holds as its full text
// only) has nothing the store can take: the form leaves the row out, and
// notes it (address type -> phone row id) among the master's own values. An
// update of the item from the phone then removes nothing from that place,
// and an update of the phone fills that row in instead of adding another.
constexpr std::string_view KEY_EMPTY_ADDRESSES = "empty_addresses";

const TJson& emptyAddresses(const TJson& APhone) {
  return entityField(entityField(entityField(APhone, KEY_MASTER), KEY_PHONE_OWN), KEY_EMPTY_ADDRESSES);
}

}  // namespace

void contactStoredForm(TJson& AValues) {
  if (!AValues.is_object()) return;
  // The store keeps nothing of a contact's master: only the identity and the
  // deletion mark stay.
  if (auto m = AValues.find(KEY_MASTER); m != AValues.end() && m->is_object()) {
    TJson kept = TJson::object();
    for (std::string_view key : {KEY_ID, KEY_SYNC_ID, KEY_DELETED})
      if (auto v = m->find(key); v != m->end()) kept[std::string(key)] = std::move(*v);
    *m = std::move(kept);
  }
  auto s = AValues.find(KEY_SLAVES);
  if (s == AValues.end() || !s->is_array()) return;
  TJson& slaves = *s;
  const std::vector<int> places = contactPlaces(slaves, TSlotsTaken());
  // Of several rows written to one place the last stays.
  int last[cpCount];
  std::fill(std::begin(last), std::end(last), -1);
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i] != cpNone) last[places[i]] = static_cast<int>(i);

  std::vector<TJson> rows;
  rows.reserve(slaves.size());
  // Categories: the item keeps each name once (a group the phone holds twice,
  // or in another case, is written once); each value stays with the row that
  // added it. The reader gives none back when every value is blank.
  std::vector<std::string> categories;
  std::vector<size_t> addedBy;
  for (size_t i = 0; i < slaves.size(); ++i) {
    const TJson& row = slaves[i];
    if (!row.is_object() || mimetypeOf(row) != MT_GROUP) continue;
    outlookform::addCategoryLines(categories, col(row, "data2"));
    addedBy.resize(categories.size(), i);
  }
  if (std::any_of(categories.begin(), categories.end(), [](const std::string& c) { return !trim(c).empty(); })) {
    for (size_t k = 0; k < categories.size(); ++k) {
      TJson group = slaves[addedBy[k]];
      setColumns(group, {{"data1", ""}, {"data2", std::move(categories[k])}});
      rows.push_back(std::move(group));
    }
  }
  TJson empty = TJson::object();
  for (int place = 0; place < cpCount; ++place) {
    if (last[place] < 0) continue;
    TJson& row = slaves[static_cast<size_t>(last[place])];
    if (toPlaceRow(row, place)) rows.push_back(std::move(row));
    else if (place >= cpPostal && place < cpPostal + 3)
      empty[std::to_string(place - cpPostal + 1)] = jsonAsInt64(entityField(row, KEY_ID));
  }
  slaves = TJson::array();
  slaves.get_ref<TJson::array_t&>().assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  if (auto m = AValues.find(KEY_MASTER); !empty.empty() && m != AValues.end())
    outlookform::rememberPhoneValue(*m, KEY_EMPTY_ADDRESSES, std::move(empty));
}

void TSyncAdapterOutlookContacts::storedForm(TJson& AValues) const { contactStoredForm(AValues); }

namespace {

// The place a row of the stored form stands for (its slot is named by then);
// cpNone for a category row and for rows of no place.
int formedPlace(const TJson& row) {
  const std::string& m = mimetypeOf(row);
  const int type = colInt(row, "data2"), slot = colInt(row, "data5");
  if (m == MT_EMAIL) return slot >= 1 && slot <= 3 ? cpEmail + slot - 1 : cpNone;
  if (m == MT_PHONE) {
    const int at = phoneSlotIndex(type, slot);
    return at < 0 ? cpNone : cpPhone + at;
  }
  if (m == MT_EVENT) return type == 3 ? cpBirthday : type == 1 ? cpAnniversary : cpNone;
  if (m == MT_POSTAL) return type >= 1 && type <= 3 ? cpPostal + type - 1 : cpNone;
  for (const auto& [mimetype, place] : SINGLE_PLACES)
    if (m == mimetype) return place;
  return cpNone;
}

// An update of an e-mail row toward the phone whose display name only
// repeats the address (APhone: the phone's row in stored form): the phone
// keeps a label that names nothing or the new address as it holds it; any
// other label goes (Outlook holds no name of its own), the old address the
// first sync gave it among them, so that no label stays behind with an
// address the row no longer holds. A name Outlook holds is not touched here.
void followAddress(TJson& ARow, const TJson& APhone) {
  const std::string address = col(ARow, "data1");
  if (!repeatsAnAddress(col(ARow, "data3"), address)) return;
  const TJson& own = entityField(APhone, KEY_PHONE_OWN);
  const TJson label =
      own.is_object() && own.contains("data3") ? own["data3"] : entityField(APhone, "data3");
  if (label.is_null()) ARow.erase("data3");
  else if (label == "" || label == address) ARow["data3"] = label;
  else ARow["data3"] = "";
}

}  // namespace

void contactKeepPhoneValues(TJson& AUpdate, const TJson& APhone) {
  TJson& rows = member(AUpdate, KEY_SLAVES);
  const TJson& own = entityField(APhone, KEY_SLAVES);
  if (!rows.is_array() || !own.is_array()) return;
  // An address for a place the phone holds an empty row of fills that row.
  if (const TJson& empty = emptyAddresses(APhone); empty.is_object()) {
    for (TJson& row : rows) {
      if (!row.is_object() || mimetypeOf(row) != MT_POSTAL ||
          jsonAsInt(entityField(row, KEY_SLAVE_OPERATION)) != opAdd)
        continue;
      if (auto id = empty.find(col(row, "data2")); id != empty.end()) {
        member(row, KEY_ID) = *id;
        member(row, KEY_SLAVE_OPERATION) = static_cast<int>(opUpdate);
      }
    }
  }
  std::unordered_map<int64_t, const TJson*> byId;
  for (const TJson& t : own)
    if (t.is_object()) byId.emplace(jsonAsInt64(entityField(t, KEY_ID)), &t);
  for (TJson& row : rows) {
    if (!row.is_object() || jsonAsInt(entityField(row, KEY_SLAVE_OPERATION)) != opUpdate) continue;
    auto t = byId.find(jsonAsInt64(entityField(row, KEY_ID)));
    if (t == byId.end()) continue;
    const bool group = mimetypeOf(*t->second) == MT_GROUP;
    const int place = formedPlace(*t->second);
    if (!group && place == cpNone) continue;
    const bool email = place >= cpEmail && place < cpEmail + 3;
    // Outlook's name that only repeats an address stands, as the form has
    // it, for the row's own address.
    if (email && repeatsAnAddress(col(row, "data3"), col(row, "data1"))) row["data3"] = col(row, "data1");
    outlookform::keepPhoneValues(
        row, *t->second,
        [&](const TJson& candidate) {
          TJson r = candidate;
          if (group) setColumns(r, {{"data1", ""}, {"data2", col(r, "data2")}});
          else if (!toPlaceRow(r, place)) return TJson();
          return r;
        },
        true, contactDerivedColumns(mimetypeOf(*t->second)));
    if (email) followAddress(row, *t->second);
  }
}

void TSyncAdapterOutlookContacts::keepPhoneValues(TJson& AUpdate, const TJson& APhone) const {
  contactKeepPhoneValues(AUpdate, APhone);
}

void contactKeepOutlookValues(TJson& AUpdate, const TJson& APhone) {
  const TJson& empty = emptyAddresses(APhone);
  TJson& rows = member(AUpdate, KEY_SLAVES);
  if (!empty.is_object() || !rows.is_array()) return;
  // The phone's empty row is no removal of the address: the item keeps it.
  TJson kept = TJson::array();
  for (TJson& row : rows) {
    const bool itemKeeps = row.is_object() && mimetypeOf(row) == MT_POSTAL &&
                           jsonAsInt(entityField(row, KEY_SLAVE_OPERATION)) == opDelete &&
                           empty.contains(col(row, "data2"));
    if (!itemKeeps) kept.push_back(std::move(row));
  }
  rows = std::move(kept);
}

void TSyncAdapterOutlookContacts::keepOutlookValues(TJson& AUpdate, const TJson& APhone) const {
  contactKeepOutlookValues(AUpdate, APhone);
}

std::unique_ptr<TOperationEntity> TSyncAdapterOutlookContacts::phoneLeftovers(const TSyncEntityCustom& APhone) const {
  TJson rows = TJson::array();
  for (const TJson& formed : jsonArr(APhone.Values(), KEY_SLAVES)) {
    if (!formed.is_object() || mimetypeOf(formed) != MT_EMAIL) continue;
    TJson row = outlookform::phoneHeld(formed);
    for (std::string_view key : {KEY_HASH, KEY_HASHTYPE, KEY_PROCESSED, KEY_FOLDED}) row.erase(std::string(key));
    const std::string address = col(row, "data1"), label = col(row, "data3");
    if (address.empty() || label.empty() || label == address || !repeatsAnAddress(label, address)) continue;
    row["data3"] = address;
    member(row, KEY_SLAVE_OPERATION) = static_cast<int>(opUpdate);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return nullptr;
  auto op = TEntityCustom::create<TOperationEntity>("");
  op->setSyncIdOutlook(APhone.SyncIdOutlook());
  op->setSyncIdAndroid(APhone.SyncIdAndroid());
  op->setSubject(APhone.Subject());
  TJson master = TJson::object();
  member(master, KEY_MASTER_OPERATION) = static_cast<int>(opUpdate);
  member(op->Values(), KEY_MASTER) = std::move(master);
  member(op->Values(), KEY_SLAVES) = std::move(rows);
  return op;
}

// ---- writing ----

void TSyncAdapterOutlookContacts::fillMessage(Message& AItem, TOperationEntity& AEntity) {
  const TJson& slaves = entityField(AEntity.Values(), KEY_SLAVES);
  if (slaves.is_array()) {
    // Slots the item holds already, unless this operation clears them, are
    // not free for a row that names none.
    TSlotsTaken taken;
    if (!AItem.isNew()) {
      for (int k = 0; k < 3; ++k) taken.email[k] = !AItem.getString(EMAIL_SLOTS[k].address).empty();
      for (int k = 0; k < 2; ++k) {
        taken.home[k] = !AItem.getString(PHONE_SLOTS[k].tag).empty();
        taken.work[k] = !AItem.getString(PHONE_SLOTS[3 + k].tag).empty();
      }
      for (const TJson& row : slaves) {
        if (!row.is_object() || !isDeleteRow(row)) continue;
        const std::string m = jsonStr(row, KEY_MIMETYPE);
        const int slot = colInt(row, "data5"), type = colInt(row, "data2");
        if (m == MT_EMAIL && slot >= 1 && slot <= 3) taken.email[slot - 1] = false;
        if (m == MT_PHONE && type == 1 && slot >= 1 && slot <= 2) taken.home[slot - 1] = false;
        if (m == MT_PHONE && type == 3 && slot >= 1 && slot <= 2) taken.work[slot - 1] = false;
      }
    }
    const std::vector<int> places = contactPlaces(slaves, taken);
    // Categories are removed before any is added: the item keeps a name once,
    // so a name whose case changed is added after its old spelling is gone.
    for (const TJson& row : slaves)
      if (row.is_object() && isDeleteRow(row) && mimetypeOf(row) == MT_GROUP) removeContactRow(AItem, row);
    for (size_t i = 0; i < slaves.size(); ++i) {
      const TJson& row = slaves[i];
      if (!row.is_object()) continue;
      if (!isDeleteRow(row)) writeContactRow(AItem, row, places[i]);
      else if (mimetypeOf(row) != MT_GROUP) removeContactRow(AItem, row);
    }
  }
  recomposeContactNames(AItem);
}

void TSyncAdapterOutlookContacts::writeContactRow(Message& AItem, const TJson& row, int APlace) {
  const std::string m = jsonStr(row, KEY_MIMETYPE);
  if (m == MT_GROUP) {
    std::vector<std::string> list = outlookform::heldCategoryLines(AItem.getString(NPR_CATEGORIES));
    outlookform::addCategoryLines(list, col(row, "data2"));
    AItem.setStrings(NPR_CATEGORIES, list);
  } else if (m == MT_EMAIL) {
    if (APlace < cpEmail || APlace >= cpEmail + 3) return;
    const TEmailSlot& e = EMAIL_SLOTS[APlace - cpEmail];
    AItem.setString(e.address, col(row, "data1"));
    AItem.setString(e.addrType, "SMTP");
    const std::string display = col(row, "data3");
    AItem.setString(e.displayName, display.empty() ? AItem.getString(e.address) : display);
  } else if (m == MT_EVENT) {
    const std::optional<WallTime> date = eventDate(col(row, "data1"));
    if (!date) return;
    const int type = colInt(row, "data2");
    if (type != 1 && type != 3) return;
    const uint32_t utcTag = type == 1 ? PR_WEDDING_ANNIVERSARY : PR_BIRTHDAY;
    const PropDef& localProp = type == 1 ? NPR_APPTANNIVERSARYLOCAL : NPR_BIRTHDAYLOCAL;
    AItem.setDateTime(utcTag, toDateTime(LocalZone::current().toUtc(*date)));
    AItem.setDateTime(localProp, toDateTime(*date));
  } else if (m == MT_IM) {
    AItem.setString(NPR_CONTACT_IMADDRESS, col(row, "data1"));
  } else if (m == MT_NICKNAME) {
    AItem.setString(PR_NICKNAME, col(row, "data1"));
  } else if (m == MT_NOTE) {
    bodyToOutlook(AItem, col(row, "data1"));
  } else if (m == MT_ORGANIZATION) {
    AItem.setString(PR_COMPANY_NAME, col(row, "data1"));
    AItem.setString(PR_TITLE, col(row, "data4"));
    AItem.setString(PR_DEPARTMENT_NAME, col(row, "data5"));
    AItem.setString(PR_PROFESSION, col(row, "data6"));
    AItem.setString(PR_OFFICE_LOCATION, col(row, "data9"));
  } else if (m == MT_PHONE) {
    if (APlace >= cpPhone && APlace < cpPhoto) AItem.setString(PHONE_SLOTS[APlace - cpPhone].tag, col(row, "data1"));
  } else if (m == MT_PHOTO) {
    const Bytes picture = base64Decode(col(row, "data15"));
    AItem.loadContactPicture(pictureToJpeg(picture));
    AItem.setString(photoHashProp(), col(row, "data5"));
  } else if (m == MT_NAME) {
    for (int i = 0; i < 5; ++i) AItem.setString(NAME_TAGS[i], col(row, ("data" + std::to_string(i + 2)).c_str()));
  } else if (m == MT_POSTAL) {
    const int type = colInt(row, "data2");
    if (type < 1 || type > 3) return;
    const TAddress& a = ADDRESSES[type - 1];
    for (int i = 0; i < 6; ++i) AItem.setString(a.parts[i], col(row, ADDRESS_COLUMNS[i]));
  } else if (m == MT_WEBSITE) {
    AItem.setString(NPR_CONTACT_WEBPAGE, col(row, "data1"));
  }
}

void TSyncAdapterOutlookContacts::removeContactRow(Message& AItem, const TJson& row) {
  const std::string m = jsonStr(row, KEY_MIMETYPE);
  if (m == MT_GROUP) {
    std::vector<std::string> list = outlookform::heldCategoryLines(AItem.getString(NPR_CATEGORIES));
    outlookform::removeCategoryName(list, col(row, "data2"));
    AItem.setStrings(NPR_CATEGORIES, list);
  } else if (m == MT_EMAIL) {
    const int slot = colInt(row, "data5");
    if (slot < 1 || slot > 3) return;
    const TEmailSlot& e = EMAIL_SLOTS[slot - 1];
    AItem.setString(e.address, "");
    AItem.setString(e.addrType, "");
    AItem.setString(e.displayName, "");
  } else if (m == MT_EVENT) {
    const int type = colInt(row, "data2");
    if (type == 1) {
      AItem.deleteProp(PR_WEDDING_ANNIVERSARY);
      AItem.deleteProp(NPR_APPTANNIVERSARYLOCAL);
    } else if (type == 3) {
      AItem.deleteProp(PR_BIRTHDAY);
      AItem.deleteProp(NPR_BIRTHDAYLOCAL);
    }
  } else if (m == MT_IM) {
    AItem.setString(NPR_CONTACT_IMADDRESS, "");
  } else if (m == MT_NICKNAME) {
    AItem.setString(PR_NICKNAME, "");
  } else if (m == MT_NOTE) {
    AItem.deleteProp(PR_BODY_A);
    AItem.deleteProp(PR_BODY);
    AItem.deleteProp(PR_RTF_COMPRESSED);
    AItem.deleteProp(PR_BODY_HTML);
  } else if (m == MT_ORGANIZATION) {
    for (uint32_t tag : ORGANIZATION_TAGS) AItem.setString(tag, "");
  } else if (m == MT_PHONE) {
    const uint32_t tag = phoneTagFor(colInt(row, "data2"), colInt(row, "data5"));
    if (tag) AItem.setString(tag, "");
  } else if (m == MT_PHOTO) {
    AItem.setBoolean(NPR_CONTACT_HASPICTURE, false);
    AItem.setString(photoHashProp(), "");
    Table table = AItem.attachmentTable();
    table.addColumn(PR_ATTACH_NUM);
    table.addColumn(PR_ATTACHMENT_CONTACTPHOTO);
    table.open();
    std::vector<int32_t> photos;
    for (table.first(); !table.eof(); table.next())
      if (table.fieldAsBoolean(PR_ATTACHMENT_CONTACTPHOTO)) photos.push_back(table.fieldAsInteger(PR_ATTACH_NUM));
    table.close();
    for (int32_t n : photos) AItem.deleteAttachment(n);
  } else if (m == MT_NAME) {
    for (uint32_t tag : NAME_TAGS) AItem.setString(tag, "");
  } else if (m == MT_POSTAL) {
    const int type = colInt(row, "data2");
    if (type < 1 || type > 3) return;
    const TAddress& a = ADDRESSES[type - 1];
    AItem.setString(a.full, "");
    for (const auto& p : a.parts) AItem.setString(p, "");
  } else if (m == MT_WEBSITE) {
    AItem.setString(NPR_CONTACT_WEBPAGE, "");
  }
}
