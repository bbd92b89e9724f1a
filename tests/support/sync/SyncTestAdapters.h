#pragma once
// Test adapters for sync runs: an in-memory Outlook side and phone side per
// kind, which the adapters load from and commit into for real, writing links
// the way the real adapters do. Records are note-shaped ({"title","note"}
// master and title rows); the kind only decides FSyncType.

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/uJson.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncRunFactory.h"

namespace synctest {

struct TRecord {
  TJson master = TJson::object();  // {"title","note"} (+"deleted" on the phone)
  TJson slaves = TJson::array();   // [{"title"}]
  double date = 0;                 // Outlook modification stamp
};

// One side of one kind.
struct TSide {
  std::map<std::string, TRecord> records;  // by entry id (Outlook) or item id (phone)
  bool failLoad = false;                   // loadAll answers "E"
  bool throwOnLoad = false;                // loadAll raises
  bool throwOnCommit = false;              // commitAdd raises
  std::set<std::string> refused;           // titles whose add the side refuses: left uncommitted
  std::set<std::string> unreadable;        // Outlook ids that cannot be read
  bool folderUnreadable = false;           // the whole Outlook folder cannot be read
};

// Both sides of the four kinds; outlives the runs made on it. Each side is
// touched by one task at a time; the test reads it after the run has ended.
struct TWorld {
  std::array<TSide, 4> outlook;
  std::array<TSide, 4> phone;
  int nextOutlookId = 1;
  int nextPhoneId = 1;
  double outlookClock = 45000;  // days since 1899-12-30; every write moves it on
  std::string profile = "Profile";
  std::string store = "0A0B";
  std::string folder = "0C0D";
  std::string deviceid = "DEV1";

  TSyncIdOutlook outlookId(const std::string& entryid, double date = 0) const {
    return TSyncIdOutlook{profile, store, folder, entryid, date};
  }
  TSyncIdAndroid phoneId(const std::string& itemid) const { return TSyncIdAndroid{deviceid, itemid, ""}; }
  // Adds a record and returns its id.
  std::string addOutlook(TSyncType k, const std::string& title, const std::string& note = "");
  std::string addPhone(TSyncType k, const std::string& title, const std::string& note = "");
  // A record's content as "title|note".
  static std::string content(const TRecord& r);
};

TRecord makeRecord(const std::string& title, const std::string& note);

class TTestOutlookAdapter : public TSyncAdapterCustom {
 public:
  TTestOutlookAdapter(TWorld& world, TSyncType kind) : FWorld(world), FKind(kind) {}
  void setSyncType() override { FSyncType = FKind; }
  TSyncSide syncSide() const override { return ssOutlook; }
  std::string loadAll() override;
  std::string commitAdd() override;
  std::string commitUpdate() override;
  std::string commitDelete() override;

  // Test access to the protected services.
  using TSyncAdapterCustom::addEntity;
  using TSyncAdapterCustom::isCancelled;
  using TSyncAdapterCustom::notifyCommitProgress;
  using TSyncAdapterCustom::notifyLoadProgress;

 private:
  TSide& side() { return FWorld.outlook[FKind]; }
  TWorld& FWorld;
  TSyncType FKind;
};

class TTestPhoneAdapter : public TSyncAdapterCustom {
 public:
  TTestPhoneAdapter(TWorld& world, TSyncType kind) : FWorld(world), FKind(kind) {}
  void setSyncType() override { FSyncType = FKind; }
  TSyncSide syncSide() const override { return ssAndroid; }
  std::string loadAll() override;
  std::string commitAdd() override;
  std::string commitUpdate() override;
  std::string commitDelete() override;

  using TSyncAdapterCustom::addEntity;
  using TSyncAdapterCustom::isCancelled;
  using TSyncAdapterCustom::notifyCommitProgress;
  using TSyncAdapterCustom::notifyLoadProgress;

 private:
  TSide& side() { return FWorld.phone[FKind]; }
  TWorld& FWorld;
  TSyncType FKind;
};

// The texts shown on the phone, from any thread.
class TNotes {
 public:
  void add(const std::string& text, int progress);
  std::vector<std::pair<std::string, int>> list() const;
  std::vector<std::string> texts() const;
  // A notification whose text starts with this raises (a phone that fails badly).
  void throwOn(const std::string& prefix);

 private:
  std::string FThrowOn;
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, int>> FList;
};

// The phone copy: shows its notifications in a TNotes.
class TTestPhone : public ISyncPhone {
 public:
  TTestPhone(std::string deviceid, std::shared_ptr<TNotes> notes)
      : FDeviceId(std::move(deviceid)), FNotes(std::move(notes)) {}
  TAndroidDevice* device() override { return nullptr; }
  std::string android_deviceid() const override { return FDeviceId; }
  std::string service_setnotification(const std::string& AText, int AProgress) override {
    FNotes->add(AText, AProgress);
    return "";
  }

 private:
  std::string FDeviceId;
  std::shared_ptr<TNotes> FNotes;
};

class TTestSession : public ISyncOutlookSession {
 public:
  explicit TTestSession(bool logon) : FLogon(logon) {}
  TOutlookConnection* connection() override { return nullptr; }
  bool isLogon() const override { return FLogon; }

 private:
  bool FLogon;
};

class TTestFactory : public ISyncRunFactory {
 public:
  explicit TTestFactory(TWorld& world) : FWorld(world) {}
  std::string connectedDeviceJSON() override { return phoneMissing ? "" : "{\"android_deviceid\":\"x\"}"; }
  std::unique_ptr<ISyncPhone> createPhone(const std::string& ADeviceJSON) override;
  std::unique_ptr<ISyncOutlookSession> createOutlookConnection(const TSyncPrefValues& APrefValues) override;
  std::unique_ptr<TSyncAdapterCustom> createAdapter(TSyncType AKind, TSyncSide ASide, TSyncPrefValuesPtr APrefValues,
                                                    TSyncDatabase* ASyncDatabase,
                                                    TOutlookConnection* AOutlookConnection,
                                                    ISyncPhone* AAndroidDevice, win::HWND AUIHandle) override;

  std::shared_ptr<TNotes> notes = std::make_shared<TNotes>();
  bool phoneMissing = false;
  bool logonFails = false;
  bool createAdapterThrows = false;
  bool createPhoneThrowsOther = false;  // raises something that is no std::exception

 private:
  TWorld& FWorld;
};

}  // namespace synctest
