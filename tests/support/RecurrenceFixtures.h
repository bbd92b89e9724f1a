/*
 * Reads a hex fixture from the source tree's tests/platform/fixtures folder and turns its text
 * into raw bytes; kAll names the recurrence fixtures for tests that go over every one of them.
 */
#pragma once
// Loads the hex fixtures of recurrence blobs (lines starting with '#' are
// comments).

#include <cctype>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace recurrence_fixtures {

inline std::string load(const std::string& name) {
  const std::string text =
      testsupport::readFile(testsupport::sourceDir() / "tests/platform/fixtures" / name);
  std::string hex, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    start = end + 1;
    // Only a '#' in the first column skips a line; elsewhere any non-hex character is dropped, so
    // "0a 1b # ab" gives the digits "0a1bab".
    if (!line.empty() && line[0] == '#') continue;
    for (char c : line)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  if (hex.size() % 2) throw std::runtime_error("odd hex length in " + name);
  std::string bytes;
  // Each pair of digits becomes one byte, so "4f" becomes 0x4f.
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline const char* const kAll[] = {"recurrence_weekly.hex", "recurrence_weekly_exception.hex",
                                   "recurrence_daily_deleted.hex"};

}  // namespace recurrence_fixtures
