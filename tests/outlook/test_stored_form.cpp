// The stored form of a phone record, per kind, over generated records as the
// phone holds them, in several PC zones: the form's fingerprint equals that
// of what the store reads back after the record (and after the form itself)
// is written through the real adapter, the form of what the store reads back
// is that record itself, and the form of a form changes nothing.
//
// The seed is fixed; TARVIO_TEST_SEED picks another and
// TARVIO_TEST_ITERATIONS gives a longer run. A failure names the seed.

#include <cstdlib>
#include <map>
#include <random>

#include "support/outlook/OutlookKindFixture.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"

namespace {

using namespace outlooktest;

uint32_t testSeed() {
  const char* s = std::getenv("TARVIO_TEST_SEED");
  return s && *s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20261214u;
}

int testIterations(int fallback) {
  const char* s = std::getenv("TARVIO_TEST_ITERATIONS");
  const int n = s && *s ? std::atoi(s) : 0;
  return n > 0 ? n : fallback;
}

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

INSTANTIATE_TEST_SUITE_P(Zones, StoredForm,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Asia/Kolkata"), ZoneTestName());

}  // namespace
