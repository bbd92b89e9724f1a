// The MAPI diagnostic report of the log export, against the message-store stand-in.

#include <filesystem>
#include <string>

#include "support/outlook/OutlookFixture.h"
#include "core/uGlobalUtils.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace {

// The configuration blocks of the standard 64-bit Outlook installation.
const char* const kBlocks64 =
    "*** MAPI Info (HKCU) ***\r\n"
    "Bitness: X64\r\n"
    "ExtendedMAPI: -1\r\n"
    "SimpleMAPI: -1\r\n"
    "Version: 1.0\r\n"
    "Clients: Microsoft Outlook\r\n"
    "DefaultClient: Microsoft Outlook\r\n"
    "InProc: %IN64%\r\n"
    "MAPI.dll: C:\\Program Files\\Microsoft Office\\Office15\\OLMAPI32.DLL\r\n"
    "\r\n"
    "*** MAPI Info (HKLM) ***\r\n"
    "Bitness: X64\r\n"
    "ExtendedMAPI: -1\r\n"
    "SimpleMAPI: -1\r\n"
    "Version: 1.0\r\n"
    "Clients: Microsoft Outlook\r\n"
    "DefaultClient: Microsoft Outlook\r\n"
    "InProc: %IN64%\r\n"
    "MAPI.dll: C:\\Program Files\\Microsoft Office\\Office15\\OLMAPI32.DLL\r\n"
    "\r\n";

// Follows kBlocks64 in the expected report. %IN32% and %IN64% are placeholders the test replaces
// per build. The 32-bit views have an empty MAPI.dll, and the extra "\r\n" at the end closes the
// configuration part before the Outlook lines.
const char* const kBlocks32AndSelected =
    "*** MAPI Info (HKCU) ***\r\n"
    "Bitness: X86\r\n"
    "ExtendedMAPI: 0\r\n"
    "SimpleMAPI: 0\r\n"
    "Version: 1.0\r\n"
    "Clients: Microsoft Outlook\r\n"
    "DefaultClient: Microsoft Outlook\r\n"
    "InProc: %IN32%\r\n"
    "MAPI.dll: \r\n"
    "\r\n"
    "*** MAPI Info (HKLM) ***\r\n"
    "Bitness: X86\r\n"
    "ExtendedMAPI: 0\r\n"
    "SimpleMAPI: 0\r\n"
    "Version: 1.0\r\n"
    "Clients: Microsoft Outlook\r\n"
    "DefaultClient: Microsoft Outlook\r\n"
    "InProc: %IN32%\r\n"
    "MAPI.dll: \r\n"
    "\r\n"
    // Only the 64-bit view has Extended MAPI, so it is selected for either build.
    "*** MAPI Info (Selected) ***\r\n"
    "Bitness: X64\r\n"
    "ExtendedMAPI: -1\r\n"
    "SimpleMAPI: -1\r\n"
    "Version: 1.0\r\n"
    "Clients: Microsoft Outlook\r\n"
    "DefaultClient: Microsoft Outlook\r\n"
    "InProc: %IN64%\r\n"
    "MAPI.dll: C:\\Program Files\\Microsoft Office\\Office15\\OLMAPI32.DLL\r\n"
    "\r\n"
    "\r\n";

// The rest of the report: the installed Outlook's version lines, then one "===== step ====="
// header per diagnostic step with its body and "OK". The profiles line lists the Archive profile
// added in SetUp. The accounts block repeats the properties set there; the second account has no
// email line because none is set for it.
const char* const kOutlookAndTestRun =
    "MAPI component version: 1.0.0.0\r\n"
    "Outlook Version: OL2013\r\n"
    "Outlook Version Number: 15\r\n"
    "Outlook Version Number Ex: 15.0\r\n"
    "Bitness: 64 bit\r\n"
    "Mode: Regular\r\n"
    "MAPI DLL: C:\\Program Files\\Microsoft Office\\Office15\\OLMAPI32.DLL\r\n"
    "\r\n"
    "===== mapi init =====\r\nOK\r\n"
    "===== mapi create =====\r\nOK\r\n"
    "===== session =====\r\n"
    "version: 1.0\r\n"
    "clients: Microsoft Outlook\r\n"
    "default client: Microsoft Outlook\r\n"
    "profiles: Outlook, Archive\r\n"
    "default profile: Outlook\r\n"
    "OK\r\n"
    "===== logon =====\r\nOK\r\n"
    "===== open msgstore =====\r\nOK\r\n"
    "===== open folder =====\r\nOK\r\n"
    "===== open table =====\r\nOK\r\n"
    "===== open message =====\r\nOK\r\n"
    "===== accounts =====\r\n"
    "account: Work Mail\r\n"
    "type: POP/SMTP\r\n"
    "user: Jo Doe\r\n"
    "email: jo@example.org\r\n"
    "exchange: 0\r\n"
    "\r\n"
    "account: Company\r\n"
    "type: MSEMS\r\n"
    "user: Jo Doe\r\n"
    "exchange: 1\r\n"
    "\r\n"
    "OK\r\n"
    "===== close =====\r\nOK\r\n";

// Replaces every occurrence, e.g. "%IN64%" with "-1". The next search starts after the inserted
// text, so a replacement is never scanned again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Adds a second profile, Archive, and gives the Outlook profile two accounts; the expected
// "profiles" and "accounts" sections list them.
class MapiInfoTest : public OutlookTest {
 protected:
  void SetUp() override {
    OutlookTest::SetUp();
    mapi::createProfile(env, "Archive", false);
    mapi::Account mail, exchange;
    mail.props[mapi::PR_ACCT_NAME] = mapi::PropValue::ofString("Work Mail");
    mail.props[mapi::PR_ACCT_TYPE] = mapi::PropValue::ofString("POP/SMTP");
    mail.props[mapi::PR_ACCT_USER_DISPLAY_NAME] = mapi::PropValue::ofString("Jo Doe");
    mail.props[mapi::PR_ACCT_USER_EMAIL_ADDR] = mapi::PropValue::ofString("jo@example.org");
    // Stored as a long, this shows in the report as "exchange: 0"; the second account's 1 gives
    // "exchange: 1".
    mail.props[mapi::PR_ACCT_IS_EXCH] = mapi::PropValue::ofLong(0);
    exchange.props[mapi::PR_ACCT_NAME] = mapi::PropValue::ofString("Company");
    exchange.props[mapi::PR_ACCT_TYPE] = mapi::PropValue::ofString("MSEMS");
    exchange.props[mapi::PR_ACCT_USER_DISPLAY_NAME] = mapi::PropValue::ofString("Jo Doe");
    exchange.props[mapi::PR_ACCT_IS_EXCH] = mapi::PropValue::ofLong(1);
    env.setAccounts("Outlook", {mail, exchange});
  }

  // Saves an item of the class in the default contacts folder; its entry id.
  mapi::EntryId addItem(const std::string& messageClass) {
    // Uses a session of its own on the same MAPI root, so the item is saved before logMapiInfo
    // opens the store.
    mapi::Session s(iso.mapiRoot());
    s.logonInfo().profileName = "Outlook";
    s.logon();
    mapi::Message m = s.openDefaultMsgStore().openFolderByType(mapi::FOLDER_CONTACTS).createMessage(messageClass);
    // The display name is set to the class so each saved item can be told apart.
    m.setString(mapi::PR_DISPLAY_NAME, messageClass);
    m.saveChanges();
    return m.entryId();
  }

  void removeItem(const mapi::EntryId& id) {
    // The item's fault is cleared first, so the deletion runs against an item with no fault set.
    mapi::setFault(env, "Outlook", id, mapi::FAULT_NONE);
    mapi::Session s(iso.mapiRoot());
    s.logonInfo().profileName = "Outlook";
    s.logon();
    s.openDefaultMsgStore().openFolderByType(mapi::FOLDER_CONTACTS).deleteMessage(id);
  }

  // The text from a step's header up to the next header.
  static std::string step(const std::string& report, const std::string& header) {
    const size_t start = report.find("===== " + header + " =====\r\n");
    // A missing header gives "(missing)", so a comparison fails with readable text.
    if (start == std::string::npos) return "(missing)";
    // The body starts after "===== " (6 characters), the header, and " =====\r\n" (8 characters);
    // for "open message" that is 26 characters past start. With no later header, find gives npos
    // and the rest of the report is returned.
    const size_t body = start + header.size() + 14;
    return report.substr(body, report.find("=====", body) - body);
  }
};

// Both builds run logMapiInfo on the same data. They differ only in the application line and the
// InProc values.
TEST_F(MapiInfoTest, ReportOfAnInstalledOutlookForEachBuild) {
  if (!TGlobalUtils::IsWin64()) GTEST_SKIP() << "the golden text is that of a 64-bit system";
  // One contact item gives the open message step something to open.
  addItem("IPM.Contact");
  for (int bits : {64, 32}) {
    SCOPED_TRACE(bits);
    std::string expected = std::string("===== mapi info =====\r\n64 bit OS detected.\r\n") +
                           (bits == 64 ? "64 bit application detected.\r\n" : "32 bit application detected.\r\n") +
                           "\r\n" + kBlocks64 + kBlocks32AndSelected + kOutlookAndTestRun;
    // %IN64% becomes -1 only for the 64-bit run and %IN32% only for the 32-bit run; the other
    // placeholder gets 0.
    expected = replaceAll(expected, "%IN64%", bits == 64 ? "-1" : "0");
    expected = replaceAll(expected, "%IN32%", bits == 32 ? "-1" : "0");
    EXPECT_EQ(TOutlookConnection::logMapiInfo(bits), expected);
  }
}

TEST_F(MapiInfoTest, MissingConfigurationViewsAreWrittenEmptyUnderTheirLabels) {
  // Only HKLM's 32-bit view is described.
  const auto file = iso.mapiRoot() / "outlook.json";
  // The configuration file of the Outlook data is rewritten with only HKLM's 32-bit block kept, so
  // the HKCU view has nothing to read.
  TJson j = TJson::parse(testsupport::readFile(file));
  TJson kept = TJson::array();
  for (const auto& block : j["mapiConfig"])
    if (block["root"] == "HKLM" && block["bitness"] == 32) kept.push_back(block);
  j["mapiConfig"] = kept;
  testsupport::writeFile(file, j.dump());

  // The HKCU block still appears under its label, with Bitness X86 and empty values; InProc shows
  // -1 for the 32-bit request.
  const std::string report = TOutlookConnection::logMapiInfo(32);
  EXPECT_NE(report.find("*** MAPI Info (HKCU) ***\r\nBitness: X86\r\nExtendedMAPI: 0\r\nSimpleMAPI: 0\r\n"
                        "Version: \r\nClients: \r\nDefaultClient: \r\nInProc: -1\r\nMAPI.dll: \r\n\r\n"
                        "*** MAPI Info (HKLM) ***\r\nBitness: X86\r\n"),
            std::string::npos)
      << report;
}

TEST_F(MapiInfoTest, WithoutOutlookEveryStepFromTheLogonFailsOnItsOwnLine) {
  // Removing the whole MAPI root leaves no Outlook installed.
  std::filesystem::remove_all(iso.mapiRoot());
  const std::string report = TOutlookConnection::logMapiInfo(64);
  EXPECT_NE(report.find("\r\nOutlook Version: NoOutlookInstalled\r\n"), std::string::npos) << report;
  // A failed step's message runs into the next header.
  size_t at = report.find("===== logon =====\r\nexception: ");
  ASSERT_NE(at, std::string::npos) << report;
  for (const char* header : {"open msgstore", "open folder", "open table", "open message", "accounts"}) {
    const size_t next = report.find(std::string("===== ") + header + " =====\r\n", at);
    ASSERT_NE(next, std::string::npos) << header << "\n" << report;
    // The failed step's text has no line end. The last "\r\n" before the next header therefore
    // ends the previous header line, and lineStart is where that step's "exception: " text begins.
    const size_t lineStart = report.rfind("\r\n", next) + 2;
    EXPECT_EQ(report.compare(lineStart, 11, "exception: "), 0) << header << "\n" << report;
    at = next;
  }
  // The close step is still written after all the failures.
  EXPECT_NE(report.find("===== close =====\r\n"), std::string::npos) << report;
}

TEST_F(MapiInfoTest, OnlyTheContactClassAndItsSubclassesCountAsContacts) {
  // A fault on the item opened shows which item step 8 picked.
  struct Case {
    const char* messageClass;
    bool counted;
  };
  // IPM.Contact counts in any letter case and with a dotted suffix. "IPM.ContactFoo", without the
  // dot, and "IPM.Note" do not count.
  for (const Case& c : {Case{"IPM.ContactFoo", false}, Case{"IPM.Note", false}, Case{"IPM.Contact.Foo", true},
                        Case{"ipm.contact", true}, Case{"IPM.CONTACT.x", true}}) {
    SCOPED_TRACE(c.messageClass);
    const mapi::EntryId item = addItem(c.messageClass);
    // The open fault makes the open message step fail only when this item is the one picked. When
    // no contact is found, the step prints OK.
    mapi::setFault(env, "Outlook", item, mapi::FAULT_OPEN);
    const std::string opened = step(TOutlookConnection::logMapiInfo(64), "open message");
    // The item is removed before the next case, so the folder holds one item at a time.
    removeItem(item);
    if (c.counted)
      EXPECT_TRUE(startsWith(opened, "exception: ")) << opened;
    else
      EXPECT_EQ(opened, "OK\r\n");
  }
}

TEST_F(MapiInfoTest, AnEmptyContactsFolderIsFine) {
  // With no contact in the folder, the open message step still reports OK.
  EXPECT_EQ(step(TOutlookConnection::logMapiInfo(64), "open message"), "OK\r\n");
}

}  // namespace
