// The stored form of phone contacts against the store itself: seeded records
// from the phone-record generator are written through the contacts adapter
// into the store stand-in and read back. What the compare sees of a phone
// record (its form) must fingerprint as the item the store reads back, and
// the form of what the store reads back is that read-back itself.

#include <random>
#include <set>

#include "support/outlook/OutlookAdapterFixture.h"
#include "support/outlook/OutlookKindFixture.h"
#include "sync/uSyncEntityContact.h"
#include "tools/sync-harness/PhoneRecordGen.h"

namespace {

using namespace outlooktest;

// Rows as texts, row order and key order left out (neither carries meaning).
std::multiset<std::string> rowSet(const TJson& AValues) {
  std::multiset<std::string> out;
  for (const TJson& r : AValues["slaves"]) out.insert(nlohmann::json::parse(r.dump()).dump());
  return out;
}

// Values of a loaded entity without the keys the fingerprint and the load add.
TJson readValues(const TSyncEntityCustom& AEntity) {
  TJson values = {{"master", TJson::object()}, {"slaves", AEntity.Values()["slaves"]}};
  for (TJson& r : values["slaves"]) {
    r.erase("hash");
    r.erase("hashtype");
  }
  return values;
}

class ContactFormProperty : public OutlookAdapterTest {};

TEST_F(ContactFormProperty, FormFingerprintsAsTheStoresReadBack) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[]}]}]})");
  for (const std::string zone : {"Europe/Berlin", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    ScopedPcZone pc(zone);
    std::mt19937 rng(39);
    const int records = 300;
    std::vector<TJson> phone;
    auto writer = contacts();
    for (int i = 0; i < records; ++i) {
      phone.push_back(syncharness::genPhoneContact(rng));
      auto entity = TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", phone.back()}});
      auto op = entity->genAdd();
      op->setSyncIdAndroid(phoneId(zone + "/" + std::to_string(i)));
      writer->operationAdd(std::move(op));
    }
    writer->commitAdd();
    for (int i = 0; i < records; ++i)
      EXPECT_TRUE(writer->OperationsAdd().Items(i)->isCommitted()) << phone[static_cast<size_t>(i)].dump();

    auto reader = contacts();
    reader->loadAll();
    int seen = 0;
    for (TSyncEntityCustom* read : reader->Entities()) {
      const std::string itemid = read->SyncIdAndroid().itemid;
      if (itemid.rfind(zone + "/", 0) != 0) continue;  // written under the other zone
      ++seen;
      const size_t i = std::stoul(itemid.substr(zone.size() + 1));
      TJson form = phone[i];
      contactStoredForm(form);
      auto formed = TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", form}});
      EXPECT_EQ(formed->Hash(), read->Hash()) << "phone: " << phone[i].dump() << "\nform: " << form.dump()
                                              << "\nread: " << readValues(*read).dump();
      const TJson back = readValues(*read);
      TJson again = back;
      contactStoredForm(again);
      EXPECT_EQ(rowSet(again), rowSet(back)) << back.dump();
    }
    EXPECT_EQ(seen, records);
  }
}

}  // namespace
