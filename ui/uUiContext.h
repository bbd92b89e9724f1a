#pragma once
// What app/ hands to the user interface: the services the windows use that a
// test replaces (clock, URL opener, tray host) and the program's arguments.
// Later issues add the run factory and the wizard's Outlook check here.

#include <string>
#include <vector>

#include "base/uClock.h"

class ITrayIcon;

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
};
