// A 100-contact first sync in mode 0, 50 contacts starting on each side, run
// by a child process that is killed (SIGKILL) at operation k of the store's
// commit or of the phone's commit, for every k: right after the operation, or
// while its link is being written (the record is on its target side, its link
// is not stored). The next run must
// leave exactly the 100 contacts on both sides, each linked once and no link
// pointing at a missing record, and the run after that must queue nothing.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include "support/e2e/E2eFixture.h"
#include "sync/uSyncAdapterCustom.h"

namespace e2e {
namespace {

constexpr int PER_SIDE = 50;  // each side adds the other's 50: 50 operations a side

std::string two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

class InterruptE2e : public E2eTest, public ::testing::WithParamInterface<std::tuple<std::string, std::string, int>> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    TJson items = TJson::array();
    for (int i = 1; i <= PER_SIDE; ++i) {
      items.push_back(contactItem("Olga" + two(i), "Store" + two(i), "555 1" + two(i)));
      expected.push_back("Olga" + two(i) + " Store" + two(i) + " 555 1" + two(i));
    }
    seedContacts(items);
    for (int i = 1; i <= PER_SIDE; ++i) {
      phoneAddContact("Pia" + two(i), "Phone" + two(i), "555 2" + two(i));
      expected.push_back("Pia" + two(i) + " Phone" + two(i) + " 555 2" + two(i));
    }
    expected = sorted(expected);
    h->enable(stContact, 0, 3);
  }

  // Runs one whole sync in a child process that kills itself at AKillPoint
  // ("outlook:K" or "phone:K") as AOption says; returns the child's wait status.
  int runChild(const std::string& AOption, const std::string& AKillPoint) {
    const std::string root = h->root().string(), port = std::to_string(h->phonePort());
    std::vector<std::string> args{TARVIO_HARNESS_RUN, "--root", root,        "--port",       port, "--kind",
                                  "contacts",         "--mode", "0",         AOption,        AKillPoint};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  std::vector<std::string> expected;
};

TEST_F(InterruptE2e, EachSideCommitsFiftyOperations) {
  // The cases below cover k = 1 .. 50: that is every operation of either side.
  std::map<int, int> most;
  h->setReportHook([&](const syncharness::Report& r) {
    if (r.kind == static_cast<int>(MSG_SYNC_PROGRESS) && jsonInt(r.data, "ProgressType") == sptCommit) {
      const TJson& d = r.data["ProgressData"];
      most[jsonInt(d, "syncside")] = std::max(most[jsonInt(d, "syncside")], jsonInt(d, "max"));
    }
  });
  sync();
  EXPECT_EQ(most[ssOutlook], PER_SIDE);
  EXPECT_EQ(most[ssAndroid], PER_SIDE);
  EXPECT_EQ(outlookContacts(), expected);
  EXPECT_EQ(phoneContacts(), expected);
  EXPECT_EQ(syncharness::contactLinkProblems(*h), "");
}

TEST_P(InterruptE2e, NextRunConvergesWithoutLossOrDuplicates) {
  const auto& [how, side, k] = GetParam();
  const int status = runChild(how == "after" ? "--kill-after" : "--kill-before-link", side + ":" + std::to_string(k));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed; wait status " << status;
  // The killed side stopped at its operation k, whose record was written.
  const size_t done = side == "outlook" ? outlookContacts().size() : phoneContacts().size();
  EXPECT_EQ(done, static_cast<size_t>(PER_SIDE + k));
  // Killed in the link write, that record has no link yet.
  if (how == "link") {
    EXPECT_NE(syncharness::contactLinkProblems(*h), "");
  }

  sync();
  EXPECT_EQ(outlookContacts(), expected) << errors();
  EXPECT_EQ(phoneContacts(), expected) << errors();
  EXPECT_EQ(syncharness::contactLinkProblems(*h), "");
  EXPECT_FALSE(h->run().reviewed) << "the run after the recovery queued work";
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, InterruptE2e,
                         ::testing::Combine(::testing::Values("after", "link"), ::testing::Values("outlook", "phone"),
                                            ::testing::Range(1, PER_SIDE + 1)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, std::string, int>>& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param) + "_" +
                                  std::to_string(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace e2e
