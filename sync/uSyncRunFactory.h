#pragma once
// What a sync run is built from, declared here so that sync/ never includes
// outlook/ or phone/. app/ supplies the real factory (the one place that knows
// the concrete adapters); tests supply their own.
//
// Every call is made on the sync worker thread, which owns what it gets and
// frees it there when the run ends (the Outlook session must be ended on the
// thread that logged it on).

#include <memory>
#include <string>

#include "platform/win/WinMessages.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncPrefValues.h"

class TSyncDatabase;

// The run's own Outlook connection. Destroying it logs off.
class ISyncOutlookSession {
 public:
  virtual ~ISyncOutlookSession() = default;
  // The connection the Outlook adapters work on; not owned by the caller.
  virtual TOutlookConnection* connection() = 0;
  // Whether the logon succeeded (the MAPI session is active).
  virtual bool isLogon() const = 0;
};

class ISyncRunFactory {
 public:
  virtual ~ISyncRunFactory() = default;

  // The connected phone as DeviceJSON, read from the connection manager; ""
  // when no phone is connected.
  virtual std::string connectedDeviceJSON() = 0;

  // The run's private phone copy, made from the connected phone's DeviceJSON.
  // Raises when the text does not describe a phone.
  virtual std::unique_ptr<ISyncPhone> createPhone(const std::string& ADeviceJSON) = 0;

  // The run's Outlook connection: created on the calling thread, logged on to
  // the profile named by "general_profile" and with the kinds' folders opened
  // (folders that could not be opened are only logged). A session whose logon
  // failed is returned with isLogon() false, or the call raises.
  virtual std::unique_ptr<ISyncOutlookSession> createOutlookConnection(const TSyncPrefValues& APrefValues) = 0;

  // The concrete adapter of that kind and side (TSyncAdapterOutlookContacts,
  // ..., TSyncAdapterAndroidNote), already through its Create with these five
  // arguments (TSyncAdapterCustom::make does both). A phone adapter may install
  // its companion app and force the kind's mode in APrefValues here.
  virtual std::unique_ptr<TSyncAdapterCustom> createAdapter(TSyncType AKind, TSyncSide ASide,
                                                            TSyncPrefValuesPtr APrefValues,
                                                            TSyncDatabase* ASyncDatabase,
                                                            TOutlookConnection* AOutlookConnection,
                                                            ISyncPhone* AAndroidDevice, win::HWND AUIHandle) = 0;
};
