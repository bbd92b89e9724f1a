#include "base/uJson.h"

#include "base/Utf.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const char kHex[] = "0123456789abcdef";

void appendU16(std::string& out, unsigned cu) {
  out += "\\u";
  out += kHex[(cu >> 12) & 0xF];
  out += kHex[(cu >> 8) & 0xF];
  out += kHex[(cu >> 4) & 0xF];
  out += kHex[cu & 0xF];
}

void appendCodePoint(std::string& out, uint32_t cp) {
  switch (cp) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '/': out += "\\/"; return;
    default: break;
  }
  if (cp < 32) {
    appendU16(out, cp);
  } else if (cp <= 127) {
    // Plain ASCII up to 127 goes out as its byte, which includes DEL (0x7F) that plainAscii does
    // not copy in runs.
    out += static_cast<char>(cp);
  } else if (cp < 0x10000) {
    appendU16(out, cp);
  } else {
    cp -= 0x10000;
    appendU16(out, 0xD800 + (cp >> 10));
    appendU16(out, 0xDC00 + (cp & 0x3FF));
  }
}

// Printable ASCII that is written as it stands.
bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/'; }

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of plain characters go out in one piece.
    size_t run = i;
    while (run < s.size() && plainAscii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    uint32_t cp = 0;
    size_t n = base::decodeUtf8(s, i, cp);
    if (n == 0) {
      appendU16(out, 0xFFFD);
      i += 1;
    } else {
      appendCodePoint(out, cp);
      i += n;
    }
  }
  out += '"';
}

// Integers go through to_chars, whose output never depends on locale; the 24-byte buffer holds the
// longest 64-bit value, at most 20 characters with the sign. Finite floats fall back to the
// library's dump.
void appendNumber(std::string& out, const TJson& v) {
  // nlohmann's number output is locale-independent; NaN/inf have no JSON form.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    out += "null";
    return;
  }
  char buf[24];
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // In nlohmann, is_number_integer is also true for unsigned values, so the unsigned test picks
    // the getter; otherwise 2^64-1 would come out as -1.
    const auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                                          : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    out.append(buf, r.ptr);
    return;
  }
  out += v.dump();
}

// A negative indent means compact output, so nothing is added. Otherwise a newline and
// indent*depth spaces are added, for example 4 spaces for indent 2 at depth 2.
void appendIndent(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

// Recurses once per nesting level, which is why parsing caps the depth. Empty containers are
// written as {} or [] with no line break. Otherwise each member is indented one level deeper, and
// the closing bracket returns to the container's own depth.
void write(std::string& out, const TJson& v, int indent, int depth) {
  switch (v.type()) {
    case TJson::value_t::object: {
      if (v.empty()) { out += "{}"; return; }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendIndent(out, indent, depth + 1);
        appendQuoted(out, it.key());
        // Compact output has no space after the colon; indented output has one.
        out += indent < 0 ? ":" : ": ";
        write(out, it.value(), indent, depth + 1);
      }
      appendIndent(out, indent, depth);
      out += '}';
      return;
    }
    case TJson::value_t::array: {
      if (v.empty()) { out += "[]"; return; }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendIndent(out, indent, depth + 1);
        write(out, e, indent, depth + 1);
      }
      appendIndent(out, indent, depth);
      out += ']';
      return;
    }
    case TJson::value_t::string:
      appendQuoted(out, v.get_ref<const std::string&>());
      return;
    case TJson::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case TJson::value_t::number_integer:
    case TJson::value_t::number_unsigned:
    case TJson::value_t::number_float:
      appendNumber(out, v);
      return;
    // These types have no JSON text of their own and are written as null.
    case TJson::value_t::binary:
    case TJson::value_t::discarded:
    case TJson::value_t::null:
    default:
      out += "null";
      return;
  }
}

// Function-local statics give references that stay valid after the call, so the const readers can
// return a reference even when the member is absent.
const TJson& emptyObject() {
  static const TJson o = TJson::object();
  return o;
}
const TJson& emptyArray() {
  static const TJson a = TJson::array();
  return a;
}
const TJson& nullValue() {
  static const TJson n;
  return n;
}

// An absent member and a non-object container both give the shared null, which every jsonAs reader
// maps to its default.
const TJson& member(const TJson& obj, std::string_view key) {
  if (!obj.is_object()) return nullValue();
  auto it = obj.find(key);
  return it == obj.end() ? nullValue() : *it;
}

}  // namespace

std::string jsonWrite(const TJson& value) {
  std::string out;
  try {
    // An indent of -1 selects the compact form.
    write(out, value, -1, 0);
  } catch (...) {
    // Only allocation can fail here; an empty text is the safest answer.
    out.clear();
  }
  return out;
}

std::string jsonWriteIndented(const TJson& value) {
  std::string out;
  try {
    write(out, value, 2, 0);
  } catch (...) {
    out.clear();
  }
  return out;
}

// The result includes the surrounding quotes: the text a/b gives "a\/b".
std::string jsonQuote(std::string_view utf8) {
  std::string out;
  appendQuoted(out, utf8);
  return out;
}

namespace {

// The writer and every walker of a document recurse per level; a document
// nested deeper than this (only ever hostile or broken input) is refused
// before it is parsed, so it cannot exhaust a thread's stack later.
constexpr int kMaxDepth = 512;

// A quick scan, not a parser: it counts [ and { outside strings and stops at the first level past
// kMaxDepth. Inside a string a backslash skips the next byte, so an escaped quote does not end the
// string, and {"k":"[[["} counts as depth 1.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Runs parse (which fills out) on a text that passed the checks every parse
// needs, and turns a refusal or a parse error into false with out null.
template <class Parse>
bool guardedParse(std::string_view text, TJson& out, std::string* error, Parse parse) {
  // The parser takes a zero byte for the end of its input and would accept
  // whatever follows; a zero byte is never valid JSON text, so refuse it.
  if (text.find('\0') != std::string_view::npos) {
    // Every failure path resets out to null, as the header promises.
    out = TJson();
    if (error) *error = "JSON text holds a zero byte";
    return false;
  }
  if (tooDeep(text)) {
    out = TJson();
    if (error) *error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  try {
    // parse writes into out itself; its exceptions, including the library's parse_error, reach the
    // handlers below.
    parse();
    return true;
  } catch (const std::exception& e) {
    out = TJson();
    if (error) *error = e.what();
  } catch (...) {
    out = TJson();
    if (error) *error = "unknown JSON error";
  }
  return false;
}

}  // namespace

bool jsonParse(std::string_view text, TJson& out, std::string* error) {
  // The iterator overload reads exactly the view's bytes, so text need not be zero-terminated.
  return guardedParse(text, out, error, [&] { out = TJson::parse(text.begin(), text.end()); });
}

namespace {

// Builds the tree the way the library's own parser does, and keeps for each
// open container how many members of the path lead to it (-1: off the path).
class TVisitingBuilder : public nlohmann::json_sax<TJson> {
 public:
  // The path and callback are held by reference, so they must outlive the parse. Each pointer kept
  // on FStack stays valid, because a container's later siblings are only added after it has closed
  // and been popped.
  TVisitingBuilder(TJson& root, const std::vector<std::string_view>& path,
                   const std::function<void(TJson&)>& onElement)
      : FRoot(root), FPath(path), FOnElement(onElement) {}

  bool null() override { return value(TJson()); }
  bool boolean(bool v) override { return value(TJson(v)); }
  bool number_integer(number_integer_t v) override { return value(TJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(TJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(TJson(v)); }
  bool string(string_t& v) override { return value(TJson(std::move(v))); }
  bool binary(binary_t& v) override { return value(TJson::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(TJson::object()); }
  // operator[] adds the member as null at once, and the value callback that follows stores into
  // that slot. A repeated key finds the existing member, so the later value replaces the earlier
  // one in its first position.
  bool key(string_t& k) override {
    FKey = std::move(k);
    FMember = &FStack.back().value->operator[](FKey);
    return true;
  }
  // done is copied before pop_back destroys the level. Take the path {"data","items"}: the root
  // matches 0, data matches 1 and the items array matches 2, the path's size. So each object in
  // items goes to FOnElement, while numbers or arrays inside items do not.
  bool end_object() override {
    const TLevel done = FStack.back();
    FStack.pop_back();
    if (!FStack.empty() && FStack.back().value->is_array() && FStack.back().match == static_cast<int>(FPath.size()))
      FOnElement(*done.value);
    return true;
  }
  bool start_array(std::size_t) override { return open(TJson::array()); }
  bool end_array() override {
    FStack.pop_back();
    return true;
  }
  // Rethrowing hands the error to guardedParse, which reports it through e.what().
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw e;
  }

 private:
  // value points at the container inside the tree being built; match is -1 when the container is
  // off the path.
  struct TLevel {
    TJson* value;
    int match;
  };

  // Where the next value goes, and the path match of a container put there.
  TJson* place(TJson v, int& match) {
    // Values inside arrays keep -1, so the path can only pass through object members.
    match = -1;
    if (FStack.empty()) {
      // The first value becomes the root and matches zero names; with an empty path, a root array
      // already matches in full.
      FRoot = std::move(v);
      match = 0;
      return &FRoot;
    }
    TLevel& parent = FStack.back();
    if (parent.value->is_array()) {
      parent.value->get_ref<TJson::array_t&>().push_back(std::move(v));
      return &parent.value->back();
    }
    // A member extends the match only when its parent matched and its key is the next path name.
    // Once the path is used up, deeper members get -1.
    if (parent.match >= 0 && parent.match < static_cast<int>(FPath.size()) && FKey == FPath[parent.match])
      match = parent.match + 1;
    *FMember = std::move(v);
    return FMember;
  }
  bool value(TJson v) {
    int match;
    place(std::move(v), match);
    return true;
  }
  bool open(TJson v) {
    int match;
    TJson* at = place(std::move(v), match);
    FStack.push_back({at, match});
    return true;
  }

  TJson& FRoot;
  const std::vector<std::string_view>& FPath;
  const std::function<void(TJson&)>& FOnElement;
  std::vector<TLevel> FStack;
  std::string FKey;
  TJson* FMember = nullptr;
};

}  // namespace

// The builder lives only inside the lambda, so its references to APath and AOnElement stay valid.
// On failure out is reset to null, even if the builder had filled part of it.
bool jsonParseVisiting(std::string_view text, TJson& out, const std::vector<std::string_view>& APath,
                       const std::function<void(TJson& element)>& AOnElement, std::string* error) {
  return guardedParse(text, out, error, [&] {
    TVisitingBuilder builder(out, APath, AOnElement);
    TJson::sax_parse(text.begin(), text.end(), &builder);
  });
}

// Both a parse failure and a valid non-object such as [1,2] give {}.
TJson jsonParseObject(std::string_view text) {
  TJson v;
  if (jsonParse(text, v) && v.is_object()) return v;
  return TJson::object();
}

// Conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kMax = 9223372036854775808.0;
  if (d >= kMax) return std::numeric_limits<int64_t>::max();
  // -2^63 itself is not below -kMax, so it converts exactly to the minimum.
  if (d < -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::string jsonAsStr(const TJson& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

namespace {

// Peers send some numbers as text ("originalInstanceTime", "deleted", dates of
// some phones). A text that is wholly a decimal integer (optional sign, no
// spaces, within 64 bits) reads as that integer; any other text reads as 0.
int64_t decimalTextAsInt64(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Empty text or a lone sign gives 0.
  if (i == s.size()) return 0;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    // The limit is 2^63 for negative text and 2^63-1 otherwise. For 9223372036854775808, the last
    // digit 8 meets a magnitude of 922337203685477580, above (limit-8)/10 = 922337203685477579, so
    // the text gives 0. With a minus sign the bound is 922337203685477580, the check passes and
    // the minimum results.
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // 2^63 cannot be negated as an int64, so it maps straight to the minimum.
  return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
}

}  // namespace

int64_t jsonAsInt64(const TJson& v) {
  switch (v.type()) {
    case TJson::value_t::number_integer: return v.get<int64_t>();
    case TJson::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      // Unsigned values above the int64 maximum saturate there.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    case TJson::value_t::number_float: return clampToInt64(v.get<double>());
    case TJson::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case TJson::value_t::string: return decimalTextAsInt64(v.get_ref<const std::string&>());
    default: return 0;
  }
}

// Clamps the 64-bit result, so 3000000000 gives the int maximum.
int jsonAsInt(const TJson& v) {
  int64_t x = jsonAsInt64(v);
  if (x > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (x < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

// Unlike jsonAsInt64, this does not read text as a number: "5" gives 0.0.
double jsonAsDouble(const TJson& v) {
  switch (v.type()) {
    case TJson::value_t::number_integer: return static_cast<double>(v.get<int64_t>());
    case TJson::value_t::number_unsigned: return static_cast<double>(v.get<uint64_t>());
    case TJson::value_t::number_float: return v.get<double>();
    case TJson::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// Text, even "true", reads as false; numbers are true when they are not zero.
bool jsonAsBool(const TJson& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return jsonAsDouble(v) != 0.0;
  return false;
}

std::string jsonAsText(const TJson& v) {
  if (v.is_string()) return v.get<std::string>();
  // Null and discarded give empty text. Every other non-string takes its compact JSON form, so
  // true gives true and [1] gives [1].
  if (v.is_null() || v.is_discarded()) return std::string();
  if (v.is_number() || v.is_boolean()) return jsonWrite(v);
  return jsonWrite(v);
}

std::string jsonStr(const TJson& obj, std::string_view key) { return jsonAsStr(member(obj, key)); }
int64_t jsonInt64(const TJson& obj, std::string_view key) { return jsonAsInt64(member(obj, key)); }
int jsonInt(const TJson& obj, std::string_view key) { return jsonAsInt(member(obj, key)); }
double jsonDouble(const TJson& obj, std::string_view key) { return jsonAsDouble(member(obj, key)); }
bool jsonBool(const TJson& obj, std::string_view key) { return jsonAsBool(member(obj, key)); }

const TJson& jsonObj(const TJson& obj, std::string_view key) {
  const TJson& m = member(obj, key);
  return m.is_object() ? m : emptyObject();
}

const TJson& jsonArr(const TJson& obj, std::string_view key) {
  const TJson& m = member(obj, key);
  return m.is_array() ? m : emptyArray();
}

// True for a member that is present with any value, null included, although the readers treat a
// null member as their default.
bool jsonHas(const TJson& obj, std::string_view key) {
  return obj.is_object() && obj.find(key) != obj.end();
}

// Builds a std::string for the lookup; nlohmann's operator[] throws type_error when obj is neither
// null nor an object.
TJson& member(TJson& obj, std::string_view key) { return obj[std::string(key)]; }
