#pragma once
// A UI-less main window for core tests: dispatcher plus log manager, owned by
// the test's thread, which plays the user-interface thread.

#include <gtest/gtest.h>

#include "base/uClock.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "support/DrainLoop.h"

class MainWindowTest : public ::testing::Test {
 protected:
  // Derived fixtures that test the time before registration clear this.
  virtual bool registerAtStart() const { return true; }

  void SetUp() override {
    dispatcher.setHandler(MSG_LOG_APPEND, [this](const std::string& s) { log.OnMessageLogAppend(s); });
    if (registerAtStart()) dispatcher.registerAsMainWindow();
  }

  // Lines stored so far with the given tag.
  std::vector<TLogEntry> linesOf(const std::string& tag) const {
    std::vector<TLogEntry> out;
    for (const auto& e : log.entries())
      if (e.tag == tag) out.push_back(e);
    return out;
  }

  VirtualClock clock;
  TMainLogManager log{clock};
  TMainDispatcher dispatcher;
};
