// Value types of the message-store stand-in and its environment files.

#include <gtest/gtest.h>

#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiTags.h"
#include "support/TestSupport.h"

using namespace mapi;

namespace {

// `toHex` writes upper case. `fromHex` accepts either case and trims surrounding whitespace.
TEST(MapiTypes, HexEntryIds) {
  EXPECT_EQ(toHex(std::string("\x00\x1F\xAB\xFF", 4)), "001FABFF");
  EXPECT_EQ(fromHex("  001fabFF\r\n"), std::string("\x00\x1F\xAB\xFF", 4));
  EXPECT_EQ(fromHex(""), "");
  // Rejected inputs are odd lengths ("0", "ABC"), a non-hex digit, and an inner space.
  for (const char* bad : {"0", "0G", "12 34", "ABC"}) EXPECT_FALSE(tryFromHex(bad)) << bad;
  // Where `tryFromHex` returns nothing, `fromHex` throws MapiError instead.
  EXPECT_THROW(fromHex("XYZ0"), MapiError);
}

TEST(MapiTypes, GuidText) {
  // The hex dump shows byte order: the first three groups are stored byte-reversed (00062004
  // becomes 04200600), and the last two are stored as written.
  Guid g = Guid::parseOrThrow("{00062004-0000-0000-C000-000000000046}");
  EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(g.b), 16)), "0420060000000000C000000000000046");
  EXPECT_EQ(g.toString(), "{00062004-0000-0000-C000-000000000046}");
  // Braces are optional when parsing. Output is always upper case with braces.
  EXPECT_EQ(Guid::parse("5bac054a-9b37-4758-b02d-a3bd4556d482")->toString(), "{5BAC054A-9B37-4758-B02D-A3BD4556D482}");
  // A last group one digit short is rejected.
  EXPECT_FALSE(Guid::parse("{00062004-0000-0000-C000-00000000004}"));
}

TEST(MapiTypes, DateTimeTicks) {
  // Ticks count from the start of 1601, and `kUnixEpochTicks` is the tick value of Unix time 0.
  EXPECT_EQ(DateTime::fromParts(1601, 1, 1).ticks, 0);
  EXPECT_EQ(DateTime::fromUnixMs(0).ticks, DateTime::kUnixEpochTicks);
  DateTime t = DateTime::fromParts(2024, 5, 10, 13, 45, 30, 250);
  EXPECT_EQ(t.toIso(), "2024-05-10T13:45:30.250Z");
  EXPECT_EQ(DateTime::fromIso("2024-05-10T13:45:30.250Z"), t);
  // A time without fraction and without a zone letter is accepted.
  EXPECT_EQ(DateTime::fromIso("2024-05-10T13:45:30"), DateTime::fromParts(2024, 5, 10, 13, 45, 30));
  DateTime old = DateTime::fromParts(1900, 2, 28, 23, 59, 59, 999);
  EXPECT_EQ(old.toIso(), "1900-02-28T23:59:59.999Z");
  // Dates before 1970 give negative Unix milliseconds and still round-trip.
  EXPECT_LT(old.toUnixMs(), 0);
  EXPECT_EQ(DateTime::fromUnixMs(old.toUnixMs()), old);
  // The lower limit is the start of year 1. One millisecond earlier, or a far-future value, throws
  // `std::out_of_range`.
  EXPECT_EQ(DateTime::fromUnixMs(-62135596800000).toIso(), "0001-01-01T00:00:00.000Z");
  EXPECT_THROW(DateTime::fromUnixMs(-62135596800001), std::out_of_range);
  EXPECT_THROW(DateTime::fromUnixMs(1000000000000000000), std::out_of_range);
  // Rounding goes half up to whole milliseconds of 10,000 ticks: 15,000 becomes 20,000 and 14,999
  // becomes 10,000.
  EXPECT_EQ(DateTime{15'000}.roundedToMs().ticks, 20'000);
  EXPECT_EQ(DateTime{14'999}.roundedToMs().ticks, 10'000);
  // Rejected inputs are February 30, month 13, a date with no time, hour 24, and plain garbage.
  for (const char* bad : {"2015-02-30T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-10", "2024-05-10T24:00:00Z", "x"})
    EXPECT_FALSE(DateTime::fromIso(bad)) << bad;
}

TEST(MapiTypes, ValueReadingsAndConversions) {
  // A default PropValue reads as "", 0, false and the zero date-time.
  EXPECT_EQ(PropValue{}.asString(), "");
  EXPECT_EQ(PropValue{}.asInteger(), 0);
  EXPECT_FALSE(PropValue{}.asBoolean());
  EXPECT_TRUE(PropValue{}.asDateTime().isZero());
  // Each value, empty ones included, is followed by CRLF. An empty list gives "".
  EXPECT_EQ(PropValue::ofMultiString({"a", "", "b"}).asString(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(PropValue::ofMultiString({}).asString(), "");
  EXPECT_EQ(PropValue::ofLong(-7).asString(), "-7");
  EXPECT_EQ(PropValue::ofBool(true).asString(), "True");
  // Binary reads as upper-case hex.
  EXPECT_EQ(PropValue::ofBinary("\x01\xAB").asString(), "01AB");
  EXPECT_EQ(PropValue::ofString("42").asInteger(), 42);

  // Text set on a multi-valued text: split at line breaks, empty last value dropped.
  const std::pair<std::string, std::vector<std::string>> splits[] = {
      {"", {}}, {"a", {"a"}}, {"a\r\nb\r\n", {"a", "b"}}, {"a\nb", {"a", "b"}}, {"a\r\rb", {"a", "", "b"}},
      {"\r\n", {""}}};
  // CRLF, a lone LF and a lone CR each end a value, so "a\r\rb" gives an empty middle value. Only
  // the final empty value is dropped, so "\r\n" gives one empty value.
  for (const auto& [text, values] : splits)
    EXPECT_EQ(PropValue::ofString(text).convertedTo(PT_MV_UNICODE).mvs, values) << text;

  EXPECT_EQ(PropValue::ofString("12").convertedTo(PT_LONG).i, 12);
  EXPECT_THROW(PropValue::ofString("12x").convertedTo(PT_LONG), MapiError);
  // Conversion to PT_LONG refuses trailing junk and values beyond 32 bits.
  EXPECT_THROW(PropValue::ofI8(1LL << 40).convertedTo(PT_LONG), MapiError);
  EXPECT_EQ(PropValue::ofString("2024-05-10T00:00:00.000Z").convertedTo(PT_SYSTIME).asDateTime(),
            DateTime::fromParts(2024, 5, 10));
  // Binary does not convert to text.
  EXPECT_THROW(PropValue::ofBinary("x").convertedTo(PT_UNICODE), MapiError);

  // Text size is UTF-16 bytes with a terminator: "ab" gives (2+1)×2 = 6. The two UTF-8 bytes of é
  // form one unit, giving 4. Binary size is its byte count.
  EXPECT_EQ(PropValue::ofString("ab").size(), 6u);
  EXPECT_EQ(PropValue::ofString("\xC3\xA9").size(), 4u);  // one UTF-16 unit + terminator
  EXPECT_EQ(PropValue::ofMultiString({}).size(), 0u);
  EXPECT_EQ(PropValue::ofBinary("abc").size(), 3u);
}

// A key can be a symbolic name, a hex tag, a set with an id or a name, or a braced GUID with an
// id.
TEST(MapiTypes, SymbolicPropertyKeys) {
  EXPECT_EQ(parsePropKey("PR_GIVEN_NAME")->tag, PR_GIVEN_NAME);
  EXPECT_EQ(parsePropKey("0x3A06001F")->tag, PR_GIVEN_NAME);
  EXPECT_EQ(*parsePropKey("Address:0x8083"), NPR_CONTACT_EMAILEMAILADDRESS);
  EXPECT_EQ(*parsePropKey("PublicStrings:Keywords"), NPR_CATEGORIES);
  EXPECT_EQ(*parsePropKey("Tarvio:0x1"), NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH);
  EXPECT_EQ(*parsePropKey("{00062004-0000-0000-C000-000000000046}:0x8083"), NPR_CONTACT_EMAILEMAILADDRESS);
  // An unknown id in a known set still parses, with type PT_UNSPECIFIED.
  auto unknown = parsePropKey("Task:0x8FFF");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->type(), PT_UNSPECIFIED);
  for (const char* bad : {"PR_NOPE", "0x3A06", "0x8001001F", "Nowhere:0x1", "Address:", "Address:0xZZ"})
    EXPECT_FALSE(parsePropKey(bad)) << bad;

  // `propKey` gives the symbolic name where one exists, otherwise an 8-digit hex tag. Named ids
  // print as 4 hex digits.
  EXPECT_EQ(propKey(PR_SURNAME), "PR_SURNAME");
  EXPECT_EQ(propKey(PropDef(0x12340003)), "0x12340003");
  EXPECT_EQ(propKey(NPR_CATEGORIES), "PublicStrings:Keywords");
  EXPECT_EQ(propKey(NPR_APPT_STARTDATE), "Appointment:0x820D");
  EXPECT_EQ(propKey(NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH), "Tarvio:0x0001");
}

TEST(MapiEnv, OutlookRecordProfilesAndSettings) {
  testsupport::TempDir tmp;
  Environment env(tmp.path() / "root");
  // A fresh root has no record, no profiles and an empty default, with no error.
  EXPECT_FALSE(env.outlookInfo().installed);
  EXPECT_TRUE(env.profileNames().empty());
  EXPECT_EQ(env.defaultProfile(), "");

  env.writeOutlookInfo(Environment::standardOutlook());
  OutlookInfo info = env.outlookInfo();
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.version, "OL2013");
  EXPECT_EQ(info.versionNumberEx, "15.0");
  EXPECT_EQ(info.bitness, 64);
  MapiConfigBlock sel = env.selectedMapiConfig(64);
  EXPECT_TRUE(sel.extendedMapi);
  EXPECT_EQ(sel.defaultClient, "Microsoft Outlook");
  EXPECT_TRUE(sel.inProc);
  EXPECT_EQ(env.mapiConfig().size(), 4u);

  env.addProfile("Outlook", false);
  env.addProfile("Work", true);
  // Adding an existing profile again does not duplicate it. The earlier add with true made "Work"
  // the default.
  env.addProfile("Outlook", false);
  EXPECT_EQ(env.profileNames(), (std::vector<std::string>{"Outlook", "Work"}));
  EXPECT_EQ(env.defaultProfile(), "Work");
  Account a;
  a.props[PR_ACCT_NAME] = PropValue::ofString("Mail");
  a.props[PR_ACCT_IS_EXCH] = PropValue::ofLong(0);
  env.setAccounts("Work", {a});
  ASSERT_EQ(env.profiles()[1].accounts.size(), 1u);
  EXPECT_EQ(env.profiles()[1].accounts[0].props.at(PR_ACCT_NAME).s, "Mail");
  // Account properties that were never set are absent from the map.
  EXPECT_EQ(env.profiles()[1].accounts[0].props.count(PR_ACCT_USER_EMAIL_ADDR), 0u);

  // Profile names never escape the root as file names.
  EXPECT_EQ(env.profileFile("../x y").parent_path(), tmp.path() / "root");
  // Characters that could leave the root are percent-encoded, so the file stays directly inside
  // the root.
  EXPECT_EQ(env.profileFile("../x y").filename(), "profile_%2E%2E%2Fx%20y.db");

  Settings settings(tmp.path() / "root");
  const std::string key = "Software\\Microsoft\\Office\\15.0\\Outlook\\Contact";
  EXPECT_FALSE(settings.keyExists(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(settings.readInteger(HKEY_CURRENT_USER, key, "FileAsOrder"));
  settings.writeInteger(HKEY_CURRENT_USER, key, "FileAsOrder", 32793);
  settings.writeString(HKEY_CURRENT_USER, key, "NameParserStyle", "H");
  // Key and value names are matched without regard to case.
  EXPECT_EQ(settings.readInteger(HKEY_CURRENT_USER, "software\\microsoft\\office\\15.0\\outlook\\contact", "fileasorder"), 32793);
  EXPECT_EQ(settings.readString(HKEY_CURRENT_USER, key, "NameParserStyle"), "H");
  EXPECT_FALSE(settings.readInteger(HKEY_CURRENT_USER, key, "NameParserStyle"));  // wrong kind
  testsupport::writeFile(tmp.path() / "root" / "settings.json", "{broken");
  // A corrupt settings file reads as absent rather than throwing, and the value written earlier is
  // no longer returned.
  EXPECT_FALSE(settings.readString(HKEY_CURRENT_USER, key, "NameParserStyle"));
}

}  // namespace
