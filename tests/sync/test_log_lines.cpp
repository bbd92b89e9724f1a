#include <gtest/gtest.h>

#include "core/uGlobalUtils.h"
#include "support/BusFixture.h"
#include "support/TestSupport.h"
#include "sync/uEntityCustom.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncEntityNote.h"

namespace {

// The log lines of the sync units, seen through a main window on the test's thread.
class SyncLogLines : public MainWindowTest {
 protected:
  std::vector<std::pair<TLogLevel, std::string>> lines(const std::string& tag) const {
    std::vector<std::pair<TLogLevel, std::string>> out;
    for (const auto& e : linesOf(tag)) out.emplace_back(e.level, e.msg);
    return out;
  }
};

TEST_F(SyncLogLines, LinkDatabase) {
  testsupport::TempDir tmp;
  const TSyncIdOutlook o{"P", "S", "F", "E", 0};
  const TSyncIdAndroid a{"D", "1", ""};
  {
    TSyncDatabase db(tmp.str());
    db.addLink(stContact, o, a);
    db.deleteLink(stContact, o, TSyncIdAndroid{"D", "", ""});
    db.findByAndroid(stContact, TSyncIdAndroid{});
    db.findByOutlook(stContact, o, "D");  // a lookup that succeeds says nothing
  }
  using L = std::vector<std::pair<TLogLevel, std::string>>;
  EXPECT_EQ(lines("uSyncDatabase"), (L{{llInfo, "_updateDB OK: 1"},
                                       {llDebug, "addLink: 101"},
                                       {llDebug, "deleteLink: dummy entry"},
                                       {llDebug, "findByAndroid: dummy entry"}}));
  TSyncDatabase again(tmp.str());
  EXPECT_EQ(lines("uSyncDatabase").size(), 4u);  // the schema is not touched again
}

TEST_F(SyncLogLines, EntityListErrors) {
  TEntityList<TEntityCustom> list;
  list.AddEntity(nullptr);
  list.DeleteEntity(-1);
  using L = std::vector<std::pair<TLogLevel, std::string>>;
  EXPECT_EQ(lines("uEntityCustom"), (L{{llError, "AddEntity: nil"}, {llError, "DeleteEntity: index out of bound"}}));
}

TEST_F(SyncLogLines, CompareQuotesRowsUnderTheKindsUnit) {
  auto target = TEntityCustom::create<TSyncEntityNote>(
      R"({"Values":{"master":{"title":"T"},"slaves":[{"title":"old"},{"title":"gone"}]}})");
  auto source = TEntityCustom::create<TSyncEntityNote>(R"({"Values":{"master":{"title":"S"},"slaves":[{"title":"new"}]}})");
  // Note rows are told apart by their title, so "new" is an insert and both old rows are deleted.
  ASSERT_NE(target->compareEntity(*source), nullptr);
  const auto got = lines("uSyncEntityNote");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second.rfind("compareEntity: master update, [S] - [T], [{\"master\":", 0), 0u) << got[0].second;
  EXPECT_EQ(got[1].second.rfind("compareEntity: slave insert, [{\n  \"title\": \"new\",", 0), 0u) << got[1].second;
  EXPECT_EQ(got[2].second.rfind("compareEntity: slave delete, [{\n  \"title\": \"old\",", 0), 0u) << got[2].second;
  EXPECT_EQ(got[3].second.rfind("compareEntity: slave delete, [{\n  \"title\": \"gone\",", 0), 0u) << got[3].second;
  for (const auto& l : got) EXPECT_EQ(l.first, llDebug);
}

// A phone field of 20 MB: each record a line quotes is cut to a bounded
// quote, so both records of a line show and the log keeps its other lines.
TEST_F(SyncLogLines, CompareQuotesOfHugeFieldsAreBounded) {
  const std::string huge(1u << 20, 'x');
  TJson t = TJson::parse(R"({"Values":{"master":{"title":"T","note":"before"},"slaves":[{"title":"old"}]}})");
  TJson s = TJson::parse(R"({"Values":{"master":{"title":"S"},"slaves":[]}})");
  s["Values"]["master"]["note"] = huge;
  s["Values"]["slaves"].push_back(TJson{{"title", huge}});
  auto target = TEntityCustom::create<TSyncEntityNote>(t.dump());
  auto source = TEntityCustom::create<TSyncEntityNote>(s.dump());
  ASSERT_NE(target->compareEntity(*source), nullptr);
  const auto got = lines("uSyncEntityNote");
  ASSERT_EQ(got.size(), 3u);
  const std::string cut = " bytes in all]";
  EXPECT_EQ(got[0].second.rfind("compareEntity: master update, [S] - [T], [{\"master\":", 0), 0u);
  // The source's record is cut; the target's follows it whole.
  EXPECT_NE(got[0].second.find(cut + "] - [{\"master\":"), std::string::npos);
  EXPECT_NE(got[0].second.find("\"before\""), std::string::npos);
  EXPECT_EQ(got[1].second.rfind("compareEntity: slave insert, [{\n  \"title\": \"xxx", 0), 0u);
  EXPECT_EQ(got[1].second.size() - got[1].second.rfind(cut), cut.size() + 1);
  EXPECT_EQ(got[2].second.rfind("compareEntity: slave delete, [{\n  \"title\": \"old\",", 0), 0u);
  for (const auto& l : got) EXPECT_LE(l.second.size(), 2 * (TGlobalUtils::kQuoteLimit + 64) + 64) << l.second.size();
}

}  // namespace
