#pragma once
// The recurrence pattern of an appointment, with its exception list: the
// values a calendar mapping sets and reads, stored in the appointment's
// recurrence blob (RecurrenceBlob.h) on SaveChanges.
//
// All dates and times here are local to the series (wall clock). Pattern and
// exception times are held to the minute, as the blob stores them.
//
// An all-day exception keeps its end date inclusive (an exception for 10 May
// has EndDate 10 May) while the blob holds the exclusive end (11 May 00:00);
// reading the blob back gives the inclusive date again.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapi/MapiSession.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "base/WallTime.h"

namespace mapi {

// Recurrence types of the pattern (other values are task patterns, which are
// never written here).
constexpr int rtDaily = 0, rtEveryWeekday = 1, rtWeekly = 3, rtMonthly = 5, rtMonthNth = 6,
              rtYearly = 8, rtYearNth = 9;
// End types.
constexpr int etNoEnd = 0, etAfterCount = 1, etByDate = 2;
// Day bits of WeekDays and WeekDay: Sunday 8, Monday 16, ... Saturday 512.
constexpr int kWeekDayShift = 3;

struct PatternValues {
  int RecurrenceType = rtDaily;
  int Interval = 0;
  int WeekDays = 0;    // weekly: the day set
  int WeekDay = 0;     // Nth patterns: the day set
  int DayOfMonth = 0;
  int Xth = 0;         // week of month, 1..5 (5 = the last)
  int Month = 0;       // yearly, 1..12
  WallTime StartDate;  // date of the series' start (time of day ignored)
  std::chrono::milliseconds StartTime{0};  // start of an occurrence, time of day
  int Duration = 0;                        // minutes
  int RecurrenceEndType = etNoEnd;
  int OccurrenceCount = 10;
  WallTime EndDate;
  int FirstDOW = 0;
  int RegenerateInterval = 0;

  // End of an occurrence as time since the start date's midnight (may pass 24 h).
  std::chrono::milliseconds EndTime() const { return StartTime + std::chrono::minutes(Duration); }
  friend bool operator==(const PatternValues&, const PatternValues&) = default;
};

class RecurrenceException {
 public:
  // A new exception for the occurrence that starts at originalStart; it
  // starts as that occurrence (duration minutes long) with nothing changed.
  RecurrenceException(WallTime originalStart, int duration);

  WallTime OriginalStartDate() const { return original_; }
  // Start and end split as date (00:00) and time of day: StartDate() +
  // StartTime() is the start. The date setters take a full date-time.
  WallTime StartDate() const { return start_.datePart(); }
  std::chrono::milliseconds StartTime() const { return start_.timeOfDay(); }
  WallTime EndDate() const { return end_.datePart(); }
  std::chrono::milliseconds EndTime() const { return end_.timeOfDay(); }
  void setStartDate(WallTime v) { start_ = v; }
  void setEndDate(WallTime v) { end_ = v; }
  void setStartTime(std::chrono::milliseconds t) { start_ = start_.datePart() + t; }
  void setEndTime(std::chrono::milliseconds t) { end_ = end_.datePart() + t; }

  const std::string& Description() const { return description_; }
  bool DescriptionChanged() const { return descriptionChanged_; }
  void setDescription(std::string v);
  const std::string& Location() const { return location_; }
  bool LocationChanged() const { return locationChanged_; }
  void setLocation(std::string v);
  int BusyStatus() const { return busyStatus_; }
  bool BusyStatusChanged() const { return busyStatusChanged_; }
  void setBusyStatus(int v);
  bool AllDay() const { return allDay_; }
  bool AllDayChanged() const { return allDayChanged_; }
  void setAllDay(bool v);
  bool Deleted() const { return deleted_; }
  void setDeleted(bool v) { deleted_ = v; }
  // Drop an override: the occurrence follows the series again.
  void clearDescription() { description_.clear(); descriptionChanged_ = false; }
  void clearLocation() { location_.clear(); locationChanged_ = false; }
  void clearBusyStatus() { busyStatus_ = 0; busyStatusChanged_ = false; }
  void clearAllDay() { allDay_ = false; allDayChanged_ = false; }

  // Compares what the exception holds, not the records it was read from.
  friend bool operator==(const RecurrenceException& a, const RecurrenceException& b);

 private:
  friend class RecurrenceModel;
  WallTime original_, start_, end_;
  std::string description_, location_;
  bool descriptionChanged_ = false, locationChanged_ = false;
  int busyStatus_ = 0;
  bool busyStatusChanged_ = false;
  bool allDay_ = false, allDayChanged_ = false;
  bool deleted_ = false;
  // The records this exception was read from: fields not modelled here
  // (reminder, colour, attachments, reserved blocks) are written back as read.
  std::optional<ExceptionInfo> rawInfo_;
  std::optional<ExtendedException> rawExtended_;
};

// The exception list, ordered by original start.
class RecurrenceExceptions {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws std::out_of_range for a bad index.
  RecurrenceException& Item(int index);
  const RecurrenceException& Item(int index) const;
  RecurrenceException& operator[](int index) { return Item(index); }
  // A new exception for the occurrence starting at originalStart, lasting the
  // pattern's duration. Throws RecurrenceError when an exception for that
  // occurrence (the same original date) exists already.
  RecurrenceException& Add(WallTime originalStart);
  void Delete(int index);
  void Clear() { items_.clear(); }
  bool operator==(const RecurrenceExceptions& o) const;

 private:
  friend class RecurrenceModel;
  friend class RecurrencePattern;
  std::vector<std::unique_ptr<RecurrenceException>> items_;
  int duration_ = 0;  // the pattern's duration, for new exceptions
};

// Pattern values plus exceptions, and their blob form. seriesAllDay is the
// appointment's all-day flag, which exceptions without their own flag follow.
class RecurrenceModel {
 public:
  PatternValues values;
  RecurrenceExceptions exceptions;

  // Throws RecurrenceError for corrupt data.
  static RecurrenceModel fromBlob(std::string_view blob, bool seriesAllDay);
  // Throws RecurrenceError for values the format cannot hold. Fields of a
  // blob this model was read from that are not modelled are kept.
  std::string toBlob(bool seriesAllDay) const;
  // The blob structure toBlob writes.
  AppointmentRecurrence toRecurrence(bool seriesAllDay) const;
  // The value of the recurrence-type property (1 daily .. 4 yearly).
  int recurrenceTypeProperty() const;

  RecurrenceModel() = default;
  RecurrenceModel(RecurrenceModel&&) = default;
  RecurrenceModel& operator=(RecurrenceModel&&) = default;

 private:
  std::optional<AppointmentRecurrence> base_;  // as read, for unmodelled fields
};

// What the pattern needs from its appointment.
class RecurrenceHost {
 public:
  virtual ~RecurrenceHost() = default;
  virtual std::optional<std::string> recurrenceBlob() const = 0;
  virtual bool allDay() const = 0;
  // Writes the blob, the recurring flag (true) and the recurrence type.
  virtual void writeRecurrence(const std::string& blob, int recurrenceType) = 0;
  // Removes the blob, the recurring flag and the recurrence type.
  virtual void clearRecurrence() = 0;
};

// An appointment of the message store: the blob is NPR_APPT_RECUR, with
// NPR_APPT_ISRECURRING and NPR_APPT_RECURRENCETYPE beside it; exceptions
// follow NPR_APPT_ALLDAYEVENT. Writes are saved with the message.
class MessageRecurrenceHost : public RecurrenceHost {
 public:
  explicit MessageRecurrenceHost(Message appointment) : msg_(std::move(appointment)) {}
  std::optional<std::string> recurrenceBlob() const override;
  bool allDay() const override;
  void writeRecurrence(const std::string& blob, int recurrenceType) override;
  void clearRecurrence() override;

 private:
  Message msg_;
};

class RecurrencePattern {
 public:
  explicit RecurrencePattern(std::shared_ptr<RecurrenceHost> host);
  // The pattern of an appointment message.
  explicit RecurrencePattern(Message appointment);

  // The values and the exceptions; the appointment's blob is read on first
  // use (throws RecurrenceError when it is corrupt).
  PatternValues& values();
  RecurrenceExceptions& Exceptions();

  // All values to their initial state, no exceptions.
  void Reset();
  // Removes the recurrence from the appointment (and resets the values).
  void Clear();
  // Writes the pattern to the appointment (the caller saves the message);
  // afterwards the values read as the blob holds them. Throws RecurrenceError
  // for values the format cannot hold, writing nothing.
  void SaveChanges();
  // Whether a date (the series' clock, its time of day ignored) is the date of
  // an occurrence of the pattern as its values stand, within its end. Throws
  // RecurrenceError for values the format cannot hold.
  bool isOccurrence(WallTime date);

 private:
  void load();
  std::shared_ptr<RecurrenceHost> host_;
  std::optional<RecurrenceModel> model_;
  // The pattern isOccurrence last worked from, and the values it came from.
  std::optional<std::pair<PatternValues, AppointmentRecurrence>> occurrences_;
};

}  // namespace mapi
