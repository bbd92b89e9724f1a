#pragma once
// The calendar kind of the Outlook adapter: an appointment read into a
// calendar entity (master values, recurrence keys, exception rows and at most
// one reminder row) and such an entity written back into an appointment.
//
// Times cross as Unix milliseconds in UTC; an all-day event crosses as its
// local date at 00:00 written as UTC. Pattern and exception times are local
// to the series: to the zone of the appointment's time-zone structure when it
// has one, otherwise to the PC's zone (mapi::LocalZone::current()).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <set>
#include <vector>
#include <string>

#include "outlook/uSyncAdapterOutlookCustom.h"
#include "platform/mapi/RecurrencePattern.h"
#include "base/WallTime.h"

class TSyncAdapterOutlookCalendar : public TSyncAdapterOutlookCustom {
 public:
  void setSyncType() override;
  void fillMessage(mapi::Message& AItem, TOperationEntity& AEntity) override;
  std::unique_ptr<TSyncEntityCustom> convertMessage(mapi::Message& AItem) override;

  // The phone account of the run keeps changed and deleted occurrences.
  bool isExceptionSyncSupported() const;

  // A phone record's values ({"master","slaves"}) rewritten in place as a new
  // appointment holds them once written and read back: statuses, line ends,
  // times, recurrence keys and exception rows as the reader gives them, the
  // reminder the writer keeps (the last) and no rows the store has no place
  // for. Exception rows are left out for an account that takes none. Keys
  // and rows the mapping does not read stay, and so does each kept row's
  // "_id". A record the writer would refuse keeps its times, recurrence and
  // rows as they are. Runs on the phone load task beside this adapter's own
  // load: reads only the preferences object (locked) and the PC's zone.
  void storedForm(TJson& AValues) const override;
  // The update rule beside it (see TSyncAdapterCustom::keepPhoneValues): the
  // master, each changed occurrence and the reminder keep the phone's own
  // values (a tentative availability, CR LF and lone CR in the description,
  // an occurrence's status 1, the phone's spelling of a recurrence, keys the
  // store has no place for) wherever they give, through the steps of
  // storedForm, the values the appointment holds.
  void keepPhoneValues(TJson& AUpdate, const TJson& APhone) const override;
  // A phone record an earlier release wrote for a series from a zone whose
  // date differs from the PC's holds the series' own days with its first
  // instant, and names its changed and cancelled occurrences either by the
  // series' clock or on the PC's date at the first occurrence's PC time.
  // Only such records (known from the link database) are read for that form:
  // storedFormEarlier keeps each row's name as the phone holds it, and
  // phoneInItemForm gives each part in that form (and unchanged since the
  // mark) as the item holds it.
  void storedFormEarlier(TJson& AValues) const override;
  std::string earlierFormMark(const TJson& APhone) const override;
  // A series whose start the phone shows apart from its rule's days on the
  // PC's clock (a series from another zone's date) is read with the phone's
  // count as an end date, which the item's own count need not give.
  bool phoneHoldsItem(const TSyncEntityCustom& APhone, const TSyncEntityCustom& AOutlook) const override;
  std::unique_ptr<TSyncEntityCustom> phoneInItemForm(const TSyncEntityCustom& APhone,
                                                     const TSyncEntityCustom& AOutlook,
                                                     const std::string& AMark) const override;

  struct TAppointmentTimes {
    bool allDay = false;
    mapi::WallTime start, end;  // UTC
  };
  static TAppointmentTimes readAppointmentTimes(const mapi::Message& AItem);

 protected:
  const char* unitName() const override { return "uSyncAdapterOutlookCalendar"; }

 private:
  // What the recurrence and exception steps of one item share.
  struct TSeries {
    std::optional<std::string> tz;  // NPR_TIMEZONESTRUCT when present
    bool allDay = false;            // the series' all-day flag
    const TJson* master = nullptr;  // the operation's master (writing)
    std::set<int64_t> touched;      // occurrences an exception row named (writing)
    bool rowLeft = false;           // a row named no occurrence and was not written (writing)
    // A timed series' first occurrence: its clock time in the series' zone
    // (the pattern's start date and time) and its instant (the record's
    // "dtstart"). The occurrences are named from them.
    mapi::WallTime firstLocal, first;
    // The days the phone's dates lie from the series' own: the difference of
    // the first occurrence's dates when the phone's days are moved by it.
    int phoneShift = 0;
    // The day keys and end as the pattern holds them in the series' clock
    // (reading).
    TJson ownKeys;
    // A series whose first occurrence lies on another date on the PC's clock
    // and whose own days the phone keeps: the phone's rule on the PC's clock
    // (reading).
    std::shared_ptr<mapi::RecurrencePattern> phoneDays;
  };

  // What earlier releases gave the phone of a timed series: where its first
  // occurrence lies on another date on the PC's clock than in its own, its
  // own day keys; and for each exception row's name (as this reader gives
  // it) the other names they gave that row. A phone showing those days
  // shows each occurrence on its own date, at the first one's PC time.
  struct TEarlierForms {
    bool any = false;  // anything below
    int phoneShift = 0;  // see TSeries
    TJson ownKeys;
    std::map<int64_t, std::vector<int64_t>> names;
  };

  // The appointment's texts an exception row falls back to.
  struct TSeriesTexts {
    std::string subject, location;
    bool busy = false;
  };

  // The series values an item's occurrences fall back to, as stored, and
  // the times it keeps beside its pattern.
  struct TSeriesValues {
    std::string subject, location;
    int busyStatus = 0;
    bool recurring = false;
    TAppointmentTimes times;
  };

  // UTC to the series' local time and back.
  mapi::WallTime toSeries(const TSeries& s, mapi::WallTime utc) const;
  mapi::WallTime fromSeries(const TSeries& s, mapi::WallTime local) const;

  void appointment_datetime(mapi::Message& AItem, bool AAllDay, mapi::WallTime AStart, mapi::WallTime AEnd);
  void setReminder(mapi::Message& AItem, const TJson& ARow);
  void removeReminder(mapi::Message& AItem, const TJson& ARow);

  // Writing the recurrence (start and end UTC, as written to the item).
  // ABefore: the item's series texts before this write; AKeepPattern: the
  // update leaves the times and recurrence as the item reads them.
  void writeRecurrence(mapi::Message& AItem, const TJson& AMaster, const TJson& ASlaves, mapi::WallTime AStart,
                       mapi::WallTime AEnd, const TSeriesValues& ABefore, bool AKeepPattern);
  // The pattern values of a master (start and end UTC); raises for values
  // the pattern cannot take. Returns the keys the days were taken from (the
  // series' own, where the master names the PC's days of a series from
  // another zone's date).
  // AOwnDays: the master's day keys and end are the series' own already.
  TJson setPatternValues(mapi::PatternValues& AValues, const TSeries& s, const TJson& AMaster, mapi::WallTime AStart,
                        mapi::WallTime AEnd, bool AOwnDays = false) const;
  // The master with the day keys and end of the series' own clock, where its
  // days read as those the item holds (AHeld) give the phone: the item's own
  // days stay, where two patterns would give the phone the same values.
  std::optional<TJson> heldDays(const mapi::PatternValues& AHeld, const TSeries& s, const TSeriesValues& ABefore,
                                const TJson& APhone) const;
  static void setRecurrenceEnd(mapi::PatternValues& AValues, const TJson& AMaster);
  // The exception rows of an operation applied to the pattern.
  void applyExceptionRows(mapi::RecurrencePattern& APattern, TSeries& s, const TJson& ASlaves) const;
  static void savePattern(mapi::RecurrencePattern& APattern);
  // The occurrence an exception row names: its original start in the
  // series' clock (for a timed series, the occurrence's own start).
  mapi::WallTime originalOf(const TSeries& s, const TJson& ARow) const;
  // The original start of the occurrence of the pattern a phone's row stands
  // on: the one its name gives (as the reader names them), else the one the
  // store shows on the PC's date of the phone's occurrence; none when neither
  // is an occurrence of the pattern.
  std::optional<mapi::WallTime> occurrenceOf(mapi::RecurrencePattern& APattern, const TSeries& s,
                                             const TJson& ARow) const;
  int findException(mapi::RecurrencePattern& APattern, const TSeries& s, mapi::WallTime AOriginal) const;
  // AOriginal: the occurrence the row stands on (occurrenceOf).
  void _add_exceptions(mapi::RecurrencePattern& APattern, TSeries& s, const TJson& ARow,
                       mapi::WallTime AOriginal) const;
  void _upd_exceptions(mapi::RecurrencePattern& APattern, TSeries& s, const TJson& ARow,
                       mapi::WallTime AOriginal) const;
  void _del_exceptions(mapi::RecurrencePattern& APattern, TSeries& s, const TJson& ARow) const;
  // AExisting: the exception held values before (its times stay where the
  // row shows them unchanged).
  void applyExceptionValues(mapi::RecurrenceException& AException, const TSeries& s, const TJson& ARow,
                            bool AExisting) const;

  // How each side names the occurrences of a timed series. The store keeps
  // an exception by its date in the series' clock; the phone's record carries
  // no zone, so the phone expands the series from its first instant in its
  // own zone, taken to be the PC's. An occurrence crosses as the instant at
  // which the phone's expansion shows it.
  // The date (series' clock) of the occurrence nearest to a series time.
  mapi::WallTime occurrenceDate(const TSeries& s, mapi::WallTime ALocal) const;
  // The key of the occurrence an original start names (its date).
  int64_t occurrenceKey(const TSeries& s, mapi::WallTime AOriginal) const;
  // The instant of the occurrence on a date of the PC's clock in the phone's
  // expansion.
  mapi::WallTime phoneInstant(const TSeries& s, mapi::WallTime APcDate) const;
  // The name of the occurrence on a date (series' clock), and the date an
  // instant names (the occurrence whose name lies nearest).
  mapi::WallTime occurrenceName(const TSeries& s, mapi::WallTime ADate) const;
  mapi::WallTime occurrenceNamed(const TSeries& s, mapi::WallTime AName) const;
  // The name of an exception's occurrence (a date of the series' clock) as
  // the reader gives it: its occurrenceName, or where the phone's own days
  // show no meeting at that name but one at the occurrence's own instant,
  // that one (a row the writer takes back to the same occurrence).
  mapi::WallTime exceptionName(mapi::RecurrencePattern& APattern, const TSeries& s, mapi::WallTime ADate) const;
  // A series time as an instant: AHint, the instant the item keeps beside
  // the pattern, when it shows that clock time (the hour the clocks repeat
  // names two instants), else the first instant of that clock time.
  mapi::WallTime instantOf(const TSeries& s, mapi::WallTime ALocal, mapi::WallTime AHint) const;
  // The occurrences no row of the operation named keep the title, location
  // and busy status they showed before the series' values (AItem, as just
  // written) changed.
  void keepUnnamedOccurrences(mapi::RecurrencePattern& APattern, const TSeries& s, const TSeriesValues& ABefore,
                              const mapi::Message& AItem) const;
  // A series whose times the operation leaves as the item showed them keeps
  // its clock times (a start in the hour the clocks skip reads as the hour
  // after, which the pattern would otherwise take).
  void keepHeldStart(mapi::PatternValues& AValues, const mapi::PatternValues& AHeld, const TSeries& s,
                     const TSeriesValues& ABefore, mapi::WallTime AStart, mapi::WallTime AEnd) const;
  // The first occurrence of the pattern values as the reader will read it
  // (AStart: the start written beside them).
  void nameFirst(TSeries& s, const mapi::PatternValues& AValues, mapi::WallTime AStart) const;
  // The days the phone's dates lie from those of a series (named first) with
  // the given own day keys: see daysCarry.
  int phoneShiftOf(const TSeries& s, const TJson& AOwnKeys) const;

  // The item as the reader gives it: {"master","slaves"}; AForms takes what
  // earlier releases gave the phone of it.
  TJson readDocument(mapi::Message& AItem, TEarlierForms* AForms = nullptr);
  // Reading the recurrence: the keys into AMaster, the first occurrence into
  // AStart/AEnd, the exception rows into ASlaves.
  void readRecurrence(mapi::Message& AItem, TJson& AMaster, TJson& ASlaves, bool AAllDay, mapi::WallTime& AStart,
                      mapi::WallTime& AEnd, TEarlierForms* AForms);
  void readEarlierForms(mapi::RecurrencePattern& APattern, const TSeries& s, TEarlierForms& AForms) const;
  // The keys and first occurrence of a pattern; false for a pattern type
  // that has no keys. AStart/AEnd come in as the times the item keeps beside
  // the pattern and go out as the first occurrence's; s takes the first
  // occurrence.
  bool readPattern(mapi::RecurrencePattern& APattern, TSeries& s, TJson& AMaster, mapi::WallTime& AStart,
                   mapi::WallTime& AEnd) const;
  static void writeRecurrenceEnd(const mapi::PatternValues& AValues, TJson& AMaster);
  // The end the phone gets (the day keys in AMaster as the phone gets them):
  // where the phone, counting by its own rule, would end the series on
  // another meeting than Outlook's last, or its end date lies before the
  // date it shows that meeting on, an end date: the PC date on which the
  // phone shows Outlook's last occurrence.
  void putPhoneEnd(const mapi::PatternValues& AValues, const TSeries& s, TJson& AMaster) const;
  void readExceptions(const TSeriesTexts& ATexts, mapi::RecurrencePattern& APattern, const TSeries& s,
                      TJson& ASlaves) const;

  // The steps of the stored form. A master (its exception rows formed beside
  // it, in place; AReminder: the record keeps a reminder) and a reminder row.
  // Each records the phone's own values of the keys it changes.
  // AEarlier: the record an earlier release wrote (storedFormEarlier).
  void storedMaster(TJson& AMaster, std::vector<TJson>& AExceptions, bool AReminder, bool AEarlier = false) const;
  void storedFormOf(TJson& AValues, bool AEarlier) const;
  static void storedReminder(TJson& ARow);
  // The stored form of a master's times, recurrence keys and exception rows;
  // APhone: the master as the phone holds it.
  void storedSeries(TJson& AMaster, const TJson& APhone, std::vector<TJson>& AExceptions, bool AEarlier) const;

  // By item (storeid, folderid, entryid): the earlier forms of the loaded
  // series that have any. Filled by the load, read by the compare.
  mutable std::mutex FEarlierLock;
  std::unordered_map<std::string, TEarlierForms> FEarlierForms;
  static std::string itemKey(const TSyncIdOutlook& AId);

  // Logs a structure that could not be fully used.
  void logZoneError(const std::string& AError, mapi::WallTime AX, const std::string& AStruct) const;
};
