#pragma once
// Random phone records of the calendar, task and note kinds over the values
// Android's own apps and the companion apps write: each gives one record's
// "Values" document as the phone's load reply gives it (a master and its
// data rows, without the ids the phone assigns). Calendar records cover
// timed and all-day events with seconds in their times, every recurrence
// form (the last week of a month as -1, an end by count, count 0, by date
// with a time or as a bare date), changed, confirmed and cancelled
// occurrences (each named as the phone's expansion shows it), several
// reminders, every status and
// availability and descriptions with CR LF or lone CR line ends. Tasks and
// notes cover CR LF and lone CR in their text, priorities outside 0-2,
// texts with outer spaces, several companies and categories that differ only
// in case.
//
// Each kind has the four functions of a TPhoneRecordGen (PhoneRecordGen.h):
// a new record, a user's edit (master values changed, reminder or category
// rows added or removed, a series' week day, day of the month, end date or
// count moved by one with its first date kept; on the phone's rows or on the
// store's read-back alike; the label stays), and the label's setter and getter. The label is
// the event's location, the task's and the note's title, all of which the
// store keeps as they are. CALENDAR_ACCOUNT_* are a calendar account with and
// one without exception support (the phone preference "calendar_account").

#include <random>
#include <string>

#include "base/uJson.h"
#include "tools/sync-harness/PhoneRecordGen.h"

namespace syncharness {

TJson genPhoneCalendar(std::mt19937& ARng);
void editPhoneCalendar(TJson& AValues, std::mt19937& ARng);
void setPhoneCalendarLabel(TJson& AValues, const std::string& ALabel);
std::string phoneCalendarLabel(const TJson& AValues);

TJson genPhoneTask(std::mt19937& ARng);
void editPhoneTask(TJson& AValues, std::mt19937& ARng);
void setPhoneTaskLabel(TJson& AValues, const std::string& ALabel);
std::string phoneTaskLabel(const TJson& AValues);

TJson genPhoneNote(std::mt19937& ARng);
void editPhoneNote(TJson& AValues, std::mt19937& ARng);
void setPhoneNoteLabel(TJson& AValues, const std::string& ALabel);
std::string phoneNoteLabel(const TJson& AValues);

// The generator of the calendar, task or note kind; null for another kind.
const TPhoneRecordGen* phoneRecordGenKinds(TSyncType AKind);

// {"account_name","account_type"}: the phone's own calendar (takes changed
// occurrences) and a Google account (does not).
inline const TJson CALENDAR_ACCOUNT_LOCAL{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
inline const TJson CALENDAR_ACCOUNT_GOOGLE{{"account_name", "someone@example.com"}, {"account_type", "com.google"}};

}  // namespace syncharness
