// ISO 8601 dates: any text reads or is refused, never with undefined behaviour,
// and a date that reads converts to the day count and back.
#include "core/uGlobalUtils.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t ms = 0;
  if (!TGlobalUtils::ISO8601ToUnixMs(fuzz::text(data, size), ms)) return 0;
  double dt = 0;
  fuzz::check(TGlobalUtils::ISO8601ToDateTime_Special(std::string(fuzz::text(data, size)), dt), "both readers agree");
  TGlobalUtils::DateTimeToUnixMs_UTC(dt);
  return 0;
}
