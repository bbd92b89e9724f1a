// DeviceJSON and DeviceListJSON: any text gives a phone (or list), and the
// text written from it reads back to the same text.
#include "fuzz/FuzzTarget.h"
#include "phone/uGlobalDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::text(data, size));
  const std::string one = TAndroidDevice::CreateFromJSON(text).exportAsJSON();
  fuzz::check(TAndroidDevice::CreateFromJSON(one).exportAsJSON() == one, "DeviceJSON round trip");
  const std::string list = TAndroidDeviceList::CreateFromJSON(text).exportAsJSON();
  fuzz::check(TAndroidDeviceList::CreateFromJSON(list).exportAsJSON() == list, "DeviceListJSON round trip");
  return 0;
}
