#include "core/uBaseStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/AtomicFile.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"

namespace fs = std::filesystem;

namespace {

const char* const TAG = "uBaseStorage";

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

}  // namespace

TBaseStorage::TBaseStorage() : fValues(TJson::object()), fFileName("TBaseStorage") {}

void TBaseStorage::beforeReplace(const std::string&) {}

std::string TBaseStorage::filePath() const {
  const std::string folder = TGlobalUtils::getPathLocalAppdata();
  if (folder.empty()) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    TMainLogManager::e(TAG, "cannot create data folder " + folder + ": " + ec.message());
    return {};
  }
  return folder + fFileName;
}

bool TBaseStorage::load() {
  const std::string path = filePath();
  if (path.empty()) return false;
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;

  std::string text;
  TJson parsed;
  std::string error;
  if (!readWhole(path, text)) {
    error = "cannot be read";
  } else if (!jsonParse(text, parsed, &error)) {
    error = "is not JSON (" + error + ")";
  } else if (!parsed.is_object()) {
    error = "is not a JSON object";
  }
  if (!error.empty()) {
    fValues = TJson::object();
    keepAside(path, error);
    return false;
  }
  fValues = std::move(parsed);
  afterLoad();
  return true;
}

void TBaseStorage::keepAside(const std::string& path, const std::string& why) {
  std::string aside = path + ".bad";
  std::error_code ec;
  for (int n = 1; fs::exists(aside, ec) && n < 1000; ++n) aside = path + ".bad." + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) {
    TMainLogManager::e(TAG, "load: " + path + " " + why + "; starting empty, could not keep it aside: " + ec.message());
  } else {
    TMainLogManager::e(TAG, "load: " + path + " " + why + "; starting empty, the file is kept as " + aside);
  }
}

bool TBaseStorage::save() {
  const std::string path = filePath();
  if (path.empty()) {
    TMainLogManager::e(TAG, "save: no data folder, " + fFileName + " not written");
    return false;
  }
  try {
    base::writeFileAtomic(path, jsonWrite(fValues), [this](const std::string& temp) { beforeReplace(temp); });
    return true;
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, "save EXCEPTION: " + std::string(ex.what()));
    return false;
  }
}
