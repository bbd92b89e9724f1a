// Seeded random rounds over whole runs of generated records of every kind
// (tools/sync-harness/Convergence.h), with the mode's invariant checked
// after every run, and the round's checks that the sync rewrote no phone
// value whose stored form stayed the same and changed no store value that no
// user's edit explains; and that the phone shows each calendar record's
// occurrences on the dates Outlook shows its item's, with no exception row
// that names no occurrence; and that each edit of a calendar record's times or
// recurrence on the side the mode syncs from is on both sides after its round.

#include <random>

#include "base/WallTime.h"
#include "platform/mapi/MapiTypes.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "platform/mapi/RecurrencePattern.h"
#include "support/e2e/E2eFixture.h"
#include "tools/sync-harness/Convergence.h"
#include "tools/sync-harness/HarnessRecords.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace e2e {
namespace {

class ConvergenceE2e : public E2eTest {};

TEST_F(ConvergenceE2e, RandomRoundsKeepTheModesInvariant) {
  h.reset();  // one harness at a time: the rounds bring their own
  for (int mode : {0, 1, 2}) {
    syncharness::ConvergenceRounds rounds(mode, 1000 + mode, {stContact, stCalendar, stTask, stNote});
    std::string findings;
    for (int round = 0; round < 12; ++round) {
      const std::string problem = rounds.round();
      ASSERT_EQ(problem, "") << errors();
      if (!rounds.lastRoundFindings().empty()) findings += rounds.lastRoundFindings() + "\n";
    }
    EXPECT_EQ(rounds.rewrites(), 0) << findings;
    for (TSyncType kind : {stContact, stCalendar, stTask, stNote})
      EXPECT_EQ(rounds.moves(kind), 0) << kind << "\n" << findings;
    EXPECT_EQ(rounds.offDates(), 0) << findings;
    EXPECT_EQ(rounds.strayRows(), 0) << findings;
    EXPECT_EQ(rounds.editsUndone(), 0) << findings;
  }
}

// A value counts as rewritten when the phone's own value changed and its
// stored form did not; a change the form shows, a row gone, and the engine's
// keys do not count.
TEST(RewrittenPhoneValues, CountsPhoneChangesTheStoredFormDoesNotShow) {
  using syncharness::PhoneRows;
  struct Case {
    const char* what;
    TJson rawBefore, rawAfter;
    TJson formBefore, formAfter;  // null: the row has no place in the store
    int rewritten;
  };
  const TJson name = {{"mimetype", "vnd.android.cursor.item/name"}, {"data2", "Ann"}, {"data7", "an"}};
  const TJson nameForm = {{"mimetype", "vnd.android.cursor.item/name"}, {"data2", "Ann"}, {"data7", ""}};
  TJson renamed = name, renamedForm = nameForm, phoneticLost = name, otherHash = name;
  renamed["data2"] = renamedForm["data2"] = "Anna";
  phoneticLost["data7"] = "";
  otherHash["hash"] = "X";
  TJson renamedAndLost = renamed;
  renamedAndLost["data7"] = "";
  // A postal row's formatted address, which the phone derives from its parts.
  const TJson postal = {{"mimetype", "vnd.android.cursor.item/postal-address_v2"}, {"data1", "3 Elm St\nOsaka"},
                        {"data4", "3 Elm St"}, {"data7", "Osaka"}};
  const TJson postalForm = {{"mimetype", "vnd.android.cursor.item/postal-address_v2"}, {"data4", "3 Elm St"},
                            {"data7", "Osaka"}};
  TJson moved = postal, movedForm = postalForm, reformatted = postal;
  moved["data7"] = movedForm["data7"] = "Kyoto";
  moved["data1"] = "3 Elm St\nKyoto";
  reformatted["data1"] = "3 Elm St Osaka";
  // An e-mail without a display name, which its form reads as the address.
  const TJson email = {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@x.org"}, {"data2", "1"}};
  const TJson emailForm = {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "a@x.org"},
                           {"data3", "a@x.org"}};
  TJson readdressed = email, readdressedForm = emailForm, labelled = email;
  readdressed["data1"] = readdressedForm["data1"] = "b@x.org";
  readdressed["data3"] = "a@x.org";
  labelled["data3"] = "a@x.org";
  const std::vector<Case> cases = {
      {"nothing changed", name, name, nameForm, nameForm, 0},
      {"a value the store changed", name, renamed, nameForm, renamedForm, 0},
      {"a value the store has no place for, emptied", name, phoneticLost, nameForm, nameForm, 1},
      {"the store's change, and a value beside it emptied", name, renamedAndLost, nameForm, renamedForm, 1},
      {"a row of no place in the store, changed", name, renamed, TJson(), TJson(), 1},
      {"an engine key", name, otherHash, nameForm, nameForm, 0},
      {"a derived value, following the values it derives from", postal, moved, postalForm, movedForm, 0},
      {"a derived value, changed alone", postal, reformatted, postalForm, postalForm, 1},
      {"a row gone", name, TJson(), nameForm, TJson(), 0},
      {"an empty value given as its form showed it, beside a change", email, readdressed, emailForm,
       readdressedForm, 0},
      {"an empty value given as its form showed it, alone", email, labelled, emailForm, emailForm, 1},
  };
  for (const Case& c : cases) {
    PhoneRows before, after;
    before.raw[{1, 7}] = c.rawBefore;
    if (!c.rawAfter.is_null()) after.raw[{1, 7}] = c.rawAfter;
    if (!c.formBefore.is_null()) before.formed[{1, 7}] = c.formBefore;
    if (!c.formAfter.is_null()) after.formed[{1, 7}] = c.formAfter;
    int count = -1;
    const std::string text = syncharness::rewrittenPhoneValues(before, after, count);
    EXPECT_EQ(count, c.rewritten) << c.what << "\n" << text;
    EXPECT_EQ(text.empty(), c.rewritten == 0) << c.what;
  }
}

// A store value counts as moved when it changed on an item whose record no
// user edited (or whose edit the run does not carry); beside a carried edit,
// when the item reads the same or when a write of the item's own values makes
// the same change whatever the edit. The modification time, values held
// empty against none, digits past the fifteenth, a value derived where the
// item held none, and items added or removed do not count.
TEST(MovedOutlookValues, CountsStoreChangesNoEditExplains) {
  using syncharness::OutlookItem;
  using syncharness::OutlookItems;
  const TJson props = {{"PR_GIVEN_NAME", "Ann"},
                       {"PR_SURNAME", "L1"},
                       {"PR_BODY", "a\nb"},
                       {"Task:0x8102", 0.3333333333333333},
                       {"PR_LAST_MODIFICATION_TIME", {{"time", "2024-05-10T08:30:00.000Z"}}}};
  const OutlookItem item{"L1", {{"class", "IPM.Contact"}, {"props", props}, {"attachments", TJson::array()}}, "read 1"};
  // The item with these values (null: removed), reading as ARead.
  auto with = [&](const TJson& AValues, const char* ARead) {
    OutlookItem out = item;
    for (auto it = AValues.begin(); it != AValues.end(); ++it) {
      if (it->is_null()) out.stored["props"].erase(it.key());
      else out.stored["props"][it.key()] = *it;
    }
    out.read = ARead;
    return out;
  };
  OutlookItem photo = item;
  photo.stored["attachments"].push_back({{"props", {{"PR_ATTACHMENT_CONTACTPHOTO", true}}}});
  const TJson crlf = {{"PR_BODY", "a\r\nb"}};
  const TJson renamed = {{"PR_GIVEN_NAME", "Anna"}, {"PR_DISPLAY_NAME", "Anna L1"}};
  struct Case {
    const char* what;
    OutlookItem after;
    bool carried;
    TJson ownWritten;  // what a write of the item's own values changes
    int moved;
  };
  const std::vector<Case> cases = {
      {"nothing changed", item, false, {}, 0},
      {"only saved again", with({{"PR_LAST_MODIFICATION_TIME", {{"time", "2024-05-11T09:00:00.000Z"}}}}, "read 1"),
       false, {}, 0},
      {"a value of an item no user edited", with({{"PR_GIVEN_NAME", "Anna"}}, "read 2"), false, {}, 1},
      {"a value removed from an item no user edited", with({{"PR_BODY", nullptr}}, "read 2"), false, {}, 1},
      {"a picture added to an item no user edited", photo, false, {}, 1},
      {"an empty value where none was held", with({{"PR_MIDDLE_NAME", ""}, {"NPR_CATEGORIES", TJson::array()}}, "read 1"),
       false, {}, 0},
      {"a number past its fifteenth digit", with({{"Task:0x8102", 0.33333333333333326}}, "read 1"), false, {}, 0},
      {"beside a carried edit, reading the same", with(crlf, "read 1"), true, crlf, 1},
      {"a carried edit's values", with(renamed, "read 2"), true, {{"PR_DISPLAY_NAME", "Ann L1"}}, 0},
      {"beside a carried edit, as any write makes it", with({{"PR_GIVEN_NAME", "Anna"}, {"PR_BODY", "a\r\nb"}}, "read 2"),
       true, crlf, 1},
  };
  for (const Case& c : cases) {
    const OutlookItems before = {{"00AB", item}};
    const OutlookItems after = {{"00AB", c.after}, {"00CD", item}};  // 00CD: added by the run
    const std::set<std::string> carried = c.carried ? std::set<std::string>{"L1"} : std::set<std::string>{};
    auto ownWritten = [&](const OutlookItem& AItem) {
      TJson out = AItem.stored["props"];
      for (auto it = c.ownWritten.begin(); it != c.ownWritten.end(); ++it) out[it.key()] = *it;
      return out;
    };
    int count = -1;
    const std::string text = syncharness::movedOutlookValues(before, after, carried, ownWritten, count);
    EXPECT_EQ(count, c.moved) << c.what << "\n" << text;
    EXPECT_EQ(text.empty(), c.moved == 0) << c.what;
  }
  int count = -1;
  syncharness::movedOutlookValues({{"00AB", item}}, {}, {}, nullptr, count);
  EXPECT_EQ(count, 0) << "an item the run removed";
}

// An edit of a calendar record's times or recurrence is what the compare
// reads differently of them on one side: a value the record's recurrence type
// does not use, another spelling of the same value, or any other value is
// none. Such an edit counts as undone unless both sides hold it after the
// round, whatever else differs.
TEST(TimesEdits, CountEditsTheSidesDoNotBothHoldAfterTheRound) {
  using syncharness::TimesEdit;
  // A weekly series on Mondays.
  const TJson weekly = {{"master",
                         {{"title", "Standup"},
                          {"eventLocation", "L1"},
                          {"dtstart", 1718614800000},
                          {"dtend", 1718616600000},
                          {"allDay", 0},
                          {"rrule_type", 1},
                          {"rrule_interval", 1},
                          {"rrule_dow", 2},
                          {"rrule_dom", -1},
                          {"rrule_wom", -1},
                          {"rrule_moy", -1},
                          {"rrule_occurrences", -1},
                          {"rrule_until", ""}}},
                        {"slaves", TJson::array()}};
  auto with = [&](const TJson& AValues) {
    TJson out = weekly;
    for (auto it = AValues.begin(); it != AValues.end(); ++it) out["master"][it.key()] = *it;
    return out;
  };
  struct EditCase {
    const char* what;
    TJson after;
    std::vector<std::string> keys;  // empty: no edit
  };
  const std::vector<EditCase> edits = {
      {"a title", with({{"title", "Review"}}), {}},
      {"a week day moved, the start kept", with({{"rrule_dow", 4}}), {"rrule_dow"}},
      {"the same days spelled as text", with({{"rrule_dow", "2"}}), {}},
      {"a day of the month a weekly series does not use", with({{"rrule_dom", 17}}), {}},
      {"an end by count and by date", with({{"rrule_occurrences", 5}, {"rrule_until", "20240801T000000Z"}}),
       {"rrule_occurrences", "rrule_until"}},
      {"the whole series moved", with({{"dtstart", 1718701200000}, {"dtend", 1718703000000}, {"rrule_dow", 4}}),
       {"dtstart", "dtend", "rrule_dow"}},
  };
  for (const EditCase& c : edits) {
    const std::vector<TimesEdit> found = syncharness::timesEdits({{"L1", weekly}}, {{"L1", c.after}}, true);
    ASSERT_EQ(found.size(), c.keys.empty() ? 0u : 1u) << c.what;
    if (!found.empty()) {
      EXPECT_EQ(found[0].keys, c.keys) << c.what;
    }
  }
  EXPECT_TRUE(syncharness::timesEdits({}, {{"L1", weekly}}, true).empty()) << "a record added";

  // A phone edit moving Monday to Wednesday, and the sides after the round.
  const TJson moved = with({{"rrule_dow", 8}});
  const std::vector<TimesEdit> edit = syncharness::timesEdits({{"L1", weekly}}, {{"L1", moved}}, true);
  ASSERT_EQ(edit.size(), 1u);
  struct SidesCase {
    const char* what;
    std::map<std::string, TJson> outlook, phone;
    int undone;
    const char* says;
  };
  const std::vector<SidesCase> sides = {
      {"carried", {{"L1", moved}}, {{"L1", moved}}, 0, ""},
      {"carried, a title differing", {{"L1", with({{"rrule_dow", 8}, {"title", "x"}})}}, {{"L1", moved}}, 0, ""},
      {"put back on the phone", {{"L1", weekly}}, {{"L1", weekly}}, 1, "undone on the phone"},
      {"ignored", {{"L1", weekly}}, {{"L1", moved}}, 1, "not carried to the Outlook"},
      {"carried a day off", {{"L1", with({{"rrule_dow", 16}})}}, {{"L1", moved}}, 1, "not carried to the Outlook"},
      {"the item gone", {}, {{"L1", moved}}, 1, "not carried to the Outlook"},
  };
  for (const SidesCase& c : sides) {
    int count = -1;
    const std::string text = syncharness::undoneEdits(edit, c.outlook, c.phone, count);
    EXPECT_EQ(count, c.undone) << c.what << "\n" << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.what << "\n" << text;
  }
}

// The store's user edits series, not only their times: the edits of seeded
// series change their recurrence now and then, keep the all-day flag, and
// leave each series starting on its first occurrence.
TEST(StoreItemEdits, ChangeSeriesAsOutlookKeepsThem) {
  const syncharness::TStoreItemGen& gen = syncharness::storeItemGen(stCalendar);
  std::mt19937 rng(20261215u);
  int series = 0, recurrenceChanged = 0;
  for (int i = 0; i < 400; ++i) {
    const TJson item = gen.make(rng);
    if (!jsonBool(item["props"], "NPR_APPT_ISRECURRING")) continue;
    ++series;
    TJson edited = item;
    gen.edit(edited, rng);
    const TJson& was = item["props"];
    const TJson& now = edited["props"];
    const bool allDay = jsonBool(was, "NPR_APPT_ALLDAYEVENT");
    EXPECT_EQ(jsonBool(now, "NPR_APPT_ALLDAYEVENT"), allDay) << item.dump();
    if (jsonObj(was, "NPR_APPT_RECUR") == jsonObj(now, "NPR_APPT_RECUR")) continue;
    ++recurrenceChanged;
    const auto blob = mapi::tryFromHex(jsonStr(jsonObj(now, "NPR_APPT_RECUR"), "hex"));
    ASSERT_TRUE(blob);
    const mapi::RecurrenceModel m = mapi::RecurrenceModel::fromBlob(*blob, allDay);
    const std::optional<mapi::WallTime> first = mapi::OccurrenceEnumerator(m.toRecurrence(allDay)).next();
    ASSERT_TRUE(first) << edited.dump();
    EXPECT_EQ(*first, m.values.StartDate.datePart()) << edited.dump();
  }
  ASSERT_GT(series, 50);
  EXPECT_GT(recurrenceChanged, series / 20);
}

}  // namespace
}  // namespace e2e
