// The debug bridge output readers, fed with outputs as the tool prints them.

#include <gtest/gtest.h>

#include <atomic>

#include "phone/uAdbParser.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Runs `parseDevices` and copies its result, whether the header line was found, through the
// optional pointer. It then flattens the parsed rows into serial/state pairs so that one
// `EXPECT_EQ` compares a whole listing.
Rows rowsOf(const std::string& text, bool* header = nullptr) {
  std::vector<TAdbListedDevice> parsed;
  bool h = TAdbParser::parseDevices(text, parsed);
  if (header) *header = h;
  Rows out;
  for (const auto& r : parsed) out.emplace_back(r.serial, r.state);
  return out;
}

TEST(AdbParser, DeviceListings) {
  // Text that can stand where the state word belongs. The case that uses it shows such a row is
  // dropped, while the phone listed after it is still read.
  const std::string noPerm =
      "no permissions (user in plugdev group; are your udev rules wrong?); see "
      "[http://developer.android.com/tools/device.html]";
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  // Each case names the rows that must survive. Rows whose state word is unknown ("host"), whose
  // serial is blank, or whose state word is followed by more text are dropped. Daemon notices
  // before the header are skipped. LF, CR LF, bare CR, form feed, NEL and LS all end a row.
  const std::vector<Case> cases = {
      {"one phone, LF", "List of devices attached\nR58M12345\tdevice\n\n", {{"R58M12345", "device"}}},
      {"one phone, CR LF", "List of devices attached\r\nR58M12345\tdevice\r\n\r\n", {{"R58M12345", "device"}}},
      {"no final line end", "List of devices attached\nR58M12345\tdevice", {{"R58M12345", "device"}}},
      {"mixed states and an emulator, CR LF",
       "List of devices attached\r\nA1\tunauthorized\r\nB2\toffline\r\nemulator-5554\tdevice\r\nC3\tdevice\r\n"
       "D4\tbootloader\r\nE5\trecovery\r\nF6\tsideload\r\n\r\n",
       {{"A1", "unauthorized"},
        {"B2", "offline"},
        {"emulator-5554", "device"},
        {"C3", "device"},
        {"D4", "bootloader"},
        {"E5", "recovery"},
        {"F6", "sideload"}}},
      {"no-permissions row before a phone",
       "List of devices attached\nNP1\t" + noPerm + "\nR58M1\tdevice\n\n",
       {{"R58M1", "device"}}},
      {"sideload row before a phone",
       "List of devices attached\nS1\tsideload\nR58M1\tdevice\n",
       {{"S1", "sideload"}, {"R58M1", "device"}}},
      {"unknown word before a phone", "List of devices attached\nH1\thost\nR58M1\tdevice\n", {{"R58M1", "device"}}},
      {"daemon lines first",
       "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
       "List of devices attached\nR58M1\tdevice\n\n",
       {{"R58M1", "device"}}},
      {"blanks after the state", "List of devices attached\nR58M1\tdevice  \r\n", {{"R58M1", "device"}}},
      {"header only", "List of devices attached\n\n", {}},
      {"state word not at the line end", "List of devices attached\nR58M1\tdevice usb:1-1 product:x\n", {}},
      {"blank serial", "List of devices attached\n \tdevice\nR58M1\tdevice\n", {{"R58M1", "device"}}},
      {"bare CR line ends",
       "List of devices attached\rA1\tdevice\rB2\toffline\r",
       {{"A1", "device"}, {"B2", "offline"}}},
      {"other line ends: FF, NEL, LS",
       "List of devices attached\nA1\tdevice\fB2\tdevice\xC2\x85"
       "C3\tdevice\xE2\x80\xA8",
       {{"A1", "device"}, {"B2", "device"}, {"C3", "device"}}},
  };
  // Every case here contains the header, so the header flag must be true. `countDevices` must
  // agree with the number of rows `parseDevices` kept for the same text.
  for (const auto& c : cases) {
    bool header = false;
    EXPECT_EQ(rowsOf(c.text, &header), c.rows) << c.name;
    EXPECT_TRUE(header) << c.name;
    EXPECT_EQ(TAdbParser::countDevices(c.text), static_cast<int>(c.rows.size())) << c.name;
  }
}

// A listing as long as a command's captured output may be: every row read,
// however many (the rows are matched line by line, not over the whole rest).
TEST(AdbParser, ListingAtTheCaptureLimitIsReadWhole) {
  // Rows are appended until the text reaches 8u << 20 = 8388608 bytes. `n` counts them, so the
  // expected row count follows from the serial lengths rather than a fixed number.
  std::string text = "List of devices attached\r\n";
  int n = 0;
  while (text.size() < (8u << 20)) text += "SERIAL" + std::to_string(n++) + "\tdevice\r\n";
  std::vector<TAdbListedDevice> rows;
  ASSERT_TRUE(TAdbParser::parseDevices(text, rows));
  // Checking both the count and the last serial shows that no row near the end of the long text is
  // lost or cut.
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  EXPECT_EQ(rows.back().serial, "SERIAL" + std::to_string(n - 1));
  EXPECT_EQ(rows.back().state, "device");
}

TEST(AdbParser, StopEndsTheParseWithoutRows) {
  std::string text = "List of devices attached\n";
  for (int i = 0; i < 1000; ++i) text += "R" + std::to_string(i) + "\tdevice\n";
  // The stop flag is already set before either call. `parseDevices` returns false and clears the
  // vector, even though it held a row from before. `countDevices` gives 0, and with the flag
  // cleared the same text counts all 1000 rows.
  std::atomic<bool> stop{true};
  // The vector starts with one stale row so the test can show that a stopped parse empties it
  // rather than leaving old rows.
  std::vector<TAdbListedDevice> rows{{"old", "device"}};
  EXPECT_FALSE(TAdbParser::parseDevices(text, rows, &stop));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(TAdbParser::countDevices(text, &stop), 0);
  stop = false;
  EXPECT_EQ(TAdbParser::countDevices(text, &stop), 1000);
}

TEST(AdbParser, TextWithoutHeaderIsNoListing) {
  // Empty text, an error line, and a well-formed row with no header line before it all give no
  // rows, a false header flag and a count of 0.
  for (const char* text : {"", "error: protocol fault (couldn't read status): Connection reset by peer\n",
                           "R58M1\tdevice\n"}) {
    bool header = true;
    EXPECT_EQ(rowsOf(text, &header), Rows{}) << text;
    EXPECT_FALSE(header) << text;
    EXPECT_EQ(TAdbParser::countDevices(text), 0);
  }
}

TEST(AdbParser, ErrorOutputIsNotAnAnswer) {
  struct Case {
    std::string output;
    int exitCode;
    bool error;
  };
  // An "error:" line marks the output as an error even with exit code 0, including when it follows
  // daemon notices. A nonzero exit code marks plain text such as "samsung" as an error as well.
  // Exit 0 with plain text, a blank line or install output is not an error.
  const std::vector<Case> cases = {
      {"error: more than one device/emulator\n", 0, true},
      {"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n", 1, true},
      {"adb: error: cannot bind listener: Address already in use\n", 1, true},
      {"* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n"
       "error: no devices/emulators found\r\n",
       0, true},
      {"samsung\n", 1, true},
      {"samsung\n", 0, false},
      {"\n", 0, false},
      {"Performing Streamed Install\nSuccess\n", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TAdbParser::isErrorOutput(c.output, c.exitCode), c.error) << c.output;
}

TEST(AdbParser, PropertyValues) {
  // `propertyValue` trims surrounding blanks and CR LF. Daemon notice lines before the value are
  // skipped. A blank line yields an empty string.
  EXPECT_EQ(TAdbParser::propertyValue("29\n"), "29");
  EXPECT_EQ(TAdbParser::propertyValue("  SM-G960F \r\n"), "SM-G960F");
  EXPECT_EQ(TAdbParser::propertyValue("* daemon not running; starting now at tcp:5037\n"
                                      "* daemon started successfully\nsamsung\n"),
            "samsung");
  EXPECT_EQ(TAdbParser::propertyValue("\r\n"), "");
  // `parseDecimal` accepts surrounding blanks. It returns 0 for empty text, letters, trailing
  // letters, hex notation, a value above the int range ("99999999999" exceeds 2147483647) and any
  // doubled or lone sign.
  EXPECT_EQ(TAdbParser::parseDecimal("29"), 29);
  EXPECT_EQ(TAdbParser::parseDecimal(" 30 "), 30);
  for (const char* bad : {"", "abc", "29a", "0x1d", "99999999999", "+-1", "-+1", "++1", "+"}) EXPECT_EQ(TAdbParser::parseDecimal(bad), 0) << bad;
}

TEST(AdbParser, PackageMustBeListedUnderItsExactName) {
  const std::string pkg = "com.tarviosync.connector";
  // A line must read exactly "package:" followed by the name. A longer name with the same prefix
  // does not match, the dots are literal rather than wildcards, and a last line without a line end
  // still counts.
  EXPECT_TRUE(TAdbParser::packageListed("package:com.tarviosync.connector\n", pkg));
  EXPECT_TRUE(TAdbParser::packageListed("package:com.tarviosync.connector.extra\r\npackage:com.tarviosync.connector\r\n", pkg));
  EXPECT_TRUE(TAdbParser::packageListed("package:com.tarviosync.connector", pkg));
  EXPECT_FALSE(TAdbParser::packageListed("package:com.tarviosync.connector.extra\n", pkg));
  EXPECT_FALSE(TAdbParser::packageListed("package:comXtarviosyncXconnector\n", pkg));
  EXPECT_FALSE(TAdbParser::packageListed("error: device offline\n", pkg));
  EXPECT_FALSE(TAdbParser::packageListed("", pkg));
  // An empty name never matches, even against a bare "package:" line. Names that are not valid
  // UTF-8 (a stray 0xFF byte, or a lead byte with no continuation byte) are never reported as
  // listed.
  EXPECT_FALSE(TAdbParser::packageListed("package:\n", ""));
  EXPECT_FALSE(TAdbParser::packageListed("package:com.x\xff\n", "com.x\xff"));  // not UTF-8
  EXPECT_FALSE(TAdbParser::packageListed("package:com.x\xc3\n", "com.x\xc3"));
}

TEST(AdbParser, InstallResult) {
  // Only output that carries the "Success" line counts as installed. A failure message and empty
  // output do not.
  EXPECT_TRUE(TAdbParser::installSucceeded("Performing Streamed Install\r\nSuccess\r\n"));
  EXPECT_FALSE(TAdbParser::installSucceeded(
      "Performing Streamed Install\nadb: failed to install /x/task.apk: Failure [INSTALL_FAILED_OLDER_SDK]\n"));
  EXPECT_FALSE(TAdbParser::installSucceeded(""));
}

}  // namespace
