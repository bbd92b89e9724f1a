#pragma once
// The one parser for decimal integers in texts from outside (tool output,
// service answers, environment values): an optional single sign, then digits,
// nothing else. Blanks are the caller's business.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace base {

// The value of text, or nothing when it is not a decimal integer in T's range.
template <typename T>
std::optional<T> parseDecimal(std::string_view text) {
  static_assert(std::is_integral_v<T>);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // one sign only
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Blanks and control characters (bytes up to the space) removed from both ends.
std::string_view trimControls(std::string_view text);

}  // namespace base
