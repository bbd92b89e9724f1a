// The message-store description (tarvio-mapistore's input): a description is
// imported or refused with an error, never with a crash.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/uJson.h"
#include "fuzz/FuzzTarget.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"

namespace {

// A store root of our own with one profile, for the whole run.
mapi::Environment& environment() {
  static mapi::Environment* env = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvio-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    static const std::string root = tmpl;
    std::atexit([] { std::filesystem::remove_all(root); });
    auto* e = new mapi::Environment(root);
    e->writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(*e, "Outlook", true);
    return e;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJson description;
  if (!jsonParse(fuzz::text(data, size), description)) return 0;
  try {
    mapi::importProfile(environment(), "Outlook", description);
    mapi::exportProfile(environment(), "Outlook");
  } catch (const std::exception&) {
  }
  return 0;
}
