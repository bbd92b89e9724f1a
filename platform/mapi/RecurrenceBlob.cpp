/*
 * Reads and writes the binary recurrence blob of a recurring appointment, and works out which days
 * a recurrence yields. decodeRecurrence walks the blob with a bounds-checked Reader and validates
 * each section once the fields it depends on have been read. encodeRecurrence emits the same
 * fields in the same order through a Writer. checkPattern holds the pattern rules shared by the
 * decoder, OccurrenceEnumerator and isOccurrenceDate. The enumerator yields occurrence days one
 * period at a time, and lastOccurrenceDate, countOccurrencesUntil and isOccurrenceDate are built
 * on it; two helpers convert 8-bit text to UTF-16 and back through a Windows-1252 table.
 */
#include "platform/mapi/RecurrenceBlob.h"

#include <algorithm>
#include <limits>

namespace mapi {

using namespace recur;

namespace {

// Blob times are minutes since 1601, while the enumerator's day values and WallTime days count
// from 1970; this offset moves a day between the two counts so congruences with FirstDateTime can
// be taken.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kMinutesPerWeek = 10080;

// Remainder that is never negative for a positive divisor: mod(-3, 7) is 4 where -3 % 7 is -3, so
// cycles stepped backwards from an anchor still land inside the cycle.
int64_t mod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// Formats v for error messages with at least four hex digits: leading zero nibbles are skipped
// only above bit 16, so 5 gives "0x0005" and 0x12345 gives "0x12345".
std::string hex(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const int nib = (v >> shift) & 0xF;
    if (nib || started || shift < 16) {
      s.push_back(d[nib]);
      started = true;
    }
  }
  return s;
}

// Bounds-checked little-endian reader: every read names its field, so an
// error says where the data went wrong.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  size_t pos() const { return pos_; }
  size_t left() const { return b_.size() - pos_; }

  // n is 64-bit so that a count times an element size, such as chars * 2, cannot wrap before it is
  // compared with the bytes left.
  void need(uint64_t n, const char* field) const {
    if (n > left())
      throw RecurrenceError(std::string("recurrence data truncated: ") + field + " needs " +
                            std::to_string(n) + " bytes at offset " + std::to_string(pos_) +
                            ", " + std::to_string(left()) + " left");
  }
  uint16_t u16(const char* field) {
    need(2, field);
    const auto* p = reinterpret_cast<const uint8_t*>(b_.data() + pos_);
    pos_ += 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t u32(const char* field) {
    need(4, field);
    const auto* p = reinterpret_cast<const uint8_t*>(b_.data() + pos_);
    pos_ += 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  std::string bytes(uint64_t n, const char* field) {
    need(n, field);
    std::string s(b_.substr(pos_, static_cast<size_t>(n)));
    pos_ += static_cast<size_t>(n);
    return s;
  }
  // The whole length is checked before reserving, so a forged count in a short blob throws instead
  // of reserving memory for it; chars counts UTF-16 units, two bytes each.
  std::u16string utf16(uint64_t chars, const char* field) {
    need(chars * 2, field);
    std::u16string s;
    s.reserve(static_cast<size_t>(chars));
    for (uint64_t i = 0; i < chars; ++i) s.push_back(static_cast<char16_t>(u16(field)));
    return s;
  }
  // As with utf16, the size check comes before reserve, so a large count cannot allocate more than
  // the input could hold.
  std::vector<uint32_t> u32s(uint32_t count, const char* field) {
    need(static_cast<uint64_t>(count) * 4, field);
    std::vector<uint32_t> v;
    v.reserve(count);
    for (uint32_t i = 0; i < count; ++i) v.push_back(u32(field));
    return v;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// Appends little-endian values in the same layout the Reader expects; it has no limits of its own,
// so callers check lengths before narrowing them.
class Writer {
 public:
  void u16(uint16_t v) {
    out_.push_back(static_cast<char>(v & 0xFF));
    out_.push_back(static_cast<char>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void bytes(std::string_view s) { out_.append(s); }
  void utf16(std::u16string_view s) {
    for (char16_t c : s) u16(static_cast<uint16_t>(c));
  }
  // Moves the buffer out, so the Writer is left empty and is meant to be used once.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Every format error in this file goes through here, so callers see one exception type with a
// common prefix.
[[noreturn]] void bad(const std::string& what) { throw RecurrenceError("recurrence data: " + what); }

bool isWeekPattern(uint16_t p) { return p == kPatWeek; }
bool isNthPattern(uint16_t p) { return p == kPatMonthNth || p == kPatHjMonthNth; }
bool isMonthPattern(uint16_t p) {
  return p == kPatMonth || p == kPatMonthNth || p == kPatMonthEnd || p == kPatHjMonth ||
         p == kPatHjMonthNth || p == kPatHjMonthEnd;
}

// Daily recurrences may use the day or the week pattern (the latter for every weekday), weekly
// only the week pattern, monthly and yearly any month pattern; any other frequency throws before
// the pattern is even looked at.
void checkCombination(uint16_t freq, uint16_t pattern) {
  bool ok = false;
  switch (freq) {
    case kDaily: ok = pattern == kPatDay || pattern == kPatWeek; break;
    case kWeekly: ok = pattern == kPatWeek; break;
    case kMonthly:
    case kYearly: ok = isMonthPattern(pattern); break;
    default: bad("unknown recurrence frequency " + hex(freq));
  }
  if (!ok) bad("pattern type " + hex(pattern) + " does not go with frequency " + hex(freq));
}

// Used by the encoder before a size is narrowed to a 16-bit field, so an oversized value throws
// instead of being truncated.
void checkLength(size_t n, uint32_t max, const char* what) {
  if (n > max) bad(std::string(what) + " too long (" + std::to_string(n) + ")");
}

// The deleted dates name every occurrence that no longer takes place as the
// pattern says, moved ones included, each once; a moved occurrence's original
// day is therefore one of them, and no two exceptions move the same occurrence.
void checkExceptionDates(const AppointmentRecurrence& r) {
  // A sorted copy lets duplicates be found as neighbours and membership by binary search without
  // reordering the caller's list.
  std::vector<uint32_t> deleted = r.deletedInstanceDates;
  std::sort(deleted.begin(), deleted.end());
  if (std::adjacent_find(deleted.begin(), deleted.end()) != deleted.end())
    bad("a deleted instance date is listed twice");
  std::vector<uint32_t> moved;
  moved.reserve(r.exceptions.size());
  for (const ExceptionInfo& e : r.exceptions) {
    // Rounds the exception's original start down to midnight, the form deleted dates take: an
    // original start of 3 * 1440 + 600 gives day 4320.
    const uint32_t day = e.originalStartDate - e.originalStartDate % kMinutesPerDay;
    if (!std::binary_search(deleted.begin(), deleted.end(), day))
      bad("the original date of exception " + std::to_string(moved.size()) + " is not a deleted instance date");
    moved.push_back(day);
  }
  std::sort(moved.begin(), moved.end());
  if (std::adjacent_find(moved.begin(), moved.end()) != moved.end())
    bad("two exceptions for the same occurrence");
}

}  // namespace

// Validates the pattern fields only; exception lists and the version fields are checked by
// decodeRecurrence. period is in whole-day minutes for the day pattern, in weeks for the week
// pattern and in months for the month patterns.
void checkPattern(const AppointmentRecurrence& r) {
  checkCombination(r.recurFrequency, r.patternType);
  if (r.period == 0) bad("period is 0");
  if (r.patternType == kPatDay) {
    // A daily period of 2880 minutes is two days; 2000 would fail because occurrences are stepped
    // in whole days.
    if (r.period % kMinutesPerDay) bad("daily period " + std::to_string(r.period) + " is not whole days");
    if (r.firstDateTime >= r.period) bad("FirstDateTime beyond the period");
  } else if (isWeekPattern(r.patternType)) {
    // Computed in 64 bits so the product itself cannot wrap; the week cycle in minutes must fit
    // the 32-bit FirstDateTime that lies inside it.
    if (static_cast<uint64_t>(r.period) * kMinutesPerWeek > std::numeric_limits<uint32_t>::max())
      bad("weekly period too long");
    // FirstDateTime must be a midnight within the first cycle of period weeks, since it marks the
    // start day of a valid week.
    if (r.firstDateTime % kMinutesPerDay || r.firstDateTime >= r.period * kMinutesPerWeek)
      bad("FirstDateTime " + std::to_string(r.firstDateTime) + " does not name a week");
  } else {
    // Yearly periods are stored in months, so every 2 years is a period of 24.
    if (r.recurFrequency == kYearly && r.period % 12) bad("yearly period is not whole years");
    const int64_t k = monthsSince1601(WallTime::fromMinutes1601(r.firstDateTime));
    // FirstDateTime must be the exact start of a month whose index from 1601 lies below the
    // period; a time inside a month, or a later cycle, is refused.
    if (k >= r.period || monthStartFrom1601(k).minutes1601() != r.firstDateTime)
      bad("FirstDateTime " + std::to_string(r.firstDateTime) + " does not name a month");
  }
  if (isWeekPattern(r.patternType) || isNthPattern(r.patternType)) {
    // The mask has one bit per weekday, bit 0 to bit 6, and at least one must be set for these
    // patterns to yield any day.
    if (r.dayMask == 0 || r.dayMask > 0x7F) bad("day mask " + hex(r.dayMask) + " out of range");
  }
  if (isNthPattern(r.patternType) && (r.nth < 1 || r.nth > 5))
    bad("week of month " + std::to_string(r.nth) + " out of range");
  if (isMonthPattern(r.patternType) && !isNthPattern(r.patternType) &&
      (r.dayOfMonth < 1 || r.dayOfMonth > 31))
    bad("day of month " + std::to_string(r.dayOfMonth) + " out of range");
  if (r.endType != kEndAfterDate && r.endType != kEndAfterN && r.endType != kEndNever &&
      r.endType != kEndNeverOld)
    bad("unknown end type " + hex(r.endType));
  if (r.firstDOW > 6) bad("first day of week " + std::to_string(r.firstDOW) + " out of range");
  if (r.startDate % kMinutesPerDay) bad("start date is not a whole day");
}

// Fields are read strictly in blob order and each check runs as soon as its inputs are known, so
// the first error names the earliest bad field; the result has also passed checkPattern,
// checkExceptionDates and, for a count-ended series, the range check of lastOccurrenceDate.
AppointmentRecurrence decodeRecurrence(std::string_view blob) {
  Reader rd(blob);
  AppointmentRecurrence r;
  r.readerVersion = rd.u16("ReaderVersion");
  r.writerVersion = rd.u16("WriterVersion");
  if (r.readerVersion != kReaderVersion || r.writerVersion != kWriterVersion)
    bad("unsupported version " + hex(r.readerVersion) + "/" + hex(r.writerVersion));
  r.recurFrequency = rd.u16("RecurFrequency");
  r.patternType = rd.u16("PatternType");
  // Checked here because the pattern type decides how many pattern-specific words follow; the day
  // pattern has none.
  checkCombination(r.recurFrequency, r.patternType);
  r.calendarType = rd.u16("CalendarType");
  r.firstDateTime = rd.u32("FirstDateTime");
  r.period = rd.u32("Period");
  r.slidingFlag = rd.u32("SlidingFlag");
  if (isWeekPattern(r.patternType)) {
    r.dayMask = rd.u32("PatternTypeSpecific");
  } else if (isNthPattern(r.patternType)) {
    r.dayMask = rd.u32("PatternTypeSpecific");
    r.nth = rd.u32("PatternTypeSpecific");
  } else if (isMonthPattern(r.patternType)) {
    r.dayOfMonth = rd.u32("PatternTypeSpecific");
  }
  r.endType = rd.u32("EndType");
  r.occurrenceCount = rd.u32("OccurrenceCount");
  r.firstDOW = rd.u32("FirstDOW");
  // Each count is read first and then used as the array length; u32s refuses a count the remaining
  // bytes cannot hold.
  r.deletedInstanceDates = rd.u32s(rd.u32("DeletedInstanceCount"), "DeletedInstanceDates");
  r.modifiedInstanceDates = rd.u32s(rd.u32("ModifiedInstanceCount"), "ModifiedInstanceDates");
  r.startDate = rd.u32("StartDate");
  r.endDate = rd.u32("EndDate");
  // Runs only after StartDate and EndDate are read, since checkPattern looks at the start date.
  checkPattern(r);
  for (uint32_t d : r.deletedInstanceDates)
    if (d % kMinutesPerDay) bad("deleted instance date is not a whole day");
  for (uint32_t d : r.modifiedInstanceDates)
    if (d % kMinutesPerDay) bad("modified instance date is not a whole day");

  r.readerVersion2 = rd.u32("ReaderVersion2");
  r.writerVersion2 = rd.u32("WriterVersion2");
  // The writer version only has to be at least the supported reader version, so blobs from newer
  // writers still decode.
  if (r.readerVersion2 != kReaderVersion2 || r.writerVersion2 < kReaderVersion2)
    bad("unsupported appointment version " + hex(r.readerVersion2) + "/" + hex(r.writerVersion2));
  r.startTimeOffset = rd.u32("StartTimeOffset");
  r.endTimeOffset = rd.u32("EndTimeOffset");
  if (r.endTimeOffset < r.startTimeOffset) bad("end time offset before start time offset");
  // What the writer refuses is refused here too, so an item that reads can be
  // written back: the start is a time of day, and a series that ends after a
  // count of occurrences ends within the years the format holds.
  if (r.startTimeOffset >= kMinutesPerDay)
    bad("start time offset " + std::to_string(r.startTimeOffset) + " is not a time of day");
  // Called only for its throw: enumerating OccurrenceCount occurrences fails when the series would
  // run past the last representable date, and the returned date is discarded.
  if (r.endType == kEndAfterN) lastOccurrenceDate(r, r.occurrenceCount);
  const uint16_t count = rd.u16("ExceptionCount");
  // Each modified instance date has exactly one ExceptionInfo, so the two counts must agree.
  if (count != r.modifiedInstanceDates.size())
    bad("exception count " + std::to_string(count) + " differs from modified instance count " +
        std::to_string(r.modifiedInstanceDates.size()));
  // Every ExceptionInfo takes at least 14 bytes (three 32-bit dates and the 16-bit flags), so a
  // count the blob cannot hold is refused before resize allocates for it.
  rd.need(static_cast<uint64_t>(count) * 14, "ExceptionInfo");
  r.exceptions.resize(count);
  for (ExceptionInfo& e : r.exceptions) {
    e.startDateTime = rd.u32("ExceptionInfo.StartDateTime");
    e.endDateTime = rd.u32("ExceptionInfo.EndDateTime");
    e.originalStartDate = rd.u32("ExceptionInfo.OriginalStartDate");
    e.overrideFlags = rd.u16("ExceptionInfo.OverrideFlags");
    // Unknown bits would mean fields of unknown size follow, so parsing could not stay in step.
    if (e.overrideFlags & ~kKnownFlags) bad("unknown override flags " + hex(e.overrideFlags));
    if (e.overrideFlags & kSubject) {
      const uint16_t len = rd.u16("ExceptionInfo.SubjectLength");
      const uint16_t len2 = rd.u16("ExceptionInfo.SubjectLength2");
      // The first length is one more than the second, which counts the bytes; the sum is taken as
      // unsigned int, so a second length of 0xFFFF cannot wrap back to match.
      if (len != len2 + 1u) bad("subject lengths disagree");
      e.subject = rd.bytes(len2, "ExceptionInfo.Subject");
    }
    if (e.overrideFlags & kMeetingType) e.meetingType = rd.u32("ExceptionInfo.MeetingType");
    if (e.overrideFlags & kReminderDelta) e.reminderDelta = rd.u32("ExceptionInfo.ReminderDelta");
    if (e.overrideFlags & kReminder) e.reminderSet = rd.u32("ExceptionInfo.ReminderSet");
    if (e.overrideFlags & kLocation) {
      const uint16_t len = rd.u16("ExceptionInfo.LocationLength");
      const uint16_t len2 = rd.u16("ExceptionInfo.LocationLength2");
      if (len != len2 + 1u) bad("location lengths disagree");
      e.location = rd.bytes(len2, "ExceptionInfo.Location");
    }
    if (e.overrideFlags & kBusyStatus) e.busyStatus = rd.u32("ExceptionInfo.BusyStatus");
    if (e.overrideFlags & kAttachment) e.attachment = rd.u32("ExceptionInfo.Attachment");
    if (e.overrideFlags & kSubType) e.subType = rd.u32("ExceptionInfo.SubType");
    if (e.overrideFlags & kAppointmentColor)
      e.appointmentColor = rd.u32("ExceptionInfo.AppointmentColor");
  }
  // Reserved blocks are kept verbatim so encodeRecurrence can write them back unchanged.
  r.reservedBlock1 = rd.bytes(rd.u32("ReservedBlock1Size"), "ReservedBlock1");
  r.extended.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const ExceptionInfo& e = r.exceptions[i];
    ExtendedException& x = r.extended[i];
    // Whether each extended exception carries a change highlight is decided once for the whole
    // recurrence, not per exception.
    if (r.hasChangeHighlight()) {
      const uint32_t size = rd.u32("ChangeHighlightSize");
      // The size covers the 4-byte value plus the reserved bytes; anything below 4 would make size
      // - 4 wrap.
      if (size < 4) bad("change highlight size " + std::to_string(size) + " below 4");
      x.changeHighlightValue = rd.u32("ChangeHighlightValue");
      x.changeHighlightReserved = rd.bytes(size - 4, "ChangeHighlight.Reserved");
    }
    x.reservedBlockEE1 = rd.bytes(rd.u32("ReservedBlockEE1Size"), "ReservedBlockEE1");
    // An extended exception has dates and wide strings only when its ExceptionInfo overrides the
    // subject or the location.
    if (e.overrideFlags & (kSubject | kLocation)) {
      x.startDateTime = rd.u32("ExtendedException.StartDateTime");
      x.endDateTime = rd.u32("ExtendedException.EndDateTime");
      x.originalStartDate = rd.u32("ExtendedException.OriginalStartDate");
      // The repeated dates must equal those in the matching ExceptionInfo; the encoder writes them
      // from the ExceptionInfo, so a mismatch could not round-trip.
      if (x.startDateTime != e.startDateTime || x.endDateTime != e.endDateTime ||
          x.originalStartDate != e.originalStartDate)
        bad("extended exception " + std::to_string(i) + " does not match its exception");
      if (e.overrideFlags & kSubject)
        x.subject = rd.utf16(rd.u16("WideCharSubjectLength"), "WideCharSubject");
      if (e.overrideFlags & kLocation)
        x.location = rd.utf16(rd.u16("WideCharLocationLength"), "WideCharLocation");
      x.reservedBlockEE2 = rd.bytes(rd.u32("ReservedBlockEE2Size"), "ReservedBlockEE2");
    }
  }
  r.reservedBlock2 = rd.bytes(rd.u32("ReservedBlock2Size"), "ReservedBlock2");
  // The blob must be consumed exactly; trailing bytes are an error, not ignored.
  if (rd.left() != 0)
    bad(std::to_string(rd.left()) + " unexpected bytes after the end at offset " +
        std::to_string(rd.pos()));
  // Left to the end because it needs both the deleted dates and every exception's original date.
  checkExceptionDates(r);
  return r;
}

// Does not call checkPattern; it checks only that the lists agree in size and that each length
// fits its field, then writes fields in decodeRecurrence's order.
std::string encodeRecurrence(const AppointmentRecurrence& r) {
  // The exception count is written as a 16-bit field.
  checkLength(r.exceptions.size(), 0xFFFF, "exception list");
  if (r.extended.size() != r.exceptions.size()) bad("extended exceptions do not match exceptions");
  if (r.modifiedInstanceDates.size() != r.exceptions.size())
    bad("modified instance dates do not match exceptions");
  Writer w;
  w.u16(r.readerVersion);
  w.u16(r.writerVersion);
  w.u16(r.recurFrequency);
  w.u16(r.patternType);
  w.u16(r.calendarType);
  w.u32(r.firstDateTime);
  w.u32(r.period);
  w.u32(r.slidingFlag);
  if (isWeekPattern(r.patternType)) {
    w.u32(r.dayMask);
  } else if (isNthPattern(r.patternType)) {
    w.u32(r.dayMask);
    w.u32(r.nth);
  } else if (isMonthPattern(r.patternType)) {
    w.u32(r.dayOfMonth);
  }
  w.u32(r.endType);
  w.u32(r.occurrenceCount);
  w.u32(r.firstDOW);
  w.u32(static_cast<uint32_t>(r.deletedInstanceDates.size()));
  for (uint32_t d : r.deletedInstanceDates) w.u32(d);
  w.u32(static_cast<uint32_t>(r.modifiedInstanceDates.size()));
  for (uint32_t d : r.modifiedInstanceDates) w.u32(d);
  w.u32(r.startDate);
  w.u32(r.endDate);
  w.u32(r.readerVersion2);
  w.u32(r.writerVersion2);
  w.u32(r.startTimeOffset);
  w.u32(r.endTimeOffset);
  w.u16(static_cast<uint16_t>(r.exceptions.size()));
  for (const ExceptionInfo& e : r.exceptions) {
    w.u32(e.startDateTime);
    w.u32(e.endDateTime);
    w.u32(e.originalStartDate);
    w.u16(e.overrideFlags);
    if (e.overrideFlags & kSubject) {
      // 0xFFFE leaves room for the size + 1 written as the first length, which must also fit 16
      // bits.
      checkLength(e.subject.size(), 0xFFFE, "exception subject");
      w.u16(static_cast<uint16_t>(e.subject.size() + 1));
      w.u16(static_cast<uint16_t>(e.subject.size()));
      w.bytes(e.subject);
    }
    if (e.overrideFlags & kMeetingType) w.u32(e.meetingType);
    if (e.overrideFlags & kReminderDelta) w.u32(e.reminderDelta);
    if (e.overrideFlags & kReminder) w.u32(e.reminderSet);
    if (e.overrideFlags & kLocation) {
      checkLength(e.location.size(), 0xFFFE, "exception location");
      w.u16(static_cast<uint16_t>(e.location.size() + 1));
      w.u16(static_cast<uint16_t>(e.location.size()));
      w.bytes(e.location);
    }
    if (e.overrideFlags & kBusyStatus) w.u32(e.busyStatus);
    if (e.overrideFlags & kAttachment) w.u32(e.attachment);
    if (e.overrideFlags & kSubType) w.u32(e.subType);
    if (e.overrideFlags & kAppointmentColor) w.u32(e.appointmentColor);
  }
  w.u32(static_cast<uint32_t>(r.reservedBlock1.size()));
  w.bytes(r.reservedBlock1);
  for (size_t i = 0; i < r.exceptions.size(); ++i) {
    const ExceptionInfo& e = r.exceptions[i];
    const ExtendedException& x = r.extended[i];
    if (r.hasChangeHighlight()) {
      // The written size counts the 4-byte value plus the reserved bytes, matching what the
      // decoder subtracts.
      w.u32(static_cast<uint32_t>(x.changeHighlightReserved.size() + 4));
      w.u32(x.changeHighlightValue);
      w.bytes(x.changeHighlightReserved);
    }
    w.u32(static_cast<uint32_t>(x.reservedBlockEE1.size()));
    w.bytes(x.reservedBlockEE1);
    if (e.overrideFlags & (kSubject | kLocation)) {
      // The dates are taken from the ExceptionInfo, not from the extended exception, so the
      // decoder's equality check always holds.
      w.u32(e.startDateTime);
      w.u32(e.endDateTime);
      w.u32(e.originalStartDate);
      if (e.overrideFlags & kSubject) {
        // Here the length counts UTF-16 units with no extra slot, so the full 16-bit range is
        // allowed.
        checkLength(x.subject.size(), 0xFFFF, "exception subject");
        w.u16(static_cast<uint16_t>(x.subject.size()));
        w.utf16(x.subject);
      }
      if (e.overrideFlags & kLocation) {
        checkLength(x.location.size(), 0xFFFF, "exception location");
        w.u16(static_cast<uint16_t>(x.location.size()));
        w.utf16(x.location);
      }
      w.u32(static_cast<uint32_t>(x.reservedBlockEE2.size()));
      w.bytes(x.reservedBlockEE2);
    }
  }
  w.u32(static_cast<uint32_t>(r.reservedBlock2.size()));
  w.bytes(r.reservedBlock2);
  return w.take();
}

// Gives the FirstDateTime that anchors a series starting at r.startDate; firstMonth, a month index
// from 1601, is used only for the month patterns.
uint32_t computeFirstDateTime(const AppointmentRecurrence& r, int64_t firstMonth) {
  if (r.period == 0) bad("period is 0");
  // For a daily period of 2880 minutes and a start of 10080, the anchor is 10080 % 2880 = 1440.
  if (r.patternType == kPatDay) return r.startDate % r.period;
  if (isWeekPattern(r.patternType)) {
    const int64_t startDay = r.startDate / kMinutesPerDay;  // days since 1601
    const int weekday = static_cast<int>(mod(startDay + 1, 7));  // 1601-01-01 was a Monday
    // Steps back to the most recent firstDOW: day 10 has weekday mod(11, 7) = 4, so with firstDOW
    // 0 the week starts on day 6.
    const int64_t weekStart = startDay - mod(weekday - static_cast<int64_t>(r.firstDOW), 7);
    // Reduced into the first cycle of period weeks; with period 1 the example gives 6 * 1440 =
    // 8640.
    return static_cast<uint32_t>(mod(weekStart * kMinutesPerDay, r.period * kMinutesPerWeek));
  }
  // The month index is reduced into the first period, then turned into that month's first minute.
  return static_cast<uint32_t>(monthStartFrom1601(mod(firstMonth, r.period)).minutes1601());
}

// ---------------------------------------------------------------------------
// Occurrences

OccurrenceEnumerator::OccurrenceEnumerator(const AppointmentRecurrence& r, bool honourEnd)
    : r_(r), honourEnd_(honourEnd) {
  checkPattern(r_);
  startDay_ = WallTime::fromMinutes1601(r_.startDate).daysSince1970();
  endDay_ = WallTime::fromMinutes1601(r_.endDate).daysSince1970();
  // The last day whose minutes since 1601 still fit in 32 bits; enumeration never returns a later
  // day.
  limitDay_ = WallTime::fromMinutes1601(std::numeric_limits<uint32_t>::max()).daysSince1970();
  limitMonth_ = monthsSince1601(WallTime::fromDays(limitDay_));
  const int64_t start1601 = startDay_ + kDays1601To1970;
  if (r_.patternType == kPatDay) {
    const int64_t step = r_.period / kMinutesPerDay;
    const int64_t base = r_.firstDateTime / kMinutesPerDay;
    // First day on or after the start that is congruent to FirstDateTime's day modulo the step:
    // with step 2, base 1 and start 10 in 1601 days, the cursor lands on day 11.
    cursor_ = start1601 + mod(base - start1601, step) - kDays1601To1970;
  } else if (isWeekPattern(r_.patternType)) {
    // Valid weeks start on the days congruent to FirstDateTime.
    const int64_t cycle = 7LL * r_.period;
    const int64_t base = r_.firstDateTime / kMinutesPerDay;
    // Steps back to the latest valid week start on or before the start day, so the start's own
    // week is included; fillPeriod drops days of that week that fall before the start.
    cursor_ = start1601 - mod(start1601 - base, cycle) - kDays1601To1970;
  } else {
    const int64_t k0 = monthsSince1601(WallTime::fromMinutes1601(r_.firstDateTime));
    const int64_t ms = monthsSince1601(WallTime::fromDays(startDay_));
    // cursor_ counts months since 1601 for month patterns but days since 1970 for the others; this
    // is the latest period month not after the start's month.
    cursor_ = ms - mod(ms - k0, r_.period);
  }
}

// Replaces pending_ with the occurrence days of the period at cursor_, in ascending order and none
// before the start, then advances cursor_ one period.
void OccurrenceEnumerator::fillPeriod() {
  pending_.clear();
  pendingPos_ = 0;
  if (r_.patternType == kPatDay) {
    pending_.push_back(cursor_);
    cursor_ += r_.period / kMinutesPerDay;
  } else if (isWeekPattern(r_.patternType)) {
    // Each of the seven days from the week start is kept when its weekday bit is set in the mask
    // and it is not before the start.
    for (int64_t d = cursor_; d < cursor_ + 7; ++d)
      if (d >= startDay_ && (r_.dayMask >> WallTime::fromDays(d).weekday() & 1)) pending_.push_back(d);
    cursor_ += 7LL * r_.period;
  } else {
    const WallTime first = monthStartFrom1601(cursor_);
    const CivilTime c = first.civil();
    const int dim = daysInMonth(c.year, c.month);
    const int64_t firstDay = first.daysSince1970();
    int64_t day = -1;
    if (isNthPattern(r_.patternType)) {
      std::vector<int64_t> matching;
      for (int i = 0; i < dim; ++i)
        if (r_.dayMask >> WallTime::fromDays(firstDay + i).weekday() & 1) matching.push_back(firstDay + i);
      // nth 5 means the last matching day of the month, whatever the count of matches.
      if (r_.nth == 5) day = matching.back();  // the mask is never empty
      else if (r_.nth <= matching.size()) day = matching[r_.nth - 1];
    } else if (r_.patternType == kPatMonthEnd || r_.patternType == kPatHjMonthEnd) {
      day = firstDay + dim - 1;
    } else {
      // A day past the end of a short month falls on its last day.
      day = firstDay + std::min<int64_t>(r_.dayOfMonth, dim) - 1;
    }
    // The first period can begin before the start, so its day is dropped rather than returned
    // early.
    if (day >= startDay_) pending_.push_back(day);
    cursor_ += r_.period;
  }
}

// Yields occurrence days in ascending order, refilling pending_ a period at a time; once done_ is
// set every later call returns nothing.
std::optional<WallTime> OccurrenceEnumerator::next() {
  while (!done_) {
    if (pendingPos_ < pending_.size()) {
      const int64_t d = pending_[pendingPos_++];
      // The end checks are applied as each day is taken, so an after-N series stops once produced_
      // reaches the count, and an after-date series at the first day past EndDate; honourEnd_
      // false ignores both and stops only at the 32-bit limit.
      if (d > limitDay_ ||
          (honourEnd_ && r_.endType == kEndAfterDate && d > endDay_) ||
          (honourEnd_ && r_.endType == kEndAfterN && produced_ >= r_.occurrenceCount)) {
        done_ = true;
        break;
      }
      ++produced_;
      return WallTime::fromDays(d);
    }
    // Every period after the first yields at least one day, so the days
    // grow until they pass the limit; a period past the limit ends the list
    // before its dates could leave the range of the arithmetic.
    if (isMonthPattern(r_.patternType) ? cursor_ > limitMonth_ : cursor_ > limitDay_) {
      done_ = true;
      break;
    }
    fillPeriod();
  }
  return std::nullopt;
}

// Returns the count-th occurrence ignoring EndDate and the stored count, so it can also check a
// count before it is stored; it throws on a count of 0 or when the series runs past the
// representable range.
WallTime lastOccurrenceDate(const AppointmentRecurrence& r, uint32_t count) {
  if (count == 0) bad("a series ending after 0 occurrences");
  OccurrenceEnumerator it(r, false);
  std::optional<WallTime> d;
  for (uint32_t i = 0; i < count; ++i) {
    d = it.next();
    if (!d) bad("a series of " + std::to_string(count) + " occurrences ends after the last date the format holds (year 9767)");
  }
  return *d;
}

// Counts occurrences on or before endDate's day, ignoring the recurrence's own end, and stops at
// the 32-bit maximum rather than wrapping.
uint32_t countOccurrencesUntil(const AppointmentRecurrence& r, WallTime endDate) {
  OccurrenceEnumerator it(r, false);
  uint32_t n = 0;
  while (auto d = it.next()) {
    if (*d > endDate.datePart()) break;
    // The enumerator also ends at the last representable day, so the loop ends even for a series
    // that never ends.
    if (n == std::numeric_limits<uint32_t>::max()) break;
    ++n;
  }
  return n;
}

// Decides from the date part alone, so any time within an occurrence's day matches.
bool isOccurrenceDate(const AppointmentRecurrence& r, WallTime date) {
  checkPattern(r);
  const WallTime day = date.datePart();
  if (day < WallTime::fromMinutes1601(r.startDate) || day.minutes1601() > std::numeric_limits<uint32_t>::max())
    return false;
  // An after-N series is also cut at EndDate here, so EndDate is taken to hold its last
  // occurrence.
  if ((r.endType == kEndAfterDate || r.endType == kEndAfterN) && day > WallTime::fromMinutes1601(r.endDate))
    return false;
  // The periods are anchored by FirstDateTime, not by the start: enumerated
  // from the date itself, the first occurrence is the date when it is one.
  AppointmentRecurrence from = r;
  // The copy keeps FirstDateTime, so the periods stay where the original series has them and only
  // the starting point moves.
  from.startDate = static_cast<uint32_t>(day.minutes1601());
  return OccurrenceEnumerator(from, false).next() == day;
}

// ---------------------------------------------------------------------------
// Text

namespace {
// Windows-1252 bytes 0x80..0x9F; the five bytes it leaves undefined map to
// the same code point, as Windows does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// Bytes 0x80 to 0x9F go through the table; every other byte keeps its value as a code point, so
// 0xE9 becomes U+00E9.
std::u16string eightBitToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    out.push_back(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

// Inverse of eightBitToUtf16 for every character the table or the direct ranges cover; any other
// character becomes '?'.
std::string utf16To8Bit(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // These code points are their own byte, exactly as eightBitToUtf16 produced them.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Table positions give the byte: a match at index i is written as 0x80 + i.
    const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
    if (hit != std::end(kCp1252High)) {
      out.push_back(static_cast<char>(0x80 + (hit - std::begin(kCp1252High))));
    } else {
      // A high surrogate followed by a low one is a single character and yields one '?'; an
      // unpaired surrogate yields one '?' on its own.
      out.push_back('?');
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
        ++i;  // one '?' per character, not per surrogate
    }
  }
  return out;
}

}  // namespace mapi
