/*
 * Keeps the process-wide list of StopWaker objects that requestStop calls, and implements the real
 * and virtual clocks. The list and its mutex are function-local statics, built on first use.
 * RealClock polls a stop flag while it sleeps; VirtualClock moves its steady and wall times
 * together by one elapsed count kept under a mutex.
 */
#include "base/uClock.h"

#include <thread>
#include <vector>

namespace {

std::mutex& wakersLock() {
  static std::mutex m;
  return m;
}

std::vector<const StopWaker*>& wakers() {
  static std::vector<const StopWaker*> list;
  return list;
}

}  // namespace

void requestStop(std::atomic<bool>& flag) {
  // The flag is stored before any waker runs, so a waiter woken here sees it set.
  flag.store(true);
  std::lock_guard<std::mutex> lock(wakersLock());
  for (const StopWaker* w : wakers()) w->wake();
}

StopWaker::StopWaker(std::function<void()> wake) : wake_(std::move(wake)) {
  std::lock_guard<std::mutex> lock(wakersLock());
  // Registering under the registry lock keeps requestStop from walking the list while it changes.
  wakers().push_back(this);
}

StopWaker::~StopWaker() {
  std::lock_guard<std::mutex> lock(wakersLock());
  // Erasing under the lock means no waker is called once its destructor has returned.
  std::erase(wakers(), this);
}

Clock& Clock::real() {
  static RealClock clock;
  return clock;
}

Clock::Steady::time_point RealClock::now() { return Steady::now(); }

Clock::Wall::time_point RealClock::wallNow() { return Wall::now(); }

bool RealClock::sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop) {
  // Sleep in short slices so that a stop request is seen promptly.
  const auto deadline = Steady::now() + d;
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (true) {
    // Checked before every slice, so a stop is seen within about 20 ms; a zero or negative d
    // returns true at once unless already stopped.
    if (stop && stop->load()) return false;
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<Steady::duration>(left, kSlice));
  }
}

// steadyStart_ is the steady clock's epoch, so now() starts there and advances only by elapsed_.
VirtualClock::VirtualClock(Wall::time_point wallStart) : steadyStart_(Steady::time_point{}), wallStart_(wallStart) {}

Clock::Steady::time_point VirtualClock::now() {
  std::lock_guard<std::mutex> lock(m_);
  return steadyStart_ + elapsed_;
}

Clock::Wall::time_point VirtualClock::wallNow() {
  std::lock_guard<std::mutex> lock(m_);
  return wallStart_ + elapsed_;
}

bool VirtualClock::sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop) {
  // A stopped sleep is neither recorded nor moves time forward.
  if (stop && stop->load()) return false;
  std::lock_guard<std::mutex> lock(m_);
  sleeps_.push_back(d);
  elapsed_ += d;
  return true;
}

void VirtualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(m_);
  // Unlike sleepFor, advance leaves sleeps_ unchanged.
  elapsed_ += d;
}

std::vector<std::chrono::milliseconds> VirtualClock::sleeps() const {
  std::lock_guard<std::mutex> lock(m_);
  return sleeps_;
}

std::chrono::milliseconds VirtualClock::elapsed() const {
  std::lock_guard<std::mutex> lock(m_);
  return elapsed_;
}
