// The JSON checker against the parser it stands in for: the same texts are
// accepted and refused; the members and strings it finds are those the parser
// builds.

#include <gtest/gtest.h>

#include "base/JsonScan.h"
#include "base/uJson.h"

namespace {

// Each text goes to both jsonParse and jsonScan; no text has an expected result of its own, and
// the two must agree on acceptance and on whether the top value is an object.
TEST(JsonScan, AcceptsWhatTheParserAccepts) {
  const std::vector<std::string> texts = {
      // well formed
      "{}",
      "[]",
      "0",
      "-0",
      "1.5e-3",
      "-12E+2",
      "true",
      "false",
      "null",
      "\"\"",
      " \r\n\t{ } ",
      "\xEF\xBB\xBF{\"a\":1}",
      R"({"a":[1,{"b":[]},"x"],"c":{"d":null}})",
      R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]",
      // malformed
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "tru",
      "nul",
      "\"abc",
      "\"a\x01\"",
      R"("\x")",
      R"("\u12")",
      R"("\udc00")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\xFF\"",
      "{} {}",
      "[1]x",
      "\xEF\xBB{}",
      "[\"a\"]]",
      "{\"a\":1}}",
  };
  for (const std::string& text : texts) {
    TJson parsed;
    const bool parserAccepts = jsonParse(text, parsed);
    // Starts true, so a refused or non-object text must set it back to false.
    bool isObject = true;
    std::vector<TJsonRawMember> members;
    std::string error;
    EXPECT_EQ(jsonScan(text, isObject, members, &error), parserAccepts) << text << " / " << error;
    EXPECT_EQ(isObject, parserAccepts && parsed.is_object()) << text;
    if (!parserAccepts) {
      // rfind with a start position of 0 tests for a prefix: every refusal's error text begins
      // with "at byte ".
      EXPECT_EQ(error.rfind("at byte ", 0), 0u) << text;
    }
  }
}

TEST(JsonScan, MembersOfTheTopObjectAsTheyStand) {
  const std::string text = R"( { "tag" : "a\"b", "n":-1.5e2 ,"o":{"x":[1,2]},"s\u0074atus":"S","e":[] } )";
  bool isObject = false;
  std::vector<TJsonRawMember> members;
  ASSERT_TRUE(jsonScan(text, isObject, members));
  ASSERT_TRUE(isObject);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : members) got.emplace_back(m.key, m.value);
  // Members come in document order as raw slices, with quotes and escapes kept and surrounding
  // blanks dropped; a nested object comes back whole as one value.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"\"tag\"", R"("a\"b")"},
                                                                   {"\"n\"", "-1.5e2"},
                                                                   {"\"o\"", R"({"x":[1,2]})"},
                                                                   {R"("s\u0074atus")", R"("S")"},
                                                                   {"\"e\"", "[]"}}));
  // jsonRawStringEquals compares decoded contents, so the escaped key equals "status" but neither
  // a shorter nor a longer name.
  EXPECT_TRUE(jsonRawStringEquals(members[3].key, "status"));
  EXPECT_FALSE(jsonRawStringEquals(members[3].key, "statu"));
  EXPECT_FALSE(jsonRawStringEquals(members[3].key, "statuss"));
  // Only the top object's members: an array or a scalar has none.
  for (const char* other : {R"([{"a":1}])", "\"x\"", "3"}) {
    // The same members vector is reused, so an empty result also shows that jsonScan clears what
    // the previous call left.
    ASSERT_TRUE(jsonScan(other, isObject, members)) << other;
    EXPECT_FALSE(isObject);
    EXPECT_TRUE(members.empty());
  }
}

TEST(JsonScan, StringContentsAreThoseTheParserBuilds) {
  for (const std::string raw :
       {R"("")", R"("plain")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u007f\u0080\u07ff\u0800\uffff")",
        R"("\ud83d\ude00 and \uD800\uDC00")", "\"caf\xC3\xA9 \\u00e9\""}) {
    TJson parsed;
    ASSERT_TRUE(jsonParse(raw, parsed)) << raw;
    const std::string content = parsed.get<std::string>();
    // Lengths are counted in decoded bytes, not in raw characters.
    EXPECT_EQ(jsonRawStringLength(raw), content.size()) << raw;
    EXPECT_EQ(jsonRawStringHead(raw), content) << raw;
    // A head limited to 3 must equal the first 3 decoded bytes; for the empty string both are
    // empty.
    EXPECT_EQ(jsonRawStringHead(raw, 3), content.substr(0, 3)) << raw;
    EXPECT_TRUE(jsonRawStringEquals(raw, content)) << raw;
    // In place, from the middle of a larger buffer.
    std::string buffer = "{\"result\":" + raw + "}";
    // Offset 10 is the length of {"result":, so the raw string is decoded where it stands, and the
    // buffer must end up holding exactly the decoded content.
    jsonTakeRawString(buffer, 10, raw.size());
    EXPECT_EQ(buffer, content) << raw;
  }
}

}  // namespace
