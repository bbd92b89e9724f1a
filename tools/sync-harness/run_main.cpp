// tarvio-sync-harness-run: one whole sync run in a process of its own, against
// the folder and phone simulator of a harness in another process.
//
//   tarvio-sync-harness-run --root DIR --port PORT --kind contacts|calendar|tasks|notes --mode M
//                           [--policy P] [--kill-after outlook|phone:K | --kill-before-link outlook|phone:K]
//
// --kill-after: the process kills itself (SIGKILL) as soon as the commit of
// that side has finished K operations, before the next one starts.
// --kill-before-link: it kills itself at the first write to the link database
// of that side's operation K, before the database commits it: the record is on
// its target side, its link is not stored. The link writes are told apart by
// thread (the store's commit runs on a thread that also writes the store) and
// the operations by the side's commit progress reports.
// Either way the other side's commit, which runs at the same time, stops
// wherever it stands.
// Exit status: 0 when the run ended with "all done", 1 when it ended
// otherwise or failed, 2 on bad usage.

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "core/uGlobalMessages.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncWizard.h"
#include "tools/sync-harness/SyncHarness.h"

namespace {

int usage() {
  std::cerr << "usage: tarvio-sync-harness-run --root DIR --port PORT --kind contacts|calendar|tasks|notes --mode M "
               "[--policy P] [--kill-after outlook|phone:K | --kill-before-link outlook|phone:K]\n";
  return 2;
}

bool number(const std::string& text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// The link-write kill point: SQLite commit hooks on every connection the run opens.
std::atomic<bool> gCommitting{false};
int gLinkKillSide = -1, gLinkKillCount = 0;
std::atomic<int> gOpsDone[2];
thread_local bool tStoreWriter = false;

int onCommit(void* AIsLinkDb) {
  if (!gCommitting) return 0;
  if (!AIsLinkDb) {
    tStoreWriter = true;
    return 0;
  }
  const int side = tStoreWriter ? ssOutlook : ssAndroid;
  if (side == gLinkKillSide && gOpsDone[side] == gLinkKillCount - 1) ::raise(SIGKILL);
  return 0;
}

int hookConnection(sqlite3* ADb, char**, const sqlite3_api_routines*) {
  const char* file = sqlite3_db_filename(ADb, "main");
  const std::string name = file ? file : "";
  const bool linkDb = name.size() >= 9 && name.compare(name.size() - 9, 9, "/sync.dat") == 0;
  sqlite3_commit_hook(ADb, onCommit, linkDb ? reinterpret_cast<void*>(1) : nullptr);
  return SQLITE_OK;
}

bool killPoint(const std::string& AText, int& ASide, int& ACount) {
  const size_t colon = AText.find(':');
  const std::string side = AText.substr(0, colon);
  if (colon == std::string::npos || (side != "outlook" && side != "phone") ||
      !number(AText.substr(colon + 1), ACount) || ACount < 1)
    return false;
  ASide = side == "outlook" ? ssOutlook : ssAndroid;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, kindName, killAfter, killBeforeLink;
  int port = 0, mode = -1, policy = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--root" && hasValue) root = argv[++i];
    else if (a == "--port" && hasValue) { if (!number(argv[++i], port)) return usage(); }
    else if (a == "--kind" && hasValue) kindName = argv[++i];
    else if (a == "--mode" && hasValue) { if (!number(argv[++i], mode)) return usage(); }
    else if (a == "--policy" && hasValue) { if (!number(argv[++i], policy)) return usage(); }
    else if (a == "--kill-after" && hasValue) killAfter = argv[++i];
    else if (a == "--kill-before-link" && hasValue) killBeforeLink = argv[++i];
    else return usage();
  }
  const std::map<std::string, TSyncType> kinds{
      {"contacts", stContact}, {"calendar", stCalendar}, {"tasks", stTask}, {"notes", stNote}};
  if (root.empty() || port <= 0 || !kinds.count(kindName) || mode < 0 || mode > 3 || policy > 3) return usage();

  int killSide = -1, killCount = 0;
  if (!killAfter.empty() && !killPoint(killAfter, killSide, killCount)) return usage();
  if (!killBeforeLink.empty()) {
    if (!killAfter.empty() || !killPoint(killBeforeLink, gLinkKillSide, gLinkKillCount)) return usage();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(hookConnection));
  }

  try {
    syncharness::SyncHarness h(syncharness::SyncHarness::Attach{root, port});
    h.enable(kinds.at(kindName), mode, policy);
    if (gLinkKillSide >= 0) {
      h.setReportHook([](const syncharness::Report& r) {
        if (r.kind == static_cast<int>(MSG_SYNC_STATUS) &&
            jsonInt(r.data, "SyncStatus") == static_cast<int>(TSyncStatus::Commit))
          gCommitting = true;
        if (r.kind == static_cast<int>(MSG_SYNC_PROGRESS) && jsonInt(r.data, "ProgressType") == sptCommit) {
          const TJson& d = r.data["ProgressData"];
          const int side = jsonInt(d, "syncside"), count = jsonInt(d, "count");
          if ((side == ssOutlook || side == ssAndroid) && count < jsonInt(d, "max")) gOpsDone[side] = count + 1;
        }
      });
    }
    if (killSide >= 0) {
      // A commit progress report "count of max" follows operation count + 1 of
      // the side and comes before the next one starts (the closing report of a
      // side has count == max and is no operation). The sender waits for the
      // window's answer, so the side stops exactly there.
      h.setReportHook([=](const syncharness::Report& r) {
        if (r.kind != static_cast<int>(MSG_SYNC_PROGRESS) || jsonInt(r.data, "ProgressType") != sptCommit) return;
        const TJson& d = r.data["ProgressData"];
        const int count = jsonInt(d, "count");
        if (jsonInt(d, "syncside") == killSide && count < jsonInt(d, "max") && count + 1 >= killCount)
          ::raise(SIGKILL);
      });
    }
    const syncharness::RunResult r = h.run(true);
    std::cout << jsonWrite(TJson{{"finalStatus", r.finalStatus}, {"reviewed", r.reviewed}}) << "\n";
    return r.finalStatus == static_cast<int>(TSyncStatus::AllDone) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "tarvio-sync-harness-run: " << e.what() << "\n";
    return 1;
  }
}
