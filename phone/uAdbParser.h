#pragma once
// Pure readers of the debug bridge tool's output: text in, records out. They
// do no I/O, so they are tested with literal outputs captured from the tool.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// One row of the device listing: the serial and the state word as listed.
struct TAdbListedDevice {
  std::string serial;
  std::string state;
};

class TAdbParser {
 public:
  TAdbParser() = delete;

  // The state words a listed phone row may carry. A "no permissions" row or
  // any other word is not a phone row.
  static const char* const STATE_WORDS;

  // The rows of a "devices" listing, in order. False (and no rows) when the
  // text holds no "List of devices attached" header. Each row is matched on
  // its own line, so a row the pattern rejects never joins the next one.
  // Takes time in proportion to the text's length; once *stop is true it
  // gives up and returns false with no rows.
  static bool parseDevices(std::string_view text, std::vector<TAdbListedDevice>& rows,
                           const std::atomic<bool>* stop = nullptr);
  // Number of phone rows in a listing; 0 without the header (or when stopped).
  static int countDevices(std::string_view text, const std::atomic<bool>* stop = nullptr);

  // Whether a command's result is the tool's complaint rather than an answer:
  // a non-zero exit, or output whose first line (after the daemon-start lines)
  // begins with "error:" or "adb: error:".
  static bool isErrorOutput(std::string_view output, int exitCode);
  // The output without the "* daemon ..." lines the tool prints when it had
  // to start its server first.
  static std::string stripDaemonLines(std::string_view output);
  // A property value: the output without daemon lines, trimmed of blanks and
  // line ends.
  static std::string propertyValue(std::string_view output);
  // Whether a package listing holds the line "package:<package>" exactly; a
  // longer name with the same beginning does not count.
  static bool packageListed(std::string_view output, std::string_view package);
  // Whether an install reported "Success".
  static bool installSucceeded(std::string_view output);
  // The decimal integer of a text, 0 when it is not one.
  static int parseDecimal(std::string_view text);
};
