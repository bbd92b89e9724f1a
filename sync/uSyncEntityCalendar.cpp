#include "sync/uSyncEntityCalendar.h"

void TSyncEntityCalendar::computeHashes() {
  const TJson& m = entityField(FValues, KEY_MASTER);
  const std::string interval = "rrule_interval" + S(m, "rrule_interval");
  const std::string dow = "rrule_dow" + S(m, "rrule_dow");
  const std::string dom = "rrule_dom" + S(m, "rrule_dom");
  const std::string wom = "rrule_wom" + S(m, "rrule_wom");
  const std::string moy = "rrule_moy" + S(m, "rrule_moy");
  std::string recurrence;
  switch (jsonAsInt64(entityField(m, "rrule_type"))) {
    case 0: recurrence = interval; break;
    case 1: recurrence = interval + dow; break;
    case 2: recurrence = interval + dom; break;
    case 3: recurrence = interval + dow + wom; break;
    case 5: recurrence = interval + dom + moy; break;
    case 6: recurrence = interval + dow + wom + moy; break;
    default: break;
  }
  const std::string masterHash =
      MD5("title" + S(m, "title") + "eventLocation" + Trim(S(m, "eventLocation")) + "description" +
          Trim(S(m, "description")) + "eventStatus" + I(m, "eventStatus") + "dtstart" + I(m, "dtstart") + "dtend" +
          I(m, "dtend") + "allDay" + I(m, "allDay") + "accessLevel" + I(m, "accessLevel") + "availability" +
          I(m, "availability") + "rrule_type" + I(m, "rrule_type") + recurrence + "rrule_occurrences" +
          I(m, "rrule_occurrences") + "rrule_until" + S(m, "rrule_until"));
  TJson* master = nullptr;
  TJson* slaves = nullptr;
  THashVector v{};
  if (!beginHashes(masterHash, master, slaves, v)) return;
  for (auto& row : *slaves) {
    if (!row.is_object()) continue;
    const std::string mimetype = S(row, KEY_MIMETYPE);
    if (mimetype == MIMETYPE_EXCEPTION) {
      const std::string o = I(row, "originalInstanceTime");
      std::string t = "originalInstanceTime" + o;
      if (jsonAsInt64(entityField(row, "eventStatus")) == 2) {
        t += "eventStatus" + I(row, "eventStatus");
      } else {
        t += "title" + S(row, "title") + "eventLocation" + S(row, "eventLocation") + "dtstart" + I(row, "dtstart") +
             "dtend" + I(row, "dtend") + "allDay" + I(row, "allDay") + "eventStatus" + I(row, "eventStatus");
      }
      setRowHashes(row, MD5("exception" + t), MD5("exception" + o));
    } else if (mimetype == MIMETYPE_REMINDER) {
      setRowHashes(row, MD5("reminder" + S(row, "minutes")), MD5("reminder"));
    }
    addRowHash(v, row);
  }
  const std::string similar = MD5("title" + S(*master, "title") + "eventLocation" +
                                  Trim(S(*master, "eventLocation")) + "dtstart" + I(*master, "dtstart") + "dtend" +
                                  I(*master, "dtend"));
  finishHashes(*master, v, S(*master, "title"), {similar});
}
