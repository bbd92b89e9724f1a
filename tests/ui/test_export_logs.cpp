// "Export logs ...": the Qt save dialog, and the main window's export with the
// connected phone, the MAPI report of the running build and a failed write
// told to the user.

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "UiFixture.h"
#include "platform/mapi/MapiProfile.h"
#include "ui/uSaveFileDialog.h"

namespace fs = std::filesystem;

namespace {

// Runs `onShown` on the modal save dialog once it is up.
void whenDialogShown(std::function<void(QFileDialog&)> onShown) {
  // A zero-delay single shot runs only once the event loop spins inside the dialog's modal exec,
  // so by then the save dialog is the active modal widget. A failed ASSERT here leaves only this
  // callback.
  QTimer::singleShot(0, [onShown] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    onShown(*dialog);
  });
}

TEST(QtSaveFileDialog, ShowsTheRequestAndGivesTheChosenPath) {
  testsupport::TempDir folder;
  TSaveDialogRequest request;
  request.title = "Export log file";
  request.defaultExt = "log";
  request.fileName = "Tarvio_Sync_20150303.log";
  request.filter = "Log files (*.log)|*.log";
  request.initialDir = folder.str();

  QString title, suffix;
  QStringList filters;
  // Invoking accept without typing a name keeps the request's file name, so the chosen path is the
  // initial folder joined with that name.
  whenDialogShown([&](QFileDialog& d) {
    title = d.windowTitle();
    suffix = d.defaultSuffix();
    filters = d.nameFilters();
    QMetaObject::invokeMethod(&d, "accept");
  });
  TQtSaveFileDialog dialog;
  std::string chosen;
  ASSERT_TRUE(dialog.execute(request, chosen));
  EXPECT_EQ(chosen, (folder / "Tarvio_Sync_20150303.log").string());
  EXPECT_EQ(title, QStringLiteral("Export log file"));
  EXPECT_EQ(suffix, QStringLiteral("log"));
  EXPECT_EQ(filters, QStringList{QStringLiteral("Log files (*.log)")});

  // On reject, execute returns false and leaves the cleared path empty.
  whenDialogShown([](QFileDialog& d) { d.reject(); });
  chosen.clear();
  EXPECT_FALSE(dialog.execute(request, chosen));
  EXPECT_EQ(chosen, "");

  // A folder that is not there cannot be shown: the caller tries another.
  request.initialDir = (folder / "missing").string();
  EXPECT_THROW(dialog.execute(request, chosen), std::runtime_error);
}

TEST(QtSaveFileDialog, FiltersBecomeQtNameFilters) {
  // Each "name|pattern" pair becomes one Qt filter. A name that already shows its pattern stays as
  // it is, and the others get " (pattern)" appended. An empty filter string gives no filters.
  EXPECT_EQ(qtNameFilters("Log files (*.log)|*.log|All files|*.*"),
            (QStringList{QStringLiteral("Log files (*.log)"), QStringLiteral("All files (*.*)")}));
  EXPECT_EQ(qtNameFilters(""), QStringList{});
}

class ExportLogs : public MainFixture {
 protected:
  // The stub netstat sits in `tools`, which `path` puts first on PATH, so the export runs it
  // instead of the machine's. The "Outlook" profile lets the MAPI report's open-message check
  // answer OK.
  void SetUp() override {
    MainFixture::SetUp();
    // No netstat of the machine: an empty one first on the search path.
    testsupport::writeFile(tools / "netstat", "#!/bin/sh\necho 'fake netstat'\n");
    // Replacing the permissions with owner_all makes the stub executable. Without that, the shell
    // would not run it from the search path.
    fs::permissions(tools / "netstat", fs::perms::owner_all, fs::perm_options::replace);
    mapi::Environment mapiEnv(env.mapiRoot());
    mapiEnv.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(mapiEnv, "Outlook", true);
    saveDialog.path = (env.dir().path() / "export.log").string();
  }

  testsupport::TempDir tools;
  // `tools` is declared before `path`, so the folder exists by the time its name goes into PATH.
  testsupport::ScopedEnv path{"PATH", tools.str() + ":" + std::getenv("PATH")};
};

TEST_F(ExportLogs, TheTrayEntryWritesTheFileWithTheRunningBuildsMapiReport) {
  // With a bitness of 32, the MAPI section reports "32 bit application detected.", as the
  // expectations below check.
  context.buildBitness = 32;
  makeMain();
  main->mniExportlogs->trigger();
  ASSERT_EQ(saveDialog.shown, 1);
  const std::string text = testsupport::readFile(saveDialog.path);
  // Section headers and breaks are CRLF, while the captured netstat output keeps its own LF
  // ending.
  EXPECT_NE(text.find("\r\n[NETSTAT]\r\nfake netstat\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n[MAPI]\r\n===== mapi info =====\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n32 bit application detected.\r\n"), std::string::npos);
  EXPECT_NE(text.find("===== open message =====\r\nOK\r\n"), std::string::npos);
  // No phone is connected here, so the export has no [DEVICE] section.
  EXPECT_EQ(text.find("[DEVICE]"), std::string::npos);
  EXPECT_TRUE(box.requests.empty());
}

TEST_F(ExportLogs, TheConnectedPhoneGoesIntoTheExport) {
  makeMain();
  // A wizard update with connStatus 3 and a phone is what makes the connection manager report
  // Connected.
  main->FMainConnManager->OnMessageWizardUpdate(
      R"({"connStatus":3,"ConnectedAndroidDevice":{"DeviceInfo_USB":{},"DeviceInfo_ADB":{},)"
      R"("DeviceInfo_Service":{"android_deviceid":"5e1f00aa"}}})");
  ASSERT_TRUE(main->FMainConnManager->Connected());
  main->exportLogs();
  const std::string text = testsupport::readFile(saveDialog.path);
  // The device JSON starts on an LF line right after the CRLF header. The device id search begins
  // at that section.
  const size_t device = text.find("\r\n[DEVICE]\r\n{\n");
  ASSERT_NE(device, std::string::npos) << text;
  EXPECT_NE(text.find("\"android_deviceid\": \"5e1f00aa\"", device), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n[PREF]\r\n\r\n----"), std::string::npos) << text;
}

TEST_F(ExportLogs, AFailedWriteIsToldToTheUser) {
  // The folder does not exist, so opening the file fails. The user gets a single OK box naming the
  // path, and no file is created.
  saveDialog.path = (env.dir().path() / "no-such-folder" / "export.log").string();
  makeMain();
  main->exportLogs();
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    Export log file");
  EXPECT_NE(box.requests[0].text.find(saveDialog.path), std::string::npos) << box.requests[0].text;
  EXPECT_NE(box.requests[0].text.find("cannot open the file"), std::string::npos) << box.requests[0].text;
  EXPECT_EQ(box.requests[0].buttons, TMsgDlgButtons{mbOK});
  EXPECT_FALSE(fs::exists(saveDialog.path));
}

}  // namespace
