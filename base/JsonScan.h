#pragma once
// Reading a large JSON text without building it: a check that it is well
// formed, the raw text of an object's members, and the content of a string
// member taken out bounded or in place. A reply of a gigabyte is held once:
// parsing it into a tree would hold its long strings twice more.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One member of an object as it stands in the text: the key and the value,
// quotes and all.
struct TJsonRawMember {
  std::string_view key;
  std::string_view value;
};

// Checks that text is one JSON value as jsonParse reads it (a leading byte
// order mark and surrounding blanks allowed; strings of well-formed UTF-8 with
// paired surrogate escapes), without building any of it. When the value is an
// object, its members are given in order. Returns false with error filled
// ("at byte N: what") otherwise. Never throws but for memory.
bool jsonScan(std::string_view text, bool& isObject, std::vector<TJsonRawMember>& members,
              std::string* error = nullptr);

// Whether a raw value (as jsonScan gives it) is a string.
inline bool jsonRawIsString(std::string_view raw) { return !raw.empty() && raw.front() == '"'; }
// The length of a raw string's content, escapes resolved.
size_t jsonRawStringLength(std::string_view raw);
// The content of a raw string, escapes resolved, cut after at most `limit`
// bytes (possibly inside a character).
std::string jsonRawStringHead(std::string_view raw, size_t limit = std::string::npos);
// Whether a raw string's content equals text.
bool jsonRawStringEquals(std::string_view raw, std::string_view text);
// Makes the content of the raw string that lies at rawOffset inside buffer
// the whole of buffer, resolving its escapes in place: no second copy of a
// long string is made.
void jsonTakeRawString(std::string& buffer, size_t rawOffset, size_t rawLength);
