#include "tools/sync-harness/StoreItemGen.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/LocalZone.h"
#include "base/WallTime.h"
#include "tools/sync-harness/GenDraw.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/MapiTypes.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"

namespace syncharness {

namespace {

using mapi::LocalZone;
using mapi::WallTime;

constexpr int64_t kMinute = 60000, kDay = 86400000;

using gendraw::between;
using gendraw::chance;
using gendraw::pick;

// ---------------------------------------------------------------- values

TJson& propsOf(TJson& AItem) {
  TJson& p = AItem["props"];
  if (!p.is_object()) p = TJson::object();
  return p;
}

TJson timeValue(WallTime utc) { return {{"time", mapi::DateTime{utc.fileTime()}.toIso()}}; }

std::optional<WallTime> timeIn(const TJson& props, const char* key) {
  const TJson& v = jsonObj(props, key);
  if (!v.is_object()) return std::nullopt;
  const auto t = mapi::DateTime::fromIso(jsonStr(v, "time"));
  if (!t) return std::nullopt;
  return WallTime::fromFileTime(t->ticks);
}

TJson hexValue(const std::string& bytes) { return {{"hex", mapi::toHex(bytes)}}; }

std::string word(std::mt19937& g) {
  static const std::vector<std::string> w = {"Anna",   "Zoë",    "Straße", "东京",   "Ødegaard",    "Émile", "Ελένη",
                                             "Nguyễn", "O'Neil", "x\"y",   "Room 4", "back\\slash", "😀",     "Lunch"};
  return pick(g, w);
}

std::string words(std::mt19937& g) {
  std::string s = word(g);
  for (int n = between(g, 0, 2); n > 0; --n) s += " " + word(g);
  return s;
}

// A text as other programs and imports leave it: LF, CR LF or a lone CR
// between lines, now and then a line end at the end or a blank line.
std::string text(std::mt19937& g) {
  static const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\r\n\r\n"};
  std::string s = words(g);
  for (int n = between(g, 0, 3); n > 0; --n) s += pick(g, ends) + words(g);
  if (chance(g, 0.2)) s += pick(g, ends);
  return s;
}

// A text as Outlook's own editor writes it: CR LF between lines.
std::string outlookText(std::mt19937& g) {
  std::string s = words(g);
  for (int n = between(g, 0, 2); n > 0; --n) s += "\r\n" + words(g);
  return s;
}

// The item's body: mostly Outlook's line ends, else another program's.
void putBody(std::mt19937& g, TJson& p) { p["PR_BODY"] = chance(g, 0.5) ? outlookText(g) : text(g); }

// Category lists with names differing only in case, repeated or blank.
TJson categories(std::mt19937& g) {
  static const std::vector<std::string> names = {"Work",    "work",  "WORK",   "Home", "home",
                                                 "Errands", "Ärger", "Family", "",     " "};
  TJson list = TJson::array();
  for (int n = between(g, 1, 4); n > 0; --n) list.push_back(pick(g, names));
  return list;
}

// A store user's change of an item's categories: one added (maybe another
// spelling of one it has), one removed, one respelled, or all cleared.
void editCategories(std::mt19937& g, TJson& p) {
  TJson list = p.contains("NPR_CATEGORIES") && p["NPR_CATEGORIES"].is_array() ? p["NPR_CATEGORIES"] : TJson::array();
  switch (between(g, 0, 3)) {
    case 0: list.push_back(pick(g, std::vector<std::string>{"Work", "work", "Later", "Home", " "})); break;
    case 1:
      if (!list.empty()) list.erase(list.begin() + between(g, 0, static_cast<int>(list.size()) - 1));
      break;
    case 2:
      if (!list.empty()) {
        TJson& name = list[static_cast<size_t>(between(g, 0, static_cast<int>(list.size()) - 1))];
        std::string s = jsonAsStr(name);
        for (char& c : s) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        name = s;
      }
      break;
    default: list = TJson::array(); break;
  }
  if (list.empty() && chance(g, 0.5)) p.erase("NPR_CATEGORIES");
  else p["NPR_CATEGORIES"] = std::move(list);
}

// Days of 2024-2025, many on the clock changes of Europe, North America and
// Australia or next to them.
WallTime someDay(std::mt19937& g) {
  static const std::vector<WallTime> days = {
      WallTime::fromCivil(2024, 3, 31),  WallTime::fromCivil(2024, 3, 30), WallTime::fromCivil(2024, 10, 27),
      WallTime::fromCivil(2024, 10, 26), WallTime::fromCivil(2024, 3, 10), WallTime::fromCivil(2024, 11, 3),
      WallTime::fromCivil(2024, 4, 7),   WallTime::fromCivil(2024, 10, 6), WallTime::fromCivil(2024, 12, 31),
      WallTime::fromCivil(2025, 2, 28),  WallTime::fromCivil(2024, 2, 29), WallTime::fromCivil(2025, 3, 30)};
  if (chance(g, 0.4)) return pick(g, days);
  return WallTime::fromCivil(2024, 1, 1).addDays(between(g, 0, 700));
}

// A clock time of a day: on the half hour, a quarter, an odd minute, or in
// the small hours when clocks change.
int64_t clockMinutes(std::mt19937& g) {
  switch (between(g, 0, 3)) {
    case 0: return between(g, 0, 47) * 30;
    case 1: return between(g, 0, 95) * 15;
    case 2: return between(g, 0, 1439);
    default: return between(g, 60, 200);
  }
}

const LocalZone& pcZone() { return LocalZone::current(); }

// ---------------------------------------------------------------- contacts

struct TAddressProps {
  const char* full;
  const char* parts[6];  // street, post-office box, city, state, postal code, country
};
const TAddressProps ADDRESSES[3] = {
    {"NPR_CONTACT_HOMEADDRESS",
     {"PR_HOME_ADDRESS_STREET", "PR_HOME_ADDRESS_POST_OFFICE_BOX", "PR_HOME_ADDRESS_CITY",
      "PR_HOME_ADDRESS_STATE_OR_PROVINCE", "PR_HOME_ADDRESS_POSTAL_CODE", "PR_HOME_ADDRESS_COUNTRY"}},
    {"NPR_CONTACT_BUSINESSADDRESS",
     {"NPR_CONTACT_BUSINESSADDRESS_STREET", "NPR_CONTACT_BUSINESSADDRESS_POST_OFFICE_BOX",
      "NPR_CONTACT_BUSINESSADDRESS_CITY", "NPR_CONTACT_BUSINESSADDRESS_STATE_OR_PROVINCE",
      "NPR_CONTACT_BUSINESSADDRESS_POSTAL_CODE", "NPR_CONTACT_BUSINESSADDRESS_COUNTRY"}},
    {"NPR_CONTACT_OTHERADDRESS",
     {"PR_OTHER_ADDRESS_STREET", "PR_OTHER_ADDRESS_POST_OFFICE_BOX", "PR_OTHER_ADDRESS_CITY",
      "PR_OTHER_ADDRESS_STATE_OR_PROVINCE", "PR_OTHER_ADDRESS_POSTAL_CODE", "PR_OTHER_ADDRESS_COUNTRY"}},
};

const char* const PHONES[18] = {"PR_HOME_TELEPHONE_NUMBER",
                                "PR_HOME2_TELEPHONE_NUMBER",
                                "PR_MOBILE_TELEPHONE_NUMBER",
                                "PR_BUSINESS_TELEPHONE_NUMBER",
                                "PR_BUSINESS2_TELEPHONE_NUMBER",
                                "PR_BUSINESS_FAX_NUMBER",
                                "PR_HOME_FAX_NUMBER",
                                "PR_PAGER_TELEPHONE_NUMBER",
                                "PR_OTHER_TELEPHONE_NUMBER",
                                "PR_CALLBACK_TELEPHONE_NUMBER",
                                "PR_CAR_TELEPHONE_NUMBER",
                                "PR_COMPANY_MAIN_PHONE_NUMBER",
                                "PR_ISDN_NUMBER",
                                "PR_PRIMARY_FAX_NUMBER",
                                "PR_RADIO_TELEPHONE_NUMBER",
                                "PR_TELEX_NUMBER",
                                "PR_TTYTDD_PHONE_NUMBER",
                                "PR_ASSISTANT_TELEPHONE_NUMBER"};

struct TEmailProps {
  const char* address;
  const char* display;
  const char* type;
};
const TEmailProps EMAILS[3] = {
    {"NPR_CONTACT_EMAILEMAILADDRESS", "NPR_CONTACT_EMAILDISPLAYNAME", "NPR_CONTACT_EMAILADDRTYPE"},
    {"NPR_CONTACT_EMAIL2EMAILADDRESS", "NPR_CONTACT_EMAIL2DISPLAYNAME", "NPR_CONTACT_EMAIL2ADDRTYPE"},
    {"NPR_CONTACT_EMAIL3EMAILADDRESS", "NPR_CONTACT_EMAIL3DISPLAYNAME", "NPR_CONTACT_EMAIL3ADDRTYPE"}};

const char* const ORGANIZATION[5] = {"PR_COMPANY_NAME", "PR_TITLE", "PR_DEPARTMENT_NAME", "PR_PROFESSION",
                                     "PR_OFFICE_LOCATION"};

std::string number(std::mt19937& g) {
  static const std::vector<std::string> forms = {"+49 30 ", "030 ", "(555) ", "+1-555-", ""};
  std::string s = pick(g, forms);
  for (int n = between(g, 4, 8); n > 0; --n) s += static_cast<char>('0' + between(g, 0, 9));
  if (chance(g, 0.1)) s += " ext. 12";
  return s;
}

std::string address(std::mt19937& g) {
  std::string s = "u";
  for (int n = 0; n < 4; ++n) s += static_cast<char>('0' + between(g, 0, 9));
  return s + "@" + pick(g, std::vector<std::string>{"example.com", "mail.example.org", "例え.example"});
}

std::string propText(const TJson& p, const char* key) { return jsonStr(p, key); }

// The parts that are not empty, one space between them.
std::string joined(const std::vector<std::string>& AParts) {
  std::string out;
  for (const std::string& s : AParts)
    if (!s.empty()) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The first character of a text (one UTF-8 sequence).
std::string firstCharacter(const std::string& AText) {
  size_t n = 1;
  while (n < AText.size() && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80) ++n;
  return AText.substr(0, n);
}

// Display name, subject, initials and file-as text as Outlook rebuilds them
// from the names whenever its user saves a contact (default settings: first
// name first, filed as "Surname, Given Middle").
void putContactNames(TJson& p) {
  const std::string given = propText(p, "PR_GIVEN_NAME"), surname = propText(p, "PR_SURNAME");
  const std::string middle = propText(p, "PR_MIDDLE_NAME");
  const std::string display =
      joined({propText(p, "PR_DISPLAY_NAME_PREFIX"), given, middle, surname, propText(p, "PR_GENERATION")});
  p["PR_DISPLAY_NAME"] = display;
  p["PR_SUBJECT"] = display;
  p["PR_URL_COMP_NAME"] = display + ".EML";
  std::string initials;
  for (const std::string& part : {given, middle, surname})
    if (!part.empty()) initials += firstCharacter(part) + ".";
  p["PR_INITIALS"] = initials;
  const std::string rest = joined({given, middle});
  p["NPR_CONTACT_FILEUNDER"] = rest.empty() ? surname : surname.empty() ? rest : surname + ", " + rest;
  p["NPR_FILEUNDERID"] = 32791;
}

// One e-mail slot: an address with its display name as Outlook makes it,
// none, the bare address, or another program's text.
void putEmail(std::mt19937& g, TJson& p, int slot) {
  const TEmailProps& e = EMAILS[slot];
  const std::string a = address(g);
  p[e.address] = a;
  switch (between(g, 0, 3)) {
    case 0: break;
    case 1: p[e.display] = a; break;
    case 2: p[e.display] = propText(p, "PR_DISPLAY_NAME") + " (" + a + ")"; break;
    default: p[e.display] = words(g); break;
  }
  if (chance(g, 0.8)) p[e.type] = chance(g, 0.9) ? "SMTP" : "EX";
}

void clearEmail(TJson& p, int slot) {
  for (const char* k : {EMAILS[slot].address, EMAILS[slot].display, EMAILS[slot].type}) p.erase(k);
}

// A birthday or an anniversary: both properties as Outlook writes them (the
// UTC instant of local midnight and the local date), only one of them, or the
// UTC one at midnight UTC as some imports leave it.
void putEvent(std::mt19937& g, TJson& p, const char* utcKey, const char* localKey) {
  const WallTime date = WallTime::fromCivil(between(g, 1940, 2015), between(g, 1, 12), between(g, 1, 28));
  p.erase(utcKey);
  p.erase(localKey);
  switch (between(g, 0, 3)) {
    case 0:
      p[utcKey] = timeValue(pcZone().toUtc(date));
      p[localKey] = timeValue(date);
      break;
    case 1: p[localKey] = timeValue(date); break;
    case 2: p[utcKey] = timeValue(pcZone().toUtc(date)); break;
    default: p[utcKey] = timeValue(date); break;
  }
}

// An address: its parts (Outlook then keeps the full text too), or its full
// text alone as imports and other programs leave it.
void putAddress(std::mt19937& g, TJson& p, int which) {
  const TAddressProps& a = ADDRESSES[which];
  p.erase(a.full);
  for (const char* k : a.parts) p.erase(k);
  const std::string street = std::to_string(between(g, 1, 99)) + " " + word(g) + " St";
  const std::string city = pick(g, std::vector<std::string>{"Berlin", "São Paulo", "東京", "Springfield"});
  if (chance(g, 0.35)) {
    p[a.full] = chance(g, 0.5) ? street + "\r\n" + city : street + ", " + city;
    return;
  }
  p[a.parts[0]] = street;
  if (chance(g, 0.2)) p[a.parts[1]] = "PO Box " + std::to_string(between(g, 1, 999));
  p[a.parts[2]] = city;
  if (chance(g, 0.3)) p[a.parts[3]] = "CA";
  if (chance(g, 0.6)) p[a.parts[4]] = std::to_string(between(g, 10000, 99999));
  if (chance(g, 0.4)) p[a.parts[5]] = "Germany";
  std::string full = propText(p, a.parts[0]) + "\r\n" + propText(p, a.parts[2]);
  if (p.contains(a.parts[5])) full += "\r\n" + propText(p, a.parts[5]);
  p[a.full] = full;
}

// A small picture as the contact-photo attachment: JPEG, or a bitmap as
// other programs store it.
TJson pictureAttachment(std::mt19937& g) {
  const int w = between(g, 1, 12), h = between(g, 1, 12);
  std::string bytes;
  if (chance(g, 0.7)) {
    mapi::Image img{w, h, {}};
    for (int i = 0; i < w * h * 3; ++i) img.rgb.push_back(static_cast<uint8_t>(between(g, 0, 255)));
    bytes = mapi::encodeJpeg(img);
  } else {
    const int stride = (w * 3 + 3) / 4 * 4;
    auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto le16 = [&](uint16_t v) {
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>(v >> 8);
    };
    bytes = "BM";
    le32(static_cast<uint32_t>(54 + stride * h));
    le32(0);
    le32(54);
    le32(40);
    le32(static_cast<uint32_t>(w));
    le32(static_cast<uint32_t>(h));
    le16(1);
    le16(24);
    le32(0);
    le32(static_cast<uint32_t>(stride * h));
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (int i = 0; i < stride * h; ++i) bytes += static_cast<char>(between(g, 0, 255));
  }
  const bool jpeg = bytes[0] == '\xFF';
  const std::string name = jpeg ? "ContactPicture.jpg" : "ContactPicture.bmp";
  return {{"props",
           {{"PR_ATTACH_DATA_BIN", hexValue(bytes)},
            {"PR_ATTACH_FILENAME", name},
            {"PR_ATTACH_LONG_FILENAME", name},
            {"PR_DISPLAY_NAME", name},
            {"PR_ATTACH_EXTENSION", jpeg ? ".jpg" : ".bmp"},
            {"PR_ATTACH_MIME_TAG", jpeg ? "image/jpeg" : "image/bmp"},
            {"PR_RENDERING_POSITION", -1},
            {"PR_ATTACHMENT_HIDDEN", true},
            {"PR_ATTACHMENT_CONTACTPHOTO", true}}}};
}

TJson makeContact(std::mt19937& g) {
  TJson item = {{"class", "IPM.Contact"}, {"props", TJson::object()}};
  TJson& p = item["props"];
  if (chance(g, 0.9)) p["PR_GIVEN_NAME"] = word(g);
  p["PR_SURNAME"] = word(g);
  if (chance(g, 0.15)) p["PR_DISPLAY_NAME_PREFIX"] = pick(g, std::vector<std::string>{"Dr.", "Prof."});
  if (chance(g, 0.2)) p["PR_MIDDLE_NAME"] = word(g);
  if (chance(g, 0.1)) p["PR_GENERATION"] = pick(g, std::vector<std::string>{"Jr.", "III"});
  putContactNames(p);
  if (chance(g, 0.5)) p["NPR_CATEGORIES"] = categories(g);
  for (int slot = 0; slot < 3; ++slot)
    if (chance(g, slot == 0 ? 0.6 : 0.25)) putEmail(g, p, slot);
  if (chance(g, 0.3)) putEvent(g, p, "PR_BIRTHDAY", "NPR_BIRTHDAYLOCAL");
  if (chance(g, 0.15)) putEvent(g, p, "PR_WEDDING_ANNIVERSARY", "NPR_APPTANNIVERSARYLOCAL");
  if (chance(g, 0.15)) p["NPR_CONTACT_IMADDRESS"] = address(g);
  if (chance(g, 0.2)) p["PR_NICKNAME"] = word(g);
  if (chance(g, 0.3)) putBody(g, p);
  for (const char* k : ORGANIZATION)
    if (chance(g, 0.2)) p[k] = words(g);
  for (int i = 0; i < 18; ++i)
    if (chance(g, i == 2 ? 0.6 : 0.1)) p[PHONES[i]] = number(g);
  for (int a = 0; a < 3; ++a)
    if (chance(g, 0.25)) putAddress(g, p, a);
  if (chance(g, 0.15)) p["NPR_CONTACT_WEBPAGE"] = "https://" + word(g) + ".example/";
  if (chance(g, 0.1)) {
    p["NPR_CONTACT_HASPICTURE"] = true;
    // The hash of the phone's picture that the program stored with it.
    if (chance(g, 0.5)) p["NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH"] = mapi::toHex(std::to_string(between(g, 0, 1 << 30)));
    item["attachments"] = TJson::array({pictureAttachment(g)});  // p is not used past this
  }
  return item;
}

void editContact(TJson& AItem, std::mt19937& g) {
  TJson& p = propsOf(AItem);
  auto setOrClear = [&](const char* key, const std::string& value) {
    if (!propText(p, key).empty() && chance(g, 0.4)) {
      if (chance(g, 0.5)) p.erase(key);
      else p[key] = "";
    } else {
      p[key] = value;
    }
  };
  for (int n = between(g, 1, 3); n > 0; --n) {
    switch (between(g, 0, 10)) {
      case 0:
        p["PR_GIVEN_NAME"] = word(g);
        putContactNames(p);
        break;
      case 1:
        setOrClear("PR_MIDDLE_NAME", word(g));
        putContactNames(p);
        break;
      case 2: {
        const int slot = between(g, 0, 2);
        if (!propText(p, EMAILS[slot].address).empty() && chance(g, 0.4)) clearEmail(p, slot);
        else putEmail(g, p, slot);
        break;
      }
      case 3: setOrClear(PHONES[between(g, 0, 17)], number(g)); break;
      case 4:
        if (chance(g, 0.8)) p["PR_BODY"] = outlookText(g);
        else p.erase("PR_BODY");
        break;
      case 5: setOrClear(ORGANIZATION[between(g, 0, 4)], words(g)); break;
      case 6: {
        const int which = between(g, 0, 2);
        if (chance(g, 0.3)) {
          p.erase(ADDRESSES[which].full);
          for (const char* k : ADDRESSES[which].parts) p.erase(k);
        } else {
          putAddress(g, p, which);
        }
        break;
      }
      case 7: editCategories(g, p); break;
      case 8:
        if (p.contains("PR_BIRTHDAY") || p.contains("NPR_BIRTHDAYLOCAL")) {
          p.erase("PR_BIRTHDAY");
          p.erase("NPR_BIRTHDAYLOCAL");
        } else {
          putEvent(g, p, "PR_BIRTHDAY", "NPR_BIRTHDAYLOCAL");
        }
        break;
      case 9: setOrClear("PR_NICKNAME", word(g)); break;
      default:
        setOrClear(chance(g, 0.5) ? "NPR_CONTACT_WEBPAGE" : "NPR_CONTACT_IMADDRESS",
                   chance(g, 0.5) ? "https://" + word(g) + ".example/" : address(g));
        break;
    }
  }
}

void setContactLabel(TJson& AItem, const std::string& ALabel) {
  TJson& p = propsOf(AItem);
  p["PR_SURNAME"] = ALabel;
  putContactNames(p);
}

std::string contactLabel(const TJson& AItem) { return jsonStr(jsonObj(AItem, "props"), "PR_SURNAME"); }

// ---------------------------------------------------------------- calendar

// A zone without clock changes.
std::string fixedZoneStruct(int bias) {
  mapi::TimeZoneStruct tz;
  tz.bias = bias;
  return tz.serialize();
}

// Zones an appointment may carry a structure of (with yearly rules).
std::string zoneStruct(int bias, int dltBias, uint16_t stdMonth, uint16_t stdWeek, uint16_t stdHour, uint16_t dltMonth,
                       uint16_t dltWeek, uint16_t dltHour) {
  mapi::TimeZoneStruct tz;
  tz.bias = bias;
  tz.daylightBias = dltBias;
  tz.standardDate = {0, stdMonth, 0, stdWeek, stdHour, 0, 0, 0};
  tz.daylightDate = {0, dltMonth, 0, dltWeek, dltHour, 0, 0, 0};
  return tz.serialize();
}
const std::vector<std::string>& zoneStructs() {
  static const std::vector<std::string> all = {zoneStruct(-60, -60, 10, 5, 3, 3, 5, 2),   // Berlin
                                               zoneStruct(300, -60, 11, 1, 2, 3, 2, 2),   // New York
                                               zoneStruct(-600, -60, 4, 1, 3, 10, 1, 2),  // Sydney
                                               zoneStruct(-630, -30, 4, 1, 2, 10, 1, 2),  // Lord Howe
                                               zoneStruct(-570, -60, 4, 1, 3, 10, 1, 2),  // Adelaide
                                               zoneStruct(480, -60, 11, 1, 2, 3, 2, 2),   // Los Angeles
                                               fixedZoneStruct(-540),                     // Tokyo
                                               fixedZoneStruct(-780)};                    // Tonga
  return all;
}

// The zones whose dates differ most from a PC's for part of the day: far
// ahead (+9:30, +10:30, +13) or behind (-8, -5).
const std::vector<std::string>& farZoneStructs() {
  static const std::vector<std::string> all = {zoneStructs()[4], zoneStructs()[3], zoneStructs()[7],
                                               zoneStructs()[5], zoneStructs()[1]};
  return all;
}

// A clock time on ALocal's day at which the series' date and the PC's
// differ: early in the morning in a zone ahead of the PC's (the PC's date is
// the day before), late in the evening in one behind it (the day after).
// ALocal as it is when the two zones lie less than half an hour apart.
WallTime offDateClockTime(std::mt19937& g, const LocalZone& AZone, WallTime ALocal) {
  const WallTime day = ALocal.datePart();
  const WallTime noon = AZone.toUtc(day.addMinutes(720));
  const int64_t ahead = (AZone.offsetMsAt(noon) - pcZone().offsetMsAt(noon)) / kMinute;
  if (ahead >= 30) return day.addMinutes(15 * between(g, 0, static_cast<int>((ahead - 1) / 15)));
  if (ahead <= -30) return day.addMinutes(1440 + ahead + 15 * between(g, 0, static_cast<int>((-ahead - 1) / 15)));
  return ALocal;
}

// An instant in the second pass of an hour the PC's clocks repeat when they
// go back (in 2024 or 2025), on a quarter of an hour; none when they never do.
std::optional<WallTime> pcRepeatedInstant(std::mt19937& g) {
  std::vector<std::pair<WallTime, int64_t>> changes;  // the change, the minutes repeated
  for (WallTime day = WallTime::fromCivil(2024, 1, 1); day < WallTime::fromCivil(2026, 1, 1); day = day.addDays(1)) {
    const int64_t before = pcZone().offsetMsAt(day), after = pcZone().offsetMsAt(day.addDays(1));
    if (after >= before) continue;
    WallTime lo = day, hi = day.addDays(1);
    while ((hi - lo).count() > kMinute) {
      const WallTime mid = lo.addMs((hi - lo).count() / 2);
      (pcZone().offsetMsAt(mid) == before ? lo : hi) = mid;
    }
    changes.emplace_back(hi, (before - after) / kMinute);
  }
  if (changes.empty()) return std::nullopt;
  const auto& [at, minutes] = pick(g, changes);
  return at.addMinutes(15 * between(g, 0, static_cast<int>(minutes / 15) - 1));
}

// What a series's clock times are read in: its structure, else the PC's zone.
std::shared_ptr<const LocalZone> seriesZone(const TJson& p) {
  const TJson& v = jsonObj(p, "NPR_TIMEZONESTRUCT");
  if (v.is_object()) {
    const std::optional<mapi::Bytes> bytes = mapi::tryFromHex(jsonStr(v, "hex"));
    if (bytes && bytes->size() == mapi::TimeZoneStruct::kSize)
      return std::make_shared<mapi::TimeZoneStructZone>(mapi::TimeZoneStruct::parse(*bytes));
  }
  return std::shared_ptr<const LocalZone>(&pcZone(), [](const LocalZone*) {});
}

// The appointment's times in every property Outlook keeps them in.
void putAppointmentTimes(TJson& p, bool allDay, WallTime startUtc, WallTime endUtc, std::optional<int64_t> minutes) {
  p["NPR_APPT_ALLDAYEVENT"] = allDay;
  for (const char* k : {"NPR_APPT_STARTDATE", "PR_START_DATE", "NPR_COMMON_START", "NPR_CLIPSTART"})
    p[k] = timeValue(startUtc);
  for (const char* k : {"NPR_APPT_ENDDATE", "PR_END_DATE", "NPR_COMMON_END", "NPR_CLIPEND"}) p[k] = timeValue(endUtc);
  if (minutes) p["NPR_APPT_DURATION"] = *minutes;
  else p.erase("NPR_APPT_DURATION");
}

void putReminder(std::mt19937& g, TJson& p) {
  const int minutes = pick(g, std::vector<int>{0, 5, 15, 30, 60, 1080, 1440, 10080});
  const WallTime start = timeIn(p, "NPR_APPT_STARTDATE").value_or(WallTime::fromCivil(2024, 1, 1));
  p["NPR_COMMON_REMINDERSET"] = true;
  p["NPR_COMMON_REMINDER_MINUTES_BEFORE"] = minutes;
  p["NPR_COMMON_REMINDER_DATE"] = timeValue(start);
  p["NPR_COMMON_REMINDERNEXTTIME"] = timeValue(start.addMinutes(-minutes));
}

// Outlook's recurrence type property of a pattern type.
const std::vector<int> PATTERNS = {mapi::rtDaily,    mapi::rtEveryWeekday, mapi::rtWeekly, mapi::rtMonthly,
                                   mapi::rtMonthNth, mapi::rtYearly,       mapi::rtYearNth};

// The first few occurrence dates of a model.
std::vector<WallTime> occurrences(const mapi::RecurrenceModel& m, bool allDay, int count) {
  std::vector<WallTime> out;
  mapi::OccurrenceEnumerator it(m.toRecurrence(allDay));
  while (static_cast<int>(out.size()) < count) {
    const std::optional<WallTime> d = it.next();
    if (!d) break;
    out.push_back(*d);
  }
  return out;
}

// A changed or deleted occurrence, as an Outlook user leaves it.
void addException(std::mt19937& g, mapi::RecurrenceModel& m, bool allDay, WallTime date) {
  const WallTime original = date + m.values.StartTime;
  for (int i = 0; i < m.exceptions.Count(); ++i)
    if (m.exceptions.Item(i).OriginalStartDate().datePart() == original.datePart()) return;
  mapi::RecurrenceException& e = m.exceptions.Add(original);
  if (allDay) e.setEndDate(original.addMinutes(m.values.Duration).addDays(-1));
  switch (between(g, 0, 4)) {
    case 0: e.setDeleted(true); break;
    case 1: e.setDescription(words(g)); break;
    case 2: e.setLocation(words(g)); break;
    case 3: e.setBusyStatus(between(g, 0, 3)); break;
    default:
      if (!allDay) {
        const int64_t shift = between(g, -3, 3) * 30;
        e.setStartDate(original.addMinutes(shift));
        e.setEndDate(original.addMinutes(shift + m.values.Duration));
      } else {
        e.setDescription(words(g));
      }
      break;
  }
}

void putRecurrence(TJson& p, const mapi::RecurrenceModel& m, bool allDay) {
  p["NPR_APPT_RECUR"] = hexValue(m.toBlob(allDay));
  p["NPR_APPT_ISRECURRING"] = true;
  p["NPR_APPT_RECURRENCETYPE"] = m.recurrenceTypeProperty();
  p["PR_ICON_INDEX"] = 1025;
}

// A series starting at localStart (the series's clock), as Outlook stores it.
mapi::RecurrenceModel makeSeries(std::mt19937& g, WallTime localStart, int64_t minutes, bool allDay) {
  mapi::RecurrenceModel m;
  mapi::PatternValues& v = m.values;
  v.RecurrenceType = pick(g, PATTERNS);
  v.Interval = between(g, 1, 3);
  v.StartDate = localStart.datePart();
  v.StartTime = allDay ? std::chrono::milliseconds(0) : localStart.timeOfDay();
  v.Duration = static_cast<int>(minutes);
  const int dayBit = 1 << (localStart.weekday() + mapi::kWeekDayShift);
  const int week = (localStart.day() - 1) / 7 + 1;
  switch (v.RecurrenceType) {
    case mapi::rtEveryWeekday: v.Interval = 1; break;
    case mapi::rtWeekly:
      v.WeekDays = dayBit | (chance(g, 0.5) ? 1 << (between(g, 0, 6) + mapi::kWeekDayShift) : 0);
      break;
    case mapi::rtMonthly: v.DayOfMonth = localStart.day(); break;
    case mapi::rtMonthNth:
      v.WeekDay = dayBit;
      v.Xth =
          localStart.day() + 7 > mapi::daysInMonth(localStart.year(), localStart.month()) && chance(g, 0.6) ? 5 : week;
      break;
    case mapi::rtYearly:
      v.DayOfMonth = localStart.day();
      v.Month = localStart.month();
      break;
    case mapi::rtYearNth:
      v.WeekDay = dayBit;
      v.Xth = week >= 5 ? 5 : week;
      v.Month = localStart.month();
      break;
  }
  // Outlook starts a series on its first occurrence.
  if (const std::vector<WallTime> first = occurrences(m, allDay, 1); !first.empty()) v.StartDate = first[0];
  switch (between(g, 0, 2)) {
    case 0: v.RecurrenceEndType = mapi::etNoEnd; break;
    case 1:
      v.RecurrenceEndType = mapi::etAfterCount;
      v.OccurrenceCount = between(g, 1, 15);
      break;
    default:
      v.RecurrenceEndType = mapi::etByDate;
      v.EndDate = v.StartDate.addDays(between(g, 20, 300));
      break;
  }
  if (chance(g, 0.6)) {
    const std::vector<WallTime> dates = occurrences(m, allDay, 8);
    for (int n = between(g, 1, 3); n > 0 && dates.size() > 1; --n)
      addException(g, m, allDay, dates[static_cast<size_t>(between(g, 1, static_cast<int>(dates.size()) - 1))]);
  }
  return m;
}

TJson makeCalendar(std::mt19937& g) {
  TJson item = {{"class", "IPM.Appointment"}, {"props", TJson::object()}};
  TJson& p = item["props"];
  p["PR_SUBJECT"] = words(g);
  p["NPR_APPT_LOCATION"] = "";
  p["PR_LOCATION"] = "";
  if (chance(g, 0.6)) putBody(g, p);
  const bool allDay = chance(g, 0.35);
  const bool recurring = chance(g, 0.45);
  // A timed series from a far zone at a clock time whose date is not the PC's.
  const bool offDate = recurring && !allDay && chance(g, 0.3);
  if (offDate) p["NPR_TIMEZONESTRUCT"] = hexValue(pick(g, farZoneStructs()));
  else if (recurring || chance(g, 0.3)) p["NPR_TIMEZONESTRUCT"] = hexValue(pick(g, zoneStructs()));
  const std::shared_ptr<const LocalZone> zone = seriesZone(p);
  // A series's occurrences may not overlap (Outlook refuses it): it lasts a
  // day at most.
  const int days = recurring ? 1 : between(g, 1, 3);
  const int64_t minutes = allDay ? days * 1440
                                 : pick(g, recurring ? std::vector<int64_t>{0, 15, 30, 60, 90, 480}
                                                     : std::vector<int64_t>{0, 15, 30, 45, 60, 90, 120, 480, 1500});
  WallTime local = allDay ? someDay(g) : someDay(g).addMinutes(clockMinutes(g));
  if (offDate) local = offDateClockTime(g, *zone, local);
  // A series from abroad whose start, or an occurrence a few days on, falls
  // in the second pass of the hour the PC's clocks repeat.
  if (recurring && !allDay && chance(g, 0.15))
    if (const std::optional<WallTime> repeated = pcRepeatedInstant(g))
      local = zone->toLocal(repeated->addDays(-between(g, 0, 3)));
  std::optional<mapi::RecurrenceModel> series;
  if (recurring) {
    series = makeSeries(g, local, minutes, allDay);
    local = series->values.StartDate + series->values.StartTime;
  }
  const WallTime startUtc = allDay ? pcZone().toUtc(local) : zone->toUtc(local);
  const WallTime endUtc = allDay ? pcZone().toUtc(local.addDays(days)) : startUtc.addMinutes(minutes);
  // Another program's item may leave the duration out, or at 0.
  std::optional<int64_t> duration = minutes;
  if (!allDay && chance(g, 0.1)) duration = chance(g, 0.5) ? std::optional<int64_t>() : 0;
  putAppointmentTimes(p, allDay, startUtc, endUtc, duration);
  if (chance(g, 0.9)) p["NPR_APPT_RESPONSESTATUS"] = between(g, 0, 5);
  p["NPR_APPT_BUSYSTATUS"] = between(g, 0, 4);
  if (chance(g, 0.8)) p["PR_SENSITIVITY"] = between(g, 0, 3);
  if (chance(g, 0.5)) putReminder(g, p);
  else if (chance(g, 0.5)) {
    p["NPR_COMMON_REMINDERSET"] = false;
    p["NPR_COMMON_REMINDER_MINUTES_BEFORE"] = 15;
  }
  p["PR_ICON_INDEX"] = 1024;
  if (series) putRecurrence(p, *series, allDay);
  return item;
}

// Moves a single appointment by a day or by some minutes, as dragging it does.
void moveAppointment(std::mt19937& g, TJson& p) {
  const std::optional<WallTime> start = timeIn(p, "NPR_APPT_STARTDATE");
  const std::optional<WallTime> end = timeIn(p, "NPR_APPT_ENDDATE");
  if (!start || !end) return;
  const bool allDay = jsonBool(p, "NPR_APPT_ALLDAYEVENT");
  if (allDay) {
    const int shift = between(g, -2, 2);
    const WallTime date = pcZone().toLocal(*start).datePart();
    const int64_t days = std::max<int64_t>(1, (pcZone().toLocal(*end).datePart() - date).count() / kDay);
    putAppointmentTimes(p, true, pcZone().toUtc(date.addDays(shift)), pcZone().toUtc(date.addDays(shift + days)),
                        days * 1440);
  } else {
    const int64_t shift = between(g, -4, 4) * 30 + (chance(g, 0.5) ? 0 : between(g, -1, 1) * 1440);
    const int64_t minutes = std::max<int64_t>(0, (*end - *start).count() / kMinute);
    putAppointmentTimes(p, false, start->addMinutes(shift), start->addMinutes(shift + minutes), minutes);
  }
}

// The item's times, and its reminder's, on its series' first occurrence
// (the pattern's start date at its clock time).
void putSeriesStart(TJson& p, const mapi::RecurrenceModel& m, bool allDay) {
  const WallTime first = m.values.StartDate.datePart();
  WallTime startUtc, endUtc;
  if (allDay) {
    startUtc = pcZone().toUtc(first);
    endUtc = pcZone().toUtc(first.addDays(std::max(1, m.values.Duration / 1440)));
  } else {
    startUtc = seriesZone(p)->toUtc(first + m.values.StartTime);
    endUtc = startUtc.addMinutes(m.values.Duration);
  }
  std::optional<int64_t> duration;
  if (p.contains("NPR_APPT_DURATION")) duration = jsonAsInt64(p["NPR_APPT_DURATION"]);
  putAppointmentTimes(p, allDay, startUtc, endUtc, duration);
  if (jsonBool(p, "NPR_COMMON_REMINDERSET")) {
    p["NPR_COMMON_REMINDER_DATE"] = timeValue(startUtc);
    p["NPR_COMMON_REMINDERNEXTTIME"] =
        timeValue(startUtc.addMinutes(-jsonInt(p, "NPR_COMMON_REMINDER_MINUTES_BEFORE")));
  }
}

// An Outlook user's move of one of a series' week days to the next or the
// previous day, or of its day of the month by one. As Outlook does, the
// series then starts on its first occurrence from its start date on, and its
// changed and deleted occurrences are gone. False when the pattern has no
// such day or no occurrence is left.
bool moveSeriesDay(std::mt19937& g, mapi::RecurrenceModel& m, bool allDay) {
  mapi::PatternValues& v = m.values;
  const int by = chance(g, 0.5) ? 1 : -1;
  auto moveADay = [&](int& ADays) {
    const int days = ADays >> mapi::kWeekDayShift & 0x7F;
    std::vector<int> movable;
    for (int d = 0; d < 7; ++d)
      if ((days >> d & 1) != 0 && (days >> ((d + by + 7) % 7) & 1) == 0) movable.push_back(d);
    if (movable.empty()) return false;
    const int d = pick(g, movable);
    ADays = ((days & ~(1 << d)) | 1 << ((d + by + 7) % 7)) << mapi::kWeekDayShift;
    return true;
  };
  switch (v.RecurrenceType) {
    case mapi::rtWeekly:
      if (!moveADay(v.WeekDays)) return false;
      break;
    case mapi::rtMonthNth:
    case mapi::rtYearNth:
      if (!moveADay(v.WeekDay)) return false;
      break;
    case mapi::rtMonthly:
    case mapi::rtYearly: {
      const int last = v.RecurrenceType == mapi::rtYearly ? mapi::daysInMonth(2024, v.Month) : 31;
      v.DayOfMonth = v.DayOfMonth + by >= 1 && v.DayOfMonth + by <= last ? v.DayOfMonth + by : v.DayOfMonth - by;
      break;
    }
    default: return false;
  }
  m.exceptions.Clear();
  const std::vector<WallTime> first = occurrences(m, allDay, 1);
  if (first.empty() || (v.RecurrenceEndType == mapi::etByDate && first[0] > v.EndDate)) return false;
  v.StartDate = first[0];
  return true;
}

// A change to one occurrence of a series, to where it ends, or to its days.
void editSeries(std::mt19937& g, TJson& p) {
  const std::optional<mapi::Bytes> blob = mapi::tryFromHex(jsonStr(jsonObj(p, "NPR_APPT_RECUR"), "hex"));
  if (!blob) return;
  const bool allDay = jsonBool(p, "NPR_APPT_ALLDAYEVENT");
  mapi::RecurrenceModel m;
  try {
    m = mapi::RecurrenceModel::fromBlob(*blob, allDay);
  } catch (const mapi::RecurrenceError&) {
    return;
  }
  bool startMoved = false;
  switch (between(g, 0, 4)) {
    case 0: {
      const std::vector<WallTime> dates = occurrences(m, allDay, 10);
      if (!dates.empty()) addException(g, m, allDay, pick(g, dates));
      break;
    }
    case 1:
      if (m.exceptions.Count() > 0) m.exceptions.Delete(between(g, 0, m.exceptions.Count() - 1));
      break;
    case 2:
      if (chance(g, 0.5)) {
        m.values.RecurrenceEndType = mapi::etAfterCount;
        m.values.OccurrenceCount = between(g, 2, 12);
      } else {
        m.values.RecurrenceEndType = mapi::etNoEnd;
      }
      break;
    case 3: {
      const WallTime start = m.values.StartDate;
      if (!moveSeriesDay(g, m, allDay)) return;
      startMoved = m.values.StartDate != start;
      break;
    }
    default: {
      // The end a day or an occurrence earlier or later, not before the start.
      const int by = chance(g, 0.5) ? 1 : -1;
      if (m.values.RecurrenceEndType == mapi::etByDate) {
        const WallTime end = m.values.EndDate.addDays(by);
        m.values.EndDate = end < m.values.StartDate ? m.values.EndDate.addDays(1) : end;
      } else if (m.values.RecurrenceEndType == mapi::etAfterCount) {
        const int count = m.values.OccurrenceCount + by;
        m.values.OccurrenceCount = count >= 1 ? count : m.values.OccurrenceCount + 1;
      }
      break;
    }
  }
  try {
    putRecurrence(p, m, allDay);
  } catch (const mapi::RecurrenceError&) {
    // the change left an occurrence the format cannot hold: no change
    return;
  }
  if (startMoved) putSeriesStart(p, m, allDay);
}

void editCalendar(TJson& AItem, std::mt19937& g) {
  TJson& p = propsOf(AItem);
  const bool recurring = jsonBool(p, "NPR_APPT_ISRECURRING");
  for (int n = between(g, 1, 3); n > 0; --n) {
    switch (between(g, 0, 7)) {
      case 0: p["PR_SUBJECT"] = words(g); break;
      case 1:
        if (chance(g, 0.8)) p["PR_BODY"] = outlookText(g);
        else p.erase("PR_BODY");
        break;
      case 2: p["NPR_APPT_BUSYSTATUS"] = between(g, 0, 4); break;
      case 3: p["NPR_APPT_RESPONSESTATUS"] = between(g, 0, 5); break;
      case 4: p["PR_SENSITIVITY"] = jsonInt(p, "PR_SENSITIVITY") == 2 ? 0 : 2; break;
      case 5:
        if (jsonBool(p, "NPR_COMMON_REMINDERSET") && chance(g, 0.5)) p["NPR_COMMON_REMINDERSET"] = false;
        else putReminder(g, p);
        break;
      default:
        if (recurring) editSeries(g, p);
        else moveAppointment(g, p);
        break;
    }
  }
}

void setCalendarLabel(TJson& AItem, const std::string& ALabel) {
  TJson& p = propsOf(AItem);
  p["NPR_APPT_LOCATION"] = ALabel;
  p["PR_LOCATION"] = ALabel;
}

std::string calendarLabel(const TJson& AItem) { return jsonStr(jsonObj(AItem, "props"), "NPR_APPT_LOCATION"); }

// ---------------------------------------------------------------- tasks

// A task date: the day at 00:00 as Outlook keeps it, now and then with a
// clock time as imports leave it.
TJson taskDate(std::mt19937& g) {
  const WallTime d = someDay(g);
  return timeValue(chance(g, 0.85) ? d : d.addMinutes(clockMinutes(g)));
}

void putPriority(std::mt19937& g, TJson& p, int priority) {
  p["PR_PRIORITY"] = priority;
  if (priority >= -1 && priority <= 1) p["PR_IMPORTANCE"] = priority + 1;
  else if (chance(g, 0.5)) p["PR_IMPORTANCE"] = 1;
}

void completeTask(std::mt19937& g, TJson& p, bool complete) {
  p["NPR_TASK_COMPLETE"] = complete;
  if (complete) {
    p["NPR_TASK_PERCENTCOMPLETE"] = 1.0;
    p["NPR_TASK_STATUSVALUE"] = 2;
    p["NPR_TASK_DATECOMPLETED"] = timeValue(someDay(g).addMinutes(clockMinutes(g)));
  } else {
    p["NPR_TASK_PERCENTCOMPLETE"] = 0.0;
    p["NPR_TASK_STATUSVALUE"] = 0;
    p.erase("NPR_TASK_DATECOMPLETED");
  }
}

// A reminder: set with both its times (the signal time and the reminder
// time), with one, or unset with them left. Keys are the first known names
// of these properties, as knownPropNames gives them.
void putTaskReminder(std::mt19937& g, TJson& p, bool set) {
  const TJson t = timeValue(someDay(g).addMinutes(clockMinutes(g)));
  p["NPR_COMMON_REMINDERSET"] = set;
  p.erase("NPR_COMMON_REMINDERNEXTTIME");
  p.erase("NPR_COMMON_REMINDER_DATE");
  switch (between(g, 0, 2)) {
    case 0:
      p["NPR_COMMON_REMINDERNEXTTIME"] = t;
      p["NPR_COMMON_REMINDER_DATE"] = t;
      break;
    case 1: p["NPR_COMMON_REMINDER_DATE"] = t; break;
    default: p["NPR_COMMON_REMINDERNEXTTIME"] = t; break;
  }
}

std::string padded(std::mt19937& g, const std::string& s) { return chance(g, 0.4) ? "  " + s + " " : s; }

TJson companies(std::mt19937& g) {
  static const std::vector<std::vector<std::string>> lists = {{"Acme"},         {"Acme", "Globex"}, {" Initech "},
                                                              {"Acme", "acme"}, {"Acme", ""},       {}};
  TJson a = TJson::array();
  for (const std::string& c : pick(g, lists)) a.push_back(c);
  return a;
}

TJson makeTask(std::mt19937& g) {
  TJson item = {{"class", "IPM.Task"}, {"props", TJson::object()}};
  TJson& p = item["props"];
  p["PR_SUBJECT"] = words(g);
  if (chance(g, 0.6)) putBody(g, p);
  if (chance(g, 0.5)) p["NPR_TASK_STARTDATE"] = taskDate(g);
  if (chance(g, 0.6)) p["NPR_TASK_DUEDATE"] = taskDate(g);
  if (chance(g, 0.3)) completeTask(g, p, true);
  else if (chance(g, 0.8)) {
    p["NPR_TASK_COMPLETE"] = false;
    p["NPR_TASK_PERCENTCOMPLETE"] = pick(g, std::vector<double>{0, 0.25, 0.5, 0.75, 1.0 / 3, 0.1});
    p["NPR_TASK_STATUSVALUE"] = between(g, 0, 4);
  }
  if (chance(g, 0.4)) putTaskReminder(g, p, chance(g, 0.8));
  const int priority = pick(g, std::vector<int>{-1, 0, 0, 1, 2, 5, -2, 99});
  if (priority != 99) putPriority(g, p, priority);
  if (chance(g, 0.2)) p["NPR_COMMON_MILEAGE"] = padded(g, "12 km");
  if (chance(g, 0.2)) p["NPR_COMMON_BILLINGINFORMATION"] = padded(g, words(g));
  if (chance(g, 0.3)) p["NPR_COMMON_COMPANIES"] = companies(g);
  if (chance(g, 0.5)) p["NPR_CATEGORIES"] = categories(g);
  return item;
}

void editTask(TJson& AItem, std::mt19937& g) {
  TJson& p = propsOf(AItem);
  auto date = [&](const char* key) {
    if (p.contains(key) && chance(g, 0.4)) p.erase(key);
    else p[key] = taskDate(g);
  };
  for (int n = between(g, 1, 3); n > 0; --n) {
    switch (between(g, 0, 10)) {
      case 0:
        if (chance(g, 0.8)) p["PR_BODY"] = outlookText(g);
        else p.erase("PR_BODY");
        break;
      case 1: putPriority(g, p, between(g, -1, 1)); break;
      case 2: p["NPR_TASK_PERCENTCOMPLETE"] = between(g, 0, 3) * 0.25; break;
      case 3: p["NPR_TASK_STATUSVALUE"] = between(g, 0, 4); break;
      case 4: completeTask(g, p, !jsonBool(p, "NPR_TASK_COMPLETE")); break;
      case 5: date("NPR_TASK_DUEDATE"); break;
      case 6: date("NPR_TASK_STARTDATE"); break;
      case 7: putTaskReminder(g, p, !jsonBool(p, "NPR_COMMON_REMINDERSET")); break;
      case 8: p[chance(g, 0.5) ? "NPR_COMMON_MILEAGE" : "NPR_COMMON_BILLINGINFORMATION"] = words(g); break;
      case 9: p["NPR_COMMON_COMPANIES"] = companies(g); break;
      default: editCategories(g, p); break;
    }
  }
}

void setSubjectLabel(TJson& AItem, const std::string& ALabel) { propsOf(AItem)["PR_SUBJECT"] = ALabel; }

std::string subjectLabel(const TJson& AItem) { return jsonStr(jsonObj(AItem, "props"), "PR_SUBJECT"); }

// ---------------------------------------------------------------- notes

TJson makeNote(std::mt19937& g) {
  TJson item = {{"class", "IPM.StickyNote"}, {"props", TJson::object()}};
  TJson& p = item["props"];
  p["PR_SUBJECT"] = words(g);
  if (chance(g, 0.9)) putBody(g, p);
  if (chance(g, 0.5)) p["NPR_CATEGORIES"] = categories(g);
  return item;
}

void editNote(TJson& AItem, std::mt19937& g) {
  TJson& p = propsOf(AItem);
  for (int n = between(g, 1, 2); n > 0; --n) {
    if (chance(g, 0.5)) p["PR_BODY"] = chance(g, 0.8) ? outlookText(g) : text(g);
    else editCategories(g, p);
  }
}

}  // namespace

const TStoreItemGen& storeItemGen(TSyncType AKind) {
  static const TStoreItemGen GENS[] = {
      {stContact, "Contacts", "IPM.Contact", makeContact, editContact, setContactLabel, contactLabel},
      {stCalendar, "Calendar", "IPM.Appointment", makeCalendar, editCalendar, setCalendarLabel, calendarLabel},
      {stTask, "Tasks", "IPM.Task", makeTask, editTask, setSubjectLabel, subjectLabel},
      {stNote, "Notes", "IPM.StickyNote", makeNote, editNote, setSubjectLabel, subjectLabel},
  };
  return GENS[static_cast<int>(AKind)];
}

TJson storeItemsDescription(TSyncType AKind, const std::vector<TJson>& AItems) {
  TJson items = TJson::array();
  for (const TJson& i : AItems) items.push_back(i);
  return {{"stores",
           TJson::array({{{"default", true},
                          {"folders", TJson::array({{{"name", storeItemGen(AKind).folder}, {"items", items}}})}}})}};
}

TJson knownPropNames(const TJson& AProps) {
  TJson out = TJson::object();
  if (!AProps.is_object()) return out;
  for (auto it = AProps.begin(); it != AProps.end(); ++it) {
    std::string name = it.key();
    if (const std::optional<mapi::PropDef> def = mapi::parsePropKey(name); def && def->isNamed()) {
      for (const mapi::KnownProp& k : mapi::knownProps()) {
        if (k.def.isNamed() && k.def.nameId == def->nameId) {
          name = std::string(k.name);
          break;
        }
      }
    }
    out[name] = it.value();
  }
  return out;
}

}  // namespace syncharness
