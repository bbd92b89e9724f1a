// Output of the debug bridge tool: every reader takes any text. The first line
// of the input doubles as a package name for the package check.
#include "fuzz/FuzzTarget.h"
#include "phone/uAdbParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  std::vector<TAdbListedDevice> rows;
  const bool listing = TAdbParser::parseDevices(text, rows);
  fuzz::check(listing || rows.empty(), "no rows without a listing");
  for (const auto& row : rows) fuzz::check(!row.serial.empty(), "every listed row has a serial");
  fuzz::check(TAdbParser::countDevices(text) == static_cast<int>(rows.size()), "count agrees with the rows");
  TAdbParser::isErrorOutput(text, 0);
  TAdbParser::propertyValue(text);
  TAdbParser::installSucceeded(text);
  TAdbParser::parseDecimal(text);
  const size_t nl = text.find('\n');
  const std::string_view package = text.substr(0, nl == std::string_view::npos ? text.size() : nl);
  TAdbParser::packageListed(text, package);
  return 0;
}
