#pragma once
// A plain "user-interface loop" for tests: serves the messages sent to the
// calling thread's windows until a condition holds.

#include <chrono>

#include "platform/win/WinMessages.h"
#include "support/WaitFor.h"

namespace testsupport {

// Serves sent messages until pred() holds; false when it did not within the limit.
template <typename Pred>
bool drainUntil(Pred pred, std::chrono::milliseconds limit = kLongLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    win::waitSentMessages(std::chrono::milliseconds(20));
    win::processSentMessages();
  }
  return true;
}

}  // namespace testsupport
