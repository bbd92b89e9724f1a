#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/uClock.h"

// A waiter that never looks at its flag on its own: only requestStop's wake-up
// can release it before the limit.
TEST(StopWaker, RequestStopWakesAWaitThatDoesNotPoll) {
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> registered{false};
  bool released = false;
  std::thread waiter([&] {
    StopWaker waker([&] {
      std::lock_guard<std::mutex> lock(m);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    registered = true;
    released = cv.wait_for(lock, std::chrono::seconds(60), [&] { return stop.load(); });
  });
  while (!registered) std::this_thread::yield();
  requestStop(stop);
  waiter.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(stop.load());
}

TEST(StopWaker, OnlyLiveWakersAreCalled) {
  int calls = 0;
  std::atomic<bool> a{false}, b{false};
  {
    StopWaker waker([&] { ++calls; });
    requestStop(a);
  }
  requestStop(b);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(a && b);
}
