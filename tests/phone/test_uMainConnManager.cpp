// The connection manager: its handlers, the heartbeat against the phone
// simulator and the scripted debug bridge, and its shutdown while its threads
// are busy. The test thread is the user-interface thread.

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/phone/ConnRig.h"

namespace {

using namespace connrig;
using namespace std::chrono_literals;

// The report a USB scan would send for the rig's single phone: a device list with one record made
// from phoneRoot().
std::string phoneList() {
  TAndroidDeviceList list;
  TAndroidDevice d;
  d.setDeviceInfo_USB(TAndroidDevice::usb_getDeviceDetail(phoneRoot()));
  list.addDevice(d);
  return list.exportAsJSON();
}

// Logged by OnMessageUsbUpdate for an empty text, whether or not a heartbeat is running.
const std::string kIgnoredLoss = "OnMessageUsbUpdate: loss report of a stopped heartbeat ignored";
// stopHeartBeat writes one line when nothing runs and three lines when it stops a running loop;
// startHeartBeat writes two.
const std::vector<std::string> kStopNone = {"stopHeartBeat"};
const std::vector<std::string> kStopOne = {"stopHeartBeat", "stopHeartBeat stopping...", "stopHeartBeat stopped"};
const std::vector<std::string> kStart = {"startHeartBeat starting...", "startHeartBeat started"};

// Joins two expected line lists, so combined lines such as a stop followed by a start can be
// written as kStopOne + kStart.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Connects the phone as the wizard's end does and waits for the heartbeat's
// first pause (its first getstatus has been answered by then).
void connect(Rig& rig, int status = 4) {
  rig.manager->OnMessageWizardUpdate(Rig::wizardReport(status));
  EXPECT_EQ(rig.nextPause(), 2000ms);
}

// ---------------------------------------------------------------------------

struct HandlerCase {
  std::string name;
  bool connected;                    // connected before the message
  win::WPARAM kind;
  std::string text;
  std::vector<std::string> updates;  // MSG_CONN_UPDATE texts sent for it
  bool connectedAfter;
  std::vector<std::string> lines;    // the manager's log lines for it
  bool heartbeatAfter;               // exactly one heartbeat polls afterwards
};

TEST(ConnManagerHandlers, ReportsAndStatuses) {
  const std::string list = phoneList();
  // Outcomes of the cases: "[]" always sends status 1 with the list and stops any heartbeat. A
  // list while not connected sends status 2. A list while connected sends nothing and leaves the
  // heartbeat running. An empty text only logs kIgnoredLoss. A wizard report sends its connStatus,
  // connects, and stops and then starts a heartbeat.
  std::vector<HandlerCase> cases = {
      {"no phones while not connected", false, MSG_USB_UPDATE, "[]", {connUpdate(1, "[]")}, false, kStopNone,
       false},
      {"phones while not connected", false, MSG_USB_UPDATE, list, {connUpdate(2, list)}, false, {}, false},
      {"phones while connected", true, MSG_USB_UPDATE, list, {}, true, {}, true},
      {"empty text while the heartbeat declared no loss", true, MSG_USB_UPDATE, "", {}, true, {kIgnoredLoss}, true},
      {"empty text without a heartbeat", false, MSG_USB_UPDATE, "", {}, false, {kIgnoredLoss}, false},
      {"no phones while connected", true, MSG_USB_UPDATE, "[]", {connUpdate(1, "[]")}, false, kStopOne, false},
      {"wizard report", false, MSG_WIZARD_UPDATE, Rig::wizardReport(4), {R"({"connStatus":4})"}, true,
       kStopNone + kStart, true},
      {"new wizard report while connected", true, MSG_WIZARD_UPDATE, Rig::wizardReport(3), {R"({"connStatus":3})"},
       true, kStopOne + kStart, true},
  };
  // Each of these texts is ignored with one log line, including a report whose
  // ConnectedAndroidDevice is not a device record and a report that has no ConnectedAndroidDevice
  // at all.
  for (const std::string bad : {"{}", "[1]", "not json", R"({"connStatus":4,"ConnectedAndroidDevice":"x"})",
                                R"({"connStatus":4})"}) {
    cases.push_back({"not a wizard report: " + bad, false, MSG_WIZARD_UPDATE, bad, {}, false,
                     {"OnMessageWizardUpdate: not a report of a connected phone, ignored: [" + bad + "]"}, false});
  }

  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so no heartbeat or record carries over from the case before.
    Rig rig;
    if (c.connected) connect(rig);
    // Clearing the updates and marking the log length keeps the connect step's own updates and
    // lines out of the comparison.
    rig.updates.clear();
    const size_t mark = rig.log.entries().size();

    if (c.kind == MSG_USB_UPDATE) rig.manager->OnMessageUsbUpdate(c.text);
    else rig.manager->OnMessageWizardUpdate(c.text);

    EXPECT_EQ(rig.updates, c.updates);
    EXPECT_EQ(rig.manager->Connected(), c.connectedAfter);
    std::vector<std::string> lines = rig.lines(mark);
    std::erase(lines, "HeartBeatLoop done");  // the stopped heartbeat's own, whenever it comes
    EXPECT_EQ(lines, c.lines);
    // A phone record from the first wizard report on, kept after a loss.
    const bool reported = c.connected || (!c.updates.empty() && c.kind == MSG_WIZARD_UPDATE);
    EXPECT_EQ(rig.manager->ConnectedAndroidDevice().has_value(), reported);

    // Every stopped heartbeat ends; the running one goes on polling alone.
    const bool startsOne = !c.lines.empty() && c.lines.back() == kStart.back();
    // Heartbeats expected to have ended: the one running before, plus one started by the message,
    // minus the one still running. For example, a new report while connected gives 1 + 1 - 1 = 1,
    // and a first report gives 0 + 1 - 1 = 0.
    const size_t stopped = (c.connected ? 1 : 0) + (startsOne ? 1 : 0) - (c.heartbeatAfter ? 1 : 0);
    EXPECT_TRUE(drainUntil([&] { return rig.countLine("HeartBeatLoop done") == stopped; }));
    if (c.heartbeatAfter) {
      // A heartbeat started by the message has not yet reached its first pause, so it is waited
      // for first.
      if (c.kind == MSG_WIZARD_UPDATE) {
        EXPECT_EQ(rig.nextPause(), 2000ms);
      }
      const size_t polls = rig.getstatusCount();
      // After each resume, exactly one more getstatus comes before the next 2000 ms pause, which
      // shows a single loop is polling.
      rig.resume();
      EXPECT_EQ(rig.nextPause(), 2000ms);
      EXPECT_EQ(rig.getstatusCount(), polls + 1);
    }
  }
}

// ---------------------------------------------------------------------------

struct HeartbeatCase {
  std::string name;
  std::function<void(Rig&)> run;
  std::vector<std::string> updates;  // every MSG_CONN_UPDATE of the run
  bool connectedAfter;
  bool restartTried;                 // the start broadcast was sent
  TJson notifications;
  bool figures;                      // the simulator's figures reached the record
};

TEST(ConnManagerHeartbeat, AgainstTheService) {
  const std::string kConnected = R"({"connStatus":4})";
  // The note the service receives once a restart has brought it back; every other case expects no
  // notification.
  const TJson restored = TJson::array({TJson{{"text", "Connected. (Restored from interruption)"}, {"progress", -1}}});
  const std::vector<HeartbeatCase> cases = {
      {"answers",
       [](Rig& rig) {
         connect(rig);
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 2000ms);
         // The getstatus from connect, plus one after the resume.
         EXPECT_EQ(rig.getstatusCount(), 2u);
       },
       {kConnected}, true, false, TJson::array(), true},
      {"one failed getstatus, then answers",
       [](Rig& rig) {
         connect(rig);
         std::string error;
         ASSERT_TRUE(rig.sim.addFault("/v1/service", phonesim::Fault::of("error"), 1, &error)) << error;
         rig.resume();
         // No pause before the second try, no restart.
         EXPECT_EQ(rig.nextPause(), 2000ms);
         // The failed try is repeated at once: the one from connect, the failed one and the retry
         // make 3 before the next pause.
         EXPECT_EQ(rig.getstatusCount(), 3u);
       },
       {kConnected}, true, false, TJson::array(), true},
      {"service stopped, the restart brings it back",
       [](Rig& rig) {
         connect(rig);
         rig.sim.setServiceStarted(false);
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 2000ms);  // after three failed tries
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 500ms);   // the connect window of the restart
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 2000ms);  // polling as before
         EXPECT_TRUE(rig.sim.serviceStarted());
       },
       {kConnected}, true, true, restored, true},
      {"phone vanished",
       [](Rig& rig) {
         connect(rig);
         rig.sim.setServiceStarted(false);
         // From here the bridge no longer finds the phone, so the restart fails and the loop ends
         // with no thread left asleep on the clock.
         rig.scenario(false, true);
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 2000ms);
         rig.resume();
         EXPECT_TRUE(drainUntil([&] { return rig.countLine("HeartBeatLoop done") == 1; }));
         EXPECT_EQ(rig.clock.sleepers(), 0u);
       },
       {kConnected, R"({"connStatus":1,"AndroidDeviceList":""})"}, false, true, TJson::array(), true},
      {"unplugged while a getstatus hangs",
       [](Rig& rig) {
         // This scan sends the status-2 update that opens the expected list.
         rig.manager->refreshUSB();
         ASSERT_TRUE(drainUntil([&] { return rig.updates.size() == 1; }));
         std::string error;
         ASSERT_TRUE(rig.sim.addFault("/v1/service", phonesim::Fault::of("hang"), 1, &error)) << error;
         rig.manager->OnMessageWizardUpdate(Rig::wizardReport(4));
         ASSERT_TRUE(drainUntil([&] { return rig.getstatusCount() == 1; }));
         // Unplugging reports "[]" while the getstatus still hangs; the loop ends anyway, and no
         // figures ever reach the record.
         rig.plug({});
         EXPECT_TRUE(drainUntil([&] { return rig.countLine("HeartBeatLoop done") == 1; }));
       },
       {connUpdate(2, phoneList()), kConnected, connUpdate(1, "[]")}, false, false, TJson::array(), false},
  };

  for (const HeartbeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({.nodes = {phoneRoot()}});
    // Another thread reads the record all along: it never sees half an update.
    std::atomic<bool> stopReading{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (!stopReading.load()) {
        (void)rig.manager->Connected();
        if (auto d = rig.manager->ConnectedAndroidDevice()) {
          const TDeviceInfo_Service& s = d->DeviceInfo_Service();
          // One status answer carries all the figures, for example used 7500000 - 3000000 =
          // 4500000. A reader that sees the used count disagree with the block counts, or sees
          // only one of battery and storage set, has caught a half-done update.
          if (s.storage_used != s.storage_blockCount - s.storage_availableBlocks ||
              (s.battery_level == 0) != (s.storage_blockCount == 0))
            ++torn;
        }
      }
    });
    c.run(rig);
    stopReading = true;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(rig.updates, c.updates);
    EXPECT_EQ(rig.manager->Connected(), c.connectedAfter);
    EXPECT_EQ(rig.bridgeRan("am broadcast"), c.restartTried);
    EXPECT_EQ(rig.sim.notifications(), c.notifications);
    auto phone = rig.manager->ConnectedAndroidDevice();
    // Every case keeps the phone record, even after the phone was lost.
    ASSERT_TRUE(phone.has_value());
    EXPECT_EQ(phone->DeviceInfo_USB().SN, kSerial);
    const TDeviceInfo_Service& s = phone->DeviceInfo_Service();
    if (c.figures) {
      EXPECT_EQ(s.battery_level, 80);
      EXPECT_EQ(s.battery_voltage, 4100);
      EXPECT_EQ(s.storage_blockSize, 4096);
      EXPECT_EQ(s.storage_availableBlocks, 3000000);
      EXPECT_EQ(s.storage_blockCount, 7500000);
      EXPECT_EQ(s.storage_used, 4500000);
    } else {
      EXPECT_EQ(s.battery_level, 0);
      EXPECT_EQ(s.storage_blockCount, 0);
    }
  }
}

// ---------------------------------------------------------------------------

struct ShutdownCase {
  std::string name;
  RigOptions options;
  std::function<void(Rig&)> busy;  // brings a thread of the manager into the state
};

TEST(ConnManagerShutdown, EndsEveryThreadWhateverItIsDoing) {
  // Each case blocks one thread of the manager: in a held scan, in a report that has no main
  // window to go to, in a pending send, in a hanging request, or in the connect window of a
  // restart whose broadcast reaches no service.
  const std::vector<ShutdownCase> cases = {
      {"watcher inside a scan", {.nodes = {phoneRoot()}},
       [](Rig& rig) {
         rig.tree->hold();
         rig.manager->refreshUSB();
         ASSERT_TRUE(drainUntil([&] { return rig.tree->entered() >= 1; }));
       }},
      {"watcher's report waits for the main window", {.nodes = {phoneRoot()}, .registerMainWindow = false},
       [](Rig& rig) {
         rig.manager->refreshUSB();
         ASSERT_TRUE(drainUntil([&] { return rig.tree->returned() >= 1; }));
       }},
      {"watcher waits in its send", {.nodes = {phoneRoot()}},
       [](Rig& rig) {
         rig.manager->refreshUSB();
         ASSERT_TRUE(win::waitSentMessages(20s));
       }},
      {"heartbeat waits in a request", {},
       [](Rig& rig) {
         std::string error;
         ASSERT_TRUE(rig.sim.addFault("/v1/service", phonesim::Fault::of("hang"), 1, &error)) << error;
         rig.manager->OnMessageWizardUpdate(Rig::wizardReport(4));
         ASSERT_TRUE(drainUntil([&] { return rig.getstatusCount() == 1; }));
       }},
      {"heartbeat restarting the service", {},
       [](Rig& rig) {
         connect(rig);
         rig.sim.setServiceStarted(false);
         rig.scenario(true, false);  // the start broadcast reaches no service
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 2000ms);
         rig.resume();
         EXPECT_EQ(rig.nextPause(), 500ms);
       }},
  };

  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.options);
    c.busy(rig);
    const std::vector<std::string> before = rig.updates;
    // Destroying the manager must end every thread it started, in whatever state the thread is.
    rig.manager.reset();
    // Once there is a main window, a report that was still waiting could be delivered.
    if (!c.options.registerMainWindow) rig.dispatcher.registerAsMainWindow();
    // Delivering whatever sends are still queued must leave none pending and add no
    // MSG_CONN_UPDATE after destruction.
    win::processSentMessages();
    EXPECT_FALSE(win::waitSentMessages(0ms));
    EXPECT_EQ(rig.updates, before);
  }
}

}  // namespace
