/*
 * Converts an appointment's recurrence blob into editable pattern values and an exception list,
 * and back again. fromBlob decodes the blob with decodeRecurrence, maps frequency and pattern type
 * onto a recurrence type, and turns each ExceptionInfo into a modified exception and each leftover
 * deleted date into a deleted one. toRecurrence reverses this, starting from the structure last
 * read so that unmodelled fields are kept; encodeRecurrence then produces the bytes.
 * RecurrencePattern reads the blob through its host on first use, writes it in SaveChanges and
 * reads it straight back, and isOccurrence caches the structure built from the values it last saw.
 */
#include "platform/mapi/RecurrencePattern.h"

#include <algorithm>
#include <limits>

#include "platform/mapi/MapiTags.h"

namespace mapi {

using namespace recur;

namespace {

// The blob's day mask: bit 0 is Sunday through bit 6 Saturday, so seven bits in all.
constexpr int kDayMaskAll = 0x7F;

// Every check in this file reports through here, so each error carries the same prefix.
[[noreturn]] void cannot(const std::string& what) {
  throw RecurrenceError("recurrence pattern: " + what);
}

// Minutes since 1601 as the blob stores them; the value must fit 32 bits.
uint32_t blobMinutes(WallTime t, const char* what) {
  // Rounds to the minute first, then rejects anything before 1601 (negative) or too large for the
  // 32-bit field.
  const int64_t m = t.roundedToMinute().minutes1601();
  if (m < 0 || m > std::numeric_limits<uint32_t>::max())
    cannot(std::string(what) + " " + t.text() + " is outside the years 1601 to 9767");
  return static_cast<uint32_t>(m);
}

// Rounds half away from zero: 89,999 ms gives (89,999 + 30,000) / 60,000 = 1, 90,000 ms gives 2,
// and -90,000 ms gives -2.
int64_t wholeMinutes(std::chrono::milliseconds d) {
  return (d.count() + (d.count() >= 0 ? 30000 : -30000)) / 60000;
}

// Groups the day-of-month types (plain, month end, Hijri) apart from the Nth types. Family 0 never
// matches, so day and week types never count as the same kind.
bool sameFamily(uint16_t a, uint16_t b) {
  auto family = [](uint16_t p) {
    switch (p) {
      case kPatMonth: case kPatMonthEnd: case kPatHjMonth: case kPatHjMonthEnd: return 1;
      case kPatMonthNth: case kPatHjMonthNth: return 2;
      default: return 0;
    }
  };
  return family(a) != 0 && family(a) == family(b);
}

// Pattern values hold days shifted left by kWeekDayShift (Sunday 8). The value must be positive,
// have no bits below the shift, and fit the seven day bits after shifting. Example: Monday 16 plus
// Wednesday 64 gives 80, and 80 >> 3 = 10.
int dayBits(int v, const char* what) {
  if (v <= 0 || v % (1 << kWeekDayShift) != 0 || (v >> kWeekDayShift) > kDayMaskAll)
    cannot(std::string(what) + " " + std::to_string(v) + " is not a set of days");
  return v >> kWeekDayShift;
}

void checkInterval(int interval, int max) {
  if (interval < 1 || interval > max)
    cannot("interval " + std::to_string(interval) + " out of range 1.." + std::to_string(max));
}

void checkRange(int v, int lo, int hi, const char* what) {
  if (v < lo || v > hi)
    cannot(std::string(what) + " " + std::to_string(v) + " out of range " + std::to_string(lo) +
           ".." + std::to_string(hi));
}

}  // namespace

// ---------------------------------------------------------------------------
// RecurrenceException

RecurrenceException::RecurrenceException(WallTime originalStart, int duration)
    : original_(originalStart), start_(originalStart), end_(originalStart.addMinutes(duration)) {}

// Compares only the modelled values; the raw records rawInfo_ and rawExtended_ are left out.
bool operator==(const RecurrenceException& a, const RecurrenceException& b) {
  return a.original_ == b.original_ && a.start_ == b.start_ && a.end_ == b.end_ &&
         a.description_ == b.description_ && a.descriptionChanged_ == b.descriptionChanged_ &&
         a.location_ == b.location_ && a.locationChanged_ == b.locationChanged_ &&
         a.busyStatus_ == b.busyStatus_ && a.busyStatusChanged_ == b.busyStatusChanged_ &&
         a.allDay_ == b.allDay_ && a.allDayChanged_ == b.allDayChanged_ && a.deleted_ == b.deleted_;
}

// Each setter also raises its changed flag, which is what makes toRecurrence write the matching
// override flag.
void RecurrenceException::setDescription(std::string v) {
  description_ = std::move(v);
  descriptionChanged_ = true;
}

void RecurrenceException::setLocation(std::string v) {
  location_ = std::move(v);
  locationChanged_ = true;
}

void RecurrenceException::setBusyStatus(int v) {
  busyStatus_ = v;
  busyStatusChanged_ = true;
}

void RecurrenceException::setAllDay(bool v) {
  allDay_ = v;
  allDayChanged_ = true;
}

// ---------------------------------------------------------------------------
// RecurrenceExceptions

RecurrenceException& RecurrenceExceptions::Item(int index) {
  // Both overloads share this range check, since the const one forwards here.
  if (index < 0 || index >= Count())
    throw std::out_of_range("recurrence exception index " + std::to_string(index));
  return *items_[static_cast<size_t>(index)];
}

const RecurrenceException& RecurrenceExceptions::Item(int index) const {
  return const_cast<RecurrenceExceptions*>(this)->Item(index);
}

// Duplicates are judged by date alone, so a second exception on the same day is refused even when
// its time differs. New items take duration_, which Exceptions() refreshes from the pattern's
// Duration.
RecurrenceException& RecurrenceExceptions::Add(WallTime originalStart) {
  const WallTime day = originalStart.datePart();
  for (const auto& e : items_)
    if (e->OriginalStartDate().datePart() == day)
      cannot("an exception for the occurrence of " + originalStart.text() + " exists already");
  auto item = std::make_unique<RecurrenceException>(originalStart, duration_);
  // upper_bound places the new item after any item with the same original start, which keeps the
  // list ordered by original start.
  auto at = std::upper_bound(items_.begin(), items_.end(), originalStart,
                             [](WallTime t, const auto& e) { return t < e->OriginalStartDate(); });
  return **items_.insert(at, std::move(item));
}

void RecurrenceExceptions::Delete(int index) {
  // Item throws std::out_of_range for a bad index before erase can touch the vector.
  Item(index);  // range check
  items_.erase(items_.begin() + index);
}

bool RecurrenceExceptions::operator==(const RecurrenceExceptions& o) const {
  // The four-iterator std::equal also requires both lists to have the same length; items are
  // compared by value, not by pointer.
  return std::equal(items_.begin(), items_.end(), o.items_.begin(), o.items_.end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

// ---------------------------------------------------------------------------
// RecurrenceModel: blob -> values

RecurrenceModel RecurrenceModel::fromBlob(std::string_view blob, bool seriesAllDay) {
  const AppointmentRecurrence r = decodeRecurrence(blob);
  RecurrenceModel m;
  PatternValues& v = m.values;
  const bool nthPattern = r.patternType == kPatMonthNth || r.patternType == kPatHjMonthNth;
  // Month count since January 1601 modulo 12, plus one, gives 1..12; only yearly patterns use it,
  // as their Month.
  const int monthOfFirst =
      static_cast<int>(monthsSince1601(WallTime::fromMinutes1601(r.firstDateTime)) % 12) + 1;
  switch (r.recurFrequency) {
    case kDaily:
      // A daily frequency with the week pattern type is every weekday: its period is kept as read
      // and its days come from the mask. A plain daily period is in minutes, so 2880 gives
      // Interval 2.
      if (r.patternType == kPatWeek) {
        v.RecurrenceType = rtEveryWeekday;
        v.Interval = static_cast<int>(r.period);
        v.WeekDays = static_cast<int>(r.dayMask) << kWeekDayShift;
      } else {
        v.RecurrenceType = rtDaily;
        v.Interval = static_cast<int>(r.period / 1440);
      }
      break;
    case kWeekly:
      v.RecurrenceType = rtWeekly;
      v.Interval = static_cast<int>(std::min<uint32_t>(r.period, std::numeric_limits<int>::max()));
      v.WeekDays = static_cast<int>(r.dayMask) << kWeekDayShift;
      break;
    case kMonthly:
    case kYearly: {
      const bool yearly = r.recurFrequency == kYearly;
      v.RecurrenceType = yearly ? (nthPattern ? rtYearNth : rtYearly) : (nthPattern ? rtMonthNth : rtMonthly);
      // A yearly period is in months, so 24 gives Interval 2.
      const uint32_t interval = yearly ? r.period / 12 : r.period;
      v.Interval = static_cast<int>(std::min<uint32_t>(interval, std::numeric_limits<int>::max()));
      if (nthPattern) {
        v.WeekDay = static_cast<int>(r.dayMask) << kWeekDayShift;
        v.Xth = static_cast<int>(r.nth);
      } else {
        v.DayOfMonth = static_cast<int>(r.dayOfMonth);
      }
      if (yearly) v.Month = monthOfFirst;
      break;
    }
  }
  v.StartDate = WallTime::fromMinutes1601(r.startDate);
  v.StartTime = std::chrono::minutes(r.startTimeOffset);
  v.Duration = static_cast<int>(std::min<uint32_t>(r.endTimeOffset - r.startTimeOffset,
                                                   std::numeric_limits<int>::max()));
  // Any end type other than after-date or after-N, kEndNeverOld included, reads as no end.
  v.RecurrenceEndType = r.endType == kEndAfterDate ? etByDate : r.endType == kEndAfterN ? etAfterCount : etNoEnd;
  v.OccurrenceCount = static_cast<int>(std::min<uint32_t>(r.occurrenceCount, std::numeric_limits<int>::max()));
  v.EndDate = WallTime::fromMinutes1601(r.endDate);
  v.FirstDOW = static_cast<int>(r.firstDOW);

  // Modified occurrences.
  std::vector<WallTime> modifiedDays;
  for (size_t i = 0; i < r.exceptions.size(); ++i) {
    const ExceptionInfo& info = r.exceptions[i];
    // Indexes extended in step with exceptions, which relies on one ExtendedException per
    // ExceptionInfo.
    const ExtendedException& ext = r.extended[i];
    // Built with duration 0 because start and end are overwritten from the record straight after.
    auto e = std::make_unique<RecurrenceException>(WallTime::fromMinutes1601(info.originalStartDate), 0);
    e->start_ = WallTime::fromMinutes1601(info.startDateTime);
    e->end_ = WallTime::fromMinutes1601(info.endDateTime);
    if (info.overrideFlags & kSubject) {
      // Subject and location come from the UTF-16 copy in the ExtendedException, not from the
      // 8-bit copy.
      e->description_ = utf16ToUtf8(ext.subject);
      e->descriptionChanged_ = true;
    }
    if (info.overrideFlags & kLocation) {
      e->location_ = utf16ToUtf8(ext.location);
      e->locationChanged_ = true;
    }
    if (info.overrideFlags & kBusyStatus) {
      e->busyStatus_ = static_cast<int>(info.busyStatus);
      e->busyStatusChanged_ = true;
    }
    if (info.overrideFlags & kSubType) {
      e->allDay_ = info.subType != 0;
      e->allDayChanged_ = true;
    }
    // The blob holds an exclusive all-day end, so an end of 11 May 00:00 becomes 10 May. The
    // exception's own all-day flag decides when it was overridden, otherwise the series flag does.
    if (e->allDayChanged_ ? e->allDay_ : seriesAllDay) e->end_ = e->end_.addDays(-1);
    // Keeping the raw records lets toRecurrence write reminder, colour, attachment and reserved
    // fields back unchanged.
    e->rawInfo_ = info;
    e->rawExtended_ = ext;
    modifiedDays.push_back(e->original_.datePart());
    m.exceptions.items_.push_back(std::move(e));
  }
  // Deleted occurrences: the deleted dates that no modified one accounts for.
  for (uint32_t d : r.deletedInstanceDates) {
    const WallTime day = WallTime::fromMinutes1601(d);
    auto hit = std::find(modifiedDays.begin(), modifiedDays.end(), day);
    if (hit != modifiedDays.end()) {
      modifiedDays.erase(hit);
      continue;
    }
    auto e = std::make_unique<RecurrenceException>(day + v.StartTime, v.Duration);
    e->deleted_ = true;
    m.exceptions.items_.push_back(std::move(e));
  }
  // A modified occurrence with no matching deleted date is treated as corrupt data.
  if (!modifiedDays.empty())
    cannot("recurrence data: a modified occurrence of " + modifiedDays.front().text() +
           " is missing from the deleted dates");
  auto& items = m.exceptions.items_;
  // After ordering by original start, a shared date can only show up between neighbours, so
  // checking adjacent pairs is enough.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a->original_ < b->original_; });
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i]->original_.datePart() == items[i - 1]->original_.datePart())
      cannot("recurrence data: two exceptions for the occurrence of " + items[i]->original_.text());
  // Gives Add the pattern's duration for new exceptions.
  m.exceptions.duration_ = v.Duration;
  m.base_ = r;
  return m;
}

// ---------------------------------------------------------------------------
// RecurrenceModel: values -> blob

int RecurrenceModel::recurrenceTypeProperty() const {
  switch (values.RecurrenceType) {
    case rtDaily: case rtEveryWeekday: return 1;
    case rtWeekly: return 2;
    case rtMonthly: case rtMonthNth: return 3;
    case rtYearly: case rtYearNth: return 4;
    default: return 0;
  }
}

AppointmentRecurrence RecurrenceModel::toRecurrence(bool seriesAllDay) const {
  const PatternValues& v = values;
  // Starting from the blob as read keeps the versions, calendar type, sliding flag and reserved
  // blocks. old keeps the stored values to compare against, since r is changed below; the three
  // pattern-specific fields are zeroed so that only the new type's fields get set.
  AppointmentRecurrence r = base_.value_or(AppointmentRecurrence{});
  const AppointmentRecurrence old = r;
  r.dayMask = r.dayOfMonth = r.nth = 0;
  auto pattern = [&](uint16_t freq, uint16_t type) {
    r.recurFrequency = freq;
    // Keep a stored variant (month-end, Hijri) of the same kind.
    r.patternType = (base_ && old.recurFrequency == freq && sameFamily(old.patternType, type)) ? old.patternType : type;
  };
  // These caps keep Interval * 1440 and Interval * 12 within the 32-bit period.
  constexpr int kMaxDays = 0xFFFFFFFF / 1440, kMaxWeeks = 0xFFFFFFFF / 10080, kMaxYears = 0xFFFFFFFF / 12;
  switch (v.RecurrenceType) {
    case rtDaily:
      checkInterval(v.Interval, kMaxDays);
      pattern(kDaily, kPatDay);
      r.period = static_cast<uint32_t>(v.Interval) * 1440;
      break;
    case rtEveryWeekday:
      // Monday to Friday unless the values name their own day set.
      pattern(kDaily, kPatWeek);
      r.period = 1;
      // 0x3E sets bits 1 to 5, Monday through Friday. This type gets no interval check, and its
      // period is always 1.
      r.dayMask = v.WeekDays == 0 ? 0x3E : static_cast<uint32_t>(dayBits(v.WeekDays, "week days"));
      break;
    case rtWeekly:
      checkInterval(v.Interval, kMaxWeeks);
      pattern(kWeekly, kPatWeek);
      r.period = static_cast<uint32_t>(v.Interval);
      r.dayMask = static_cast<uint32_t>(dayBits(v.WeekDays, "week days"));
      break;
    case rtMonthly:
    case rtYearly:
      checkInterval(v.Interval, v.RecurrenceType == rtYearly ? kMaxYears : std::numeric_limits<int>::max());
      checkRange(v.DayOfMonth, 1, 31, "day of month");
      pattern(v.RecurrenceType == rtYearly ? kYearly : kMonthly, kPatMonth);
      r.dayOfMonth = static_cast<uint32_t>(v.DayOfMonth);
      break;
    case rtMonthNth:
    case rtYearNth:
      checkInterval(v.Interval, v.RecurrenceType == rtYearNth ? kMaxYears : std::numeric_limits<int>::max());
      checkRange(v.Xth, 1, 5, "week of month");
      pattern(v.RecurrenceType == rtYearNth ? kYearly : kMonthly, kPatMonthNth);
      r.dayMask = static_cast<uint32_t>(dayBits(v.WeekDay, "week day"));
      r.nth = static_cast<uint32_t>(v.Xth);
      break;
    default:
      cannot("recurrence type " + std::to_string(v.RecurrenceType) + " is not an appointment pattern");
  }
  // Monthly periods are counted in months, and yearly ones in months too, so a yearly Interval of
  // 2 becomes 24. Month is checked only for the yearly types.
  if (v.RecurrenceType == rtMonthly || v.RecurrenceType == rtMonthNth) r.period = static_cast<uint32_t>(v.Interval);
  if (v.RecurrenceType == rtYearly || v.RecurrenceType == rtYearNth) {
    checkRange(v.Month, 1, 12, "month");
    r.period = static_cast<uint32_t>(v.Interval) * 12;
  }
  checkRange(v.FirstDOW, 0, 6, "first day of week");
  r.firstDOW = static_cast<uint32_t>(v.FirstDOW);
  r.startDate = blobMinutes(v.StartDate.datePart(), "start date");
  // Rounded to whole minutes, the start time must lie within the day. The end offset is the start
  // plus the duration and may pass 1440, as for an occurrence running past midnight.
  const int64_t startTime = wholeMinutes(v.StartTime);
  if (startTime < 0 || startTime >= 1440) cannot("start time is not a time of day");
  if (v.Duration < 0) cannot("duration " + std::to_string(v.Duration) + " is negative");
  r.startTimeOffset = static_cast<uint32_t>(startTime);
  r.endTimeOffset = static_cast<uint32_t>(startTime + v.Duration);

  // The month of the first occurrence: the start date's month, or for a
  // yearly pattern the first month on or after it that is the pattern's month.
  int64_t firstMonth = monthsSince1601(v.StartDate);
  // Example: with a start in March (firstMonth % 12 = 2) and Month 1, ((0 - 2) + 12) % 12 = 10
  // months ahead gives January of the next year; Month 5 gives 2 months ahead, which is May.
  if (v.RecurrenceType == rtYearly || v.RecurrenceType == rtYearNth)
    firstMonth += ((v.Month - 1) - (firstMonth % 12) + 12) % 12;
  // Must come after period, day fields, startDate and firstDOW have been set, since the
  // computation reads them from r.
  r.firstDateTime = computeFirstDateTime(r, firstMonth);

  switch (v.RecurrenceEndType) {
    case etNoEnd:
      if (v.OccurrenceCount < 0) cannot("occurrence count " + std::to_string(v.OccurrenceCount) + " is negative");
      // A stored series without end keeps its own end type (the old value included) and end date;
      // otherwise the current no-end values are written. The count is stored either way.
      if (!(base_ && (old.endType == kEndNever || old.endType == kEndNeverOld))) {
        r.endType = kEndNever;
        r.endDate = kNoEndDate;
      }
      r.occurrenceCount = static_cast<uint32_t>(v.OccurrenceCount);
      break;
    case etAfterCount:
      if (v.OccurrenceCount < 1) cannot("occurrence count " + std::to_string(v.OccurrenceCount) + " below 1");
      r.endType = kEndAfterN;
      r.occurrenceCount = static_cast<uint32_t>(v.OccurrenceCount);
      // The end date becomes the last occurrence's date. It needs the complete pattern and
      // firstDateTime already in r, and throws when that date lies beyond what the format holds.
      r.endDate = blobMinutes(lastOccurrenceDate(r, r.occurrenceCount), "last occurrence");
      break;
    case etByDate:
      r.endType = kEndAfterDate;
      r.endDate = blobMinutes(v.EndDate.datePart(), "end date");
      // The count covers occurrences up to and including the end date.
      r.occurrenceCount = countOccurrencesUntil(r, v.EndDate);
      break;
    default:
      cannot("end type " + std::to_string(v.RecurrenceEndType) + " out of range 0..2");
  }

  // Exceptions.
  r.deletedInstanceDates.clear();
  r.modifiedInstanceDates.clear();
  r.exceptions.clear();
  r.extended.clear();
  if (exceptions.items_.size() > 0xFFFF) cannot("more than 65535 exceptions");
  struct Modified { ExceptionInfo info; ExtendedException ext; };
  std::vector<Modified> modified;
  WallTime previousDay;
  bool first = true;
  for (const auto& ep : exceptions.items_) {
    const RecurrenceException& e = *ep;
    const uint32_t original = blobMinutes(e.original_, "original start");
    const WallTime originalDay = e.original_.roundedToMinute().datePart();
    // Comparing neighbours only works because items_ is kept ordered by original start, both by
    // Add and by fromBlob.
    if (!first && originalDay == previousDay)
      cannot("two exceptions for the occurrence of " + e.original_.text());
    first = false;
    previousDay = originalDay;
    r.deletedInstanceDates.push_back(blobMinutes(originalDay, "original date"));
    if (e.deleted_) continue;
    // Starts from the raw records, if any, so that fields not modelled here are written as read.
    Modified m{e.rawInfo_.value_or(ExceptionInfo{}), e.rawExtended_.value_or(ExtendedException{})};
    const bool allDay = e.allDayChanged_ ? e.allDay_ : seriesAllDay;
    m.info.startDateTime = blobMinutes(e.start_, "exception start");
    // All-day ends go back to the exclusive form: an inclusive 10 May is stored as 11 May 00:00.
    m.info.endDateTime = blobMinutes(allDay ? e.end_.addDays(1) : e.end_, "exception end");
    m.info.originalStartDate = original;
    // Clears only the four modelled flags; any other override flag from the raw record stays as
    // read.
    uint16_t flags = m.info.overrideFlags & ~(kSubject | kLocation | kBusyStatus | kSubType);
    if (e.descriptionChanged_) {
      flags |= kSubject;
      const std::u16string wide = utf8ToUtf16(e.description_);
      if (wide.size() > 0xFFFE) cannot("exception subject longer than 65534 characters");
      // Keep the stored 8-bit copy while the text is unchanged.
      if (!(e.rawInfo_ && (e.rawInfo_->overrideFlags & kSubject) && m.ext.subject == wide))
        m.info.subject = utf16To8Bit(wide);
      m.ext.subject = wide;
    } else {
      m.info.subject.clear();
      m.ext.subject.clear();
    }
    if (e.locationChanged_) {
      flags |= kLocation;
      const std::u16string wide = utf8ToUtf16(e.location_);
      if (wide.size() > 0xFFFE) cannot("exception location longer than 65534 characters");
      if (!(e.rawInfo_ && (e.rawInfo_->overrideFlags & kLocation) && m.ext.location == wide))
        m.info.location = utf16To8Bit(wide);
      m.ext.location = wide;
    } else {
      m.info.location.clear();
      m.ext.location.clear();
    }
    if (e.busyStatusChanged_) {
      flags |= kBusyStatus;
      m.info.busyStatus = static_cast<uint32_t>(e.busyStatus_);
    }
    if (e.allDayChanged_) {
      flags |= kSubType;
      m.info.subType = e.allDay_ ? 1 : 0;
    }
    m.info.overrideFlags = flags;
    // These ExtendedException fields belong only to exceptions that override subject or location,
    // so without either they are zeroed and EE2 is emptied.
    if (flags & (kSubject | kLocation)) {
      m.ext.startDateTime = m.info.startDateTime;
      m.ext.endDateTime = m.info.endDateTime;
      m.ext.originalStartDate = m.info.originalStartDate;
    } else {
      m.ext.startDateTime = m.ext.endDateTime = m.ext.originalStartDate = 0;
      m.ext.reservedBlockEE2.clear();
    }
    modified.push_back(std::move(m));
  }
  // Both date lists ascend; the modified records follow their new dates.
  std::sort(r.deletedInstanceDates.begin(), r.deletedInstanceDates.end());
  std::stable_sort(modified.begin(), modified.end(), [](const Modified& a, const Modified& b) {
    return a.info.startDateTime != b.info.startDateTime ? a.info.startDateTime < b.info.startDateTime
                                                        : a.info.originalStartDate < b.info.originalStartDate;
  });
  for (Modified& m : modified) {
    r.modifiedInstanceDates.push_back(m.info.startDateTime - m.info.startDateTime % 1440);
    r.exceptions.push_back(std::move(m.info));
    r.extended.push_back(std::move(m.ext));
  }
  return r;
}

std::string RecurrenceModel::toBlob(bool seriesAllDay) const {
  // toRecurrence does all the checking, so any RecurrenceError is raised before encoding starts.
  return encodeRecurrence(toRecurrence(seriesAllDay));
}

// ---------------------------------------------------------------------------
// RecurrencePattern

std::optional<std::string> MessageRecurrenceHost::recurrenceBlob() const {
  // An absent property gives nullopt; load treats that the same as an empty blob.
  if (!msg_.hasProp(NPR_APPT_RECUR)) return std::nullopt;
  return msg_.getBinary(NPR_APPT_RECUR);
}

bool MessageRecurrenceHost::allDay() const { return msg_.getBoolean(NPR_APPT_ALLDAYEVENT); }

void MessageRecurrenceHost::writeRecurrence(const std::string& blob, int recurrenceType) {
  msg_.setBinary(NPR_APPT_RECUR, blob);
  msg_.setBoolean(NPR_APPT_ISRECURRING, true);
  msg_.setInteger(NPR_APPT_RECURRENCETYPE, recurrenceType);
}

void MessageRecurrenceHost::clearRecurrence() {
  msg_.deleteProp(NPR_APPT_RECUR);
  msg_.deleteProp(NPR_APPT_ISRECURRING);
  msg_.deleteProp(NPR_APPT_RECURRENCETYPE);
}

RecurrencePattern::RecurrencePattern(std::shared_ptr<RecurrenceHost> host) : host_(std::move(host)) {}

RecurrencePattern::RecurrencePattern(Message appointment)
    : host_(std::make_shared<MessageRecurrenceHost>(std::move(appointment))) {}

void RecurrencePattern::load() {
  // The blob is read only once. A missing or empty blob gives a default model without base_, so
  // toRecurrence then starts from a default AppointmentRecurrence.
  if (model_) return;
  const std::optional<std::string> blob = host_->recurrenceBlob();
  if (blob && !blob->empty())
    model_.emplace(RecurrenceModel::fromBlob(*blob, host_->allDay()));
  else
    model_.emplace();
}

PatternValues& RecurrencePattern::values() {
  load();
  return model_->values;
}

RecurrenceExceptions& RecurrencePattern::Exceptions() {
  load();
  // Refreshed on every call so that Add uses the current Duration, even after values() has been
  // edited.
  model_->exceptions.duration_ = model_->values.Duration;
  return model_->exceptions;
}

void RecurrencePattern::Reset() {
  // Unlike Clear, leaves the appointment's properties untouched; both drop the cached occurrence
  // structure.
  model_.emplace();
  occurrences_.reset();
}

void RecurrencePattern::Clear() {
  host_->clearRecurrence();
  model_.emplace();
  occurrences_.reset();
}

void RecurrencePattern::SaveChanges() {
  load();
  const bool allDay = host_->allDay();
  // Encoding and reading back both happen before anything is written, so a RecurrenceError from
  // either leaves the host unchanged. The read-back model then replaces the old one, so values
  // show the stored rounding and base_ becomes the new blob.
  const std::string blob = model_->toBlob(allDay);
  const int type = model_->recurrenceTypeProperty();
  // Read back what was written, so the values show what the appointment holds.
  RecurrenceModel stored = RecurrenceModel::fromBlob(blob, allDay);
  host_->writeRecurrence(blob, type);
  model_.emplace(std::move(stored));
  occurrences_.reset();
}

bool RecurrencePattern::isOccurrence(WallTime date) {
  load();
  // The cache is keyed on the values alone; editing exceptions does not invalidate it.
  if (!occurrences_ || occurrences_->first != model_->values) {
    // The pattern alone decides: the exceptions are set aside meanwhile.
    struct SetAside {
      RecurrenceExceptions& list;
      std::vector<std::unique_ptr<RecurrenceException>> items;
      // Moves the exceptions out so that toRecurrence builds the pattern without them. The
      // destructor puts them back even when toRecurrence throws.
      explicit SetAside(RecurrenceExceptions& l) : list(l), items(std::move(l.items_)) { l.items_.clear(); }
      ~SetAside() { list.items_ = std::move(items); }
    } aside(model_->exceptions);
    // Cleared before rebuilding, so a throw leaves no stale cache behind.
    occurrences_.reset();
    occurrences_.emplace(model_->values, model_->toRecurrence(host_->allDay()));
  }
  return isOccurrenceDate(occurrences_->second, date);
}

}  // namespace mapi
