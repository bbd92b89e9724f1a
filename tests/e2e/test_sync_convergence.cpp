// Seeded random rounds over whole runs of generated records of every kind
// (tools/sync-harness/Convergence.h), with the mode's invariant checked
// after every run, and the round's checks that the sync rewrote no phone
// value whose stored form stayed the same and changed no store value that no
// user's edit explains; and that the phone shows each calendar record's
// occurrences on the dates Outlook shows its item's, with no exception row
// that names no occurrence.

#include "support/e2e/E2eFixture.h"
#include "tools/sync-harness/Convergence.h"
#include "tools/sync-harness/HarnessRecords.h"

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

}  // namespace
}  // namespace e2e
