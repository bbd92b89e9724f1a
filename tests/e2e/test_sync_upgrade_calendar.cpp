// Calendar after an upgrade: this release runs over what earlier releases
// left behind (tests/e2e/fixtures/upgrade/calendar, made over seed/*.json).
// From 555432a and 6d1042c, made in Europe/Berlin: the store holds daily
// series with a cancelled occurrence: one in the PC's zone, one kept in New
// York's structure (with a changed occurrence too) and one in Sydney's, the
// cancelled occurrences on the other side of a clock change; the phone made a
// timed and an all-day series with a cancelled occurrence each. The phone
// holds the occurrences of the series from abroad as those releases named
// them. From b9a57b3 and 4270532, made in America/New_York: series kept in
// zones whose date differs from New York's at their time, as those releases
// gave them to the phone.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "base/LocalZone.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "support/e2e/UpgradeFixture.h"
#include "support/outlook/OutlookKindFixture.h"
#include "tools/phone-sim/SeriesExpansion.h"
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
  // The id of the live phone event at this location.
  int64_t phoneEventId(const std::string& location) {
    for (const auto& [id, r] : phoneRecords())
      if (jsonStr(r["master"], "eventLocation") == location) return id;
    ADD_FAILURE() << "no phone event at " << location;
    return 0;
  }
  // Each Outlook item of ABefore that is gone or differs in any property (the
  // recurrence blob byte for byte, the modification time included): its
  // location, the properties that differ with both values, and its
  // pattern's and exceptions' times where they moved.
  // AEdited: an item a user edited, left out of the comparison.
  std::vector<std::string> storeChanges(const std::map<std::string, TJson>& ABefore, const std::string& AEdited = "") {
    auto now = storeItems();
    now.erase(AEdited);
    std::vector<std::string> out;
    for (const auto& [location, before] : ABefore) {
      const auto it = now.find(location);
      if (it == now.end()) {
        out.push_back(location + ": gone");
        continue;
      }
      const TJson& was = before["props"];
      const TJson& is = it->second["props"];
      std::set<std::string> keys;
      for (const auto& [k, v] : was.items()) keys.insert(k);
      for (const auto& [k, v] : is.items()) keys.insert(k);
      // A blob's bytes are left out: its meaning shows in the held times.
      auto text = [](const TJson& v) {
        return v.dump().size() > 100 ? "(" + v.dump().substr(0, 40) + "...)" : v.dump();
      };
      for (const std::string& k : keys)
        if (was.value(k, TJson()) != is.value(k, TJson()))
          out.push_back(location + ": " + k + " " + text(was.value(k, TJson())) + " -> " + text(is.value(k, TJson())));
      if (before["held"] != it->second["held"])
        out.push_back(location + ": held " + before["held"].dump() + " -> " + it->second["held"].dump());
    }
    if (now.size() != ABefore.size()) out.push_back("items: " + std::to_string(now.size()));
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

// 4270532 gave the phone series Outlook keeps in another zone's clock with
// that zone's days and the first occurrence's instant, and named each changed
// and cancelled occurrence on the PC's date of Outlook's occurrence at the
// first occurrence's PC time. On a PC in New York, three of the series below
// fall a day earlier in every period, which the phone's rule can carry; three
// cannot be carried (monthly on the 1st, monthly on the last Monday, every
// second week on Sunday and Wednesday) and keep their own days on the phone.
struct AbroadSeries {
  const char* location;
  bool carried;
  TJson phoneDays;  // the phone's rule values after a run that writes the phone
  // Whether the phone shows, a day at most from each of Outlook's changed and
  // cancelled occurrences, an occurrence its row can name: not so for a
  // series the phone counts in other weeks than Outlook.
  bool rowsNameShown = true;
};

const std::vector<AbroadSeries>& abroadSeries() {
  static const std::vector<AbroadSeries> all = {
      {"Adelaide, weekly", true, {{"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", 1}}},
      {"Tokyo, twice weekly", true, {{"rrule_type", 1}, {"rrule_interval", 1}, {"rrule_dow", 2 | 8}}},
      {"Auckland, monthly on the 15th", true, {{"rrule_type", 2}, {"rrule_dom", 14}}},
      {"Auckland, monthly on the 1st", false, {{"rrule_type", 2}, {"rrule_dom", 1}}},
      {"Adelaide, monthly on the last Monday", false, {{"rrule_type", 3}, {"rrule_dow", 2}, {"rrule_wom", 5}}},
      {"Tokyo, every second week on Sunday and Wednesday",
       false,
       {{"rrule_type", 1}, {"rrule_interval", 2}, {"rrule_dow", 1 | 8}},
       false},
  };
  return all;
}

// A record's exception rows without their names: each one's status, title
// and, unless it cancels, its times; sorted.
std::vector<std::string> rowsWithoutNames(const TJson& ARecord) {
  std::vector<std::string> out;
  for (const TJson& row : ARecord["slaves"]) {
    if (jsonStr(row, "mimetype") != "exception") continue;
    std::string text = std::to_string(jsonInt(row, "eventStatus")) + " " + jsonStr(row, "title");
    if (jsonInt(row, "eventStatus") != 2)
      text += " " + std::to_string(jsonInt64(row, "dtstart")) + "-" + std::to_string(jsonInt64(row, "dtend"));
    out.push_back(text);
  }
  return sorted(out);
}

// The original instants of a record's exception rows that name no occurrence
// the phone's expansion of the record shows.
std::vector<std::string> rowsNamingNothing(const TJson& ARecord) {
  std::vector<std::string> strays;
  const int64_t threeYears = int64_t{3 * 366} * mapi::WallTime::kMsPerDay;
  phonesim::expandSeries(ARecord["master"], ARecord["slaves"], jsonInt64(ARecord["master"], "dtstart") + threeYears,
                         &strays);
  return strays;
}

// From what 4270532 left behind, in every mode: the first run changes no
// property of any Outlook item; in the modes that write the phone, the phone
// then shows the carried series where Outlook does, on the PC's days, and
// every changed and cancelled occurrence named as its expansion shows it; in
// "Phone to Outlook" the phone stays as it was. No event or row is lost or
// made twice, and the second run plans nothing.
TEST_F(UpgradeCalendarE2e, SeriesAbroadFrom4270532KeepOutlookAndReachThePhoneAsOutlookShowsThem) {
  testsupport::ScopedEnv tz("TZ", std::string("America/New_York"));
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    loadFixture("calendar/4270532-zones-settled");
    const auto storeBefore = storeItems();
    const auto phoneBefore = phoneRecords();
    ASSERT_EQ(storeBefore.size(), abroadSeries().size());
    ASSERT_EQ(phoneBefore.size(), abroadSeries().size());
    std::map<std::string, TJson> recordsBefore;
    for (const AbroadSeries& s : abroadSeries()) recordsBefore[s.location] = phoneEvent(s.location);
    h->enable(stCalendar, mode);

    const auto first = sync();
    EXPECT_EQ(failedOperations(first), std::vector<std::string>{});
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(storeChanges(storeBefore), std::vector<std::string>{}) << "after the first run";
    if (mode == 2) {
      EXPECT_FALSE(first.reviewed) << "run 1 planned work\n" << errors();
      EXPECT_EQ(phoneRecords(), phoneBefore);
    } else {
      for (const AbroadSeries& s : abroadSeries()) {
        SCOPED_TRACE(s.location);
        const TJson record = phoneEvent(s.location);
        for (const auto& [key, value] : s.phoneDays.items()) EXPECT_EQ(record["master"][key], value) << key;
        EXPECT_EQ(rowsWithoutNames(record), rowsWithoutNames(recordsBefore[s.location]));
        if (s.rowsNameShown) {
          EXPECT_EQ(rowsNamingNothing(record), std::vector<std::string>{}) << record.dump();
        }
      }
      EXPECT_EQ(strayNames(phoneRecords()), std::vector<std::string>{});
      for (const syncharness::ShownFinding& f : syncharness::calendarShownFindings(*h)) {
        const bool notCarried = std::any_of(abroadSeries().begin(), abroadSeries().end(), [&](const AbroadSeries& s) {
          return !s.carried && f.text.rfind(s.location, 0) == 0;
        });
        if (f.kind != syncharness::ShownFinding::Left || !notCarried) ADD_FAILURE() << f.text;
      }
    }

    const auto second = sync();
    EXPECT_FALSE(second.reviewed) << "the second run planned work\n" << errors();
    EXPECT_EQ(failedOperations(second), std::vector<std::string>{});
    EXPECT_EQ(storeChanges(storeBefore), std::vector<std::string>{}) << "after the second run";
    EXPECT_EQ(phoneRecords().size(), abroadSeries().size());
  }
}

// After the upgrade's first run, the phone's user retitles a series and moves
// one of its occurrences two hours on, as the phone shows the series (in
// "Phone to Outlook" still as 4270532 gave it): Outlook takes the title and
// moves the occurrence the phone's one stands for to the phone's new instant;
// no other time of the series and no other item changes, the edit stays on
// the phone, and the next run plans nothing.
TEST_F(UpgradeCalendarE2e, APhoneEditAfterTheUpgradeFrom4270532Lands) {
  testsupport::ScopedEnv tz("TZ", std::string("America/New_York"));
  struct Case {
    const char* location;
    std::string zone;           // the series' time-zone structure
    mapi::WallTime occurrence;  // the one moved, in the series' own clock
  };
  const Case cases[] = {
      {"Adelaide, weekly", outlooktest::zoneStruct(-570, -60, 4, 1, 3, 10, 1, 2),
       mapi::WallTime::fromCivil(2026, 4, 20, 9)},
      {"Auckland, monthly on the 1st", outlooktest::zoneStruct(-720, -60, 4, 1, 3, 9, 5, 2),
       mapi::WallTime::fromCivil(2026, 8, 1, 8)},
  };
  constexpr int64_t kHour = 3600000;
  for (int mode : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.location) + ", mode " + std::to_string(mode));
      loadFixture("calendar/4270532-zones-settled");
      auto storeBefore = storeItems();
      h->enable(stCalendar, mode);
      EXPECT_EQ(failedOperations(sync()), std::vector<std::string>{});
      const TJson itemBefore = storeBefore.at(c.location);
      storeBefore.erase(c.location);  // compared apart below

      // The phone's occurrence nearest Outlook's: the one the phone shows for it.
      const mapi::TimeZoneStructZone zone(mapi::TimeZoneStruct::parse(c.zone));
      const int64_t outlookAt = zone.toUtc(c.occurrence).unixMs();
      const int64_t id = phoneEventId(c.location);
      TJson record = phoneRecords().at(id);
      std::optional<int64_t> shown;
      for (const phonesim::ShownOccurrence& o :
           phonesim::expandSeries(record["master"], record["slaves"], outlookAt + 40 * mapi::WallTime::kMsPerDay))
        if (!o.changed && (!shown || std::abs(o.startMs - outlookAt) < std::abs(*shown - outlookAt))) shown = o.startMs;
      ASSERT_TRUE(shown.has_value()) << record.dump();
      ASSERT_LT(std::abs(*shown - outlookAt), 36 * kHour) << record.dump();
      const int64_t movedTo = *shown + 2 * kHour;
      TJson rows = record["slaves"];
      rows.push_back({{"mimetype", "exception"},
                      {"title", "Edited"},
                      {"eventLocation", c.location},
                      {"eventStatus", 0},
                      {"allDay", 0},
                      {"dtstart", movedTo},
                      {"dtend", movedTo + kHour},
                      {"availability", 0},
                      {"originalInstanceTime", *shown},
                      {"originalAllDay", 0}});
      h->phone().edit([&](phonesim::PhoneModel& m) {
        std::string error;
        EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"title", "Edited"}}, rows, &error)) << error;
      });

      const auto r = sync();
      EXPECT_TRUE(r.reviewed);
      EXPECT_EQ(failedOperations(r), std::vector<std::string>{});
      EXPECT_FALSE(sync().reviewed) << "the second run after the edit planned work\n" << errors();
      EXPECT_EQ(storeChanges(storeBefore, c.location), std::vector<std::string>{});
      const TJson item = storeItems().at(c.location);
      EXPECT_EQ(jsonStr(item["props"], "PR_SUBJECT"), "Edited");
      const TJson& was = itemBefore["held"];
      const TJson& is = item["held"];
      EXPECT_EQ(is["start"], was["start"]);
      EXPECT_EQ(is["minutes"], was["minutes"]);
      // Each exception's original date, start and whether it cancels: the
      // earlier ones as they were, and the moved occurrence.
      auto times = [](const TJson& AHeld) {
        std::vector<std::string> out;
        for (const TJson& e : AHeld.value("exceptions", TJson::array()))
          out.push_back(e[0].get<std::string>() + " " + e[1].get<std::string>() +
                        (e[2].get<bool>() ? " cancelled" : ""));
        return sorted(out);
      };
      std::vector<std::string> expected = times(was);
      expected.push_back(c.occurrence.text() + " " + zone.toLocal(mapi::WallTime::fromUnixMs(movedTo)).text());
      EXPECT_EQ(times(is), sorted(expected));

      const TJson after = phoneEvent(c.location);
      EXPECT_EQ(jsonStr(after["master"], "title"), "Edited");
      bool kept = false;
      for (const TJson& row : after["slaves"])
        kept = kept || (jsonInt(row, "eventStatus") == 0 && jsonInt64(row, "dtstart") == movedTo);
      EXPECT_TRUE(kept) << after.dump();
    }
  }
}

}  // namespace
}  // namespace e2e
