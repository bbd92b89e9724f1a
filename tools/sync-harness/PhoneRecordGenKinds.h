#pragma once
// Random phone records of the calendar, task and note kinds over the values
// Android's own apps and the companion apps write: each gives one record's
// "Values" document as the phone's load reply gives it (a master and its
// data rows, without the ids the phone assigns). Calendar records cover
// timed and all-day events with seconds in their times, every recurrence
// form (the last week of a month as -1, an end by count, count 0, by date
// with a time or as a bare date), changed, confirmed and cancelled
// occurrences (all-day ones also named the old way, by the UTC instant of
// local midnight in the PC's zone), several reminders, every status and
// availability and descriptions with CR LF or lone CR line ends. Tasks and
// notes cover CR LF and lone CR in their text, priorities outside 0-2,
// texts with outer spaces, several companies and categories that differ only
// in case.
//
// Harness hooks: genPhone<Kind> for a new record; editPhone<Kind> for a user
// edit on the phone, as the master keys to merge into the record (what the
// simulator's userChange takes); CALENDAR_ACCOUNTS for a calendar account
// with and one without exception support (the phone preference
// "calendar_account").

#include <random>

#include "base/uJson.h"

namespace syncharness {

TJson genPhoneCalendar(std::mt19937& ARng);
TJson genPhoneTask(std::mt19937& ARng);
TJson genPhoneNote(std::mt19937& ARng);

TJson editPhoneCalendar(std::mt19937& ARng);
TJson editPhoneTask(std::mt19937& ARng);
TJson editPhoneNote(std::mt19937& ARng);

// {"account_name","account_type"}: the phone's own calendar (takes changed
// occurrences) and a Google account (does not).
inline const TJson CALENDAR_ACCOUNT_LOCAL{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};
inline const TJson CALENDAR_ACCOUNT_GOOGLE{{"account_name", "someone@example.com"}, {"account_type", "com.google"}};

}  // namespace syncharness
