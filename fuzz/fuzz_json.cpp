// The JSON reader: any text parses or is refused without throwing, and what
// parses writes back to a text that reads as the same value.
#include "base/uJson.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJson v;
  std::string error;
  const bool ok = jsonParse(fuzz::text(data, size), v, &error);
  // A zero byte is never part of a JSON text, wherever it stands.
  if (fuzz::text(data, size).find('\0') != std::string_view::npos) fuzz::check(!ok, "a zero byte is refused");
  if (!ok) {
    fuzz::check(!error.empty(), "a refused text names its error");
    return 0;
  }
  const std::string written = jsonWrite(v);
  TJson back;
  fuzz::check(jsonParse(written, back), "the written text parses");
  fuzz::check(jsonWrite(back) == written, "writing is stable");
  jsonWriteIndented(v);
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      jsonInt64(v, key);
      jsonDouble(v, key);
      jsonBool(v, key);
      jsonAsText(value);
    }
  }
  return 0;
}
