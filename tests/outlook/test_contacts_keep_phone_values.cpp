// An update of a phone contact from an Outlook item changes on the phone only
// what the Outlook user changed. Seeded phone records are written through the
// contacts adapter, read back, one value of the read-back is edited as an
// Outlook user would, and the update the compare builds toward the phone is
// applied to the phone's record as the phone applies it (a row replaced
// whole). Every value of the record but the edited one stays as the phone
// held it: phonetic names, neighbourhoods, an e-mail's type and label, the
// columns Outlook has no place for, rows without a slot. What the phone
// derives from the edited row's values (its formatted address, a number's
// normalized form) is not sent: the phone derives it anew.

#include <random>

#include "support/outlook/OutlookAdapterFixture.h"
#include "sync/uSyncEntityContact.h"
#include "tools/sync-harness/PhoneRecordGen.h"

namespace {

using namespace outlooktest;

// One edit an Outlook user makes: the reader's row it lands in and its column.
struct TStoreEdit {
  std::string_view mimetype;
  const char* type;  // "data2" the row must hold; nullptr: any
  const char* column;
  const char* value;
  // Columns of the Outlook row that follow from the edited one.
  std::vector<std::string> derived;
};

const TStoreEdit EDITS[] = {
    {MT_NAME, nullptr, "data2", "Zed", {"data1"}},
    {MT_ORGANIZATION, nullptr, "data4", "Chief", {}},
    {MT_POSTAL, nullptr, "data7", "Paris", {}},
    {MT_EMAIL, nullptr, "data1", "new@example.org", {"data3"}},
    {MT_PHONE, "2", "data1", "0999 1", {}},
    {MT_NICKNAME, nullptr, "data1", "Nick", {}},
    {MT_WEBSITE, nullptr, "data1", "http://new.example", {}},
    {MT_NOTE, nullptr, "data1", "new note\nsecond line", {}},
};

// A row with its key order left out (it carries no meaning).
nlohmann::json plain(const TJson& row) { return nlohmann::json::parse(row.dump()); }

bool matches(const TJson& row, const TStoreEdit& e) {
  return jsonStr(row, "mimetype") == e.mimetype && (!e.type || jsonStr(row, "data2") == e.type);
}

// Gives the phone's ids to a generated record: the master 7, its rows 100 on.
TJson withIds(TJson values) {
  values["master"]["_id"] = 7;
  int64_t id = 100;
  for (TJson& row : values["slaves"]) row["_id"] = id++;
  return values;
}

// The phone's record after an update, as the phone applies one: a changed
// row replaced whole (less the engine's keys), a new row added, a removed
// row gone.
TJson applied(TJson values, const TJson& update) {
  TJson& rows = values["slaves"];
  for (const TJson& u : update["slaves"]) {
    const int code = jsonInt(u, "slave_operation");
    TJson row = u;
    for (const char* k : {"slave_operation", "hash", "hashtype", "processed"}) row.erase(k);
    auto at = std::find_if(rows.begin(), rows.end(), [&](const TJson& r) { return r["_id"] == u["_id"]; });
    if (code == 1) rows.push_back(row);
    else if (code == 2 && at != rows.end()) *at = row;
    else if (code == 3 && at != rows.end()) rows.erase(at);
  }
  return values;
}

class ContactKeepPhoneValues : public OutlookAdapterTest {};

TEST_F(ContactKeepPhoneValues, AnOutlookEditChangesOnlyTheEditedValueOnThePhone) {
  seed(R"({"stores":[{"default":true,"folders":[{"name":"Contacts","items":[]}]}]})");
  std::mt19937 rng(44);
  const int records = 200;
  std::vector<TJson> phone;
  auto writer = contacts();
  for (int i = 0; i < records; ++i) {
    phone.push_back(withIds(syncharness::genPhoneContact(rng)));
    auto entity = TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", phone.back()}});
    auto op = entity->genAdd();
    op->setSyncIdAndroid(phoneId(std::to_string(i)));
    writer->operationAdd(std::move(op));
  }
  writer->commitAdd();

  auto reader = contacts();
  reader->loadAll();
  int edited = 0;
  for (TSyncEntityCustom* read : reader->Entities()) {
    const size_t i = std::stoul(read->SyncIdAndroid().itemid);
    const TJson& raw = phone[i];
    TJson form = raw;
    contactStoredForm(form);
    auto P = TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", form}});

    // With no edit nothing is planned.
    ASSERT_EQ(P->Hash(), read->Hash()) << raw.dump();

    TJson values = {{"master", TJson::object()}, {"slaves", read->Values()["slaves"]}};
    const TStoreEdit* edit = nullptr;
    for (size_t k = 0; k < std::size(EDITS) && !edit; ++k) {
      const TStoreEdit& e = EDITS[(i + k) % std::size(EDITS)];
      for (TJson& row : values["slaves"])
        if (matches(row, e) && jsonStr(row, e.column) != e.value) {
          row[e.column] = e.value;
          edit = &e;
          break;
        }
    }
    if (!edit) continue;
    ++edited;
    auto O = TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", values}});
    auto op = P->genUpdateCompare(*O);
    ASSERT_TRUE(op) << raw.dump();
    contactKeepPhoneValues(op->Values(), P->Values());

    // The phone row the edited value came from: the form's row of that place.
    int64_t target = -1;
    // Both list their rows in the reader's order: the first of the kind.
    for (const TJson& row : P->Values()["slaves"])
      if (target < 0 && matches(row, *edit)) target = jsonInt64(row, "_id");
    const TJson after = applied(raw, op->Values());
    SCOPED_TRACE("phone: " + raw.dump() + "\nupdate: " + op->Values().dump());
    ASSERT_EQ(after["slaves"].size(), raw["slaves"].size());
    for (size_t r = 0; r < raw["slaves"].size(); ++r) {
      const TJson& before = raw["slaves"][r];
      const TJson& now = after["slaves"][r];
      if (jsonInt64(before, "_id") != target) {
        EXPECT_EQ(plain(now), plain(before));
        continue;
      }
      EXPECT_EQ(jsonStr(now, edit->column), edit->value);
      TJson a = now, b = before;
      a.erase(edit->column);
      b.erase(edit->column);
      for (const std::string& d : edit->derived) {
        a.erase(d);
        b.erase(d);
      }
      // What the phone derives from the row's values is left for it to derive
      // from the new ones (the phone applying the update fills it in).
      for (std::string_view d : contactDerivedColumns(jsonStr(before, "mimetype"))) {
        EXPECT_FALSE(now.contains(d)) << d;
        b.erase(d);
      }
      EXPECT_EQ(plain(a), plain(b));
    }
  }
  EXPECT_GT(edited, records / 2);
}

}  // namespace
