/*
 * Implements the sync-run factory that createSyncRunFactoryReal hands out: a private class gives
 * each run its phone copy, its own Outlook session and the adapter for each kind and side. The
 * device source given at creation is kept and called whenever a run asks for the connected phone.
 * An Outlook session is logged on and, only when that succeeds, has its folders opened, both from
 * one snapshot of the preferences and on the thread that asks for it. Adapters are chosen by side,
 * then kind; a kind outside the four handled ones throws.
 */
#include "app/uSyncRunFactoryReal.h"

#include <stdexcept>

#include "sync/uSyncRunFactory.h"

#include "outlook/uGlobalOutlook.h"
#include "outlook/uSyncAdapterOutlookCalendar.h"
#include "outlook/uSyncAdapterOutlookContacts.h"
#include "outlook/uSyncAdapterOutlookNote.h"
#include "outlook/uSyncAdapterOutlookTask.h"
#include "phone/uSyncAdapterAndroidCalendar.h"
#include "phone/uSyncAdapterAndroidContacts.h"
#include "phone/uSyncAdapterAndroidCustom.h"
#include "phone/uSyncAdapterAndroidNote.h"
#include "phone/uSyncAdapterAndroidTask.h"

namespace {

// Its only state is the device source; each create call returns a new object that the caller owns.
class TSyncRunFactoryReal : public ISyncRunFactory {
 public:
  explicit TSyncRunFactoryReal(std::function<std::string()> ADeviceSource);

  std::string connectedDeviceJSON() override;
  std::unique_ptr<ISyncPhone> createPhone(const std::string& ADeviceJSON) override;
  std::unique_ptr<ISyncOutlookSession> createOutlookConnection(const TSyncPrefValues& APrefValues) override;
  std::unique_ptr<TSyncAdapterCustom> createAdapter(TSyncType AKind, TSyncSide ASide, TSyncPrefValuesPtr APrefValues,
                                                    TSyncDatabase* ASyncDatabase,
                                                    TOutlookConnection* AOutlookConnection,
                                                    ISyncPhone* AAndroidDevice, win::HWND AUIHandle) override;

 private:
  std::function<std::string()> FDeviceSource;
};

// The run's Outlook connection; destroying it logs off.
class TOutlookSession : public ISyncOutlookSession {
 public:
  // The connection lives inside the session, so this pointer is good only while the session object
  // lives.
  TOutlookConnection* connection() override { return &FConnection; }
  // Logged on means a MAPI session object exists and reports itself active; a null session counts
  // as not logged on, and the check keeps active() from being called on null.
  bool isLogon() const override {
    return FConnection.MapiSession() != nullptr && FConnection.MapiSession()->active();
  }

 private:
  TOutlookConnection FConnection;
};

TSyncRunFactoryReal::TSyncRunFactoryReal(std::function<std::string()> ADeviceSource)
    : FDeviceSource(std::move(ADeviceSource)) {}

// With an empty function as the source the answer is "", the same as no phone connected.
std::string TSyncRunFactoryReal::connectedDeviceJSON() { return FDeviceSource ? FDeviceSource() : std::string(); }

std::unique_ptr<ISyncPhone> TSyncRunFactoryReal::createPhone(const std::string& ADeviceJSON) {
  // Each call builds a fresh phone object from the DeviceJSON text.
  return std::make_unique<TSyncAndroidPhone>(ADeviceJSON);
}

std::unique_ptr<ISyncOutlookSession> TSyncRunFactoryReal::createOutlookConnection(const TSyncPrefValues& APrefValues) {
  auto session = std::make_unique<TOutlookSession>();
  // One snapshot feeds both logon and openFolders, so both steps see the same preference values.
  const TJson prefs = APrefValues.snapshot();
  session->connection()->logon(prefs);
  // A failed logon is returned as it is: the run ends at its Outlook step.
  if (session->isLogon()) session->connection()->openFolders(prefs);
  return session;
}

std::unique_ptr<TSyncAdapterCustom> TSyncRunFactoryReal::createAdapter(TSyncType AKind, TSyncSide ASide,
                                                                       TSyncPrefValuesPtr APrefValues,
                                                                       TSyncDatabase* ASyncDatabase,
                                                                       TOutlookConnection* AOutlookConnection,
                                                                       ISyncPhone* AAndroidDevice,
                                                                       win::HWND AUIHandle) {
  using A = TSyncAdapterCustom;
  // The preference pointer is moved into a local once; exactly one of the make calls below
  // receives it.
  auto p = std::move(APrefValues);
  // Any side other than ssOutlook gets a phone adapter.
  if (ASide == ssOutlook) {
    // Every adapter gets the same five arguments; only side and kind pick the class, so a new
    // TSyncType needs a case in both switches.
    switch (AKind) {
      case stContact:
        return A::make<TSyncAdapterOutlookContacts>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stCalendar:
        return A::make<TSyncAdapterOutlookCalendar>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stTask:
        return A::make<TSyncAdapterOutlookTask>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stNote:
        return A::make<TSyncAdapterOutlookNote>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
    }
  } else {
    switch (AKind) {
      case stContact:
        return A::make<TSyncAdapterAndroidContacts>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stCalendar:
        return A::make<TSyncAdapterAndroidCalendar>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stTask:
        return A::make<TSyncAdapterAndroidTask>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
      case stNote:
        return A::make<TSyncAdapterAndroidNote>(p, ASyncDatabase, AOutlookConnection, AAndroidDevice, AUIHandle);
    }
  }
  // Reached when AKind matches none of the cases on its side, such as an integer cast into the
  // enum; the message carries the number, e.g. "no adapter of kind 7".
  throw std::runtime_error("no adapter of kind " + std::to_string(static_cast<int>(AKind)));
}

}  // namespace

// Callers that keep only a raw pointer, as the UI context does, must keep this shared_ptr alive at
// least as long.
std::shared_ptr<ISyncRunFactory> createSyncRunFactoryReal(std::function<std::string()> ADeviceSource) {
  return std::make_shared<TSyncRunFactoryReal>(std::move(ADeviceSource));
}
