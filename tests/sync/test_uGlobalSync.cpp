/*
 * Checks the hashes and text forms of the Outlook and Android sync identities and of the link
 * between them. An Outlook identity counts as assigned only when profile, storeid, folderid and
 * entryid are all set, and an Android one when deviceid and itemid are set. An unassigned identity
 * hashes to empty text, and so does any link that involves one.
 */
#include <gtest/gtest.h>

#include "sync/uGlobalSync.h"

namespace {

// A fixed identity whose hashes the expected digests below are checked against; only the profile
// varies between cases.
TSyncIdOutlook outlookId(std::string profile = "Outlook") {
  TSyncIdOutlook id;
  id.profile = std::move(profile);
  id.storeid = "00AA";
  id.folderid = "00BB";
  id.entryid = "00CC";
  id.date = 45000.5;
  return id;
}

// _sync_id defaults to empty, and the identity still counts as assigned.
TSyncIdAndroid androidId(std::string syncId = "") {
  TSyncIdAndroid id;
  id.deviceid = "P1";
  id.itemid = "42";
  id._sync_id = std::move(syncId);
  return id;
}

// Expected digests computed with Python's hashlib over the same concatenations.
TEST(SyncIdentity, HashesOfAssignedIdentities) {
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"outlook example", outlookId().hash(), "2E9A0DA0C468FC17AC26B35E35C4CCDD"},
      {"outlook profile case kept", outlookId("outlook").hash(), "2834E193B19F6F407A1817753A0ACB65"},
      {"outlook utf-8 profile", outlookId("\xc3\x84 Outlook").hash(), "E7C0F24E362F81353795D1345C7EFEE0"},
      {"android without _sync_id", androidId().hash(), "CD79510CC8F68A58807A67323813B576"},
      {"android with _sync_id", androidId("S-9").hash(), "90F263C4F1121957B5F0F13912E1DE2B"},
      {"link", getLinkHash(outlookId(), androidId()), "6DEDB253406854A7F0CF97D70C30F00A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(SyncIdentity, DateIsNotPartOfTheIdentity) {
  // Only the date differs, so the hashes must be equal.
  TSyncIdOutlook a = outlookId(), b = outlookId();
  b.date = 1.25;
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_TRUE(b.isAssigned());
  b.date = 0;
  b.entryid.clear();
  EXPECT_FALSE(b.isAssigned());  // date alone never decides
}

TEST(SyncIdentity, UnassignedIdentitiesHaveNoHash) {
  // Clears one of the four Outlook fields at a time; each one missing makes the identity
  // unassigned.
  for (int missing = 0; missing < 4; ++missing) {
    TSyncIdOutlook o = outlookId();
    std::string* fields[] = {&o.profile, &o.storeid, &o.folderid, &o.entryid};
    fields[missing]->clear();
    EXPECT_FALSE(o.isAssigned()) << missing;
    EXPECT_EQ(o.hash(), "") << missing;
    EXPECT_EQ(getLinkHash(o, androidId()), "") << missing;
    // toString still prints the hash label, with empty text after it.
    EXPECT_TRUE(o.toString().ends_with("hash: ")) << o.toString();
  }
  for (int missing = 0; missing < 2; ++missing) {
    TSyncIdAndroid a = androidId("S");
    (missing == 0 ? a.deviceid : a.itemid).clear();
    EXPECT_FALSE(a.isAssigned());
    EXPECT_EQ(a.hash(), "");
    EXPECT_EQ(getLinkHash(outlookId(), a), "");
  }
}

TEST(SyncIdentity, ClearAndToString) {
  TSyncIdOutlook o = outlookId();
  EXPECT_EQ(o.toString(),
            "profile: Outlook, storeid: 00AA, folderid: 00BB, entryid: 00CC, hash: 2E9A0DA0C468FC17AC26B35E35C4CCDD");
  o.clear();
  // clear empties every string field and resets the date to 0.
  EXPECT_EQ(o.profile + o.storeid + o.folderid + o.entryid, "");
  EXPECT_EQ(o.date, 0);
  TSyncIdAndroid a = androidId("S-9");
  EXPECT_EQ(a.toString(), "device: P1, item: 42, _sync_id: S-9, hash: 90F263C4F1121957B5F0F13912E1DE2B");
  a.clear();
  EXPECT_EQ(a.deviceid + a.itemid + a._sync_id, "");
}

}  // namespace
