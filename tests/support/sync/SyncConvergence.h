#pragma once
// The engine's randomised convergence run over the test adapters: seeded
// random edits on both sides, a sync, then the invariants of the mode (both
// ways: the sides hold the same records; one way: the target mirrors the
// source) and a second sync that must queue nothing. Shared by the property
// test and tarvio-bench-soak-engine.

#include <cstdint>
#include <string>

namespace synctest {

struct TConvergenceResult {
  int rounds = 0;
  int divergences = 0;   // rounds whose invariants failed
  std::string firstProblem;
};

// Runs `rounds` rounds in sync mode `mode` (0, 1 or 2) with deletion policy 3,
// the link database in dataFolder. Needs no main window; makes its own sync
// window on the calling thread.
TConvergenceResult runConvergence(int rounds, uint32_t seed, int mode, const std::string& dataFolder);

}  // namespace synctest
