#include "tools/phone-sim/SeriesExpansion.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>

#include "base/LocalZone.h"
#include "base/WallTime.h"

namespace phonesim {

namespace {

using mapi::WallTime;

constexpr int64_t kDayMs = WallTime::kMsPerDay;
// A larger interval puts every occurrence after the first beyond any horizon.
constexpr int kMaxInterval = 100000;

struct Rule {
  int type = -1, interval = 1, dow = 0, dom = 0, wom = 0, moy = 0;
};

Rule ruleOf(const TJson& AMaster) {
  Rule r;
  if (!jsonHas(AMaster, "rrule_type")) return r;
  r.type = jsonInt(AMaster, "rrule_type");
  r.interval = std::clamp(jsonInt(AMaster, "rrule_interval"), 1, kMaxInterval);
  r.dow = jsonInt(AMaster, "rrule_dow");
  r.dom = jsonInt(AMaster, "rrule_dom");
  r.wom = jsonInt(AMaster, "rrule_wom");
  r.moy = jsonInt(AMaster, "rrule_moy");
  return r;
}

int weekdayOf(int64_t day) { return WallTime::fromDays(day).weekday(); }

// The weekdays (0 Sunday .. 6 Saturday) of a day mask (Sunday 1 .. Saturday
// 64); a mask naming none gives AFallback.
std::vector<int> weekdaysOf(int AMask, int AFallback) {
  std::vector<int> out;
  if (AMask > 0)
    for (int d = 0; d < 7; ++d)
      if (AMask & (1 << d)) out.push_back(d);
  if (out.empty()) out.push_back(AFallback);
  return out;
}

// The AWeek-th AWeekday of a month (-1 or 5: the last).
int64_t nthWeekday(int AYear, int AMonth, int AWeek, int AWeekday) {
  if (AWeek == -1 || AWeek == 5) {
    const int64_t last = mapi::daysFromCivil(AYear, AMonth, mapi::daysInMonth(AYear, AMonth));
    return last - (weekdayOf(last) - AWeekday + 7) % 7;
  }
  const int64_t first = mapi::daysFromCivil(AYear, AMonth, 1);
  return first + (AWeekday - weekdayOf(first) + 7) % 7 + 7 * (AWeek - 1);
}

// The days of the rule's occurrences from AFirst (the first occurrence's
// date, which anchors the periods) to ALast, in order.
std::vector<int64_t> ruleDays(const Rule& r, int64_t AFirst, int64_t ALast) {
  std::vector<int64_t> out;
  int y0, m0, d0;
  mapi::civilFromDays(AFirst, y0, m0, d0);
  const int weekday0 = weekdayOf(AFirst);
  const std::vector<int> weekdays = weekdaysOf(r.dow, weekday0);
  const int week = r.wom == -1 || (r.wom >= 1 && r.wom <= 5) ? r.wom : (d0 - 1) / 7 + 1;
  const int dom = r.dom >= 1 ? r.dom : d0;
  const int moy = r.moy >= 1 && r.moy <= 12 ? r.moy : m0;
  // Months counted from year 0, stepped by the interval (type 2, 3) or by
  // whole years (5, 6).
  auto eachMonth = [&](int AStep, auto&& AOnMonth) {
    for (int64_t n = int64_t{y0} * 12 + (r.type >= 5 ? moy : m0) - 1;; n += AStep) {
      const int y = static_cast<int>(n / 12), m = static_cast<int>(n % 12) + 1;
      if (mapi::daysFromCivil(y, m, 1) > ALast) break;
      AOnMonth(y, m);
    }
  };
  switch (r.type) {
    case 0:
      // A day set limits a daily rule to those days (62: Monday to Friday).
      for (int64_t d = AFirst; d <= ALast; d += r.interval)
        if (r.dow <= 0 || (r.dow & (1 << weekdayOf(d)))) out.push_back(d);
      break;
    case 1:
      for (int64_t sunday = AFirst - weekday0; sunday <= ALast; sunday += 7 * int64_t{r.interval})
        for (int wd : weekdays) out.push_back(sunday + wd);
      break;
    case 2:
      eachMonth(r.interval, [&](int y, int m) {
        if (dom <= mapi::daysInMonth(y, m)) out.push_back(mapi::daysFromCivil(y, m, dom));
      });
      break;
    case 3:
      eachMonth(r.interval, [&](int y, int m) {
        for (int wd : weekdays) out.push_back(nthWeekday(y, m, week, wd));
      });
      break;
    case 5:
      eachMonth(12 * r.interval, [&](int y, int m) {
        if (dom <= mapi::daysInMonth(y, m)) out.push_back(mapi::daysFromCivil(y, m, dom));
      });
      break;
    case 6:
      eachMonth(12 * r.interval, [&](int y, int m) {
        for (int wd : weekdays) out.push_back(nthWeekday(y, m, week, wd));
      });
      break;
    default: break;
  }
  std::sort(out.begin(), out.end());
  std::erase_if(out, [&](int64_t d) { return d < AFirst || d > ALast; });
  return out;
}

// The last date "rrule_until" lets an occurrence start on: its first eight
// digits as yyyymmdd. None for a text that does not start so.
std::optional<int64_t> untilDay(const std::string& AText) {
  if (AText.size() < 8 || !std::all_of(AText.begin(), AText.begin() + 8, [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  const int v = std::stoi(AText.substr(0, 8));
  return mapi::daysFromCivil(v / 10000, v / 100 % 100, v % 100);
}

bool isException(const TJson& ARow) { return jsonStr(ARow, "mimetype") == "exception"; }

}  // namespace

std::vector<ShownOccurrence> expandSeries(const TJson& AMaster, const TJson& ASlaves, int64_t AHorizonMs,
                                          std::vector<std::string>* AStrayRows) {
  const mapi::LocalZone& pc = mapi::LocalZone::current();
  const bool allDay = jsonInt(AMaster, "allDay") != 0;
  const int64_t start = jsonInt64(AMaster, "dtstart");
  const int64_t length = jsonInt64(AMaster, "dtend") - start;
  // Where an occurrence falls on the phone's calendar: a timed one on the
  // PC's clock, an all-day one on its UTC date.
  auto local = [&](int64_t AMs) {
    const WallTime t = WallTime::fromUnixMs(AMs);
    return allDay ? t : pc.toLocal(t);
  };
  const WallTime firstLocal = local(start);
  const int64_t firstDay = firstLocal.daysSince1970();
  const std::chrono::milliseconds timeOfDay = firstLocal.timeOfDay();
  auto instantOn = [&](int64_t ADay) {
    return allDay ? ADay * kDayMs : pc.toUtc(WallTime::fromDays(ADay) + timeOfDay).unixMs();
  };

  // Each occurrence under the name an exception row gives it: its start, or
  // for an all-day series its date at 00:00 UTC.
  std::map<int64_t, ShownOccurrence> byName;
  if (start <= AHorizonMs) {
    byName[allDay ? firstDay * kDayMs : start] = {start, start + length, false, allDay};
    const Rule rule = ruleOf(AMaster);
    const int64_t count = jsonInt64(AMaster, "rrule_occurrences");
    int64_t lastDay = local(AHorizonMs).daysSince1970();
    if (const auto until = untilDay(jsonStr(AMaster, "rrule_until"))) lastDay = std::min(lastDay, *until);
    int64_t shown = 1;
    for (int64_t day : ruleDays(rule, firstDay, lastDay)) {
      if (count >= 1 && shown >= count) break;
      const int64_t at = instantOn(day);
      if (at <= start) continue;  // before the first occurrence, or the first itself
      if (at > AHorizonMs) break;
      byName[allDay ? day * kDayMs : at] = {at, at + length, false, allDay};
      ++shown;
    }
  }

  std::vector<ShownOccurrence> extra;
  std::map<int64_t, bool> named;
  for (const TJson& row : ASlaves.is_array() ? ASlaves : TJson::array()) {
    if (!isException(row)) continue;
    const int64_t name = jsonAsInt64(row.contains("originalInstanceTime") ? row["originalInstanceTime"] : TJson());
    if (name > AHorizonMs || named.count(name)) continue;
    named[name] = true;
    const bool cancelled = jsonInt(row, "eventStatus") == 2;
    const ShownOccurrence moved{jsonInt64(row, "dtstart"), jsonInt64(row, "dtend"), true,
                                jsonHas(row, "allDay") ? jsonInt(row, "allDay") != 0 : allDay};
    auto it = byName.find(name);
    if (it == byName.end()) {
      if (AStrayRows) AStrayRows->push_back(std::to_string(name));
      if (!cancelled) extra.push_back(moved);
    } else if (cancelled) {
      byName.erase(it);
    } else {
      it->second = moved;
    }
  }

  std::vector<ShownOccurrence> out;
  for (const auto& [name, o] : byName)
    if (o.startMs <= AHorizonMs) out.push_back(o);
  for (const ShownOccurrence& o : extra)
    if (o.startMs <= AHorizonMs) out.push_back(o);
  std::stable_sort(out.begin(), out.end(),
                   [](const ShownOccurrence& a, const ShownOccurrence& b) { return a.startMs < b.startMs; });
  return out;
}

}  // namespace phonesim
