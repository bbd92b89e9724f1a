#include "sync/uSyncEntityTask.h"

void TSyncEntityTask::computeHashes() {
  const TJson& m = entityField(FValues, KEY_MASTER);
  const std::string masterHash =
      MD5({"title", Trim(S(m, "title")), "note", Trim(S(m, "note")), "start_date", I(m, "start_date"), "due_date",
           I(m, "due_date"), "complete_date", I(m, "complete_date"), "alert_time", I(m, "alert_time"), "priority",
           I(m, "priority"), "complete_percent", F(m, "complete_percent"), "status", I(m, "status"), "mileage",
           Trim(S(m, "mileage")), "billing", Trim(S(m, "billing")), "company", Trim(S(m, "company")), "iscomplete",
           I(m, "iscomplete")});
  TJson* master = nullptr;
  TJson* slaves = nullptr;
  THashVector v{};
  if (!beginHashes(masterHash, master, slaves, v)) return;
  hashTitleRows(*slaves, v);
  const std::string subject = S(*master, "title");
  const std::string similar = MD5({"title", S(*master, "title"), "note", Trim(S(*master, "note")), "start_date",
                                   I(*master, "start_date"), "due_date", I(*master, "due_date")});
  finishHashes(*master, v, subject, {similar});
}
