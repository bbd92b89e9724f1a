#include "core/uGlobalUtils.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/LocalZone.h"
#include "base/Decimal.h"
#include "base/WallTime.h"
#include "base/Xdg.h"
#include "core/uGlobalMessages.h"
#include "core/uHttpClient.h"
#include "core/uMainLogManager.h"
#include "platform/win/Process.h"
#include "platform/win/WinMessages.h"

namespace {

const char* const kTag = "uGlobalUtils";

std::string withSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

using base::homeFolder;

// Reads XDG_DESKTOP_DIR from user-dirs.dirs: a shell-style line
// XDG_DESKTOP_DIR="$HOME/Desktop" (only "$HOME/..." or an absolute path are valid).
std::string desktopFromUserDirs(const std::string& home) {
  std::string config = base::absoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::string result;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      result = home + rest;
    } else if (!value.empty() && value.front() == '/') {
      result = value;
    }
  }
  return result;
}

// Windows-style error codes for a failed start, as the callers expect them.
uint32_t startErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 2;  // file not found
    case EACCES:
    case EPERM:
      return 5;  // access denied
    default:
      return 31;  // general failure
  }
}

}  // namespace

std::string TGlobalUtils::hashMD5(std::string_view s) { return hashMD5({s}); }

std::string TGlobalUtils::hashMD5(std::initializer_list<std::string_view> pieces) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest is fetched once and each thread keeps its context: fetching
  // and setting up on every call cost more than hashing a record.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md5 ? md5 : EVP_md5(), nullptr) != 1) return std::string();
  for (std::string_view s : pieces)
    if (!s.empty() && EVP_DigestUpdate(ctx.get(), s.data(), s.size()) != 1) return std::string();
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(len * 2, '\0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string TGlobalUtils::getWorkingPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    TMainLogManager::e(kTag, "getWorkingPath failed");
    return std::string();
  }
  return withSlash(exe.parent_path().string());
}

std::string TGlobalUtils::getPathLocalAppdata() {
  const std::string dataHome = base::xdgDataHome();
  if (dataHome.empty()) {
    TMainLogManager::e(kTag, "getPathLocalAppdata failed");
    return std::string();
  }
  return withSlash(dataHome) + "Tarvio-Sync/";
}

std::string TGlobalUtils::getPathDesktop() {
  std::string home = homeFolder();
  if (home.empty()) {
    TMainLogManager::e(kTag, "getPathDesktop failed");
    return std::string();
  }
  std::string desktop = desktopFromUserDirs(home);
  if (desktop.empty()) desktop = home + "/Desktop";
  return withSlash(desktop);
}

std::string TGlobalUtils::getPathHome() {
  std::string home = homeFolder();
  if (home.empty()) {
    TMainLogManager::e(kTag, "getPathHome failed");
    return std::string();
  }
  return withSlash(home);
}

std::string TGlobalUtils::quoteText(std::string_view AText, size_t ALimit) {
  return quoteHead(AText, AText.size(), ALimit);
}

std::string TGlobalUtils::quoteHead(std::string_view AText, size_t ATotal, size_t ALimit) {
  if (ATotal <= ALimit) return std::string(AText.substr(0, ATotal));
  size_t cut = std::min(ALimit, AText.size());
  // Back to the first byte of the character the limit falls in (at most three
  // continuation bytes 10xxxxxx precede it).
  for (int i = 0; i < 3 && cut > 0 && cut < AText.size() && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80;
       ++i)
    --cut;
  return std::string(AText.substr(0, cut)) + " ... [" + std::to_string(ATotal) + " bytes in all]";
}

std::string TGlobalUtils::HttpPost(THttpClient* AHttp, const std::string& AUrl, const std::string& APostData,
                                   bool AChangesServer) {
  try {
    std::unique_ptr<THttpClient> own;
    if (!AHttp) {
      own = std::make_unique<THttpClient>();
      AHttp = own.get();
    }
    // The body goes out trimmed of blanks and control characters at both ends.
    std::string_view body = APostData;
    while (!body.empty() && static_cast<unsigned char>(body.front()) <= ' ') body.remove_prefix(1);
    while (!body.empty() && static_cast<unsigned char>(body.back()) <= ' ') body.remove_suffix(1);
    THttpResult r = AHttp->post(AUrl, std::string(body), AChangesServer);
    if (r.ok) return std::move(r.body);
    TMainLogManager::d(kTag, "HttpPost EXCEPTION: " + r.error);
  } catch (const std::exception& ex) {
    TMainLogManager::d(kTag, std::string("HttpPost EXCEPTION: ") + ex.what());
  } catch (...) {
    TMainLogManager::d(kTag, "HttpPost EXCEPTION: unknown error");
  }
  return std::string();
}

namespace {

// The line that tells how a started child ended, at the level it deserves: a
// child killed by a signal (a crash) is an error, an exit code or the time-out
// is routine for the tools the program runs.
void logChildEnd(const std::string& tag, const win::CapturedRun& run, int limitMs, const std::string& line) {
  switch (run.end) {
    case win::ProcessEnd::NotStarted:
      TMainLogManager::e(tag, "runCommand CreateProcess error: " + std::to_string(run.code) + " [" +
                                  std::strerror(run.code) + "], [" + line + "]");
      break;
    case win::ProcessEnd::TimedOut:
      TMainLogManager::d(tag, "runCommand timed out after " + std::to_string(limitMs) + " ms, [" + line + "]");
      break;
    case win::ProcessEnd::Signalled:
      TMainLogManager::e(tag, "runCommand killed by signal " + std::to_string(run.code) + " [" +
                                  ::strsignal(run.code) + "], [" + line + "]");
      break;
    case win::ProcessEnd::Exited:
      if (TMainLogManager::enabled())
        TMainLogManager::d(tag, "runCommand exit code: " + std::to_string(run.code) + ", [" + line + "]");
      break;
    case win::ProcessEnd::Stopped:
      TMainLogManager::d(tag, "runCommand stopped, [" + line + "]");
      break;
    case win::ProcessEnd::OutputLimit:
      TMainLogManager::e(tag, "runCommand ended: output beyond " + std::to_string(win::kDefaultOutputLimit) +
                                  " bytes, [" + line + "]");
      break;
  }
}

}  // namespace

win::CapturedRun TGlobalUtils::runLogged(const std::string& ATag, const std::vector<std::string>& AArgs,
                                         int ATimeout, const std::atomic<bool>* AStop) {
  std::string line;
  try {
    line = win::commandLineText(AArgs);
    TMainLogManager::d(ATag, "runCommand begin: " + line);
    const int limit = ATimeout < 0 ? kRunCommandDefaultTimeoutMs : ATimeout;
    win::CapturedRun run = win::runCaptured(AArgs, std::chrono::milliseconds(limit), AStop);
    logChildEnd(ATag, run, limit, line);
    if (TMainLogManager::enabled()) {
      TMainLogManager::d(ATag, "runCommand result: " + quoteText(run.output));
      TMainLogManager::d(ATag, "runCommand end: " + line);
    }
    return run;
  } catch (const std::exception& ex) {
    TMainLogManager::d(ATag, std::string("runCommand EXCEPTION: ") + ex.what() + ", [" + line + "]");
  } catch (...) {
    TMainLogManager::d(ATag, "runCommand EXCEPTION: unknown error, [" + line + "]");
  }
  return win::CapturedRun();
}

std::string TGlobalUtils::runCommand(const std::vector<std::string>& AArgs, int ATimeout) {
  return runLogged(kTag, AArgs, ATimeout).output;
}

uint32_t TGlobalUtils::executeAndWait(const std::string& filepath_exe, const std::vector<std::string>& params,
                                      int /*showMethod*/, bool runAsAdmin, Clock& clock,
                                      const std::atomic<bool>* stop) {
  try {
    std::vector<std::string> argv{filepath_exe};
    argv.insert(argv.end(), params.begin(), params.end());
    std::string workDir;
    if (filepath_exe.find('/') != std::string::npos) {
      // pkexec would report a missing program as a refused authorisation.
      if (::access(filepath_exe.c_str(), X_OK) != 0) return startErrorCode(errno);
      workDir = std::filesystem::path(filepath_exe).parent_path().string();
    }
    if (runAsAdmin) argv = win::elevatedCommand(argv);
    // Messages sent to this thread's windows are served meanwhile, so workers
    // reporting to a window of this thread are not held for the whole wait.
    win::WaitedRun run = win::startAndWait(argv, workDir, std::chrono::milliseconds(60000), clock, stop,
                                           [] { win::processSentMessages(); });
    if (run.error != 0) return startErrorCode(run.error);
    if (runAsAdmin && run.finished) {
      if (run.exitCode == win::kElevationDismissed) return 1223;  // cancelled by the user
      if (run.exitCode == win::kElevationRefused) return 5;
    }
    return 0;
  } catch (const std::exception& ex) {
    TMainLogManager::e(kTag, std::string("executeAndWait EXCEPTION: ") + ex.what());
  }
  return 31;
}

uint32_t TGlobalUtils::executeAndReturn(const std::string& filepath_exe, const std::vector<std::string>& params) {
  try {
    std::vector<std::string> argv{filepath_exe};
    argv.insert(argv.end(), params.begin(), params.end());
    int rc = win::startDetached(argv);
    return rc == 0 ? 42 : startErrorCode(rc);
  } catch (const std::exception& ex) {
    TMainLogManager::e(kTag, std::string("executeAndReturn EXCEPTION: ") + ex.what());
  }
  return 31;
}

std::string TGlobalUtils::GetNetstat() { return runCommand({"netstat", "-ano"}, kRunCommandDefaultTimeoutMs); }

std::string TGlobalUtils::GetRunningProcesses() {
  std::vector<std::string> lines;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code linkEc;
    // Processes of other users cannot be inspected and are left out.
    std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", linkEc);
    if (linkEc || exe.empty()) continue;
    lines.push_back(exe.string() + " (" + name + ")");
  }
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// --- Dates ---

int64_t TGlobalUtils::DateTimeToUnixMs_UTC(double dt) {
  try {
    return mapi::WallTime::fromDelphi(dt).unixMs();
  } catch (const std::exception& ex) {
    TMainLogManager::e(kTag, std::string("DateTimeToUnixMs_UTC EXCEPTION: ") + ex.what());
  }
  return 0;
}

double TGlobalUtils::UnixMsToDateTime_UTC(int64_t ms) { return mapi::WallTime::fromUnixMs(ms).toDelphi(); }

namespace {

// Reads ISO 8601 text left to right.
class IsoReader {
 public:
  explicit IsoReader(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  size_t digitsAhead() const {
    size_t n = 0;
    while (i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '9') ++n;
    return n;
  }
  // Exactly n digits.
  bool number(size_t n, int& out) {
    if (digitsAhead() < n) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) out = out * 10 + (s_[i_++] - '0');
    return true;
  }
  // A decimal fraction after '.' or ',' (when there is one) as a share of `unitMs`.
  bool fraction(int64_t unitMs, int64_t& ms) {
    ms = 0;
    if (peek() != '.' && peek() != ',') return true;
    ++i_;
    size_t n = digitsAhead();
    if (n == 0) return false;
    // Nine digits are more than a millisecond needs; the rest only round.
    long double value = 0, scale = 1;
    for (size_t k = 0; k < n; ++k) {
      if (k < 18) {
        value = value * 10 + (s_[i_] - '0');
        scale *= 10;
      }
      ++i_;
    }
    ms = std::llround(value / scale * static_cast<long double>(unitMs));
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The date part: the day as Unix milliseconds of its 00:00.
bool readIsoDate(IsoReader& r, int64_t& dayMs) {
  using mapi::WallTime;
  int year = 0;
  if (!r.number(4, year)) return false;
  const bool extended = r.take('-');
  if (r.atEnd() || r.peek() == 'T') {
    if (extended) return false;
    dayMs = WallTime::fromCivil(year, 1, 1).unixMs();
    return true;
  }
  const WallTime jan1 = WallTime::fromCivil(year, 1, 1);
  if (r.take('W')) {
    int week = 0, weekday = 1;
    if (!r.number(2, week)) return false;
    if (extended ? r.take('-') : r.digitsAhead() > 0) {
      if (!r.number(1, weekday)) return false;
    }
    const int jan1Weekday = jan1.weekday();  // 0 Sunday
    const bool longYear = jan1Weekday == 4 || (isLeap(year) && jan1Weekday == 3);
    if (week < 1 || week > (longYear ? 53 : 52) || weekday < 1 || weekday > 7) return false;
    // Week 1 is the week (from Monday) that holds 4 January.
    const WallTime jan4 = jan1.addDays(3);
    const WallTime monday1 = jan4.addDays(-((jan4.weekday() + 6) % 7));
    dayMs = monday1.addDays((week - 1) * 7 + (weekday - 1)).unixMs();
    return true;
  }
  const size_t n = r.digitsAhead();
  if (n == 3) {  // ordinal day
    int ordinal = 0;
    r.number(3, ordinal);
    if (ordinal < 1 || ordinal > (isLeap(year) ? 366 : 365)) return false;
    dayMs = jan1.addDays(ordinal - 1).unixMs();
    return true;
  }
  int month = 0, day = 1;
  if (extended) {
    if (n != 2 || !r.number(2, month)) return false;
    if (r.take('-') && !r.number(2, day)) return false;
  } else {
    if (n != 4 || !r.number(2, month) || !r.number(2, day)) return false;
  }
  dayMs = WallTime::fromCivil(year, month, day).unixMs();  // throws for a date that does not exist
  return true;
}

// The time part after 'T': milliseconds since 00:00 (24:00 gives a whole day).
bool readIsoTime(IsoReader& r, int64_t& timeMs) {
  int hour = 0, minute = 0, second = 0;
  int64_t frac = 0;
  if (!r.number(2, hour)) return false;
  const bool extended = r.peek() == ':';
  int parts = 1;
  auto more = [&] { return extended ? r.take(':') : r.digitsAhead() >= 2; };
  if (more()) {
    if (!r.number(2, minute)) return false;
    parts = 2;
    if (more()) {
      if (!r.number(2, second)) return false;
      parts = 3;
    }
  }
  const int64_t unit = parts == 1 ? 3'600'000 : parts == 2 ? 60'000 : 1'000;
  if (!r.fraction(unit, frac)) return false;
  if (minute > 59 || second > 59) return false;
  if (hour == 24) {
    if (minute != 0 || second != 0 || frac != 0) return false;
  } else if (hour > 23) {
    return false;
  }
  timeMs = hour * 3'600'000LL + minute * 60'000LL + second * 1'000LL + frac;
  return true;
}

// The zone designator: the offset of the written time from UTC in milliseconds.
bool readIsoZone(IsoReader& r, bool& hasZone, int64_t& offsetMs) {
  hasZone = false;
  offsetMs = 0;
  if (r.atEnd()) return true;
  hasZone = true;
  if (r.take('Z') || r.take('z')) return true;
  const bool minus = r.peek() == '-';
  if (!r.take('+') && !r.take('-')) return false;
  int hh = 0, mm = 0;
  if (!r.number(2, hh)) return false;
  if (r.take(':')) {
    if (!r.number(2, mm)) return false;
  } else if (r.digitsAhead() > 0 && !r.number(2, mm)) {
    return false;
  }
  if (hh > 23 || mm > 59) return false;
  offsetMs = (hh * 60LL + mm) * 60'000LL * (minus ? -1 : 1);
  return true;
}

}  // namespace

bool TGlobalUtils::ISO8601ToUnixMs(std::string_view str, int64_t& ms) {
  try {
    IsoReader r(str);
    int64_t dayMs = 0, timeMs = 0, offsetMs = 0;
    bool hasZone = false;
    if (!readIsoDate(r, dayMs)) return false;
    if (r.take('T') || r.take('t')) {
      if (!readIsoTime(r, timeMs) || !readIsoZone(r, hasZone, offsetMs)) return false;
    }
    if (!r.atEnd()) return false;
    const mapi::WallTime written = mapi::WallTime::fromUnixMs(dayMs + timeMs);
    ms = hasZone ? written.unixMs() - offsetMs : mapi::LocalZone::current().toUtc(written).unixMs();
    return true;
  } catch (const std::exception&) {
    return false;  // a date that does not exist
  }
}

bool TGlobalUtils::ISO8601ToDateTime_Special(const std::string& str, double& dt) {
  int64_t ms = 0;
  if (!ISO8601ToUnixMs(str, ms)) return false;
  dt = UnixMsToDateTime_UTC(ms);
  return true;
}

// --- Version and system ---

void TGlobalUtils::getBuildInfo(uint16_t& V1, uint16_t& V2, uint16_t& V3, uint16_t& V4) {
  V1 = TARVIO_VERSION_MAJOR;
  V2 = TARVIO_VERSION_MINOR;
  V3 = TARVIO_VERSION_PATCH;
  V4 = TARVIO_VERSION_TWEAK;
}

std::string TGlobalUtils::buildInfoText(uint16_t V1, uint16_t V2, uint16_t V3, uint16_t V4) {
  return std::to_string(V1) + "." + std::to_string(V2) + std::to_string(V3) + std::to_string(V4);
}

int64_t TGlobalUtils::buildInfoInteger(uint16_t V1, uint16_t V2, uint16_t V3, uint16_t V4) {
  const std::string digits = std::to_string(V1) + std::to_string(V2) + std::to_string(V3) + std::to_string(V4);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return INT64_MAX;
  return value;
}

std::string TGlobalUtils::getBuildInfoAsString() {
  uint16_t v1, v2, v3, v4;
  getBuildInfo(v1, v2, v3, v4);
  return buildInfoText(v1, v2, v3, v4);
}

int64_t TGlobalUtils::getBuildInfoAsInteger() {
  uint16_t v1, v2, v3, v4;
  getBuildInfo(v1, v2, v3, v4);
  return buildInfoInteger(v1, v2, v3, v4);
}

TOSVersionInfo TGlobalUtils::getWinVer() {
  TOSVersionInfo info;
  utsname u{};
  if (::uname(&u) != 0) return info;
  // The release starts with "major.minor.patch", followed by the vendor's text.
  unsigned parts[3] = {0, 0, 0};
  const char* p = u.release;
  for (int k = 0; k < 3 && *p; ++k) {
    char* end = nullptr;
    parts[k] = static_cast<unsigned>(std::strtoul(p, &end, 10));
    if (end == p || *end != '.') break;
    p = end + 1;
  }
  info.dwMajorVersion = parts[0];
  info.dwMinorVersion = parts[1];
  info.dwBuildNumber = parts[2];
  info.szCSDVersion = std::string(u.sysname) + " " + u.release + " " + u.machine;
  return info;
}

std::string TGlobalUtils::getWinVerAsString() {
  const TOSVersionInfo v = getWinVer();
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber) + "." + std::to_string(v.dwPlatformId) + " - " + v.szCSDVersion +
         (IsWin64() ? " (64bit)" : " (32bit)");
}

bool TGlobalUtils::IsWin64() {
  if constexpr (sizeof(void*) == 8) {
    return true;
  } else {
    utsname u{};
    return ::uname(&u) == 0 && std::string_view(u.machine).find("64") != std::string_view::npos;
  }
}

bool TGlobalUtils::IsUAC() { return ::geteuid() != 0; }

// --- Message box ---

namespace {
std::atomic<IMessageDialog*> gMessageDialog{nullptr};
}

void TGlobalUtils::setMessageDialog(IMessageDialog* dialog) { gMessageDialog.store(dialog); }

int TGlobalUtils::MyMessageDlg(const std::string& Title, const std::string& Msg, const TMsgDlgButtons& Buttons,
                               TMsgDlgBtn DefaultButton) {
  IMessageDialog* dialog = gMessageDialog.load();
  if (!dialog) {
    TMainLogManager::e(kTag, "MyMessageDlg without a dialog: [" + Title + "] " + Msg);
    return mrNone;
  }
  TMessageDialogRequest request;
  request.caption = "    " + Title;
  request.text = Msg;
  request.buttons = Buttons.empty() ? TMsgDlgButtons{mbOK} : Buttons;
  request.defaultButton = request.buttons.count(DefaultButton) ? DefaultButton : *request.buttons.begin();
  try {
    return dialog->showMessage(request);
  } catch (const std::exception& ex) {
    TMainLogManager::e(kTag, std::string("MyMessageDlg EXCEPTION: ") + ex.what());
  }
  return mrNone;
}

// --- Update check ---

namespace {

// Blanks and control characters at both ends removed, then a decimal number
// (optionally signed); anything else counts as 0.
int64_t answerAsNumber(const std::string& answer) {
  return base::parseDecimal<int64_t>(base::trimControls(answer)).value_or(0);
}

// Tells the main window that a newer build is available; the sending step of
// the check. A stopped check gives up waiting for the main window.
void announceNewVersion(const std::atomic<bool>* stop) { TGlobalMessages::sendMainMsg(MSG_NEW_VERSION, "", stop); }

// The background checks. Each runs on a thread of its own that is never
// detached: stopAll (at exit, or when the program ends its statics) stops
// every check and joins it.
class UpdateTasks {
 public:
  ~UpdateTasks() { stopAll(); }

  void start(const std::string& url) {
    auto task = std::make_shared<Task>();
    std::lock_guard<std::mutex> lock(m_);
    joinEnded();
    task->thread = std::thread([task, url] {
      try {
        TGlobalUtils::checkForNewVersion(url, &task->stop);
      } catch (...) {
        // The check never raises; nothing may leave a thread function.
      }
      task->done = true;
    });
    tasks_.push_back(std::move(task));
  }

  // Stops every running check and joins it. A check may be sending its
  // report to a window of the calling thread: the messages sent to this
  // thread are served meanwhile.
  void stopAll() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard<std::mutex> lock(m_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) requestStop(t->stop);
    for (auto& t : tasks) {
      while (!t->done) {
        win::processSentMessages();
        win::waitSentMessages(std::chrono::milliseconds(10));
      }
      t->thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
  };

  // Joins the checks that have ended. m_ held.
  void joinEnded() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex m_;
  std::vector<std::shared_ptr<Task>> tasks_;
};

UpdateTasks& updateTasks() {
  static UpdateTasks tasks;
  return tasks;
}

}  // namespace

bool TGlobalUtils::checkForNewVersion(const std::string& AUrl, const std::atomic<bool>* stop) {
  std::string answer;
  try {
    THttpClient http;
    http.setStopFlag(stop);
    THttpResult r = http.get(AUrl + "?version=" + std::to_string(getBuildInfoAsInteger()));
    if (r.ok) answer = std::move(r.body);
    else TMainLogManager::d(kTag, "HttpPostInTask EXCEPTION: " + r.error);
  } catch (const std::exception& ex) {
    TMainLogManager::d(kTag, std::string("HttpPostInTask EXCEPTION: ") + ex.what());
  }
  if (stop && stop->load()) return false;
  if (getBuildInfoAsInteger() < answerAsNumber(answer)) {
    announceNewVersion(stop);
    return true;
  }
  return false;
}

void TGlobalUtils::HttpPostInTask(const std::string& AUrl, const std::string& /*APostData*/) {
  try {
    updateTasks().start(AUrl);
  } catch (const std::exception& ex) {
    TMainLogManager::d(kTag, std::string("HttpPostInTask EXCEPTION: ") + ex.what());
  }
}

void TGlobalUtils::stopUpdateCheck() { updateTasks().stopAll(); }

bool TGlobalUtils::trackStartUp() {
  const char* url = std::getenv("TARVIO_UPDATE_URL");
  if (!url || !*url) return false;
  HttpPostInTask(url, "");
  return true;
}
