#pragma once
// The one UTF-8 / UTF-16 codec. Invalid input never stops a conversion: each
// byte that does not start a valid UTF-8 sequence (overlong forms, surrogates
// and values above U+10FFFF included) and each lone surrogate becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// Decodes the UTF-8 sequence starting at s[i] into cp; returns its length, or
// 0 when it is not a valid sequence.
std::size_t decodeUtf8(std::string_view s, std::size_t i, uint32_t& cp);
void appendUtf8(std::string& out, uint32_t cp);
// Appends cp as one or two UTF-16 code units (a surrogate pair above U+FFFF).
void appendUtf16(std::u16string& out, uint32_t cp);

}  // namespace base
