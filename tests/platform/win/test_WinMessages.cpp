/*
 * Tests the cross-thread message layer. A window is served only by the thread that created it. A
 * send from another thread queues a request and blocks until the owner serves it through
 * waitSentMessages and processSentMessages, which drainUntil wraps. A send from the owner's own
 * thread runs the procedure at once, nested. Destroyed, closed or orphaned windows and throwing
 * procedures answer fixed values instead of the procedure's result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/WinMessages.h"
#include "support/DrainLoop.h"
#include "support/WaitFor.h"

using namespace std::chrono_literals;
using testsupport::drainUntil;

namespace {

// The one message code every test sends; only the first test's procedure uses it, folding it into
// its answer.
constexpr std::uint32_t MSG_TEST = 0x8001;

// A window that destroys itself at the end of the test.
struct TestWindow {
  // The window belongs to the thread that builds this object, so that thread must drain for other
  // threads' sends to return.
  explicit TestWindow(win::WindowProc proc) : h(win::createWindow(std::move(proc))) {}
  ~TestWindow() { win::destroyWindow(h); }
  win::HWND h;
};

TEST(WinMessages, CrossThreadSendBlocksUntilOwnerHandled) {
  std::atomic<bool> sendReturned{false};
  std::atomic<bool> returnedBeforeHandler{false};
  std::thread::id handlerThread;
  TestWindow w([&](std::uint32_t msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    handlerThread = std::this_thread::get_id();
    // The send must not return before the procedure has run, so this should never become true.
    if (sendReturned) returnedBeforeHandler = true;
    return static_cast<win::LRESULT>(msg + wp + lp);
  });

  std::atomic<win::LRESULT> result{-1};
  std::thread worker([&] {
    // Blocks this worker until the test thread serves the request; the procedure answers msg + 2 +
    // 3.
    result = win::sendMessage(w.h, MSG_TEST, 2, 3);
    sendReturned = true;
  });
  // The request is queued and nobody drains yet: the worker must still be waiting.
  EXPECT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  // waitSentMessages has seen the request queued, yet nothing has drained, so the worker is still
  // held.
  EXPECT_FALSE(sendReturned);
  // The procedure runs only inside this drain, which is why handlerThread ends equal to the test
  // thread's id.
  ASSERT_TRUE(drainUntil([&] { return sendReturned.load(); }));
  worker.join();
  EXPECT_FALSE(returnedBeforeHandler);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(result, static_cast<win::LRESULT>(MSG_TEST + 5));
}

TEST(WinMessages, SameThreadSendRunsNestedAtOnce) {
  std::vector<int> order;
  win::HWND self = 0;
  TestWindow w([&](std::uint32_t, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
    order.push_back(static_cast<int>(wp));
    if (wp == 1) {
      // A send to its own window from the thread already in the procedure runs nested at once.
      // That gives order 1, then 2, then the inner answer 20, and the outer call answers 1 * 10.
      const win::LRESULT inner = win::sendMessage(self, MSG_TEST, 2, 0);
      order.push_back(static_cast<int>(inner));
    }
    return static_cast<win::LRESULT>(wp * 10);
  });
  self = w.h;
  EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 1, 0), 10);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 20}));
}

// Inside a procedure run for another thread's send the owner counts it (the
// sender waits on that procedure); a send of the owner's own does not count.
TEST(WinMessages, ServingCountsTheOtherThreadsRequestsBeingHandled) {
  std::vector<std::size_t> seen;
  win::HWND self = 0;
  TestWindow w([&](std::uint32_t, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
    // The number of other threads' requests this thread is serving at the moment the procedure
    // runs.
    seen.push_back(win::servingSentMessages());
    if (wp == 1) win::sendMessage(self, MSG_TEST, 2, 0);
    return 0;
  });
  self = w.h;
  // Own-thread send: the procedure records 0.
  win::sendMessage(w.h, MSG_TEST, 2, 0);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    win::sendMessage(w.h, MSG_TEST, 1, 0);
    done = true;
  });
  // The worker's request runs with the count at 1. Its nested own-thread send runs while still
  // inside that request, so it also sees 1, giving {0, 1, 1}.
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 1}));
  // Once the drain has finished, the count is back to 0.
  EXPECT_EQ(win::servingSentMessages(), 0u);
}

TEST(WinMessages, MissingOrDestroyedWindowAnswersZero) {
  // Handle 0 names no window, and sending to it answers 0.
  EXPECT_EQ(win::sendMessage(0, MSG_TEST, 0, 0), 0);
  EXPECT_FALSE(win::isWindow(0));

  std::atomic<int> calls{0};
  const win::HWND h = win::createWindow([&](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    ++calls;
    return 7;
  });
  EXPECT_TRUE(win::isWindow(h));

  // A worker's request that is still queued when the window goes answers 0.
  std::promise<win::LRESULT> answer;
  std::thread worker([&] { answer.set_value(win::sendMessage(h, MSG_TEST, 0, 0)); });
  ASSERT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  // Destroyed while the worker's request is still queued: the worker is released with 0 and the
  // procedure never runs.
  win::destroyWindow(h);
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(testsupport::kLongLimit), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
  worker.join();

  EXPECT_FALSE(win::isWindow(h));
  EXPECT_EQ(win::sendMessage(h, MSG_TEST, 0, 0), 0);
  // Nothing is left queued, so this call serves 0 requests.
  EXPECT_EQ(win::processSentMessages(), 0u);
  EXPECT_EQ(calls, 0);
}

TEST(WinMessages, ClosedWindowAnswersCloseCodeForPendingAndNewSends) {
  std::atomic<int> calls{0};
  TestWindow w([&](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    ++calls;
    return 101;
  });
  std::promise<win::LRESULT> pending;
  std::thread worker([&] { pending.set_value(win::sendMessage(w.h, MSG_TEST, 0, 0)); });
  ASSERT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  // Close code 103: it answers the queued request and every later send, from any thread, without
  // the procedure running.
  win::closeWindow(w.h, 103);
  // The owner does not drain: the close step alone releases the waiting worker.
  auto f = pending.get_future();
  ASSERT_EQ(f.wait_for(testsupport::kLongLimit), std::future_status::ready);
  EXPECT_EQ(f.get(), 103);
  worker.join();

  // A closing window still exists until it is destroyed.
  EXPECT_TRUE(win::isWindow(w.h));
  EXPECT_TRUE(win::isWindowClosing(w.h));
  EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 0, 0), 103);
  std::thread([&] { EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 0, 0), 103); }).join();
  EXPECT_EQ(calls, 0);
}

TEST(WinMessages, ThrowingProcedureAnswersZeroAndOwnerGoesOn) {
  TestWindow w([](std::uint32_t, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
    if (wp == 1) throw std::runtime_error("boom");
    return 5;
  });
  // The exception is caught inside sendMessage, and the send answers 0.
  EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 1, 0), 0);
  std::atomic<bool> done{false};
  win::LRESULT r1 = -1, r2 = -1;
  std::thread worker([&] {
    r1 = win::sendMessage(w.h, MSG_TEST, 1, 0);
    // The same holds across threads, and the owner goes on serving: the next request gets the
    // normal answer 5.
    r2 = win::sendMessage(w.h, MSG_TEST, 2, 0);
    done = true;
  });
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 5);
}

// A handler that runs its own loop (a modal dialog) keeps serving the
// requests that arrive meanwhile, one at a time.
TEST(WinMessages, NestedLoopInsideHandlerKeepsServing) {
  std::atomic<bool> secondHandled{false};
  std::vector<int> order;
  TestWindow w([&](std::uint32_t, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
    order.push_back(static_cast<int>(wp));
    if (wp == 1) {
      // A drain inside the procedure serves the second request while the first is still being
      // handled. Only after that does the first one finish, giving 1, 2, -1.
      EXPECT_TRUE(drainUntil([&] { return secondHandled.load(); }));
      order.push_back(-1);
    }
    if (wp == 2) secondHandled = true;
    return static_cast<win::LRESULT>(wp);
  });
  std::atomic<int> finished{0};
  std::thread first([&] {
    EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 1, 0), 1);
    ++finished;
  });
  // The first request is queued before the second thread starts, so the outer drain picks up the
  // first one first.
  ASSERT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  std::thread second([&] {
    EXPECT_EQ(win::sendMessage(w.h, MSG_TEST, 2, 0), 2);
    ++finished;
  });
  ASSERT_TRUE(drainUntil([&] { return finished.load() == 2; }));
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, -1}));
}

// A thread blocked in its own send still serves requests for its windows, so
// two threads that send to each other do not deadlock.
TEST(WinMessages, WaitingSenderServesItsOwnWindows) {
  std::promise<win::HWND> workerWindow;
  auto workerWindowF = workerWindow.get_future();
  std::atomic<bool> workerDone{false};
  std::thread::id workerProcThread;

  // Waits for the worker's window, then sends to it. The worker serves that send while it is
  // itself blocked sending to this window, and the answer becomes 41 + 1.
  TestWindow mainW([&](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    // Handled on this thread while the worker is blocked sending to us.
    return win::sendMessage(workerWindowF.get(), MSG_TEST, 0, 0) + 1;
  });

  std::atomic<win::LRESULT> result{0};
  std::thread worker([&] {
    const win::HWND own = win::createWindow([&](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
      workerProcThread = std::this_thread::get_id();
      return 41;
    });
    workerWindow.set_value(own);
    // Blocked here, the worker still runs its own window's procedure, which is why
    // workerProcThread equals the worker's id.
    result = win::sendMessage(mainW.h, MSG_TEST, 0, 0);
    win::destroyWindow(own);
    workerDone = true;
  });
  const auto workerId = worker.get_id();
  ASSERT_TRUE(drainUntil([&] { return workerDone.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(workerProcThread, workerId);
}

TEST(WinMessages, WakeUpCallbackRunsForEachQueuedRequest) {
  std::atomic<int> wakes{0};
  // The callback runs once for each request queued from another thread: two worker sends give 2.
  win::setWakeUp([&] { ++wakes; });
  TestWindow w([](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT { return 1; });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    win::sendMessage(w.h, MSG_TEST, 0, 0);
    win::sendMessage(w.h, MSG_TEST, 0, 0);
    done = true;
  });
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  // The callback holds a reference to the local counter, so it is cleared before the test's locals
  // go away.
  win::setWakeUp({});
  EXPECT_EQ(wakes, 2);
  // Same-thread sends need no wake-up.
  win::sendMessage(w.h, MSG_TEST, 0, 0);
  EXPECT_EQ(wakes, 2);
}

TEST(WinMessages, WindowOfEndedThreadAnswersZero) {
  win::HWND h = 0;
  // The owning thread ends right after creating the window, and the window is left in place.
  std::thread([&] { h = win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT { return 9; }); })
      .join();
  EXPECT_TRUE(win::isWindow(h));
  // No thread will ever serve this window, so a send answers 0 instead of blocking. The window
  // still has to be destroyed explicitly.
  EXPECT_EQ(win::sendMessage(h, MSG_TEST, 0, 0), 0);
  win::destroyWindow(h);
}

}  // namespace
