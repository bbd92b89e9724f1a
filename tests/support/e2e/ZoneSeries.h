#pragma once
// Series that another program leaves in the store in a zone's clock (its
// time-zone structure), and the checks of whole runs over them: each side's
// copies by location, the times Outlook holds, and runs that plan nothing.

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e/E2eFixture.h"
#include "platform/mapi/RecurrencePattern.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace e2e {

// A series as another program leaves it in the store: its first occurrence
// at local in the structure's clock, an hour long, daily unless a pattern is
// given, ending after count occurrences unless the pattern ends it otherwise;
// the occurrences the given number of days after the first cancelled, or
// changed (another subject, and an hour later unless it stays).
struct Series {
  std::string what;
  std::string tz;
  mapi::WallTime local;
  int count;
  std::vector<int> cancelled, changed;
  bool changedStays = false;
  int minutes = 60;
  std::function<void(mapi::PatternValues&)> pattern = nullptr;
  std::optional<mapi::WallTime> until = std::nullopt;  // an end date instead of the count
};

inline TJson storeItem(const Series& c) {
  mapi::RecurrenceModel m;
  mapi::PatternValues& v = m.values;
  v.RecurrenceType = mapi::rtDaily;
  v.Interval = 1;
  v.StartDate = c.local.datePart();
  v.StartTime = c.local.timeOfDay();
  v.Duration = c.minutes;
  v.RecurrenceEndType = mapi::etAfterCount;
  v.OccurrenceCount = c.count;
  if (c.until) {
    v.RecurrenceEndType = mapi::etByDate;
    v.EndDate = *c.until;
  }
  if (c.pattern) c.pattern(v);
  for (int i : c.cancelled) m.exceptions.Add(c.local.addDays(i)).setDeleted(true);
  for (int i : c.changed) {
    const mapi::WallTime at = c.local.addDays(i).addMinutes(c.changedStays ? 0 : 60);
    mapi::RecurrenceException& e = m.exceptions.Add(c.local.addDays(i));
    e.setDescription("Changed");
    e.setStartDate(at);
    e.setEndDate(at.addMinutes(c.minutes));
  }
  const mapi::WallTime start = mapi::TimeZoneStructZone(mapi::TimeZoneStruct::parse(c.tz)).toUtc(c.local);
  auto time = [](mapi::WallTime t) { return TJson{{"time", mapi::DateTime{t.fileTime()}.toIso()}}; };
  auto hex = [](const std::string& b) { return TJson{{"hex", mapi::toHex(b)}}; };
  TJson p = {{"PR_SUBJECT", "Series"}, {"NPR_APPT_LOCATION", c.what}, {"PR_LOCATION", c.what},
             {"NPR_APPT_BUSYSTATUS", 2}, {"NPR_APPT_ALLDAYEVENT", false}, {"NPR_TIMEZONESTRUCT", hex(c.tz)},
             {"NPR_APPT_DURATION", c.minutes}, {"PR_ICON_INDEX", 1025}, {"NPR_APPT_ISRECURRING", true},
             {"NPR_APPT_RECURRENCETYPE", m.recurrenceTypeProperty()}, {"NPR_APPT_RECUR", hex(m.toBlob(false))}};
  for (const char* k : {"NPR_APPT_STARTDATE", "PR_START_DATE", "NPR_COMMON_START", "NPR_CLIPSTART"}) p[k] = time(start);
  for (const char* k : {"NPR_APPT_ENDDATE", "PR_END_DATE", "NPR_COMMON_END", "NPR_CLIPEND"})
    p[k] = time(start.addMinutes(c.minutes));
  return {{"class", "IPM.Appointment"}, {"props", p}};
}

// What a user sees move: the pattern's and every exception's clock times.
inline TJson heldTimes(mapi::Message& item) {
  mapi::RecurrencePattern p(item);
  const mapi::PatternValues& v = p.values();
  TJson out = {{"start", (v.StartDate + v.StartTime).text()}, {"minutes", v.Duration}, {"exceptions", TJson::array()}};
  for (int i = 0; i < p.Exceptions().Count(); ++i) {
    const mapi::RecurrenceException& e = p.Exceptions().Item(i);
    out["exceptions"].push_back({{"original", e.OriginalStartDate().text()},
                                 {"start", (e.StartDate() + e.StartTime()).text()},
                                 {"end", (e.EndDate() + e.EndTime()).text()},
                                 {"deleted", e.Deleted()}});
  }
  return out;
}

class ZoneSeriesBase : public E2eTest {
 protected:
  // The store's calendar items as exported, each by its location.
  std::map<std::string, TJson> outlookExport() {
    std::map<std::string, TJson> out;
    auto conn = h->connect();
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == "Calendar" && f.contains("items"))
          for (const TJson& item : f["items"])
            out[conn->DefaultMsgStore()
                    .mapi_msgstore.openMessage(mapi::fromHex(jsonStr(item, "entryid")))
                    .getString(mapi::NPR_APPT_LOCATION)] = item;
    return out;
  }
  // The store's items, each by its location.
  std::map<std::string, std::string> outlookEntries() {
    std::map<std::string, std::string> out;
    for (const auto& [location, item] : outlookExport()) out[location] = jsonStr(item, "entryid");
    return out;
  }
  // Each series' held times, by its location.
  std::map<std::string, TJson> outlookTimes() {
    std::map<std::string, TJson> out;
    auto conn = h->connect();
    for (const auto& [location, entry] : outlookEntries()) {
      mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(entry));
      out[location] = heldTimes(m);
    }
    return out;
  }
  // The phone's records ({"master","slaves"}) by location.
  std::map<std::string, TJson> phoneRecords() {
    std::map<std::string, TJson> out;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& store = m.store(Kind::Calendar);
      for (const auto& [id, rec] : store.records) {
        TJson r{{"id", id}, {"master", rec.master.parse()}, {"slaves", TJson::array()}};
        for (int64_t row : rec.rows) r["slaves"].push_back(store.rows.at(row).values.parse());
        out[jsonStr(r["master"], "eventLocation")] = r;
      }
    });
    return out;
  }
  // A fresh harness whose store holds the one series, synced once: its phone
  // copy comes from the store (in mode 2 a first run in mode 1 makes it: that
  // mode deletes what the phone lacks).
  void firstRunOf(const Series& c, int mode) {
    h.reset();
    h = std::make_unique<SyncHarness>();
    h->seedStore(syncharness::storeItemsDescription(stCalendar, {storeItem(c)}));
    h->enable(stCalendar, mode == 2 ? 1 : mode);
    expectClean(sync(), "first run");
  }
  // Two more runs in the mode: neither plans anything or fails.
  void expectSettled(int mode) {
    h->enable(stCalendar, mode);
    for (int run = 2; run <= 3; ++run) {
      const auto r = sync();
      EXPECT_FALSE(r.reviewed) << "run " << run << " planned work";
      expectClean(r, "run " + std::to_string(run));
    }
  }
  void expectClean(const syncharness::RunResult& r, const std::string& when) {
    EXPECT_TRUE(failedOperations(r).empty()) << when << ": " << testing::PrintToString(failedOperations(r))
                                             << errors();
  }
};

}  // namespace e2e
