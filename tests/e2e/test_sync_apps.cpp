// The companion app checks of a whole run: a missing app is installed through
// the debug bridge (tools/fake-adb) while the run is built.

#include "support/e2e/E2eFixture.h"
#include "phone/uGlobalDevice.h"

namespace e2e {
namespace {

class AppsE2e : public E2eTest {
 protected:
  int installsOf(const std::string& apk) const {
    int n = 0;
    for (const TJson& call : h->adbCalls())
      if (call.is_array() && std::find(call.begin(), call.end(), TJson("install")) != call.end() &&
          jsonAsText(call.back()).find(apk) != std::string::npos)
        ++n;
    return n;
  }
};

TEST_F(AppsE2e, MissingTaskAppIsInstalledAndTheTasksGoOneWay) {
  h->seedStore({{"stores", TJson::array({{{"default", true},
                                          {"folders", TJson::array({{{"name", "Tasks"},
                                                                     {"items", TJson::array({{{"class", "IPM.Task"},
                                                                                              {"props", {{"PR_SUBJECT", "Buy milk"}}}}})}}})}}})}});
  h->phone().setAppVersion(phonesim::PKG_TASK, 0);
  // A task of the phone's own: the one-way run that follows the install removes it.
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Task, {{"title", "Phone only"}}, TJson::array(), &id, &error)) << error;
  });
  h->enable(stTask, 0);
  sync();
  EXPECT_EQ(installsOf("task.apk"), 1);
  EXPECT_EQ(installsOf("note.apk"), 0) << "a disabled kind's app is not checked";
  h->phone().edit([&](phonesim::PhoneModel& m) {
    bool found = false;
    for (const auto& [rid, rec] : m.store(Kind::Task).records)
      if (jsonInt(rec.master, "deleted") == 0) found = found || jsonStr(rec.master, "title") == "Buy milk";
    EXPECT_TRUE(found);
  });
  EXPECT_EQ(phoneLive(Kind::Task), 1u) << errors();
  // The app is current now: the next run installs nothing.
  EXPECT_FALSE(h->run().reviewed);
  EXPECT_EQ(installsOf("task.apk"), 1);
}

}  // namespace
}  // namespace e2e
