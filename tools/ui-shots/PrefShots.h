#pragma once
// The preferences window's pages for tarvio-ui-shots: a temporary data folder
// and message-store root with two seeded profiles, the phone simulator in
// process, saved preferences that open the contacts page's lists.

#include <functional>

class ITrayIcon;
class QWidget;

// Calls save(window, file name) for each page; false when any save failed or
// the scene could not be set up.
bool savePrefShots(ITrayIcon& tray, const std::function<bool(QWidget&, const char*)>& save);
