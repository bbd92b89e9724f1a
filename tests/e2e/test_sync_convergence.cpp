// Seeded random rounds over whole contact runs: adds, edits, deletions and
// soft deletions on both sides, and edits of one record on both sides, with
// the mode's invariant checked after every run.

#include <random>
#include <set>

#include "E2eFixture.h"

namespace e2e {
namespace {

class ConvergenceE2e : public E2eTest {
 protected:
  // Family names of the contacts one side holds.
  std::vector<std::string> families(const std::vector<std::string>& contacts) {
    std::vector<std::string> out;
    for (const std::string& c : contacts) out.push_back(c.substr(c.find(' ') + 1, c.rfind(' ', c.rfind(' ') - 1) - c.find(' ') - 1));
    return out;
  }

  // A few random edits on each side.
  void shake(std::mt19937& rng) {
    auto pick = [&](const std::vector<std::string>& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
    auto mobile = [&] { return "555 " + std::to_string(std::uniform_int_distribution<int>(100, 999)(rng)); };
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
      const std::vector<std::string> onOutlook = families(outlookContacts());
      const std::vector<std::string> onPhone = families(phoneContacts());
      const int what = std::uniform_int_distribution<int>(0, 7)(rng);
      const std::string fresh = "F" + std::to_string(++serial);
      switch (what) {
        case 0: outlookAdd("G" + std::to_string(serial), fresh, mobile()); break;
        case 1: phoneAddContact("G" + std::to_string(serial), fresh, mobile()); break;
        case 2: if (!onOutlook.empty()) outlookEditMobile(pick(onOutlook), mobile()); break;
        case 3: if (!onPhone.empty()) phoneEditMobile(pick(onPhone), mobile()); break;
        case 4: if (!onOutlook.empty()) outlookDelete(pick(onOutlook)); break;
        case 5: if (!onPhone.empty()) phoneDelete(pick(onPhone), false); break;
        case 6: if (!onPhone.empty()) phoneDelete(pick(onPhone), true); break;
        case 7: {
          // The same record changed on both sides.
          std::vector<std::string> both;
          std::set_intersection(onOutlook.begin(), onOutlook.end(), onPhone.begin(), onPhone.end(),
                                std::back_inserter(both));
          if (both.empty()) break;
          const std::string f = pick(both);
          outlookEditMobile(f, mobile());
          phoneEditMobile(f, mobile());
          break;
        }
      }
    }
  }
  int serial = 0;
};

TEST_F(ConvergenceE2e, RandomRoundsKeepTheModesInvariant) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.reset();
    h = std::make_unique<SyncHarness>();
    h->enable(stContact, mode, 3);
    std::mt19937 rng(1000 + mode);
    for (int k = 0; k < 3; ++k) {
      const std::string outlookSerial = std::to_string(++serial);
      outlookAdd("G" + outlookSerial, "F" + outlookSerial, "555 0" + std::to_string(k));
      const std::string phoneSerial = std::to_string(++serial);
      phoneAddContact("G" + phoneSerial, "F" + phoneSerial, "555 1" + std::to_string(k));
    }
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::vector<std::string> outlookBefore = outlookContacts(), phoneBefore = phoneContacts();
      sync();
      const auto o = outlookContacts(), p = phoneContacts();
      EXPECT_EQ(o, p) << errors();
      if (mode == 1) {
        EXPECT_EQ(o, outlookBefore);
      }
      if (mode == 2) {
        EXPECT_EQ(p, phoneBefore);
      }
      EXPECT_FALSE(h->run().reviewed) << "a second run queued work";
      if (HasFailure()) return;
      shake(rng);
    }
  }
}

}  // namespace
}  // namespace e2e
