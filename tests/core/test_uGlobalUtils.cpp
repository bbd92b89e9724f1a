/*
 * Tests TGlobalUtils helpers: MD5 digests as uppercase hex, quoting text under a byte limit, XDG
 * folder lookup, conversion between day-count dates and Unix milliseconds, an ISO 8601 reader,
 * version formatting, OS version text, and a message box routed through an installable
 * IMessageDialog. Tests that depend on the environment set HOME, XDG variables and TZ through
 * ScopedEnv objects that restore them at scope end, so each case sees only what it sets. Expected
 * instants come from the utc helper built on WallTime civil fields, which keeps them independent
 * of the local zone.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/uGlobalUtils.h"
#include "base/WallTime.h"
#include "support/TestSupport.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(GlobalUtilsMD5, KnownDigestsInUpperCaseOverUtf8) {
  struct Case {
    const char* in;
    const char* md5;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
      {"M\xC3\xBCller", "E35BC0A78F1C870124DFC1BBBD23721F"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "4DBED2E657457884E67137D3514119B3"},
      {"Zo\xC3\xAB \xF0\x9F\x98\x80", "4900CD0A40A112B5560463088A90A541"},
      // Around and past one 64-byte block.
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGlobalUtils::hashMD5(c.in), c.md5) << c.in;
    // Hashed in pieces (cut inside a UTF-8 sequence too, with empty pieces) it is the same digest.
    const std::string_view in(c.in);
    // Every split point from 0 to the full size must give the same digest, including cuts inside
    // multi-byte sequences and empty pieces. This shows the list overload hashes the bytes as one
    // stream.
    for (size_t cut = 0; cut <= in.size(); ++cut)
      EXPECT_EQ(TGlobalUtils::hashMD5({in.substr(0, cut), "", in.substr(cut)}), c.md5) << c.in << " cut at " << cut;
  }
}

// quoteText keeps at most limit bytes, backs off to a character boundary, and appends " ... [N
// bytes in all]" with the full size. Text within the limit comes back unchanged.
TEST(GlobalUtilsQuote, LongTextsAreCutAtACharacterWithTheirSize) {
  const struct {
    std::string text;
    size_t limit;
    std::string quoted;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc ... [4 bytes in all]"},
      {"", 0, ""},
      // Never half a character: \xC3\xA9 is e-acute, \xF0\x9F\x98\x80 an emoji.
      {"a\xC3\xA9", 2, "a ... [3 bytes in all]"},
      {"a\xF0\x9F\x98\x80" "b", 4, "a ... [6 bytes in all]"},
      {"a\xF0\x9F\x98\x80" "b", 5, "a\xF0\x9F\x98\x80 ... [6 bytes in all]"},
  };
  // For "a" followed by a 4-byte emoji and "b", limit 4 would end inside the emoji (it ends at
  // byte 5), so only "a" is kept; with limit 5 the emoji fits.
  for (const auto& c : cases) EXPECT_EQ(TGlobalUtils::quoteText(c.text, c.limit), c.quoted) << c.text;
  // The default limit is 4096: the result is 4096 x's plus the suffix.
  EXPECT_EQ(TGlobalUtils::quoteText(std::string(5000, 'x')).size(), 4096 + std::string(" ... [5000 bytes in all]").size());
}

// The data folder is XDG_DATA_HOME with the application folder appended and exactly one slash
// between. An empty or relative value falls back to $HOME/.local/share.
TEST(GlobalUtilsFolders, DataFolderFollowsXdgDataHome) {
  TempDir home;
  ScopedEnv h("HOME", home.str());
  {
    ScopedEnv x("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(TGlobalUtils::getPathLocalAppdata(), "/srv/data/Tarvio-Sync/");
  }
  {
    ScopedEnv x("XDG_DATA_HOME", "/srv/data/");
    EXPECT_EQ(TGlobalUtils::getPathLocalAppdata(), "/srv/data/Tarvio-Sync/");
  }
  for (const char* unsetOrRelative : {"", "relative/dir"}) {
    ScopedEnv x("XDG_DATA_HOME", std::string(unsetOrRelative));
    EXPECT_EQ(TGlobalUtils::getPathLocalAppdata(), home.str() + "/.local/share/Tarvio-Sync/");
  }
  // nullopt unsets the variable, which is a different case from the empty string set above.
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(TGlobalUtils::getPathLocalAppdata(), home.str() + "/.local/share/Tarvio-Sync/");
  // Asking never creates the folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

// Without user-dirs.dirs the desktop is $HOME/Desktop/. With the file, XDG_DESKTOP_DIR is read,
// $HOME is expanded, and comment lines and other keys are skipped.
TEST(GlobalUtilsFolders, DesktopFromUserDirsOrDefault) {
  TempDir home;
  ScopedEnv h("HOME", home.str());
  ScopedEnv c("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(TGlobalUtils::getPathDesktop(), home.str() + "/Desktop/");

  testsupport::writeFile(home.path() / "cfg" / "user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(TGlobalUtils::getPathDesktop(), home.str() + "/Schreibtisch/");

  testsupport::writeFile(home.path() / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/mnt/desk\"\n");
  EXPECT_EQ(TGlobalUtils::getPathDesktop(), "/mnt/desk/");
}

TEST(GlobalUtilsFolders, WorkingPathIsTheExecutablesFolder) {
  std::string wp = TGlobalUtils::getWorkingPath();
  ASSERT_FALSE(wp.empty());
  // With the trailing slash, parent_path removes only that slash and yields the folder itself,
  // which must match the running executable's folder.
  EXPECT_EQ(wp.back(), '/');
  EXPECT_EQ(std::filesystem::path(wp).parent_path(),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

// --- Dates ---

namespace {
// Builds expected values from civil UTC fields, including milliseconds.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return mapi::WallTime::fromCivil(y, mo, d, h, mi, s, ms).unixMs();
}
constexpr double kMsDay = 86400000.0;
}  // namespace

// A day count holds days since 1899-12-30, with the fraction as time of day. 25569 is 1970-01-01,
// so 25569.5 is noon, 43200000 ms.
TEST(GlobalUtilsDates, DayCountToUnixMsAndBack) {
  struct Case {
    double dt;
    int64_t ms;
  } cases[] = {
      {25569.0, 0},
      {25569.5, 43200000},
      {25568.0, -86400000},                       // 1969-12-31 00:00
      {25568.75, -21600000},                      // 1969-12-31 18:00
      {45422.4375, utc(2024, 5, 10, 10, 30)},     // 2024-05-10 10:30
      {0.0, -25569LL * 86400000},                 // 1899-12-30
      {-1.25, (-25569LL - 1) * 86400000 + 21600000},  // 1899-12-29 06:00: the fraction is the time of day
  };
  // Below zero the count is not linear. In -1.25 the integer part picks the day and .25 still adds
  // six hours, giving 1899-12-29 06:00 rather than 1899-12-28 18:00.
  for (const auto& c : cases) {
    EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(c.dt), c.ms) << c.dt;
    EXPECT_DOUBLE_EQ(TGlobalUtils::UnixMsToDateTime_UTC(c.ms), c.dt) << c.ms;
  }
}

TEST(GlobalUtilsDates, RoundsToTheNearestMillisecond) {
  EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(25569.0 + 1.4 / kMsDay), 1);
  EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(25569.0 + 1.6 / kMsDay), 2);
  // Rounding applies to the time of day, so 0.6 ms after a pre-1970 midnight becomes +1 ms, not 0.
  EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(25568.0 + 0.6 / kMsDay), -86400000 + 1);
  // Every millisecond survives the trip through a day count.
  for (int64_t ms : {int64_t{1}, int64_t{-1}, int64_t{999}, utc(2038, 1, 19, 3, 14, 7, 999), utc(1601, 1, 1, 0, 0, 0, 1),
                     utc(9999, 12, 31, 23, 59, 59, 999), utc(1900, 3, 1, 12, 0, 0, 5)}) {
    // The double day count is precise enough to carry each millisecond from 1601 to 9999 both
    // ways.
    EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(TGlobalUtils::UnixMsToDateTime_UTC(ms)), ms) << ms;
  }
  // NaN yields 0 instead of an undefined conversion.
  EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(std::nan("")), 0);
}

class GlobalUtilsIso : public ::testing::Test {
 protected:
  // Central European time: +1 in winter, +2 in summer.
  void SetUp() override { tzset(); }
  // The member ScopedEnv is reset before tzset, so the C library rereads the restored TZ rather
  // than the test value.
  void TearDown() override {
    tz_.reset();
    tzset();
  }
  // Constructed with the fixture, before SetUp, so the tzset in SetUp applies this rule.
  std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
};

TEST_F(GlobalUtilsIso, ReadsTheListedForms) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"20240510T103000Z", utc(2024, 5, 10, 10, 30)},
      {"19700101T000000Z", 0},
      {"2024-05-10T10:30:00Z", utc(2024, 5, 10, 10, 30)},
      {"2024-05-10T10:30:00.123Z", utc(2024, 5, 10, 10, 30, 0, 123)},
      {"2024-05-10T10:30:00.1235Z", utc(2024, 5, 10, 10, 30, 0, 124)},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-05-10T10:30:00,5+02:00", utc(2024, 5, 10, 8, 30, 0, 500)},
      {"20240510T103000-0130", utc(2024, 5, 10, 12, 0)},
      {"2024-05-10T10:30+05", utc(2024, 5, 10, 5, 30)},
      {"2024-05-10T10.5Z", utc(2024, 5, 10, 10, 30)},
      {"2024-05-10T24:00:00Z", utc(2024, 5, 11)},
      {"2024-131T00:00Z", utc(2024, 5, 10)},  // ordinal day
      {"2024131T000000Z", utc(2024, 5, 10)},
      {"2024-W19-5T00:00:00Z", utc(2024, 5, 10)},  // week date
      {"2024W195T000000Z", utc(2024, 5, 10)},
      {"2009-W53-7T00:00Z", utc(2010, 1, 3)},
      {"2008-W01-1T00:00Z", utc(2007, 12, 31)},
      // Without a zone the time is local.
      {"2024-05-10T10:30:00", utc(2024, 5, 10, 8, 30)},
      {"2024-01-10T10:30:00", utc(2024, 1, 10, 9, 30)},
      {"2024-05-10", utc(2024, 5, 9, 22)},
      {"20240510", utc(2024, 5, 9, 22)},
      {"2024-05", utc(2024, 4, 30, 22)},
      {"2024", utc(2023, 12, 31, 23)},
  };
  // Traces: ".1235" rounds to 124 ms, "+02:00" subtracts two hours, "-0130" adds 1:30, and "10.5"
  // is a fractional hour. Zone-less times are local: May is +2, so 10:30 is 08:30 UTC. "2024"
  // alone is local midnight of January 1 (+1), i.e. 23:00 UTC the day before.
  for (const auto& c : cases) {
    // Preset so that a success that never writes dt would show up.
    double dt = -1;
    ASSERT_TRUE(TGlobalUtils::ISO8601ToDateTime_Special(c.text, dt)) << c.text;
    EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(dt), c.ms) << c.text;
  }
}

TEST_F(GlobalUtilsIso, RejectsWhatIsNotADate) {
  for (const char* text :
       {"", "abc", "24-05-10", "2024-5-10", "2024-", "2024-13-01", "2024-02-30", "2023-02-29", "2024-00-10",
        "2024-367", "2023-366", "2024-000", "2023-W53-1", "2024-W00-1", "2024-W10-8", "202405", "20240510T",
        "2024-05-10T25:00Z", "2024-05-10T10:60Z", "2024-05-10T10:30:60Z", "2024-05-10T24:00:01Z",
        "2024-05-10T10:30:00Zjunk", "2024-05-10 10:30:00", "2024-05-10T10:30:00+2", "2024-05-10T10:30:00+24:00",
        "2024-05-10T10:30:00.Z", " 2024-05-10"}) {
    double dt = 123.0;
    // A refused text must leave dt unchanged. Among the refusals: basic "202405", a space instead
    // of T, a one-digit offset, and text before or after the date.
    EXPECT_FALSE(TGlobalUtils::ISO8601ToDateTime_Special(text, dt)) << text;
    EXPECT_EQ(dt, 123.0) << text;
  }
}

// Texts at the edges of what the fields hold read or are refused cleanly
// (the sanitizers of the test build catch any overflow on the way).
TEST_F(GlobalUtilsIso, ExtremeTextsReadWithoutOverflow) {
  // 400 nines in the fraction round 45.999… up to 46 s.
  const std::string longFraction = "2024-05-10T12:30:45." + std::string(400, '9') + "Z";
  double dt = 0;
  ASSERT_TRUE(TGlobalUtils::ISO8601ToDateTime_Special(longFraction, dt));
  EXPECT_EQ(TGlobalUtils::DateTimeToUnixMs_UTC(dt), utc(2024, 5, 10, 12, 30, 46));
  // Four-digit years with the largest offsets, ±23:59, still read. Five-digit or signed years are
  // refused.
  ASSERT_TRUE(TGlobalUtils::ISO8601ToDateTime_Special("9999-12-31T24:00-23:59", dt));
  ASSERT_TRUE(TGlobalUtils::ISO8601ToDateTime_Special("0000-01-01T00:00+23:59", dt));
  for (const char* text : {"99999-01-01", "+12345-01-01", "-0001-01-01", "2024-05-10T12:30:45.99999999999999999999999999:00"}) {
    EXPECT_FALSE(TGlobalUtils::ISO8601ToDateTime_Special(text, dt)) << text;
  }
}

// --- Version, system, message box ---

TEST(GlobalUtilsVersion, TextAndIntegerFromTheFourParts) {
  uint16_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  // This build reports 1.1.1.1.
  TGlobalUtils::getBuildInfo(v1, v2, v3, v4);
  EXPECT_EQ(std::vector<int>({v1, v2, v3, v4}), std::vector<int>({1, 1, 1, 1}));
  EXPECT_EQ(TGlobalUtils::getBuildInfoAsString(), "1.111");
  EXPECT_EQ(TGlobalUtils::getBuildInfoAsInteger(), 1111);

  // The text is the first part, a dot, then the other parts' digits; the integer is all digits
  // joined, so 2,0,10,3 gives 20103.
  EXPECT_EQ(TGlobalUtils::buildInfoText(2, 0, 10, 3), "2.0103");
  EXPECT_EQ(TGlobalUtils::buildInfoInteger(2, 0, 10, 3), 20103);
  // Beyond 32 bits, and beyond 64 bits.
  EXPECT_EQ(TGlobalUtils::buildInfoInteger(9999, 9999, 9999, 9999), 9999999999999999LL);
  // Four 65535 parts would need 20 digits, beyond int64, so the result is clamped to INT64_MAX.
  EXPECT_EQ(TGlobalUtils::buildInfoInteger(65535, 65535, 65535, 65535), INT64_MAX);
}

TEST(GlobalUtilsSystem, VersionTextAndBitness) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const TOSVersionInfo v = TGlobalUtils::getWinVer();
  const std::string text = TGlobalUtils::getWinVerAsString();
  // Major.minor must be the prefix of the uname release, and the text must hold " - sysname
  // release" and end in " (64bit)".
  EXPECT_EQ(std::string(u.release).rfind(std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion), 0),
            0u);
  EXPECT_NE(text.find(" - " + std::string(u.sysname) + " " + u.release), std::string::npos);
  EXPECT_TRUE(TGlobalUtils::IsWin64());
  EXPECT_EQ(text.substr(text.size() - 8), " (64bit)");
}

namespace {
// Records each request and returns a preset answer in place of a real dialog.
class FakeDialog : public IMessageDialog {
 public:
  int showMessage(const TMessageDialogRequest& r) override {
    requests.push_back(r);
    return answer;
  }
  std::vector<TMessageDialogRequest> requests;
  int answer = mrOk;
};
}  // namespace

TEST(GlobalUtilsMessageBox, ShowsThroughTheInstalledDialog) {
  // With no dialog installed the call answers mrNone.
  EXPECT_EQ(TGlobalUtils::MyMessageDlg("Preferences", "Please set the preferences first.", {mbOK}, mbOK), mrNone);

  FakeDialog fake;
  TGlobalUtils::setMessageDialog(&fake);
  EXPECT_EQ(TGlobalUtils::MyMessageDlg("Preferences", "Please set the preferences first.", {mbOK}, mbOK), mrOk);
  fake.answer = mrNo;
  EXPECT_EQ(TGlobalUtils::MyMessageDlg("Question", "a\r\nb", {mbYes, mbNo}, mbCancel), mrNo);
  TGlobalUtils::setMessageDialog(nullptr);

  ASSERT_EQ(fake.requests.size(), 2u);
  // The caption gets four leading spaces; the font family and size are fixed.
  EXPECT_EQ(fake.requests[0].caption, "    Preferences");
  EXPECT_EQ(fake.requests[0].text, "Please set the preferences first.");
  EXPECT_EQ(fake.requests[0].buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(fake.requests[0].fontFamily, "Segoe UI Light");
  EXPECT_EQ(fake.requests[0].fontPointSize, 14);
  EXPECT_EQ(fake.requests[1].text, "a\r\nb");
  // A default that is not among the buttons falls back to the first of them.
  EXPECT_EQ(fake.requests[1].defaultButton, mbYes);
  EXPECT_EQ(modalResultOf(mbOK), mrOk);
  EXPECT_EQ(modalResultOf(mbYesToAll), mrYesToAll);
}
