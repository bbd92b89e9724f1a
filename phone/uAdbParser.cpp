#include "phone/uAdbParser.h"

#include <algorithm>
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

// Takes the first line off text and returns it without its line end. Lines
// end as the patterns' newline convention "any" has them: CR LF, CR, LF, VT,
// FF, NEL, LS or PS.
std::string_view nextLine(std::string_view& text) {
  size_t i = 0;
  size_t endLength = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f') {
      endLength = 1;
    } else if (c == '\r') {
      endLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      endLength = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      endLength = 3;
    } else {
      continue;
    }
    break;
  }
  const std::string_view line = text.substr(0, i);
  text.remove_prefix(std::min(text.size(), i + endLength));
  return line;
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

bool TAdbParser::parseDevices(std::string_view text, std::vector<TAdbListedDevice>& rows,
                              const std::atomic<bool>* stop) {
  rows.clear();
  TRegexMatch header;
  if (!headerPattern().match(text, header)) return false;
  // Each line is matched on its own: a match over the whole rest of the
  // listing would have PCRE check the rest's UTF-8 again for every row, which
  // makes a long listing take time by the square of its length.
  std::string_view rest = header.group(1);
  TRegexMatch m;
  while (!rest.empty()) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      rows.clear();
      return false;
    }
    const std::string_view line = nextLine(rest);
    // A row holds a tab; the pattern need not look at any other line.
    if (line.find('\t') == std::string_view::npos || !rowPattern().match(line, m)) continue;
    // A row whose serial is only blanks names no phone.
    std::string_view serial = trimView(m.group(1));
    if (!serial.empty()) rows.push_back({std::string(serial), m.group(2)});
  }
  return true;
}

int TAdbParser::countDevices(std::string_view text, const std::atomic<bool>* stop) {
  std::vector<TAdbListedDevice> rows;
  parseDevices(text, rows, stop);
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
