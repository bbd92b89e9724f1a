#pragma once
// Start-up: one instance per build, hand-over to a running instance, and the
// Outlook check that hands over to the other build when Outlook's bitness is
// not this build's.
//
// main() creates one TGlobalInit first thing and keeps it until the process
// ends: creating it takes the installer lock (shared) and the build's
// instance lock (exclusive, tried once without blocking); destroying it
// releases both.
//
//   TGlobalInit init(kBuildTarvioSync64);
//   if (!init.isFirstInstance()) { init.activateRunningInstance(); return 0; }
//   ... QApplication, message box ...
//   if (!init.checkOutlook(args, messageBox)) return 0;

#include <memory>
#include <string>
#include <vector>

#include "base/uClock.h"
#include "core/uMessageDialog.h"
#include "platform/win/Activation.h"
#include "platform/win/NamedLock.h"

// What tells the two builds apart. Each main() passes its own record; both
// are built natively from the same sources.
struct TBuildIdentity {
  const char* instanceLockName;  // ends in "64BIT" or "32BIT"
  int bitness;                   // 64 or 32: the Outlook bitness this build serves
  const char* siblingFileName;   // the other build's executable, in the same folder
};

inline constexpr TBuildIdentity kBuildTarvioSync64{
    "INSTANCE_MUTEX: {68E2E162-0EAB-427D-9E5C-411A242EEAD4} 64BIT", 64, "TarvioSync32"};
inline constexpr TBuildIdentity kBuildTarvioSync32{
    "INSTANCE_MUTEX: {68E2E162-0EAB-427D-9E5C-411A242EEAD4} 32BIT", 32, "TarvioSync64"};

// Held shared by every running instance of either build, so an installer can
// tell that the program runs.
inline constexpr const char* kInstallerLockName = "INNO_SETUP: {ABCA896F-33C2-4AB6-A71E-304FD102F7B1}";

// The running instance is found by these; both builds use the same values.
inline constexpr const char* kActivationWindowClass = "TApplication";
inline constexpr const char* kActivationWindowTitle = "Tarvio-Sync";

// The box shown when no Outlook is installed.
inline constexpr const char* kNoOutlookCaption = "Microsoft Outlook not found";
extern const char* const kNoOutlookText;

class TGlobalInit {
 public:
  explicit TGlobalInit(const TBuildIdentity& build);
  // Releases the instance lock, then the installer lock.
  ~TGlobalInit();
  TGlobalInit(const TGlobalInit&) = delete;
  TGlobalInit& operator=(const TGlobalInit&) = delete;

  // True when this process took the build's instance lock. A lock that could
  // not be taken for any reason counts as another instance running.
  bool isFirstInstance() const;

  // Asks the running instance to show itself (WM_SHOW_MAIN) and returns once
  // it has handled that, at most 10 s later; returns at once when no instance
  // serves the request. True when the running instance answered.
  bool activateRunningInstance() const;

  // Serves the activation requests of later instances: each becomes
  // WM_SHOW_MAIN sent to showWindow (synchronously), and the later instance
  // is answered once that window's handler has returned. Only that message
  // is passed on; any other request answers 0. The server's thread is joined
  // when the result is destroyed: close or destroy showWindow first. A server
  // that cannot listen is returned all the same (listening() false).
  std::unique_ptr<win::ActivationServer> serveActivation(win::HWND showWindow) const;

  // True when this build may go on: Outlook is installed with this build's
  // bitness (after a pause of 500 ms on `clock`). False when the program must
  // end: no Outlook (the box is shown through `dialog` first), or the other
  // build was started from programFolder with "-m" when args[0] is exactly
  // "-m". args are the command-line arguments without the program's name.
  // The other build is looked for in the program's folder (getWorkingPath()).
  bool checkOutlook(const std::vector<std::string>& args, IMessageDialog& dialog,
                    Clock& clock = Clock::real()) const;
  // The same with the other build looked for in programFolder; an empty
  // folder starts nothing (a bare name would be looked up in PATH).
  bool checkOutlook(const std::vector<std::string>& args, IMessageDialog& dialog, Clock& clock,
                    const std::string& programFolder) const;

  const TBuildIdentity& build() const { return FBuild; }

 private:
  const TBuildIdentity FBuild;
  win::NamedLock FInstallerLock;
  win::NamedLock FInstanceLock;
};
