// What the phone shows at the end of a run, through the real run factory and
// the phone simulator.

#include "core/uHttpClient.h"
#include "support/e2e/E2eFixture.h"

namespace e2e {
namespace {

using NoticesE2e = E2eTest;

// Cancel at the review sets the run's stop flag; the run's last word still
// reaches a phone that answers it more slowly than a request begun after a
// stop may take.
TEST_F(NoticesE2e, CancelledNoticeIsNotCutOffByTheCancel) {
  outlookAdd("Ann", "Lee", "555 01");
  h->enable(stContact, 0);
  h->setReportHook([this](const syncharness::Report& r) {
    if (r.kind != MSG_SYNC_STATUS || jsonInt(r.data, "SyncStatus") != static_cast<int>(TSyncStatus::WaitReview)) return;
    // The "Review" notice has gone out; the next service request is the final one.
    phonesim::Fault slow = phonesim::Fault::of("delay");
    slow.ms = THttpClient::kAfterStopBudgetMs + 500;
    std::string error;
    EXPECT_TRUE(h->phone().addFault("/v1/service", slow, 1, &error)) << error;
  });
  const auto r = h->run(false);
  EXPECT_TRUE(r.reviewed);
  EXPECT_EQ(r.finalStatus, static_cast<int>(TSyncStatus::Cancelled));
  const TJson notes = h->phone().notifications();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(jsonStr(notes.back(), "text"), "Sync cancelled");
  for (const auto& e : log.entries()) EXPECT_EQ(e.msg.find("HttpPost EXCEPTION"), std::string::npos) << e.msg;
}

}  // namespace
}  // namespace e2e
