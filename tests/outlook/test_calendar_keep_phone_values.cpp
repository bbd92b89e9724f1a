// An Outlook edit of one value changes on the phone only what that value maps
// to. Generated phone records are held by the phone simulator, loaded through
// the phone's calendar adapter in stored form and written to the store as a
// first run writes them; then one property of the appointment is changed as
// its user would. The update the compare builds toward the phone (with the
// calendar's keepPhoneValues) goes to the simulator as the phone adapter
// sends it. Every value of the phone's record that the edit does not map to
// stays as the phone held it, and the record then settles: its stored form
// fingerprints as the appointment. Without an edit no update is planned, and
// every appointment read back is its own stored form.
//
// Apart from records written from the phone, appointments as any program
// may have stored them (CalendarStoreItems) read back as their own stored
// form too.
//
// The seed is fixed; TARVIO_TEST_SEED picks another and
// TARVIO_TEST_ITERATIONS gives a longer run. A failure names the seed.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "phone/uSyncAdapterAndroidCalendar.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/RecurrencePattern.h"
#include "support/TestSupport.h"
#include "support/outlook/OutlookKindFixture.h"
#include "sync/uSyncEntityCalendar.h"
#include "tools/phone-sim/PhoneModel.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"

namespace {

using namespace outlooktest;
using mapi::WallTime;
using phonesim::Kind;

uint32_t testSeed() { return testsupport::testSeedOr(20261215u); }
int testIterations(int fallback) { return testsupport::testIterationsOr(fallback); }

int between(std::mt19937& g, int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }

nlohmann::json unordered(const TJson& v) { return nlohmann::json::parse(v.dump()); }

mapi::DateTime storeTime(WallTime t) { return mapi::DateTime{t.fileTime()}; }

std::vector<TJson> rowsOf(const TJson& values, const char* mimetype) {
  std::vector<TJson> out;
  for (const TJson& r : jsonArr(values, "slaves"))
    if (jsonStr(r, "mimetype") == mimetype) out.push_back(r);
  return out;
}

// One change an Outlook user makes to an appointment, and what it maps to on
// the phone: master keys, keys of exception and reminder rows, and whether
// reminder rows may come or go.
struct Edit {
  const char* name;
  std::function<bool(const TJson& read)> applies;
  std::function<void(mapi::Message&, const TJson& read, std::mt19937&)> apply;
  std::set<std::string> master;
  std::set<std::string> exception;
  std::set<std::string> reminder;
  bool remindersComeOrGo = false;
};

bool recurring(const TJson& read) { return jsonInt(read["master"], "rrule_type") != -1; }

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      {"subject",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson&, std::mt19937&) { m.setString(mapi::PR_SUBJECT, "Edited in Outlook"); },
       {"title"},
       {"title"},
       {}},
      {"location",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson&, std::mt19937&) {
         m.setString(mapi::PR_LOCATION, "Hall 2");
         m.setString(mapi::NPR_APPT_LOCATION, "Hall 2");
       },
       {"eventLocation"},
       {"eventLocation"},
       {}},
      {"body with each line end",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson&, std::mt19937& g) {
         static const std::vector<std::string> bodies = {"Agenda\r\n1. budget\r\n", "one\ntwo", "lone\rCR", "",
                                                         "  padded  "};
         m.setMessageText(bodies[static_cast<size_t>(between(g, 0, 4))]);
       },
       {"description"},
       {},
       {}},
      {"busy status",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson&, std::mt19937& g) {
         m.setInteger(mapi::NPR_APPT_BUSYSTATUS, between(g, 0, 3));
       },
       {"availability"},
       {"availability"},
       {}},
      {"response status",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson&, std::mt19937& g) {
         m.setInteger(mapi::NPR_APPT_RESPONSESTATUS, between(g, 0, 5));
       },
       {"eventStatus"},
       {},
       {}},
      {"sensitivity",
       [](const TJson&) { return true; },
       [](mapi::Message& m, const TJson& read, std::mt19937&) {
         m.setInteger(mapi::PR_SENSITIVITY, (jsonInt(read["master"], "accessLevel") + 1) % 4);
       },
       {"accessLevel"},
       {},
       {}},
      {"reminder minutes",
       [](const TJson& read) { return jsonInt(read["master"], "hasAlarm") != 0; },
       [](mapi::Message& m, const TJson&, std::mt19937&) {
         m.setInteger(mapi::NPR_COMMON_REMINDER_MINUTES_BEFORE,
                      m.getInteger(mapi::NPR_COMMON_REMINDER_MINUTES_BEFORE) + 5);
       },
       {},
       {},
       {"minutes"}},
      {"reminder set",
       [](const TJson& read) { return jsonInt(read["master"], "hasAlarm") == 0; },
       [](mapi::Message& m, const TJson&, std::mt19937&) {
         m.setInteger(mapi::NPR_COMMON_REMINDER_MINUTES_BEFORE, 45);
         m.setBoolean(mapi::NPR_COMMON_REMINDERSET, true);
       },
       {"hasAlarm"},
       {},
       {},
       true},
      {"reminder cleared",
       [](const TJson& read) { return jsonInt(read["master"], "hasAlarm") != 0; },
       [](mapi::Message& m, const TJson&, std::mt19937&) { m.setBoolean(mapi::NPR_COMMON_REMINDERSET, false); },
       {"hasAlarm"},
       {},
       {},
       true},
      {"moved",
       [](const TJson& read) { return !recurring(read); },
       [](mapi::Message& m, const TJson&, std::mt19937&) {
         const bool allDay = m.getBoolean(mapi::NPR_APPT_ALLDAYEVENT);
         for (const mapi::PropDef& p : {mapi::NPR_APPT_STARTDATE, mapi::NPR_APPT_ENDDATE}) {
           const WallTime t = WallTime::fromFileTime(m.getDateTime(p).ticks);
           m.setDateTime(p, storeTime(allDay ? t.addDays(1) : t.addMinutes(60)));
         }
       },
       {"dtstart", "dtend"},
       {},
       {}},
      {"an occurrence's subject",
       [](const TJson& read) {
         for (const TJson& r : rowsOf(read, "exception"))
           if (jsonInt(r, "eventStatus") != 2) return true;
         return false;
       },
       [](mapi::Message& m, const TJson&, std::mt19937&) {
         mapi::RecurrencePattern p(m);
         for (int i = 0; i < p.Exceptions().Count(); ++i)
           if (!p.Exceptions().Item(i).Deleted()) {
             p.Exceptions().Item(i).setDescription("Changed here");
             break;
           }
         p.SaveChanges();
       },
       {},
       {"title"},
       {}},
  };
  return all;
}

class CalendarKeepPhoneValues : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The phone's calendar adapter, forming records as a run's does.
  std::unique_ptr<TSyncAdapterAndroidCalendar> phoneAdapter(const TSyncAdapterOutlookCalendar& AOutlook) {
    auto a = make<TSyncAdapterAndroidCalendar>();
    a->setStoredFormSource(&AOutlook);
    return a;
  }

  // The phone's record as it holds it: master and rows.
  TJson phoneRecord(int64_t id) {
    const phonesim::KindStore& s = model.store(Kind::Calendar);
    TJson out{{"master", s.records.at(id).master.parse()}, {"slaves", TJson::array()}};
    for (int64_t row : s.records.at(id).rows) out["slaves"].push_back(s.rows.at(row).values.parse());
    return out;
  }

  // The phone's record loaded as a run loads it (stored form, fingerprints).
  std::unique_ptr<TSyncEntityCustom> loadPhone(TSyncAdapterAndroidCalendar& AAdapter, int64_t id) {
    const phonesim::Reply r = model.load(Kind::Calendar, prefs->get(PREF_CALENDAR_ACCOUNT));
    TJson result;
    EXPECT_TRUE(jsonParse(r.resultText, result));
    AAdapter.convertMessages(result);
    for (TSyncEntityCustom* e : AAdapter.Entities())
      if (e->SyncIdAndroid().itemid == std::to_string(id))
        return TEntityCustom::createFromDocument<TSyncEntityCalendar>(TJson{{"Values", e->Values()}});
    ADD_FAILURE() << "phone record " << id << " not loaded";
    return nullptr;
  }

  // The appointment read as a run reads it.
  std::unique_ptr<TSyncEntityCustom> readOutlook(TSyncAdapterOutlookCalendar& AAdapter, const std::string& entryid) {
    mapi::Message item = open(entryid);
    return AAdapter.convertMessage(item);
  }

  void check(uint32_t seed, int count);

  phonesim::PhoneModel model;
};

// Differences between the phone's record before and after the update that
// the edit does not map to.
std::vector<std::string> unmappedChanges(const TJson& before, const TJson& after, const Edit& e) {
  std::vector<std::string> out;
  auto compare = [&](const TJson& a, const TJson& b, const std::set<std::string>& allowed, const std::string& where) {
    std::set<std::string> keys;
    for (const auto& [k, v] : a.items()) keys.insert(k);
    for (const auto& [k, v] : b.items()) keys.insert(k);
    for (const std::string& k : keys) {
      const TJson va = a.contains(k) ? a[k] : TJson(), vb = b.contains(k) ? b[k] : TJson();
      if (va != vb && !allowed.count(k)) out.push_back(where + "." + k + ": " + va.dump() + " -> " + vb.dump());
    }
  };
  // An update's master carries its operation mark ("master_operation": 2),
  // which the phone keeps; it is no value of the event.
  std::set<std::string> master = e.master;
  master.insert("master_operation");
  compare(before["master"], after["master"], master, "master");
  std::map<int64_t, TJson> rowsBefore, rowsAfter;
  for (const TJson& r : before["slaves"]) rowsBefore[jsonInt64(r, "_id")] = r;
  for (const TJson& r : after["slaves"]) rowsAfter[jsonInt64(r, "_id")] = r;
  for (const auto& [id, r] : rowsBefore) {
    const std::string m = jsonStr(r, "mimetype");
    auto a = rowsAfter.find(id);
    if (a == rowsAfter.end()) {
      if (!(m == "reminder" && e.remindersComeOrGo)) out.push_back("row " + r.dump() + " removed");
      continue;
    }
    compare(r, a->second,
            m == "exception"  ? e.exception
            : m == "reminder" ? e.reminder
                              : std::set<std::string>(),
            "row " + std::to_string(id));
  }
  for (const auto& [id, r] : rowsAfter)
    if (!rowsBefore.count(id) && !(jsonStr(r, "mimetype") == "reminder" && e.remindersComeOrGo))
      out.push_back("row " + r.dump() + " added");
  return out;
}

void CalendarKeepPhoneValues::check(uint32_t seed, int count) {
  auto outlook = make<TSyncAdapterOutlookCalendar>();
  const TJson account = prefs->get(PREF_CALENDAR_ACCOUNT);
  std::mt19937 rng(seed);
  std::map<std::string, int> applied;
  for (int i = 0; i < count; ++i) {
    const TJson r = syncharness::genPhoneCalendar(rng);
    TJson master = r["master"];
    master["account_name"] = account["account_name"];
    master["account_type"] = account["account_type"];
    int64_t id = 0;
    std::string error;
    ASSERT_TRUE(model.loadState(phonesim::PhoneModel::defaultState("phone-1"), &error)) << error;
    ASSERT_TRUE(model.userAdd(Kind::Calendar, master, r["slaves"], &id, &error)) << error;
    const TJson before = phoneRecord(id);
    SCOPED_TRACE("phone record " + before.dump());

    // The first run: the phone's record reaches the store in stored form.
    auto first = loadPhone(*phoneAdapter(*outlook), id);
    ASSERT_TRUE(first);
    const std::string entry = add<TSyncAdapterOutlookCalendar>(first->Values()["master"], first->Values()["slaves"]);
    ASSERT_FALSE(entry.empty());
    auto unedited = readOutlook(*outlook, entry);
    ASSERT_TRUE(unedited);
    EXPECT_EQ(first->genUpdateCompare(*unedited), nullptr) << "an update without an edit";

    // A record with changed occurrences takes, half the time, an edit that
    // reaches them.
    std::vector<const Edit*> usable;
    const TJson read = plainValues(unedited->Values());
    const bool toOccurrences = !rowsOf(read, "exception").empty() && between(rng, 0, 1) == 1;
    for (const Edit& e : edits())
      if (e.applies(read) && (!toOccurrences || !e.exception.empty())) usable.push_back(&e);
    const Edit& e = *usable[static_cast<size_t>(between(rng, 0, static_cast<int>(usable.size()) - 1))];
    {
      mapi::Message item = open(entry);
      e.apply(item, read, rng);
      item.saveChanges(mapi::FORCE_SAVE);
    }
    auto edited = readOutlook(*outlook, entry);
    ASSERT_TRUE(edited);
    const TJson readBack = plainValues(edited->Values());
    SCOPED_TRACE(std::string("edit: ") + e.name + "\nread back " + readBack.dump());
    TJson formed = readBack;
    outlook->storedForm(formed);
    EXPECT_EQ(unordered(formed), unordered(readBack)) << "an appointment read back is not its own stored form";

    auto phone = phoneAdapter(*outlook);
    auto p = loadPhone(*phone, id);
    ASSERT_TRUE(p);
    auto op = p->genUpdateCompare(*edited);
    if (!op) {
      EXPECT_EQ(p->Hash(), edited->Hash());
      continue;
    }
    ++applied[e.name];
    outlook->keepPhoneValues(op->Values(), p->Values());
    op->setSyncIdAndroid(p->SyncIdAndroid());
    TJson request;
    ASSERT_TRUE(jsonParse(phone->genRequestUpdate(*op), request));
    const phonesim::Reply reply = model.process(Kind::Calendar, request);
    ASSERT_EQ(reply.status, "S") << reply.msg << "\n" << request.dump();

    const TJson after = phoneRecord(id);
    const std::vector<std::string> changed = unmappedChanges(before, after, e);
    EXPECT_TRUE(changed.empty()) << "changed on the phone:\n"
                                 << testing::PrintToString(changed) << "\nafter " << after.dump();
    auto settled = loadPhone(*phoneAdapter(*outlook), id);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->Hash(), edited->Hash()) << "not settled; phone after " << after.dump();
  }
  // Not vacuous: the edits reach the phone, the subject edit always.
  int total = 0;
  for (const auto& [name, n] : applied) total += n;
  EXPECT_GE(total, count / 2);
  EXPECT_GT(applied["subject"], 0);
}

TEST_P(CalendarKeepPhoneValues, OnAnAccountWithChangedOccurrences) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  check(testSeed(), testIterations(120));
}

TEST_P(CalendarKeepPhoneValues, OnAGoogleAccount) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  prefs->set(PREF_CALENDAR_ACCOUNT, syncharness::CALENDAR_ACCOUNT_GOOGLE);
  check(testSeed() + 1, testIterations(80));
}

// ---------------------------------------------------------------- store items

template <class T>
const T& pick(std::mt19937& g, const std::vector<T>& v) {
  return v[static_cast<size_t>(between(g, 0, static_cast<int>(v.size()) - 1))];
}

// An appointment as the store can hold it, whatever program wrote it, over
// the values the reader reads: every busy, response and sensitivity value,
// bodies with each line end, a reminder or none, timed or all-day, a
// structure of the PC's zone, of another or none, and a series of any
// pattern and end with occurrences changed (subject, location, busy status,
// times) or deleted. AItem: an appointment the adapter wrote.
void makeStoreItem(mapi::Message& AItem, std::mt19937& g) {
  using namespace mapi;
  static const std::vector<std::string> texts = {"", "Review", "Zoë 東京", "  padded ", "x\"y"};
  static const std::vector<std::string> bodies = {"",         "one line", "CR LF\r\nline two\r\n",
                                                  "LF\nonly", "lone\rCR", "mixed\r\nend\n\r"};
  AItem.setString(PR_SUBJECT, pick(g, texts));
  const std::string location = pick(g, texts);
  AItem.setString(PR_LOCATION, location);
  AItem.setString(NPR_APPT_LOCATION, location);
  AItem.setMessageText(pick(g, bodies));
  AItem.setInteger(NPR_APPT_BUSYSTATUS, between(g, 0, 3));
  AItem.setInteger(NPR_APPT_RESPONSESTATUS, between(g, 0, 5));
  AItem.setInteger(PR_SENSITIVITY, between(g, 0, 3));
  AItem.setInteger(NPR_COMMON_REMINDER_MINUTES_BEFORE, pick(g, std::vector<int>{0, 5, 15, 60, 1440, 10080}));
  AItem.setBoolean(NPR_COMMON_REMINDERSET, between(g, 0, 1) == 1);
  const std::vector<std::optional<std::string>> zones = {std::nullopt, berlinStruct(), newYorkStruct(), tokyoStruct()};
  const std::optional<std::string> tz = pick(g, zones);
  if (tz) AItem.setBinary(NPR_TIMEZONESTRUCT, *tz);
  else AItem.deleteProp(NPR_TIMEZONESTRUCT);

  const bool allDay = between(g, 0, 2) == 0;
  const WallTime day = WallTime::fromCivil(2024, 1, 1).addDays(between(g, 0, 700));
  const int duration = allDay ? 1440 * between(g, 1, 3) : pick(g, std::vector<int>{0, 30, 45, 90, 600});
  const WallTime start = allDay ? LocalZone::current().toUtc(day) : day.addMinutes(30 * between(g, 0, 47));
  const WallTime end = allDay ? LocalZone::current().toUtc(day.addDays(duration / 1440)) : start.addMinutes(duration);
  AItem.setBoolean(NPR_APPT_ALLDAYEVENT, allDay);
  AItem.setDateTime(NPR_APPT_STARTDATE, storeTime(start));
  AItem.setDateTime(NPR_APPT_ENDDATE, storeTime(end));
  AItem.setInteger(NPR_APPT_DURATION, duration);
  if (between(g, 0, 4) < 2) return;

  RecurrencePattern p(AItem);
  PatternValues& v = p.values();
  const WallTime local = allDay ? day : tz ? timeZoneFromUTC(start, *tz).value : LocalZone::current().toLocal(start);
  v.StartDate = local.datePart();
  v.StartTime = local.timeOfDay();
  v.Duration = duration;
  const int interval = between(g, 1, 3);
  const int startDay = 1 << (local.weekday() + kWeekDayShift);
  v.RecurrenceType =
      pick(g, std::vector<int>{rtDaily, rtEveryWeekday, rtWeekly, rtMonthly, rtMonthNth, rtYearly, rtYearNth});
  switch (v.RecurrenceType) {
    case rtDaily: v.Interval = interval; break;
    case rtWeekly:
      v.Interval = interval;
      v.WeekDays = startDay | (between(g, 0, 1) ? 1 << (between(g, 0, 6) + kWeekDayShift) : 0);
      break;
    case rtMonthly:
    case rtYearly:
      v.Interval = interval;
      v.DayOfMonth = between(g, 0, 3) == 0 ? 31 : local.day();
      v.Month = v.RecurrenceType == rtYearly ? local.month() : 0;
      break;
    case rtMonthNth:
    case rtYearNth:
      v.Interval = interval;
      v.WeekDay = pick(g, std::vector<int>{startDay, 62 << kWeekDayShift, 127 << kWeekDayShift, 65 << kWeekDayShift});
      v.Xth = between(g, 1, 5);
      v.Month = v.RecurrenceType == rtYearNth ? local.month() : 0;
      break;
    default: break;
  }
  v.RecurrenceEndType = pick(g, std::vector<int>{etNoEnd, etAfterCount, etByDate});
  v.OccurrenceCount = between(g, 1, 20);
  v.EndDate = v.StartDate.addDays(between(g, 30, 400));
  p.SaveChanges();

  // Changed and deleted occurrences among the first few.
  RecurrenceModel model;
  model.values = p.values();
  OccurrenceEnumerator occurrences(model.toRecurrence(allDay));
  std::vector<WallTime> dates;
  for (auto d = occurrences.next(); d && dates.size() < 6; d = occurrences.next()) dates.push_back(*d);
  std::shuffle(dates.begin(), dates.end(), g);
  for (int n = between(g, 0, 3); n > 0 && !dates.empty(); --n) {
    const WallTime original = dates.back() + p.values().StartTime;
    dates.pop_back();
    RecurrenceException& e = p.Exceptions().Add(original);
    if (between(g, 0, 3) == 0) {
      e.setDeleted(true);
      continue;
    }
    if (between(g, 0, 1)) e.setDescription(pick(g, texts));
    if (between(g, 0, 1)) e.setLocation(pick(g, texts));
    if (between(g, 0, 1)) e.setBusyStatus(between(g, 0, 3));
    if (between(g, 0, 1)) {
      const WallTime moved = allDay ? original.addDays(1) : original.addMinutes(30 * between(g, -4, 4));
      e.setStartDate(moved);
      e.setEndDate(allDay ? moved.addDays(duration / 1440 - 1) : moved.addMinutes(duration));
    }
  }
  p.SaveChanges();
}

class CalendarStoreItems : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CalendarStoreItems, ReadBackIsItsOwnStoredForm) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  auto outlook = make<TSyncAdapterOutlookCalendar>();
  std::mt19937 rng(testSeed());
  const TJson simple = {
      {"title", "x"}, {"dtstart", utcMs(2024, 1, 1, 8)}, {"dtend", utcMs(2024, 1, 1, 9)}, {"rrule_type", -1}};
  const int count = testIterations(60);
  for (int i = 0; i < count; ++i) {
    const std::string entry = add<TSyncAdapterOutlookCalendar>(simple);
    ASSERT_FALSE(entry.empty());
    mapi::Message item = open(entry);
    makeStoreItem(item, rng);
    item.saveChanges(mapi::FORCE_SAVE);
    mapi::Message stored = open(entry);
    const TJson read = plainValues(outlook->convertMessage(stored)->Values());
    TJson formed = read;
    outlook->storedForm(formed);
    EXPECT_EQ(unordered(formed), unordered(read)) << "item " << i << "\nread " << read.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, CalendarStoreItems,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"),
                         ZoneTestName());

INSTANTIATE_TEST_SUITE_P(Zones, CalendarKeepPhoneValues,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"),
                         ZoneTestName());

}  // namespace
