#include "outlook/uSyncAdapterOutlookTask.h"

#include "base/LocalZone.h"
#include "base/WallTime.h"
#include "outlook/uOutlookStoredForm.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityTask.h"

using namespace mapi;

namespace {

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// A stored date-time as Unix milliseconds, unshifted.
int64_t plainMs(const Message& item, const PropDef& prop) { return item.getDateTime(prop).roundedToMs().toUnixMs(); }

// A stored UTC value as the milliseconds of the PC's local date-time.
int64_t localMsOf(DateTime utc) {
  return LocalZone::current().toLocal(WallTime::fromFileTime(utc.roundedToMs().ticks)).unixMs();
}
int64_t localMs(const Message& item, const PropDef& prop) { return localMsOf(item.getDateTime(prop)); }

// A date of the record (Unix milliseconds, 0 for none); one the store cannot
// keep fails the operation, naming its key and value.
int64_t dateMs(const TJson& m, const char* key) {
  const int64_t ms = jsonInt64(m, key);
  if (ms != 0) WallTime::fromUnixMsInStore(ms, key);
  return ms;
}

// The milliseconds of a local date-time as the UTC value to store.
DateTime utcOfLocalMs(int64_t ms) { return DateTime{LocalZone::current().toUtc(WallTime::fromUnixMs(ms)).fileTime()}; }

// A task master as a new item holds it once written and read back: every key
// the reader gives (a missing one reads as the writer reads it, 0 or empty),
// the note's line ends, the PC-local dates through the zone, a priority
// outside 0-2 as the normal one a new item reads, the texts trimmed and the
// companies one per line.
void formTaskMaster(TJson& m) {
  if (!m.contains("title")) m["title"] = "";
  m["note"] = outlookform::storedBody(jsonStr(m, "note"));
  // Dates the store cannot keep fail the writer; they stay as they are.
  auto date = [&](const char* key, bool local) {
    const int64_t ms = jsonInt64(m, key);
    if (!m.contains(key)) m[key] = 0;
    if (ms == 0 || !WallTime::fromUnixMs(ms).inStoreRange()) return;
    try {
      m[key] = local ? localMsOf(utcOfLocalMs(ms)) : ms;
    } catch (const std::exception&) {
      // the zone conversion left the store's years: the writer fails it
    }
  };
  date("start_date", false);
  date("due_date", false);
  date("complete_date", true);
  date("alert_time", true);
  const int priority = jsonInt(m, "priority");
  // A new item has no priority of its own, which reads as normal.
  m["priority"] = priority >= 0 && priority <= 2 ? priority : 1;
  m["complete_percent"] = jsonDouble(m, "complete_percent") / 100 * 100;
  m["status"] = jsonInt(m, "status");
  m["mileage"] = trimmed(jsonStr(m, "mileage"));
  m["billing"] = trimmed(jsonStr(m, "billing"));
  m["company"] = outlookform::storedLines(jsonStr(m, "company"));
  m["iscomplete"] = jsonInt(m, "iscomplete") != 0 ? 1 : 0;
}

TJson formedTaskMaster(const TJson& AMaster) {
  TJson m = AMaster;
  formTaskMaster(m);
  return m;
}

}  // namespace

void TSyncAdapterOutlookTask::setSyncType() { FSyncType = stTask; }

std::unique_ptr<TSyncEntityCustom> TSyncAdapterOutlookTask::convertMessage(Message& AItem) {
  return TEntityCustom::createFromDocument<TSyncEntityTask>(entityDocument(readMaster(AItem), categoryRows(AItem)));
}

TJson TSyncAdapterOutlookTask::readMaster(const Message& AItem) {
  TJson m = TJson::object();
  m["title"] = AItem.getString(PR_SUBJECT);
  m["note"] = bodyFromOutlook(AItem);
  m["start_date"] = AItem.hasProp(NPR_TASK_STARTDATE) ? plainMs(AItem, NPR_TASK_STARTDATE) : 0;
  m["due_date"] = AItem.hasProp(NPR_TASK_DUEDATE) ? plainMs(AItem, NPR_TASK_DUEDATE) : 0;
  m["complete_date"] = AItem.hasProp(NPR_TASK_DATECOMPLETED) ? localMs(AItem, NPR_TASK_DATECOMPLETED) : 0;
  int64_t alert = 0;
  if (AItem.getBoolean(NPR_COMMON_REMINDERSET)) {
    if (AItem.hasProp(NPR_REMINDERSIGNALTIME)) alert = localMs(AItem, NPR_REMINDERSIGNALTIME);
    else if (AItem.hasProp(NPR_COMMON_REMINDERTIME)) alert = localMs(AItem, NPR_COMMON_REMINDERTIME);
  }
  m["alert_time"] = alert;
  switch (AItem.getInteger(PR_PRIORITY)) {
    case -1: m["priority"] = 0; break;
    case 0: m["priority"] = 1; break;
    case 1: m["priority"] = 2; break;
    // A priority the phone does not know (another program's) reads as 0, the
    // value its fingerprint has always taken: a phone copy holding another
    // priority then takes 0 in "Outlook to Phone" instead of being planned
    // again on every run with nothing that reaches it.
    default: m["priority"] = 0; break;
  }
  m["complete_percent"] = AItem.getDouble(NPR_TASK_PERCENTCOMPLETE) * 100;
  m["status"] = AItem.getInteger(NPR_TASK_STATUSVALUE);
  m["mileage"] = trimmed(AItem.getString(NPR_COMMON_MILEAGE));
  m["billing"] = trimmed(AItem.getString(NPR_COMMON_BILLINGINFORMATION));
  // One company per line, whatever line ends a value holds: as the writer
  // stores the text, so an item's companies read as their stored form.
  m["company"] = outlookform::storedLines(AItem.getString(NPR_COMMON_COMPANIES));
  m["iscomplete"] = AItem.getBoolean(NPR_TASK_COMPLETE) ? 1 : 0;
  return m;
}

void TSyncAdapterOutlookTask::fillMessage(Message& AItem, TOperationEntity& AEntity) {
  const TJson& m = entityField(AEntity.Values(), KEY_MASTER);
  // An update leaves alone each value the item already reads as the update's
  // value in stored form, so the item keeps its own form of every value the
  // phone did not change (another program's priority, spaces around a text,
  // lone CRs, a signal time without a reminder). A new item takes them all.
  const bool update = AEntity.Operation() == opUpdate;
  const TJson present = update ? readMaster(AItem) : TJson();
  const TJson carried = update ? formedTaskMaster(m) : TJson();
  auto changes = [&](const char* key) {
    return !update || !present.contains(key) || !carried.contains(key) || present[key] != carried[key];
  };

  if (changes("title")) AItem.setString(PR_SUBJECT, jsonStr(m, "title"));
  if (changes("note")) bodyToOutlook(AItem, jsonStr(m, "note"));

  auto plainDate = [&](const char* key, const PropDef& prop) {
    const int64_t ms = dateMs(m, key);
    if (!changes(key)) return;
    if (ms != 0) AItem.setDateTime(prop, DateTime::fromUnixMs(ms));
    else AItem.deleteProp(prop);
  };
  plainDate("start_date", NPR_TASK_STARTDATE);
  plainDate("due_date", NPR_TASK_DUEDATE);
  const int64_t complete = dateMs(m, "complete_date");
  if (changes("complete_date")) {
    if (complete != 0) AItem.setDateTime(NPR_TASK_DATECOMPLETED, utcOfLocalMs(complete));
    else AItem.deleteProp(NPR_TASK_DATECOMPLETED);
  }

  const int64_t alert = dateMs(m, "alert_time");
  if (!changes("alert_time")) {
    // the item's reminder, or its signal time without one, stays
  } else if (alert != 0) {
    AItem.setBoolean(NPR_COMMON_REMINDERSET, true);
    const DateTime t = utcOfLocalMs(alert);
    AItem.setDateTime(NPR_REMINDERSIGNALTIME, t);
    AItem.setDateTime(NPR_COMMON_REMINDERTIME, t);
  } else {
    AItem.setBoolean(NPR_COMMON_REMINDERSET, false);
    AItem.deleteProp(NPR_REMINDERSIGNALTIME);
    AItem.deleteProp(NPR_COMMON_REMINDERTIME);
  }

  if (changes("priority")) {
    switch (jsonInt(m, "priority")) {
      case 0:
        AItem.setInteger(PR_PRIORITY, -1);
        AItem.setInteger(PR_IMPORTANCE, 0);
        break;
      case 1:
        AItem.setInteger(PR_PRIORITY, 0);
        AItem.setInteger(PR_IMPORTANCE, 1);
        break;
      case 2:
        AItem.setInteger(PR_PRIORITY, 1);
        AItem.setInteger(PR_IMPORTANCE, 2);
        break;
      default: break;
    }
  }
  if (changes("complete_percent"))
    AItem.setDouble(NPR_TASK_PERCENTCOMPLETE, jsonDouble(m, "complete_percent") / 100);
  if (changes("status")) AItem.setInteger(NPR_TASK_STATUSVALUE, jsonInt(m, "status"));
  if (changes("mileage")) AItem.setString(NPR_COMMON_MILEAGE, jsonStr(m, "mileage"));
  if (changes("billing")) AItem.setString(NPR_COMMON_BILLINGINFORMATION, jsonStr(m, "billing"));
  if (changes("company")) AItem.setString(NPR_COMMON_COMPANIES, jsonStr(m, "company"));
  if (changes("iscomplete")) AItem.setBoolean(NPR_TASK_COMPLETE, jsonInt(m, "iscomplete") != 0);
  applyCategoryRows(AItem, entityField(AEntity.Values(), KEY_SLAVES));
}

void TSyncAdapterOutlookTask::storedForm(TJson& AValues) const {
  if (!AValues.is_object()) return;
  if (auto s = AValues.find(KEY_SLAVES); s != AValues.end()) outlookform::storedCategoryRows(*s);
  auto found = AValues.find(KEY_MASTER);
  if (found == AValues.end() || !found->is_object()) return;
  const TJson own = *found;
  formTaskMaster(*found);
  outlookform::rememberPhoneValues(own, *found);
}

void TSyncAdapterOutlookTask::keepPhoneValues(TJson& AUpdate, const TJson& APhone) const {
  outlookform::keepPhoneMaster(AUpdate, APhone, formedTaskMaster);
}
