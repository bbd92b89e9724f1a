#include <gtest/gtest.h>

#include "base/Xdg.h"
#include "support/TestSupport.h"

using testsupport::ScopedEnv;

// Relative values do not count, as the XDG rule says; the default under the home folder applies.
TEST(Xdg, DataHomeTakesOnlyAnAbsoluteValue) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here");
    EXPECT_EQ(base::xdgDataHome(), "/data/here");
  }
  for (const char* ignored : {"", "relative/data"}) {
    ScopedEnv data("XDG_DATA_HOME", std::string(ignored));
    EXPECT_EQ(base::xdgDataHome(), "/home/someone/.local/share") << ignored;
  }
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(base::xdgDataHome(), "/home/someone/.local/share");
}

TEST(Xdg, ConfigHomeFollowsTheSameRule) {
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv config("XDG_CONFIG_HOME", "rel");
  EXPECT_EQ(base::xdgConfigHome(), "/home/someone/.config");
}
