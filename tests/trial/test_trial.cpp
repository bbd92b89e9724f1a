// The trial as a newcomer walks it, through the program's real windows: the
// trial folder of scripts/run --trial (sample store, phone simulator with its
// own records, scripted debug bridge, device tree with the phone plugged in),
// the real connection wizard and run factory. Detect, connect, save the
// preferences, sync, review, save, done; then both sides hold the same
// records and a second sync has nothing to do. Every window passed is saved
// as a PNG under <build>/screenshots/.

#include <gtest/gtest.h>
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/uSyncRunFactoryReal.h"
#include "base/uJson.h"
#include "core/uGlobalUtils.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "support/TestSupport.h"
#include "tools/phone-sim/PhoneSim.h"
#include "tools/trial/Trial.h"
#include "ui/fConn.h"
#include "ui/fHome.h"
#include "ui/fMain.h"
#include "ui/fPref.h"
#include "ui/fSync.h"
#include "ui/uMainStateManager.h"
#include "ui/uTray.h"
#include "ui/uUiContext.h"
#include "ui/uUiWakeUp.h"

namespace fs = std::filesystem;

namespace {

class NoUrls : public IUrlOpener {
 public:
  void openUrl(const std::string&) override {}
};

// Message boxes are answered with OK and remembered; the trial shows none.
class RecordedBoxes : public IMessageDialog {
 public:
  std::vector<std::string> texts;
  int showMessage(const TMessageDialogRequest& request) override {
    texts.push_back(request.caption + ": " + request.text);
    return mrOk;
  }
};

mapi::WallTime now() {
  return mapi::WallTime::fromUnixMs(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The wizard starts the bridge tool many times and a run reads a few hundred
// items; a loaded machine needs a while.
template <typename Pred>
bool waitLong(Pred pred) {
  return QTest::qWaitFor(pred, 120000);
}

class TrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::tzset();
    const std::string error = trial::prepare(paths, testsupport::sourceDir() / "tools" / "trial" / "sample-store.json",
                                             testsupport::binDir(), now());
    ASSERT_EQ(error, "");
    phonesim::Options options;
    options.statePath = paths.phoneState().string();
    sim = std::make_unique<phonesim::PhoneSim>(options);
    std::string simError;
    ASSERT_TRUE(sim->start(0, &simError)) << simError;
    // The service waits for the start broadcast, as on a phone.
    ASSERT_FALSE(sim->serviceStarted());
    trial::writeScenario(paths, sim->port());
    for (const auto& [name, value] : trial::environment(paths, sim->port()))
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
    ::tzset();

    TGlobalUtils::setMessageDialog(&boxes);
    wakeUp = std::make_unique<TUiWakeUp>();
    context.urlOpener = &urls;
    context.trayIcon = &tray;
    context.outlookCheck = [](const std::string& prefs) { return TOutlookConnection::check_pref(prefs); };
    runFactory = createSyncRunFactoryReal(
        [this] { return context.connectedDeviceJSON ? context.connectedDeviceJSON() : std::string(); });
    context.runFactory = runFactory.get();
    fs::create_directories(shotDir);
  }

  void TearDown() override {
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wakeUp.reset();
    TGlobalUtils::setMessageDialog(nullptr);
    env.clear();
    ::tzset();
    if (sim) sim->stop();
  }

  TMainStateManager& states() { return *main->FMainStateManager; }
  template <typename W>
  W* window(TGlobalState s) {
    return qobject_cast<W*>(states().stateWindow(s));
  }

  void shot(QWidget* w, const std::string& name) {
    ASSERT_TRUE(w);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromStdString((shotDir / name).string()))) << name;
  }

  bool onPage(const QPointer<TfrmSync>& s, QWidget* TfrmSync::*page) {
    return s && s->pgSync->currentWidget() == s.data()->*page;
  }

  // The operations a result list shows, below its kind headings.
  static std::vector<std::string> listed(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int g = 0; g < list->topLevelItemCount(); ++g)
      for (int i = 0; i < list->topLevelItem(g)->childCount(); ++i)
        out.push_back(list->topLevelItem(g)->text(0).toStdString() + ": " +
                      list->topLevelItem(g)->child(i)->text(0).toStdString());
    return out;
  }

  // What each side holds, per kind: Outlook's items in the store's folders of
  // the kind's class (the subfolder "Club" only when deep: the preferences'
  // default syncs the default folders), the phone's records not marked deleted.
  std::vector<size_t> outlookCounts(bool deep = false) {
    std::vector<size_t> n(4, 0);
    const TJson all = mapi::exportProfile(mapi::Environment(paths.store()), trial::PROFILE);
    std::function<void(const TJson&)> walk = [&](const TJson& folders) {
      for (const TJson& f : folders) {
        const std::string cls = jsonStr(f, "class");
        const int kind = cls == "IPF.Contact"       ? 0
                         : cls == "IPF.Appointment" ? 1
                         : cls == "IPF.Task"        ? 2
                         : cls == "IPF.StickyNote"  ? 3
                                                    : -1;
        if (kind >= 0 && f.contains("items")) n[kind] += f["items"].size();
        if (deep && f.contains("folders")) walk(f["folders"]);
      }
    };
    for (const TJson& s : all["stores"]) walk(s["folders"]);
    return n;
  }
  std::vector<size_t> phoneCounts() {
    std::vector<size_t> n(4, 0);
    int k = 0;
    for (phonesim::Kind kind : phonesim::ALL_KINDS) {
      sim->edit([&](phonesim::PhoneModel& m) {
        for (const auto& [id, rec] : m.store(kind).records)
          if (jsonInt(rec.master, "deleted") == 0) ++n[k];
      });
      ++k;
    }
    return n;
  }

  static void choose(QComboBox* combo, const QString& text) {
    ASSERT_TRUE(combo);
    const int i = combo->findText(text, Qt::MatchContains);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
  }

  // An account combo's items carry the position of the phone's account.
  static void chooseAccount(QComboBox* combo, int account) {
    ASSERT_TRUE(combo);
    const int i = combo->findData(account);
    ASSERT_GE(i, 0) << account;
    combo->setCurrentIndex(i);
  }

  // The home window's Sync button, then the run up to its review or its end.
  QPointer<TfrmSync> startSync() {
    auto* home = window<TfrmHome>(states().globalState());
    EXPECT_TRUE(home);
    if (!home) return nullptr;
    EXPECT_TRUE(waitLong([&] { return home->btnSync->isEnabled(); }));
    home->btnSync->click();
    EXPECT_TRUE(waitLong([&] { return states().globalState() == gsSyncProgress; }));
    return window<TfrmSync>(gsSyncProgress);
  }

  testsupport::TempDir dir;
  trial::Paths paths{dir.path() / "trial"};
  fs::path shotDir = testsupport::buildDir() / "screenshots";
  std::unique_ptr<phonesim::PhoneSim> sim;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  testsupport::ScopedEnv noUpdate{"TARVIO_UPDATE_URL", std::nullopt};
  testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  TNoTrayIcon tray;
  NoUrls urls;
  RecordedBoxes boxes;
  TUiContext context;
  std::shared_ptr<ISyncRunFactory> runFactory;
  std::unique_ptr<TUiWakeUp> wakeUp;
  std::unique_ptr<TfrmMain> main;
};

TEST_F(TrialTest, NewcomerConnectsSetsUpSyncsAndSyncsAgainWithNothingToDo) {
  ASSERT_EQ(outlookCounts(true), (std::vector<size_t>{36, 15, 5, 4}));
  const std::vector<size_t> storeBefore = outlookCounts();
  const std::vector<size_t> phoneBefore = phoneCounts();
  ASSERT_EQ(storeBefore, (std::vector<size_t>{30, 15, 5, 4}));
  ASSERT_EQ(phoneBefore, (std::vector<size_t>{3, 2, 1, 1}));

  main = std::make_unique<TfrmMain>(context);
  main->show();
  shot(main.get(), "trial-1-main.png");

  // Detected: the connection window runs the wizard.
  ASSERT_TRUE(waitLong([&] { return states().globalState() == gsConnecting; }));
  shot(window<TfrmConn>(gsConnecting), "trial-2-connecting.png");

  // Connected, a phone without preferences: the preferences window.
  ASSERT_TRUE(waitLong([&] { return states().globalState() == gsPref; })) << states().globalState();
  EXPECT_TRUE(sim->serviceStarted());
  QPointer<TfrmPref> pref = window<TfrmPref>(gsPref);
  ASSERT_TRUE(pref);
  ASSERT_TRUE(waitLong([&] { return pref && pref->btnSave->isEnabled() && pref->cbGeneralProfile->count() > 0; }));
  // What the newcomer chooses: the store's profile and the phone's own
  // address book and calendar (where the phone's sample records are).
  choose(pref->cbGeneralProfile, "Outlook");
  chooseAccount(pref->_getControls(0).cbAccount, 0);  // vnd.sec.contact.phone
  chooseAccount(pref->_getControls(1).cbAccount, 0);  // My calendar (LOCAL)
  shot(pref, "trial-3-preferences.png");
  pref->btnSave->click();
  ASSERT_TRUE(waitLong([&] { return states().globalState() == gsConnected; }))
      << states().globalState() << " " << (boxes.texts.empty() ? "" : boxes.texts.back());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(pref);
  shot(window<TfrmHome>(gsConnected), "trial-4-home.png");
  // The home window and the phone's record in the log name one phone: the
  // debug bridge and the service describe it alike.
  auto* home = window<TfrmHome>(gsConnected);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->lblModel->text().toStdString(), trial::PHONE.model);
  EXPECT_EQ(home->lblROMVersion->text().toStdString(), trial::PHONE.systemVersion);
  const TJson phone = jsonParseObject(context.connectedDeviceJSON());
  const TJson bridge = jsonObj(phone, "DeviceInfo_ADB");
  const TJson service = jsonObj(phone, "DeviceInfo_Service");
  EXPECT_EQ(jsonStr(bridge, "Manufactor"), trial::PHONE.maker);
  EXPECT_EQ(jsonStr(service, "android_version_manufactor"), trial::PHONE.maker);
  EXPECT_EQ(jsonStr(bridge, "Product"), trial::PHONE.model);
  EXPECT_EQ(jsonInt(bridge, "SDKLevel"), trial::PHONE.sdk);
  EXPECT_EQ(jsonInt(service, "android_version_sdk_int"), trial::PHONE.sdk);

  // Sync: the review lists the planned changes; save them.
  QPointer<TfrmSync> sync = startSync();
  ASSERT_TRUE(sync);
  ASSERT_TRUE(waitLong([&] { return onPage(sync, &TfrmSync::tabReview) || onPage(sync, &TfrmSync::tabError); }));
  ASSERT_TRUE(onPage(sync, &TfrmSync::tabReview)) << sync->lbError->text().toStdString();
  shot(sync, "trial-5-review.png");
  sync->btnConfirmContinue->click();
  ASSERT_TRUE(waitLong([&] { return onPage(sync, &TfrmSync::tabDone) || onPage(sync, &TfrmSync::tabError); }));
  ASSERT_TRUE(onPage(sync, &TfrmSync::tabDone)) << sync->lbError->text().toStdString();
  EXPECT_FALSE(listed(sync->lvDoneAndroid).empty());
  EXPECT_FALSE(listed(sync->lvDoneOutlook).empty());
  shot(sync, "trial-6-done.png");
  ASSERT_TRUE(waitLong([&] { return main->adoptedWorkers() == 0; }));
  sync->btnDoneOK->click();
  ASSERT_EQ(states().globalState(), gsSyncDone);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  shot(window<TfrmHome>(gsSyncDone), "trial-7-home-synced.png");

  // Both sides hold the same records: the phone gained the store's and the
  // store the phone's.
  const std::vector<size_t> storeAfter = outlookCounts();
  EXPECT_EQ(phoneCounts(), storeAfter);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(storeAfter[k], storeBefore[k] + phoneBefore[k]) << "kind " << k;

  // A second sync has nothing to do: no review, nothing listed.
  sync = startSync();
  ASSERT_TRUE(sync);
  bool reviewed = false;
  ASSERT_TRUE(waitLong([&] {
    reviewed = reviewed || onPage(sync, &TfrmSync::tabReview);
    return onPage(sync, &TfrmSync::tabDone) || onPage(sync, &TfrmSync::tabError) || reviewed;
  }));
  EXPECT_FALSE(reviewed);
  ASSERT_TRUE(onPage(sync, &TfrmSync::tabDone));
  EXPECT_EQ(listed(sync->lvDoneAndroid), std::vector<std::string>{});
  EXPECT_EQ(listed(sync->lvDoneOutlook), std::vector<std::string>{});
  shot(sync, "trial-8-nothing-to-do.png");
  ASSERT_TRUE(waitLong([&] { return main->adoptedWorkers() == 0; }));
  sync->btnDoneOK->click();
  EXPECT_EQ(phoneCounts(), storeAfter);
  EXPECT_EQ(outlookCounts(), storeAfter);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

}  // namespace
