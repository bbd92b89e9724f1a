/*
 * Trims bytes up to the space from both ends without copying; an all-blank text becomes empty.
 */
#include "base/Decimal.h"

namespace base {

std::string_view trimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace base
