#include "tools/sync-harness/Convergence.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "sync/uSyncWizard.h"
#include "tools/sync-harness/HarnessContacts.h"

namespace syncharness {

namespace {

std::vector<std::string> families(const std::vector<std::string>& AContacts) {
  std::vector<std::string> out;
  for (const std::string& c : AContacts) out.push_back(familyOf(c));
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& AList) {
  std::string out = "[";
  for (const std::string& s : AList) out += (out.size() > 1 ? ", " : "") + s;
  return out + "]";
}

}  // namespace

ConvergenceRounds::ConvergenceRounds(int AMode, uint32_t ASeed)
    : mode_(AMode), rng_(ASeed), harness_(std::make_unique<SyncHarness>()) {
  harness_->enable(stContact, AMode, 3);
  for (int k = 0; k < 3; ++k) {
    ++serial_;
    outlookAdd(*harness_, "G" + std::to_string(serial_), "F" + std::to_string(serial_), "555 0" + std::to_string(k));
    ++serial_;
    phoneAddContact(*harness_, "G" + std::to_string(serial_), "F" + std::to_string(serial_),
                    "555 1" + std::to_string(k));
  }
}

ConvergenceRounds::~ConvergenceRounds() = default;

std::string ConvergenceRounds::round() {
  const std::string where = "mode " + std::to_string(mode_) + ", round " + std::to_string(rounds_++) + ": ";
  const std::vector<std::string> outlookBefore = outlookContacts(*harness_), phoneBefore = phoneContacts(*harness_);
  const RunResult r = harness_->run();
  if (r.finalStatus != static_cast<int>(TSyncStatus::AllDone))
    return where + "the run ended with status " + std::to_string(r.finalStatus);
  const std::vector<std::string> o = outlookContacts(*harness_), p = phoneContacts(*harness_);
  if (o != p) return where + "the sides differ: store " + joined(o) + ", phone " + joined(p);
  if (mode_ == 1 && o != outlookBefore)
    return where + "the store changed from " + joined(outlookBefore) + " to " + joined(o);
  if (mode_ == 2 && p != phoneBefore)
    return where + "the phone changed from " + joined(phoneBefore) + " to " + joined(p);
  if (harness_->run().reviewed) return where + "a second run queued work";
  shake();
  return "";
}

void ConvergenceRounds::shake() {
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_)];
  };
  auto mobile = [&] { return "555 " + std::to_string(std::uniform_int_distribution<int>(100, 999)(rng_)); };
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng_);
  SyncHarness& h = *harness_;
  for (int e = 0; e < edits; ++e) {
    const std::vector<std::string> onOutlook = families(outlookContacts(h));
    const std::vector<std::string> onPhone = families(phoneContacts(h));
    const int what = std::uniform_int_distribution<int>(0, 7)(rng_);
    const std::string fresh = "F" + std::to_string(++serial_);
    const std::string given = "G" + std::to_string(serial_);
    switch (what) {
      case 0: outlookAdd(h, given, fresh, mobile()); break;
      case 1: phoneAddContact(h, given, fresh, mobile()); break;
      case 2: if (!onOutlook.empty()) outlookEditMobile(h, pick(onOutlook), mobile()); break;
      case 3: if (!onPhone.empty()) phoneEditMobile(h, pick(onPhone), mobile()); break;
      case 4: if (!onOutlook.empty()) outlookDelete(h, pick(onOutlook)); break;
      case 5: if (!onPhone.empty()) phoneDelete(h, pick(onPhone), false); break;
      case 6: if (!onPhone.empty()) phoneDelete(h, pick(onPhone), true); break;
      case 7: {
        // The same record changed on both sides.
        std::vector<std::string> both;
        std::set_intersection(onOutlook.begin(), onOutlook.end(), onPhone.begin(), onPhone.end(),
                              std::back_inserter(both));
        if (both.empty()) break;
        const std::string f = pick(both);
        outlookEditMobile(h, f, mobile());
        phoneEditMobile(h, f, mobile());
        break;
      }
    }
  }
}

}  // namespace syncharness
