#pragma once
// Whole sync runs between the message-store stand-in and the phone simulator
// through the real run factory, with the contents of both sides read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/BusFixture.h"
#include "core/uGlobalMessages.h"
#include "core/uGlobalPref.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/MapiJson.h"
#include "sync/uSyncWizard.h"
#include "tools/sync-harness/HarnessContacts.h"
#include "tools/sync-harness/SyncHarness.h"

namespace e2e {

using syncharness::SyncHarness;
using phonesim::Kind;

using syncharness::contactItem;

// Operations of a run's final page that were not committed.
inline std::vector<std::string> failedOperations(const syncharness::RunResult& r) {
  std::vector<std::string> out;
  const TJson& data = r.reports.back().data["SyncData"];
  for (const char* side : {"outlook", "android"})
    for (const TJson& item : jsonArr(data, side))
      if (jsonInt(item, "operation") == 4) out.push_back(side + (": " + jsonStr(item, "subject")));
  return out;
}

class E2eTest : public MainWindowTest {
 protected:
  // The log's errors, for a failing run's message.
  std::string errors() const {
    std::string out;
    for (const auto& e : log.entries())
      if (e.level >= llError) out += e.tag + ": " + e.msg + "\n";
    return out;
  }
  // "Given Surname mobile" of each contact in a store folder, and of each
  // live phone contact, sorted.
  std::vector<std::string> outlookContacts(const std::string& folder = "Contacts") const {
    return syncharness::outlookContacts(*h, folder);
  }
  std::vector<std::string> phoneContacts() const { return syncharness::phoneContacts(*h); }
  size_t phoneCount(Kind k) const {
    size_t n = 0;
    h->phone().edit([&](phonesim::PhoneModel& m) { n = m.store(k).records.size(); });
    return n;
  }
  // Phone records of a kind not marked deleted.
  size_t phoneLive(Kind k) const {
    size_t n = 0;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      for (const auto& [id, rec] : m.store(k).records)
        if (jsonInt(rec.master, "deleted") == 0) ++n;
    });
    return n;
  }

  // Edits on either side, by family name (see HarnessContacts.h).
  int64_t phoneAddContact(const std::string& given, const std::string& family, const std::string& mobile) {
    return syncharness::phoneAddContact(*h, given, family, mobile);
  }
  int64_t phoneContactId(const std::string& family) const { return syncharness::phoneContactId(*h, family); }
  void phoneEditMobile(const std::string& family, const std::string& mobile) {
    syncharness::phoneEditMobile(*h, family, mobile);
  }
  void phoneDelete(const std::string& family, bool soft = false) { syncharness::phoneDelete(*h, family, soft); }
  std::string outlookContactId(const std::string& surname) const {
    return syncharness::outlookContactId(*h, surname);
  }
  void outlookAdd(const std::string& given, const std::string& surname, const std::string& mobile) {
    syncharness::outlookAdd(*h, given, surname, mobile);
  }
  void outlookEditMobile(const std::string& surname, const std::string& mobile) {
    syncharness::outlookEditMobile(*h, surname, mobile);
  }
  void outlookDelete(const std::string& surname) { syncharness::outlookDelete(*h, surname); }

  // Seeds the default store's Contacts folder (and optional subfolders).
  void seedContacts(const TJson& items, const TJson& subfolders = TJson::array()) {
    TJson contacts{{"name", "Contacts"}, {"items", items}};
    if (!subfolders.empty()) contacts["folders"] = subfolders;
    h->seedStore({{"stores", TJson::array({{{"default", true}, {"folders", TJson::array({contacts})}}})}});
  }

  // A run that commits; fails the test when it did not end well.
  syncharness::RunResult sync(bool save = true) {
    auto r = h->run(save);
    EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::AllDone)) << "statuses ended with " << r.finalStatus << "\n"
                                                                      << errors();
    return r;
  }

  std::unique_ptr<SyncHarness> h = std::make_unique<SyncHarness>();
};

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace e2e
