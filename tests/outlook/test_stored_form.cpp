// The stored form of a phone record, per kind, over generated records as the
// phone holds them, in several PC zones: the form's fingerprint equals that
// of what the store reads back after the record (and after the form itself)
// is written through the real adapter, the form of what the store reads back
// is that record itself, and the form of a form changes nothing. Task and
// note items whose lists another program made read as their own form too.
//
// The seed is fixed; TARVIO_TEST_SEED picks another and
// TARVIO_TEST_ITERATIONS gives a longer run. A failure names the seed.

#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "support/TestSupport.h"
#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"

namespace {

using namespace outlooktest;

uint32_t testSeed() { return testsupport::testSeedOr(20261214u); }
int testIterations(int fallback) { return testsupport::testIterationsOr(fallback); }

// Compared without regard to key order.
nlohmann::json unordered(const TJson& v) { return nlohmann::json::parse(v.dump()); }

template <class E>
std::string fingerprint(const TJson& values) {
  return TEntityCustom::createFromDocument<E>(TJson{{"Values", values}})->Hash();
}

class StoredForm : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {
 protected:
  template <class Adapter, class Entity>
  void checkKind(TJson (*gen)(std::mt19937&), uint32_t seed, int count);
};

template <class Adapter, class Entity>
void StoredForm::checkKind(TJson (*gen)(std::mt19937&), uint32_t seed, int count) {
  auto formerOwned = make<Adapter>();
  const Adapter& former = *formerOwned;
  std::mt19937 rng(seed);
  std::vector<TJson> records, forms;
  std::map<std::string, std::pair<size_t, bool>> written;  // entry id -> record, written as its form
  for (int i = 0; i < count; ++i) {
    TJson r = gen(rng);
    TJson f = r;
    former.storedForm(f);
    TJson again = f;
    former.storedForm(again);
    EXPECT_EQ(unordered(again), unordered(f)) << "the form of a form differs\n" << r.dump();
    records.push_back(r);
    forms.push_back(f);
    for (bool asForm : {false, true}) {
      const TJson& w = asForm ? f : r;
      const std::string id = add<Adapter>(w["master"], w["slaves"]);
      EXPECT_FALSE(id.empty()) << "not written: " << w.dump();
      if (!id.empty()) written[id] = {records.size() - 1, asForm};
    }
  }
  auto reader = make<Adapter>();
  reader->loadAll();
  size_t seen = 0;
  for (TSyncEntityCustom* e : reader->Entities()) {
    auto hit = written.find(e->SyncIdOutlook().entryid);
    if (hit == written.end()) continue;
    ++seen;
    const auto [index, asForm] = hit->second;
    const TJson read = plainValues(e->Values());
    SCOPED_TRACE(std::string("record ") + records[index].dump() + "\nform " + forms[index].dump() + "\nread " +
                 read.dump() + (asForm ? "\n(the form written)" : ""));
    EXPECT_EQ(fingerprint<Entity>(forms[index]), e->Hash());
    TJson again = read;
    former.storedForm(again);
    EXPECT_EQ(unordered(again), unordered(read));
  }
  EXPECT_EQ(seen, written.size());
}

TEST_P(StoredForm, CalendarEventsOnAnAccountWithChangedOccurrences) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookCalendar, TSyncEntityCalendar>(syncharness::genPhoneCalendar, testSeed(),
                                                              testIterations(40));
}

TEST_P(StoredForm, CalendarEventsOnAGoogleAccount) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  prefs->set(PREF_CALENDAR_ACCOUNT, syncharness::CALENDAR_ACCOUNT_GOOGLE);
  checkKind<TSyncAdapterOutlookCalendar, TSyncEntityCalendar>(syncharness::genPhoneCalendar, testSeed() + 1,
                                                              testIterations(20));
}

TEST_P(StoredForm, Tasks) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookTask, TSyncEntityTask>(syncharness::genPhoneTask, testSeed(), testIterations(30));
}

TEST_P(StoredForm, Notes) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  checkKind<TSyncAdapterOutlookNote, TSyncEntityNote>(syncharness::genPhoneNote, testSeed(), testIterations(20));
}

// Lists of items made outside the program read as their own stored form, so
// such an item settles as it stands: categories (names differing only in
// case, repeated, blank, holding a line break) read each name once, and
// companies holding line breaks read one per line.
class StoreLists : public OutlookKindTest {
 protected:
  // The item's values read back after AEdit, checked to be their own form.
  template <class Adapter>
  TJson readAfter(const std::function<void(mapi::Message&)>& AEdit) {
    const std::string id = add<Adapter>({{"title", "Plans"}});
    EXPECT_FALSE(id.empty());
    mapi::Message item = open(id);
    AEdit(item);
    item.saveChanges(mapi::FORCE_SAVE);
    const TJson read = load<Adapter>(id);
    TJson again = read;
    make<Adapter>()->storedForm(again);
    EXPECT_EQ(again, read);
    return read;
  }
  template <class Adapter>
  void checkCategories(const std::vector<std::string>& AStored, const std::vector<std::string>& ARead) {
    const TJson read = readAfter<Adapter>([&](mapi::Message& m) { m.setStrings(mapi::NPR_CATEGORIES, AStored); });
    TJson expected = TJson::array();
    for (const std::string& name : ARead) expected.push_back({{"title", name}});
    EXPECT_EQ(read["slaves"], expected);
  }
};

TEST_F(StoreLists, CompaniesHoldingLineBreaksReadOnePerLine) {
  const TJson read = readAfter<TSyncAdapterOutlookTask>([](mapi::Message& m) {
    m.setStrings(mapi::NPR_COMMON_COMPANIES, {" Acme\nGlobex", "Initech\rHooli", ""});
  });
  EXPECT_EQ(read["master"]["company"], "Acme\r\nGlobex\r\nInitech\r\nHooli");
}

TEST_F(StoreLists, CategoriesReadOnceEach) {
  const struct {
    std::vector<std::string> stored, read;
  } cases[] = {
      {{"Work", "work"}, {"Work"}},
      {{"Work", "Work"}, {"Work"}},
      {{"Home", "Work", "home"}, {"Home", "Work"}},
      {{"", "Work", " "}, {"Work", " "}},
      {{" ", ""}, {}},
      {{"Errands\nShop", "errands", "SHOP"}, {"Errands", "Shop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    checkCategories<TSyncAdapterOutlookTask>(c.stored, c.read);
    checkCategories<TSyncAdapterOutlookNote>(c.stored, c.read);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, StoredForm,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Asia/Kolkata"), ZoneTestName());

}  // namespace
