// The background update check against a real server on 127.0.0.1, reporting
// to a UI-less main window.
#include <gtest/gtest.h>

#include "support/BusFixture.h"
#include "support/HttpTestServer.h"
#include "core/uGlobalUtils.h"
#include "support/TestSupport.h"

namespace {

class UpdateCheck : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    dispatcher.setHandler(MSG_NEW_VERSION, [this](const std::string& s) {
      ++announced;
      announcedText = s;
    });
  }
  std::vector<TLogEntry> exceptionLines() const {
    std::vector<TLogEntry> out;
    for (const auto& e : linesOf("uGlobalUtils"))
      if (e.msg.rfind("HttpPostInTask EXCEPTION: ", 0) == 0) out.push_back(e);
    return out;
  }
  int announced = 0;
  std::string announcedText = "<none>";
};

}  // namespace

TEST_F(UpdateCheck, AnnouncesOnlyAHigherBuild) {
  struct Case {
    const char* answer;
    bool announce;
  } cases[] = {
      {"1112\r\n", true}, {" \t20000 \n", true}, {"+1112", true}, {"1111", false},     {"999", false},
      {"-5", false},      {"", false},           {"1112abc", false}, {"<html><body>Error</body></html>", false},
      {"99999999999999999999999", false},
  };
  HttpTestServer server;
  for (const auto& c : cases) {
    announced = 0;
    server.reply(200, c.answer);
    EXPECT_EQ(TGlobalUtils::checkForNewVersion(server.url("/update.php")), c.announce) << c.answer;
    EXPECT_EQ(announced, c.announce ? 1 : 0) << c.answer;
  }
  EXPECT_EQ(announcedText, "");
  EXPECT_TRUE(exceptionLines().empty());

  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/update.php?version=1111");
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(UpdateCheck, FailedRequestLogsOneLineAndShowsNothing) {
  HttpTestServer server;
  server.reply(500, "1112");  // an error page that happens to hold a number
  EXPECT_FALSE(TGlobalUtils::checkForNewVersion(server.url("/update.php")));
  auto lines = exceptionLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, llDebug);
  EXPECT_EQ(lines[0].msg, "HttpPostInTask EXCEPTION: HTTP/1.1 500 Internal Server Error");

  EXPECT_FALSE(TGlobalUtils::checkForNewVersion("http://127.0.0.1:" + std::to_string(testsupport::ClosedPort().port()) + "/update.php"));
  EXPECT_EQ(exceptionLines().size(), 2u);
  EXPECT_EQ(announced, 0);
}

TEST_F(UpdateCheck, RunsInTheBackgroundFromTheSetting) {
  HttpTestServer server;
  server.reply(200, "1112");
  {
    testsupport::ScopedEnv unset("TARVIO_UPDATE_URL", std::nullopt);
    EXPECT_FALSE(TGlobalUtils::trackStartUp());
  }
  {
    testsupport::ScopedEnv empty("TARVIO_UPDATE_URL", "");
    EXPECT_FALSE(TGlobalUtils::trackStartUp());
  }
  EXPECT_TRUE(server.requests().empty());

  // The server holds its answer back: trackStartUp returns all the same.
  server.stall();
  testsupport::ScopedEnv set("TARVIO_UPDATE_URL", server.url("/update.php"));
  EXPECT_TRUE(TGlobalUtils::trackStartUp());
  EXPECT_EQ(announced, 0);
  server.release();
  ASSERT_TRUE(testsupport::drainUntil([&] { return announced == 1; }));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/update.php?version=1111");
}

// Stopping a check that waits for the server's answer ends it and joins its
// thread; nothing is announced afterwards.
TEST_F(UpdateCheck, StopEndsAWaitingCheck) {
  HttpTestServer server;
  server.reply(200, "1112");
  server.stall();
  testsupport::ScopedEnv set("TARVIO_UPDATE_URL", server.url("/update.php"));
  ASSERT_TRUE(TGlobalUtils::trackStartUp());
  ASSERT_TRUE(testsupport::drainUntil([&] { return !server.requests().empty(); }));
  TGlobalUtils::stopUpdateCheck();
  server.release();
  win::processSentMessages();
  EXPECT_EQ(announced, 0);
}

// A check caught in its report to the main window, which lives on the
// stopping thread, is served while it is joined rather than left blocked.
TEST_F(UpdateCheck, StopServesAReportInProgress) {
  HttpTestServer server;
  server.reply(200, "1112");
  testsupport::ScopedEnv set("TARVIO_UPDATE_URL", server.url("/update.php"));
  ASSERT_TRUE(TGlobalUtils::trackStartUp());
  ASSERT_TRUE(win::waitSentMessages(std::chrono::seconds(20)));  // the report waits for this thread
  TGlobalUtils::stopUpdateCheck();
  EXPECT_EQ(announced, 1);
}
