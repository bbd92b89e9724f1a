// Calendar after an upgrade: this release runs over what earlier releases
// left behind (tests/e2e/fixtures/upgrade/calendar, made over seed/*.json).
// From 555432a and 6d1042c, made in Europe/Berlin: the store holds daily
// series with a cancelled occurrence: one in the PC's zone, one kept in New
// York's structure (with a changed occurrence too) and one in Sydney's, the
// cancelled occurrences on the other side of a clock change; the phone made a
// timed and an all-day series with a cancelled occurrence each. The phone
// holds the occurrences of the series from abroad as those releases named
// them. From b9a57b3, made in America/New_York: series kept in zones whose
// date differs from New York's at their time, as that release gave them to
// the phone.

#include <map>

#include "base/LocalZone.h"
#include "platform/mapi/RecurrencePattern.h"
#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "support/e2e/UpgradeFixture.h"
#include "tools/sync-harness/PhoneView.h"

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
  // The live phone event whose master has this location: master and rows.
  TJson phoneEvent(const std::string& location) {
    for (const auto& [id, r] : phoneRecords())
      if (jsonStr(r["master"], "eventLocation") == location) return r;
    ADD_FAILURE() << "no phone event at " << location;
    return TJson::object();
  }
  // The titles of the live phone events, each with its count.
  std::map<std::string, int> phoneTitles() {
    std::map<std::string, int> out;
    for (const auto& [id, r] : phoneRecords()) ++out[jsonStr(r["master"], "title")];
    return out;
  }
  // A new harness with what an earlier release left behind.
  void loadFixture(const char* AFixture) {
    h.reset();
    h = std::make_unique<SyncHarness>();
    loadUpgradeFixture(*h, AFixture);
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

// The phone's records without what renaming their changed and cancelled
// occurrences changes: the rows' names and ids, the times of a cancelled one
// (which follow its name) and the phone's marks of the last write.
std::map<int64_t, TJson> withoutNames(std::map<int64_t, TJson> records) {
  for (auto& [id, r] : records) {
    r["master"].erase("master_operation");
    for (TJson& row : r["slaves"]) {
      for (const char* key : {"_id", "originalInstanceTime", "original_id", "original_sync_id"}) row.erase(key);
      if (jsonInt(row, "eventStatus") == 2) row.erase("dtstart"), row.erase("dtend");
    }
  }
  return records;
}

// The changed and cancelled occurrences of timed series that a phone
// expanding the series in the PC's zone does not show at the name's instant:
// every occurrence is at the first one's clock time.
std::vector<std::string> strayNames(const std::map<int64_t, TJson>& records) {
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  std::vector<std::string> out;
  for (const auto& [id, r] : records) {
    if (jsonInt(r["master"], "allDay") != 0) continue;
    const auto time = pc.toLocal(mapi::WallTime::fromUnixMs(jsonInt64(r["master"], "dtstart"))).timeOfDay();
    for (const TJson& row : r["slaves"])
      if (jsonStr(row, "mimetype") == "exception" &&
          pc.toLocal(mapi::WallTime::fromUnixMs(jsonAsInt64(row["originalInstanceTime"]))).timeOfDay() != time)
        out.push_back(jsonStr(r["master"], "eventLocation") + " " + row.dump());
  }
  return out;
}

// In every mode, two runs from each fixture: no Outlook item changes, no
// phone event is lost or made twice, no run fails and the second plans
// nothing. The first renames, in the modes that write the phone, the changed
// and cancelled occurrences those releases named by another zone's clock to
// the occurrences the phone shows; "Phone to Outlook" plans nothing.
TEST_F(UpgradeCalendarE2e, TwoRunsFromWhatEarlierReleasesLeftKeepOutlookAndSettle) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  for (const char* fixture : {"calendar/555432a-settled", "calendar/6d1042c-once", "calendar/6d1042c-mode1-once"}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(fixture) + ", mode " + std::to_string(mode));
      loadFixture(fixture);
      const auto storeBefore = storeItems();
      const auto phoneBefore = phoneRecords();
      ASSERT_GE(storeBefore.size(), 3u);
      h->enable(stCalendar, mode);
      const auto first = sync();
      EXPECT_EQ(failedOperations(first), std::vector<std::string>{});
      if (mode == 2) {
        EXPECT_FALSE(first.reviewed) << "run 1 planned work\n" << errors();
      }
      EXPECT_FALSE(sync().reviewed) << "run 2 planned work\n" << errors();
      EXPECT_EQ(storeItems(), storeBefore);
      const auto phone = phoneRecords();
      if (mode == 2) {
        EXPECT_EQ(phone, phoneBefore);
      } else {
        EXPECT_EQ(withoutNames(phone), withoutNames(phoneBefore));
        EXPECT_EQ(strayNames(phone), std::vector<std::string>{});
      }
    }
  }
}

// b9a57b3 gave the phone series Outlook keeps in another zone's clock with
// that zone's week days and day of the month, though on a PC in New York
// their occurrences fall a day earlier (a Monday 09:00 in Adelaide or Tokyo
// is a Sunday evening there, the 15th 08:00 in Auckland the 14th). From what
// it left behind, the first run in modes 0 and 1 gives the phone the PC's
// days; a Monday 17:00 in Los Angeles (Monday 20:00 in New
// York) keeps its record. Mode 2 leaves the phone as it is. No run changes
// Outlook, and the second plans nothing.
TEST_F(UpgradeCalendarE2e, SeriesOnAnotherDateAbroadReachThePhoneOnThePcsDays) {
  testsupport::ScopedEnv tz("TZ", std::string("America/New_York"));
  for (const char* fixture : {"calendar/b9a57b3-zones-settled", "calendar/b9a57b3-zones-mode1-once"}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(fixture) + ", mode " + std::to_string(mode));
      loadFixture(fixture);
      const auto storeBefore = storeItems();
      const auto phoneBefore = phoneRecords();
      const std::map<std::string, int> titles = {
          {"Weekly Adelaide", 1}, {"Weekly Los Angeles", 1}, {"Monthly Auckland", 1}, {"Twice weekly Tokyo", 1}};
      ASSERT_EQ(storeBefore.size(), 4u);
      ASSERT_EQ(phoneTitles(), titles);
      const TJson losAngelesBefore = phoneEvent("Los Angeles");
      h->enable(stCalendar, mode);

      const auto first = sync();
      EXPECT_EQ(failedOperations(first), std::vector<std::string>{});
      EXPECT_EQ(errors(), "");
      EXPECT_EQ(storeItems(), storeBefore);
      if (mode == 2) {
        EXPECT_EQ(phoneRecords(), phoneBefore);
      } else {
        EXPECT_EQ(jsonInt(phoneEvent("Adelaide")["master"], "rrule_dow"), 1);  // Sunday
        EXPECT_EQ(jsonInt(phoneEvent("Tokyo")["master"], "rrule_dow"), 2 | 8);  // Monday, Wednesday
        EXPECT_EQ(jsonInt(phoneEvent("Auckland")["master"], "rrule_dom"), 14);
        EXPECT_EQ(phoneEvent("Los Angeles"), losAngelesBefore);
        EXPECT_EQ(strayNames(phoneRecords()), std::vector<std::string>{});
        for (const syncharness::ShownFinding& f : syncharness::calendarShownFindings(*h)) ADD_FAILURE() << f.text;
      }

      const auto second = sync();
      EXPECT_FALSE(second.reviewed) << "the second run planned work\n" << errors();
      EXPECT_EQ(failedOperations(second), std::vector<std::string>{});
      EXPECT_EQ(storeItems(), storeBefore);
      EXPECT_EQ(phoneTitles(), titles);
    }
  }
}

}  // namespace
}  // namespace e2e
