#pragma once
// Serves the bus on the user-interface thread: each request another thread
// queues for this thread's windows posts one queued call into the Qt event
// loop, which drains the queue. Nested loops (modal boxes) run posted calls
// too, so sends keep being served while a box is open.
//
// Create one on the user-interface thread after the QApplication and destroy
// it before the QApplication ends.

#include <memory>

class QObject;

class TUiWakeUp {
 public:
  TUiWakeUp();
  ~TUiWakeUp();
  TUiWakeUp(const TUiWakeUp&) = delete;
  TUiWakeUp& operator=(const TUiWakeUp&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> FShared;
};
