// Start-up: instance locks, activation of the running instance, and the
// Outlook check with its hand-over to the other build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/BusFixture.h"
#include "core/uGlobalInit.h"
#include "core/uGlobalMessages.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/win/Activation.h"
#include "support/DrainLoop.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readFile;

namespace {

TEST(GlobalInit, OneInstancePerBuildAndTheLocksGoWithTheirOwner) {
  testsupport::IsolatedEnv iso;
  auto first = std::make_unique<TGlobalInit>(kBuildTarvioSync64);
  EXPECT_TRUE(first->isFirstInstance());
  EXPECT_FALSE(TGlobalInit(kBuildTarvioSync64).isFirstInstance());
  EXPECT_TRUE(TGlobalInit(kBuildTarvioSync32).isFirstInstance());
  // The installer can tell that the program runs.
  EXPECT_FALSE(win::NamedLock(kInstallerLockName, win::NamedLock::Mode::Exclusive).held());

  first.reset();
  EXPECT_TRUE(win::NamedLock(kInstallerLockName, win::NamedLock::Mode::Exclusive).held());
  EXPECT_TRUE(TGlobalInit(kBuildTarvioSync64).isFirstInstance());
}

TEST(GlobalInit, ActivationReachesTheRunningInstanceOnce) {
  testsupport::IsolatedEnv iso;
  TGlobalInit second(kBuildTarvioSync64);
  // Nobody serves: returns at once.
  second.activateRunningInstance();

  std::atomic<int> shows{0};
  win::ActivationServer server(kActivationWindowClass, kActivationWindowTitle,
                               [&](std::uint32_t msg, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
                                 if (msg == WM_SHOW_MAIN && wp == 0 && lp == 0) ++shows;
                                 return 0;
                               });
  ASSERT_TRUE(server.listening()) << server.error();
  second.activateRunningInstance();
  EXPECT_EQ(shows, 1);
}

// The running instance's side: a request reaches the window on its own
// thread, and the later instance returns only after the handler has.
TEST(GlobalInit, ActivationIsServedOnTheWindowsThread) {
  testsupport::IsolatedEnv iso;
  TGlobalInit running(kBuildTarvioSync64);
  std::atomic<int> shows{0};
  std::vector<std::uint32_t> seen;
  const std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<bool> onUiThread{true};
  const win::HWND window = win::createWindow([&](std::uint32_t msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
    if (std::this_thread::get_id() != uiThread) onUiThread = false;
    seen.push_back(msg);
    ++shows;
    return 1;
  });
  auto server = running.serveActivation(window);
  ASSERT_TRUE(server->listening()) << server->error();

  std::atomic<int> showsWhenAnswered{-1};
  std::thread second([&] {
    TGlobalInit(kBuildTarvioSync64).activateRunningInstance();
    showsWhenAnswered = shows.load();
  });
  ASSERT_TRUE(testsupport::drainUntil([&] { return showsWhenAnswered >= 0; }));
  second.join();
  EXPECT_EQ(showsWhenAnswered, 1);
  EXPECT_TRUE(onUiThread);

  // Other messages from outside never reach the window.
  std::thread other([] {
    win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_MAIN_MESSAGE, MSG_LOG_APPEND, 1234, 10s);
    win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_SHOW_MAIN, 1, 0, 10s);
  });
  other.join();
  win::processSentMessages();
  EXPECT_EQ(seen, std::vector<std::uint32_t>{WM_SHOW_MAIN});

  win::destroyWindow(window);
  server.reset();
}

using ActivationLog = MainWindowTest;

TEST_F(ActivationLog, AServerThatCannotListenSaysWhy) {
  testsupport::IsolatedEnv iso;
  win::ActivationServer other(kActivationWindowClass, kActivationWindowTitle,
                              [](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
  ASSERT_TRUE(other.listening()) << other.error();
  const win::HWND window = win::createWindow(nullptr);
  auto server = TGlobalInit(kBuildTarvioSync64).serveActivation(window);
  EXPECT_FALSE(server->listening());
  ASSERT_TRUE(testsupport::drainUntil([&] { return !linesOf("uGlobalInit").empty(); }));
  EXPECT_EQ(linesOf("uGlobalInit")[0].msg, "serveActivation: " + server->error());
  EXPECT_EQ(linesOf("uGlobalInit")[0].level, llError);
  win::destroyWindow(window);
}

class FakeMessageDialog : public IMessageDialog {
 public:
  int showMessage(const TMessageDialogRequest& request) override {
    shown.push_back(request);
    return mrOk;
  }
  std::vector<TMessageDialogRequest> shown;
};

// A program that appends "<tag> <arg1> <arg2> ..." to a record file.
void writeRecorder(const fs::path& file, const std::string& tag, const fs::path& record) {
  testsupport::writeFile(file, "#!/bin/sh\n{ printf '%s' '" + tag + "'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; "
                               "printf '\\n'; } >> '" + record.string() + "'\n");
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

int lineCount(const fs::path& p) {
  const std::string s = readFile(p);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

class OutlookCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    writeRecorder(program.path() / "TarvioSync32", "TarvioSync32", record);
    writeRecorder(program.path() / "TarvioSync64", "TarvioSync64", record);
    // Files of the same names in the current folder and on the search path
    // must never run.
    writeRecorder(cwd.path() / "TarvioSync32", "planted", planted);
    writeRecorder(cwd.path() / "TarvioSync64", "planted", planted);
    writeRecorder(pathDir.path() / "TarvioSync32", "planted", planted);
    writeRecorder(pathDir.path() / "TarvioSync64", "planted", planted);
    oldCwd = fs::current_path();
    fs::current_path(cwd.path());
  }
  void TearDown() override { fs::current_path(oldCwd); }

  void setOutlook(int bitness) {
    mapi::OutlookInfo info = mapi::Environment::standardOutlook();
    info.bitness = bitness;
    env.writeOutlookInfo(info);
  }
  void removeOutlook() { fs::remove(iso.mapiRoot() / "outlook.json"); }

  testsupport::IsolatedEnv iso;
  mapi::Environment env{iso.mapiRoot()};
  testsupport::TempDir program, cwd, pathDir, records;
  fs::path record = records / "record", planted = records / "planted";
  fs::path oldCwd;
  testsupport::ScopedEnv path{"PATH", pathDir.str() + ":.:" + std::getenv("PATH")};
};

TEST_F(OutlookCheck, HandsOverToTheOtherBuildByFullPathOnly) {
  struct Case {
    const TBuildIdentity& build;
    int outlook;  // 0: none installed
    std::vector<std::string> args;
    bool goesOn;
    std::string started;  // the line the started program records, "" for none
  } cases[] = {
      {kBuildTarvioSync64, 32, {"-m"}, false, "TarvioSync32 <-m>"},
      {kBuildTarvioSync64, 32, {"-x", "-m"}, false, "TarvioSync32"},
      {kBuildTarvioSync64, 32, {"-M"}, false, "TarvioSync32"},
      {kBuildTarvioSync64, 64, {"-m"}, true, ""},
      {kBuildTarvioSync64, 0, {"-m"}, false, ""},
      {kBuildTarvioSync32, 32, {}, true, ""},
      {kBuildTarvioSync32, 0, {}, false, ""},
      {kBuildTarvioSync32, 64, {"-m", "-x"}, false, "TarvioSync64 <-m>"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build.siblingFileName) + " " + std::to_string(c.outlook));
    if (c.outlook == 0) removeOutlook();
    else setOutlook(c.outlook);
    FakeMessageDialog dialog;
    VirtualClock clock;
    TGlobalInit init(c.build);
    EXPECT_EQ(init.checkOutlook(c.args, dialog, clock, program.str()), c.goesOn);
    if (c.goesOn) {
      EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{500ms});
    } else {
      EXPECT_TRUE(clock.sleeps().empty());
    }
    if (c.outlook == 0) {
      ASSERT_EQ(dialog.shown.size(), 1u);
      EXPECT_EQ(dialog.shown[0].caption, "Microsoft Outlook not found");
      EXPECT_EQ(dialog.shown[0].text,
                "Please ensure Microsoft Outlook is installed, and set as your default email program\r\n"
                "1. Launch Outlook, click Tools->Options, in the [Other] tab, check if \"Make Outlook the default "
                "program for E-mail, Contacts, and Calendar\" is checked.\r\n"
                "2. Launch Internet Explorer, click Tools->Internet Options, click the [Programs] tab, set "
                "[Outlook] as the default E-mail program.");
      EXPECT_EQ(dialog.shown[0].buttons, TMsgDlgButtons{mbOK});
    } else {
      EXPECT_TRUE(dialog.shown.empty());
    }
    if (!c.started.empty()) {
      expected.push_back(c.started);
      // The start is detached: wait for its record (or a planted file's).
      ASSERT_TRUE(testsupport::drainUntil(
          [&] { return lineCount(record) + lineCount(planted) == static_cast<int>(expected.size()); }));
    }
  }
  // Cases that start nothing come before the last start, so a stray start
  // would have recorded by now.
  std::string all;
  for (const auto& line : expected) all += line + "\n";
  EXPECT_EQ(readFile(record), all);
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(OutlookCheck, NoProgramFolderStartsNothing) {
  setOutlook(32);
  FakeMessageDialog dialog;
  VirtualClock clock;
  TGlobalInit init(kBuildTarvioSync64);
  EXPECT_FALSE(init.checkOutlook({"-m"}, dialog, clock, ""));
  // The last start proves the earlier call had its chance to run something.
  EXPECT_FALSE(init.checkOutlook({}, dialog, clock, program.str()));
  ASSERT_TRUE(testsupport::drainUntil([&] { return lineCount(record) + lineCount(planted) >= 1; }));
  EXPECT_EQ(readFile(record), "TarvioSync32\n");
  EXPECT_FALSE(fs::exists(planted));
}

}  // namespace
