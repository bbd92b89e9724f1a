// Whole runs while sync.dat is held by another connection or damaged: an
// Outlook edit is never lost to the phone's older copy, and a run whose link
// lookups or link writes failed never ends "AllDone".

#include <filesystem>
#include <fstream>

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

  // Overwrites the pages of the named indexes with bytes that are no b-tree
  // page: every read of those indexes then fails as a malformed database.
  void damageIndexes(const std::vector<std::string>& names) {
    std::vector<int64_t> roots;
    int64_t pageSize = 0;
    {
      testsupport::RawSqlite db(linkFile());
      pageSize = db.integer("PRAGMA page_size;");
      for (const auto& name : names) {
        roots.push_back(db.integer("SELECT rootpage FROM sqlite_master WHERE name='" + name + "';"));
        // Three links fit in one page: the root is all there is to damage.
        ASSERT_GT(roots.back(), 1) << name;
      }
    }
    ASSERT_FALSE(std::filesystem::exists(linkFile() + "-wal")) << "pages would be read from the log";
    std::fstream f(linkFile(), std::ios::in | std::ios::out | std::ios::binary);
    for (int64_t root : roots) {
      f.seekp((root - 1) * pageSize);
      f << std::string(static_cast<size_t>(pageSize), '\xFF');
    }
    ASSERT_TRUE(f.flush());
  }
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

// A damaged index: when the lookups of either side fail the load fails, and
// nothing is written; when only link writes fail, the run stops at the first.
// Either way Bob's edit stays in Outlook and the run ends with the link
// database's status.
TEST_F(LinkDatabaseE2e, ADamagedLinkDatabaseEndsTheRunWithItsStatusAndKeepsOutlookEdits) {
  const struct {
    const char* name;
    std::vector<std::string> indexes;
    bool committed;
    std::vector<std::string> phone;
  } cases[] = {
      // Lookups by Outlook item go through one of these two, lookups by
      // phone record through the third: the phone is not to blame.
      {"Outlook lookups", {"sqlite_autoindex_tb_sync_1", "idx_sync_outlook"}, false, UNEDITED},
      {"phone lookups", {"idx_sync_android_item"}, false, UNEDITED},
      // This one is read by no lookup, only changed by every link write.
      {"writes", {"idx_sync_android"}, true, EDITED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.reset();
    h = std::make_unique<SyncHarness>();
    linkThenEditInOutlook();
    damageIndexes(c.indexes);
    const auto r = h->run(true);
    EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::FinalInitCompareError)) << errors();
    EXPECT_EQ(r.statusAt(static_cast<int>(TSyncStatus::Commit)).has_value(), c.committed);
    EXPECT_EQ(outlookContacts(), EDITED);
    EXPECT_EQ(phoneContacts(), c.phone);
  }
}

}  // namespace
}  // namespace e2e
