// tarvio-sync-harness-run: one whole sync run in a process of its own, against
// the folder and phone simulator of a harness in another process.
//
//   tarvio-sync-harness-run --root DIR --port PORT --kind contacts|calendar|tasks|notes --mode M
//                           [--policy P] [--kill-after outlook|phone:K]
//
// --kill-after: the process kills itself (SIGKILL) as soon as the commit of
// that side has finished K operations, before the next one starts; the other
// side's commit, which runs at the same time, stops wherever it stands.
// Exit status: 0 when the run ended with "all done", 1 when it ended
// otherwise or failed, 2 on bad usage.

#include <signal.h>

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
               "[--policy P] [--kill-after outlook|phone:K]\n";
  return 2;
}

bool number(const std::string& text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, kindName, killAfter;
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
    else return usage();
  }
  const std::map<std::string, TSyncType> kinds{
      {"contacts", stContact}, {"calendar", stCalendar}, {"tasks", stTask}, {"notes", stNote}};
  if (root.empty() || port <= 0 || !kinds.count(kindName) || mode < 0 || mode > 3 || policy > 3) return usage();

  int killSide = -1, killCount = 0;
  if (!killAfter.empty()) {
    const size_t colon = killAfter.find(':');
    const std::string side = killAfter.substr(0, colon);
    if (colon == std::string::npos || (side != "outlook" && side != "phone") ||
        !number(killAfter.substr(colon + 1), killCount) || killCount < 1)
      return usage();
    killSide = side == "outlook" ? ssOutlook : ssAndroid;
  }

  try {
    syncharness::SyncHarness h(syncharness::SyncHarness::Attach{root, port});
    h.enable(kinds.at(kindName), mode, policy);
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
