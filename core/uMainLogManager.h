#pragma once
// The program's in-memory log. Any thread logs through the class calls
// e/i/d/v (tag = the caller's unit name); each line travels over the message
// bus (kind MSG_LOG_APPEND) to the main window, whose log manager stamps and
// stores it on the user-interface thread. Lines logged while there is no main
// window (or while it is closing) are dropped. The log keeps its newest lines
// up to a size; older ones are dropped, and the export says how many.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/uClock.h"
#include "core/uSaveDialog.h"

class TMainPrefManager;

enum TLogLevel { llVerbose = 0, llDebug = 1, llInfo = 2, llWarning = 3, llError = 4 };

// "Verbose", "Debug", "Info", "Warning", "Error".
const char* logLevelName(TLogLevel level);

// The connected phone as the log export shows it.
struct TExportPhone {
  std::string deviceJSON;  // the device record, written indented
  std::string deviceId;    // its android_deviceid
};

struct TExportResult {
  enum Outcome { Written, Cancelled, Failed };
  Outcome outcome = Cancelled;
  std::string fileName;  // the file chosen (Written, Failed)
  std::string error;     // what went wrong (Failed)
};

struct TLogEntry {
  Clock::Wall::time_point time;  // when the user-interface thread stored it
  TLogLevel level = llVerbose;
  std::string tag;
  std::string msg;
};

class TMainLogManager {
 public:
  static void e(const std::string& tag, const std::string& msg);
  static void i(const std::string& tag, const std::string& msg);
  static void d(const std::string& tag, const std::string& msg);
  static void v(const std::string& tag, const std::string& msg);
  // True when a line logged now would be kept (a main window takes lines);
  // callers use it to skip building expensive texts (whole records in debug
  // lines). Lines of every level are kept alike, so it takes no level.
  static bool enabled();

  // The most of a line's text that is sent: room for the line's own words and
  // a few quotes of TGlobalUtils::kQuoteLimit each. A longer text (an outside
  // value quoted whole) is cut there and marked as quotes are, so one line
  // cannot push the others out of the log.
  static constexpr size_t kLineLimit = 4 * 4096;

  // What the stored lines may come to (their tags and texts, plus a little
  // for each line) before the oldest are dropped: far more than a day's log
  // of a busy program, far below what would strain the PC's memory.
  static constexpr size_t kDefaultMaxBytes = 32u << 20;

  // The instance lives on the user-interface thread, owned by the main window.
  explicit TMainLogManager(Clock& clock = Clock::real(), size_t maxBytes = kDefaultMaxBytes);

  // Handler of MSG_LOG_APPEND: stamps the line with the current time and stores it.
  void OnMessageLogAppend(const std::string& AMsg);

  // The stored entries from ALogLevel up, one "yyyy-mm-dd hh:nn:ss Level [tag] msg"
  // line each (local time), each ended by CR LF.
  std::string genLogStr(TLogLevel ALogLevel) const;

  const std::deque<TLogEntry>& entries() const { return FLogEntries; }
  // How many of the oldest lines were dropped to keep the log within its size.
  size_t droppedLines() const { return FDropped; }

  // Asks for a file through `dialog` (offering Tarvio_Sync_yyyymmdd.log on
  // the desktop) and writes into it a diagnostic header, the connected
  // phone's record and preferences, the running processes, the network
  // connections, the MAPI report and the log (with a line that says how many
  // older lines were dropped, when any were): UTF-8, each item followed
  // by CR LF. connectedPhone gives the phone, or nothing when none is
  // connected; mapiReport gives the MAPI diagnostic report. A section whose
  // source throws holds "exception: <message>" and the export goes on. A file
  // that cannot be written, or a dialog that cannot be shown, comes back as
  // Failed for the caller to tell the user; nothing escapes. User-interface
  // thread only: it blocks until the file is written (netstat may take 20 s).
  TExportResult exportLog(ISaveFileDialog& dialog, const std::function<std::optional<TExportPhone>()>& connectedPhone,
                          const TMainPrefManager& prefs, const std::function<std::string()>& mapiReport);

 private:
  static void sendLog(TLogLevel level, const std::string& tag, const std::string& msg);

  Clock& FClock;
  size_t FMaxBytes;
  std::deque<TLogEntry> FLogEntries;
  size_t FBytes = 0;    // what the stored lines count for
  size_t FDropped = 0;  // lines dropped so far
};
