// fake-adb run as a real child process: what it prints for each command, the
// state it keeps between calls, its calls log and its calls to the simulator.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/uJson.h"
#include "support/TestSupport.h"
#include "support/ChildRun.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

using AdbRun = testsupport::ChildRun;

std::filesystem::path fakeAdb() { return testsupport::binDir() / "fake-adb" / "adb"; }

AdbRun runAdb(const std::vector<std::string>& args, int timeoutMs = 10000) {
  std::vector<std::string> argv{fakeAdb().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runChild(argv, timeoutMs);
}

class FakeAdbTest : public ::testing::Test {
 protected:
  void scenario(const std::string& json) {
    TJson j;
    ASSERT_TRUE(jsonParse(json, j)) << json;
    testsupport::writeFile(path_, jsonWrite(j));
  }
  std::vector<TJson> calls() const {
    std::vector<TJson> out;
    std::istringstream in(testsupport::readFile(path_.string() + ".calls"));
    for (std::string line; std::getline(in, line);) {
      TJson j;
      jsonParse(line, j);
      out.push_back(j);
    }
    return out;
  }
  std::string apk(const std::string& name) {
    testsupport::writeFile(dir_ / name, "PK");
    return (dir_ / name).string();
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "scenario.json";
  ScopedEnv env_{"TARVIO_FAKE_ADB", path_.string()};
  ScopedEnv port_{"ANDROID_ADB_SERVER_PORT", std::nullopt};
};

TEST_F(FakeAdbTest, ListsEveryStateWithTheChosenLineEnds) {
  const std::string devices = R"("devices":[
      {"serial":"R58M1","state":"device"},{"serial":"U1","state":"unauthorized"},
      {"serial":"O1","state":"offline"},{"serial":"B1","state":"bootloader"},
      {"serial":"RC1","state":"recovery"},{"serial":"S1","state":"sideload"},
      {"serial":"emulator-5554","state":"device"},{"serial":"NP1","state":"no permissions"}])";
  const std::string rows =
      "List of devices attached\n"
      "R58M1\tdevice\nU1\tunauthorized\nO1\toffline\nB1\tbootloader\nRC1\trecovery\nS1\tsideload\n"
      "emulator-5554\tdevice\n"
      "NP1\tno permissions (user in plugdev group; are your udev rules wrong?); see "
      "[http://developer.android.com/tools/device.html]\n\n";
  scenario("{" + devices + "}");
  AdbRun lf = runAdb({"devices"});
  EXPECT_EQ(lf.exitCode, 0);
  EXPECT_EQ(lf.out, rows);

  scenario(R"({"crlf":true,)" + devices + "}");
  std::string crlf;
  for (char c : rows) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(runAdb({"devices"}).out, crlf);
}

TEST_F(FakeAdbTest, KillServerIsSilentAndTheNextCallStartsTheDaemon) {
  scenario(R"({"devices":[{"serial":"A","state":"device"}]})");
  AdbRun kill = runAdb({"kill-server"});
  EXPECT_EQ(kill.exitCode, 0);
  EXPECT_EQ(kill.out, "");
  EXPECT_EQ(runAdb({"devices"}).out,
            "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
            "List of devices attached\nA\tdevice\n\n");
  EXPECT_EQ(runAdb({"devices"}).out, "List of devices attached\nA\tdevice\n\n");
}

TEST_F(FakeAdbTest, DeviceSelectionErrorsExitNonZero) {
  struct Case {
    std::string devices;
    std::vector<std::string> args;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {"[]", {"shell", "getprop ro.product.model"}, "error: no devices/emulators found"},
      {R"([{"serial":"A"},{"serial":"B"}])", {"shell", "getprop ro.product.model"}, "error: more than one device/emulator"},
      {R"([{"serial":"A"}])", {"-s", "Z", "shell", "getprop x"}, "error: device 'Z' not found"},
      {R"([{"serial":"A"}])", {"-s", "", "shell", "getprop x"}, "error: device '' not found"},
      {R"([{"serial":"A","state":"unauthorized"}])", {"-s", "A", "install", "-r", "x.apk"}, "error: device unauthorized."},
      {R"([{"serial":"A","state":"offline"}])", {"forward", "tcp:1", "tcp:1"}, "error: device offline"},
  };
  for (const auto& c : cases) {
    scenario(R"({"devices":)" + c.devices + "}");
    AdbRun r = runAdb(c.args);
    EXPECT_NE(r.exitCode, 0) << c.firstLine;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
  }
}

TEST_F(FakeAdbTest, GetpropIsEmptyTheFirstTimesAndFollowsLaterStates) {
  scenario(R"({"devices":[{"serial":"A","states":["unauthorized","device"],
      "props":{"ro.build.version.sdk":"29"},"getprop_empty":{"ro.build.version.sdk":2}}]})");
  EXPECT_EQ(runAdb({"devices"}).out, "List of devices attached\nA\tunauthorized\n\n");
  EXPECT_EQ(runAdb({"-s", "A", "shell", "getprop ro.build.version.sdk"}).exitCode, 1);
  EXPECT_EQ(runAdb({"devices"}).out, "List of devices attached\nA\tdevice\n\n");
  EXPECT_EQ(runAdb({"-s", "A", "shell", "getprop ro.build.version.sdk"}).out, "\n");
  EXPECT_EQ(runAdb({"-s", "A", "shell", "getprop ro.build.version.sdk"}).out, "\n");
  EXPECT_EQ(runAdb({"-s", "A", "shell", "getprop ro.build.version.sdk"}).out, "29\n");
  EXPECT_EQ(runAdb({"shell", "getprop", "ro.missing"}).out, "\n");
}

TEST_F(FakeAdbTest, InstallsListAndUninstallPackages) {
  scenario(R"({"devices":[{"serial":"A","packages":["com.tarviosync.connector.old"]}],
      "apks":{"connector.apk":{"package":"com.tarviosync.connector","version":1111},
              "task.apk":{"package":"com.tarviosync.app.task","version":1111,"failure":"INSTALL_FAILED_INSUFFICIENT_STORAGE"},
              "note.apk":{"package":"com.tarviosync.app.note","version":1111,"not_listed":true}}})");
  const std::string connector = apk("connector.apk"), task = apk("task.apk"), note = apk("note.apk");
  EXPECT_EQ(runAdb({"shell", "pm list package com.tarviosync.connector"}).out, "package:com.tarviosync.connector.old\n");
  AdbRun ok = runAdb({"-s", "A", "install", "-r", connector});
  EXPECT_EQ(ok.out, "Performing Streamed Install\nSuccess\n");
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(runAdb({"shell", "pm list package com.tarviosync.connector"}).out,
            "package:com.tarviosync.connector.old\npackage:com.tarviosync.connector\n");
  EXPECT_NE(runAdb({"install", connector}).out.find("INSTALL_FAILED_ALREADY_EXISTS"), std::string::npos);

  AdbRun failed = runAdb({"install", "-r", task});
  EXPECT_EQ(failed.out, "Performing Streamed Install\nadb: failed to install " + task +
                            ": Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(runAdb({"install", "-r", note}).out, "Performing Streamed Install\nSuccess\n");
  EXPECT_EQ(runAdb({"shell", "pm list package com.tarviosync.app"}).out, "");
  EXPECT_EQ(runAdb({"install", "-r", (dir_ / "missing.apk").string()}).exitCode, 1);

  EXPECT_EQ(runAdb({"uninstall", "com.tarviosync.connector"}).out, "Success\n");
  AdbRun again = runAdb({"uninstall", "com.tarviosync.connector"});
  EXPECT_EQ(again.out, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
  EXPECT_EQ(again.exitCode, 1);
}

TEST_F(FakeAdbTest, ForwardBroadcastAndForceStop) {
  scenario(R"({"devices":[{"serial":"A"}]})");
  AdbRun fw = runAdb({"-s", "A", "forward", "tcp:56003", "tcp:56003"});
  EXPECT_EQ(fw.exitCode, 0);
  EXPECT_EQ(fw.out, "");
  EXPECT_EQ(runAdb({"shell", "am broadcast -a com.tarviosync.connector.service.STARTSERVICE -f 32"}).out,
            "Broadcasting: Intent { act=com.tarviosync.connector.service.STARTSERVICE flg=0x20 }\n"
            "Broadcast completed: result=0\n");
  EXPECT_EQ(runAdb({"shell", "am force-stop com.tarviosync.connector"}).out, "");

  scenario(R"({"devices":[{"serial":"A"}],"forward_fail":true})");
  AdbRun bad = runAdb({"forward", "tcp:56003", "tcp:56003"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "adb: error: cannot bind listener: Address already in use\n");
}

TEST_F(FakeAdbTest, CommandOptionsFailHangAndDelay) {
  scenario(R"({"devices":[{"serial":"A","props":{"p":"v"}}],
      "commands":{"getprop":{"fail":{"output":"error: closed\n","exit":1,"times":1}},
                  "devices":{"delay_ms":20},"install":{"hang":true}}})");
  AdbRun first = runAdb({"shell", "getprop p"});
  EXPECT_EQ(first.out, "error: closed\n");
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(runAdb({"shell", "getprop p"}).out, "v\n");
  EXPECT_EQ(runAdb({"devices"}).out, "List of devices attached\nA\tdevice\n\n");
  AdbRun hung = runAdb({"install", "-r", apk("x.apk")}, 300);
  EXPECT_TRUE(hung.timedOut);
}

TEST_F(FakeAdbTest, EveryCallIsLoggedAndParallelCallsShareTheState) {
  scenario(R"({"devices":[{"serial":"A","props":{"p":"v"},"getprop_empty":{"p":100}}]})");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { runAdb({"-s", "A", "shell", "getprop p"}); });
  for (auto& t : threads) t.join();
  runAdb({"-s", "A b", "shell", "getprop \"x y\""});
  auto log = calls();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], TJson({"-s", "A", "shell", "getprop p"}));
  EXPECT_EQ(log[8], TJson({"-s", "A b", "shell", "getprop \"x y\""}));
  TJson state = jsonParseObject(testsupport::readFile(path_.string() + ".state"));
  EXPECT_EQ(state["getprop_reads"]["A"]["p"], 8);
}

TEST_F(FakeAdbTest, TellsThePhoneSimulator) {
  httplib::Server sim;
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> posts;
  sim.Post(R"(/sim/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(m);
    posts.emplace_back(req.path, req.body);
    res.set_content("{}", "application/json");
  });
  int port = sim.bind_to_any_port("127.0.0.1");
  std::thread server([&] { sim.listen_after_bind(); });
  scenario(R"({"devices":[{"serial":"A"}],"sim_url":"http://127.0.0.1:)" + std::to_string(port) +
           R"(","apks":{"connector.apk":{"package":"com.tarviosync.connector","version":1111}}})");
  const std::string file = apk("connector.apk");
  runAdb({"shell", "am broadcast -a com.tarviosync.connector.service.STARTSERVICE -f 32"});  // not installed yet
  runAdb({"install", "-r", file});
  runAdb({"shell", "am broadcast -a com.tarviosync.connector.service.STARTSERVICE -f 32"});
  runAdb({"shell", "am force-stop com.tarviosync.connector"});
  runAdb({"uninstall", "com.tarviosync.connector"});
  sim.stop();
  server.join();
  std::vector<std::pair<std::string, std::string>> expected = {
      {"/sim/app", R"({"package":"com.tarviosync.connector","version":1111})"},
      {"/sim/service/start", "{}"},
      {"/sim/service/stop", "{}"},
      {"/sim/app", R"({"package":"com.tarviosync.connector","version":0})"}};
  EXPECT_EQ(posts, expected);

  // A simulator that is gone changes nothing in what the tool prints.
  AdbRun r = runAdb({"install", "-r", file});
  EXPECT_EQ(r.out, "Performing Streamed Install\nSuccess\n");
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
