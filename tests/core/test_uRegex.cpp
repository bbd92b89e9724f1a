/*
 * Checks TRegex compiling patterns with option flags and matching them against byte strings. It
 * covers single matches through matches and through match with TRegexMatch groups, all matches
 * through matchAll, and TRegexError for a bad pattern. The cases cover line ends (CRLF and bare
 * CR), UTF-8 and invalid UTF-8 subjects, empty matches, and one compiled pattern copied into
 * several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/uRegex.h"

namespace {

// One row per case; notEmpty is passed to matches as its second argument and rejects a zero-length
// match.
struct RegexCase {
  const char* name;
  const char* pattern;
  unsigned options;
  std::string subject;
  bool notEmpty;
  bool expected;
};

TEST(Regex, OptionsAndNewlines) {
  const std::vector<RegexCase> cases = {
      {"case-sensitive by default", "adb", roNone, "ADB", false, false},
      {"caseless", "adb", roCaseless, "ADB", false, true},
      {"dot stops at a line end", "a.b", roNone, "a\nb", false, false},
      {"dotall crosses line ends", "a.b", roDotAll, "a\nb", false, true},
      {"^ without multiline is the start only", "^b$", roNone, "a\r\nb\r\nc", false, false},
      {"multiline with CRLF", "^b$", roMultiline, "a\r\nb\r\nc", false, true},
      {"multiline with bare CR", "^b$", roMultiline, "a\rb\rc", false, true},
      {"$ before a final CRLF", "device$", roNone, "x\tdevice\r\n", false, true},
      {"empty match allowed", "z*", roNone, "abc", false, true},
      {"not-empty rejects it", "z*", roNone, "abc", true, false},
      {"invalid UTF-8 in subject", "abc", roNone, std::string("\xff\xfe" "abc"), false, true},
      {"UTF-8 is one character", "^.$", roNone, "\xc3\xa9", false, true},
  };
  for (const RegexCase& c : cases) {
    TRegex re(c.pattern, c.options);
    EXPECT_EQ(re.matches(c.subject, c.notEmpty), c.expected) << c.name;
  }
}

TEST(Regex, GroupsAndSuccessiveMatches) {
  // The heading and the trailing blank line do not end in one of the listed states, so only two of
  // the listing's lines match.
  TRegex re("^(.*?)\t(offline|device|unauthorized)$", roMultiline);
  const std::string listing = "List of devices attached\r\nR58M1\tdevice\r\nemulator-5554\tunauthorized\r\n\r\n";
  auto all = re.matchAll(listing);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(1), "R58M1");
  EXPECT_EQ(all[0].group(2), "device");
  EXPECT_EQ(all[1].group(1), "emulator-5554");
  EXPECT_EQ(all[1].group(2), "unauthorized");

  TRegex optional("a(x)?(b)");
  TRegexMatch m;
  ASSERT_TRUE(optional.match("zab", m));
  // The optional group took no part in the match, so set reports false and group gives an empty
  // string, as it does for a group number past the pattern's groups.
  EXPECT_FALSE(m.set(1));
  EXPECT_EQ(m.group(1), "");
  EXPECT_EQ(m.group(2), "b");
  EXPECT_EQ(m.group(9), "");
  // start is the byte offset of the match: 'a' sits at offset 1 in "zab".
  EXPECT_EQ(m.start, 1u);

  // Empty matches advance one character, never loop, never split UTF-8.
  EXPECT_EQ(TRegex("x*").matchAll("a\xc3\xa9").size(), 3u);
}

TEST(Regex, BadPatternThrowsWithCode) {
  try {
    TRegex re("(unclosed");
    FAIL() << "no exception";
  } catch (const TRegexError& e) {
    // The code is nonzero and the message names the failing pattern.
    EXPECT_NE(e.code(), 0);
    EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
  }
}

TEST(Regex, SharedPatternAcrossThreads) {
  const TRegex re(R"(VID_(....)&PID_(....))", roCaseless);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([re, &hits] {
      for (int i = 0; i < 500; ++i) {
        TRegexMatch m;
        if (re.match("USB\\VID_04E8&PID_6860\\x", m) && m.group(2) == "6860") ++hits;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(hits.load(), 2000);
}

}  // namespace
