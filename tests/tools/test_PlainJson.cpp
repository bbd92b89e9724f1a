// The simulator's quick reader against the general parser: every text it takes
// gives the very value (types, order, repeated keys) the general parser gives.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "tools/phone-sim/PlainJson.h"

namespace {

// Equal in type at every level, not only in value (1 and 1u compare equal otherwise).
bool sameJson(const TJson& a, const TJson& b) {
  // Types are compared first, and then at every level below. A quick reader that yields an
  // unsigned 7 where the general parser gives a signed 7 fails here, even though == alone would
  // accept it.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked in step, in their own iteration order. Members that differ in key,
    // or a repeated key that kept a different value, count as a mismatch.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !sameJson(ia.value(), ib.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    // The sizes already agree, so a[i] and b[i] both exist for every index.
    for (size_t i = 0; i < a.size(); ++i)
      if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  // At a leaf the types are already equal, so == compares only the values.
  return a == b;
}

// The general parser's value, or discarded when it refuses the text.
TJson general(const std::string& text) {
  TJson v;
  // A refused text becomes a discarded value, so callers test is_discarded() rather than carry a
  // separate flag.
  if (!jsonParse(text, v)) return TJson(TJson::value_t::discarded);
  return v;
}

// Only an accepted text is checked against the general parser. A refusal just leaves the text to
// it, so whether the general parser would take it is not asked.
void expectAgrees(const std::string& text, bool taken) {
  // One loop feeds many texts, so the trace puts the offending text into every failure below.
  SCOPED_TRACE(text);
  TJson quick;
  const bool read = phonesim::readPlainJson(text, quick);
  EXPECT_EQ(read, taken);
  if (!read) return;
  const TJson reference = general(text);
  // This is an ASSERT because comparing against a discarded value would only add a second,
  // misleading failure.
  ASSERT_FALSE(reference.is_discarded()) << "taken although the general parser refuses it";
  EXPECT_TRUE(sameJson(quick, reference)) << jsonWrite(quick) << " vs " << jsonWrite(reference);
}

}  // namespace

TEST(PlainJson, TakesPlainTextsAsTheGeneralParserReadsThem) {
  const std::vector<std::string> texts = {
      "{}", "[]", "0", "-0", "7", "-12", "999999999999999999", "-999999999999999999", "true", "false", "null",
      "\"\"", " \t\r\n{ \"a\" : [ 1 , -2 , \"x\" , null , true , false , { } , [ ] ] }\n ",
      "{\"master_operation\":1,\"master_values\":{\"account_name\":\"a\",\"account_type\":\"b\"},"
      "\"master_slaves\":[{\"slave_operation\":1,\"slave_id\":0,\"slave_values\":{\"data1\":\"Jane\"}}]}",
      R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u20AC\ud83d\ude00\u0000x")", "\"tab\x7f del\"",
      R"({"k":1,"k":2,"j":3})", R"({"k":{"a":1},"j":0,"k":[2]})", "[[[[[[[[[[1]]]]]]]]]]",
      "\"iVBORw0KGgo\\/AAAANSUhEUgAA+\\/9k=\"",
  };
  for (const std::string& text : texts) expectAgrees(text, true);
}

TEST(PlainJson, LeavesEverythingElseToTheGeneralParser) {
  // These are either invalid texts or valid ones outside the taken subset: fractions, exponents,
  // integers of nineteen digits or more, raw non-ASCII or control bytes, lone surrogates, a byte
  // order mark, comments and nesting seventy deep.
  const std::vector<std::string> texts = {
      "", " ", "1.5", "1e3", "-1E2", "2.0", "1234567890123456789", "18446744073709551616", "-", "01", "-01", "+1",
      "{", "[1,]", "{\"a\":1,}", "{\"a\"}", "{\"a\" 1}", "{1:2}", "[1 2]", "tru", "truex", "nul", "{} {}", "\"open",
      "\"caf\xc3\xa9\"", "\"\xff\"", "\"a\x01\"", std::string("\"a\0b\"", 5), std::string("1\0", 2),
      R"("\x")", R"("\u12")", R"("\uZZZZ")", R"("\udc00")", R"("\ud83d")", R"("\ud83d\u0041")", "\xef\xbb\xbf{}",
      "// c\n{}", "{\"a\":1}/**/", std::string(70, '[') + std::string(70, ']'), "NaN", "Infinity",
  };
  for (const std::string& text : texts) expectAgrees(text, false);
}

// Documents of the shape the program sends, built at random, written by the
// program's own writer and read back: always taken, always the same value.
TEST(PlainJson, RandomDocumentsRoundTrip) {
  // The seed is fixed, so the 500 documents are the same on every run and a failure repeats.
  std::mt19937 rng(19);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> pieces = {"a", "Jane", " ", "/", "\\", "\"", "\n", "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80", "+49 (0) 30", "x@example.com", "\t"};
  std::function<TJson(int)> make = [&](int depth) -> TJson {
    // Past depth 3 only the four leaf kinds (cases 0 to 3) can be drawn, which bounds the nesting.
    switch (depth > 3 ? pick(4) : pick(7)) {
      case 0: {
        std::string s;
        // The quick reader refuses raw non-ASCII bytes, so these rounds pass only if jsonWrite
        // escapes the multi-byte pieces.
        for (int i = pick(6); i > 0; --i) s += pieces[static_cast<size_t>(pick(static_cast<int>(pieces.size())))];
        return s;
      }
      // Integers stay within ±1,000,000, far inside the eighteen digits the quick reader takes.
      case 1: return static_cast<int64_t>(rng() % 2000000) - 1000000;
      case 2: return pick(2) == 0;
      case 3: return nullptr;
      case 4: case 5: {
        TJson o = TJson::object();
        // Keys come from k0 to k7, so a later draw can overwrite an earlier one. An object may
        // therefore end with fewer members than draws.
        for (int i = pick(5); i > 0; --i) o["k" + std::to_string(pick(8))] = make(depth + 1);
        return o;
      }
      default: {
        TJson a = TJson::array();
        for (int i = pick(5); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
    }
  };
  for (int round = 0; round < 500; ++round) expectAgrees(jsonWrite(make(0)), true);
}
