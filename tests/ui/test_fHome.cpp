// The home window: its figures, the Sync button against the phone simulator
// and the message-store stand-in, and how it closes.

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include "support/ui/StateWindowFixture.h"

namespace {

// One table case: the service fields fed to TfrmHome::deviceFigures and the four figures expected
// back; name is shown by SCOPED_TRACE when a case fails.
struct FiguresRow {
  const char* name;
  int level, voltage;
  int64_t blockSize, blockCount, used;
  int battery;
  const char* batteryText;
  int storage;
  const char* storageText;
};

// Fills only the five battery and storage fields of the service record; every other field keeps
// its default.
TDeviceInfo_Service serviceInfo(const FiguresRow& r) {
  TDeviceInfo_Service info;
  info.battery_level = r.level;
  info.battery_voltage = r.voltage;
  info.storage_blockSize = r.blockSize;
  info.storage_blockCount = r.blockCount;
  info.storage_used = r.used;
  return info;
}

}  // namespace

TEST(HomeFigures, BatteryAndStorageTable) {
  // 2^40, used so that block size times block count reaches 2^52 and 2^80 bytes.
  const int64_t tera = int64_t{1} << 40;
  // Worked case "battery known": 2000000 blocks of 4096 bytes are 8192000000 bytes, divided by
  // 2^30 gives 7.63 GB, and 1000000 used blocks give 3.81 GB and 50 percent. A zero voltage makes
  // the battery unknown even with a level. The bar is held to 0..100 while the text keeps the raw
  // level. The last three cases show whole gigabytes with no decimals and no group separators, and
  // 2^80 bytes is beyond int64, so its figures cannot come from a 64-bit integer product.
  const FiguresRow rows[] = {
      {"battery known", 85, 4100, 4096, 2000000, 1000000, 85, "85%", 50, "3.81 GB / 7.63 GB"},
      {"no voltage", 85, 0, 4096, 2000000, 1000000, 0, "Unknown", 50, "3.81 GB / 7.63 GB"},
      {"no block count", 40, 3900, 4096, 0, 0, 40, "40%", 0, "Unknown"},
      {"level above 100", 150, 3900, 4096, 0, 0, 100, "150%", 0, "Unknown"},
      {"level below 0", -5, 3900, 4096, 0, 0, 0, "-5%", 0, "Unknown"},
      {"used above count", 50, 3900, 4096, 2000000, 3000000, 50, "50%", 100, "11.44 GB / 7.63 GB"},
      {"2^40 blocks", 50, 3900, 4096, tera, tera / 2, 50, "50%", 50, "2097152 GB / 4194304 GB"},
      {"2^40 blocks of 2^40 bytes", 50, 3900, tera, tera, tera / 4, 50, "50%", 25,
       "281474976710656 GB / 1125899906842624 GB"},
      {"whole gigabytes", 50, 3900, 1073741824, 8, 2, 50, "50%", 25, "2 GB / 8 GB"},
  };
  for (const FiguresRow& r : rows) {
    SCOPED_TRACE(r.name);
    // QLocale::c() pins the decimal point whatever default locale the machine has.
    const THomeFigures f = TfrmHome::deviceFigures(serviceInfo(r), QLocale::c());
    EXPECT_EQ(f.battery, r.battery);
    EXPECT_EQ(f.batteryText.toStdString(), r.batteryText);
    EXPECT_EQ(f.storage, r.storage);
    EXPECT_EQ(f.storageText.toStdString(), r.storageText);
  }

  // The system's decimal separator, without group separators.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Without a locale argument the default one is used, so the German comma appears.
  EXPECT_EQ(TfrmHome::deviceFigures(serviceInfo(rows[0])).storageText.toStdString(), "3,81 GB / 7,63 GB");
  // 1234.5 times 2^30 bytes comes back as "1234,5": one decimal and no "1.234" grouping.
  EXPECT_EQ(TfrmHome::gigabytes(1234.5L * 1073741824.0L, QLocale()).toStdString(), "1234,5");
  // Restores the default so later tests see the locale they started with.
  QLocale::setDefault(saved);

  EXPECT_EQ(androidVersionName(21), "Android 5.0 Lollipop (SDK level 21)");
  // SDK levels outside the known table, 0 and 31 here, both give "Unknown".
  EXPECT_EQ(androidVersionName(0), "Unknown");
  EXPECT_EQ(androidVersionName(31), "Unknown");
}

class HomeWindowTest : public StateWindowFixture {
 protected:
  void SetUp() override {
    // The base setup runs first so that the stepped clock replaces the one it installs.
    StateWindowFixture::SetUp();
    // The heartbeat checks the phone once, then waits for the test.
    context.clock = &stepped;
  }
};

// A box that remembers whether the home window was still visible.
class WatchingBox : public FakeMessageDialog {
 public:
  // Optional probe; when it is empty each box is recorded as not visible.
  std::function<bool()> homeVisible;
  // One entry per shown box, in the same order as requests.
  std::vector<bool> visibleAtBox;
  int showMessage(const TMessageDialogRequest& request) override {
    // Sampled before the box is handled, so it records the state at the moment the box appears.
    visibleAtBox.push_back(homeVisible ? homeVisible() : false);
    return FakeMessageDialog::showMessage(request);
  }
};

TEST_F(HomeWindowTest, SyncButtonChecksPhoneThenOutlook) {
  WatchingBox watching;
  TGlobalUtils::setMessageDialog(&watching);
  makeRealMain();
  // Complete preferences with both accounts and the "Outlook" profile, so the Sync button has
  // nothing to ask for.
  savePrefs(R"({"contact_method":2,"calendar_method":2,"contact_account":{"account_name":"vnd.sec.contact.phone","account_type":"vnd.sec.contact.phone"},"calendar_account":{"account_name":"My calendar","account_type":"LOCAL"},"general_profile":"Outlook"})");
  // Status 3 with a phone at SDK level 21, which the labels below must show as Lollipop.
  wizardDone(3, aConnectedPhone(21));
  ASSERT_EQ(states().globalState(), gsConnected);
  // QPointer becomes null if the window is deleted, so later checks cannot touch a freed window.
  QPointer<TfrmHome> home = stateWindow<TfrmHome>(gsConnected);
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->isVisible());
  EXPECT_EQ(home->lblModel->text().toStdString(), "SM-G973F");
  EXPECT_EQ(home->lblROMVersion->text().toStdString(), "QP1A.190711.020");
  EXPECT_EQ(home->lblSystemVersion->text().toStdString(), "Android 5.0 Lollipop (SDK level 21)");
  const TJson notes = sim.notifications();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(jsonStr(notes[0], "text"), "Connected");
  EXPECT_EQ(jsonInt(notes[0], "progress"), -1);

  // Complete preferences: the sync starts and the state manager closes the window.
  home->btnSync->click();
  // The sync starts without any box, and a handle of 0 means the window's native handle is already
  // gone.
  EXPECT_EQ(states().globalState(), gsSyncProgress);
  EXPECT_TRUE(watching.requests.empty());
  EXPECT_EQ(home->handle(), 0);
  const auto fHome = linesOf("fHome");
  ASSERT_GE(fHome.size(), 2u);
  // The last two fHome log lines must be the button press and then doSync, in that order.
  EXPECT_EQ(fHome[fHome.size() - 2].msg, "Sync button pressed");
  EXPECT_EQ(fHome.back().msg, "doSync");

  // After the sync a new home window; an empty profile fails the Outlook side.
  TMainStateManager::changeState(gsSyncDone);
  QPointer<TfrmHome> again = stateWindow<TfrmHome>(gsSyncDone);
  ASSERT_TRUE(again);
  // The state change builds a fresh home window instead of reusing the first one.
  ASSERT_NE(again.data(), home.data());
  savePrefs(R"({"contact_method":2,"calendar_method":2,"general_profile":""})");
  watching.homeVisible = [&] { return again && again->isVisible(); };
  again->btnSync->click();
  ASSERT_EQ(watching.requests.size(), 1u);
  EXPECT_EQ(watching.requests[0].caption, "    Preferences");
  EXPECT_EQ(watching.requests[0].text, "Please set the preferences first.");
  EXPECT_EQ(watching.requests[0].buttons, TMsgDlgButtons{mbOK});
  // The home window was already hidden when the preferences box appeared.
  EXPECT_FALSE(watching.visibleAtBox[0]);
  EXPECT_EQ(states().globalState(), gsPref);
  EXPECT_EQ(linesOf("fHome").back().msg, "doPref");
  // Puts back the fixture's own box for the rest of the test run.
  TGlobalUtils::setMessageDialog(&box);
}

TEST_F(HomeWindowTest, MissingPhoneRecordShowsUnknownAndAsksForPreferences) {
  makeRealMain();
  // Connected by status only: the connection manager holds no phone.
  connStatus(3);
  ASSERT_EQ(states().globalState(), gsConnected);
  QPointer<TfrmHome> home = stateWindow<TfrmHome>(gsConnected);
  ASSERT_TRUE(home);
  // Every device label reads "Unknown"; the label's objectName is added to any failure message.
  for (QLabel* l : {home->lblModel, home->lblROMVersion, home->lblSystemVersion, home->lblBattery, home->lblStorage})
    EXPECT_EQ(l->text().toStdString(), "Unknown") << l->objectName().toStdString();
  EXPECT_EQ(home->prgBattery->value(), 0);
  EXPECT_EQ(home->prgStorage->value(), 0);
  // The timer's round reads the same nothing.
  QSignalSpy tick(home->timerUpdateDeviceStatus, &QTimer::timeout);
  ASSERT_TRUE(tick.wait(static_cast<int>(std::chrono::milliseconds(testsupport::kLongLimit).count())));
  EXPECT_EQ(home->lblBattery->text().toStdString(), "Unknown");

  // No preferences were saved here, so the click asks for them through the fixture's box.
  home->btnSync->click();
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].text, "Please set the preferences first.");
  EXPECT_EQ(states().globalState(), gsPref);
}

TEST_F(HomeWindowTest, CloseBoxHidesProgramAndCloseRequestFreesWindow) {
  makeRealMain();
  connStatus(3);
  QPointer<TfrmHome> home = stateWindow<TfrmHome>(gsConnected);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->size(), QSize(825, 466));
  EXPECT_EQ(home->windowTitle().toStdString(), "    Tarvio-Sync - Ready");
  QPointer<QTimer> timer = home->timerUpdateDeviceStatus;
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);

  // The close box: the program hides to the tray, the window stays.
  home->close();
  EXPECT_FALSE(states().visible());
  EXPECT_FALSE(home->isVisible());
  const win::HWND handle = home->handle();
  EXPECT_TRUE(win::isWindow(handle));
  // Showing the program again brings the same window back with its timer still running.
  TMainStateManager::changeWindow(wsShow);
  EXPECT_TRUE(home->isVisible());
  EXPECT_TRUE(timer->isActive());

  // The close request frees it, timer included.
  EXPECT_EQ(TGlobalMessages::sendMsg(handle, WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, ""), MSG_RESULT_OK);
  EXPECT_FALSE(win::isWindow(handle));
  // The timer is either already freed or stopped.
  EXPECT_TRUE(!timer || !timer->isActive());
  // Runs pending deleteLater requests so both QPointers can turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(home);
  EXPECT_FALSE(timer);
}
