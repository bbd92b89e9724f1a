#include <gtest/gtest.h>

#include "base/Utf.h"

using base::utf16ToUtf8;
using base::utf8ToUtf16;

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z";  // 1-, 2-, 3- and 4-byte forms
  EXPECT_EQ(utf8ToUtf16(text), u"a\u00e9\u4e2d\U0001F600z");
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
}

TEST(Utf, EachInvalidByteBecomesOneReplacementCharacter) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xc0\x80", u"\uFFFD\uFFFD"},               // overlong NUL
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},     // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"b\xe4\xb8", u"b\uFFFD\uFFFD"},             // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16ToUtf8(u"x\xD800y"), "x\xef\xbf\xbdy");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
}
