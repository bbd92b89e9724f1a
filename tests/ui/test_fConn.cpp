// The connection window: its pages by step report, the end of the wizard,
// the help buttons, how it closes, and the real wizard through the real state
// manager (tools/fake-adb, a JSON device tree, the phone simulator).

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <optional>

#include "support/ui/StateWindowFixture.h"

namespace {

// The wizard's log lines that reported a step ("updateUI: <name>").
size_t reportsLogged(const std::vector<TLogEntry>& lines, const std::string& name = "") {
  size_t n = 0;
  for (const auto& e : lines) {
    const auto at = e.msg.find("updateUI: ");
    if (at != std::string::npos && (name.empty() || e.msg.substr(at + 10) == name)) ++n;
  }
  return n;
}

bool logged(const std::vector<TLogEntry>& lines, const std::string& tail) {
  for (const auto& e : lines)
    if (e.msg.size() >= tail.size() && e.msg.compare(e.msg.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

}  // namespace

class ConnWindowTest : public StateWindowFixture {
 protected:
  // The wizard reports step 0 and then waits in its first pause until it is stopped.
  void openParked() {
    context.clock = &stepped;
    makeRealMain();
    connStatus(2);
    ASSERT_EQ(states().globalState(), gsConnecting);
    conn = stateWindow<TfrmConn>(gsConnecting);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(waitFor([&] { return logged(linesOf("uConnWizard"), "updateUI: Init"); }));
  }

  static TJson report(std::optional<int> code, uint16_t vid = 0x04E8, const std::string& serial = kSerial) {
    TAndroidDevice phone = aConnectedPhone();
    TDeviceInfo_USB usb = phone.DeviceInfo_USB();
    usb.vid = vid;
    usb.SN = serial;
    phone.setDeviceInfo_USB(usb);
    TJson r = TJson::object();
    if (code) r["DeviceConnStatus"] = *code;
    r["AndroidDeviceList"] = TJson::array({jsonParseObject(phone.exportAsJSON())});
    r["ConnectedAndroidDevice"] = jsonParseObject(phone.exportAsJSON());
    return r;
  }
  win::LRESULT send(const std::string& text) {
    return TGlobalMessages::sendMsg(conn->handle(), WM_CONN_MESSAGE, MSG_CONN_STEP, text);
  }
  win::LRESULT send(const TJson& r) { return send(jsonWrite(r)); }
  std::string page() const { return conn->currentPage()->objectName().toStdString(); }

  QPointer<TfrmConn> conn;
};

TEST_F(ConnWindowTest, StepReportsChoosePageLabelBarAndPictures) {
  openParked();
  EXPECT_EQ(conn->size(), QSize(954, 512));
  EXPECT_EQ(page(), "tabConnProgress");

  struct Row {
    std::optional<int> code;
    const char* page;
    const char* label = nullptr;  // progress rows only
    int bar = 0;
    int pictures = 0;
  };
  const Row rows[] = {
      {0, "tabConnProgress", "Initializing ...", 5, 1},
      {1, "tabConnProgress", "Searching for devices ...", 10, 1},
      {2, "tabConnProgress", "Searching for devices ......", 26, 1},
      {3, "tabConnProgress", "Connecting to the device ...", 30, 2},
      {4, "tabConnProgress", "Connecting to the device ...", 35, 2},
      {5, "tabConnProgress", "Connecting to the device ...", 40, 2},
      {6, "tabConnProgress", "Connecting to the device ......", 65, 2},
      {7, "tabConnProgress", "Initializing Tarvio-Sync ...", 75, 3},
      {8, "tabConnProgress", "Installing Tarvio-Sync app ...", 85, 3},
      {9, "tabConnProgress", "Connecting to Tarvio-Sync ......", 95, 3},
      {10, "tabConnProgress", "Connected!", 100, 3},
      {11, "tabUSBPendingInstall"},
      {12, "tabADBWaitUnauthorized"},
      {13, "tabDriverInstallWait"},
      {14, "tabDriverInstallFailed"},
      {16, "tabUSBWrongDriver"},
      {17, "tabADBNotFound"},
      {18, "tabADBFinalUnauthorized"},
      {19, "tabADBBootLoader"},
      {20, "tabADBDeprecated"},
      {21, "tabADBInterrupted"},
      {22, "tabServiceInstallFailed"},
      {23, "tabServiceConnectFailed"},
      {26, "tabException"},
      // Not a step: the page stays (the last one, tabException).
      {27, "tabException"},
      {-1, "tabException"},
      {std::nullopt, "tabException"},
  };
  int serial = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code ? std::to_string(*r.code) : std::string("missing"));
    // Each report carries its own phone: the records load whatever the step.
    const std::string sn = "SN" + std::to_string(++serial);
    EXPECT_EQ(send(report(r.code, 0x04E8, sn)), MSG_RESULT_OK);
    EXPECT_EQ(page(), r.page);
    EXPECT_EQ(conn->connectedAndroidDevice().DeviceInfo_USB().SN, sn);
    ASSERT_EQ(conn->androidDeviceList().count(), 1u);
    if (!r.label) continue;
    EXPECT_EQ(conn->lblConnProgressMsg->text().toStdString(), r.label);
    EXPECT_EQ(conn->prgConnProgressPrg->value(), r.bar);
    EXPECT_FALSE(conn->imgConnProgressStatus1->isHidden());
    EXPECT_EQ(!conn->imgConnProgressStatus2->isHidden(), r.pictures >= 2);
    EXPECT_EQ(!conn->imgConnProgressStatus3->isHidden(), r.pictures >= 3);
  }
  EXPECT_EQ(conn->windowTitle().toStdString(), "    Tarvio-Sync - Connection Wizard");

  // Step 15: the vendor's own steps for vendor id 0x04E8, else the general ones.
  EXPECT_EQ(send(report(15, 0x04E8)), MSG_RESULT_OK);
  EXPECT_EQ(page(), "tabUSBDebugOff");
  EXPECT_EQ(conn->pgUSBDebugOff->currentWidget(), conn->tabSamsung);
  send(report(15, 0x18D1));
  EXPECT_EQ(conn->pgUSBDebugOff->currentWidget(), conn->tabGeneral);

  // Members of the wrong kind read as empty; text that is not JSON changes nothing.
  TJson bad = report(17);
  bad["AndroidDeviceList"] = "nope";
  bad["ConnectedAndroidDevice"] = 5;
  EXPECT_EQ(send(bad), MSG_RESULT_OK);
  EXPECT_EQ(page(), "tabADBNotFound");
  EXPECT_EQ(conn->androidDeviceList().count(), 0u);
  EXPECT_EQ(conn->connectedAndroidDevice().DeviceInfo_USB().vid, 0);
  send(report(19));
  EXPECT_EQ(send(std::string("{not json")), MSG_RESULT_OK);
  EXPECT_EQ(page(), "tabADBBootLoader");
  EXPECT_EQ(conn->androidDeviceList().count(), 1u);
  EXPECT_TRUE(logged(linesOf("fConn"), "not a step report, ignored: [{not json]"));
  // Another message kind of the window is answered 101 too.
  EXPECT_EQ(TGlobalMessages::sendMsg(conn->handle(), WM_CONN_MESSAGE, 7, jsonWrite(report(26))), MSG_RESULT_OK);
  EXPECT_EQ(page(), "tabADBBootLoader");
}

TEST_F(ConnWindowTest, PagesCarryTheirTexts) {
  openParked();
  auto text = [&](const char* name) {
    auto* l = conn->findChild<QLabel*>(QString::fromUtf8(name));
    return l ? l->text().toStdString() : std::string("<missing ") + name + ">";
  };
  EXPECT_EQ(text("lblDriverInstallFailed"),
            "The installation of the USB driver was cancelled or stopped due to errors.\n\nAdministrator privileges "
            "are required to install the USB driver." +
                std::string(11, '\n') + "You can click on the [Re-install the driver] button to re-install the driver.");
  EXPECT_EQ(text("lblADBBootLoader"), "Please reboot the Android device, then re-connect it to the PC.");
  EXPECT_EQ(text("tabSamsungStep4"),
            "4. Turn \"Developer options\" switch to \"On\" (green color).\n5. Enable the \"USB debugging\" option.");
  EXPECT_EQ(text("tabUSBDebugOffCaption"), "Please enable the [USB debugging] option from your phone");
  EXPECT_EQ(conn->btn3->text().toStdString(), "Re-install the driver");
  for (QPushButton* b : {conn->btnADBNotFound, conn->btnADBDeprecated, conn->btnADBInterrupted,
                         conn->btnServiceInstallFailed, conn->btnServiceConnectFailed, conn->btnUSBWrongDriver}) {
    EXPECT_EQ(b->text().toStdString(), "Resolve this issue");
    EXPECT_EQ(text((b->objectName().toStdString() + "Hint").c_str()),
              "Export a log file to your Windows desktop, and read the guide to resolve this issue.");
  }
}

TEST_F(ConnWindowTest, WizardEndHidesWindowAndHandsPhoneToMainWindow) {
  openParked();
  std::vector<std::string> kind12;
  main->dispatcher().setHandler(MSG_WIZARD_UPDATE, [&](const std::string& s) { kind12.push_back(s); });
  for (int step : {24, 25}) {
    SCOPED_TRACE(step);
    kind12.clear();
    conn->show();
    const std::string sn = "SN-" + std::to_string(step);
    EXPECT_EQ(send(report(step, 0x04E8, sn)), MSG_RESULT_OK);
    EXPECT_FALSE(conn->isVisible());
    ASSERT_EQ(kind12.size(), 1u);
    const TJson got = jsonParseObject(kind12[0]);
    EXPECT_EQ(jsonInt(got, "connStatus"), step == 24 ? 3 : 4);
    const TAndroidDevice phone = TAndroidDevice::CreateFromJSON(jsonWrite(jsonObj(got, "ConnectedAndroidDevice")));
    EXPECT_EQ(phone.DeviceInfo_USB().SN, sn);
    EXPECT_EQ(phone.DeviceInfo_Service().android_deviceid, kDeviceId);
    // Compact: written as the bus carries it.
    EXPECT_EQ(kind12[0].find('\n'), std::string::npos);
  }
}

// An opener that notes how often the log export had run by the time it opened.
class OrderedOpener : public IUrlOpener {
 public:
  std::function<size_t()> exports;
  std::vector<std::pair<std::string, size_t>> opened;
  void openUrl(const std::string& url) override { opened.emplace_back(url, exports()); }
};

TEST_F(ConnWindowTest, HelpButtonsExportLogThenOpenSupportPage) {
  OrderedOpener opener;
  opener.exports = [this] { return exportCount(); };
  context.urlOpener = &opener;
  openParked();
  const std::pair<QPushButton*, const char*> rows[] = {
      {conn->btnADBNotFound, "ADB"},
      {conn->btnADBDeprecated, "Deprecated"},
      {conn->btnADBInterrupted, "Interruption"},
      {conn->btnServiceInstallFailed, "ServiceInstall"},
      {conn->btnServiceConnectFailed, "ServiceStart"},
      {conn->btnUSBWrongDriver, "Driver"},
  };
  for (const auto& [button, anchor] : rows) {
    SCOPED_TRACE(anchor);
    const size_t before = exportCount();
    button->click();
    ASSERT_FALSE(opener.opened.empty());
    EXPECT_EQ(opener.opened.back().first, std::string("https://tarvio-sync.example.org/contact-us/#") + anchor);
    EXPECT_EQ(opener.opened.back().second, before + 1);
  }
  EXPECT_EQ(opener.opened.size(), 6u);
  context.urlOpener = &urls;
}

TEST_F(ConnWindowTest, CloseBoxHidesAndCloseRequestStopsWizard) {
  openParked();
  conn->close();
  EXPECT_FALSE(states().visible());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(win::isWindow(conn->handle()));
  ASSERT_NE(conn->connWizard(), nullptr);
  EXPECT_FALSE(conn->connWizard()->finished());

  // The close request: the wizard, waiting in a pause, is stopped and its
  // thread joined by the main window, which reports nothing more.
  const win::HWND handle = conn->handle();
  const size_t reports = reportsLogged(linesOf("uConnWizard"));
  EXPECT_EQ(TGlobalMessages::sendMsg(handle, WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, ""), MSG_RESULT_OK);
  EXPECT_FALSE(win::isWindow(handle));
  EXPECT_EQ(main->adoptedWorkers(), 1u);
  ASSERT_TRUE(waitFor([&] { return main->adoptedWorkers() == 0; }));
  ASSERT_TRUE(waitFor([&] { return logged(linesOf("uConnWizard"), "terminated"); }));
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard")), reports);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(conn);
}

TEST_F(ConnWindowTest, ExitWhileWizardWaitsEndsInOrder) {
  openParked();
  ASSERT_NE(conn->connWizard(), nullptr);
  // The wizard ends before Exit returns: the state window hands it to the
  // main window, which joins it (the closed bus no longer takes its log).
  EXPECT_EQ(runLoop([&] { main->mniExit2Click(); }), 0);
  EXPECT_FALSE(conn);
  EXPECT_EQ(main->adoptedWorkers(), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(conn);
}

// The real wizard on a virtual clock.
class RealWizardTest : public StateWindowFixture {
 protected:
  // The wizard starts the bridge tool many times; a loaded machine needs longer.
  template <typename Pred>
  static bool waitLong(Pred pred) {
    return QTest::qWaitFor(pred, 90000);
  }

  static std::vector<devices::DeviceNode> phoneWithoutDriver() {
    auto nodes = aPhone();
    for (auto& n : nodes) {
      n.installState = devices::kInstallStateNeedsReinstall;
      n.configFlags = devices::kConfigFlagFailedInstall;
      n.driverKey.reset();
    }
    nodes[1].className.reset();
    return nodes;
  }

  QPointer<TfrmConn> conn;
};

TEST_F(RealWizardTest, ReadyPhoneEndsConnectedOrInPreferences) {
  // Without preferences first: the second run finds the ones it saved.
  for (const bool withPrefs : {false, true}) {
    SCOPED_TRACE(withPrefs ? "with preferences" : "without preferences");
    plug(aPhone());
    context.outlookCheck = [](const std::string& prefs) { return prefs.find("Outlook") != std::string::npos; };
    makeRealMain();
    if (withPrefs) savePrefs(R"({"contact_method":2,"calendar_method":2,"contact_account":{"account_name":"vnd.sec.contact.phone","account_type":"vnd.sec.contact.phone"},"calendar_account":{"account_name":"My calendar","account_type":"LOCAL"},"general_profile":"Outlook"})");
    ASSERT_TRUE(waitLong([&] { return states().globalState() == gsConnecting; }));
    conn = stateWindow<TfrmConn>(gsConnecting);
    ASSERT_TRUE(conn);
    const TGlobalState wanted = withPrefs ? gsConnected : gsPref;
    ASSERT_TRUE(waitLong([&] { return states().globalState() == wanted; }));
    // The window closed inside its own send; the wizard thread is joined later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(conn);
    ASSERT_TRUE(waitLong([&] { return main->adoptedWorkers() == 0; }));
    EXPECT_TRUE(main->FMainConnManager->Connected());
    if (withPrefs) {
      EXPECT_TRUE(stateWindow<TfrmHome>(gsConnected));
      EXPECT_TRUE(waitLong([&] { return !sim.notifications().empty(); }));
    }
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(RealWizardTest, DriverInstallFailureWaitsForReinstallAndCloseEndsWizard) {
  plug(phoneWithoutDriver());
  std::atomic<int> installs{0};
  context.driverInstall = [&]() -> uint32_t {
    ++installs;
    return 1;
  };
  makeRealMain();
  ASSERT_TRUE(waitLong([&] { return states().globalState() == gsConnecting; }));
  conn = stateWindow<TfrmConn>(gsConnecting);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(waitLong([&] { return conn->currentPage() == conn->tabDriverInstallFailed; }));
  EXPECT_EQ(installs.load(), 1);
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard"), "WaitDriver"), 1u);

  // "Re-install the driver": step 13 again, a second install, the same wait.
  conn->btn3->click();
  ASSERT_TRUE(waitLong([&] { return installs.load() == 2 && reportsLogged(linesOf("uConnWizard"), "WaitDriverInstallFailed") == 2; }));
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard"), "WaitDriver"), 2u);
  EXPECT_EQ(conn->currentPage(), conn->tabDriverInstallFailed);

  // Closing during that wait ends the wizard with no further report.
  const size_t reports = reportsLogged(linesOf("uConnWizard"));
  TGlobalMessages::sendMsg(conn->handle(), WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, "");
  ASSERT_TRUE(waitLong([&] { return main->adoptedWorkers() == 0; }));
  EXPECT_TRUE(logged(linesOf("uConnWizard"), "terminated"));
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard")), reports);
  EXPECT_EQ(installs.load(), 2);
}

TEST_F(RealWizardTest, ReinstallAfterWizardEndedChangesNothing) {
  // A known phone without its debug interface: the wizard ends on the page
  // that asks to turn USB debugging on (this vendor's steps).
  plug({aPhone()[0]});
  makeRealMain();
  ASSERT_TRUE(waitLong([&] { return states().globalState() == gsConnecting; }));
  conn = stateWindow<TfrmConn>(gsConnecting);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(waitLong([&] { return conn->connWizard() && conn->connWizard()->finished(); }));
  EXPECT_EQ(conn->currentPage(), conn->tabUSBDebugOff);
  EXPECT_EQ(conn->pgUSBDebugOff->currentWidget(), conn->tabSamsung);
  const size_t reports = reportsLogged(linesOf("uConnWizard"));
  conn->btn3->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(conn->currentPage(), conn->tabUSBDebugOff);
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard")), reports);
  EXPECT_EQ(states().globalState(), gsConnecting);
}

// The wizard's final report opens the preferences window, which finds no
// Outlook profile and shows its box; the wizard waits in that report while the
// box is open. Exit from the tray there ends the program: nothing joins the
// wizard before its report has been answered.
TEST_F(RealWizardTest, ExitDuringTheBoxOfThePreferencesTheFinalReportOpened) {
  testsupport::TempDir noProfiles;
  mapi::Environment(noProfiles.path()).writeOutlookInfo(mapi::Environment::standardOutlook());
  testsupport::ScopedEnv outlookWithoutProfiles("TARVIO_MAPI_ROOT", noProfiles.str());
  context.outlookCheck = [](const std::string&) { return false; };
  box.modal = true;
  box.whileOpen = [this] {
    main->mniExit2->trigger();
    box.reply(mrOk);
  };
  plug(aPhone());
  main = std::make_unique<TfrmMain>(context);
  main->show();
  EXPECT_EQ(runLoop([] {}), 0);

  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    Microsoft Outlook not found");
  EXPECT_TRUE(main->closing());
  // The real wizard's road up to its final report (logged once answered, so not here).
  EXPECT_EQ(reportsLogged(linesOf("uConnWizard"), "AllDone"), 1u);
  EXPECT_EQ(states().globalState(), gsPref);
  // The wizard got its answer and ended; the window joins it when it goes.
  EXPECT_TRUE(waitLong([&] {
    main->reapWorkers();
    return main->adoptedWorkers() == 0;
  }));
  main.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
