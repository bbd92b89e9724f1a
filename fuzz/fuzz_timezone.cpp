// The 48-byte time-zone structure: it reads or is refused, what reads writes
// back byte for byte, and conversions with it never overflow.
#include <stdexcept>

#include "fuzz/FuzzTarget.h"
#include "platform/mapi/TimeZoneStruct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mapi;
  TimeZoneStruct tz;
  try {
    tz = TimeZoneStruct::parse(fuzz::text(data, size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  fuzz::check(tz.serialize() == std::string(fuzz::text(data, size)), "serialize(parse(b)) == b");
  const WallTime probe = WallTime::fromCivil(2024, 7, 1, 12);
  for (bool toUtc : {true, false}) convertTimeZone(probe, fuzz::text(data, size), toUtc);
  try {
    tz.checkTransitions();
    tz.offsetMinutesAt(probe);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
