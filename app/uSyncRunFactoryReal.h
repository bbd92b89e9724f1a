#pragma once
// The program's sync-run factory: the one place that knows every concrete
// adapter class. It makes the run's phone copy from the connected phone's
// DeviceJSON, the run's own Outlook connection (logged on and its folders
// opened on the calling thread, the sync worker's), and the four Outlook and
// four phone adapters.
//
// The header names no sync type, so that units built with Qt's keywords can
// include it.

#include <functional>
#include <memory>
#include <string>

class ISyncRunFactory;

// ADeviceSource: the connected phone as DeviceJSON, "" when none; it is called
// on the sync worker thread.
std::shared_ptr<ISyncRunFactory> createSyncRunFactoryReal(std::function<std::string()> ADeviceSource);
