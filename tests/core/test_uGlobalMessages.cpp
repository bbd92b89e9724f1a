/*
 * Checks the cross-thread message path. TGlobalMessages::sendMsg carries text as a zero-terminated
 * UTF-16 buffer in lParam, and readMsg turns it back into UTF-8. A send from a worker thread
 * blocks until the window's thread serves it. The MainWindowTest fixture supplies a dispatcher
 * with one handler per message kind and a log, and the tests trace what OnMainMessage answers for
 * unknown kinds, throwing handlers, nested sends, closing, and main windows that do not exist yet
 * or any more. Workers send while the test thread serves them through drainUntil, so checks on
 * what a handler stored come after the drain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/BusFixture.h"
#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "support/WaitFor.h"

using namespace std::chrono_literals;
using testsupport::drainUntil;

namespace {

// A window that records what it receives (text and raw UTF-16 buffer).
struct RecordingWindow {
  // The window procedure overwrites its record on each message, so every check reads only the most
  // recent message.
  RecordingWindow()
      : h(win::createWindow([this](std::uint32_t, win::WPARAM, win::LPARAM lp) -> win::LRESULT {
          // Kept apart from text because an empty buffer and a null lParam both decode to "".
          lParamWasNull = lp == 0;
          text = TGlobalMessages::readMsg(lp);
          units.clear();
          // The loop walks char16_t units up to the terminating zero, which is only possible when
          // a buffer was passed.
          if (lp)
            for (auto* p = reinterpret_cast<const char16_t*>(lp); *p; ++p) units.push_back(*p);
          return MSG_RESULT_OK;
        })) {}
  ~RecordingWindow() { win::destroyWindow(h); }
  win::HWND h;
  bool lParamWasNull = true;
  std::string text;
  std::u16string units;
};

TEST(GlobalMessages, TextTravelsAsUtf16Buffer) {
  RecordingWindow w;
  // Even empty text travels as a real buffer: lParam is non-null. readMsg(0) also yields "", which
  // is why the flag is checked separately.
  EXPECT_EQ(TGlobalMessages::sendMsg(w.h, WM_CONN_MESSAGE, MSG_CONN_STEP, ""), MSG_RESULT_OK);
  EXPECT_FALSE(w.lParamWasNull);
  EXPECT_EQ(w.text, "");
  EXPECT_EQ(TGlobalMessages::readMsg(0), "");

  struct Case {
    std::string sent, received;
    std::u16string units;
  };
  // Each case gives the bytes sent, what readMsg returns and the UTF-16 units the window sees. A
  // 4-byte UTF-8 character becomes a surrogate pair, and the invalid byte 0xFF becomes U+FFFD,
  // which reads back as the three bytes EF BF BD. The buffer stops at its first zero, so
  // "cut\0here" arrives as "cut".
  const std::vector<Case> cases = {
      {R"({"a":"\u00e9"})", R"({"a":"\u00e9"})", u"{\"a\":\"\\u00e9\"}"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", u"caf\u00e9 \U0001F600"},
      {"bad \xff!", "bad \xef\xbf\xbd!", u"bad \uFFFD!"},
      {std::string("cut\0here", 8), "cut", u"cut"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGlobalMessages::sendMsg(w.h, WM_SYNC_MESSAGE, MSG_SYNC_STATUS, c.sent), MSG_RESULT_OK);
    EXPECT_EQ(w.text, c.received);
    EXPECT_EQ(w.units, c.units);
  }
  // Across threads the same text arrives.
  std::atomic<bool> done{false};
  // From another thread the send cannot run the window procedure itself. It waits until drainUntil
  // on the test thread serves it, and only then sets done.
  std::thread worker([&] {
    TGlobalMessages::sendMsg(w.h, WM_SYNC_MESSAGE, MSG_SYNC_STATUS, "\xe2\x82\xac");
    done = true;
  });
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  // A three-byte UTF-8 character survives the trip through the queued, cross-thread path too.
  EXPECT_EQ(w.text, "\xe2\x82\xac");
}

TEST(GlobalMessages, MissingWindowAnswersZero) {
  // The procedure would answer 101, so an answer of 0 shows the destroyed handle is never reached.
  const win::HWND h = win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT { return 101; });
  win::destroyWindow(h);
  EXPECT_EQ(TGlobalMessages::sendMsg(h, WM_MAIN_MESSAGE, MSG_LOG_APPEND, "{}"), 0);
}

using MainDispatcher = MainWindowTest;

TEST_F(MainDispatcher, WorkerLogCallBlocksUntilStoredOnUiThread) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // The log call sends to the main window and waits for the entry to be stored on the UI thread.
    TMainLogManager::i("uWorker", "hello");
    returned = true;
  });
  // The request is queued for this thread, which has not served it: the
  // worker is still waiting and nothing is stored.
  EXPECT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(log.entries().empty());
  // Draining serves the queued send, stores the entry, and only then releases the worker.
  ASSERT_TRUE(drainUntil([&] { return returned.load(); }));
  worker.join();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].tag, "uWorker");
  EXPECT_EQ(log.entries()[0].level, llInfo);
}

TEST_F(MainDispatcher, UnknownKindIsAnswered101AndChangesNothing) {
  int calls = 0;
  dispatcher.setHandler(MSG_STATE_UPDATE, [&](const std::string&) { ++calls; });
  // Kind 99 has no handler, yet it is still answered MSG_RESULT_OK. The second call repeats this
  // through the queued path from a worker.
  EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, 99, "{}"), MSG_RESULT_OK);
  std::promise<win::LRESULT> answer;
  std::thread worker([&] { answer.set_value(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, 99, "")); });
  auto f = answer.get_future();
  ASSERT_TRUE(drainUntil([&] { return f.wait_for(0s) == std::future_status::ready; }));
  worker.join();
  EXPECT_EQ(f.get(), MSG_RESULT_OK);
  // Only the low 32 bits of wParam pick the kind.
  EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, (win::WPARAM{1} << 32) | MSG_STATE_UPDATE, ""),
            MSG_RESULT_OK);
  EXPECT_EQ(calls, 1);
  // Unknown kinds are answered without a log line.
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(MainDispatcher, ThrowingHandlerStillAnswers101AndIsLogged) {
  int calls = 0;
  dispatcher.setHandler(MSG_USB_UPDATE, [&](const std::string& text) {
    ++calls;
    // Only "bad" throws, so the following "good" send shows the dispatcher keeps working after an
    // exception.
    if (text == "bad") throw std::runtime_error("boom");
  });
  std::vector<win::LRESULT> answers;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answers.push_back(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_USB_UPDATE, "bad"));
    answers.push_back(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_USB_UPDATE, "good"));
    done = true;
  });
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answers, (std::vector<win::LRESULT>{MSG_RESULT_OK, MSG_RESULT_OK}));
  EXPECT_EQ(calls, 2);
  // The exception is caught inside OnMainMessage, the sender still gets MSG_RESULT_OK, and exactly
  // one error line is logged under the dispatcher's tag with the exception text.
  const auto lines = linesOf("uMainDispatcher");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, llError);
  EXPECT_EQ(lines[0].msg, "OnMainMessage EXCEPTION: boom");

  // A failing log handler neither escapes nor loops through itself.
  dispatcher.setHandler(MSG_LOG_APPEND, [](const std::string&) { throw std::runtime_error("log broken"); });
  // Both the log call and the direct send reach the throwing MSG_LOG_APPEND handler. They must
  // return normally, and the failure must not be logged through that same handler again.
  TMainLogManager::e("uTest", "x");
  EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_LOG_APPEND, "{}"), MSG_RESULT_OK);
}

// The state manager's pattern: a handler that sends another main-window
// message sees it handled before its own send returns.
TEST_F(MainDispatcher, NestedSendFromHandlerIsHandledFirst) {
  std::vector<std::string> order;
  dispatcher.setHandler(MSG_CONN_UPDATE, [&](const std::string& text) {
    order.push_back("conn " + text);
    // This send comes from the test thread that owns the window, so it is handled directly inside
    // the outer handler before it returns.
    const win::LRESULT r =
        TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_STATE_UPDATE, R"({"newState":2})");
    order.push_back("nested answered " + std::to_string(r));
  });
  dispatcher.setHandler(MSG_STATE_UPDATE, [&](const std::string& text) { order.push_back("state " + text); });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_CONN_UPDATE, R"({"connStatus":3})"),
              MSG_RESULT_OK);
    done = true;
  });
  ASSERT_TRUE(drainUntil([&] { return done.load(); }));
  worker.join();
  // The nested state handler ran between the outer handler's start and its own send returning, and
  // the nested send answered 101.
  EXPECT_EQ(order, (std::vector<std::string>{R"(conn {"connStatus":3})", R"(state {"newState":2})", "nested answered 101"}));
}

TEST_F(MainDispatcher, ClosingAnswers103AndStoresNothing) {
  int calls = 0;
  dispatcher.setHandler(MSG_STATE_UPDATE, [&](const std::string&) { ++calls; });
  TMainLogManager::i("uTest", "before");
  ASSERT_EQ(log.entries().size(), 1u);

  // A worker already waiting when Exit begins is released without a drain.
  std::promise<win::LRESULT> pending;
  std::thread waiting([&] {
    pending.set_value(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_STATE_UPDATE, "{}"));
  });
  // Waits until the worker's send is really pending, so beginClose finds a waiting sender.
  ASSERT_TRUE(win::waitSentMessages(testsupport::kLongLimit));
  // Closing releases the pending send with MSG_RESULT_CANCEL even though this thread never drains.
  dispatcher.beginClose();
  auto f = pending.get_future();
  ASSERT_EQ(f.wait_for(testsupport::kLongLimit), std::future_status::ready);
  EXPECT_EQ(f.get(), MSG_RESULT_CANCEL);
  waiting.join();

  // A worker's log call returns while nobody drains; the line is dropped.
  std::thread worker([] { TMainLogManager::e("uWorker", "after exit"); });
  worker.join();
  TMainLogManager::i("uTest", "after exit, same thread");
  EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_STATE_UPDATE, "{}"), MSG_RESULT_CANCEL);
  // OnMainMessage called directly also answers cancel once closing has begun.
  EXPECT_EQ(dispatcher.OnMainMessage(MSG_STATE_UPDATE, 0), MSG_RESULT_CANCEL);
  EXPECT_FALSE(TMainLogManager::enabled());
  // Only the "before" entry remains, and calls == 0 shows no handler ran after close.
  EXPECT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(calls, 0);
}

// This fixture does not register the dispatcher as main window at start; the test does it later
// with registerAsMainWindow.
class BeforeMainWindow : public MainWindowTest {
 protected:
  bool registerAtStart() const override { return false; }
};

// Workers started while the main window is being created: their reports wait
// for the main window and then arrive; log lines of that time are dropped.
TEST_F(BeforeMainWindow, EarlyReportsArriveOnceMainWindowExists) {
  std::vector<std::string> received;
  dispatcher.setHandler(MSG_USB_UPDATE, [&](const std::string& text) { received.push_back(text); });
  std::atomic<int> returned{0};
  std::vector<win::LRESULT> answers(2, -1);
  // Thread ids let the test check that each worker is asleep inside sendMainMsg.
  std::atomic<pid_t> tids[2] = {0, 0};
  std::thread usbWatcher([&] {
    tids[0] = testsupport::currentThreadId();
    answers[0] = TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "[1]");
    ++returned;
  });
  std::thread other([&] {
    tids[1] = testsupport::currentThreadId();
    answers[1] = TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "[2]");
    ++returned;
  });
  // Both workers are inside their send and asleep there (a send that did not
  // wait would have returned instead).
  EXPECT_TRUE(testsupport::waitFor([&] {
    // Also ends if a worker already returned, so a send that did not wait fails the next check
    // instead of timing out.
    return returned > 0 || (tids[0] && tids[1] && testsupport::threadIsWaiting(tids[0]) &&
                            testsupport::threadIsWaiting(tids[1]));
  }));
  // Serving sent messages here delivers nothing (received stays empty), so the reports are held
  // back until registration rather than queued on this window.
  win::processSentMessages();
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(TMainLogManager::enabled());
  TMainLogManager::e("uTest", "dropped before registration");
  // The creating thread itself never waits for its own main window.
  EXPECT_EQ(TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "[self]"), 0);

  // Registration releases both waiting workers; drainUntil then serves their sends.
  dispatcher.registerAsMainWindow();
  ASSERT_TRUE(drainUntil([&] { return returned.load() == 2; }));
  usbWatcher.join();
  other.join();
  EXPECT_EQ(answers, (std::vector<win::LRESULT>{MSG_RESULT_OK, MSG_RESULT_OK}));
  // Sorted because the two workers' order is not fixed.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"[1]", "[2]"}));
  // The line logged before registration was not stored.
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(TMainLogManager::enabled());
}

TEST(MainWindowGone, WaitingReportsAreReleasedWithZero) {
  std::promise<win::LRESULT> answer;
  std::thread worker;
  std::atomic<pid_t> tid{0};
  {
    TMainDispatcher dispatcher;  // never registered: creation failed half-way
    worker = std::thread([&] {
      tid = testsupport::currentThreadId();
      answer.set_value(TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "[]"));
    });
    // The worker waits for the main window before the dispatcher goes.
    EXPECT_TRUE(testsupport::waitFor([&] { return tid && testsupport::threadIsWaiting(tid); }));
  }
  // Leaving the scope destroyed the never-registered dispatcher, which releases the waiting worker
  // with 0.
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(testsupport::kLongLimit), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
  worker.join();
  // Once no main window can come, sendMainMsg answers 0 at once instead of waiting.
  EXPECT_EQ(TGlobalMessages::sendMainMsg(MSG_USB_UPDATE, "[]"), 0);
  EXPECT_FALSE(TGlobalMessages::hasMainWindow());
}

}  // namespace
