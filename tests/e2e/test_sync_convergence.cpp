// Seeded random rounds over whole runs of generated records of every kind
// (tools/sync-harness/Convergence.h), with the mode's invariant checked
// after every run.

#include "support/e2e/E2eFixture.h"
#include "tools/sync-harness/Convergence.h"

namespace e2e {
namespace {

class ConvergenceE2e : public E2eTest {};

TEST_F(ConvergenceE2e, RandomRoundsKeepTheModesInvariant) {
  h.reset();  // one harness at a time: the rounds bring their own
  for (int mode : {0, 1, 2}) {
    syncharness::ConvergenceRounds rounds(mode, 1000 + mode, {stContact, stCalendar, stTask, stNote});
    for (int round = 0; round < 12; ++round) {
      const std::string problem = rounds.round();
      ASSERT_EQ(problem, "") << errors();
    }
  }
}

}  // namespace
}  // namespace e2e
