// The USB watcher through the connection manager: a device tree file that the
// test rewrites, the manager's handler on the test thread, and the recorded
// connection updates.

#include <gtest/gtest.h>

#include "support/phone/ConnRig.h"

namespace {

using namespace connrig;
using namespace std::chrono_literals;

std::string listOf(const std::vector<DeviceNode>& nodes) {
  TAndroidDeviceList list;
  for (const DeviceNode& n : nodes) {
    TAndroidDevice d;
    d.setDeviceInfo_USB(TAndroidDevice::usb_getDeviceDetail(n));
    list.addDevice(d);
  }
  return list.exportAsJSON();
}

TEST(UsbWatcher, ReportsChangesOfTheSetOfPhones) {
  Rig rig;
  rig.manager->refreshUSB();
  // An empty first scan reports nothing (empty equals empty).
  ASSERT_TRUE(drainUntil([&] { return rig.tree->returned() >= 1; }));

  rig.plug({phoneRoot()});
  ASSERT_TRUE(drainUntil([&] { return rig.updates.size() == 1; }));
  EXPECT_EQ(rig.updates[0], connUpdate(2, listOf({phoneRoot()})));
  TJson first = jsonParseObject(rig.updates[0]);
  ASSERT_EQ(first["AndroidDeviceList"].size(), 1u);

  // Same vendor and product id: the same phone as far as the set goes.
  rig.plugAndAwaitScan({phoneRoot(), phoneRoot(kSecondSerial)});
  // The phone switches to debugging: a new interface node, same ids.
  rig.plugAndAwaitScan({phoneRoot(), phoneAdb()});

  rig.plug({});
  ASSERT_TRUE(drainUntil([&] { return rig.updates.size() >= 2; }));
  EXPECT_EQ(rig.updates, (std::vector<std::string>{connUpdate(2, listOf({phoneRoot()})),
                                                   R"({"connStatus":1,"AndroidDeviceList":[]})"}));
}

TEST(UsbWatcher, ReportsAPhonePresentAtStartOnceTheMainWindowRegisters) {
  Rig rig({.nodes = {phoneRoot()}, .registerMainWindow = false});
  rig.manager->refreshUSB();
  // The first round runs before the main window is there; its report waits.
  ASSERT_TRUE(drainUntil([&] { return rig.tree->returned() >= 1; }));
  EXPECT_TRUE(rig.updates.empty());
  rig.dispatcher.registerAsMainWindow();
  ASSERT_TRUE(drainUntil([&] { return !rig.updates.empty(); }));
  EXPECT_EQ(rig.updates, std::vector<std::string>{connUpdate(2, listOf({phoneRoot()}))});
}

TEST(UsbWatcher, ReportsAgainWhatNoMainWindowReceived) {
  Rig rig({.nodes = {phoneRoot()}, .registerMainWindow = false, .notify = false});
  // No main window at all: the report is not delivered.
  TGlobalMessages::clearMainWindow();
  rig.manager->refreshUSB();
  ASSERT_TRUE(drainUntil([&] { return rig.tree->returned() >= 1; }));
  // Hold the next round's scan: the first round has ended once it arrives.
  rig.tree->hold();
  rig.manager->refreshUSB();
  ASSERT_TRUE(drainUntil([&] { return rig.tree->entered() >= 2; }));
  rig.dispatcher.registerAsMainWindow();
  rig.tree->release();
  ASSERT_TRUE(drainUntil([&] { return !rig.updates.empty(); }));
  EXPECT_EQ(rig.updates, std::vector<std::string>{connUpdate(2, listOf({phoneRoot()}))});
}

TEST(UsbWatcher, WakeDuringAScanGivesOneMoreRound) {
  // No change notification: only the manager's wake-ups start rounds.
  Rig rig({.nodes = {}, .notify = false});
  rig.tree->hold();
  rig.manager->refreshUSB();
  ASSERT_TRUE(drainUntil([&] { return rig.tree->entered() >= 1; }));
  // The running scan has read the empty tree; the phone comes after it.
  rig.plug({phoneRoot()});
  rig.manager->refreshUSB();
  rig.tree->release();
  ASSERT_TRUE(drainUntil([&] { return !rig.updates.empty(); }));
  EXPECT_EQ(rig.updates, std::vector<std::string>{connUpdate(2, listOf({phoneRoot()}))});
  EXPECT_EQ(rig.tree->entered(), 2);
}

TEST(UsbWatcher, RoundThatRaisedIsRetriedAfterAPauseOrAWakeUp) {
  for (const bool wakeUp : {false, true}) {
    SCOPED_TRACE(wakeUp ? "woken" : "after the pause");
    Rig rig({.nodes = {phoneRoot()}, .notify = false});
    rig.tree->fail(1);
    rig.manager->refreshUSB();
    // The failed round is logged and the watcher pauses instead of spinning.
    EXPECT_EQ(rig.nextPause(), 2000ms);
    bool logged = false;
    for (const TLogEntry& e : rig.log.entries())
      logged = logged || (e.tag == "uConnUSB" && e.msg == "Execute EXCEPTION: unknown error");
    EXPECT_TRUE(logged);
    EXPECT_TRUE(rig.updates.empty());
    if (wakeUp) rig.manager->refreshUSB();
    else rig.resume();
    ASSERT_TRUE(drainUntil([&] { return !rig.updates.empty(); }));
    EXPECT_EQ(rig.updates, std::vector<std::string>{connUpdate(2, listOf({phoneRoot()}))});
    EXPECT_EQ(rig.clock.sleeps().size(), 1u);
  }
}

}  // namespace
