// "Export logs ...": the main window's export with the connected phone, the
// MAPI report of the running build and a failed write told to the user.

#include <filesystem>

#include "support/ui/UiFixture.h"
#include "platform/mapi/MapiProfile.h"

namespace fs = std::filesystem;

namespace {

class ExportLogs : public MainFixture {
 protected:
  void SetUp() override {
    MainFixture::SetUp();
    // No netstat of the machine: an empty one first on the search path.
    testsupport::writeFile(tools / "netstat", "#!/bin/sh\necho 'fake netstat'\n");
    // Replaces the permissions with owner read, write and execute so the script can run.
    fs::permissions(tools / "netstat", fs::perms::owner_all, fs::perm_options::replace);
    mapi::Environment mapiEnv(env.mapiRoot());
    mapiEnv.writeOutlookInfo(mapi::Environment::standardOutlook());
    // A standard Outlook setup with an "Outlook" profile, so the export's MAPI report has a
    // profile to open.
    mapi::createProfile(mapiEnv, "Outlook", true);
    // The save dialog answers with this path inside the test's own folder.
    saveDialog.path = (env.dir().path() / "export.log").string();
  }

  // Declared before path, so it exists when path's initializer reads tools.str().
  testsupport::TempDir tools;
  // Puts the tools folder first on PATH so the fake netstat is found before any real one.
  testsupport::ScopedEnv path{"PATH", tools.str() + ":" + std::getenv("PATH")};
};

TEST_F(ExportLogs, TheTrayEntryWritesTheFileWithTheRunningBuildsMapiReport) {
  // The MAPI report must name the bitness set here.
  context.buildBitness = 32;
  makeMain();
  main->mniExportlogs->trigger();
  ASSERT_EQ(saveDialog.shown, 1);
  const std::string text = testsupport::readFile(saveDialog.path);
  EXPECT_NE(text.find("\r\n[NETSTAT]\r\nfake netstat\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n[MAPI]\r\n===== mapi info =====\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n32 bit application detected.\r\n"), std::string::npos);
  EXPECT_NE(text.find("===== open message =====\r\nOK\r\n"), std::string::npos);
  // With no phone connected, the export has no [DEVICE] section.
  EXPECT_EQ(text.find("[DEVICE]"), std::string::npos);
  EXPECT_TRUE(box.requests.empty());
}

TEST_F(ExportLogs, TheConnectedPhoneGoesIntoTheExport) {
  makeMain();
  // Status 3 with a device record makes the connection manager connected without any phone.
  main->FMainConnManager->OnMessageWizardUpdate(
      R"({"connStatus":3,"ConnectedAndroidDevice":{"DeviceInfo_USB":{},"DeviceInfo_ADB":{},)"
      R"("DeviceInfo_Service":{"android_deviceid":"5e1f00aa"}}})");
  ASSERT_TRUE(main->FMainConnManager->Connected());
  main->exportLogs();
  const std::string text = testsupport::readFile(saveDialog.path);
  // The device record is written as JSON with plain "\n" line ends after the CRLF section header.
  const size_t device = text.find("\r\n[DEVICE]\r\n{\n");
  ASSERT_NE(device, std::string::npos) << text;
  // The device id is searched only after the [DEVICE] header.
  EXPECT_NE(text.find("\"android_deviceid\": \"5e1f00aa\"", device), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n[PREF]\r\n\r\n----"), std::string::npos) << text;
}

TEST_F(ExportLogs, AFailedWriteIsToldToTheUser) {
  // The folder does not exist, so opening the file for writing fails.
  saveDialog.path = (env.dir().path() / "no-such-folder" / "export.log").string();
  makeMain();
  main->exportLogs();
  ASSERT_EQ(box.requests.size(), 1u);
  EXPECT_EQ(box.requests[0].caption, "    Export log file");
  EXPECT_NE(box.requests[0].text.find(saveDialog.path), std::string::npos) << box.requests[0].text;
  EXPECT_NE(box.requests[0].text.find("cannot open the file"), std::string::npos) << box.requests[0].text;
  EXPECT_EQ(box.requests[0].buttons, TMsgDlgButtons{mbOK});
  // The failed export leaves no file behind.
  EXPECT_FALSE(fs::exists(saveDialog.path));
}

}  // namespace
