// Contacts after an upgrade: this release runs over what 555432a and 6d1042c
// left behind (tests/e2e/fixtures/upgrade/contacts-*, made by running them
// over seed/contacts-*.json). Outlook holds an address as its full text only
// in each of its three places; those releases gave the phone an empty postal
// row for it. Beside them: a contact with a structured address, a number, an
// e-mail, categories, a birthday and a note; one made on the phone with a
// formatted address and a normalized number.

#include <map>

#include "support/e2e/E2eFixture.h"
#include "support/e2e/UpgradeFixture.h"

namespace e2e {
namespace {

// The addresses the seed holds as full text only: contact, address type, text.
struct TextOnlyAddress {
  const char* surname;
  const char* type;
  const char* exportKey;
  const char* text;
};
const TextOnlyAddress TEXT_ONLY[] = {
    {"Moe", "1", "Address:0x801A", "4 Mill Lane\r\nLeeds LS1 4AB"},
    {"Orr", "2", "Address:0x801B", "12 Harbour Road\r\nKingston"},
    {"Park", "3", "Address:0x801C", "PO Box 77, Oban"},
};
const char* const POSTAL = "vnd.android.cursor.item/postal-address_v2";

class UpgradeContactsE2e : public E2eTest {
 protected:
  // Every contact item of the store, by surname: all its properties.
  std::map<std::string, TJson> storeItems() {
    std::map<std::string, TJson> out;
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s.value("folders", TJson::array()))
        if (jsonStr(f, "name") == "Contacts")
          for (const TJson& item : f.value("items", TJson::array())) out[jsonStr(item["props"], "PR_SURNAME")] = item;
    return out;
  }
  // Every live phone contact, by its id: its rows in order.
  std::map<int64_t, std::vector<TJson>> phoneRecords() {
    std::map<int64_t, std::vector<TJson>> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Contact);
      for (const auto& [id, rec] : s.records) {
        if (jsonInt(rec.master.parse(), "deleted") != 0) continue;
        std::vector<TJson>& rows = out[id];
        for (int64_t row : rec.rows) rows.push_back(s.rows.at(row).values.parse());
      }
    });
    return out;
  }
  // The phone contact whose name row holds this family name.
  static int64_t phoneIdOf(const std::map<int64_t, std::vector<TJson>>& records, const std::string& surname) {
    for (const auto& [id, rows] : records)
      for (const TJson& r : rows)
        if (jsonStr(r, "mimetype") == "vnd.android.cursor.item/name" && jsonStr(r, "data3") == surname) return id;
    return -1;
  }
};

// In every mode, two runs from each fixture: no Outlook item changes (its
// full-text addresses stay), no record is lost or made twice, the second run
// plans nothing, and the phone changes only where "Outlook to Phone" fills
// the empty row of an address Outlook holds as its text.
TEST_F(UpgradeContactsE2e, TwoRunsFromWhatEarlierReleasesLeftChangeNoOutlookValue) {
  const char* const fixtures[] = {"contacts-555432a", "contacts-6d1042c-once", "contacts-6d1042c-settled",
                                  "contacts-6d1042c-mode1-twice"};
  for (const char* fixture : fixtures) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(fixture) + ", mode " + std::to_string(mode));
      h.reset();
      h = std::make_unique<SyncHarness>();
      loadUpgradeFixture(*h, fixture);
      const std::map<std::string, TJson> storeBefore = storeItems();
      std::map<int64_t, std::vector<TJson>> expected = phoneRecords();
      ASSERT_FALSE(storeBefore.empty());
      h->enable(stContact, mode);

      const bool planned = sync().reviewed;
      EXPECT_FALSE(sync().reviewed) << "the second run planned work\n" << errors();

      EXPECT_EQ(storeItems(), storeBefore);
      // "Outlook to Phone" gives the phone the text, in the row that was empty
      // (the last of its type, which the store would take).
      bool filled = false;
      for (const TextOnlyAddress& a : TEXT_ONLY) {
        auto item = storeBefore.find(a.surname);
        if (mode != 1 || item == storeBefore.end() || jsonStr(item->second["props"], a.exportKey) != a.text) continue;
        TJson* last = nullptr;
        for (TJson& r : expected[phoneIdOf(expected, a.surname)])
          if (jsonStr(r, "mimetype") == POSTAL && jsonStr(r, "data2") == a.type) last = &r;
        ASSERT_TRUE(last) << a.surname;
        TJson row = {{"mimetype", POSTAL}, {"data1", a.text}, {"data2", a.type}, {"data4", a.text}};
        for (const char* k : {"data3", "data5", "data6", "data7", "data8", "data9", "data10"}) row[k] = "";
        for (const char* k : {"_id", "slave_id_master"}) row[k] = (*last)[k];
        *last = row;
        filled = true;
      }
      auto plain = [](const std::vector<TJson>& rows) { return nlohmann::json::parse(TJson(rows).dump()); };
      const std::map<int64_t, std::vector<TJson>> after = phoneRecords();
      EXPECT_EQ(after.size(), expected.size());
      for (const auto& [id, rows] : expected) {
        ASSERT_TRUE(after.count(id)) << "phone contact " << id << " is gone";
        EXPECT_EQ(plain(after.at(id)), plain(rows)) << "phone contact " << id;
      }
      EXPECT_EQ(planned, filled) << errors();
    }
  }
}

}  // namespace
}  // namespace e2e
