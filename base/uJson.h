#pragma once
// The program's JSON layer: nlohmann::ordered_json for building and parsing,
// our own writer for output (compact, pure ASCII, escapes as the phone and the
// preference file expect), and tolerant readers that never throw.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

using TJson = nlohmann::ordered_json;

// Compact, pure-ASCII text. Never throws; invalid UTF-8 becomes \ufffd.
std::string jsonWrite(const TJson& value);
// Indented form (two spaces), same escaping; used for the device record.
std::string jsonWriteIndented(const TJson& value);
// The quoted, escaped form of one UTF-8 text (with the surrounding quotes).
std::string jsonQuote(std::string_view utf8);

// Parses text into out. Returns false (out left as null, error filled) on any
// malformed input; never throws.
bool jsonParse(std::string_view text, TJson& out, std::string* error = nullptr);
// Parses text that should hold an object; anything else gives an empty object.
TJson jsonParseObject(std::string_view text);
// Parses like jsonParse, and hands each object element of the array that the
// member names APath lead to (from the top object) to AOnElement as soon as
// the element is complete, so a large reply need never be whole as a tree:
// AOnElement may replace the element with a smaller value.
bool jsonParseVisiting(std::string_view text, TJson& out, const std::vector<std::string_view>& APath,
                       const std::function<void(TJson& element)>& AOnElement, std::string* error = nullptr);

// Tolerant readers of a member of an object. A missing member, a non-object
// container or a value of the wrong type reads as "", 0, 0.0 or false.
// Numbers convert between integer and floating forms (clamped to the target
// range, never undefined); true/false read as 1/0 for the integer readers,
// and so does a text that is wholly a decimal integer within 64 bits.
std::string jsonStr(const TJson& obj, std::string_view key);
int64_t jsonInt64(const TJson& obj, std::string_view key);
int jsonInt(const TJson& obj, std::string_view key);
double jsonDouble(const TJson& obj, std::string_view key);
bool jsonBool(const TJson& obj, std::string_view key);
// The member if it is an object (array), otherwise a shared empty object (array).
const TJson& jsonObj(const TJson& obj, std::string_view key);
const TJson& jsonArr(const TJson& obj, std::string_view key);
bool jsonHas(const TJson& obj, std::string_view key);

// obj[key] for a key held as a string_view: the member, added as null when
// missing (a null obj becomes an object first, as with operator[]).
TJson& member(TJson& obj, std::string_view key);

// The same conversions for a value itself.
std::string jsonAsStr(const TJson& v);
int64_t jsonAsInt64(const TJson& v);
int jsonAsInt(const TJson& v);
double jsonAsDouble(const TJson& v);
bool jsonAsBool(const TJson& v);
// A value as text the way records quote it: a string unchanged, a number or a
// boolean as its JSON text, null or missing as "", objects and arrays compact.
std::string jsonAsText(const TJson& v);

// Clamps a double to the int64 range (NaN gives 0) before converting.
int64_t clampToInt64(double d);
