#pragma once
// The appointment recurrence blob (named property Appointment 0x8216) in the
// published Outlook calendar format: a RecurrencePattern followed by the
// appointment part (start and end offsets, ExceptionInfo records, reserved
// blocks and ExtendedException records). All values little-endian; dates and
// times are minutes since 1601-01-01 in the series' own local time.
//
// decodeRecurrence checks every read against the length of the data and
// every count against what is left, so corrupt or truncated data gives a
// RecurrenceError and never reads out of bounds. encodeRecurrence writes the
// same structure back; a decoded blob encodes to the same bytes.
//
// OccurrenceEnumerator lists the dates of a pattern's occurrences in order,
// honouring its end (after a date, after N occurrences, never).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf.h"
#include "base/WallTime.h"

namespace mapi {

class RecurrenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace recur {
// RecurFrequency
constexpr uint16_t kDaily = 0x200A, kWeekly = 0x200B, kMonthly = 0x200C, kYearly = 0x200D;
// PatternType
constexpr uint16_t kPatDay = 0x0000, kPatWeek = 0x0001, kPatMonth = 0x0002,
                   kPatMonthNth = 0x0003, kPatMonthEnd = 0x0004, kPatHjMonth = 0x000A,
                   kPatHjMonthNth = 0x000B, kPatHjMonthEnd = 0x000C;
// EndType
constexpr uint32_t kEndAfterDate = 0x2021, kEndAfterN = 0x2022, kEndNever = 0x2023,
                   kEndNeverOld = 0xFFFFFFFF;
// EndDate of a series without end (4500-12-31 23:59).
constexpr uint32_t kNoEndDate = 0x5AE980DF;
constexpr uint16_t kReaderVersion = 0x3004, kWriterVersion = 0x3004;
constexpr uint32_t kReaderVersion2 = 0x3006, kWriterVersion2 = 0x3009;
// ExceptionInfo override flags
constexpr uint16_t kSubject = 0x0001, kMeetingType = 0x0002, kReminderDelta = 0x0004,
                   kReminder = 0x0008, kLocation = 0x0010, kBusyStatus = 0x0020,
                   kAttachment = 0x0040, kSubType = 0x0080, kAppointmentColor = 0x0100,
                   kExceptionalBody = 0x0200;
constexpr uint16_t kKnownFlags = 0x03FF;
}  // namespace recur

struct ExceptionInfo {
  uint32_t startDateTime = 0;
  uint32_t endDateTime = 0;
  uint32_t originalStartDate = 0;
  uint16_t overrideFlags = 0;
  std::string subject;  // 8-bit copy, present with kSubject
  uint32_t meetingType = 0;
  uint32_t reminderDelta = 0;
  uint32_t reminderSet = 0;
  std::string location;  // 8-bit copy, present with kLocation
  uint32_t busyStatus = 0;
  uint32_t attachment = 0;
  uint32_t subType = 0;
  uint32_t appointmentColor = 0;
  friend bool operator==(const ExceptionInfo&, const ExceptionInfo&) = default;
};

struct ExtendedException {
  // ChangeHighlight, present when the writer version is above 0x3008.
  uint32_t changeHighlightValue = 0;
  std::string changeHighlightReserved;
  std::string reservedBlockEE1;
  // Present when the matching ExceptionInfo overrides subject or location.
  uint32_t startDateTime = 0;
  uint32_t endDateTime = 0;
  uint32_t originalStartDate = 0;
  std::u16string subject;   // with kSubject
  std::u16string location;  // with kLocation
  std::string reservedBlockEE2;
  friend bool operator==(const ExtendedException&, const ExtendedException&) = default;
};

struct AppointmentRecurrence {
  uint16_t readerVersion = recur::kReaderVersion;
  uint16_t writerVersion = recur::kWriterVersion;
  uint16_t recurFrequency = recur::kDaily;
  uint16_t patternType = recur::kPatDay;
  uint16_t calendarType = 0;
  uint32_t firstDateTime = 0;
  uint32_t period = 1440;
  uint32_t slidingFlag = 0;
  // PatternTypeSpecific: the day mask (bit 0 Sunday .. bit 6 Saturday) for the
  // week and Nth patterns, the day of the month for the month patterns.
  uint32_t dayMask = 0;
  uint32_t dayOfMonth = 0;
  uint32_t nth = 0;  // 1..5 (5 = last), Nth patterns only
  uint32_t endType = recur::kEndNever;
  uint32_t occurrenceCount = 10;
  uint32_t firstDOW = 0;
  std::vector<uint32_t> deletedInstanceDates;
  std::vector<uint32_t> modifiedInstanceDates;
  uint32_t startDate = 0;
  uint32_t endDate = recur::kNoEndDate;

  uint32_t readerVersion2 = recur::kReaderVersion2;
  uint32_t writerVersion2 = recur::kWriterVersion2;
  uint32_t startTimeOffset = 0;
  uint32_t endTimeOffset = 0;
  std::vector<ExceptionInfo> exceptions;
  std::string reservedBlock1;
  std::vector<ExtendedException> extended;  // one per ExceptionInfo
  std::string reservedBlock2;

  bool hasChangeHighlight() const { return writerVersion2 > 0x3008; }
  friend bool operator==(const AppointmentRecurrence&, const AppointmentRecurrence&) = default;
};

// Throws RecurrenceError naming the field and offset where the data is short
// or holds a value the format does not allow.
AppointmentRecurrence decodeRecurrence(std::string_view blob);
// Throws RecurrenceError when the structure cannot be written (a length that
// does not fit its field, exception lists of different lengths).
std::string encodeRecurrence(const AppointmentRecurrence& r);

// Checks the pattern fields the enumerator relies on; throws RecurrenceError.
void checkPattern(const AppointmentRecurrence& r);

// FirstDateTime as the format defines it for the pattern's frequency, start
// date, period and first day of week; for the month patterns firstMonth (a
// month count since January 1601) names the first month of the series.
uint32_t computeFirstDateTime(const AppointmentRecurrence& r, int64_t firstMonth);

class OccurrenceEnumerator {
 public:
  // Throws RecurrenceError for a pattern checkPattern rejects.
  explicit OccurrenceEnumerator(const AppointmentRecurrence& r, bool honourEnd = true);
  // The date (00:00) of the next occurrence, or nothing after the last one.
  std::optional<WallTime> next();

 private:
  void fillPeriod();
  AppointmentRecurrence r_;
  bool honourEnd_;
  int64_t startDay_ = 0;   // days since 1970
  int64_t endDay_ = 0;     // last allowed day when ending by date
  int64_t limitDay_ = 0;   // the last day minutes since 1601 can name
  int64_t limitMonth_ = 0;
  uint64_t produced_ = 0;
  int64_t cursor_ = 0;     // day, week start or month count of the current period
  std::vector<int64_t> pending_;
  size_t pendingPos_ = 0;
  bool done_ = false;
};

// The date of the last occurrence of a series that ends after count
// occurrences; throws RecurrenceError when it lies beyond what the format holds.
WallTime lastOccurrenceDate(const AppointmentRecurrence& r, uint32_t count);
// The number of occurrences from the start date up to endDate (inclusive).
uint32_t countOccurrencesUntil(const AppointmentRecurrence& r, WallTime endDate);
// Whether a date is the date of one of the series' occurrences, its end
// honoured (endDate holds the last occurrence's date for a series ending after
// a count, as toRecurrence writes it). Throws RecurrenceError for a pattern
// checkPattern rejects.
bool isOccurrenceDate(const AppointmentRecurrence& r, WallTime date);

// Text conversions for the two copies of exception subjects and locations.
using base::utf16ToUtf8;
using base::utf8ToUtf16;
std::string utf16To8Bit(std::u16string_view utf16);  // Windows-1252, '?' where it has no byte
std::u16string eightBitToUtf16(std::string_view bytes);

}  // namespace mapi
