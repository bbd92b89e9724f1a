// Contacts through whole runs: first syncs in each mode, nothing to do the
// second time, edits and deletions travelling, mirrors, twins linked.

#include "E2eFixture.h"

namespace e2e {
namespace {

class ContactsE2e : public E2eTest {
 protected:
  // Outlook holds Ann and Bob, the phone holds Dee.
  void seedBothSides() {
    seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01"), contactItem("Bob", "Ray", "555 02")}));
    phoneAddContact("Dee", "Orr", "555 04");
  }
};

TEST_F(ContactsE2e, FirstSyncInEachModeThenNothingToDo) {
  const std::vector<std::string> all{"Ann Lee 555 01", "Bob Ray 555 02", "Dee Orr 555 04"};
  const struct {
    int mode;
    std::vector<std::string> expected;
  } cases[] = {{0, all}, {1, {"Ann Lee 555 01", "Bob Ray 555 02"}}, {2, {"Dee Orr 555 04"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    seedBothSides();
    h->enable(stContact, c.mode);
    EXPECT_TRUE(sync().reviewed);
    EXPECT_EQ(outlookContacts(), c.expected);
    EXPECT_EQ(phoneContacts(), c.expected);
    const auto again = sync();
    EXPECT_FALSE(again.reviewed) << "the second run planned work";
  }
}

TEST_F(ContactsE2e, CancelAtTheReviewChangesNothing) {
  seedBothSides();
  h->enable(stContact, 0);
  const auto r = h->run(false);
  EXPECT_TRUE(r.reviewed);
  EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::Cancelled));
  EXPECT_EQ(outlookContacts(), (std::vector<std::string>{"Ann Lee 555 01", "Bob Ray 555 02"}));
  EXPECT_EQ(phoneContacts(), (std::vector<std::string>{"Dee Orr 555 04"}));
}

}  // namespace
}  // namespace e2e
