#pragma once
// An Outlook adapter's surroundings on the test's thread: the seeded store of
// OutlookTest, a sync window that answers the cancel query and keeps the
// progress reports, a link database in a temporary folder, a phone stand-in
// and a connection logged on with the run's preferences.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/outlook/OutlookFixture.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "outlook/uGlobalOutlook.h"
#include "outlook/uSyncAdapterOutlookContacts.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncDatabase.h"

namespace outlooktest {

class TTestPhone : public ISyncPhone {
 public:
  TAndroidDevice* device() override { return nullptr; }
  std::string android_deviceid() const override { return "phone-1"; }
  std::string service_setnotification(const std::string&, int) override { return ""; }
};

// The sync window: answers the cancel query with 103 once cancelAt queries
// have been answered (never when negative), keeps the progress payloads.
class TTestSyncWindow {
 public:
  TTestSyncWindow() {
    FHandle = win::createWindow([this](std::uint32_t msg, win::WPARAM w, win::LPARAM l) { return proc(msg, w, l); });
  }
  ~TTestSyncWindow() { win::destroyWindow(FHandle); }
  win::HWND handle() const { return FHandle; }

  int cancelAt = -1;
  int queries = 0;
  std::vector<TJson> progress;
  std::function<void()> onProgress;  // runs inside each progress report

 private:
  win::LRESULT proc(std::uint32_t msg, win::WPARAM w, win::LPARAM l) {
    if (msg != WM_SYNC_MESSAGE) return 0;
    if (w == MSG_SYNC_QUERY_CANCEL) {
      const bool cancel = cancelAt >= 0 && queries >= cancelAt;
      ++queries;
      return cancel ? MSG_RESULT_CANCEL : MSG_RESULT_OK;
    }
    if (w == MSG_SYNC_PROGRESS) {
      progress.push_back(jsonParseObject(TGlobalMessages::readMsg(l)));
      if (onProgress) onProgress();
    }
    return MSG_RESULT_OK;
  }
  win::HWND FHandle = 0;
};

class OutlookAdapterTest : public OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    prefs->set("general_profile", "Outlook");
    for (TSyncType k : ALL_SYNC_TYPES) prefs->setSyncMethod(k, 3);
    prefs->setSyncMethod(stContact, 0);
    prefs->set(PREF_KEY_DELETE[stContact], 3);
  }

  // A fresh connection logged on and opened with the current preferences.
  std::unique_ptr<TOutlookConnection> connect() {
    auto c = std::make_unique<TOutlookConnection>();
    c->logon("Outlook");
    c->openFolders(prefs->snapshot());
    return c;
  }

  // A contacts adapter on a connection of its own (kept by the fixture).
  std::unique_ptr<TSyncAdapterOutlookContacts> contacts() {
    if (!connection) connection = connect();
    return TSyncAdapterCustom::make<TSyncAdapterOutlookContacts>(prefs, &db, connection.get(), &phone,
                                                                  window.handle());
  }

  // The subjects (PR_SURNAME) of a folder's items, as stored.
  std::vector<std::string> surnames(const std::string& store, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& item : folderItems(store, path)) out.push_back(jsonStr(item["props"], "PR_SURNAME"));
    return out;
  }
  TJson folderItems(const std::string& store, const std::string& path) {
    const TJson all = mapi::exportProfile(env, "Outlook");
    for (const auto& s : all["stores"]) {
      if (s["name"] != store) continue;
      const TJson* level = &s["folders"];
      const TJson* found = nullptr;
      size_t start = 0;
      while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        found = nullptr;
        for (const auto& f : *level)
          if (f["name"] == path.substr(start, end - start)) found = &f;
        if (!found) return TJson::array();
        level = &(*found)["folders"];
        start = end + 1;
      }
      TJson items = found->contains("items") ? (*found)["items"] : TJson::array();
      for (auto& item : items) item["props"] = knownNames(item["props"]);
      return items;
    }
    return TJson::array();
  }

  // Property keys with the names tests use: named properties the store
  // exports as "Set:0xID" become their NPR_ names.
  static TJson knownNames(const TJson& props) {
    TJson out = TJson::object();
    for (const auto& [key, value] : props.items()) {
      std::string name = key;
      if (auto def = mapi::parsePropKey(key); def && def->isNamed()) {
        for (const auto& k : mapi::knownProps())
          if (k.def.isNamed() && k.def.nameId == def->nameId) {
            name = std::string(k.name);
            break;
          }
      }
      out[name] = value;
    }
    return out;
  }

  // A phone record's identity.
  static TSyncIdAndroid phoneId(const std::string& item) { return {"phone-1", item, ""}; }

  std::vector<std::string> adapterLog(TLogLevel atLeast = llVerbose) const {
    std::vector<std::string> out;
    for (const auto& e : linesOf("uSyncAdapterOutlookContacts"))
      if (e.level >= atLeast) out.push_back(e.msg);
    return out;
  }

  testsupport::TempDir dbDir;
  TSyncDatabase db{dbDir.str()};
  TTestPhone phone;
  TTestSyncWindow window;
  TSyncPrefValuesPtr prefs = std::make_shared<TSyncPrefValues>();
  std::unique_ptr<TOutlookConnection> connection;
};

}  // namespace outlooktest
