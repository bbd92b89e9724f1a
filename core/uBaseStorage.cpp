#include "core/uBaseStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/AtomicFile.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"

namespace fs = std::filesystem;

namespace {

const char* const TAG = "uBaseStorage";

// Reads the whole file; on failure, why it was not read. Only a regular file
// of at most MAX_FILE_SIZE bytes is read: a FIFO would block start-up for
// good, a device such as /dev/zero would never end.
bool readWhole(const std::string& path, std::string& out, std::string& why) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  // Read one byte past the limit, so a file that grows meanwhile is caught too.
  out.assign(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), TBaseStorage::MAX_FILE_SIZE) + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read (") + std::strerror(errno) + ")";
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > TBaseStorage::MAX_FILE_SIZE) {
    why = "is larger than " + std::to_string(TBaseStorage::MAX_FILE_SIZE / (1024 * 1024)) + " MiB";
    return false;
  }
  out.resize(got);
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
  if (readWhole(path, text, error)) {
    if (!jsonParse(text, parsed, &error))
      error = "is not JSON (" + error + ")";
    else if (!parsed.is_object())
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
    const std::string text = jsonWrite(fValues);
    // A file the next start would refuse to read and set aside: keep the old one.
    if (text.size() > MAX_FILE_SIZE) {
      TMainLogManager::e(TAG, "save: " + path + " not written: its content (" + std::to_string(text.size()) +
                                  " bytes) is larger than the " + std::to_string(MAX_FILE_SIZE / (1024 * 1024)) +
                                  " MiB a start reads; the old file is kept");
      return false;
    }
    base::writeFileAtomic(path, text, [this](const std::string& temp) { beforeReplace(temp); });
    return true;
  } catch (const std::exception& ex) {
    TMainLogManager::e(TAG, "save EXCEPTION: " + std::string(ex.what()));
    return false;
  }
}
