/*
 * Generates random calendar, task and note records in the phone's Values form and applies
 * user-like edits to them. Text helpers (words, lines, padded) and date helpers (someDay,
 * yyyymmdd) feed the three make functions. For calendars, recurrence first fills the master's
 * rrule_* keys; exceptionRows then reads them back, placing exception rows only on occurrences the
 * series has. The edit functions reach master and rows through masterOf and slavesOf, which
 * replace a missing or mistyped part. editPhoneCalendar may call moveRuleByOne, which drops
 * exception rows whenever a move could take occurrences away. phoneRecordGenKinds hands out one
 * static table per kind.
 */
#include "tools/sync-harness/PhoneRecordGenKinds.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "base/LocalZone.h"
#include "base/WallTime.h"
#include "tools/sync-harness/GenDraw.h"

namespace syncharness {

namespace {

using mapi::WallTime;

// Both are milliseconds, the unit of every unixMs value and of "dtstart" and "dtend".
constexpr int64_t kMinute = 60000, kDay = 86400000;

using gendraw::between;
using gendraw::chance;
using gendraw::pick;

std::string words(std::mt19937& g) {
  static const std::vector<std::string> w = {"Standup", "Zoë",    "Straße", "东京",  "😀",       "Room 4",
                                             "x\"y",    "Review", "Lunch",  "Ελένη", "Dentist", "back\\slash"};
  std::string s = pick(g, w);
  // Half the texts join two picks, which may be the same word twice.
  if (chance(g, 0.5)) s += " " + pick(g, w);
  return s;
}

// A text with the line ends phones write: LF, CR LF, a lone CR, none.
std::string lines(std::mt19937& g) {
  static const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\r\n\r\n"};
  std::string s = words(g);
  // Zero to two more words, each after a line end, e.g. "Lunch\r\nZoë".
  for (int n = between(g, 0, 2); n > 0; --n) s += pick(g, ends) + words(g);
  if (chance(g, 0.2)) s += pick(g, ends);
  return s;
}

// In 30 of 100 draws the text gets two leading spaces and one trailing space.
std::string padded(std::mt19937& g, std::string s) { return chance(g, 0.3) ? "  " + s + " " : s; }

// A day of 2024-2025, some on the clock changes of Europe and America.
int64_t someDay(std::mt19937& g) {
  static const std::vector<int64_t> days = {
      WallTime::fromCivil(2024, 3, 31).unixMs(),  WallTime::fromCivil(2024, 10, 27).unixMs(),
      WallTime::fromCivil(2024, 3, 10).unixMs(),  WallTime::fromCivil(2024, 11, 3).unixMs(),
      WallTime::fromCivil(2024, 12, 31).unixMs(), WallTime::fromCivil(2025, 2, 28).unixMs()};
  // 30% come from the fixed list; the rest lie a whole number of days after 2024-01-01, at most
  // 700, which is 2025-12-01.
  if (chance(g, 0.3)) return pick(g, days);
  return WallTime::fromCivil(2024, 1, 1).unixMs() + between(g, 0, 700) * kDay;
}

std::string yyyymmdd(int64_t ms) {
  const mapi::CivilTime c = WallTime::fromUnixMs(ms).civil();
  char buf[32];
  // Fixed width with no separators, e.g. "20241027", so later code can compare these dates as
  // plain strings.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
  return buf;
}

// The recurrence keys of a new event starting at start (UTC ms).
void recurrence(std::mt19937& g, TJson& m, int64_t start) {
  // A phone's calendar names the days of a timed event on its own clock (the
  // PC's), those of an all-day event by its date.
  const WallTime t = jsonInt(m, "allDay") != 0 ? WallTime::fromUnixMs(start)
                                               : mapi::LocalZone::current().toLocal(WallTime::fromUnixMs(start));
  // The bit of the start's weekday, counted in t, which is UTC for all-day events and local time
  // otherwise.
  const int dowOfStart = 1 << t.weekday();
  // These defaults are written before the 40% early return, so every event, repeating or not,
  // carries every rrule key.
  m["rrule_type"] = -1;
  m["rrule_interval"] = 1;
  for (const char* k : {"rrule_dow", "rrule_dom", "rrule_wom", "rrule_moy", "rrule_occurrences"}) m[k] = -1;
  m["rrule_until"] = "";
  if (chance(g, 0.4)) return;
  // Types 0 and 1 appear twice, so they come up twice as often as the others.
  const int type = pick(g, std::vector<int>{0, 0, 1, 1, 2, 3, 5, 6});
  m["rrule_type"] = type;
  m["rrule_interval"] = between(g, 1, 3);
  // Days 1..7 give 1, 8..14 give 2, up to days 29..31 giving 5; e.g. day 29 gives (28)/7+1 = 5.
  const int weekOfMonth = (t.day() - 1) / 7 + 1;
  switch (type) {
    case 0:
      if (chance(g, 0.2)) {
        m["rrule_interval"] = 1;
        m["rrule_dow"] = 62;
      }
      break;
    // Either the fixed mask 62 or the start's bit, maybe joined by one random bit that can equal
    // it.
    case 1: m["rrule_dow"] = chance(g, 0.2) ? 62 : (dowOfStart | (chance(g, 0.5) ? 1 << between(g, 0, 6) : 0)); break;
    case 2: m["rrule_dom"] = t.day(); break;
    case 3:
      m["rrule_dow"] = dowOfStart;
      // For a start in the month's last seven days, 60% use -1. Example: October 27 gives 27+7 =
      // 34 > 31, so -1, or else week 4.
      m["rrule_wom"] = t.day() + 7 > mapi::daysInMonth(t.year(), t.month()) && chance(g, 0.6) ? -1 : weekOfMonth;
      break;
    case 5:
      m["rrule_dom"] = t.day();
      m["rrule_moy"] = t.month();
      break;
    case 6:
      m["rrule_dow"] = dowOfStart;
      // A fifth week is always written as -1 here.
      m["rrule_wom"] = weekOfMonth >= 5 ? -1 : weekOfMonth;
      m["rrule_moy"] = t.month();
      break;
  }
  const int64_t until = start + between(g, 30, 400) * kDay;
  // Each of the six end forms is equally likely: none, count 1..20, count 0, a midnight stamp, a
  // timed stamp or a bare date.
  switch (between(g, 0, 5)) {
    case 0: break;
    case 1: m["rrule_occurrences"] = between(g, 1, 20); break;
    case 2: m["rrule_occurrences"] = 0; break;
    case 3: m["rrule_until"] = yyyymmdd(until) + "T000000Z"; break;
    case 4:
      m["rrule_until"] = yyyymmdd(until) + "T" + pick(g, std::vector<std::string>{"235959", "120000"}) + "Z";
      break;
    case 5: m["rrule_until"] = yyyymmdd(until); break;
  }
}

// Changed, confirmed and cancelled occurrences of a daily or weekly series.
void exceptionRows(std::mt19937& g, const TJson& m, TJson& rows) {
  const int type = jsonInt(m, "rrule_type");
  // Only types 0 and 1 get exceptions, never with the mask 62, and only in 60 of 100 series.
  if ((type != 0 && type != 1) || jsonInt(m, "rrule_dow") == 62 || !chance(g, 0.6)) return;
  const bool allDay = jsonInt(m, "allDay") != 0;
  const int64_t start = jsonInt64(m, "dtstart"), length = jsonInt64(m, "dtend") - start;
  // Type 0 steps by interval days and type 1 by interval weeks; e.g. interval 2 weekly gives 14
  // days.
  const int64_t step = jsonInt(m, "rrule_interval") * (type == 1 ? 7 : 1) * kDay;
  std::vector<int> used;
  for (int n = between(g, 1, 3); n > 0; --n) {
    // k is 1..6, so the first occurrence is never an exception. A repeated k is skipped, so fewer
    // rows than drawn can result.
    const int k = between(g, 1, 6);
    if (std::find(used.begin(), used.end(), k) != used.end()) continue;
    used.push_back(k);
    // A phone names an occurrence by the instant its expansion shows it at:
    // the first one's clock time, on that day, in its own zone.
    const mapi::LocalZone& pc = mapi::LocalZone::current();
    // A timed event adds the steps to its local wall time and converts back. Across a clock
    // change, the UTC instant moves by the change while the local time stays.
    const int64_t original =
        allDay ? start + k * step : pc.toUtc(pc.toLocal(mapi::WallTime::fromUnixMs(start)).addMs(k * step)).unixMs();
    // Only occurrences of the series: none after its count or its end date.
    const int count = jsonInt(m, "rrule_occurrences");
    // A weekly series has one occurrence per set weekday in each step. With two days and count 5,
    // k=2 needs 3*2 = 6 > 5 and is skipped, while k=1 (4) is kept.
    const int perStep = type == 1 ? std::popcount(static_cast<unsigned>(jsonInt(m, "rrule_dow") & 0x7F)) : 1;
    if (count >= 1 && (k + 1) * std::max(perStep, 1) > count) continue;
    const std::string until = jsonStr(m, "rrule_until");
    const WallTime shownOn = allDay ? WallTime::fromUnixMs(original) : pc.toLocal(WallTime::fromUnixMs(original));
    // Only the 8 date digits of the end are compared, against the occurrence's shown date; both
    // are fixed-width, so string order is date order.
    if (until.size() >= 8 && yyyymmdd(shownOn.unixMs()) > until.substr(0, 8)) continue;
    TJson row{
        {"mimetype", "exception"}, {"title", jsonStr(m, "title")}, {"eventLocation", jsonStr(m, "eventLocation")}};
    // Status 0 is listed twice; status 2 rows are never retitled or moved.
    const int status = pick(g, std::vector<int>{0, 0, 1, 2});
    row["eventStatus"] = status;
    row["allDay"] = allDay ? 1 : 0;
    int64_t moved = original;
    if (status != 2 && chance(g, 0.7)) {
      row["title"] = words(g);
      // All-day rows move one day. Timed rows move -90..+90 minutes in 30-minute steps, sometimes
      // plus 1..59 seconds; a draw of 0 gives a retitled but unmoved row.
      moved += allDay ? kDay : between(g, -3, 3) * 30 * kMinute + (chance(g, 0.3) ? between(g, 1, 59) * 1000 : 0);
    }
    row["dtstart"] = moved;
    row["dtend"] = moved + length;
    row["availability"] = between(g, 0, 2);
    // All-day occurrences are named by their date at 00:00 UTC, as the
    // phone's expansion shows them.
    row["originalInstanceTime"] = original;
    row["originalAllDay"] = allDay ? 1 : 0;
    rows.push_back(std::move(row));
  }
}

TJson categoryRows(std::mt19937& g) {
  static const std::vector<std::string> names = {"Work", "work", "Home", "HOME", "Ärger", "", "Errands"};
  TJson rows = TJson::array();
  // Zero to three rows; titles may repeat, differ only in case or be "".
  for (int n = between(g, 0, 3); n > 0; --n) rows.push_back({{"title", pick(g, names)}});
  return rows;
}

}  // namespace

TJson genPhoneCalendar(std::mt19937& g) {
  TJson m = TJson::object();
  m["title"] = words(g);
  m["eventLocation"] = chance(g, 0.5) ? words(g) : "";
  m["description"] = chance(g, 0.7) ? lines(g) : "";
  m["eventStatus"] = between(g, 0, 2);
  const bool allDay = chance(g, 0.35);
  const int64_t day = someDay(g);
  int64_t start, end;
  if (allDay) {
    start = day;
    // An all-day event spans 1 to 3 whole days from its start.
    end = day + between(g, 1, 3) * kDay;
  } else {
    // A timed start falls on one of the day's 48 half hours, sometimes plus seconds. The end adds
    // 0..8 quarter hours, so zero-length events occur.
    start = day + between(g, 0, 47) * 30 * kMinute + (chance(g, 0.3) ? between(g, 1, 59) * 1000 : 0);
    end = start + between(g, 0, 8) * 15 * kMinute + (chance(g, 0.3) ? between(g, 1, 59) * 1000 : 0);
  }
  m["dtstart"] = start;
  m["dtend"] = end;
  m["eventTimezone"] = allDay ? "UTC" : "Europe/Berlin";
  m["allDay"] = allDay ? 1 : 0;
  m["accessLevel"] = between(g, 0, 3);
  m["availability"] = between(g, 0, 2);
  // Must follow the "allDay" and "dtstart" keys, which recurrence reads. exceptionRows must follow
  // recurrence, because it reads the rrule keys and "dtend".
  recurrence(g, m, start);
  TJson rows = TJson::array();
  exceptionRows(g, m, rows);
  const int reminders = pick(g, std::vector<int>{0, 1, 1, 2, 3});
  for (int i = 0; i < reminders; ++i)
    rows.push_back(
        {{"mimetype", "reminder"}, {"minutes", pick(g, std::vector<int>{0, 5, 10, 15, 30, 60, 1440})}, {"method", 1}});
  // Derived from the reminder count, as editPhoneCalendar recomputes it after each edit.
  m["hasAlarm"] = reminders > 0 ? 1 : 0;
  m["deleted"] = 0;
  return {{"master", std::move(m)}, {"slaves", std::move(rows)}};
}

TJson genPhoneTask(std::mt19937& g) {
  TJson m = TJson::object();
  m["title"] = padded(g, words(g));
  m["note"] = chance(g, 0.7) ? lines(g) : "";
  auto date = [&](bool local) -> int64_t {
    // In 40 of 100 draws a date is 0. Otherwise it is a whole day, with local times adding
    // 0..86399 seconds.
    if (chance(g, 0.4)) return 0;
    const int64_t day = someDay(g);
    return local ? day + between(g, 0, 86399) * 1000 : day;
  };
  m["start_date"] = date(false);
  m["due_date"] = date(false);
  m["complete_date"] = date(true);
  m["alert_time"] = date(true);
  const int priority = pick(g, std::vector<int>{0, 1, 2, 2, -1, 3, 7});
  // Draw 7 leaves "priority" out entirely; -1 and 3 lie outside 0..2.
  if (priority != 7) m["priority"] = priority;
  m["complete_percent"] = pick(g, std::vector<double>{0, 25, 50, 33.3, 100, 12.5});
  m["status"] = between(g, 0, 4);
  m["mileage"] = chance(g, 0.3) ? padded(g, "12 km") : "";
  m["billing"] = chance(g, 0.3) ? padded(g, words(g)) : "";
  m["company"] = pick(g, std::vector<std::string>{"", "Acme", "Acme\nGlobex", "Acme\r\nGlobex\n", " Initech "});
  m["iscomplete"] = between(g, 0, 1);
  m["deleted"] = 0;
  // Category rows hold only a "title", with no mimetype.
  return {{"master", std::move(m)}, {"slaves", categoryRows(g)}};
}

TJson genPhoneNote(std::mt19937& g) {
  TJson m = TJson::object();
  m["title"] = words(g);
  m["note"] = lines(g);
  m["deleted"] = 0;
  return {{"master", std::move(m)}, {"slaves", categoryRows(g)}};
}

namespace {

TJson& masterOf(TJson& values) {
  TJson& m = values["master"];
  // A missing or non-object master becomes an empty object, returned by reference so that edits
  // land in the values.
  if (!m.is_object()) m = TJson::object();
  return m;
}

TJson& slavesOf(TJson& values) {
  TJson& s = values["slaves"];
  if (!s.is_array()) s = TJson::array();
  return s;
}

// Removes one row that passes the test; false when there is none.
template <class Test>
bool removeOne(std::mt19937& g, TJson& rows, Test test) {
  std::vector<size_t> at;
  for (size_t i = 0; i < rows.size(); ++i)
    if (test(rows[i])) at.push_back(i);
  if (at.empty()) return false;
  // The indexes are collected first, so one erase removes a single random matching row. With none,
  // rows stay as they are.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(pick(g, at)));
  return true;
}

bool isReminderRow(const TJson& r) { return jsonStr(r, "mimetype") == "reminder"; }

// A user's move of when a series repeats, its first date kept: one of its
// week days to the next or the previous day, its day of the month by one, its
// end date by a day, or its count by one. A move that may take occurrences
// away drops the changed and cancelled ones, so that no row names an
// occurrence the series no longer has. False when the record is no series.
bool moveRuleByOne(std::mt19937& g, TJson& m, TJson& rows) {
  const int type = jsonInt(m, "rrule_type");
  // A type below 0, the default recurrence writes, means the event does not repeat.
  if (type < 0) return false;
  enum { Day, DayOfMonth, EndDate, Count };
  std::vector<int> moves;
  const int dow = jsonInt(m, "rrule_dow");
  // A day move needs at least one weekday set and not all seven (0x7F), so some day always has a
  // free neighbour.
  if ((type == 1 || type == 3 || type == 6) && dow > 0 && dow < 0x7F) moves.push_back(Day);
  if ((type == 2 || type == 5) && jsonInt(m, "rrule_dom") >= 1) moves.push_back(DayOfMonth);
  const std::string until = jsonStr(m, "rrule_until");
  // An end date counts only when its first 8 characters are digits, as yyyymmdd writes them.
  if (until.size() >= 8 && std::all_of(until.begin(), until.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
    moves.push_back(EndDate);
  if (jsonInt(m, "rrule_occurrences") >= 1) moves.push_back(Count);
  if (moves.empty()) return false;
  const int by = chance(g, 0.5) ? 1 : -1;
  const int move = pick(g, moves);
  // Day moves and every backward move can remove occurrences, so exception rows are dropped.
  // Forward moves of the end date or count keep them.
  if (move == Day || move == DayOfMonth || by < 0) {
    TJson kept = TJson::array();
    for (TJson& r : rows)
      if (jsonStr(r, "mimetype") != "exception") kept.push_back(std::move(r));
    rows = std::move(kept);
  }
  switch (move) {
    case Day: {
      // A day whose neighbour that way is not one of the series' days already.
      std::vector<int> days;
      for (int d = 0; d < 7; ++d)
        if ((dow >> d & 1) != 0 && (dow >> ((d + by + 7) % 7) & 1) == 0) days.push_back(d);
      const int d = pick(g, days);
      m["rrule_dow"] = (dow & ~(1 << d)) | 1 << ((d + by + 7) % 7);
      break;
    }
    case DayOfMonth: {
      const int dom = jsonInt(m, "rrule_dom");
      // A yearly series checks its month's length in 2024, a leap year, so February has 29 days;
      // monthly uses 31. At an edge the day moves the other way: 31 with +1 becomes 30.
      const int last = type == 5 ? mapi::daysInMonth(2024, jsonInt(m, "rrule_moy")) : 31;
      m["rrule_dom"] = dom + by >= 1 && dom + by <= last ? dom + by : dom - by;
      break;
    }
    case EndDate: {
      const WallTime day = WallTime::fromCivil(std::stoi(until.substr(0, 4)), std::stoi(until.substr(4, 2)),
                                               std::stoi(until.substr(6, 2)));
      // The suffix after the date is kept: "20250131T120000Z" with +1 becomes "20250201T120000Z".
      m["rrule_until"] = yyyymmdd(day.addDays(by).unixMs()) + until.substr(8);
      break;
    }
    default: {
      const int count = jsonInt(m, "rrule_occurrences");
      // A count that would drop below 1 goes up instead: 1 with -1 becomes 2.
      m["rrule_occurrences"] = count + by >= 1 ? count + by : count + 1;
      break;
    }
  }
  return true;
}

}  // namespace

void editPhoneCalendar(TJson& AValues, std::mt19937& g) {
  TJson& m = masterOf(AValues);
  TJson& rows = slavesOf(AValues);
  // Half the edits of a series move when it repeats.
  const bool moved = jsonInt(m, "rrule_type") >= 0 && chance(g, 0.5) && moveRuleByOne(g, m, rows);
  if (!moved) switch (between(g, 0, 5)) {
    case 0: m["title"] = words(g); break;
    case 1: m["description"] = lines(g); break;
    case 2: m["availability"] = between(g, 0, 2); break;
    case 3: m["eventStatus"] = between(g, 0, 2); break;
    case 4:
      rows.push_back({{"mimetype", "reminder"}, {"minutes", pick(g, std::vector<int>{0, 5, 15, 120})}, {"method", 1}});
      break;
    default:
      // With no reminder to remove, the title changes, so every edit changes something.
      if (!removeOne(g, rows, isReminderRow)) m["title"] = words(g);
      break;
  }
  bool alarm = false;
  // Recomputed from the rows after every edit, whichever branch ran.
  for (const TJson& r : rows) alarm = alarm || isReminderRow(r);
  m["hasAlarm"] = alarm ? 1 : 0;
}

// The label replaces the generated location; edits never touch "eventLocation", so the label
// stays.
void setPhoneCalendarLabel(TJson& AValues, const std::string& ALabel) { masterOf(AValues)["eventLocation"] = ALabel; }

std::string phoneCalendarLabel(const TJson& AValues) {
  // Non-object values are read from an empty TJson, so the result does not depend on "master"
  // existing.
  return jsonStr(AValues.is_object() ? jsonObj(AValues, "master") : TJson(), "eventLocation");
}

void editPhoneTask(TJson& AValues, std::mt19937& g) {
  TJson& m = masterOf(AValues);
  TJson& rows = slavesOf(AValues);
  switch (between(g, 0, 5)) {
    case 0: m["note"] = lines(g); break;
    case 1: m["priority"] = pick(g, std::vector<int>{0, 1, 2, 5}); break;
    case 2: m["complete_percent"] = pick(g, std::vector<double>{0, 50, 100}); break;
    // Flips the flag, so this edit always changes the value.
    case 3: m["iscomplete"] = jsonInt(m, "iscomplete") != 0 ? 0 : 1; break;
    case 4: rows.push_back({{"title", pick(g, std::vector<std::string>{"Urgent", "urgent", "Later"})}}); break;
    default:
      // Any category row may go; with none, the note changes instead.
      if (!removeOne(g, rows, [](const TJson&) { return true; })) m["note"] = lines(g);
      break;
  }
}

void setPhoneTaskLabel(TJson& AValues, const std::string& ALabel) { masterOf(AValues)["title"] = ALabel; }

std::string phoneTaskLabel(const TJson& AValues) {
  return jsonStr(AValues.is_object() ? jsonObj(AValues, "master") : TJson(), "title");
}

void editPhoneNote(TJson& AValues, std::mt19937& g) {
  TJson& rows = slavesOf(AValues);
  // No branch touches "title", so the note's label stays.
  switch (between(g, 0, 2)) {
    case 0: masterOf(AValues)["note"] = lines(g); break;
    case 1: rows.push_back({{"title", pick(g, std::vector<std::string>{"Ideas", "IDEAS", "Recipes"})}}); break;
    default:
      if (!removeOne(g, rows, [](const TJson&) { return true; })) masterOf(AValues)["note"] = lines(g);
      break;
  }
}

void setPhoneNoteLabel(TJson& AValues, const std::string& ALabel) { masterOf(AValues)["title"] = ALabel; }

std::string phoneNoteLabel(const TJson& AValues) {
  return jsonStr(AValues.is_object() ? jsonObj(AValues, "master") : TJson(), "title");
}

// Each table is built once; any kind other than these three gets null.
const TPhoneRecordGen* phoneRecordGenKinds(TSyncType AKind) {
  static const TPhoneRecordGen CALENDAR{stCalendar, genPhoneCalendar, editPhoneCalendar, setPhoneCalendarLabel,
                                        phoneCalendarLabel};
  static const TPhoneRecordGen TASKS{stTask, genPhoneTask, editPhoneTask, setPhoneTaskLabel, phoneTaskLabel};
  static const TPhoneRecordGen NOTES{stNote, genPhoneNote, editPhoneNote, setPhoneNoteLabel, phoneNoteLabel};
  switch (AKind) {
    case stCalendar: return &CALENDAR;
    case stTask: return &TASKS;
    case stNote: return &NOTES;
    default: return nullptr;
  }
}

}  // namespace syncharness
