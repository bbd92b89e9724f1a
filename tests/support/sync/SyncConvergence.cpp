/*
 * Drives randomised convergence rounds over one contact-kind world. TRun owns the world, the test
 * factory and phone, a window that never cancels, and the preferences. Each round applies random
 * edits, then syncs by loading both sides, comparing and committing both. It then checks that both
 * sides hold the same live contents and runs a fresh compare that must queue nothing.
 * runConvergence repeats rounds on one TRun, so the world, the id counter and the link database in
 * the folder carry over between rounds.
 */
#include "support/sync/SyncConvergence.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "support/sync/SyncTestAdapters.h"
#include "core/uGlobalMessages.h"
#include "sync/uSyncCompare.h"

namespace synctest {

namespace {

// Every edit and check touches only this kind; the constructor disables the other kinds.
constexpr TSyncType KIND = stContact;

// A sync window that never cancels.
class TQuietWindow {
 public:
  // Answers every message with MSG_RESULT_OK, so a cancel query never reports a cancel.
  TQuietWindow() : FHandle(win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) { return MSG_RESULT_OK; })) {}
  ~TQuietWindow() { win::destroyWindow(FHandle); }
  win::HWND handle() const { return FHandle; }

 private:
  win::HWND FHandle;
};

class TRun {
 public:
  TRun(uint32_t seed, int mode, std::string folder) : FRandom(seed), FMode(mode), FFolder(std::move(folder)) {
    // Disables every kind with method 3, then enables only KIND in the run's mode, with deletion
    // policy 3 under contact_delete.
    for (TSyncType k : ALL_SYNC_TYPES) FPrefs->setSyncMethod(k, 3);
    FPrefs->setSyncMethod(KIND, mode);
    FPrefs->set("contact_delete", 3);
  }

  // One round; "" when every invariant held.
  std::string round() {
    edit();
    {
      // The first compare is dropped at the end of this scope; the check and the second compare
      // work on what the two commits left behind.
      auto c = compared();
      c->commitOutlook();
      c->commitAndroid();
    }
    std::string problem = checkSides();
    if (!problem.empty()) return problem;
    // A converged run leaves nothing to do, so a compare over freshly loaded sides must queue no
    // operation; genReviewData describes whatever it would queue.
    auto again = compared();
    if (again->needCommit()) return "second sync queues " + again->genReviewData();
    return "";
  }

 private:
  std::unique_ptr<TSyncCompare> compared() {
    auto c = std::make_unique<TSyncCompare>(FPrefs, &FPhone, nullptr, FWindow.handle(), FFactory, FFolder);
    c->loadOutlook();
    c->loadAndroid();
    c->compare();
    return c;
  }

  // Uniform in [0, n-1]; n must be at least 1, which is why callers check for an empty map first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string fresh() { return "r" + std::to_string(FNext++); }

  template <class M>
  typename M::iterator any(M& m) {
    // Walks to a random element, linear in the map's size; the map must not be empty.
    auto it = m.begin();
    std::advance(it, pick(static_cast<int>(m.size())));
    return it;
  }

  void edit() {
    auto& o = FWorld.outlook[KIND].records;
    auto& p = FWorld.phone[KIND].records;
    // One to four edits per round; pick(9) has nine outcomes and case 8 changes nothing.
    const int edits = 1 + pick(4);
    for (int i = 0; i < edits; ++i) {
      switch (pick(9)) {
        case 0: FWorld.addOutlook(KIND, fresh(), "o"); break;
        case 1: FWorld.addPhone(KIND, fresh(), "p"); break;
        case 2: {  // the same record added on both sides
          const std::string t = fresh();
          FWorld.addOutlook(KIND, t, "both");
          FWorld.addPhone(KIND, t, "both");
          break;
        }
        case 3:
          if (!o.empty()) {
            auto it = any(o);
            it->second.master["note"] = fresh();
            // An Outlook change also moves its date stamp, which the Outlook adapter compares with
            // the link's stamp to mark the item modified; phone edits carry no date.
            it->second.date = (FWorld.outlookClock += 1);
          }
          break;
        case 4:
          if (!p.empty()) any(p)->second.master["note"] = fresh();
          break;
        case 5:
          if (!o.empty()) o.erase(any(o));
          break;
        case 6:
          if (!p.empty()) {
            auto it = any(p);
            // Half of the phone deletions remove the record and half mark it deleted, which
            // contents() then treats as absent.
            if (chance(50)) p.erase(it);
            else it->second.master["deleted"] = 1;
          }
          break;
        case 7:  // touched without a change
          // Only the stamp moves, so the adapter reports the item modified while its content is
          // unchanged.
          if (!o.empty()) any(o)->second.date = (FWorld.outlookClock += 1);
          break;
        default: break;
      }
    }
  }

  static std::vector<std::string> contents(const TSide& side) {
    std::vector<std::string> out;
    // Records marked deleted are left out, and sorting makes the comparison independent of ids and
    // map order.
    for (const auto& [id, r] : side.records)
      if (!jsonBool(r.master, "deleted")) out.push_back(TWorld::content(r));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string checkSides() {
    const auto o = contents(FWorld.outlook[KIND]);
    const auto p = contents(FWorld.phone[KIND]);
    if (o == p) return "";
    std::string text = "sides differ: outlook [";
    for (const auto& s : o) text += s + " ";
    text += "] phone [";
    for (const auto& s : p) text += s + " ";
    return text + "]";
  }

  std::mt19937 FRandom;
  int FMode;
  std::string FFolder;
  int FNext = 1;
  TWorld FWorld;
  TTestFactory FFactory{FWorld};
  TTestPhone FPhone{FWorld.deviceid, FFactory.notes};
  TQuietWindow FWindow;
  TSyncPrefValuesPtr FPrefs = std::make_shared<TSyncPrefValues>();
};

}  // namespace

TConvergenceResult runConvergence(int rounds, uint32_t seed, int mode, const std::string& dataFolder) {
  TConvergenceResult result;
  TRun run(seed, mode, dataFolder);
  for (int i = 0; i < rounds; ++i) {
    const std::string problem = run.round();
    ++result.rounds;
    if (problem.empty()) continue;
    // The post-increment tests the count before adding, so only the first failing round's text is
    // kept; later rounds still run on the diverged world.
    if (result.divergences++ == 0) result.firstProblem = "round " + std::to_string(i) + ": " + problem;
  }
  return result;
}

}  // namespace synctest
