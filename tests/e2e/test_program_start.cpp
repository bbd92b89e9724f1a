// The real TarvioSync64 at start: a later instance needs no display, asks the
// running one to show itself and ends with exit code 0.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/uGlobalInit.h"
#include "core/uGlobalMessages.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/win/Activation.h"
#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string program() { return (testsupport::binDir() / "TarvioSync64").string(); }

// What a later instance says once the running one has answered.
constexpr const char* kBroughtForward = "Tarvio-Sync is already running: the running copy was brought to the front.";

// A later instance must not depend on a display.
struct NoDisplay {
  testsupport::ScopedEnv display{"DISPLAY", std::nullopt};
  testsupport::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  testsupport::ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt};
};

TEST(ProgramStart, ALaterInstanceAsksTheHolderOfTheLockOnceAndEnds) {
  testsupport::IsolatedEnv iso;
  NoDisplay noDisplay;
  // This test plays the running instance: it holds the 64-bit lock and serves the socket.
  TGlobalInit running(kBuildTarvioSync64);
  ASSERT_TRUE(running.isFirstInstance());
  std::atomic<int> shows{0}, others{0};
  auto server = std::make_unique<win::ActivationServer>(
      kActivationWindowClass, kActivationWindowTitle,
      [&](std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
        (msg == WM_SHOW_MAIN && wParam == 0 && lParam == 0 ? shows : others)++;
        return 0;
      });
  ASSERT_TRUE(server->listening()) << server->error();

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-m"}}) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    const int before = shows;
    const auto run = testsupport::runChild(argv, 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(shows, before + 1) << run.out;
    EXPECT_NE(run.out.find(kBroughtForward), std::string::npos) << run.out;
  }
  EXPECT_EQ(others, 0);

  // Nobody serves: the later instance ends at once all the same.
  server.reset();
  const auto run = testsupport::runChild({program()}, 60000);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(run.out.find(kBroughtForward), std::string::npos) << run.out;
}

TEST(ProgramStart, ALaterInstanceReachesTheRunningProgram) {
  testsupport::IsolatedEnv iso;
  mapi::Environment env(iso.mapiRoot());
  env.writeOutlookInfo(mapi::Environment::standardOutlook());  // 64-bit: TarvioSync64 goes on
  mapi::createProfile(env, "Outlook", true);
  testsupport::writeFile(iso.dir() / "devices.json", R"({"pending_installs":false,"nodes":[]})");
  testsupport::ScopedEnv tree("TARVIO_DEVICE_TREE", (iso.dir() / "devices.json").string());
  testsupport::ScopedEnv noUpdate("TARVIO_UPDATE_URL", std::nullopt);

  std::unique_ptr<testsupport::RunningChild> first;
  {
    testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    first = std::make_unique<testsupport::RunningChild>(std::vector<std::string>{program()}, iso.dir() / "first.out");
  }
  ASSERT_TRUE(first->started());

  // Ready once its application window answers an activation request.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  win::SendResult ready = win::SendResult::NoWindow;
  while (ready != win::SendResult::Answered) {
    ASSERT_TRUE(first->running()) << first->output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << first->output();
    ready = win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_SHOW_MAIN, 0, 0, 10s);
    if (ready != win::SendResult::Answered) std::this_thread::sleep_for(20ms);
  }
  // The running program holds the 64-bit lock, not the 32-bit one.
  EXPECT_FALSE(TGlobalInit(kBuildTarvioSync64).isFirstInstance());
  EXPECT_TRUE(TGlobalInit(kBuildTarvioSync32).isFirstInstance());

  NoDisplay noDisplay;
  const auto second = testsupport::runChild({program()}, 60000);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_TRUE(first->running()) << first->output();
  // Still served after that request.
  EXPECT_EQ(win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_SHOW_MAIN, 0, 0, 10s),
            win::SendResult::Answered);
}

}  // namespace
