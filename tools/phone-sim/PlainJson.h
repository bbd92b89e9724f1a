#pragma once
// A quick reader for the JSON texts the program sends to the service: compact,
// pure ASCII, whole numbers only. It reads such a text many times faster than
// the general parser (a contact with a picture carries tens of kilobytes of
// base64 text, read a byte at a time there) and gives exactly the value that
// parser gives. Anything outside that plain form (a fraction or exponent, a
// byte above 127, a malformed text, very deep nesting) it leaves alone: it
// answers false, and the caller hands the text to jsonParse, whose result and
// error texts then stand as they always did.

#include <string_view>

#include "base/uJson.h"

namespace phonesim {

// True with out set to the value of text when text is plain JSON as above;
// false (out unspecified) otherwise.
bool readPlainJson(std::string_view text, TJson& out);

}  // namespace phonesim
