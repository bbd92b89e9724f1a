// The log export: the file's sections, the dialog, and failures reported to the caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "support/BusFixture.h"
#include "base/uJson.h"
#include "core/uGlobalUtils.h"
#include "core/uMainPrefManager.h"
#include "platform/mapi/MapiEnv.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;

namespace {

const std::string SEP(64, '-');
const std::string PHONE_JSON = "{\n  \"android_deviceid\": \"SERIAL_A\",\n  \"model\": \"Pixel\"\n}";
const std::string PHONE_PREF = R"({"general_profile":"Outlook","contact_method":0})";

// Scripted save dialog. Each execute call is first recorded in requests, then takes the next
// answer from answers: Fail throws before touching fileName, Cancel returns false, and Choose
// hands back chosen.
class FakeSaveDialog : public ISaveFileDialog {
 public:
  enum Answer { Choose, Cancel, Fail };
  bool execute(const TSaveDialogRequest& request, std::string& fileName) override {
    requests.push_back(request);
    // Answers are consumed front first, so {Fail} makes the first call throw and every later call
    // choose.
    const Answer a = answers.empty() ? Choose : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (a == Fail) throw std::runtime_error("cannot show the dialog");
    if (a == Cancel) return false;
    fileName = chosen;
    return true;
  }
  std::string chosen;
  std::vector<Answer> answers;  // taken one per call; Choose when none is left
  std::vector<TSaveDialogRequest> requests;
};

// Fixture for exportLog that relies on the members' declaration order: tz_ sets TZ before anything
// else, and out, bin and home are initialized after the directories they read from.
class LogExport : public MainWindowTest {
 protected:
  void SetUp() override {
    // TZ is already UTC, because tz_ was built with the fixture; tzset makes the C library's time
    // conversions use it, so the header's time line comes out in UTC.
    tzset();
    MainWindowTest::SetUp();
    fs::create_directories(home / "Desktop");
    dialog.chosen = (out / "export.log").string();
    // The fake netstat echoes its arguments. Because bin is first on PATH, the export runs this
    // script, and its output shows which flags were passed.
    writeNetstat("#!/bin/sh\nprintf 'fake netstat %s\\n' \"$*\"\n");
    mapi::Environment(iso.mapiRoot()).writeOutlookInfo(mapi::Environment::standardOutlook());
    // The preferences file must exist before TMainPrefManager is built on the next line, since the
    // file is read then. SERIAL_A gets PHONE_PREF and SERIAL_B an empty object.
    testsupport::writeFile(fs::path(TGlobalUtils::getPathLocalAppdata()) / "pref.dat",
                           R"({"SERIAL_A":)" + PHONE_PREF + R"(,"SERIAL_B":{}})");
    prefs = std::make_unique<TMainPrefManager>();
  }
  void TearDown() override {
    // TZ is restored first, and only then does tzset run, so later tests see the restored zone
    // rather than UTC.
    tz_.reset();
    tzset();
  }

  void writeNetstat(const std::string& script) {
    testsupport::writeFile(bin / "netstat", script);
    // Replace leaves only owner read, write and execute, so the test user can run the script.
    fs::permissions(bin / "netstat", fs::perms::owner_all, fs::perm_options::replace);
  }

  // Runs exportLog with a fixed phone (none by default) and a MAPI source that returns a two-line
  // CRLF report.
  TExportResult run(std::optional<TExportPhone> phone = std::nullopt,
                    std::function<std::string()> mapi = [] { return std::string("MAPI REPORT\r\nline 2"); }) {
    return log.exportLog(dialog, [phone] { return phone; }, *prefs, mapi);
  }

  // The text between a section header and the separator that ends it.
  static std::string section(const std::string& file, const std::string& header) {
    // The header is searched together with its surrounding CRLFs, so it only matches as a whole
    // line.
    const size_t start = file.find("\r\n" + header + "\r\n");
    if (start == std::string::npos) return "<missing>";
    // start points at the CRLF before the header, so the body begins 2 + header.size() + 2 bytes
    // later; for "[MAPI]" that is start + 10.
    const size_t body = start + header.size() + 4;
    const size_t end = file.find("\r\n" + SEP + "\r\n", body);
    // With no closing separator, the rest of the file is returned.
    return file.substr(body, end == std::string::npos ? std::string::npos : end - body);
  }

  // Declared first so TZ is UTC before any other member or SetUp runs; held in a unique_ptr so
  // TearDown can restore TZ before the fixture is destroyed.
  std::unique_ptr<testsupport::ScopedEnv> tz_ = std::make_unique<testsupport::ScopedEnv>("TZ", "UTC");
  testsupport::IsolatedEnv iso;
  testsupport::TempDir outDir, binDir;
  fs::path out = outDir.path(), bin = binDir.path(), home = iso.dir().path() / "home";
  testsupport::ScopedEnv homeEnv{"HOME", home.string()};
  // Prepending bin makes the fake netstat shadow any other one on PATH.
  testsupport::ScopedEnv pathEnv{"PATH", bin.string() + ":" + std::getenv("PATH")};
  FakeSaveDialog dialog;
  std::unique_ptr<TMainPrefManager> prefs;
};

TEST_F(LogExport, NoPhoneWritesHeaderThenProcessesNetstatMapiAndLog) {
  TMainLogManager::i("uTest", "Ger\xc3\xa4t verbunden \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac");
  TMainLogManager::d("uTest", "second line");

  const TExportResult r = run();
  // The streamed error shows why the export failed if the outcome is not Written.
  ASSERT_EQ(r.outcome, TExportResult::Written) << r.error;
  EXPECT_EQ(r.fileName, dialog.chosen);
  const std::string file = readFile(dialog.chosen);

  // VirtualClock starts at 2023-11-14 22:13:20 UTC; no byte-order mark.
  const std::string header = "time: 2023-11-14 22:13:20\r\n"
                             "os: " + TGlobalUtils::getWinVerAsString() + "\r\n"
                             "version: " + TGlobalUtils::getBuildInfoAsString() + "\r\n"
                             "path: " + fs::read_symlink("/proc/self/exe").string() + "\r\n"
                             "outlook version: 15\r\n"
                             "outlook version ex: 15.0\r\n"
                             "outlook bitness: 1\r\n"
                             "outlook mode: 0\r\n"
                             "outlook mapidll: " + mapi::Environment::standardOutlook().mapiDll + "\r\n" +
                             SEP + "\r\n"
                             "[PROCESSES]\r\n";
  EXPECT_EQ(file.substr(0, header.size()), header);
  // No phone was given, so neither phone section may appear.
  EXPECT_EQ(file.find("[DEVICE]"), std::string::npos);
  EXPECT_EQ(file.find("[PREF]"), std::string::npos);

  // The processes section lists each entry as an executable path with its pid in parentheses; the
  // test process itself must be among them.
  const std::string self = fs::read_symlink("/proc/self/exe").string() + " (" + std::to_string(getpid()) + ")\r\n";
  EXPECT_NE(section(file, "[PROCESSES]").find(self), std::string::npos);
  // The script's LF line ending is kept as written, not turned into CRLF.
  EXPECT_EQ(section(file, "[NETSTAT]"), "fake netstat -ano\n");
  EXPECT_EQ(section(file, "[MAPI]"), "MAPI REPORT\r\nline 2");

  // The sections in order, the log last and whole, in UTF-8.
  const size_t processes = file.find("[PROCESSES]"), netstat = file.find("[NETSTAT]"), mapi = file.find("[MAPI]"),
               logAt = file.find("\r\n[LOG]\r\n");
  EXPECT_LT(processes, netstat);
  EXPECT_LT(netstat, mapi);
  EXPECT_LT(mapi, logAt);
  // The log section is the last one: separator, header, the whole verbose log text and one final
  // CRLF.
  const std::string tail = "\r\n" + SEP + "\r\n[LOG]\r\n" + log.genLogStr(llVerbose) + "\r\n";
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_NE(file.find("Info [uTest] Ger\xc3\xa4t verbunden \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac\r\n"),
            std::string::npos);
}

TEST_F(LogExport, OutlookLinesGiveTheRecordsOrdinals) {
  struct Case {
    int bitness;
    const char* mode;
    std::string lines;
  } cases[] = {
      {32, "IMO", "outlook version: 14\r\noutlook version ex: 14.0\r\noutlook bitness: 0\r\noutlook mode: 1\r\n"
                  "outlook mapidll: /opt/mapi32.so\r\n"},
      {64, "CW", "outlook version: 14\r\noutlook version ex: 14.0\r\noutlook bitness: 1\r\noutlook mode: 2\r\n"
                 "outlook mapidll: /opt/mapi32.so\r\n"},
      {32, "ClickToRun", "outlook version: 14\r\noutlook version ex: 14.0\r\noutlook bitness: 0\r\n"
                         "outlook mode: 3\r\noutlook mapidll: /opt/mapi32.so\r\n"},
      {0, "", "outlook version: 0\r\noutlook version ex: \r\noutlook bitness: 0\r\noutlook mode: 0\r\n"
              "outlook mapidll: \r\n"},  // none installed
  };
  // Each case rewrites the Outlook record the export reads. Bitness 32 becomes 0 and 64 becomes 1;
  // modes IMO, CW and ClickToRun become 1, 2 and 3. With the record removed, every number is 0 and
  // every text is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.bitness == 0) {
      fs::remove(iso.mapiRoot() / "outlook.json");
    } else {
      mapi::OutlookInfo info = mapi::Environment::standardOutlook();
      info.version = "OL2010";
      info.versionNumber = 14;
      info.versionNumberEx = "14.0";
      info.bitness = c.bitness;
      info.mode = c.mode;
      info.mapiDll = "/opt/mapi32.so";
      mapi::Environment(iso.mapiRoot()).writeOutlookInfo(info);
    }
    ASSERT_EQ(run().outcome, TExportResult::Written);
    // The Outlook lines must sit directly before the separator that closes the header.
    EXPECT_NE(readFile(dialog.chosen).find("\r\n" + c.lines + SEP + "\r\n"), std::string::npos);
  }
}

TEST_F(LogExport, ConnectedPhoneAddsDeviceAndPrefSections) {
  struct Case {
    std::string deviceId, pref;
  } cases[] = {
      {"SERIAL_A", PHONE_PREF},
      {"SERIAL_B", "{}"},
      {"SERIAL_NONE", ""},  // no saved preferences: an empty line
  };
  // Device ids resolve against the pref.dat written in SetUp: SERIAL_A has PHONE_PREF, SERIAL_B an
  // empty object, and SERIAL_NONE no entry at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceId);
    ASSERT_EQ(run(TExportPhone{PHONE_JSON, c.deviceId}).outcome, TExportResult::Written);
    const std::string file = readFile(dialog.chosen);
    // The phone JSON is copied as given, its own LF breaks included. The [DEVICE] and [PREF]
    // sections come between the header and [PROCESSES].
    const std::string expected = SEP + "\r\n[DEVICE]\r\n" + PHONE_JSON + "\r\n" + SEP + "\r\n[PREF]\r\n" + c.pref +
                                 "\r\n" + SEP + "\r\n[PROCESSES]\r\n";
    EXPECT_NE(file.find(expected), std::string::npos) << file.substr(0, 800);
  }
}

TEST_F(LogExport, FailingSourcesLeaveTheirMarkAndTheExportGoesOn) {
  // A netstat that exits with status 1 and prints nothing.
  writeNetstat("#!/bin/sh\nexit 1\n");
  // The phone source and the MAPI source both throw, and the export must still write the file.
  const TExportResult r = log.exportLog(
      dialog, []() -> std::optional<TExportPhone> { throw std::runtime_error("phone gone"); }, *prefs,
      []() -> std::string { throw std::runtime_error("MAPI logon failed"); });
  ASSERT_EQ(r.outcome, TExportResult::Written) << r.error;
  const std::string file = readFile(dialog.chosen);
  EXPECT_NE(file.find(SEP + "\r\n[PROCESSES]\r\n"), std::string::npos);
  // A throwing phone source is treated like no phone, so there is no device section.
  EXPECT_EQ(file.find("[DEVICE]"), std::string::npos);
  EXPECT_EQ(section(file, "[NETSTAT]"), "");
  // The MAPI section carries the exception text after an "exception: " prefix.
  EXPECT_EQ(section(file, "[MAPI]"), "exception: MAPI logon failed");
  EXPECT_NE(file.find("\r\n[LOG]\r\n"), std::string::npos);
}

TEST_F(LogExport, LogThatDroppedLinesSaysHowMany) {
  // A log capped at 1000 bytes, using the fixture's clock.
  TMainLogManager small(clock, 1000);
  for (int i = 0; i < 30; ++i)
    small.OnMessageLogAppend(jsonWrite(TJson{{"tag", "uT"}, {"msg", std::to_string(100 + i) + std::string(97, '.')}}));
  ASSERT_EQ(small.exportLog(dialog, [] { return std::optional<TExportPhone>(); }, *prefs,
                            [] { return std::string("MAPI"); }).outcome,
            TExportResult::Written);
  const std::string file = readFile(dialog.chosen);
  EXPECT_NE(file.find("\r\n[LOG]\r\n(24 older lines were dropped: the log keeps its newest 1000 bytes)\r\n" +
                      small.genLogStr(llVerbose)),
            std::string::npos);
}

TEST_F(LogExport, DialogOffersTheDatedNameOnTheDesktopAndCancelWritesNothing) {
  // 2015-03-03 23:30 UTC.
  VirtualClock march(Clock::Wall::time_point(std::chrono::seconds(1425425400)));
  // exporter has its own clock, so the dated file name comes from march, while the static i call
  // still logs to the fixture's log.
  TMainLogManager exporter(march);
  TMainLogManager::i("uTest", "kept");
  const size_t before = log.entries().size();

  // The first dialog is answered with a cancel.
  dialog.answers = {FakeSaveDialog::Cancel};
  const TExportResult r = exporter.exportLog(dialog, [] { return std::optional<TExportPhone>(); }, *prefs,
                                             [] { return std::string(); });
  EXPECT_EQ(r.outcome, TExportResult::Cancelled);
  ASSERT_EQ(dialog.requests.size(), 1u);
  const TSaveDialogRequest& q = dialog.requests[0];
  EXPECT_EQ(q.fileName, "Tarvio_Sync_20150303.log");
  EXPECT_EQ(q.title, "Export log file");
  EXPECT_EQ(q.defaultExt, "log");
  EXPECT_EQ(q.filter, "Log files (*.log)|*.log");
  // The suggested folder is the Desktop under HOME, with a trailing slash.
  EXPECT_EQ(q.initialDir, (home / "Desktop").string() + "/");
  EXPECT_FALSE(fs::exists(dialog.chosen));
  // A cancel adds no log entry.
  EXPECT_EQ(log.entries().size(), before);

  // An empty name counts as a cancel.
  dialog.chosen.clear();
  // With chosen empty, the dialog returns true with an empty name, and the export still reports
  // Cancelled.
  EXPECT_EQ(run().outcome, TExportResult::Cancelled);
}

TEST_F(LogExport, DialogThatCannotBeShownIsTriedOnceMoreFromHome) {
  // The first execute throws and the next one chooses.
  dialog.answers = {FakeSaveDialog::Fail};
  EXPECT_EQ(run().outcome, TExportResult::Written);
  ASSERT_EQ(dialog.requests.size(), 2u);
  // The retry opens in HOME itself and keeps the suggested name.
  EXPECT_EQ(dialog.requests[1].initialDir, home.string() + "/");
  EXPECT_EQ(dialog.requests[1].fileName, dialog.requests[0].fileName);

  dialog.requests.clear();
  // Both attempts throw, no third is made, and the exception message becomes the error.
  dialog.answers = {FakeSaveDialog::Fail, FakeSaveDialog::Fail};
  // Removes the file from the first run, so the check below shows this run wrote nothing.
  fs::remove(dialog.chosen);
  const TExportResult r = run();
  EXPECT_EQ(r.outcome, TExportResult::Failed);
  EXPECT_EQ(r.error, "cannot show the dialog");
  EXPECT_EQ(dialog.requests.size(), 2u);
  EXPECT_FALSE(fs::exists(dialog.chosen));
}

TEST_F(LogExport, FailedWriteIsReportedNeverASilentSuccess) {
  testsupport::writeFile(out / "file", "x");
  fs::create_directory(out / "folder.log");
  // Three paths that cannot be opened for writing: one under a regular file, one that is a
  // directory, and one in a folder that does not exist.
  for (const fs::path& target : {out / "file" / "x.log", out / "folder.log", out / "missing" / "x.log"}) {
    SCOPED_TRACE(target.string());
    dialog.chosen = target.string();
    // Counting lines tagged uMainLogManager before the run shows that the failure adds exactly
    // one.
    const size_t before = linesOf("uMainLogManager").size();
    const TExportResult r = run();
    EXPECT_EQ(r.outcome, TExportResult::Failed);
    // fileName holds the chosen path even when writing fails.
    EXPECT_EQ(r.fileName, target.string());
    EXPECT_NE(r.error.find("cannot open the file"), std::string::npos) << r.error;
    const auto lines = linesOf("uMainLogManager");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().msg, "exportLog EXCEPTION: " + r.error);
  }
}

}  // namespace
