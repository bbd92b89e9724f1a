#pragma once
// The main window with its real state windows (home, connection), the phone
// simulator as the companion service, tools/fake-adb as the debug bridge and
// the message-store stand-in with one profile "Outlook".

#include <filesystem>
#include <memory>
#include <string>

#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "core/uMainPrefManager.h"
#include "phone/uGlobalDevice.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiProfile.h"
#include "support/SteppedClock.h"
#include "tools/phone-sim/PhoneSim.h"
#include "support/ui/UiFixture.h"
#include "ui/fConn.h"
#include "ui/fHome.h"

class StateWindowFixture : public MainFixture {
 protected:
  static constexpr const char* kSerial = "R58M12345AB";
  static constexpr const char* kDeviceId = "phonesim-0001";
  static constexpr const char* kConnector = "com.tarviosync.connector";

  void SetUp() override {
    MainFixture::SetUp();
    std::string error;
    ASSERT_TRUE(sim.start(0, &error)) << error;
    sim.setServiceStarted(true);
    port = std::make_unique<testsupport::ScopedEnv>("TARVIO_SERVICE_PORT", std::to_string(sim.port()));
    const auto bin = env.dir().path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(testsupport::binDir() / "fake-adb" / "adb", bin / "adb");
    testsupport::writeFile(bin / "connector.apk", "apk");
    binDir = std::make_unique<testsupport::ScopedEnv>("TARVIO_BIN_DIR", bin.string());
    adb = std::make_unique<testsupport::ScopedEnv>("TARVIO_FAKE_ADB", scenarioPath());
    writeScenario(true);
    mapiEnv.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(mapiEnv, "Outlook", true);
  }

  void TearDown() override {
    MainFixture::TearDown();
    sim.stop();
  }

  std::string scenarioPath() const { return (env.dir().path() / "scenario.json").string(); }

  // The debug bridge lists the phone (with the connector app) or nothing.
  void writeScenario(bool listed) {
    TJson props = TJson{{"ro.product.manufacturer", "samsung"}, {"ro.product.model", "SM-G973F"},
                        {"ro.build.version.sdk", "29"}};
    TJson devicesJson = TJson::array();
    if (listed)
      devicesJson.push_back(TJson{{"serial", kSerial}, {"state", "device"}, {"props", props},
                                  {"packages", TJson::array({kConnector})}});
    const TJson sc{{"devices", devicesJson},
                   {"sim_url", "http://127.0.0.1:" + std::to_string(sim.port())},
                   {"apks", TJson{{"connector.apk", TJson{{"package", kConnector}, {"version", 1111}}}}}};
    testsupport::writeFile(scenarioPath(), jsonWrite(sc));
  }

  // The main window with the home and connection windows it registers
  // itself; the sync and preferences windows are small stand-ins.
  void makeRealMain() {
    main = std::make_unique<TfrmMain>(context);
    for (TGlobalState s : {gsSyncProgress, gsPref}) {
      main->FMainStateManager->registerWindowCreator(s, [this, s] {
        auto* w = new TestStateWindow(s);
        made.push_back(w);
        return w;
      });
    }
    main->show();
  }

  // A connected phone's record as the wizard reports it.
  static TAndroidDevice aConnectedPhone(int sdk = 21) {
    TAndroidDevice phone;
    TDeviceInfo_USB usb;
    usb.vid = 0x04E8;
    usb.pid = 0x6860;
    usb.SN = kSerial;
    usb.root_inst_id = std::string("USB\\VID_04E8&PID_6860\\") + kSerial;
    phone.setDeviceInfo_USB(usb);
    TDeviceInfo_ADB adbInfo;
    adbInfo.SN = kSerial;
    adbInfo.StatusADB = saDevice;
    phone.setDeviceInfo_ADB(adbInfo);
    TDeviceInfo_Service info;
    info.android_deviceid = kDeviceId;
    info.android_version_model = "SM-G973F";
    info.android_version_display = "QP1A.190711.020";
    info.android_version_sdk_int = sdk;
    phone.setDeviceInfo_Service(info);
    return phone;
  }

  // The wizard's end, as the connection window sends it.
  static void wizardDone(int status, const TAndroidDevice& phone) {
    TJson msg = TJson::object();
    msg["connStatus"] = status;
    msg["ConnectedAndroidDevice"] = jsonParseObject(phone.exportAsJSON());
    TGlobalMessages::sendMainMsg(MSG_WIZARD_UPDATE, jsonWrite(msg));
  }

  static void savePrefs(const std::string& prefs) { TMainPrefManager::savePrefDeviceValues(kDeviceId, prefs); }

  template <typename W>
  W* stateWindow(TGlobalState s) {
    return qobject_cast<W*>(states().stateWindow(s));
  }

  // Tag "fMain" lines that read "exportLogs".
  size_t exportCount() const {
    size_t n = 0;
    for (const auto& e : linesOf("fMain"))
      if (e.msg == "exportLogs") ++n;
    return n;
  }

  phonesim::PhoneSim sim;
  std::unique_ptr<testsupport::ScopedEnv> port, binDir, adb;
  mapi::Environment mapiEnv{env.mapiRoot()};
  testsupport::SteppedClock stepped;
};
