#include <gtest/gtest.h>


#include "support/sync/SyncConvergence.h"
#include "support/sync/SyncRunFixture.h"
#include "support/TestSupport.h"

namespace synctest {
namespace {

// Seeded random edits on both sides, a sync after each round: the sides agree
// as the mode demands and a second sync has nothing left to do.
TEST(SyncConvergence, RandomEditsConvergeInEveryMode) {
  testsupport::IsolatedEnv env;
  testsupport::ScopedEnv tmp("TMPDIR", fastTempRoot());
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir dir;
    const TConvergenceResult r = runConvergence(100, 20261213u + mode, mode, dir.str());
    EXPECT_EQ(r.rounds, 100);
    EXPECT_EQ(r.divergences, 0) << r.firstProblem;
  }
}

}  // namespace
}  // namespace synctest
