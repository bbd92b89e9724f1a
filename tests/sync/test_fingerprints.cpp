/*
 * Checks the fingerprints that the sync entities compute when they are loaded from a document: the
 * content Hash, the Subject, the similarity keys and the per-row hashes stored back into Values.
 * The expected values are golden records, hand-made records that must hash equal or apart, and
 * direct MD5 inputs. Each entity is built through TEntityCustom::createFromDocument or create, so
 * every case also covers loading. A probe subclass exposes the hash-vector helpers that turn an
 * MD5 hex text into the printed Hash form.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "core/uGlobalUtils.h"
#include "support/TestSupport.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

// Any kind other than contact, calendar or task builds a note, so a misspelt kind in a fixture
// tests a note.
std::unique_ptr<TSyncEntityCustom> createKind(const std::string& kind, TJson doc) {
  if (kind == "contact") return TEntityCustom::createFromDocument<TSyncEntityContact>(std::move(doc));
  if (kind == "calendar") return TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(doc));
  if (kind == "task") return TEntityCustom::createFromDocument<TSyncEntityTask>(std::move(doc));
  return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(doc));
}

// A parse failure is reported with the file name, and the returned document is then empty rather
// than aborting the test.
TJson fixture(const std::string& name) {
  TJson doc;
  EXPECT_TRUE(jsonParse(testsupport::readFile(testsupport::sourceDir() / "tests/sync/fixtures" / name), doc)) << name;
  return doc;
}

// Expected values come from make_fingerprints.py (Python's hashlib), not from this code.
TEST(Fingerprints, MatchTheGoldenFixtures) {
  const TJson records = fixture("fingerprint_records.json");
  const TJson golden = fixture("fingerprint_golden.json");
  // Records and golden entries are paired by position, so both files must list the same records in
  // the same order.
  ASSERT_EQ(records.size(), golden.size());
  ASSERT_GT(records.size(), 0u);
  for (size_t i = 0; i < records.size(); ++i) {
    const TJson& g = golden[i];
    SCOPED_TRACE(jsonStr(g, "name"));
    auto e = createKind(jsonStr(records[i], "kind"), records[i]["entity"]);
    EXPECT_EQ(e->Hash(), jsonStr(g, "Hash"));
    EXPECT_EQ(e->Subject(), jsonStr(g, "Subject"));
    EXPECT_EQ(e->HashSimilar().toArray(), g["HashSimilar"]);
    // A null golden "slaves" marks a record with no row check; otherwise the rows and the master's
    // hash and subject written into Values must match too.
    if (g["slaves"].is_null()) continue;
    EXPECT_EQ(e->Values()["slaves"], g["slaves"]);
    EXPECT_EQ(e->Values()["master"]["hash"], g["Hash"]);
    EXPECT_EQ(e->Values()["master"]["subject"], g["Subject"]);
  }
}

// Builds a note whose rows hold only titles; the master's text is padded with spaces so the
// trimming shows in the similarity key.
TJson note(std::vector<std::string> rows, std::string title = "T") {
  TJson slaves = TJson::array();
  for (auto& r : rows) slaves.push_back({{"title", r}});
  return {{"Values", {{"master", {{"title", title}, {"note", " body "}}}, {"slaves", slaves}}}};
}

// a and b hold the same rows in another order and must hash equal; c drops a row and must differ.
// The expected key is the MD5 of key, separator 0x1F, value pairs, with the note already trimmed
// to "body".
TEST(Fingerprints, RowOrderDoesNotMatter) {
  auto a = TEntityCustom::createFromDocument<TSyncEntityNote>(note({"a", "b", "c"}));
  auto b = TEntityCustom::createFromDocument<TSyncEntityNote>(note({"c", "a", "b"}));
  auto c = TEntityCustom::createFromDocument<TSyncEntityNote>(note({"c", "a"}));
  EXPECT_EQ(a->Hash(), b->Hash());
  EXPECT_NE(a->Hash(), c->Hash());
  // The note's similarity key is the content MD5 the fingerprint starts from.
  EXPECT_EQ(a->HashSimilar().hashes(), (std::vector<std::string>{TGlobalUtils::hashMD5("title\x1FT\x1Fnote\x1F" "body")}));
}

// Records whose pieces differ only where two of them meet: run together they
// read the same ("1" + "11" and "11" + "1", or a title holding the separator
// and the next key name), so each pair must hash apart.
TEST(Fingerprints, PiecesThatMeetDifferentlyHashApart) {
  const std::string phone = "vnd.android.cursor.item/phone_v2";
  // contact wraps one data row under an empty master; master gives an entity with no rows, so only
  // its master fields are hashed.
  auto contact = [](TJson row) { return TJson{{"Values", {{"master", TJson::object()}, {"slaves", {row}}}}}; };
  auto master = [](TJson m) { return TJson{{"Values", {{"master", m}, {"slaves", TJson::array()}}}}; };
  // Each exception row gets the exception mimetype and a fixed originalInstanceTime under a master
  // titled "S", so the two records differ only in the given fields.
  auto exception = [](TJson row) {
    row["mimetype"] = "exception";
    row["originalInstanceTime"] = 1700000000000;
    return TJson{{"Values", {{"master", {{"title", "S"}}}, {"slaves", {row}}}}};
  };
  struct Case {
    const char* what;
    const char* kind;
    TJson a, b;
    // True when the two rows land in different slots (for example a phone type change), so their
    // hashtype must differ as well as their hash.
    bool rowKeysDiffer;  // rows of different slots, not only different contents
  };
  const std::vector<Case> cases = {
      {"home 1 and ISDN", "contact", contact({{"mimetype", phone}, {"data1", "1"}, {"data2", "1"}, {"data5", "1"}}),
       contact({{"mimetype", phone}, {"data1", "1"}, {"data2", "11"}}), true},
      {"home 2 and main", "contact", contact({{"mimetype", phone}, {"data1", "1"}, {"data2", "1"}, {"data5", "2"}}),
       contact({{"mimetype", phone}, {"data1", "1"}, {"data2", "12"}}), true},
      {"mobile 5551 and main 555", "contact", contact({{"mimetype", phone}, {"data1", "5551"}, {"data2", "2"}}),
       contact({{"mimetype", phone}, {"data1", "555"}, {"data2", "12"}}), true},
      {"e-mail address and display name", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@b"}, {"data3", "c"}, {"data5", "1"}}),
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@"}, {"data3", "bc"}, {"data5", "1"}}),
       false},
      {"event date and type", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/contact_event"}, {"data1", "1980-05-1"}, {"data2", "13"}}),
       contact({{"mimetype", "vnd.android.cursor.item/contact_event"}, {"data1", "1980-05-11"}, {"data2", "3"}}),
       true},
      {"address street and post-office box", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/postal-address_v2"}, {"data2", "1"}, {"data4", "Main"},
                {"data5", "St"}}),
       contact({{"mimetype", "vnd.android.cursor.item/postal-address_v2"}, {"data2", "1"}, {"data4", "MainSt"}}),
       false},
      {"given name and surname", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/name"}, {"data2", "Ann"}, {"data3", "Lee"}}),
       contact({{"mimetype", "vnd.android.cursor.item/name"}, {"data2", "AnnLee"}}), false},
      {"company and job title", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "Acme"}, {"data4", "Inc"}}),
       contact({{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "AcmeInc"}}), false},
      {"exception title and location", "calendar", exception({{"title", "a"}, {"eventLocation", "eventLocationb"}}),
       exception({{"title", "aeventLocation"}, {"eventLocation", "b"}}), false},
      {"event title and location", "calendar", master({{"title", "a"}, {"eventLocation", "eventLocationb"}}),
       master({{"title", "aeventLocation"}, {"eventLocation", "b"}}), false},
      {"task title and note", "task", master({{"title", "a"}, {"note", "noteb"}}),
       master({{"title", "anote"}, {"note", "b"}}), false},
      {"note title and text", "note", master({{"title", "a"}, {"note", "noteb"}}),
       master({{"title", "anote"}, {"note", "b"}}), false},
      // Values that hold the separator itself, and the escape before it.
      {"task title holding the separator and a key", "task", master({{"title", "a\x1Fnote\x1F" "b"}, {"note", "c"}}),
       master({{"title", "a"}, {"note", "b\x1Fnote\x1F" "c"}}), false},
      {"note title holding the separator and a key", "note", master({{"title", "a\x1Fnote\x1F" "b"}, {"note", "c"}}),
       master({{"title", "a"}, {"note", "b\x1Fnote\x1F" "c"}}), false},
      {"event title holding the separator and a key", "calendar",
       master({{"title", "a\x1F" "eventLocation\x1F" "b"}, {"eventLocation", "c"}}),
       master({{"title", "a"}, {"eventLocation", "b\x1F" "eventLocation\x1F" "c"}}), false},
      {"exception title holding the separator and a key", "calendar",
       exception({{"title", "a\x1F" "eventLocation\x1F" "b"}, {"eventLocation", "c"}}),
       exception({{"title", "a"}, {"eventLocation", "b\x1F" "eventLocation\x1F" "c"}}), false},
      {"e-mail address holding the separator", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a\x1F" "b"}, {"data3", "c"}, {"data5", "1"}}),
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a"}, {"data3", "b\x1F" "c"}, {"data5", "1"}}),
       false},
      {"e-mail address and display name holding the escape", "contact",
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a\x10"}, {"data3", "b\x1F" "c"},
                {"data5", "1"}}),
       contact({{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a\x1F" "b\x10"}, {"data3", "c"},
                {"data5", "1"}}),
       false},
  };
  // For every pair, the entity hash must differ; when rows exist the first row's hash is compared,
  // otherwise the similarity keys, because master-only records have no row hash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = createKind(c.kind, c.a);
    auto b = createKind(c.kind, c.b);
    EXPECT_NE(a->Hash(), b->Hash());
    const TJson& rowsA = a->Values()["slaves"];
    const TJson& rowsB = b->Values()["slaves"];
    if (!rowsA.empty()) {
      EXPECT_NE(rowsA[0]["hash"], rowsB[0]["hash"]);
      if (c.rowKeysDiffer) EXPECT_NE(rowsA[0]["hashtype"], rowsB[0]["hashtype"]);
      else EXPECT_EQ(rowsA[0]["hashtype"], rowsB[0]["hashtype"]);
    } else {
      EXPECT_NE(a->HashSimilar().hashes(), b->HashSimilar().hashes());
    }
  }
}

// A task's title is trimmed before the content hash, so padding does not count as a change, but
// the similarity key and the Subject keep the raw text.
TEST(Fingerprints, TaskTitleIsTrimmedForTheHashButNotForTheKey) {
  auto task = [](const char* title) {
    return TEntityCustom::createFromDocument<TSyncEntityTask>(
        {{"Values", {{"master", {{"title", title}, {"note", "n"}}}, {"slaves", TJson::array()}}}});
  };
  auto plain = task("Pay"), padded = task("  Pay\t");
  EXPECT_EQ(plain->Hash(), padded->Hash());
  EXPECT_NE(plain->HashSimilar().hashes(), padded->HashSimilar().hashes());
  EXPECT_EQ(padded->Subject(), "  Pay\t");
}

// For an exception with eventStatus 2, the row hash is the same whatever the title, so only the
// title differs between the two records here.
TEST(Fingerprints, CalendarExceptionCancelledIgnoresItsTitle) {
  auto cal = [](const char* title) {
    TJson row = {{"mimetype", "exception"}, {"originalInstanceTime", 5}, {"eventStatus", 2}, {"title", title}};
    return TEntityCustom::createFromDocument<TSyncEntityCalendar>(
        {{"Values", {{"master", {{"title", "S"}}}, {"slaves", {row}}}}});
  };
  EXPECT_EQ(cal("a")->Values()["slaves"][0]["hash"], cal("b")->Values()["slaves"][0]["hash"]);
}

// The same calendar is loaded once with numeric fields and once with the same numbers as strings;
// the row hash, the entity hash and the similarity keys must all agree.
TEST(Fingerprints, NumbersSentAsTextHashLikeNumbers) {
  auto cal = [](TJson master, TJson rows) {
    return TEntityCustom::createFromDocument<TSyncEntityCalendar>({{"Values", {{"master", master}, {"slaves", rows}}}});
  };
  const TJson exNumber = {{"mimetype", "exception"}, {"originalInstanceTime", 1700000000000}, {"eventStatus", 1},
                          {"title", "Moved"}, {"dtstart", 1700000360000}, {"dtend", 1700003600000}};
  TJson exText = exNumber;
  exText["originalInstanceTime"] = "1700000000000";
  exText["eventStatus"] = "1";
  exText["dtstart"] = "1700000360000";
  exText["dtend"] = "1700003600000";
  auto n = cal({{"title", "S"}, {"dtstart", 1700000000000}, {"rrule_type", 1}}, {exNumber});
  auto t = cal({{"title", "S"}, {"dtstart", "1700000000000"}, {"rrule_type", "1"}}, {exText});
  EXPECT_EQ(n->Values()["slaves"][0]["hash"], t->Values()["slaves"][0]["hash"]);
  EXPECT_EQ(n->Hash(), t->Hash());
  EXPECT_EQ(n->HashSimilar().hashes(), t->HashSimilar().hashes());

  // Each exception of one event gets its own row type, so rows pair by instance.
  TJson second = exText;
  // A second exception that differs only in originalInstanceTime must get its own hashtype, so the
  // two rows of one event are never paired with each other.
  second["originalInstanceTime"] = "1700086400000";
  auto two = cal({{"title", "S"}}, {exText, second});
  EXPECT_NE(two->Values()["slaves"][0]["hashtype"], two->Values()["slaves"][1]["hashtype"]);
}

// Loading an entity's own export again (as the run does with copies) gives
// the same keys, for every kind.
TEST(Fingerprints, LoadingAgainKeepsTheSameKeys) {
  const TJson records = fixture("fingerprint_records.json");
  for (const TJson& r : records) {
    SCOPED_TRACE(jsonStr(r, "name"));
    auto once = createKind(jsonStr(r, "kind"), r["entity"]);
    // The copy is built from the first entity's exported document and then reloaded from its own
    // JSON export, so both export paths must keep the keys.
    auto twice = createKind(jsonStr(r, "kind"), once->exportAsDocument());
    twice->loadFromJSON(twice->exportAsJSON());
    EXPECT_EQ(twice->HashSimilar().hashes(), once->HashSimilar().hashes());
    EXPECT_EQ(twice->Hash(), once->Hash());
  }
}

// "slaves" is an object here, not an array: the stored Hash "H" survives and no hash is written
// into the master. A record with rows but no master ends with an empty Hash.
TEST(Fingerprints, WithoutSlavesNothingIsComputed) {
  auto e = TEntityCustom::create<TSyncEntityNote>(R"({"Hash":"H","Values":{"master":{"title":"t"},"slaves":{}}})");
  EXPECT_EQ(e->Hash(), "H");
  EXPECT_FALSE(e->Values()["master"].contains("hash"));
  auto noMaster = TEntityCustom::create<TSyncEntityContact>(R"({"Values":{"slaves":[{"mimetype":"x"}]}})");
  EXPECT_EQ(noMaster->Hash(), "");
}

// An entity with an empty master and no rows prints the same Hash as a hash vector of sixteen
// zeros, has no subject and no similarity keys.
TEST(Fingerprints, EmptyContact) {
  auto e = TEntityCustom::create<TSyncEntityContact>(R"({"Values":{"master":{},"slaves":[]}})");
  EXPECT_EQ(e->Hash(), "00000000");
  EXPECT_EQ(e->Subject(), "");
  EXPECT_EQ(e->HashSimilar().count(), 0);
}

// Lifts the protected hash-vector helpers into public scope so the tests can call them directly.
struct VectorProbe : TSyncEntityNote {
  using TSyncEntityNote::addHashVector;
  using TSyncEntityNote::formatHashVector;
  using TSyncEntityNote::parseHashVector;
};

// Each text is parsed into a vector and printed again; only the first sixteen hexadecimal digits
// are read, case does not matter, and short, non-hexadecimal or empty text prints like sixteen
// zeros.
TEST(Fingerprints, HashVectors) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"0123456789ABCDEF", "13569103137171205239"},
      {"0123456789abcdef0000", "13569103137171205239"},
      {"0000000000000000", "00000000"},
      {"0123456789ABCDE", "00000000"},   // short: adds nothing
      {"0123456789ABCDEG", "00000000"},  // not hexadecimal
      {"", "00000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VectorProbe::formatHashVector(VectorProbe::parseHashVector(c.text)), c.printed) << c.text;
  }
  // Adding the largest vector to itself fixes how a sum whose parts no longer fit in one hex pair
  // is printed.
  const auto ff = VectorProbe::parseHashVector("FFFFFFFFFFFFFFFF");
  EXPECT_EQ(VectorProbe::formatHashVector(VectorProbe::addHashVector(ff, ff)), "510510510510510510510510");
}

TEST(Fingerprints, PercentFollowsTheLocaleDecimalSeparator) {
  // The current numeric locale is saved so that it can be restored; when de_DE is missing the
  // locale is unchanged and the test is skipped.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma installed";
  auto e = TEntityCustom::createFromDocument<TSyncEntityTask>(
      {{"Values", {{"master", {{"complete_percent", 0.25}}}, {"slaves", TJson::array()}}}});
  // The locale is restored right after loading, yet the Hash still carries "0,25", which shows the
  // hash is computed while the document is loaded, not when Hash is read.
  std::setlocale(LC_NUMERIC, saved.c_str());
  // The expected content is every task field in a fixed order as key, 0x1F, value pairs, with
  // missing numbers as "0" and missing texts empty.
  const std::string expected = TGlobalUtils::hashMD5(
      "title\x1F\x1Fnote\x1F\x1Fstart_date\x1F" "0\x1F" "due_date\x1F" "0\x1F" "complete_date\x1F" "0\x1F"
      "alert_time\x1F" "0\x1F" "priority\x1F" "0\x1F" "complete_percent\x1F" "0,25\x1F" "status\x1F" "0\x1F"
      "mileage\x1F\x1F" "billing\x1F\x1F" "company\x1F\x1F" "iscomplete\x1F" "0");
  // An entity's Hash is the MD5 hex text passed through the same parse and format steps as the
  // vectors above.
  EXPECT_EQ(e->Hash(), VectorProbe::formatHashVector(VectorProbe::parseHashVector(expected)));
}

}  // namespace
