/*
 * Implements the value layer the message store works on: hex text for entry ids, GUID parsing and
 * printing, FILETIME-tick date-times with ISO text, property-type names, property definitions,
 * property values and restriction builders. PropValue keeps one storage slot per class of type,
 * and each as* reader and convertedTo picks the slot by branching on type, so a value's type and
 * its filled slot must agree. The parsers return nullopt, and their throwing variants wrap them in
 * a MapiError whose text comes from codeName. DateTime goes through Unix milliseconds, so parts,
 * toIso and fromIso share one floor-division rule for instants before 1970.
 */
#include "platform/mapi/MapiTypes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "base/WallTime.h"

namespace mapi {

// ---------------------------------------------------------------- hex

std::string toHex(std::string_view bytes) {
  // Each byte becomes two characters, high nibble first, so byte 0x3A gives "3A".
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char keeps bytes above 0x7F from going negative, so c >> 4 always
  // indexes 0..15.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Returns the digit's value 0..15, or -1 for any other character; callers test for a negative
// result.
static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> tryFromHex(std::string_view text) {
  // Bytes up to 32 (space and control characters) are dropped from both ends before the length
  // check, so " 0a1B\n" reads as the two bytes 0x0A and 0x1B; blanks inside the text are not
  // skipped and fail the digit check.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  text = text.substr(b, e - b);
  // An odd digit count cannot form whole bytes. Empty or all-blank text passes and yields no
  // bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit counts sixteens: "1B" gives 1 * 16 + 11 = 27.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Bytes fromHex(std::string_view text) {
  auto r = tryFromHex(text);
  if (!r) {
    // Only the first 80 characters of the rejected text go into the message, so a long input
    // cannot swell the error text.
    std::string shown(text.substr(0, 80));
    throw MapiError(MAPI_E_INVALID_ENTRYID, "not a hexadecimal entry id [" + shown + "]");
  }
  return *r;
}

// ---------------------------------------------------------------- errors

std::string MapiError::codeName(uint32_t code) {
  // Known codes print by name. Any other code prints as 0x and eight upper-case hex digits, e.g. 1
  // gives "0x00000001", which fits the 16-byte buffer.
  switch (code) {
    case MAPI_E_CALL_FAILED: return "MAPI_E_CALL_FAILED";
    case MAPI_E_NO_ACCESS: return "MAPI_E_NO_ACCESS";
    case MAPI_E_INVALID_PARAMETER: return "MAPI_E_INVALID_PARAMETER";
    case MAPI_E_NO_SUPPORT: return "MAPI_E_NO_SUPPORT";
    case MAPI_E_INVALID_ENTRYID: return "MAPI_E_INVALID_ENTRYID";
    case MAPI_E_OBJECT_CHANGED: return "MAPI_E_OBJECT_CHANGED";
    case MAPI_E_OBJECT_DELETED: return "MAPI_E_OBJECT_DELETED";
    case MAPI_E_NOT_FOUND: return "MAPI_E_NOT_FOUND";
    case MAPI_E_LOGON_FAILED: return "MAPI_E_LOGON_FAILED";
    case MAPI_E_CORRUPT_DATA: return "MAPI_E_CORRUPT_DATA";
    case MAPI_E_END_OF_SESSION: return "MAPI_E_END_OF_SESSION";
    case MAPI_E_BAD_VALUE: return "MAPI_E_BAD_VALUE";
    case MAPI_E_INVALID_TYPE: return "MAPI_E_INVALID_TYPE";
    case MAPI_E_NOT_INITIALIZED: return "MAPI_E_NOT_INITIALIZED";
    case MAPI_E_DISK_ERROR: return "MAPI_E_DISK_ERROR";
    case MAPI_E_COLLISION: return "MAPI_E_COLLISION";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%08X", code);
      return buf;
    }
  }
}

// what() becomes the code's name, a colon and the message, while code() keeps the raw number for
// callers that branch on it.
MapiError::MapiError(uint32_t code, const std::string& message)
    : std::runtime_error(codeName(code) + ": " + message), code_(code) {}

// ---------------------------------------------------------------- GUIDs

std::optional<Guid> Guid::parse(std::string_view t) {
  // Only a 38-character text with a brace at each end loses its braces. Either way, only the
  // 36-character dashed form passes the next check.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  // Dashes are dropped only after their four positions are checked. An extra dash elsewhere
  // shortens the digits, so the 16-byte check below fails.
  std::string hex;
  for (char c : t)
    if (c != '-') hex.push_back(c);
  auto raw = tryFromHex(hex);
  if (!raw || raw->size() != 16) return std::nullopt;
  Guid g;
  const auto* r = reinterpret_cast<const uint8_t*>(raw->data());
  // Data1..Data3 are stored little-endian, Data4 as is.
  g.b[0] = r[3]; g.b[1] = r[2]; g.b[2] = r[1]; g.b[3] = r[0];
  // For text starting 11223344-5566-7788, b[0..7] become 44 33 22 11 66 55 88 77.
  g.b[4] = r[5]; g.b[5] = r[4];
  g.b[6] = r[7]; g.b[7] = r[6];
  // The last eight bytes keep their text order.
  std::memcpy(g.b + 8, r + 8, 8);
  return g;
}

Guid Guid::parseOrThrow(std::string_view text) {
  auto g = parse(text);
  if (!g) throw MapiError(MAPI_E_INVALID_PARAMETER, "not a GUID [" + std::string(text) + "]");
  return *g;
}

std::string Guid::toString() const {
  // Reverses parse's byte mapping, so printing a parsed GUID gives the same text in upper case
  // with braces. The 38 characters and the terminator fit the 40-byte buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return buf;
}

Guid Guid::random() {
  // Each thread has its own generator, seeded once from random_device, so concurrent callers share
  // no state and need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Guid g;
  uint64_t a = rng(), c = rng();
  std::memcpy(g.b, &a, 8);
  std::memcpy(g.b + 8, &c, 8);
  g.b[7] = (g.b[7] & 0x0F) | 0x40;  // version 4
  // b[8] leads the fourth group in toString, and forcing its top two bits to 10 makes that group's
  // first digit 8, 9, A or B.
  g.b[8] = (g.b[8] & 0x3F) | 0x80;
  return g;
}

// ---------------------------------------------------------------- date-time

namespace {

// Rounds the quotient toward negative infinity, where C++ division truncates toward zero:
// floorDiv(-1, 10000) is -1, not 0. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// The tick count is WallTime's fileTime for the same instant.
DateTime DateTime::fromUnixMs(int64_t ms) { return {WallTime::fromUnixMs(ms).fileTime()}; }

// One tick before kUnixEpochTicks gives -1 ms, not 0, so that instant belongs to the last
// millisecond of 1969.
int64_t DateTime::toUnixMs() const { return floorDiv(ticks - kUnixEpochTicks, kTicksPerMs); }

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
  // The clock fields are not range-checked: hour 25 carries into the next day through the
  // arithmetic below.
  int64_t days = daysFromCivil(year, month, day);
  // For day 1 at 12:00, ((1 * 24 + 12) * 60 + 0) * 60000 = 129600000 ms.
  int64_t ms = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millisecond;
  return fromUnixMs(ms);
}

DateTime::Parts DateTime::parts() const {
  // Splitting with floorDiv keeps rest in 0..86399999 even before 1970: ms -1 gives days -1 and
  // rest 86399999, which reads as 23:59:59.999 on the previous day.
  int64_t ms = toUnixMs();
  int64_t days = floorDiv(ms, 86400000LL);
  int64_t rest = ms - days * 86400000LL;
  Parts p;
  civilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.millisecond = static_cast<int>(rest % 1000);
  return p;
}

bool DateTime::isValidDate(int year, int month, int day) {
  // Years outside 1..9999 fail before the month table is indexed, and the month check keeps the
  // index in 0..11.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day in leap years: 2000 and 2024 qualify, 1900 does not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = len[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

std::string DateTime::toIso() const {
  // Milliseconds and the trailing Z are always written, so the output is accepted by fromIso.
  Parts p = parts();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  return buf;
}

std::optional<DateTime> DateTime::fromIso(std::string_view t) {
  // Reads exactly n decimal digits at pos. It fails when the text is too short or any character is
  // not a digit, so signs and blanks are rejected.
  auto num = [&](size_t pos, size_t n, int& out) {
    if (pos + n > t.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, s, ms = 0;
  // The year is read first, and the size test comes before any separator check, so indexes 4..18
  // exist before they are read. A space is accepted in place of T.
  if (!num(0, 4, y) || t.size() < 19 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' ||
      !num(8, 2, d) || (t[10] != 'T' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' ||
      !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s))
    return std::nullopt;
  size_t pos = 19;
  // Fractional seconds are optional, but after a dot they must be exactly three digits: ".500"
  // gives 500 ms, while ".5" or ".5000" fails.
  if (pos < t.size() && t[pos] == '.') {
    if (!num(pos + 1, 3, ms)) return std::nullopt;
    pos += 4;
  }
  if (pos < t.size() && t[pos] == 'Z') ++pos;
  // Anything after the optional Z, such as a zone offset, makes the text invalid.
  if (pos != t.size()) return std::nullopt;
  // Range checks follow the syntax checks, so a well-formed but impossible date such as 2023-02-29
  // is also rejected. A seconds value of 60 is refused.
  if (!isValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return fromParts(y, mo, d, h, mi, s, ms);
}

DateTime DateTime::roundedToMs() const {
  // Adds half a millisecond (5000 ticks) before flooring, so halves round up, also below zero:
  // 15000 ticks gives 20000, and 14999 gives 10000.
  return {floorDiv(ticks + kTicksPerMs / 2, kTicksPerMs) * kTicksPerMs};
}

DateTime DateTime::now() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Microseconds times 10 give 100 ns ticks since 1970, and adding kUnixEpochTicks moves the
  // origin to 1601. Anything finer than a microsecond is lost.
  return {us * 10 + kUnixEpochTicks};
}

// ---------------------------------------------------------------- types

std::string propTypeName(PropType t) {
  switch (t) {
    case PT_UNSPECIFIED: return "PT_UNSPECIFIED";
    case PT_NULL: return "PT_NULL";
    case PT_SHORT: return "PT_SHORT";
    case PT_LONG: return "PT_LONG";
    case PT_FLOAT: return "PT_FLOAT";
    case PT_DOUBLE: return "PT_DOUBLE";
    case PT_CURRENCY: return "PT_CURRENCY";
    case PT_APPTIME: return "PT_APPTIME";
    case PT_ERROR: return "PT_ERROR";
    case PT_BOOLEAN: return "PT_BOOLEAN";
    case PT_OBJECT: return "PT_OBJECT";
    case PT_I8: return "PT_I8";
    case PT_STRING8: return "PT_STRING8";
    case PT_UNICODE: return "PT_UNICODE";
    case PT_SYSTIME: return "PT_SYSTIME";
    case PT_CLSID: return "PT_CLSID";
    case PT_BINARY: return "PT_BINARY";
    case PT_MV_SHORT: return "PT_MV_SHORT";
    case PT_MV_LONG: return "PT_MV_LONG";
    case PT_MV_DOUBLE: return "PT_MV_DOUBLE";
    case PT_MV_I8: return "PT_MV_I8";
    case PT_MV_STRING8: return "PT_MV_STRING8";
    case PT_MV_UNICODE: return "PT_MV_UNICODE";
    case PT_MV_SYSTIME: return "PT_MV_SYSTIME";
    case PT_MV_BINARY: return "PT_MV_BINARY";
    // Types with no case print as 0x and four upper-case hex digits.
    default: {
      char buf[12];
      std::snprintf(buf, sizeof buf, "0x%04X", t);
      return buf;
    }
  }
}

PropDef PropDef::byId(const Guid& set, uint32_t lid, PropType type) {
  PropDef d;
  // tag holds only the type, with id 0. The name lives in nameId, with isString false and the long
  // id in lid.
  d.tag = type;
  d.nameId = NamedId{set, false, lid, {}};
  return d;
}

PropDef PropDef::byName(const Guid& set, std::string name, PropType type) {
  PropDef d;
  d.tag = type;
  // The string form sets isString and leaves lid at 0, so two definitions compare equal only if
  // their name texts match.
  d.nameId = NamedId{set, true, 0, std::move(name)};
  return d;
}

PropDef PropDef::withType(PropType t) const {
  PropDef d = *this;
  // Keeps the id in the high word and replaces only the type: tag 0x1000001F with PT_STRING8
  // becomes 0x1000001E. nameId is copied, so a named definition stays named.
  d.tag = (tag & 0xFFFF0000u) | t;
  return d;
}

// ---------------------------------------------------------------- values

PropValue PropValue::ofString(std::string v, PropType t) {
  PropValue p;
  // t is stored as given, and only the s slot is filled.
  p.type = t;
  p.s = std::move(v);
  return p;
}
// Short, long, I8 and boolean values all widen into the 64-bit i slot.
PropValue PropValue::ofLong(int32_t v) {
  PropValue p;
  p.type = PT_LONG;
  p.i = v;
  return p;
}
PropValue PropValue::ofShort(int16_t v) {
  PropValue p;
  p.type = PT_SHORT;
  p.i = v;
  return p;
}
PropValue PropValue::ofI8(int64_t v) {
  PropValue p;
  p.type = PT_I8;
  p.i = v;
  return p;
}
PropValue PropValue::ofBool(bool v) {
  PropValue p;
  p.type = PT_BOOLEAN;
  // Booleans are stored as 1 or 0 in i.
  p.i = v ? 1 : 0;
  return p;
}
PropValue PropValue::ofDouble(double v) {
  PropValue p;
  p.type = PT_DOUBLE;
  p.d = v;
  return p;
}
PropValue PropValue::ofTime(DateTime v) {
  PropValue p;
  p.type = PT_SYSTIME;
  // A date-time is stored as its raw ticks in i.
  p.i = v.ticks;
  return p;
}
PropValue PropValue::ofBinary(Bytes v) {
  PropValue p;
  p.type = PT_BINARY;
  p.s = std::move(v);
  return p;
}
PropValue PropValue::ofMultiString(std::vector<std::string> v, PropType t) {
  PropValue p;
  p.type = t;
  p.mvs = std::move(v);
  return p;
}
PropValue PropValue::ofMultiLong(std::vector<int32_t> v) {
  PropValue p;
  p.type = PT_MV_LONG;
  // Each 32-bit value widens to 64 bits, because all multi-valued integer and date-time types
  // share mvi.
  p.mvi.assign(v.begin(), v.end());
  return p;
}
PropValue PropValue::ofMultiBinary(std::vector<Bytes> v) {
  PropValue p;
  p.type = PT_MV_BINARY;
  p.mvs = std::move(v);
  return p;
}

namespace {

// These are the types whose value lives in i as a plain number. PT_SYSTIME also uses i but is left
// out, so readers treat it as a date rather than a number.
bool isIntegerType(PropType t) {
  return t == PT_SHORT || t == PT_LONG || t == PT_I8 || t == PT_BOOLEAN || t == PT_CURRENCY ||
         t == PT_ERROR;
}
bool isFloatType(PropType t) { return t == PT_FLOAT || t == PT_DOUBLE || t == PT_APPTIME; }

std::string formatDouble(double d) {
  char buf[40];
  // %.17g prints enough significant digits for the text to read back as the same double, e.g. 0.1
  // prints as 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::optional<int64_t> parseInt(std::string_view s) {
  // Only spaces are trimmed, not tabs. An optional sign must be followed by at least one digit, so
  // "-" alone fails.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  s = s.substr(b, e - b);
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Refuses another digit once v exceeds (max - 9) / 10, so v * 10 plus a digit never overflows,
    // and negating the result stays in range.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

// UTF-16 code units of UTF-8 text (invalid bytes count one each).
uint32_t utf16Units(std::string_view s) {
  // The lead byte decides the step: 1-, 2- and 3-byte sequences count one unit, and 4-byte
  // sequences count two as a surrogate pair. So "é" counts 1 and an emoji counts 2. A sequence cut
  // off at the end ends the loop.
  uint32_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i += 1;
      n += 1;
    } else if ((c & 0xE0) == 0xC0) {
      i += 2;
      n += 1;
    } else if ((c & 0xF0) == 0xE0) {
      i += 3;
      n += 1;
    } else if ((c & 0xF8) == 0xF0) {
      i += 4;
      n += 2;
    } else {
      i += 1;
      n += 1;
    }
  }
  return n;
}

}  // namespace

// Each CR, LF or CR LF ends the current line, even an empty one, so "a\n\nb" gives "a", "", "b".
// Only a non-empty tail is kept, so "a\n" gives just "a".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(std::move(cur));
      cur.clear();
      // CR LF is consumed as one break, not as two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string PropValue::asString() const {
  // The order of the branches matters: PT_BOOLEAN is also an integer type and must be handled
  // before the decimal branch.
  if (type == PT_NULL) return {};
  if (isStringType(type) && !isMultiValued(type)) return s;
  if (type == PT_BOOLEAN) return i ? "True" : "False";
  if (isIntegerType(type)) return std::to_string(i);
  if (isFloatType(type)) return formatDouble(d);
  if (type == PT_SYSTIME) return DateTime{i}.toIso();
  if (type == PT_BINARY || type == PT_CLSID) return toHex(s);
  // Each value, the last included, is followed by CR LF, and an empty list gives "". asStrings
  // splits this form back into values. PT_MV_SYSTIME comes before the integer fallback, so its
  // ticks print as ISO text.
  if (isMultiValued(type)) {
    std::string out;
    PropType base = type & ~MV_FLAG;
    if (base == PT_UNICODE || base == PT_STRING8) {
      for (const auto& v : mvs) out += v + "\r\n";
    } else if (base == PT_BINARY) {
      for (const auto& v : mvs) out += toHex(v) + "\r\n";
    } else if (base == PT_SYSTIME) {
      for (auto v : mvi) out += DateTime{v}.toIso() + "\r\n";
    } else if (isFloatType(base)) {
      for (auto v : mvd) out += formatDouble(v) + "\r\n";
    } else {
      for (auto v : mvi) out += std::to_string(v) + "\r\n";
    }
    return out;
  }
  return {};
}

int64_t PropValue::asInt64() const {
  if (isIntegerType(type) || type == PT_SYSTIME) return i;
  // Floats round to the nearest integer, halves away from zero (2.5 gives 3). NaN and infinity
  // give 0, and so does text that parseInt rejects.
  if (isFloatType(type)) return std::isfinite(d) ? static_cast<int64_t>(std::llround(d)) : 0;
  if (isStringType(type) && !isMultiValued(type)) return parseInt(s).value_or(0);
  return 0;
}

int32_t PropValue::asInteger() const {
  int64_t v = asInt64();
  // Values outside int32 read as 0, not as a truncated number: 3000000000 gives 0.
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(v);
}

bool PropValue::asBoolean() const {
  if (isIntegerType(type)) return i != 0;
  if (isFloatType(type)) return d != 0;
  if (isStringType(type) && !isMultiValued(type)) {
    std::string l;
    // Text is compared in lower case, so "TRUE" and "-1" read true, while anything else, "yes"
    // included, reads false. Date-times and binaries fall through to false.
    for (char c : s) l.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return l == "true" || l == "1" || l == "-1";
  }
  return false;
}

double PropValue::asDouble() const {
  if (isFloatType(type)) return d;
  if (isIntegerType(type)) return static_cast<double>(i);
  if (isStringType(type) && !isMultiValued(type)) {
    try {
      size_t used = 0;
      // stod must consume the whole string. "1.5x" gives 0.0, and so does text that makes stod
      // throw.
      double v = std::stod(s, &used);
      return used == s.size() ? v : 0.0;
    } catch (...) {
      return 0.0;
    }
  }
  return 0.0;
}

DateTime PropValue::asDateTime() const {
  if (type == PT_SYSTIME) return DateTime{i};
  // Text must be in fromIso's form; anything else reads as the zero date-time, ticks 0.
  if (isStringType(type) && !isMultiValued(type)) return DateTime::fromIso(s).value_or(DateTime{});
  return DateTime{};
}

Bytes PropValue::asBinary() const {
  // Single-valued strings yield their stored UTF-8 bytes unchanged.
  if (type == PT_BINARY || type == PT_CLSID || (isStringType(type) && !isMultiValued(type))) return s;
  return {};
}

std::vector<std::string> PropValue::asStrings() const {
  if (type == PT_NULL) return {};
  // Multi-valued text and binary lists come back as stored. Other multi-valued types go through
  // asString's CR LF form and splitLines.
  if (isMultiValued(type)) {
    PropType base = type & ~MV_FLAG;
    if (base == PT_UNICODE || base == PT_STRING8 || base == PT_BINARY) return mvs;
    return splitLines(asString());
  }
  // A single string is split at line breaks, so "a\r\nb" gives two values. Any other single value
  // becomes a one-element list of its asString text.
  if (isStringType(type)) return splitLines(s);
  return {asString()};
}

PropValue PropValue::convertedTo(PropType t) const {
  // The same type or PT_UNSPECIFIED returns an unchanged copy, and an absent value cannot become
  // anything else. After that, the target type picks the case and the source type decides whether
  // a conversion exists. Each refusal throws MAPI_E_BAD_VALUE naming both types.
  if (t == PT_UNSPECIFIED || t == type) return *this;
  auto bad = [&]() {
    return MapiError(MAPI_E_BAD_VALUE, "a " + propTypeName(type) + " value cannot be stored as " +
                                           propTypeName(t));
  };
  if (type == PT_NULL) throw bad();
  PropValue out;
  out.type = t;
  // Only single-valued strings count as text sources below.
  const bool srcString = isStringType(type) && !isMultiValued(type);
  switch (t) {
    case PT_UNICODE:
    case PT_STRING8:
      // Every source but binary goes through asString, so a long 42 is stored as "42" and a
      // date-time as its ISO text.
      if (type == PT_BINARY) throw bad();
      out.s = asString();
      return out;
    case PT_SHORT:
    case PT_LONG:
    case PT_I8:
    case PT_CURRENCY: {
      int64_t v;
      // Integers are copied, finite floats round to the nearest integer, and text must parse whole
      // as a decimal. Any other source throws.
      if (isIntegerType(type)) {
        v = i;
      } else if (isFloatType(type) && std::isfinite(d)) {
        v = static_cast<int64_t>(std::llround(d));
      } else if (srcString) {
        auto p = parseInt(s);
        if (!p) throw bad();
        v = *p;
      } else {
        throw bad();
      }
      // The value must then fit the target: 70000 as PT_SHORT throws, while PT_I8 and PT_CURRENCY
      // take any int64.
      if (t == PT_LONG && (v > INT32_MAX || v < INT32_MIN)) throw bad();
      if (t == PT_SHORT && (v > INT16_MAX || v < INT16_MIN)) throw bad();
      out.i = v;
      return out;
    }
    case PT_BOOLEAN:
      if (isIntegerType(type) || isFloatType(type) || srcString) {
        // Uses asBoolean's rules, so text other than true, 1 or -1 becomes false instead of
        // failing.
        out.i = asBoolean() ? 1 : 0;
        return out;
      }
      throw bad();
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME:
      if (isIntegerType(type) || isFloatType(type)) {
        out.d = asDouble();
        return out;
      }
      if (srcString) {
        // Partial or unreadable text falls through to the throw.
        try {
          size_t used = 0;
          out.d = std::stod(s, &used);
          if (used == s.size()) return out;
        } catch (...) {
        }
      }
      throw bad();
    case PT_SYSTIME:
      // Only ISO text in fromIso's form converts to a date-time.
      if (srcString) {
        auto dt = DateTime::fromIso(s);
        if (!dt) throw bad();
        out.i = dt->ticks;
        return out;
      }
      throw bad();
    case PT_BINARY:
    case PT_CLSID:
      // Text and binary copy their bytes. A PT_CLSID target needs exactly 16 bytes, so a
      // 16-character string also qualifies.
      if (srcString || type == PT_BINARY || type == PT_CLSID) {
        out.s = s;
        if (t == PT_CLSID && out.s.size() != 16) throw bad();
        return out;
      }
      throw bad();
    case PT_MV_UNICODE:
    case PT_MV_STRING8:
      if (srcString) {
        // Single text is split with splitLines, so an empty string becomes an empty list.
        out.mvs = splitLines(s);
        return out;
      }
      if (type == PT_MV_UNICODE || type == PT_MV_STRING8) {
        out.mvs = mvs;
        return out;
      }
      throw bad();
    case PT_MV_BINARY:
      // A multi-valued text list becomes a binary list, with each value's bytes kept as they are.
      if (type == PT_MV_BINARY || type == PT_MV_UNICODE || type == PT_MV_STRING8) {
        out.mvs = mvs;
        return out;
      }
      throw bad();
    case PT_MV_LONG:
    case PT_MV_SHORT:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
      // The four types convert among themselves by copying mvi as it is, since all of them keep
      // their values there.
      if (type == PT_MV_LONG || type == PT_MV_SHORT || type == PT_MV_I8 || type == PT_MV_SYSTIME) {
        out.mvi = mvi;
        return out;
      }
      throw bad();
    case PT_MV_DOUBLE:
      if (type == PT_MV_DOUBLE) {
        out.mvd = mvd;
        return out;
      }
      throw bad();
    default:
      throw bad();
  }
}

uint32_t PropValue::size() const {
  // Fixed-size types give their storage width, and PT_BOOLEAN counts 2 bytes. Text counts its
  // terminator: PT_UNICODE "ab" gives (2 + 1) * 2 = 6, and PT_STRING8 "ab" gives 3.
  switch (type) {
    case PT_NULL: return 0;
    case PT_SHORT: return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR:
      return 4;
    case PT_BOOLEAN: return 2;
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME:
      return 8;
    case PT_CLSID: return 16;
    case PT_UNICODE: return (utf16Units(s) + 1) * 2;
    case PT_STRING8: return static_cast<uint32_t>(s.size() + 1);
    case PT_BINARY: return static_cast<uint32_t>(s.size());
    default: break;
  }
  // Only types without a case above reach this point. Lists add up each value's size, so an empty
  // list gives 0; PT_OBJECT and other unlisted types also give 0.
  uint32_t total = 0;
  switch (type) {
    case PT_MV_UNICODE:
      for (const auto& v : mvs) total += (utf16Units(v) + 1) * 2;
      return total;
    case PT_MV_STRING8:
      for (const auto& v : mvs) total += static_cast<uint32_t>(v.size() + 1);
      return total;
    case PT_MV_BINARY:
      for (const auto& v : mvs) total += static_cast<uint32_t>(v.size());
      return total;
    case PT_MV_SHORT: return static_cast<uint32_t>(mvi.size() * 2);
    case PT_MV_LONG: return static_cast<uint32_t>(mvi.size() * 4);
    case PT_MV_I8:
    case PT_MV_SYSTIME:
      return static_cast<uint32_t>(mvi.size() * 8);
    case PT_MV_DOUBLE: return static_cast<uint32_t>(mvd.size() * 8);
    default: return 0;
  }
}

// ---------------------------------------------------------------- restrictions

Restriction Restriction::makeAnd(std::vector<Restriction> children) {
  // Each factory starts from a default Restriction and fills only the fields its kind uses; the
  // rest keep their defaults.
  Restriction r;
  r.kind = RestrictionKind::And;
  r.children = std::move(children);
  return r;
}
Restriction Restriction::makeOr(std::vector<Restriction> children) {
  Restriction r;
  r.kind = RestrictionKind::Or;
  r.children = std::move(children);
  return r;
}
Restriction Restriction::makeNot(Restriction child) {
  Restriction r;
  r.kind = RestrictionKind::Not;
  r.children.push_back(std::move(child));
  return r;
}
Restriction Restriction::makeContent(const PropDef& prop, std::string text, MatchType match,
                                     bool caseInsensitive) {
  Restriction r;
  r.kind = RestrictionKind::Content;
  r.prop = prop;
  // The text is stored as a PT_UNICODE value whatever the property's type.
  r.value = PropValue::ofString(std::move(text));
  r.match = match;
  r.caseInsensitive = caseInsensitive;
  return r;
}
Restriction Restriction::makeExists(const PropDef& prop) {
  Restriction r;
  r.kind = RestrictionKind::Exists;
  r.prop = prop;
  return r;
}
Restriction Restriction::makeSize(const PropDef& prop, RelOp op, uint32_t size) {
  Restriction r;
  r.kind = RestrictionKind::Size;
  r.prop = prop;
  r.op = op;
  r.size = size;
  return r;
}
Restriction Restriction::makeProperty(const PropDef& prop, RelOp op, PropValue value) {
  Restriction r;
  r.kind = RestrictionKind::Property;
  r.prop = prop;
  r.op = op;
  r.value = std::move(value);
  return r;
}
Restriction& Restriction::add(Restriction child) {
  // Only And and Or take more children, so a Not keeps the single child makeNot gave it. Returning
  // *this lets add calls be chained.
  if (kind != RestrictionKind::And && kind != RestrictionKind::Or)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "only And and Or restrictions take children");
  children.push_back(std::move(child));
  return *this;
}

}  // namespace mapi
