#include "phone/uAdbParser.h"

#include <charconv>

#include "base/Decimal.h"
#include "core/uRegex.h"

const char* const TAdbParser::STATE_WORDS = "bootloader|device|recovery|sideload|offline|unauthorized";

namespace {

// Compiled once; TRegex is immutable and safe to share between threads.
const TRegex& headerPattern() {
  static const TRegex re("List of devices attached(.*)", roMultiline | roDotAll);
  return re;
}

// One row per line: the serial may not run over a line end, and nothing but
// blanks may follow the state word.
const TRegex& rowPattern() {
  static const TRegex re(std::string("^([^\\t\\r\\n]+)\\t(") + TAdbParser::STATE_WORDS + ")[ \\t]*$", roMultiline);
  return re;
}

const TRegex& successPattern() {
  static const TRegex re("Success");
  return re;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trimView(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Lines the tool prints about its own server rather than about the command.
bool isDaemonLine(std::string_view line) {
  std::string_view t = trimView(line);
  return startsWith(t, "* daemon ") || startsWith(t, "adb server version");
}

std::string escapeForPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 static_cast<unsigned char>(c) >= 0x80;
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool TAdbParser::parseDevices(std::string_view text, std::vector<TAdbListedDevice>& rows) {
  rows.clear();
  TRegexMatch header;
  if (!headerPattern().match(text, header)) return false;
  for (const TRegexMatch& m : rowPattern().matchAll(header.group(1), true)) {
    // A row whose serial is only blanks names no phone.
    std::string_view serial = trimView(m.group(1));
    if (!serial.empty()) rows.push_back({std::string(serial), m.group(2)});
  }
  return true;
}

int TAdbParser::countDevices(std::string_view text) {
  std::vector<TAdbListedDevice> rows;
  parseDevices(text, rows);
  return static_cast<int>(rows.size());
}

std::string TAdbParser::stripDaemonLines(std::string_view output) {
  std::string out;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t end = nl == std::string_view::npos ? output.size() : nl + 1;
    std::string_view line = output.substr(pos, end - pos);
    if (!isDaemonLine(line)) out.append(line);
    pos = end;
  }
  return out;
}

bool TAdbParser::isErrorOutput(std::string_view output, int exitCode) {
  if (exitCode != 0) return true;
  std::string rest = stripDaemonLines(output);
  std::string_view t = trimView(rest);
  return startsWith(t, "error:") || startsWith(t, "adb: error:");
}

std::string TAdbParser::propertyValue(std::string_view output) {
  return std::string(trimView(stripDaemonLines(output)));
}

bool TAdbParser::packageListed(std::string_view output, std::string_view package) {
  if (package.empty()) return false;
  try {
    TRegex line("^package:" + escapeForPattern(package) + "[ \\t]*$", roMultiline);
    return line.matches(output, true);
  } catch (const std::exception&) {
    return false;  // a name that is not UTF-8 names no package
  }
}

bool TAdbParser::installSucceeded(std::string_view output) { return successPattern().matches(output, true); }

int TAdbParser::parseDecimal(std::string_view text) {
  return base::parseDecimal<int>(trimView(text)).value_or(0);
}
