// Messages to another process's window over the activation socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "support/ForkedChild.h"
#include "platform/win/Activation.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::runInChild;
using win::SendResult;

namespace {

const char* const kClass = "TApplication";
const char* const kTitle = "Tarvio-Sync";

struct Calls {
  std::atomic<int> count{0};
  std::atomic<std::uint32_t> msg{0};
  std::atomic<win::WPARAM> wParam{0};
  std::atomic<win::LPARAM> lParam{0};
  win::ActivationServer::Handler handler(win::LRESULT answer) {
    return [this, answer](std::uint32_t m, win::WPARAM w, win::LPARAM l) {
      msg = m;
      wParam = w;
      lParam = l;
      ++count;
      return answer;
    };
  }
};

// A socket file with nobody behind it, as a killed server leaves it.
void leaveStaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST(Activation, SendReachesTheHandlerAndCarriesItsAnswerBack) {
  testsupport::IsolatedEnv iso;
  Calls calls;
  win::ActivationServer server(kClass, kTitle, calls.handler(101));
  ASSERT_TRUE(server.listening()) << server.error();
  EXPECT_EQ(server.path(), (iso.runtimeDir() / "TApplication.Tarvio-Sync.sock").string());

  win::LRESULT answer = 0;
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 7, -3, 10s, &answer), SendResult::Answered);
  EXPECT_EQ(answer, 101);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.msg, 0x800Bu);
  EXPECT_EQ(calls.wParam, 7u);
  EXPECT_EQ(calls.lParam, -3);

  // From another process of the same user as well.
  EXPECT_EQ(runInChild([] {
              win::LRESULT a = 0;
              return win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s, &a) == SendResult::Answered && a == 101
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(calls.count, 2);

  // Another title is another window.
  EXPECT_EQ(win::sendToWindow(kClass, "Application", 0x800B, 0, 0, 10s), SendResult::NoWindow);
  server.stop();
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s), SendResult::NoWindow);
  EXPECT_EQ(calls.count, 2);
}

TEST(Activation, StaleSocketIsReplacedAndALiveServerIsKept) {
  testsupport::IsolatedEnv iso;
  const std::string path = win::activationSocketPath(kClass, kTitle);
  leaveStaleSocket(path);
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s), SendResult::NoWindow);

  Calls first, second;
  {
    win::ActivationServer live(kClass, kTitle, first.handler(1));
    ASSERT_TRUE(live.listening()) << live.error();
    win::ActivationServer late(kClass, kTitle, second.handler(2));
    EXPECT_FALSE(late.listening());
    EXPECT_NE(late.error().find("another process serves"), std::string::npos) << late.error();
  }
  // Destroyed in turn, the refused server leaves the live one's socket alone
  // and the live one removes it.
  EXPECT_FALSE(fs::exists(path));

  win::ActivationServer live(kClass, kTitle, first.handler(1));
  ASSERT_TRUE(live.listening());
  {
    win::ActivationServer late(kClass, kTitle, second.handler(2));
  }
  win::LRESULT answer = 0;
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s, &answer), SendResult::Answered);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(second.count, 0);
}

TEST(Activation, SenderGivesUpAtItsTimeLimit) {
  testsupport::IsolatedEnv iso;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> entered{false};
  win::ActivationServer server(kClass, kTitle, [&](std::uint32_t, win::WPARAM, win::LPARAM) -> win::LRESULT {
    entered = true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
    return 5;
  });
  ASSERT_TRUE(server.listening());
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 200ms), SendResult::TimedOut);
  EXPECT_TRUE(entered);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The server goes on serving after the abandoned request.
  win::LRESULT answer = 0;
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s, &answer), SendResult::Answered);
  EXPECT_EQ(answer, 5);
}

TEST(Activation, NeitherEndTrustsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::IsolatedEnv iso;
  Calls calls;
  win::ActivationServer server(kClass, kTitle, calls.handler(101));
  ASSERT_TRUE(server.listening());
  // Let the other user reach the socket at all, so the checks themselves are what refuses.
  fs::permissions(iso.dir().path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(iso.runtimeDir(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(server.path(), fs::perms::all, fs::perm_options::replace);
  const std::string path = server.path();

  const int code = runInChild(
      [&] {
        // The sender refuses a server of another user.
        if (win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s) != SendResult::Untrusted) return 1;
        // A raw request is closed unanswered by the server.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        // The server may have closed it before the request is even sent.
        const std::int64_t request[3] = {0x800B, 0, 0};
        if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return 0;
        char reply[8];
        return recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 4;  // closed (or reset) without an answer
      },
      true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(calls.count, 0);
  // Our own user is still served.
  EXPECT_EQ(win::sendToWindow(kClass, kTitle, 0x800B, 0, 0, 10s), SendResult::Answered);
  EXPECT_EQ(calls.count, 1);
}

}  // namespace
