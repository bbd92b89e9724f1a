/*
 * Reads and changes contacts on both sides the way a user would. The store side is read from a
 * fresh export of the whole profile and written through a new connection's messages. The phone
 * side is read and changed inside the simulator model's edit callback, using its user operations.
 * Contacts are found by family name or surname, and when several match, the last one visited wins.
 * links reads the run's link database read-only, and contactLinkProblems counts those links
 * against the records both sides hold now.
 */
#include "tools/sync-harness/HarnessContacts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace syncharness {

using phonesim::Kind;

namespace {

// The two row kinds this file reads and writes. A name row carries the given name in data2 and the
// family name in data3; a phone row carries the number in data1. phoneAddContact writes them that
// way, and phoneContacts, phoneContactId and phoneEditMobile read them the same way.
const char* const NAME_ROW = "vnd.android.cursor.item/name";
const char* const PHONE_ROW = "vnd.android.cursor.item/phone_v2";

// Each item of a named folder of the default store, as exported.
template <typename F>
void forEachOutlookItem(SyncHarness& AHarness, const std::string& AFolder, F&& AFunc) {
  // The profile is exported again on every call, so each lookup sees the store as it is now.
  // Stores without folders are passed over. Only each store's top-level folders are matched by
  // name, and that holds for every store in the export.
  const TJson all = mapi::exportProfile(AHarness.store(), PROFILE);
  for (const TJson& s : all["stores"]) {
    if (!s.contains("folders")) continue;
    for (const TJson& f : s["folders"])
      if (jsonStr(f, "name") == AFolder && f.contains("items"))
        for (const TJson& item : f["items"]) AFunc(item);
  }
}

std::string upper(std::string s) {
  // Upper-cases byte by byte through unsigned char, so bytes above 127 reach toupper as
  // non-negative values. Used to compare hex entry ids whatever their letter case.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::vector<std::string> outlookContacts(SyncHarness& AHarness, const std::string& AFolder) {
  std::vector<std::string> out;
  forEachOutlookItem(AHarness, AFolder, [&](const TJson& item) {
    const TJson& p = item["props"];
    // A missing property reads as "", so a contact without a given name gives " Surname mobile",
    // with a leading space.
    out.push_back(jsonStr(p, "PR_GIVEN_NAME") + " " + jsonStr(p, "PR_SURNAME") + " " +
                  jsonStr(p, "PR_MOBILE_TELEPHONE_NUMBER"));
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> phoneContacts(SyncHarness& AHarness) {
  std::vector<std::string> out;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& s = m.store(Kind::Contact);
    for (const auto& [id, rec] : s.records) {
      // Records the model marks deleted (soft deletes) are left out of the list.
      if (jsonInt(rec.master, "deleted") != 0) continue;
      std::string given, family, mobile;
      // When a record holds several name rows or phone rows, the last one in its row list wins. A
      // record with neither gives a text of two spaces.
      for (int64_t row : rec.rows) {
        const TJson& v = s.rows.at(row).values;
        if (jsonStr(v, "mimetype") == NAME_ROW) {
          given = jsonStr(v, "data2");
          family = jsonStr(v, "data3");
        } else if (jsonStr(v, "mimetype") == PHONE_ROW) {
          mobile = jsonStr(v, "data1");
        }
      }
      out.push_back(given + " " + family + " " + mobile);
    }
  });
  // Sorted so that the store's list and the phone's list compare equal with == whatever order each
  // side keeps.
  std::sort(out.begin(), out.end());
  return out;
}

std::string familyOf(const std::string& AContact) {
  // "Given Family mobile" where the mobile may hold spaces: the family name is
  // the second word.
  const size_t a = AContact.find(' ');
  // Example: "Ann Lee 040 123" gives a=3 and b=7, so substr(4, 3) is "Lee". "Ann Lee" has no
  // second space, so everything after the first space, "Lee", is returned. A text without any
  // space gives "".
  if (a == std::string::npos) return "";
  const size_t b = AContact.find(' ', a + 1);
  return AContact.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

int64_t phoneAddContact(SyncHarness& AHarness, const std::string& AGiven, const std::string& AFamily,
                        const std::string& AMobile) {
  int64_t id = 0;
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    // Adds one record under a fixed account. The name row has data1 as the full name, data2 as the
    // given name and data3 as the family name. The phone row's data2 "2" is the type code Android
    // uses for a mobile number. The model fills in the new id and any error text.
    ok = m.userAdd(Kind::Contact, {{"account_name", "owner@example.com"}, {"account_type", "com.google"}},
                   TJson::array({{{"mimetype", NAME_ROW},
                                  {"data1", AGiven + " " + AFamily},
                                  {"data2", AGiven},
                                  {"data3", AFamily}},
                                 {{"mimetype", PHONE_ROW}, {"data1", AMobile}, {"data2", "2"}}}),
                   &id, &error);
  });
  if (!ok) throw std::runtime_error("phone add " + AFamily + ": " + error);
  return id;
}

int64_t phoneContactId(SyncHarness& AHarness, const std::string& AFamily) {
  int64_t found = 0;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& s = m.store(Kind::Contact);
    // Records marked deleted are not skipped here, unlike in phoneContacts. When several records
    // have this family name, the last one visited is returned; 0 means none.
    for (const auto& [id, rec] : s.records)
      for (int64_t row : rec.rows)
        if (jsonStr(s.rows.at(row).values, "mimetype") == NAME_ROW &&
            jsonStr(s.rows.at(row).values, "data3") == AFamily)
          found = id;
  });
  return found;
}

void phoneEditMobile(SyncHarness& AHarness, const std::string& AFamily, const std::string& AMobile) {
  // With no such contact the id is 0, so the find below fails, ok stays false and the error is
  // raised with an empty message.
  const int64_t id = phoneContactId(AHarness, AFamily);
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& s = m.store(Kind::Contact);
    auto rec = s.records.find(id);
    if (rec == s.records.end()) return;
    TJson slaves = TJson::array();
    // Every row of the record is sent back: each phone row gets the new number and the other rows
    // go unchanged. The master is sent as an empty object.
    for (int64_t row : rec->second.rows) {
      TJson v = s.rows.at(row).values;
      if (jsonStr(v, "mimetype") == PHONE_ROW) v["data1"] = AMobile;
      slaves.push_back(v);
    }
    ok = m.userChange(Kind::Contact, id, TJson::object(), slaves, &error);
  });
  if (!ok) throw std::runtime_error("phone edit " + AFamily + ": " + error);
}

void phoneDelete(SyncHarness& AHarness, const std::string& AFamily, bool ASoft) {
  // An id of 0 is handed to the model as it is; whether that fails is up to userDelete, and its
  // result decides the throw.
  const int64_t id = phoneContactId(AHarness, AFamily);
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) { ok = m.userDelete(Kind::Contact, id, ASoft, &error); });
  if (!ok) throw std::runtime_error("phone delete " + AFamily + ": " + error);
}

std::string outlookContactId(SyncHarness& AHarness, const std::string& ASurname) {
  std::string found;
  forEachOutlookItem(AHarness, "Contacts", [&](const TJson& item) {
    // Surnames are compared exactly, in every top-level Contacts folder of every store, and the
    // last match wins.
    if (jsonStr(item["props"], "PR_SURNAME") == ASurname) found = jsonStr(item, "entryid");
  });
  return found;
}

void outlookAdd(SyncHarness& AHarness, const std::string& AGiven, const std::string& ASurname,
                const std::string& AMobile) {
  auto conn = AHarness.connect();
  // Created in the default contacts folder whatever folder outlookContacts was asked about.
  // Nothing is stored until saveChanges.
  mapi::Message m = conn->getDefaultFolder(stContact).mapi_folder.createMessage("IPM.Contact");
  m.setString(mapi::PR_GIVEN_NAME, AGiven);
  m.setString(mapi::PR_SURNAME, ASurname);
  m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, AMobile);
  m.saveChanges();
}

void outlookEditMobile(SyncHarness& AHarness, const std::string& ASurname, const std::string& AMobile) {
  const std::string id = outlookContactId(AHarness, ASurname);
  if (id.empty()) throw std::runtime_error("no store contact " + ASurname);
  auto conn = AHarness.connect();
  // The entry id found by the export is decoded from hex and opened through the default message
  // store.
  mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(id));
  m.setString(mapi::PR_MOBILE_TELEPHONE_NUMBER, AMobile);
  m.saveChanges();
}

void outlookDelete(SyncHarness& AHarness, const std::string& ASurname) {
  const std::string id = outlookContactId(AHarness, ASurname);
  if (id.empty()) throw std::runtime_error("no store contact " + ASurname);
  auto conn = AHarness.connect();
  // Removed straight from the default contacts folder by its entry id; there is no save step.
  conn->getDefaultFolder(stContact).mapi_folder.deleteMessage(mapi::fromHex(id));
}

TJson contactItem(const std::string& AGiven, const std::string& ASurname, const std::string& AMobile,
                  const std::string& ACategory) {
  TJson props{{"PR_GIVEN_NAME", AGiven}, {"PR_SURNAME", ASurname}, {"PR_MOBILE_TELEPHONE_NUMBER", AMobile}};
  // The category goes in only when one is given, as a one-element list.
  if (!ACategory.empty()) props["NPR_CATEGORIES"] = TJson::array({ACategory});
  return {{"class", "IPM.Contact"}, {"props", props}};
}

std::vector<LinkRow> links(SyncHarness& AHarness, TSyncType AKind) {
  std::vector<LinkRow> out;
  const std::string file = AHarness.dataFolder() + "/sync.dat";
  sqlite3* db = nullptr;
  // Opened read-only, so a missing file is not created. On failure, the handle that
  // sqlite3_open_v2 may still have allocated is closed before the empty list is returned.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;  // no run has written a link yet
  }
  sqlite3_stmt* st = nullptr;
  // A failed prepare, such as on a database without tb_sync, raises with SQLite's message instead
  // of returning an empty list.
  if (sqlite3_prepare_v2(db, "SELECT outlook_entryid, android_itemid FROM tb_sync WHERE _item_type = ?", -1, &st,
                         nullptr) != SQLITE_OK) {
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("link database: " + error);
  }
  // The kind is matched by its integer value in _item_type.
  sqlite3_bind_int(st, 1, static_cast<int>(AKind));
  auto text = [&](int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    // A NULL column reads as an empty string.
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back({text(0), text(1)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::string contactLinkProblems(SyncHarness& AHarness) {
  std::map<std::string, int> outlook, phone;
  // Each map counts the links that reach a record. Store ids are upper-cased on both sides of the
  // lookup, so the case of the hex does not matter.
  forEachOutlookItem(AHarness, "Contacts", [&](const TJson& item) { outlook[upper(jsonStr(item, "entryid"))] = 0; });
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    for (const auto& [id, rec] : m.store(Kind::Contact).records)
      if (jsonInt(rec.master, "deleted") == 0) phone[std::to_string(id)] = 0;
  });
  std::string problems;
  for (const LinkRow& l : links(AHarness, stContact)) {
    auto o = outlook.find(upper(l.outlookEntryId));
    auto p = phone.find(l.androidItemId);
    // Each side of a link is checked on its own: a link whose store id matches nothing still
    // counts toward its phone record.
    if (o == outlook.end()) problems += "link to missing store contact " + l.outlookEntryId + "\n";
    else ++o->second;
    if (p == phone.end()) problems += "link to missing phone contact " + l.androidItemId + "\n";
    else ++p->second;
  }
  for (const auto& [id, n] : outlook)
    if (n != 1) problems += "store contact " + id + " linked " + std::to_string(n) + " times\n";
  for (const auto& [id, n] : phone)
    if (n != 1) problems += "phone contact " + id + " linked " + std::to_string(n) + " times\n";
  return problems;
}

}  // namespace syncharness
