// tarvio-soak-sync --mode M --rounds N --seed S [--kinds contacts,calendars,tasks,notes]
// Seeded random edits on both sides (the store stand-in and the phone
// simulator) of records drawn from the kinds' generators (every kind when
// none are named; a kind without a generator is left out), a whole run
// through the real run factory after each round, and the mode's invariant
// checked after each (tools/sync-harness/Convergence.h): the sides agree as
// the compare sees them, a further run plans nothing, no phone value
// changed in the round's runs whose stored form stayed the same (the sync
// rewrote a value no user changed), and no store value changed that no
// user's edit of the round explains. After a divergence the rounds go on from
// a fresh harness; after rewritten or moved values only, from the same one.
// Prints {"mode":M,"rounds":N,"divergences":D,"unchanged_values_rewritten":W,
// "outlook_values_moved":O,"outlook_values_moved_by_kind":{"contacts":O1,...},
// "settling_runs":R,"shown_off_date":A,"shown_stray_rows":B,"shown_left_off_date":L,
// "edits_undone":U,"seconds":T} and writes each
// divergence, each rewritten value with its row before and after, each moved
// store value with the item's values before and after, and what differed
// before each settling run (a phone value the store's hid, showing through),
// to stderr. The shown_ figures compare what the phone shows of each
// calendar record with what Outlook shows of its item (PhoneView.h):
// occurrences on a date the other side shows none on, the phone's exception
// rows that name no occurrence, and the off-date occurrences of series a
// phone's values cannot carry; each is written to stderr too, and none fails
// a round. edits_undone counts the edits of a calendar record's times or
// recurrence made on the side the mode syncs from that were not on both sides
// after their round (Convergence.h), each written to stderr with both
// records. Exits 1 when any round diverged, rewrote or moved a value or left
// an edit undone, 2 on bad usage.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "sync/uGlobalSync.h"
#include "tools/sync-harness/Convergence.h"

namespace {

int usage() {
  std::cerr << "usage: tarvio-soak-sync --mode 0|1|2 --rounds N --seed S [--kinds contacts,calendars,tasks,notes]\n";
  return 2;
}

// The kinds named in a comma-separated list; false for an unknown name.
bool kindList(const std::string& text, std::vector<TSyncType>& out) {
  out.clear();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    for (TSyncType k : ALL_SYNC_TYPES) {
      if (name == SYNC_TYPE_NAMES[k]) {
        out.push_back(k);
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out.empty();
}

bool number(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && out >= 0;
}

// A fresh harness every so many rounds keeps the record count and the link
// database of one harness from growing without end.
constexpr int ROUNDS_PER_HARNESS = 50;

}  // namespace

int main(int argc, char** argv) {
  long long mode = -1, rounds = -1, seed = -1;
  std::vector<TSyncType> kinds(ALL_SYNC_TYPES.begin(), ALL_SYNC_TYPES.end());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--kinds") {
      if (!kindList(argv[++i], kinds)) return usage();
      continue;
    }
    long long* target = a == "--mode" ? &mode : a == "--rounds" ? &rounds : a == "--seed" ? &seed : nullptr;
    if (!target || !number(argv[++i], *target)) return usage();
  }
  if (mode < 0 || mode > 2 || rounds < 0 || seed < 0) return usage();

  const auto start = std::chrono::steady_clock::now();
  long long divergences = 0, rewritten = 0, moved = 0, settling = 0;
  long long offDate = 0, stray = 0, left = 0, undone = 0;
  std::map<TSyncType, long long> movedByKind;
  // What a harness counted, before it goes.
  auto addUp = [&](const syncharness::ConvergenceRounds& AOld) {
    settling += AOld.settlingRuns();
    offDate += AOld.offDates();
    stray += AOld.strayRows();
    left += AOld.leftOffDates();
    undone += AOld.editsUndone();
    for (TSyncType k : kinds) movedByKind[k] += AOld.moves(k);
  };
  try {
    std::unique_ptr<syncharness::ConvergenceRounds> c;
    for (long long r = 0; r < rounds; ++r) {
      if (!c || c->rounds() >= ROUNDS_PER_HARNESS) {
        if (c) addUp(*c);
        c.reset();
        c = std::make_unique<syncharness::ConvergenceRounds>(static_cast<int>(mode),
                                                             static_cast<uint32_t>(seed + r), kinds);
      }
      const size_t notes = c->settlingNotes().size();
      const std::string problem = c->round();
      for (size_t n = notes; n < c->settlingNotes().size(); ++n)
        std::cerr << "round " << r << " settled in a second run: " << c->settlingNotes()[n] << "\n";
      const std::string at = "round " + std::to_string(r) + " (harness seed " + std::to_string(seed) + " + " +
                             std::to_string(r - c->rounds() + 1) + "): ";
      if (!c->lastRoundFindings().empty()) std::cerr << at << c->lastRoundFindings() << "\n";
      if (!problem.empty()) {
        std::cerr << at << problem << "\n";
        ++divergences;
        addUp(*c);
        c.reset();
        continue;
      }
      rewritten += c->lastRoundRewrites();
      moved += c->lastRoundMoves();
    }
    if (c) addUp(*c);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-soak-sync: " << e.what() << "\n";
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TJson byKind = TJson::object();
  for (TSyncType k : kinds) byKind[std::string(SYNC_TYPE_NAMES[k])] = movedByKind[k];
  std::cout << jsonWrite(TJson{{"mode", mode},
                               {"rounds", rounds},
                               {"divergences", divergences},
                               {"unchanged_values_rewritten", rewritten},
                               {"outlook_values_moved", moved},
                               {"outlook_values_moved_by_kind", byKind},
                               {"settling_runs", settling},
                               {"shown_off_date", offDate},
                               {"shown_stray_rows", stray},
                               {"shown_left_off_date", left},
                               {"edits_undone", undone},
                               {"seconds", seconds}})
            << "\n";
  return divergences == 0 && rewritten == 0 && moved == 0 && undone == 0 ? 0 : 1;
}
