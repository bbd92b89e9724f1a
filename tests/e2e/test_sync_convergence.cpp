// Seeded random rounds over whole runs of generated records of every kind
// (tools/sync-harness/Convergence.h), with the mode's invariant checked
// after every run, and the round's check that the sync rewrote no phone value
// whose stored form stayed the same.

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
    for (int round = 0; round < 12; ++round) {
      const std::string problem = rounds.round();
      ASSERT_EQ(problem, "") << errors();
    }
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

}  // namespace
}  // namespace e2e
