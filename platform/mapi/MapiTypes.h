#pragma once
// Value types of the message-store stand-in: bytes and entry ids, GUIDs,
// date-times (FILETIME ticks), property types, tags and named properties,
// property values with the library's reading conventions, restrictions and
// the one error type every operation raises.

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

// Binary values (entry ids, picture bytes, binary properties) are byte strings.
using Bytes = std::string;
using EntryId = Bytes;

// Entry ids travel as text: two upper-case hex digits per byte, no separators.
std::string toHex(std::string_view bytes);
// Trims blanks, then reads two digits at a time in either case. Throws
// MapiError (MAPI_E_INVALID_ENTRYID) on an odd length or a non-hex digit.
Bytes fromHex(std::string_view text);
// The same without throwing: nullopt on bad text.
std::optional<Bytes> tryFromHex(std::string_view text);

// ---------------------------------------------------------------- errors

constexpr uint32_t MAPI_E_CALL_FAILED = 0x80004005;
constexpr uint32_t MAPI_E_NO_ACCESS = 0x80070005;
constexpr uint32_t MAPI_E_INVALID_PARAMETER = 0x80070057;
constexpr uint32_t MAPI_E_NO_SUPPORT = 0x80040102;
constexpr uint32_t MAPI_E_INVALID_ENTRYID = 0x80040107;
constexpr uint32_t MAPI_E_OBJECT_CHANGED = 0x80040109;
constexpr uint32_t MAPI_E_OBJECT_DELETED = 0x8004010A;
constexpr uint32_t MAPI_E_NOT_FOUND = 0x8004010F;
constexpr uint32_t MAPI_E_LOGON_FAILED = 0x80040111;
constexpr uint32_t MAPI_E_CORRUPT_DATA = 0x8004011B;
constexpr uint32_t MAPI_E_END_OF_SESSION = 0x80040200;
constexpr uint32_t MAPI_E_BAD_VALUE = 0x80040301;
constexpr uint32_t MAPI_E_INVALID_TYPE = 0x80040302;
constexpr uint32_t MAPI_E_NOT_INITIALIZED = 0x80040605;
constexpr uint32_t MAPI_E_DISK_ERROR = 0x80040116;
constexpr uint32_t MAPI_E_COLLISION = 0x80040604;

// Every failure of this layer. what() names the code and says what failed,
// e.g. "MAPI_E_NOT_FOUND: profile [Work] does not exist".
class MapiError : public std::runtime_error {
 public:
  MapiError(uint32_t code, const std::string& message);
  uint32_t code() const { return code_; }
  static std::string codeName(uint32_t code);

 private:
  uint32_t code_;
};

// ---------------------------------------------------------------- GUIDs

struct Guid {
  uint8_t b[16] = {};  // in the on-disk (little-endian first three fields) byte order

  // "{00062004-0000-0000-C000-000000000046}" with or without braces, either case.
  static std::optional<Guid> parse(std::string_view text);
  static Guid parseOrThrow(std::string_view text);
  std::string toString() const;  // upper case, with braces
  static Guid random();
  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

// ---------------------------------------------------------------- date-time

// A PT_SYSTIME value: 100-nanosecond ticks since 1601-01-01 00:00:00 UTC, the
// FILETIME form MAPI stores. ticks == 0 is the zero date-time that an absent
// property reads as. No time zone is attached: the value is whatever the
// writer meant (MAPI stores UTC; the *LOCAL named properties hold wall time).
struct DateTime {
  int64_t ticks = 0;

  static constexpr int64_t kTicksPerMs = 10000;
  static constexpr int64_t kTicksPerSecond = 10000000;
  static constexpr int64_t kTicksPerDay = 864000000000LL;
  // Ticks at 1970-01-01 00:00:00.
  static constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

  struct Parts {
    int year = 1601, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  };

  bool isZero() const { return ticks == 0; }
  // Throws std::out_of_range outside the store's years, 0001 to 9999.
  static DateTime fromUnixMs(int64_t ms);
  // Floor division, so values before 1970 round down.
  int64_t toUnixMs() const;
  // Proleptic Gregorian calendar, no zone. Out-of-range fields are not
  // normalised: use isValidDate first when the input is untrusted.
  static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, int millisecond = 0);
  Parts parts() const;
  static bool isValidDate(int year, int month, int day);
  // "2024-05-10T00:00:00.000Z"
  std::string toIso() const;
  // Reads "yyyy-mm-ddThh:nn:ss[.zzz]Z" (the "Z" optional); nullopt otherwise.
  static std::optional<DateTime> fromIso(std::string_view text);
  // The nearest whole millisecond.
  DateTime roundedToMs() const;
  static DateTime now();

  bool operator==(const DateTime&) const = default;
  auto operator<=>(const DateTime&) const = default;
};

// ---------------------------------------------------------------- property types and tags

using PropType = uint16_t;
constexpr PropType PT_UNSPECIFIED = 0x0000;
constexpr PropType PT_NULL = 0x0001;
constexpr PropType PT_SHORT = 0x0002;
constexpr PropType PT_LONG = 0x0003;
constexpr PropType PT_FLOAT = 0x0004;
constexpr PropType PT_DOUBLE = 0x0005;
constexpr PropType PT_CURRENCY = 0x0006;
constexpr PropType PT_APPTIME = 0x0007;
constexpr PropType PT_ERROR = 0x000A;
constexpr PropType PT_BOOLEAN = 0x000B;
constexpr PropType PT_OBJECT = 0x000D;
constexpr PropType PT_I8 = 0x0014;
constexpr PropType PT_STRING8 = 0x001E;
constexpr PropType PT_UNICODE = 0x001F;
constexpr PropType PT_SYSTIME = 0x0040;
constexpr PropType PT_CLSID = 0x0048;
constexpr PropType PT_BINARY = 0x0102;
constexpr PropType MV_FLAG = 0x1000;
constexpr PropType PT_MV_SHORT = 0x1002;
constexpr PropType PT_MV_LONG = 0x1003;
constexpr PropType PT_MV_DOUBLE = 0x1005;
constexpr PropType PT_MV_I8 = 0x1014;
constexpr PropType PT_MV_STRING8 = 0x101E;
constexpr PropType PT_MV_UNICODE = 0x101F;
constexpr PropType PT_MV_SYSTIME = 0x1040;
constexpr PropType PT_MV_BINARY = 0x1102;

constexpr uint32_t propTag(uint16_t id, PropType type) { return (uint32_t(id) << 16) | type; }
constexpr uint16_t propId(uint32_t tag) { return uint16_t(tag >> 16); }
constexpr PropType propTypeOf(uint32_t tag) { return PropType(tag & 0xFFFF); }
constexpr bool isMultiValued(PropType t) { return (t & MV_FLAG) != 0; }
constexpr bool isStringType(PropType t) {
  return (t & ~MV_FLAG) == PT_UNICODE || (t & ~MV_FLAG) == PT_STRING8;
}
// "PT_UNICODE", "PT_MV_LONG", ... or "0x1234".
std::string propTypeName(PropType t);

// ---------------------------------------------------------------- property definitions

// The name part of a named property: a property-set GUID and either a long id
// (MNID_ID) or a string name (MNID_STRING).
struct NamedId {
  Guid guid;
  bool isString = false;
  uint32_t lid = 0;
  std::string name;
  bool operator==(const NamedId&) const = default;
};

// What a property is addressed by: a fixed tag (id < 0x8000 and type), or a
// named property with its type. Named properties are mapped to a per-store id
// (0x8000 and above) by the store, as MAPI does.
struct PropDef {
  uint32_t tag = 0;                // named: the type in the low word, id 0
  std::optional<NamedId> nameId;   // set for a named property

  PropDef() = default;
  PropDef(uint32_t fixedTag) : tag(fixedTag) {}  // NOLINT: tags convert implicitly
  static PropDef byId(const Guid& set, uint32_t lid, PropType type);
  static PropDef byName(const Guid& set, std::string name, PropType type);

  PropType type() const { return propTypeOf(tag); }
  bool isNamed() const { return nameId.has_value(); }
  // The same property read as another type (e.g. PR_BODY as PT_STRING8).
  PropDef withType(PropType t) const;
  bool operator==(const PropDef&) const = default;
};

// ---------------------------------------------------------------- values

// One property value. type PT_NULL means absent. Integers (short, long, I8,
// boolean, currency) live in i, date-times as ticks in i, floating types in d,
// strings (UTF-8, for PT_STRING8 too) and binaries in s; multi-valued strings
// and binaries in mvs, multi-valued integers and date-times in mvi, multi-
// valued doubles in mvd.
struct PropValue {
  PropType type = PT_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<std::string> mvs;
  std::vector<int64_t> mvi;
  std::vector<double> mvd;

  static PropValue ofString(std::string v, PropType t = PT_UNICODE);
  static PropValue ofLong(int32_t v);
  static PropValue ofShort(int16_t v);
  static PropValue ofI8(int64_t v);
  static PropValue ofBool(bool v);
  static PropValue ofDouble(double v);
  static PropValue ofTime(DateTime v);
  static PropValue ofBinary(Bytes v);
  static PropValue ofMultiString(std::vector<std::string> v, PropType t = PT_MV_UNICODE);
  static PropValue ofMultiLong(std::vector<int32_t> v);
  static PropValue ofMultiBinary(std::vector<Bytes> v);

  bool absent() const { return type == PT_NULL; }

  // Readings with the library's conventions. Absent reads as "", 0, false,
  // 0.0 or the zero date-time. asString: strings as stored; a multi-valued
  // text as one line per value, each followed by CR LF; integers in decimal;
  // booleans "True"/"False"; date-times as ISO text; binaries as upper-case hex.
  std::string asString() const;
  int32_t asInteger() const;  // long, short, boolean; a decimal string; else 0
  int64_t asInt64() const;
  bool asBoolean() const;     // non-zero number, "true"/"1" text
  double asDouble() const;
  DateTime asDateTime() const;
  Bytes asBinary() const;     // binary as stored; strings as their bytes
  std::vector<std::string> asStrings() const;  // MV strings; a single string as one value

  // The value converted for storing as type t (text split into lines for a
  // multi-valued text, decimal text read for numbers, ...). Throws MapiError
  // MAPI_E_BAD_VALUE when the value cannot be expressed as t.
  PropValue convertedTo(PropType t) const;

  // Storage size as a size restriction measures it: strings in bytes of UTF-16
  // plus the terminator (PT_STRING8: bytes plus terminator), binaries in bytes,
  // multi-valued properties the sum of their values (0 for no values).
  uint32_t size() const;

  bool operator==(const PropValue&) const = default;
};

// Splits text at CR LF, LF or CR; an empty last value (text ending in a line
// break, or empty text) is dropped.
std::vector<std::string> splitLines(std::string_view text);

// ---------------------------------------------------------------- restrictions

enum class RestrictionKind { And, Or, Not, Content, Exists, Size, Property };
enum class MatchType { FullString, SubString, Prefix };
enum class RelOp { Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual };

// A restriction tree evaluated per row by a table.
// - And/Or: children (an empty And is true, an empty Or is false).
// - Not: one child.
// - Content: a string (or binary) property matching value per match type,
//   case-sensitive unless caseInsensitive; a multi-valued property matches
//   when any value matches; absent is false.
// - Exists: the property is present.
// - Size: the property's size (PropValue::size) compared by op; absent is false.
// - Property: the property's value compared by op with value; absent is false.
struct Restriction {
  RestrictionKind kind = RestrictionKind::And;
  std::vector<Restriction> children;
  PropDef prop;
  PropValue value;
  MatchType match = MatchType::FullString;
  bool caseInsensitive = false;
  RelOp op = RelOp::Equal;
  uint32_t size = 0;

  static Restriction makeAnd(std::vector<Restriction> children = {});
  static Restriction makeOr(std::vector<Restriction> children = {});
  static Restriction makeNot(Restriction child);
  static Restriction makeContent(const PropDef& prop, std::string text,
                                 MatchType match = MatchType::SubString,
                                 bool caseInsensitive = false);
  static Restriction makeExists(const PropDef& prop);
  static Restriction makeSize(const PropDef& prop, RelOp op, uint32_t size);
  static Restriction makeProperty(const PropDef& prop, RelOp op, PropValue value);
  // Adds a child to an And or Or; returns *this.
  Restriction& add(Restriction child);
};

}  // namespace mapi
