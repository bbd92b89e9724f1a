// Calendar after an upgrade: this release runs over what 555432a and 6d1042c
// left behind (tests/e2e/fixtures/upgrade/calendar, made in Europe/Berlin
// over seed/*.json). The store holds daily series with a cancelled
// occurrence: one in the PC's zone, one kept in New York's structure (with a
// changed occurrence too) and one in Sydney's, the cancelled occurrences on
// the other side of a clock change; the phone made a timed and an all-day
// series with a cancelled occurrence each. The phone holds the occurrences
// of the series from abroad as those releases named them.

#include <map>

#include "platform/mapi/RecurrencePattern.h"
#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "support/e2e/UpgradeFixture.h"

namespace e2e {
namespace {

class UpgradeCalendarE2e : public E2eTest {
 protected:
  // Every appointment of the store, by location: all its properties, and
  // its pattern's and exceptions' clock times.
  std::map<std::string, TJson> storeItems() {
    std::map<std::string, TJson> out;
    auto conn = h->connect();
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s.value("folders", TJson::array()))
        if (jsonStr(f, "name") == "Calendar")
          for (const TJson& item : f.value("items", TJson::array())) {
            mapi::Message m =
                conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(item, "entryid")));
            mapi::RecurrencePattern p(m);
            TJson held = {{"start", (p.values().StartDate + p.values().StartTime).text()},
                          {"minutes", p.values().Duration}};
            for (int i = 0; i < p.Exceptions().Count(); ++i) {
              const mapi::RecurrenceException& e = p.Exceptions().Item(i);
              held["exceptions"].push_back({e.OriginalStartDate().text(), (e.StartDate() + e.StartTime()).text(),
                                            e.Deleted(), e.Description()});
            }
            out[m.getString(mapi::NPR_APPT_LOCATION)] = {{"props", item["props"]}, {"held", held}};
          }
    return out;
  }
  // Every live phone event, by its id: master and rows.
  std::map<int64_t, TJson> phoneRecords() {
    std::map<int64_t, TJson> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& s = m.store(Kind::Calendar);
      for (const auto& [id, rec] : s.records) {
        const TJson master = rec.master.parse();
        if (jsonInt(master, "deleted") != 0) continue;
        TJson r{{"master", master}, {"slaves", TJson::array()}};
        for (int64_t row : rec.rows) r["slaves"].push_back(s.rows.at(row).values.parse());
        out[id] = nlohmann::json::parse(r.dump());
      }
    });
    return out;
  }
};

// In every mode, two runs from each fixture: neither plans anything, so no
// Outlook item and no phone event changes, none is lost or made twice, and
// no run fails.
TEST_F(UpgradeCalendarE2e, TwoRunsFromWhatEarlierReleasesLeftPlanNothing) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  for (const char* fixture : {"calendar/555432a-settled", "calendar/6d1042c-once", "calendar/6d1042c-mode1-once"}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(fixture) + ", mode " + std::to_string(mode));
      h.reset();
      h = std::make_unique<SyncHarness>();
      loadUpgradeFixture(*h, fixture);
      const auto storeBefore = storeItems();
      const auto phoneBefore = phoneRecords();
      ASSERT_GE(storeBefore.size(), 3u);
      h->enable(stCalendar, mode);
      for (int run = 1; run <= 2; ++run) {
        const auto r = sync();
        EXPECT_FALSE(r.reviewed) << "run " << run << " planned work\n" << errors();
      }
      EXPECT_EQ(storeItems(), storeBefore);
      EXPECT_EQ(phoneRecords(), phoneBefore);
    }
  }
}

}  // namespace
}  // namespace e2e
