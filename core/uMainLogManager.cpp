#include "core/uMainLogManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/uGlobalMessages.h"
#include "core/uGlobalUtils.h"
#include "base/uJson.h"
#include "core/uMainPrefManager.h"
#include "platform/mapi/MapiEnv.h"

namespace {

constexpr const char* LEVEL_NAMES[] = {"Verbose", "Debug", "Info", "Warning", "Error"};

std::string formatLocalTime(Clock::Wall::time_point t, const char* format = "%Y-%m-%d %H:%M:%S") {
  const std::time_t secs = Clock::Wall::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

const std::string kSeparator(64, '-');

// Ordinals of the Outlook detection record's enumerations.
int bitnessOrdinal(int bitness) { return bitness == 64 ? 1 : 0; }

int modeOrdinal(const std::string& mode) {
  if (mode == "IMO") return 1;
  if (mode == "CW") return 2;
  if (mode == "ClickToRun") return 3;
  return 0;
}

std::string executablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string exceptionText(const std::exception& ex) { return std::string("exception: ") + ex.what(); }

// A section whose source may throw: its text, or "exception: <message>".
template <typename Source>
void addSection(std::vector<std::string>& lines, const char* header, Source source) {
  lines.push_back(header);
  try {
    lines.push_back(source());
  } catch (const std::exception& ex) {
    lines.push_back(exceptionText(ex));
  } catch (...) {
    lines.push_back("exception: unknown error");
  }
  lines.push_back(kSeparator);
}

// Shows the dialog; when showing fails, once more from the home folder.
// Throws when that fails too.
bool askFileName(ISaveFileDialog& dialog, const std::string& offered, std::string& chosen) {
  TSaveDialogRequest request;
  request.title = "Export log file";
  request.defaultExt = "log";
  request.fileName = offered;
  request.filter = "Log files (*.log)|*.log";
  request.initialDir = TGlobalUtils::getPathDesktop();
  try {
    return dialog.execute(request, chosen);
  } catch (...) {
    request.initialDir = TGlobalUtils::getPathHome();
  }
  chosen.clear();
  return dialog.execute(request, chosen);
}

// Writes content over path. "" on success, else what failed.
std::string writeWhole(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("cannot open the file: ") + std::strerror(errno);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::string("cannot write the file: ") + std::strerror(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::string("cannot write the file: ") + std::strerror(errno);
  return std::string();
}

}  // namespace

const char* logLevelName(TLogLevel level) {
  const int i = std::clamp(static_cast<int>(level), 0, 4);
  return LEVEL_NAMES[i];
}

void TMainLogManager::sendLog(TLogLevel level, const std::string& tag, const std::string& msg) {
  try {
    if (!TGlobalMessages::hasMainWindow()) return;
    TJson line = TJson::object();
    line["level"] = static_cast<int>(level);
    line["tag"] = tag;
    line["msg"] = msg.size() > kLineLimit ? TGlobalUtils::quoteText(msg, kLineLimit) : msg;
    TGlobalMessages::sendMsg(TGlobalMessages::mainWindow(), WM_MAIN_MESSAGE, MSG_LOG_APPEND, jsonWrite(line));
  } catch (...) {
    // Logging never fails its caller.
  }
}

bool TMainLogManager::enabled() {
  const win::HWND h = TGlobalMessages::mainWindow();
  return h != 0 && win::isWindow(h) && !win::isWindowClosing(h);
}

void TMainLogManager::e(const std::string& tag, const std::string& msg) { sendLog(llError, tag, msg); }
void TMainLogManager::i(const std::string& tag, const std::string& msg) { sendLog(llInfo, tag, msg); }
void TMainLogManager::d(const std::string& tag, const std::string& msg) { sendLog(llDebug, tag, msg); }
void TMainLogManager::v(const std::string& tag, const std::string& msg) { sendLog(llVerbose, tag, msg); }

namespace {

// What one stored line counts for besides its tag and text (its time, level
// and the list's own bookkeeping).
constexpr size_t kEntryOverhead = 64;

size_t entryBytes(const TLogEntry& e) { return e.tag.size() + e.msg.size() + kEntryOverhead; }

std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

TMainLogManager::TMainLogManager(Clock& clock, size_t maxBytes) : FClock(clock), FMaxBytes(maxBytes) {}

void TMainLogManager::OnMessageLogAppend(const std::string& AMsg) {
  const TJson line = jsonParseObject(AMsg);
  TLogEntry entry;
  entry.time = FClock.wallNow();
  entry.level = static_cast<TLogLevel>(std::clamp(jsonInt(line, "level"), 0, 4));
  entry.tag = jsonStr(line, "tag");
  entry.msg = jsonStr(line, "msg");
  // With TARVIO_LOG_FILE set, every stored line is also appended to that file
  // (trial runs and runs without a desktop read the log there).
  const char* mirror = std::getenv("TARVIO_LOG_FILE");
  if (mirror && *mirror) {
    if (std::FILE* f = std::fopen(mirror, "a")) {
      const std::string text = formatLocalTime(entry.time) + ' ' + logLevelName(entry.level) + " [" + entry.tag +
                               "] " + entry.msg + "\n";
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  FBytes += entryBytes(entry);
  FLogEntries.push_back(std::move(entry));
  // The newest line stays, however long it is.
  while (FBytes > FMaxBytes && FLogEntries.size() > 1) {
    FBytes -= entryBytes(FLogEntries.front());
    FLogEntries.pop_front();
    ++FDropped;
  }
}

std::string TMainLogManager::genLogStr(TLogLevel ALogLevel) const {
  std::string out;
  for (const auto& entry : FLogEntries) {
    if (entry.level < ALogLevel) continue;
    out += formatLocalTime(entry.time);
    out += ' ';
    out += logLevelName(entry.level);
    out += " [";
    out += entry.tag;
    out += "] ";
    out += entry.msg;
    out += "\r\n";
  }
  return out;
}

TExportResult TMainLogManager::exportLog(ISaveFileDialog& dialog,
                                         const std::function<std::optional<TExportPhone>()>& connectedPhone,
                                         const TMainPrefManager& prefs,
                                         const std::function<std::string()>& mapiReport) {
  TExportResult result;
  try {
    const std::string offered = "Tarvio_Sync_" + formatLocalTime(FClock.wallNow(), "%Y%m%d") + ".log";
    if (!askFileName(dialog, offered, result.fileName) || result.fileName.empty()) {
      result.outcome = TExportResult::Cancelled;
      result.fileName.clear();
      return result;
    }

    std::vector<std::string> lines;
    lines.push_back("time: " + formatLocalTime(FClock.wallNow()));
    lines.push_back("os: " + TGlobalUtils::getWinVerAsString());
    lines.push_back("version: " + TGlobalUtils::getBuildInfoAsString());
    lines.push_back("path: " + executablePath());
    const mapi::OutlookInfo outlook = mapi::Environment().outlookInfo();
    lines.push_back("outlook version: " + std::to_string(outlook.versionNumber));
    lines.push_back("outlook version ex: " + outlook.versionNumberEx);
    lines.push_back("outlook bitness: " + std::to_string(bitnessOrdinal(outlook.bitness)));
    lines.push_back("outlook mode: " + std::to_string(modeOrdinal(outlook.mode)));
    lines.push_back("outlook mapidll: " + outlook.mapiDll);
    lines.push_back(kSeparator);

    // The phone's two groups: an error ends its group; what was collected stays.
    std::optional<TExportPhone> phone;
    try {
      if (connectedPhone) phone = connectedPhone();
    } catch (...) {
      phone.reset();
    }
    if (phone) {
      lines.push_back("[DEVICE]");
      lines.push_back(phone->deviceJSON);
      lines.push_back(kSeparator);
      try {
        lines.push_back("[PREF]");
        lines.push_back(prefs.getDevicePrefValues(phone->deviceId));
        lines.push_back(kSeparator);
      } catch (...) {
      }
    }

    addSection(lines, "[PROCESSES]", [] { return TGlobalUtils::GetRunningProcesses(); });
    addSection(lines, "[NETSTAT]", [] { return TGlobalUtils::GetNetstat(); });
    addSection(lines, "[MAPI]", [&] { return mapiReport(); });
    lines.push_back("[LOG]");
    if (FDropped > 0)
      lines.push_back("(" + std::to_string(FDropped) + " older lines were dropped: the log keeps its newest " +
                      sizeText(FMaxBytes) + ")");
    lines.push_back(genLogStr(llVerbose));

    std::string content;
    for (const auto& line : lines) {
      content += line;
      content += "\r\n";
    }
    result.error = writeWhole(result.fileName, content);
    result.outcome = result.error.empty() ? TExportResult::Written : TExportResult::Failed;
  } catch (const std::exception& ex) {
    result.outcome = TExportResult::Failed;
    result.error = ex.what();
  } catch (...) {
    result.outcome = TExportResult::Failed;
    result.error = "unknown error";
  }
  if (result.outcome == TExportResult::Failed) e("uMainLogManager", "exportLog EXCEPTION: " + result.error);
  return result;
}
