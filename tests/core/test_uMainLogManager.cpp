/*
 * Tests the main log manager, which stores entries that reach a UI-less main window through its
 * dispatcher, with stamps from a virtual clock. The tests cover filtering by level in genLogStr,
 * cutting a line that passes kLineLimit, and a byte budget that drops the oldest lines and counts
 * them. Entries arrive as JSON with level, tag and msg, and malformed fields fall back to
 * defaults. Once no main window is registered, log calls store nothing. The fixture sets TZ to UTC
 * so the formatted stamps are fixed.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/uJson.h"
#include "core/uGlobalUtils.h"
#include "support/BusFixture.h"
#include "support/TestSupport.h"

namespace {

// Local time is UTC in these tests so that the stamps are fixed.
class LogManager : public MainWindowTest {
 protected:
  // tz_ has already set TZ to UTC when the fixture was built, and tzset makes the C library reread
  // it before any stamp is formatted.
  void SetUp() override {
    tzset();
    MainWindowTest::SetUp();
  }
  // Resetting tz_ restores the previous TZ, and tzset rereads it so later tests see the usual zone
  // again.
  void TearDown() override {
    tz_.reset();
    tzset();
  }
  std::unique_ptr<testsupport::ScopedEnv> tz_ = std::make_unique<testsupport::ScopedEnv>("TZ", "UTC");
};

TEST_F(LogManager, StoresEveryLevelInOrderAndFiltersByLevel) {
  // VirtualClock starts at 1700000000 = 2023-11-14 22:13:20 UTC.
  TMainLogManager::v("uA", "verbose");
  TMainLogManager::d("uB", "debug");
  // Moving the clock 61 s turns 22:13:20 into 22:14:21, the stamp seen on the info and error
  // lines.
  clock.advance(std::chrono::seconds(61));
  TMainLogManager::i("uC", "info");
  // The worker's entry is waited for with drainUntil, so all four entries are stored before the
  // log is read.
  std::thread worker([] { TMainLogManager::e("uD", "error"); });
  ASSERT_TRUE(testsupport::drainUntil([&] { return log.entries().size() == 4; }));
  worker.join();

  EXPECT_EQ(log.genLogStr(llVerbose),
            "2023-11-14 22:13:20 Verbose [uA] verbose\r\n"
            "2023-11-14 22:13:20 Debug [uB] debug\r\n"
            "2023-11-14 22:14:21 Info [uC] info\r\n"
            "2023-11-14 22:14:21 Error [uD] error\r\n");
  // The filter keeps the given level and the levels above it: llInfo keeps info and error and
  // drops verbose and debug.
  EXPECT_EQ(log.genLogStr(llInfo),
            "2023-11-14 22:14:21 Info [uC] info\r\n"
            "2023-11-14 22:14:21 Error [uD] error\r\n");
  EXPECT_EQ(log.genLogStr(llError), "2023-11-14 22:14:21 Error [uD] error\r\n");
  // No warning entry exists, so llWarning gives the same text as llError.
  EXPECT_EQ(log.genLogStr(llWarning), log.genLogStr(llError));
}

TEST_F(LogManager, MultiLineAndNonAsciiTextsStayOneEntry) {
  const std::string output = "line 1\r\nline 2\n\tcaf\xc3\xa9 \"q\" / \\";
  TMainLogManager::d("uGlobalUtils", output);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].msg, output);
  EXPECT_EQ(log.genLogStr(llVerbose), "2023-11-14 22:13:20 Debug [uGlobalUtils] " + output + "\r\n");
}

// A line that quotes an outside value whole (a phone field of 20 MB) is cut
// and marked; the lines before it stay in the log.
TEST_F(LogManager, LineQuotingAHugeValueIsCutAndKeepsTheOthers) {
  for (int i = 0; i < 1000; ++i) TMainLogManager::d("uA", "line " + std::to_string(i));
  const std::string field = "caf\xc3\xa9" + std::string(20u << 20, 'x');
  TMainLogManager::d("uGlobalDevice", "manufacturer: [" + field + "]");
  ASSERT_EQ(log.entries().size(), 1001u);
  EXPECT_EQ(log.droppedLines(), 0u);
  EXPECT_EQ(log.entries().front().msg, "line 0");
  const std::string& cut = log.entries().back().msg;
  EXPECT_EQ(cut.rfind("manufacturer: [caf\xc3\xa9xxx", 0), 0u);
  EXPECT_EQ(cut, TGlobalUtils::quoteText("manufacturer: [" + field + "]", TMainLogManager::kLineLimit));
  // The byte count is the field plus the 16 bytes of "manufacturer: [" and "]".
  EXPECT_NE(cut.find(" ... [" + std::to_string(field.size() + 16) + " bytes in all]"), std::string::npos);
  // A line within the limit is kept as it stands.
  const std::string fits = std::string(TMainLogManager::kLineLimit, 'y');
  TMainLogManager::d("uA", fits);
  EXPECT_EQ(log.entries().back().msg, fits);
}

TEST_F(LogManager, ToleratesIncompletePayloads) {
  struct Case {
    const char* payload;
    TLogLevel level;
    const char* tag;
    const char* msg;
  };
  // A missing level, a non-numeric level or a negative level gives llVerbose, and 9 is held at
  // llError. A level sent as the text "4" counts as 4. A tag that is not a string becomes empty.
  const Case cases[] = {
      {R"({"tag":"uX","msg":"no level"})", llVerbose, "uX", "no level"},
      {R"({"level":4,"tag":"uX"})", llError, "uX", ""},
      {R"({"level":"4","tag":7,"msg":"wrong types"})", llError, "", "wrong types"},  // a number sent as text
      {R"({"level":"4x","tag":"uX","msg":"not a number"})", llVerbose, "uX", "not a number"},
      {R"({"level":9,"tag":"uX","msg":"too high"})", llError, "uX", "too high"},
      {R"({"level":-3,"tag":"uX","msg":"negative"})", llVerbose, "uX", "negative"},
      {"not json", llVerbose, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_LOG_APPEND, c.payload), MSG_RESULT_OK);
    const TLogEntry& e = log.entries().back();
    EXPECT_EQ(e.level, c.level) << c.payload;
    EXPECT_EQ(e.tag, c.tag) << c.payload;
    EXPECT_EQ(e.msg, c.msg) << c.payload;
  }
}

// The log keeps its newest lines within its size; a line longer than the
// whole size is kept alone.
TEST(LogManagerSize, OldestLinesAreDroppedAndCounted) {
  VirtualClock clock;
  TMainLogManager log(clock, 1000);
  auto add = [&](const std::string& msg) { log.OnMessageLogAppend(jsonWrite(TJson{{"tag", "uT"}, {"msg", msg}})); };
  // Each line counts its tag and text and 64 more: 166 bytes, so six fit.
  for (int i = 0; i < 30; ++i) add(std::to_string(100 + i) + std::string(97, '.'));
  ASSERT_EQ(log.entries().size(), 6u);
  EXPECT_EQ(log.droppedLines(), 24u);
  EXPECT_EQ(log.entries().front().msg.substr(0, 3), "124");
  EXPECT_EQ(log.entries().back().msg.substr(0, 3), "129");

  // A 5000-byte line is larger than the whole 1000-byte budget, so all six older lines go (24 + 6
  // = 30 dropped) and it is kept alone.
  add(std::string(5000, 'x'));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries().front().msg.size(), 5000u);
  EXPECT_EQ(log.droppedLines(), 30u);
}

TEST(LogManagerWithoutMainWindow, CallsReturnAtOnceAndStoreNothing) {
  VirtualClock clock;
  TMainLogManager log(clock);
  {
    TMainDispatcher gone;
    gone.setHandler(MSG_LOG_APPEND, [&](const std::string& s) { log.OnMessageLogAppend(s); });
    gone.registerAsMainWindow();
    // This entry is stored while gone is registered; once the block destroys gone, enabled() turns
    // false.
    TMainLogManager::i("uTest", "kept");
  }
  EXPECT_FALSE(TMainLogManager::enabled());
  TMainLogManager::e("uTest", "dropped");
  // Calls made from a worker thread also return at once and store nothing.
  std::thread([] { TMainLogManager::e("uWorker", "dropped"); }).join();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].msg, "kept");
}

}  // namespace
