// The preferences file: any content loads (or is kept aside as bad), and what
// loads saves and loads again to the same object.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/uGlobalPref.h"
#include "fuzz/FuzzTarget.h"

namespace {

// A data folder of our own for the whole run, removed at exit.
const std::filesystem::path& dataHome() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvio-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(dataHome()); });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dataHome();
  TPrefStorage storage;
  const std::string path = storage.filePath();
  fuzz::check(!path.empty(), "a data folder");
  std::filesystem::remove(path + ".bad");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const bool loaded = storage.load();
  if (fuzz::text(data, size).find('\0') != std::string_view::npos) fuzz::check(!loaded, "a zero byte makes the file bad");
  if (!loaded) {
    fuzz::check(storage.Values().is_object() && storage.Values().empty(), "a bad file starts empty");
    return 0;
  }
  fuzz::check(storage.save(), "what loads saves");
  TPrefStorage again;
  fuzz::check(again.load(), "what was saved loads");
  fuzz::check(jsonWrite(again.Values()) == jsonWrite(storage.Values()), "the same object after a save");
  return 0;
}
