#pragma once
// What app/ hands to the user interface: the services the windows use that a
// test replaces (clock, URL opener, tray host) and the program's arguments.
// Later issues add the run factory and the wizard's Outlook check here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uClock.h"
#include "ui/uSyncRun.h"

class ITrayIcon;
class ISaveFileDialog;
namespace devices {
class DeviceTree;
}

// Opens a web address in the desktop's browser, without waiting.
class IUrlOpener {
 public:
  virtual ~IUrlOpener() = default;
  virtual void openUrl(const std::string& url) = 0;
};

// QDesktopServices::openUrl; the result is not looked at.
class TQtUrlOpener : public IUrlOpener {
 public:
  void openUrl(const std::string& url) override;
};

// The product web site's root address (no trailing slash).
inline constexpr const char* kProductSite = "https://tarvio-sync.example.org";

struct TUiContext {
  Clock* clock = &Clock::real();
  IUrlOpener* urlOpener = nullptr;
  ITrayIcon* trayIcon = nullptr;
  // The command-line arguments after the program's name.
  std::vector<std::string> arguments;
  // The log export's save dialog; nullptr: the Qt one.
  ISaveFileDialog* saveDialog = nullptr;
  // The running build's bitness (64 or 32), for the MAPI diagnostic report.
  int buildBitness = 64;
  // The connected phone as DeviceJSON, "" when none (the preferences window
  // takes its own copy). Unset: the main window supplies its connection
  // manager's phone.
  std::function<std::string()> connectedDeviceJSON;
  // The sync runs' factory (app/ supplies the real one) and the sync window's
  // starter of a run.
  ISyncRunFactory* runFactory = nullptr;
  TSyncStarter syncStarter = startSyncWizard;
  // The Outlook side of the preference check (a phone's PrefValues text in,
  // pass or fail out); app/ sets TOutlookConnection::check_pref. Null: the
  // connection wizard and the home window call that one themselves.
  std::function<bool(const std::string& prefValues)> outlookCheck;
  // The connection wizard's USB device tree; null: the machine's.
  std::shared_ptr<devices::DeviceTree> deviceTree;
  // The connection wizard's driver installer; null: the real one.
  std::function<uint32_t()> driverInstall;
};
