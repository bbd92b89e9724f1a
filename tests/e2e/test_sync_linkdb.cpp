// Whole runs while sync.dat is held by another connection or damaged: an
// Outlook edit is never lost to the phone's older copy, a damaged index is
// rebuilt with every link kept, and a run whose link database cannot be used
// never ends "AllDone".

#include "support/RawSqlite.h"
#include "support/e2e/E2eFixture.h"

namespace e2e {
namespace {

const std::vector<std::string> EDITED{"Ann Lee 555 01", "Bob Ray 555 22", "Dee Orr 555 04"};
const std::vector<std::string> UNEDITED{"Ann Lee 555 01", "Bob Ray 555 02", "Dee Orr 555 04"};

int statusOf(const syncharness::Report& r) {
  return r.kind == static_cast<int>(MSG_SYNC_STATUS) ? static_cast<int>(jsonInt(r.data, "SyncStatus")) : -1;
}

class LinkDatabaseE2e : public E2eTest {
 protected:
  // Outlook holds Ann and Bob, the phone Dee; one run links all three, and
  // then Bob's mobile is changed in Outlook.
  void linkThenEditInOutlook() {
    seedContacts(TJson::array({contactItem("Ann", "Lee", "555 01"), contactItem("Bob", "Ray", "555 02")}));
    phoneAddContact("Dee", "Orr", "555 04");
    h->enable(stContact, 0);
    sync();
    outlookEditMobile("Ray", "555 22");
  }

  std::string linkFile() const { return h->dataFolder() + "/sync.dat"; }

  int64_t links() const { return testsupport::RawSqlite(linkFile()).integer("SELECT COUNT(*) FROM tb_sync;"); }
};

// The writer holds its lock from before the load until compare: the lookups
// read through it, so Bob's edit is seen and goes to the phone.
TEST_F(LinkDatabaseE2e, AWriterHoldingTheFileDuringTheLoadLosesNoOutlookEdit) {
  linkThenEditInOutlook();
  // As an SQLite tool or another instance of the program would hold it.
  testsupport::RawSqlite writer(linkFile());
  h->setReportHook([&](const syncharness::Report& r) {
    if (statusOf(r) == static_cast<int>(TSyncStatus::Load)) {
      EXPECT_EQ(writer.exec("BEGIN IMMEDIATE; DELETE FROM tb_sync;"), SQLITE_OK);
    } else if (statusOf(r) == static_cast<int>(TSyncStatus::Compare)) {
      EXPECT_EQ(writer.exec("ROLLBACK;"), SQLITE_OK);
    }
  });
  EXPECT_TRUE(sync().reviewed);
  EXPECT_EQ(outlookContacts(), EDITED);
  EXPECT_EQ(phoneContacts(), EDITED);
}

// A damaged index: the run rebuilds the indexes from the table and goes on
// with every link kept, so Bob's edit reaches the phone and nothing is
// duplicated. Three links fit in one page: the root is all there is to damage.
TEST_F(LinkDatabaseE2e, ADamagedIndexIsRebuiltAndTheRunKeepsEveryLink) {
  const struct {
    const char* name;
    std::vector<std::string> indexes;
    char fill;
  } cases[] = {
      {"primary key zeroed", {"sqlite_autoindex_tb_sync_1"}, '\0'},
      // Lookups by Outlook item go through one of these two, lookups by
      // phone record through the third; the fourth only takes link writes.
      {"Outlook lookups", {"sqlite_autoindex_tb_sync_1", "idx_sync_outlook"}, '\xFF'},
      {"phone lookups", {"idx_sync_android_item"}, '\xFF'},
      {"writes", {"idx_sync_android"}, '\xFF'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.reset();
    h = std::make_unique<SyncHarness>();
    linkThenEditInOutlook();
    ASSERT_EQ(links(), 3);
    ASSERT_TRUE(testsupport::overwriteRootPages(linkFile(), c.indexes, c.fill));
    sync();
    EXPECT_EQ(outlookContacts(), EDITED);
    EXPECT_EQ(phoneContacts(), EDITED);
    EXPECT_EQ(links(), 3);
    // And the run after it has nothing to do.
    EXPECT_FALSE(sync().reviewed);
  }
}

// The link table itself damaged: nothing can be repaired, the run ends with
// the link database's status, its report names the file and the reason for
// the sync window's error page, and Bob's edit stays in Outlook.
TEST_F(LinkDatabaseE2e, ADamagedLinkTableEndsTheRunNamingTheFile) {
  linkThenEditInOutlook();
  ASSERT_TRUE(testsupport::overwriteRootPages(linkFile(), {"tb_sync"}, '\0'));
  const auto r = h->run(true);
  EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::FinalInitCompareError)) << errors();
  ASSERT_FALSE(r.reports.empty());
  const std::string reason = jsonStr(jsonObj(r.reports.back().data, KEY_SYNC_DATA), KEY_SYNC_ERROR);
  EXPECT_NE(reason.find(linkFile()), std::string::npos) << reason;
  EXPECT_NE(reason.find("link table does not read whole"), std::string::npos) << reason;
  EXPECT_EQ(outlookContacts(), EDITED);
  EXPECT_EQ(phoneContacts(), UNEDITED);
}

}  // namespace
}  // namespace e2e
