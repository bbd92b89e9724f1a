#include "tools/sync-harness/Convergence.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "sync/uSyncWizard.h"
#include "tools/sync-harness/HarnessRecords.h"
#include "tools/sync-harness/PhoneRecordGen.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace syncharness {

ConvergenceRounds::ConvergenceRounds(int AMode, uint32_t ASeed, std::vector<TSyncType> AKinds)
    : mode_(AMode), rng_(ASeed), harness_(std::make_unique<SyncHarness>()) {
  for (TSyncType k : AKinds)
    if (phoneRecordGen(k)) kinds_.push_back(k);
  for (TSyncType k : kinds_) {
    harness_->enable(k, AMode, 3);
    for (int i = 0; i < 3; ++i) {
      outlookAddRecord(*harness_, k, freshRecord(k));
      phoneAddRecord(*harness_, k, freshRecord(k));
    }
    for (int i = 0; i < 2; ++i) outlookAddStoreItem(*harness_, k, freshStoreItem(k));
  }
}

ConvergenceRounds::~ConvergenceRounds() = default;

std::string ConvergenceRounds::freshLabel() { return "L" + std::to_string(++serial_); }

TJson ConvergenceRounds::freshRecord(TSyncType AKind) {
  const TPhoneRecordGen& gen = *phoneRecordGen(AKind);
  TJson values = gen.make(rng_);
  gen.setLabel(values, freshLabel());
  return values;
}

TJson ConvergenceRounds::freshStoreItem(TSyncType AKind) {
  const TStoreItemGen& gen = storeItemGen(AKind);
  TJson item = gen.make(rng_);
  gen.setLabel(item, freshLabel());
  return item;
}

std::string ConvergenceRounds::sidesProblem() {
  std::string problems;
  for (TSyncType k : kinds_) {
    const KindSides sides = loadSides(*harness_, k);
    const std::string d = sideDifference(sides.outlook, sides.phone);
    if (d.empty()) continue;
    problems += "kind " + std::to_string(static_cast<int>(k)) + ": " + d;
    // The records that differ, as each side loads them.
    for (const auto& [label, hashes] : sides.outlook) {
      auto p = sides.phone.find(label);
      if (p != sides.phone.end() && p->second != hashes)
        problems += "\n  store " + label + ": " + sides.outlookValues.at(label) + "\n  phone " + label + ": " +
                    sides.phoneValues.at(label);
    }
  }
  return problems;
}

ConvergenceRounds::EditedRecords ConvergenceRounds::editedRecords(TSyncType AKind, const OutlookItems& AStore,
                                                                 const std::map<std::string, TJson>& APhone) const {
  EditedRecords out;
  const auto lastStore = storeAtEnd_.find(AKind);
  for (const auto& [id, item] : AStore) {
    if (lastStore == storeAtEnd_.end()) {
      out.store.insert(item.label);
      continue;
    }
    auto was = lastStore->second.find(id);
    if (was == lastStore->second.end() || was->second.stored != item.stored) out.store.insert(item.label);
  }
  // An item deleted from the store was changed there too.
  if (lastStore != storeAtEnd_.end())
    for (const auto& [id, item] : lastStore->second)
      if (!AStore.count(id)) out.store.insert(item.label);
  const auto lastPhone = phoneAtEnd_.find(AKind);
  const std::map<std::string, TJson> none;
  const std::map<std::string, TJson>& before = lastPhone == phoneAtEnd_.end() ? none : lastPhone->second;
  for (const auto& [label, values] : APhone) {
    auto was = before.find(label);
    if (was == before.end() || was->second != values) out.phone.insert(label);
  }
  for (const auto& [label, values] : before)
    if (!APhone.count(label)) out.phone.insert(label);
  return out;
}

std::string ConvergenceRounds::round() {
  const std::string where = "mode " + std::to_string(mode_) + ", round " + std::to_string(rounds_++) + ": ";
  lastRoundRewrites_ = 0;
  lastRoundMoves_ = 0;
  lastRoundFindings_.clear();
  lastRoundUndone_ = 0;
  roundShown_.clear();
  std::fill(std::begin(lastRoundShown_), std::end(lastRoundShown_), 0);
  // The phone as its user left it: from here on only the runs change it.
  std::map<TSyncType, PhoneRows> phoneBefore;
  for (TSyncType k : kinds_) phoneBefore[k] = phoneRows(*harness_, k);
  // The store as its user left it, and the records a user of either side
  // changed since the last round's runs.
  std::map<TSyncType, OutlookItems> storeBefore;
  std::map<TSyncType, EditedRecords> edited;
  for (TSyncType k : kinds_) {
    storeBefore[k] = outlookItems(*harness_, k);
    edited[k] = editedRecords(k, storeBefore[k], phoneValuesByLabel(*harness_, k));
  }
  // The edits of calendar records' times and recurrence on the side the mode
  // syncs from, against both sides as the last round's runs left them (the
  // same then, as the compare sees them); in mode 0 of records the other
  // side's user left alone.
  std::vector<TimesEdit> timesEdited;
  const bool calendars = std::find(kinds_.begin(), kinds_.end(), stCalendar) != kinds_.end();
  if (calendars && storeAtEnd_.count(stCalendar) && phoneRowsAtEnd_.count(stCalendar)) {
    std::vector<TimesEdit> found;
    if (mode_ != 2)
      found = timesEdits(outlookRecordsRead(storeAtEnd_[stCalendar]), outlookRecordsRead(storeBefore[stCalendar]),
                         false);
    if (mode_ != 1) {
      std::vector<TimesEdit> phone = timesEdits(phoneRecordsFormed(phoneRowsAtEnd_[stCalendar], stCalendar),
                                                phoneRecordsFormed(phoneBefore[stCalendar], stCalendar), true);
      found.insert(found.end(), phone.begin(), phone.end());
    }
    const EditedRecords& both = edited[stCalendar];
    for (TimesEdit& e : found)
      if (mode_ != 0 || !both.store.count(e.label) || !both.phone.count(e.label)) timesEdited.push_back(std::move(e));
  }
  // A failed round whose runs ended still counts the edits they left undone.
  auto failed = [&](const std::string& AProblem) {
    if (!timesEdited.empty()) {
      checkEdits(timesEdited, phoneRows(*harness_, stCalendar), outlookItems(*harness_, stCalendar));
      if (lastRoundUndone_ > 0) lastRoundFindings_ = where + lastRoundFindings_;
    }
    return where + AProblem;
  };
  // A round that fails leaves no reference: the next one counts every record as edited.
  storeAtEnd_.clear();
  phoneAtEnd_.clear();
  phoneRowsAtEnd_.clear();
  // What the run must leave alone: the store in mode 1, the phone in mode 2.
  std::map<TSyncType, SideFingerprints> kept;
  if (mode_ == 1 || mode_ == 2) {
    for (TSyncType k : kinds_) {
      KindSides s = loadSides(*harness_, k);
      kept[k] = mode_ == 1 ? std::move(s.outlook) : std::move(s.phone);
    }
  }
  RunResult r = harness_->run();
  if (r.finalStatus != static_cast<int>(TSyncStatus::AllDone))
    return where + "the run ended with status " + std::to_string(r.finalStatus);
  checkShown();
  std::string problem = sidesProblem();
  const bool settling = !problem.empty();
  if (settling) {
    // A value of the phone's that the store's value hid shows through now.
    ++settlingRuns_;
    settlingNotes_.push_back(where + problem);
    r = harness_->run();
    if (r.finalStatus != static_cast<int>(TSyncStatus::AllDone))
      return where + "the settling run ended with status " + std::to_string(r.finalStatus);
    checkShown();
    problem = sidesProblem();
    if (!problem.empty()) return failed("the sides differ: " + problem);
  }
  for (auto& [k, before] : kept) {
    KindSides s = loadSides(*harness_, k);
    const std::string d = mode_ == 1 ? sideDifference(before, s.outlook, "store before", "store after")
                                     : sideDifference(s.phone, before, "phone after", "phone before");
    if (!d.empty()) return failed("the run changed the side it must leave alone: " + d);
  }
  if (harness_->run().reviewed) return failed("a run after the committed round planned work");
  checkShown();
  std::string rewritten;
  std::map<TSyncType, PhoneRows> phoneAfter;
  for (TSyncType k : kinds_) {
    int count = 0;
    phoneAfter[k] = phoneRows(*harness_, k);
    const std::string lines = rewrittenPhoneValues(phoneBefore[k], phoneAfter[k], count);
    if (count == 0) continue;
    lastRoundRewrites_ += count;
    rewritten += "\n kind " + std::to_string(static_cast<int>(k)) + ":" + lines;
  }
  rewrites_ += lastRoundRewrites_;
  std::string moved;
  for (TSyncType k : kinds_) {
    // The records whose edits the runs may carry into the store: the phone's
    // (not in mode 1, which leaves the store alone); in mode 2 also the
    // store's, to which the run gives the phone's values back; in mode 0 the
    // store's too when a settling run brought a phone value that the store's
    // removed value hid.
    std::set<std::string> carried;
    if (mode_ != 1) carried = edited[k].phone;
    if (mode_ == 2 || (mode_ == 0 && settling)) carried.insert(edited[k].store.begin(), edited[k].store.end());
    OutlookItems after = outlookItems(*harness_, k);
    int count = 0;
    const std::string lines = movedOutlookValues(
        storeBefore[k], after, carried,
        [&](const OutlookItem& AItem) { return outlookOwnValuesWritten(*harness_, k, AItem); }, count);
    if (count > 0) {
      lastRoundMoves_ += count;
      movesByKind_[k] += count;
      moved += "\n kind " + std::to_string(static_cast<int>(k)) + ":" + lines;
    }
    if (k == stCalendar && !timesEdited.empty()) checkEdits(timesEdited, phoneAfter[k], after);
    storeAtEnd_[k] = std::move(after);
    phoneAtEnd_[k] = phoneValuesByLabel(*harness_, k);
    phoneRowsAtEnd_[k] = std::move(phoneAfter[k]);
  }
  // Written below with the round's other findings.
  const std::string undone = std::move(lastRoundFindings_);
  lastRoundFindings_.clear();
  moves_ += lastRoundMoves_;
  std::string shown[3];
  for (const ShownFinding& f : roundShown_) {
    ++lastRoundShown_[f.kind];
    shown[f.kind] += "\n  " + f.text;
  }
  for (int k = 0; k < 3; ++k) shown_[k] += lastRoundShown_[k];
  for (TSyncType k : kinds_) shake(k);
  if (!rewritten.empty())
    lastRoundFindings_ =
        where + std::to_string(lastRoundRewrites_) + " phone values rewritten that no user changed:" + rewritten;
  if (!moved.empty())
    lastRoundFindings_ += std::string(lastRoundFindings_.empty() ? "" : "\n") + where +
                          std::to_string(lastRoundMoves_) + " Outlook values changed that no user changed:" + moved;
  static const char* const SHOWN[3] = {
      " calendar occurrences on a date the other side shows none on:",
      " phone exception rows that name no occurrence:",
      " calendar occurrences on a date the other side shows none on, of series a phone's values cannot carry:"};
  for (int k = 0; k < 3; ++k)
    if (lastRoundShown_[k] > 0)
      lastRoundFindings_ += std::string(lastRoundFindings_.empty() ? "" : "\n") + where +
                            std::to_string(lastRoundShown_[k]) + SHOWN[k] + shown[k];
  if (!undone.empty()) lastRoundFindings_ += std::string(lastRoundFindings_.empty() ? "" : "\n") + where + undone;
  return "";
}

void ConvergenceRounds::checkEdits(const std::vector<TimesEdit>& AEdits, const PhoneRows& APhone,
                                   const OutlookItems& AStore) {
  int count = 0;
  const std::string lines =
      undoneEdits(AEdits, outlookRecordsRead(AStore), phoneRecordsFormed(APhone, stCalendar), count);
  lastRoundUndone_ = count;
  undone_ += count;
  if (count > 0)
    lastRoundFindings_ = std::to_string(count) + " calendar edits not on both sides after the round:" + lines;
}

void ConvergenceRounds::checkShown() {
  if (std::find(kinds_.begin(), kinds_.end(), stCalendar) == kinds_.end()) return;
  for (ShownFinding& f : calendarShownFindings(*harness_)) roundShown_.insert(std::move(f));
}

int ConvergenceRounds::moves(TSyncType AKind) const {
  auto it = movesByKind_.find(AKind);
  return it == movesByKind_.end() ? 0 : it->second;
}

void ConvergenceRounds::shake(TSyncType AKind) {
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_)];
  };
  SyncHarness& h = *harness_;
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng_);
  for (int e = 0; e < edits; ++e) {
    const std::vector<std::string> onOutlook = outlookLabels(h, AKind);
    const std::vector<std::string> onPhone = phoneLabels(h, AKind);
    switch (std::uniform_int_distribution<int>(0, 9)(rng_)) {
      case 0: outlookAddRecord(h, AKind, freshRecord(AKind)); break;
      case 1: phoneAddRecord(h, AKind, freshRecord(AKind)); break;
      case 2: if (!onOutlook.empty()) outlookEditRecord(h, AKind, pick(onOutlook), rng_); break;
      case 3: if (!onPhone.empty()) phoneEditRecord(h, AKind, pick(onPhone), rng_); break;
      case 4: if (!onOutlook.empty()) outlookDeleteRecord(h, AKind, pick(onOutlook)); break;
      case 5: if (!onPhone.empty()) phoneDeleteRecord(h, AKind, pick(onPhone), false); break;
      case 6: if (!onPhone.empty()) phoneDeleteRecord(h, AKind, pick(onPhone), true); break;
      case 7: {
        // The same record changed on both sides.
        std::vector<std::string> both;
        std::set_intersection(onOutlook.begin(), onOutlook.end(), onPhone.begin(), onPhone.end(),
                              std::back_inserter(both));
        if (both.empty()) break;
        const std::string label = pick(both);
        if (std::bernoulli_distribution(0.5)(rng_)) outlookEditRecord(h, AKind, label, rng_);
        else outlookEditStoreItem(h, AKind, label, rng_);
        phoneEditRecord(h, AKind, label, rng_);
        break;
      }
      case 8: outlookAddStoreItem(h, AKind, freshStoreItem(AKind)); break;
      case 9: if (!onOutlook.empty()) outlookEditStoreItem(h, AKind, pick(onOutlook), rng_); break;
    }
  }
}

}  // namespace syncharness
