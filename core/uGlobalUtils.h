#pragma once
// Class functions used everywhere in the program.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/uClock.h"
#include "core/uMessageDialog.h"
#include "platform/win/Process.h"

class THttpClient;

// The system's version record.
struct TOSVersionInfo {
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 2;  // the NT family, the one platform the program supports
  std::string szCSDVersion;
};

class TGlobalUtils {
 public:
  TGlobalUtils() = delete;

  // MD5 of the UTF-8 bytes of s as 32 upper-case hexadecimal digits.
  static std::string hashMD5(std::string_view s);
  // MD5 of the pieces one after another: the same as hashMD5 of their
  // concatenation, without building it.
  static std::string hashMD5(std::initializer_list<std::string_view> pieces);

  // --- Folders (each ends in '/', or is empty on failure; none is created here) ---

  // Folder of the running executable.
  static std::string getWorkingPath();
  // The program's data folder: $XDG_DATA_HOME/Tarvio-Sync/ (default
  // ~/.local/share/Tarvio-Sync/). Logs "getPathLocalAppdata failed" and returns ""
  // when no home folder can be found.
  static std::string getPathLocalAppdata();
  // The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, default ~/Desktop).
  static std::string getPathDesktop();
  // The user's home folder ($HOME, else the password database's entry).
  static std::string getPathHome();

  // --- Quotes in log lines and error texts ---

  // The most of a reply or of a child's output that a log line or an error
  // text quotes.
  static constexpr size_t kQuoteLimit = 4096;
  // AText as it stands when it holds at most ALimit bytes; otherwise its first
  // ALimit bytes (never cutting a UTF-8 character) followed by
  // " ... [<size> bytes in all]".
  static std::string quoteText(std::string_view AText, size_t ALimit = kQuoteLimit);
  // The same quote of a text of ATotal bytes of which only the beginning
  // AHead is at hand (at least ALimit + 1 bytes of it when ATotal > ALimit).
  static std::string quoteHead(std::string_view AHead, size_t ATotal, size_t ALimit = kQuoteLimit);

  // --- HTTP ---

  // POSTs APostData (sent as it stands, UTF-8) to AUrl and returns the response
  // body, or "" on any failure (no connection, time-out, status >= 400), which
  // is logged at debug level as "HttpPost EXCEPTION: ...". Never throws.
  // AHttp: a client kept by the caller for keep-alive, used on one thread at a
  // time, with its own time-outs, e.g.
  //   THttpClient http(5000, 5000);            // connect, read time-outs in ms
  //   std::string reply = TGlobalUtils::HttpPost(&http, url, json);
  // or nullptr for a one-off client with 6 000 ms connect and 120 000 ms read time-outs.
  // AChangesServer: the request changes something on the server and is never
  // sent twice (see THttpClient::post); a lost reply is a failure.
  static std::string HttpPost(THttpClient* AHttp, const std::string& AUrl, const std::string& APostData,
                              bool AChangesServer = false);

  // --- Child processes ---

  // Default time limit of runCommand, used for any negative ATimeout.
  static constexpr int kRunCommandDefaultTimeoutMs = 20000;

  // Runs AArgs[0] (looked up in PATH when it holds no '/') with the arguments
  // AArgs[1..], hidden, without a shell, and returns everything it wrote to
  // standard output and standard error (interleaved as written, zero bytes
  // kept) until it ended. A child still running after ATimeout ms (negative:
  // 20 000) is killed with its process group and the output so far returned;
  // a program that cannot be started gives "". Never throws. Example:
  //   TGlobalUtils::runCommand({adbPath, "-s", serial, "shell", "getprop"}, 5000);
  static std::string runCommand(const std::vector<std::string>& AArgs, int ATimeout = -1);
  // The run behind runCommand and the debug bridge's commands: runs AArgs as
  // runCommand does and logs under ATag the command ("runCommand begin: ..."),
  // how the child ended (a failed start, an exit code, a signal, the time-out,
  // a stop or too much output), its output (at most kQuoteLimit bytes of it)
  // and the end. AStop (when given): once true, a running child is ended and
  // none is started. Output beyond win::kDefaultOutputLimit ends the child.
  // Returns how the child ended with its output; a run that could not be
  // attempted comes back NotStarted. Never throws.
  static win::CapturedRun runLogged(const std::string& ATag, const std::vector<std::string>& AArgs,
                                    int ATimeout = -1, const std::atomic<bool>* AStop = nullptr);

  // Starts filepath_exe with the arguments params in the executable's folder,
  // elevated through pkexec when runAsAdmin, and waits up to 60 s on clock for
  // it, or until *stop becomes true (a process still running then is left
  // running). Returns 0 when the program was started (whatever it returned),
  // else an error code: 2 (file not found), 5 (access denied, also when
  // elevation was refused), 1223 (the elevation prompt was dismissed), 31
  // otherwise. Messages sent to the calling thread's windows are served while
  // it waits. showMethod is accepted for the callers' sake; there is no window
  // to show here.
  static uint32_t executeAndWait(const std::string& filepath_exe, const std::vector<std::string>& params,
                                 int showMethod, bool runAsAdmin, Clock& clock = Clock::real(),
                                 const std::atomic<bool>* stop = nullptr);
  // Starts filepath_exe (a bare name is looked up in PATH only, never in the
  // current folder) with params, detached, without waiting. Returns a value
  // above 32 when started, else 2 (not found), 5 (access denied) or 31.
  static uint32_t executeAndReturn(const std::string& filepath_exe, const std::vector<std::string>& params);
  // Output of "netstat -ano" (20 s limit).
  static std::string GetNetstat();
  // One line "<executable path> (<pid>)" per process this user may inspect,
  // sorted case-insensitively, each followed by CR LF.
  static std::string GetRunningProcesses();

  // --- Dates ---
  // A date-time is a day count with the time as fraction, day 0 being
  // 1899-12-30 00:00 (a value below 0 keeps its fraction as a positive time of
  // day). Values taken as UTC convert to Unix milliseconds without any zone shift.

  // The Unix milliseconds of dt, at the nearest millisecond. A value that is
  // not a finite date-time is logged and gives 0.
  static int64_t DateTimeToUnixMs_UTC(double dt);
  // The date-time of Unix milliseconds ms.
  static double UnixMsToDateTime_UTC(int64_t ms);
  // Reads an ISO 8601 date or date and time: "yyyy", "yyyy-mm", "yyyy-mm-dd",
  // "yyyymmdd", ordinal "yyyy-ddd"/"yyyyddd", week "yyyy-Www-d"/"yyyyWwwd",
  // then optionally "T" and "hh", "hh:nn", "hh:nn:ss", "hhnn" or "hhnnss" with
  // an optional fraction of the last part, then optionally "Z", "+hh",
  // "+hh:nn" or "+hhnn" (or "-"). Without a zone the time is local. On success
  // sets dt (UTC) and returns true; otherwise returns false and leaves dt.
  static bool ISO8601ToDateTime_Special(const std::string& str, double& dt);
  // The same reading, giving Unix milliseconds (UTC).
  static bool ISO8601ToUnixMs(std::string_view str, int64_t& ms);

  // --- Version and system ---
  // The program's four-part version (the CMake project version).
  static void getBuildInfo(uint16_t& V1, uint16_t& V2, uint16_t& V3, uint16_t& V4);
  // "V1.V2V3V4", e.g. "1.111" for 1.1.1.1.
  static std::string getBuildInfoAsString();
  // The four parts written back to back as a decimal number, e.g. 1111; a
  // number beyond 64 bits gives INT64_MAX.
  static int64_t getBuildInfoAsInteger();
  // The same two forms for given parts.
  static std::string buildInfoText(uint16_t V1, uint16_t V2, uint16_t V3, uint16_t V4);
  static int64_t buildInfoInteger(uint16_t V1, uint16_t V2, uint16_t V3, uint16_t V4);
  // The kernel's version numbers (from uname) in the system's version record;
  // the service-pack text holds the system name, release and machine.
  static TOSVersionInfo getWinVer();
  // "major.minor.build.platform - text" followed by " (64bit)" or " (32bit)".
  static std::string getWinVerAsString();
  // True when the system is 64-bit (always in a 64-bit build).
  static bool IsWin64();
  // True when starting an installer needs elevation first (not running as root).
  static bool IsUAC();

  // --- Message box ---
  // Shows a modal message box through the dialog installed with
  // setMessageDialog, with the caption "    " + Title, and returns the modal
  // result of the button pressed (mrOk...). User-interface thread only.
  // Without an installed dialog it logs the message and returns mrNone.
  static int MyMessageDlg(const std::string& Title, const std::string& Msg, const TMsgDlgButtons& Buttons,
                          TMsgDlgBtn DefaultButton);
  // Installs the dialog (ui/ installs the Qt one; tests a fake); nullptr removes it.
  static void setMessageDialog(IMessageDialog* dialog);

  // --- Update check ---
  // Starts the background update check against the address in the
  // TARVIO_UPDATE_URL setting (environment), the full address of
  // "/update.php". When the setting is empty no check runs. Returns true when
  // a check was started.
  static bool trackStartUp();
  // Starts the check of AUrl on a background thread and returns at once.
  // APostData is not used. A check still running when the program ends is
  // stopped and joined.
  static void HttpPostInTask(const std::string& AUrl, const std::string& APostData);
  // Stops the running checks and waits for their threads to end, serving the
  // messages sent to the calling thread's windows meanwhile. The main window
  // calls it at exit, once the bus is closed.
  static void stopUpdateCheck();
  // The check itself, on the calling thread: GET AUrl?version=<build integer>;
  // when the answer is a higher build number, tells the main window
  // (MSG_NEW_VERSION) and returns true. Failures are logged at debug level as
  // "HttpPostInTask EXCEPTION: ..." and give false.
  static bool checkForNewVersion(const std::string& AUrl, const std::atomic<bool>* stop = nullptr);
};
