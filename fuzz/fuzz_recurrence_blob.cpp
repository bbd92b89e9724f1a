// The appointment recurrence blob: a blob reads or is refused with
// RecurrenceError; one that reads writes back to the same structure, and its
// pattern model can be written again (reader and writer agree on what is valid).
#include "fuzz/FuzzTarget.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "platform/mapi/RecurrencePattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mapi;
  AppointmentRecurrence r;
  try {
    r = decodeRecurrence(fuzz::text(data, size));
  } catch (const RecurrenceError&) {
    return 0;
  }
  const std::string blob = encodeRecurrence(r);
  fuzz::check(decodeRecurrence(blob) == r, "decode(encode(r)) == r");
  for (bool allDay : {false, true}) {
    RecurrenceModel model = RecurrenceModel::fromBlob(fuzz::text(data, size), allDay);
    model.toBlob(allDay);  // throws (and so fails the run) if the writer refuses what the reader took
  }
  return 0;
}
