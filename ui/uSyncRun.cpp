/*
 * Wraps the sync worker TSyncWizard as an ISyncRun, passing each call straight through, and
 * provides the default starter that builds one.
 */
#include "ui/uSyncRun.h"

#include <stdexcept>

#include "sync/uSyncWizard.h"

namespace {

class TSyncWizardRun : public ISyncRun {
 public:
  explicit TSyncWizardRun(const TSyncRunStart& AStart)
      : FWizard(AStart.UIHandle, *AStart.runFactory, AStart.prefSource) {}
  void save() override { FWizard.save(); }
  void cancel() override { FWizard.cancel(); }
  bool finished() const override { return FWizard.finished(); }
  void join() override { FWizard.join(); }

 private:
  TSyncWizard FWizard;
};

}  // namespace

std::shared_ptr<ISyncRun> startSyncWizard(const TSyncRunStart& AStart) {
  // Checked before construction, since the wizard is given the factory by reference.
  if (!AStart.runFactory) throw std::runtime_error("no run factory");
  return std::make_shared<TSyncWizardRun>(AStart);
}
