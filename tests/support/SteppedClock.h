#pragma once
// A clock for tests of looping workers: a sleep blocks until the test moves
// the time past its end (or requestStop sets the sleeper's stop flag), so the
// test steps the loop one pause at a time. Unlike VirtualClock, a worker that
// sleeps in a loop cannot run ahead of the test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/uClock.h"

namespace testsupport {

class SteppedClock : public Clock {
 public:
  using ms = std::chrono::milliseconds;

  Steady::time_point now() override {
    std::lock_guard<std::mutex> lock(m_);
    return Steady::time_point{} + elapsed_;
  }
  Wall::time_point wallNow() override {
    std::lock_guard<std::mutex> lock(m_);
    return Wall::time_point(std::chrono::seconds(1700000000)) + elapsed_;
  }

  bool sleepFor(ms d, const std::atomic<bool>* stop = nullptr) override {
    // requestStop wakes this wait; the waker is registered before the flag is
    // first looked at and ends after the lock is given back.
    StopWaker waker([this] {
      std::lock_guard<std::mutex> lock(m_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_);
    if (stop && stop->load()) return false;
    sleeps_.push_back(d);
    const ms end = elapsed_ + d;
    pending_.push_back(end);
    const auto woken = [&] { return elapsed_ >= end || (stop && stop->load()); };
    // Every stop flag of the program is set through requestStop, which wakes
    // this wait; no polling.
    cv_.wait(lock, woken);
    const bool completed = elapsed_ >= end;
    pending_.erase(std::find(pending_.begin(), pending_.end(), end));
    cv_.notify_all();
    return completed;
  }

  // Moves the time forward; sleeps that end by then return.
  void advance(ms d) {
    {
      std::lock_guard<std::mutex> lock(m_);
      elapsed_ += d;
    }
    cv_.notify_all();
  }

  // Moves the time to the end of the earliest running sleep; false when no
  // thread sleeps.
  bool advanceToNextWake() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (pending_.empty()) return false;
      elapsed_ = std::max(elapsed_, *std::min_element(pending_.begin(), pending_.end()));
    }
    cv_.notify_all();
    return true;
  }

  // Threads sleeping right now.
  size_t sleepers() const {
    std::lock_guard<std::mutex> lock(m_);
    return pending_.size();
  }
  // Every sleep begun so far, in order.
  std::vector<ms> sleeps() const {
    std::lock_guard<std::mutex> lock(m_);
    return sleeps_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  ms elapsed_{0};
  std::vector<ms> pending_;  // end times of the running sleeps
  std::vector<ms> sleeps_;
};

}  // namespace testsupport
