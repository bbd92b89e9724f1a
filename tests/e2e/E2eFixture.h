/*
 * Gives each end-to-end sync test its own SyncHarness, with helpers to seed the message store, to
 * edit contacts on either side as a user would, to run syncs and to read both sides back. Both
 * sides read back as sorted "given surname mobile" strings, so a test can compare them with one
 * equality check. Phone reads and edits happen only inside h->phone().edit callbacks, and results
 * are copied out through captured locals. Store reads export the whole profile as JSON; store
 * edits open a new connection per call and save before it closes. The edit helpers find a contact
 * by its surname or family name, so tests keep those names unique.
 */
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
#include "tools/sync-harness/SyncHarness.h"

namespace e2e {

using syncharness::SyncHarness;
using phonesim::Kind;

// Builds one item for seedContacts or seedStore, holding a message class and its props. An empty
// category leaves NPR_CATEGORIES out entirely rather than storing an empty array.
inline TJson contactItem(const std::string& given, const std::string& surname, const std::string& mobile,
                         const std::string& category = "") {
  TJson props{{"PR_GIVEN_NAME", given}, {"PR_SURNAME", surname}, {"PR_MOBILE_TELEPHONE_NUMBER", mobile}};
  if (!category.empty()) props["NPR_CATEGORIES"] = TJson::array({category});
  return {{"class", "IPM.Contact"}, {"props", props}};
}

// The log read by errors() comes from MainWindowTest.
class E2eTest : public MainWindowTest {
 protected:
  // The log's errors, for a failing run's message.
  std::string errors() const {
    std::string out;
    // Only entries at llError or above are kept, one "tag: msg" line each; with none the result is
    // empty, so it can be appended to any failure message.
    for (const auto& e : log.entries())
      if (e.level >= llError) out += e.tag + ": " + e.msg + "\n";
    return out;
  }
  // "Given Surname mobile" of each contact in the store's default folder (and
  // its subfolders when deep), sorted.
  std::vector<std::string> outlookContacts(const std::string& folder = "Contacts") const {
    std::vector<std::string> out;
    // Exporting the profile on every call reflects what the store holds after the latest commit.
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    // Folders are matched by name in every exported store, and only folders that carry an "items"
    // key contribute.
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == folder && f.contains("items"))
          for (const TJson& item : f["items"]) {
            const TJson& p = item["props"];
            out.push_back(jsonStr(p, "PR_GIVEN_NAME") + " " + jsonStr(p, "PR_SURNAME") + " " +
                          jsonStr(p, "PR_MOBILE_TELEPHONE_NUMBER"));
          }
    // Sorting makes the result independent of store order, to match vectors passed through
    // sorted().
    std::sort(out.begin(), out.end());
    return out;
  }
  // The same for the phone's contacts that are not marked deleted.
  std::vector<std::string> phoneContacts() const {
    std::vector<std::string> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Contact);
      for (const auto& [id, rec] : s.records) {
        // Records marked deleted stay in the phone's store, so they are skipped here.
        if (jsonInt(rec.master, "deleted") != 0) continue;
        std::string given, family, mobile;
        // A record lists ids into s.rows. A missing name or phone row leaves an empty part: a
        // contact with no phone row reads "Ann Lee " with a trailing space. With two phone rows,
        // the last one wins.
        for (int64_t row : rec.rows) {
          const TJson& v = s.rows.at(row).values;
          if (jsonStr(v, "mimetype") == "vnd.android.cursor.item/name") {
            given = jsonStr(v, "data2");
            family = jsonStr(v, "data3");
          } else if (jsonStr(v, "mimetype") == "vnd.android.cursor.item/phone_v2") {
            mobile = jsonStr(v, "data1");
          }
        }
        out.push_back(given + " " + family + " " + mobile);
      }
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  // Counts every record, including those marked deleted, unlike phoneContacts().
  size_t phoneCount(Kind k) const {
    size_t n = 0;
    h->phone().edit([&](phonesim::PhoneModel& m) { n = m.store(k).records.size(); });
    return n;
  }

  // Adds a name row and a phone row, the way the phone's user would. Returns the id written by
  // userAdd, or 0 when the add failed; the failure is recorded, but the test goes on.
  int64_t phoneAddContact(const std::string& given, const std::string& family, const std::string& mobile) {
    int64_t id = 0;
    std::string error;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      EXPECT_TRUE(m.userAdd(Kind::Contact, {{"account_name", "owner@example.com"}, {"account_type", "com.google"}},
                            TJson::array({{{"mimetype", "vnd.android.cursor.item/name"},
                                           {"data1", given + " " + family},
                                           {"data2", given},
                                           {"data3", family}},
                                          {{"mimetype", "vnd.android.cursor.item/phone_v2"},
                                           {"data1", mobile},
                                           {"data2", "2"}}}),
                            &id, &error))
          << error;
    });
    return id;
  }
  // The phone id of the contact whose name row has this family name.
  int64_t phoneContactId(const std::string& family) const {
    int64_t found = 0;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Contact);
      for (const auto& [id, rec] : s.records)
        for (int64_t row : rec.rows)
          if (jsonStr(s.rows.at(row).values, "data3") == family) found = id;
    });
    return found;
  }
  // Every row of the contact is passed back, changed or not, together with an empty master object.
  // Only the data1 value of phone rows is replaced.
  void phoneEditMobile(const std::string& family, const std::string& mobile) {
    const int64_t id = phoneContactId(family);
    std::string error;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      TJson slaves = TJson::array();
      const phonesim::KindStore& s = m.store(Kind::Contact);
      // The family name must belong to a phone contact; for id 0 the lookup by at() throws.
      for (int64_t row : s.records.at(id).rows) {
        TJson v = s.rows.at(row).values;
        if (jsonStr(v, "mimetype") == "vnd.android.cursor.item/phone_v2") v["data1"] = mobile;
        slaves.push_back(v);
      }
      EXPECT_TRUE(m.userChange(Kind::Contact, id, TJson::object(), slaves, &error)) << error;
    });
  }
  void phoneDelete(const std::string& family, bool soft = false) {
    const int64_t id = phoneContactId(family);
    std::string error;
    h->phone().edit([&](phonesim::PhoneModel& m) { EXPECT_TRUE(m.userDelete(Kind::Contact, id, soft, &error)) << error; });
  }

  // Store-side edits through a connection of their own, by surname.
  std::string outlookContactId(const std::string& surname) const {
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == "Contacts" && f.contains("items"))
          for (const TJson& item : f["items"])
            if (jsonStr(item["props"], "PR_SURNAME") == surname) return jsonStr(item, "entryid");
    ADD_FAILURE() << "no contact " << surname;
    return "";
  }
  void outlookAdd(const std::string& given, const std::string& surname, const std::string& mobile) {
    // A connection of its own, apart from the one a sync run opens, and released when this helper
    // returns.
    auto conn = h->connect();
    mapi::Message m = conn->getDefaultFolder(stContact).mapi_folder.createMessage("IPM.Contact");
    m.setString(mapi::PR_GIVEN_NAME, given);
    m.setString(mapi::PR_SURNAME, surname);
    m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, mobile);
    m.saveChanges();
  }
  void outlookEditMobile(const std::string& surname, const std::string& mobile) {
    const std::string id = outlookContactId(surname);
    auto conn = h->connect();
    // The export gives entry ids as hex; fromHex turns them back into the binary id that
    // openMessage takes.
    mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(id));
    m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, mobile);
    m.saveChanges();
  }
  void outlookDelete(const std::string& surname) {
    const std::string id = outlookContactId(surname);
    auto conn = h->connect();
    conn->getDefaultFolder(stContact).mapi_folder.deleteMessage(mapi::fromHex(id));
  }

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

  // Built when the fixture is constructed, so each test starts with a fresh harness.
  std::unique_ptr<SyncHarness> h = std::make_unique<SyncHarness>();
};

// Takes its argument by value and returns a sorted copy, so expected lists built in any order
// compare equal to the helpers' output.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace e2e
