// Calendar, task and note records both ways through the real store, under
// several PC zones: random records in the phone's load form are added and
// read back with the fingerprint written; then random edits (exceptions
// added, changed, reverted and deleted; pattern and end changed; reminder
// set, changed and removed), carried as the updates the comparer builds, read
// back with the edited fingerprint; and writing a record read back again
// changes nothing. Some appointments carry another zone's structure.
//
// The seed is fixed; TARVIO_TEST_SEED picks another and
// TARVIO_TEST_ITERATIONS gives a longer run. A failure names the seed.

#include <cstdlib>
#include <random>

#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

using namespace outlooktest;
using mapi::WallTime;

uint64_t testSeed() {
  const char* s = std::getenv("TARVIO_TEST_SEED");
  return s && *s ? std::strtoull(s, nullptr, 10) : 20261213ULL;
}

int testIterations(int fallback) {
  const char* s = std::getenv("TARVIO_TEST_ITERATIONS");
  const int n = s && *s ? std::atoi(s) : 0;
  return n > 0 ? n : fallback;
}

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng(seed) {}
  int between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(between(0, static_cast<int>(v.size()) - 1))];
  }
  std::string text() {
    static const std::vector<std::string> words = {"Standup", "Zoë", "Straße", "东京", "😀", "a\nb", "Room 4",
                                                   "x\"y", "back\\slash", "Ελένη", "Review", "Lunch"};
    std::string s = pick(words);
    if (chance(0.5)) s += " " + pick(words);
    return s;
  }
  std::mt19937_64 rng;
};

// Dates on and next to the clock changes of the zones used, and a few others.
const std::vector<std::array<int, 3>> kDays = {
    {2024, 3, 30}, {2024, 3, 31}, {2024, 10, 26}, {2024, 10, 27}, {2024, 3, 10}, {2024, 11, 3},
    {2024, 4, 7},  {2024, 10, 6}, {2024, 5, 10},  {2024, 1, 15},  {2024, 7, 1},  {2024, 12, 31}};

const std::vector<std::string> kForeign = {berlinStruct(), newYorkStruct(), tokyoStruct(),
                                           zoneStruct(-600, -60, 4, 1, 3, 10, 1, 2)};

// Series-local time to UTC, as the phone's instants of an occurrence are.
WallTime seriesUtc(WallTime local, const std::optional<std::string>& tz) {
  return tz ? mapi::timeZoneToUTC(local, *tz).value : mapi::LocalZone::current().toUtc(local);
}

// Whether a date of the PC's clock is one on which a phone shows the series
// of the master (as the reader gives it to the phone) repeat.
bool phoneShowsOn(const TJson& m, WallTime date) {
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  const WallTime firstDate = pc.toLocal(WallTime::fromUnixMs(jsonInt64(m, "dtstart"))).datePart();
  const mapi::CivilTime c = date.civil();
  const int dim = mapi::daysInMonth(c.year, c.month);
  const bool inWeekDays = (jsonInt(m, "rrule_dow") >> date.weekday() & 1) != 0;
  const int wom = jsonInt(m, "rrule_wom");
  const bool nth = wom == -1 || wom == 5 ? c.day + 7 > dim : (c.day - 1) / 7 + 1 == wom;
  switch (jsonInt(m, "rrule_type")) {
    case 0: return (date.daysSince1970() - firstDate.daysSince1970()) % std::max(1, jsonInt(m, "rrule_interval")) == 0;
    case 1: return inWeekDays;
    case 2: return c.day == jsonInt(m, "rrule_dom");
    case 3: return inWeekDays && nth;
    case 5: return c.month == jsonInt(m, "rrule_moy") && c.day == jsonInt(m, "rrule_dom");
    case 6: return c.month == jsonInt(m, "rrule_moy") && inWeekDays && nth;
    default: return false;
  }
}

// The instant at which a phone shows the occurrence the store starts at
// storeAt: it expands the series of the master in the PC's zone, every
// occurrence at the first one's clock time, on the days its values name.
WallTime phoneName(const TJson& m, WallTime storeAt) {
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  const WallTime first = WallTime::fromUnixMs(jsonInt64(m, "dtstart"));
  WallTime best = first;
  for (int k = -1; k <= 1; ++k) {
    const WallTime date = pc.toLocal(storeAt).datePart().addDays(k);
    if (!phoneShowsOn(m, date)) continue;
    const WallTime at = pc.toUtc(date + pc.toLocal(first).timeOfDay());
    if (std::abs((at - storeAt).count()) < std::abs((best - storeAt).count())) best = at;
  }
  return best;
}

TJson noRecurrence() {
  return {{"rrule_type", -1}, {"rrule_interval", 1},     {"rrule_dow", -1},  {"rrule_dom", -1},
          {"rrule_wom", -1},  {"rrule_occurrences", -1}, {"rrule_until", ""}, {"rrule_moy", -1}};
}

// Recurrence keys as the reader writes them.
TJson randomRecurrence(Gen& g, WallTime start) {
  TJson r = noRecurrence();
  const int type = g.pick(std::vector<int>{0, 1, 1, 2, 3, 5, 6});
  const int interval = g.between(1, 3);
  r["rrule_type"] = type;
  r["rrule_interval"] = interval;
  switch (type) {
    case 1: {
      const int dow = g.chance(0.3) ? 62 : g.between(1, 127);
      r["rrule_dow"] = dow;
      if (dow == 62 && interval == 1) r["rrule_interval"] = 1;
      break;
    }
    case 2: r["rrule_dom"] = g.between(1, 28); break;
    case 3:
      r["rrule_dow"] = 1 << g.between(0, 6);
      r["rrule_wom"] = g.between(1, 5);
      break;
    case 5:
      r["rrule_dom"] = g.between(1, 28);
      r["rrule_moy"] = g.between(1, 12);
      break;
    case 6:
      r["rrule_dow"] = 1 << g.between(0, 6);
      r["rrule_dom"] = 0;
      r["rrule_wom"] = g.between(1, 5);
      r["rrule_moy"] = g.between(1, 12);
      break;
    default: break;
  }
  switch (g.between(0, 2)) {
    case 1: r["rrule_occurrences"] = g.between(3, 15); break;
    case 2: {
      const WallTime until = start.datePart().addDays(g.between(60, 500));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d%02d%02dT000000Z", until.year(), until.month(), until.day());
      r["rrule_until"] = buf;
      break;
    }
    default: break;
  }
  return r;
}

class OutlookCalendarRoundTrip : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {
 protected:
  using Entity = std::unique_ptr<TSyncEntityCalendar>;

  static Entity entity(const TJson& master, const TJson& slaves) {
    return TEntityCustom::createFromDocument<TSyncEntityCalendar>(
        TJson{{"Values", {{"master", master}, {"slaves", slaves}}}});
  }

  // A record in the phone's form; its times lie where the PC's zone (and
  // the structure, when given) name them once.
  TJson randomMaster(Gen& g, bool allDay, const std::optional<std::string>& tz) {
    const auto& zone = mapi::LocalZone::current();
    TJson m = {{"title", g.text()},          {"eventLocation", g.chance(0.5) ? g.text() : ""},
               {"description", g.text()},    {"eventStatus", g.between(0, 2)},
               {"allDay", allDay ? 1 : 0},   {"accessLevel", g.between(0, 3)},
               {"availability", g.between(0, 1)}, {"hasAlarm", 0}};
    const auto& d = g.pick(kDays);
    WallTime start, end;
    for (;;) {
      if (allDay) {
        start = WallTime::fromCivil(d[0], d[1], d[2]);
        end = start.addDays(g.between(1, 3));
        break;
      }
      const WallTime local = WallTime::fromCivil(d[0], d[1], d[2], g.between(0, 23), 5 * g.between(0, 11));
      start = zone.toUtc(local);
      end = start.addMinutes(15 * g.between(1, 12));
      auto once = [&](WallTime t) {
        if (zone.toLocal(zone.toUtc(zone.toLocal(t))) != zone.toLocal(t) || zone.toUtc(zone.toLocal(t)) != t)
          return false;
        if (!tz) return true;
        return mapi::timeZoneToUTC(mapi::timeZoneFromUTC(t, *tz).value, *tz).value == t;
      };
      if (once(start) && once(end)) break;
    }
    m.update(g.chance(0.4) ? noRecurrence() : randomRecurrence(g, start));
    m["dtstart"] = start.unixMs();
    m["dtend"] = end.unixMs();
    m["deleted"] = 0;
    return m;
  }

  // The dates of the series' first occurrences, from its stored pattern.
  std::vector<WallTime> occurrences(const std::string& id, int max) {
    const mapi::Message item = open(id);
    std::vector<WallTime> out;
    if (!item.hasProp(mapi::NPR_APPT_RECUR)) return out;
    mapi::OccurrenceEnumerator en(mapi::decodeRecurrence(item.getBinary(mapi::NPR_APPT_RECUR)));
    while (static_cast<int>(out.size()) < max)
      if (auto d = en.next()) out.push_back(*d);
      else break;
    return out;
  }

  // An exception row in the phone's form for the occurrence on day of the
  // series of item id, named as a phone names it.
  TJson exceptionRow(Gen& g, const std::string& id, const TJson& m, WallTime day, bool deleted,
                     const std::optional<std::string>& tz, int minutesOfDay) {
    const bool allDay = jsonInt(m, "allDay") != 0;
    const WallTime local = day + std::chrono::minutes(allDay ? 0 : minutesOfDay);
    // The phone names an occurrence of an all-day series by its date at 00:00 UTC.
    const WallTime original = allDay ? day : phoneName(read(id).second["master"], seriesUtc(local, tz));
    TJson row = {{"mimetype", "exception"}, {"title", jsonStr(m, "title")}, {"eventLocation", jsonStr(m, "eventLocation")},
                 {"eventStatus", deleted ? 2 : 0}, {"allDay", allDay ? 1 : 0}};
    WallTime start = allDay ? day : original;
    WallTime end = allDay ? day.addDays(1) : original.addMinutes(60);
    if (!deleted) {
      if (g.chance(0.6)) row["title"] = g.text();
      if (g.chance(0.4)) row["eventLocation"] = g.text();
      if (!allDay) {
        start = original.addMinutes(15 * g.between(-2, 4));
        end = start.addMinutes(15 * g.between(1, 8));
      }
    }
    row["dtstart"] = start.unixMs();
    row["dtend"] = end.unixMs();
    row["availability"] = deleted || g.chance(0.7) ? jsonInt(m, "availability") : 1 - jsonInt(m, "availability");
    row["originalInstanceTime"] = std::to_string(original.unixMs());
    row["originalAllDay"] = allDay ? 1 : 0;
    return row;
  }

  // Carries the source to the item as the comparer would: the update of the
  // loaded record towards the source. Whether it was committed (true when
  // nothing differs).
  bool applyEdit(const std::string& id, const TSyncEntityCalendar& source) {
    auto a = make<TSyncAdapterOutlookCalendar>();
    a->loadAll();
    TSyncEntityCustom* target = nullptr;
    for (TSyncEntityCustom* e : a->Entities())
      if (e->SyncIdOutlook().entryid == id) target = e;
    if (!target) return false;
    auto copy = entity(source.Values()["master"], source.Values()["slaves"]);
    copy->setSyncIdOutlook(target->SyncIdOutlook());
    copy->setSyncIdAndroid(phoneId("e"));
    auto op = target->genUpdateCompare(*copy);
    if (!op) return true;
    a->operationUpdate(std::move(op));
    a->commitUpdate();
    return a->OperationsUpdate().Items(0)->isCommitted();
  }

  // The loaded record's fingerprint and values.
  std::pair<std::string, TJson> read(const std::string& id) {
    auto a = make<TSyncAdapterOutlookCalendar>();
    a->loadAll();
    for (TSyncEntityCustom* e : a->Entities())
      if (e->SyncIdOutlook().entryid == id) return {e->Hash(), plainValues(e->Values())};
    return {"", TJson()};
  }

  // Reads the record, checks its fingerprint against the record's stored
  // form (which names an occurrence of another zone's series as the phone's
  // expansion shows it), writes it back unchanged and checks that nothing
  // moved.
  void expectStored(const std::string& id, const TSyncEntityCalendar& want, const std::string& what) {
    const auto [hash, values] = read(id);
    TJson formed = plainValues(want.Values());
    make<TSyncAdapterOutlookCalendar>()->storedForm(formed);
    EXPECT_EQ(hash, entity(formed["master"], formed["slaves"])->Hash())
        << what << "\n want: " << plainValues(want.Values()).dump() << "\n  got: " << values.dump();
    TJson rows = values["slaves"];
    for (auto& r : rows) r["slave_operation"] = 2;
    ASSERT_TRUE(update<TSyncAdapterOutlookCalendar>(id, values["master"], rows)) << what;
    EXPECT_EQ(read(id).second, values) << what << " changed when written again";
  }
};

TEST_P(OutlookCalendarRoundTrip, RecordsAndEditsReadBackWithTheirFingerprints) {
  ScopedPcZone pc(GetParam());
  const uint64_t seed = testSeed() + std::hash<std::string>()(GetParam()) % 1000;
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  Gen g(seed);
  const int iterations = testIterations(8);
  int withExceptions = 0, allDays = 0, foreignCount = 0, reminders = 0;
  for (int i = 0; i < iterations; ++i) {
    const bool allDay = i % 3 == 1;
    std::optional<std::string> tz;
    if (i % 4 == 2) tz = g.pick(kForeign);
    TJson m = randomMaster(g, allDay, tz);
    // Every other record repeats.
    if (i % 2 == 0 && m["rrule_type"] == -1) m.update(randomRecurrence(g, WallTime::fromUnixMs(m["dtstart"])));
    TJson slaves = TJson::array();
    if (g.chance(0.5)) {
      slaves.push_back({{"mimetype", "reminder"}, {"minutes", 5 * g.between(0, 12)}});
      m["hasAlarm"] = 1;
      ++reminders;
    }
    const std::string what = "record " + std::to_string(i) + " " + m.dump();
    const auto source = entity(m, slaves);
    const std::string id = add<TSyncAdapterOutlookCalendar>(m, slaves);
    ASSERT_FALSE(id.empty()) << what;
    if (tz) {
      // Another zone's appointment, written again through its structure.
      mapi::Message item = open(id);
      item.setBinary(mapi::NPR_TIMEZONESTRUCT, *tz);
      item.saveChanges(mapi::FORCE_SAVE);
      TJson rows = slaves;
      ASSERT_TRUE(update<TSyncAdapterOutlookCalendar>(id, m, rows)) << what;
      ++foreignCount;
    }
    expectStored(id, *source, what);
    allDays += allDay;

    // Exceptions on real occurrences.
    const bool recurring = jsonInt(m, "rrule_type") != -1;
    TJson edited = slaves;
    if (recurring) {
      const auto days = occurrences(id, 12);
      const int minutesOfDay = static_cast<int>(
          (mapi::RecurrencePattern(open(id)).values().StartTime.count()) / 60000);
      std::vector<WallTime> chosen;
      for (const WallTime& d : days)
        if (chosen.size() < 3 && g.chance(0.35)) chosen.push_back(d);
      for (const WallTime& d : chosen) edited.push_back(exceptionRow(g, id, m, d, g.chance(0.3), tz, minutesOfDay));
      const auto withRows = entity(m, edited);
      ASSERT_TRUE(applyEdit(id, *withRows)) << what;
      expectStored(id, *withRows, what + " with exceptions");
      withExceptions += !chosen.empty();
    }

    // A random edit.
    TJson m2 = m;
    if (g.chance(0.5)) m2["title"] = g.text();
    TJson rows2 = TJson::array();
    const bool newPattern = recurring && g.chance(0.25);
    if (newPattern) m2.update(randomRecurrence(g, WallTime::fromUnixMs(m["dtstart"])));
    for (TJson r : edited) {
      if (r["mimetype"] == "reminder") {
        const int k = g.between(0, 2);
        if (k == 0) continue;  // removed
        if (k == 1) r["minutes"] = 5 * g.between(0, 12);
        rows2.push_back(r);
        continue;
      }
      if (newPattern) continue;  // a new pattern drops the occurrences
      switch (g.between(0, 3)) {
        case 0: continue;  // deleted
        case 1:            // reverted to the series
          if (r["eventStatus"] == 0) {
            r["title"] = m2["title"];
            r["eventLocation"] = m2["eventLocation"];
            r["availability"] = m2["availability"];
          }
          break;
        case 2:
          if (r["eventStatus"] == 0) r["title"] = g.text();
          break;
        default: break;
      }
      // What an occurrence shares with its series follows the series: the
      // appointment keeps no override for it.
      for (const char* k : {"title", "eventLocation", "availability"})
        if (r[k] == m[k]) r[k] = m2[k];
      rows2.push_back(r);
    }
    if (!newPattern && recurring && g.chance(0.4)) {
      // One more occurrence, further on.
      const auto days = occurrences(id, 16);
      if (days.size() > 13) {
        const int minutesOfDay =
            static_cast<int>(mapi::RecurrencePattern(open(id)).values().StartTime.count() / 60000);
        rows2.push_back(exceptionRow(g, id, m2, days.back(), g.chance(0.3), tz, minutesOfDay));
      }
    }
    bool hasReminder = false;
    for (const auto& r : rows2) hasReminder = hasReminder || r["mimetype"] == "reminder";
    if (!hasReminder && g.chance(0.3)) rows2.push_back({{"mimetype", "reminder"}, {"minutes", 15}});
    const auto target = entity(m2, rows2);
    ASSERT_TRUE(applyEdit(id, *target)) << what << " edit " << m2.dump() << rows2.dump();
    expectStored(id, *target, what + " edited");
  }
  EXPECT_GT(allDays, 0);
  EXPECT_GT(foreignCount, 0);
  EXPECT_GT(reminders, 0);
  if (iterations >= 8) {
    EXPECT_GT(withExceptions, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, OutlookCalendarRoundTrip,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Asia/Kolkata"), ZoneTestName());

// ---------------------------------------------------------------- tasks and notes

class OutlookTaskRoundTrip : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutlookTaskRoundTrip, TasksAndNotesReadBackWithTheirFingerprints) {
  ScopedPcZone pc(GetParam());
  SCOPED_TRACE("seed " + std::to_string(testSeed()) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  Gen g(testSeed());
  const auto& zone = mapi::LocalZone::current();
  // A local time the PC's zone names once, as milliseconds.
  auto localMs = [&] {
    for (;;) {
      const auto& d = g.pick(kDays);
      const WallTime t = WallTime::fromCivil(d[0], d[1], d[2], g.between(0, 23), g.between(0, 59));
      if (zone.toLocal(zone.toUtc(t)) == t) return t.unixMs();
    }
  };
  auto categories = [&] {
    TJson rows = TJson::array();
    for (const char* c : {"Work", "Home", "Zoë", "东京"})
      if (g.chance(0.4)) rows.push_back({{"title", c}});
    return rows;
  };
  const int iterations = testIterations(6);
  for (int i = 0; i < iterations; ++i) {
    TJson m = {{"title", g.text()},
               {"note", g.text()},
               {"start_date", g.chance(0.5) ? utcMs(2024, g.between(1, 12), g.between(1, 28)) : 0},
               {"due_date", g.chance(0.5) ? utcMs(2024, g.between(1, 12), g.between(1, 28), 12) : 0},
               {"complete_date", g.chance(0.3) ? localMs() : 0},
               {"alert_time", g.chance(0.5) ? localMs() : 0},
               {"priority", g.between(0, 2)},
               {"complete_percent", g.between(0, 4) * 25},
               {"status", g.between(0, 4)},
               {"mileage", g.chance(0.5) ? "12 km" : ""},
               {"billing", g.chance(0.5) ? "ACME" : ""},
               {"company", g.chance(0.5) ? "A\r\nB" : ""},
               {"iscomplete", g.between(0, 1)}};
    const TJson rows = categories();
    auto task = TEntityCustom::createFromDocument<TSyncEntityTask>(TJson{{"Values", {{"master", m}, {"slaves", rows}}}});
    const std::string id = add<TSyncAdapterOutlookTask>(m, rows);
    ASSERT_FALSE(id.empty());
    auto a = make<TSyncAdapterOutlookTask>();
    a->loadAll();
    for (TSyncEntityCustom* e : a->Entities()) {
      if (e->SyncIdOutlook().entryid == id) {
        EXPECT_EQ(e->Hash(), task->Hash()) << m.dump() << "\n" << plainValues(e->Values()).dump();
      }
    }

    TJson n = {{"title", g.text()}, {"note", g.text()}};
    const TJson noteRows = categories();
    auto note =
        TEntityCustom::createFromDocument<TSyncEntityNote>(TJson{{"Values", {{"master", n}, {"slaves", noteRows}}}});
    const std::string nid = add<TSyncAdapterOutlookNote>(n, noteRows);
    ASSERT_FALSE(nid.empty());
    auto b = make<TSyncAdapterOutlookNote>();
    b->loadAll();
    for (TSyncEntityCustom* e : b->Entities()) {
      if (e->SyncIdOutlook().entryid == nid) {
        EXPECT_EQ(e->Hash(), note->Hash()) << n.dump() << "\n" << plainValues(e->Values()).dump();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, OutlookTaskRoundTrip,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Asia/Kolkata"), ZoneTestName());

}  // namespace
