#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/uJson.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonWriter, EscapesEveryClass) {
  const std::vector<EscapeCase> cases = {
      {"plain", "abc XYZ 09 ~", "\"abc XYZ 09 ~\""},
      {"two-char escapes", "\b\t\n\f\r\"\\/", "\"\\b\\t\\n\\f\\r\\\"\\\\\\/\""},
      {"other control", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"delete stays", "\x7f", "\"\x7f\""},
      {"latin-1", "\xc3\xa9", "\"\\u00e9\""},
      {"BMP", "\xe2\x82\xac", "\"\\u20ac\""},
      {"non-BMP", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
      {"invalid lead", "a\xff" "b", "\"a\\ufffdb\""},
      {"truncated sequence", "\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonWrite(TJson(c.input)), c.expected) << c.name;
  }
}

TEST(JsonWriter, CompactAndIndentedForms) {
  TJson v = {{"a", 1}, {"b", TJson::array({true, nullptr, 2.5})}, {"c", TJson::object()}, {"d", "x/y"}};
  EXPECT_EQ(jsonWrite(v), "{\"a\":1,\"b\":[true,null,2.5],\"c\":{},\"d\":\"x\\/y\"}");
  EXPECT_EQ(jsonWriteIndented(v),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    2.5\n  ],\n  \"c\": {},\n  \"d\": \"x\\/y\"\n}");
  EXPECT_EQ(jsonWrite(TJson(std::nan(""))), "null");
  EXPECT_EQ(jsonWrite(TJson::array({std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 0, -7})),
            "[-9223372036854775808,18446744073709551615,0,-7]");
}

TEST(JsonWriter, RoundTripThroughReaders) {
  const std::string text = "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ / \t";
  TJson v = {{"s", text}, {"n", -42}};
  TJson back;
  ASSERT_TRUE(jsonParse(jsonWrite(v), back));
  EXPECT_EQ(jsonStr(back, "s"), text);
  EXPECT_EQ(jsonInt(back, "n"), -42);
  for (unsigned char ch : jsonWrite(v)) EXPECT_LT(ch, 128);
}

TEST(JsonReaders, TolerateMissingAndWrongTypes) {
  TJson v;
  ASSERT_TRUE(jsonParse(R"({"s":"x","i":7,"big":1e300,"neg":-1e300,"f":2.9,"b":true,"o":{"k":1},"a":[1]})", v));
  EXPECT_EQ(jsonStr(v, "missing"), "");
  EXPECT_EQ(jsonStr(v, "i"), "");
  EXPECT_EQ(jsonInt(v, "s"), 0);
  EXPECT_EQ(jsonInt(v, "f"), 2);
  EXPECT_EQ(jsonInt(v, "b"), 1);
  EXPECT_EQ(jsonInt64(v, "big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(jsonInt64(v, "neg"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(jsonInt(v, "big"), std::numeric_limits<int>::max());
  EXPECT_FALSE(jsonBool(v, "s"));
  EXPECT_TRUE(jsonBool(v, "b"));
  EXPECT_TRUE(jsonObj(v, "a").is_object());
  EXPECT_TRUE(jsonObj(v, "a").empty());
  EXPECT_EQ(jsonInt(jsonObj(v, "o"), "k"), 1);
  EXPECT_TRUE(jsonArr(v, "o").is_array());
  EXPECT_EQ(jsonStr(TJson("not an object"), "s"), "");
  EXPECT_EQ(jsonAsText(jsonObj(v, "o")["k"]), "1");
}

TEST(JsonReaders, MalformedInputNeverThrows) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "\xff\xfe", "{\"a\":1}}"}) {
    TJson out;
    std::string err;
    EXPECT_FALSE(jsonParse(bad, out, &err)) << bad;
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(jsonParseObject(bad).is_object());
  }
  EXPECT_TRUE(jsonParseObject("[1]").empty());
}

TEST(JsonReaders, IntegersSentAsText) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"+17", 17},
      {"-1", -1},
      {"1700000000000", 1700000000000},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 0},  // beyond 64 bits
      {"-9223372036854775809", 0},
      {"", 0},
      {"-", 0},
      {"+-1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"12a", 0},
      {"true", 0},
  };
  for (const auto& c : cases) {
    const TJson obj = {{"k", c.text}};
    EXPECT_EQ(jsonInt64(obj, "k"), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(jsonInt(TJson{{"k", "-9223372036854775808"}}, "k"), std::numeric_limits<int>::min());
  EXPECT_EQ(jsonInt(TJson{{"k", "42"}}, "k"), 42);
}

TEST(JsonReaders, DocumentEndsWhereItsTextEnds) {
  using namespace std::string_literals;
  for (const std::string& bad : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "\0{}"s, "{\"a\":\"x\0y\"}"s,
                                 "{\"a\":1} x"s}) {
    TJson out;
    std::string err;
    EXPECT_FALSE(jsonParse(bad, out, &err)) << testing::PrintToString(bad);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(jsonParseObject(bad).empty());
  }
  TJson out;
  EXPECT_TRUE(jsonParse("{\"a\":1} \r\n\t", out));
  EXPECT_EQ(jsonInt(out, "a"), 1);
}

// Deeply nested input would overflow the stack of the recursive writer.
TEST(JsonReaders, RefuseExcessiveNesting) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  TJson out;
  ASSERT_TRUE(jsonParse(nested(512), out));
  EXPECT_EQ(jsonWrite(out).size(), 1024u);
  std::string err;
  EXPECT_FALSE(jsonParse(nested(100000), out, &err));
  EXPECT_NE(err.find("nested deeper"), std::string::npos) << err;
  // Brackets inside strings do not count.
  ASSERT_TRUE(jsonParse("{\"s\":\"" + std::string(2000, '[') + "\\\"{\"}", out));
  EXPECT_EQ(jsonStr(out, "s"), std::string(2000, '[') + "\"{");
}


// A visiting parse builds the same tree as jsonParse, fails the same way, and
// hands over exactly the object elements of the array at its path.
TEST(JsonReaders, VisitingParseSeesTheElementsAtItsPath) {
  const std::vector<std::string_view> path = {"result", "rows"};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> seen;  // compact texts of the elements handed over
  };
  const std::vector<Case> cases = {
      {"elements at the path, not nested or elsewhere",
       R"({"rows":[{"a":1}],"result":{"x":{"rows":[{"b":2}]},"rows":[{"c":[{"d":3}]},4,[{"e":5}],{"f":"\u00e9"}]}})",
       {R"({"c":[{"d":3}]})", R"({"f":"\u00e9"})"}},
      {"duplicate members and numbers of every kind",
       R"({"result":{"rows":[{"k":1,"k":-2,"u":18446744073709551615,"f":0.1,"n":null,"t":true}]},"z":[]})",
       {R"({"k":-2,"u":18446744073709551615,"f":0.1,"n":null,"t":true})"}},
      {"path not an array", R"({"result":{"rows":{"a":{}}}})", {}},
      {"top not an object", R"([{"result":{"rows":[{}]}}])", {}},
      {"malformed", R"({"result":{"rows":[{"a":1},)", {}},
      {"zero byte", std::string("{\"result\":{}}\0", 14), {}},
      {"too deep", std::string(600, '[') + std::string(600, ']'), {}},
      {"trailing text", R"({"result":{"rows":[{}]}} x)", {}},
  };
  for (const Case& c : cases) {
    TJson expected, got;
    std::string expectedError, error;
    const bool ok = jsonParse(c.text, expected, &expectedError);
    std::vector<std::string> seen;
    EXPECT_EQ(jsonParseVisiting(c.text, got, path, [&](TJson& e) { seen.push_back(jsonWrite(e)); }, &error), ok)
        << c.name;
    EXPECT_EQ(error, expectedError) << c.name;
    EXPECT_EQ(TJson::to_cbor(got), TJson::to_cbor(expected)) << c.name;
    if (ok) {
      EXPECT_EQ(seen, c.seen) << c.name;
    }
  }
  // An element replaced while parsing stays replaced, in its place.
  TJson out;
  ASSERT_TRUE(jsonParseVisiting(R"({"result":{"rows":[{"a":1},{"b":2}],"after":{"c":3}}})", out, path,
                                [](TJson& e) { e = e.begin().key(); }));
  EXPECT_EQ(jsonWrite(out), R"({"result":{"rows":["a","b"],"after":{"c":3}}})");
}

}  // namespace
