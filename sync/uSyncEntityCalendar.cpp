#include "sync/uSyncEntityCalendar.h"

void TSyncEntityCalendar::computeHashes() {
  const TJson& m = entityField(FValues, KEY_MASTER);
  std::vector<std::string> pieces = {"title",         S(m, "title"),
                                     "eventLocation", Trim(S(m, "eventLocation")),
                                     "description",   Trim(S(m, "description")),
                                     "eventStatus",   I(m, "eventStatus"),
                                     "dtstart",       I(m, "dtstart"),
                                     "dtend",         I(m, "dtend"),
                                     "allDay",        I(m, "allDay"),
                                     "accessLevel",   I(m, "accessLevel"),
                                     "availability",  I(m, "availability"),
                                     "rrule_type",    I(m, "rrule_type")};
  // The recurrence keys the type uses, in this order.
  auto recurrence = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      pieces.emplace_back(k);
      pieces.push_back(S(m, k));
    }
  };
  switch (jsonAsInt64(entityField(m, "rrule_type"))) {
    case 0: recurrence({"rrule_interval"}); break;
    case 1: recurrence({"rrule_interval", "rrule_dow"}); break;
    case 2: recurrence({"rrule_interval", "rrule_dom"}); break;
    case 3: recurrence({"rrule_interval", "rrule_dow", "rrule_wom"}); break;
    case 5: recurrence({"rrule_interval", "rrule_dom", "rrule_moy"}); break;
    case 6: recurrence({"rrule_interval", "rrule_dow", "rrule_wom", "rrule_moy"}); break;
    default: break;
  }
  pieces.insert(pieces.end(), {"rrule_occurrences", I(m, "rrule_occurrences"), "rrule_until", S(m, "rrule_until")});
  const std::string masterHash = MD5(pieces);
  TJson* master = nullptr;
  TJson* slaves = nullptr;
  THashVector v{};
  if (!beginHashes(masterHash, master, slaves, v)) return;
  for (auto& row : *slaves) {
    if (!row.is_object()) continue;
    const std::string mimetype = S(row, KEY_MIMETYPE);
    if (mimetype == MIMETYPE_EXCEPTION) {
      const std::string o = I(row, "originalInstanceTime");
      std::string hash;
      if (jsonAsInt64(entityField(row, "eventStatus")) == 2) {
        hash = MD5({"exception", "originalInstanceTime", o, "eventStatus", I(row, "eventStatus")});
      } else {
        hash = MD5({"exception", "originalInstanceTime", o, "title", S(row, "title"), "eventLocation",
                    S(row, "eventLocation"), "dtstart", I(row, "dtstart"), "dtend", I(row, "dtend"), "allDay",
                    I(row, "allDay"), "eventStatus", I(row, "eventStatus")});
      }
      setRowHashes(row, std::move(hash), MD5({"exception", o}));
    } else if (mimetype == MIMETYPE_REMINDER) {
      setRowHashes(row, MD5({"reminder", S(row, "minutes")}), MD5({"reminder"}));
    }
    addRowHash(v, row);
  }
  const std::string similar = MD5({"title", S(*master, "title"), "eventLocation", Trim(S(*master, "eventLocation")),
                                   "dtstart", I(*master, "dtstart"), "dtend", I(*master, "dtend")});
  finishHashes(*master, v, S(*master, "title"), {similar});
}
