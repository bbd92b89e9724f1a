#pragma once
// Every wait in the program goes through a Clock so that tests can run the
// retries and pauses of the wizard, the heartbeat and the debug bridge at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

// Sets a stop flag and wakes the waits that block on it: every registered
// StopWaker is called after the flag is set. A flag set by a plain store is
// only seen when its waiter next looks.
void requestStop(std::atomic<bool>& flag);

// Registered for the time of one blocking wait. requestStop calls wake (on the
// requesting thread, under the registry's lock, so it must be short and must
// not register or end a waker) for every registered waker; the waiter then
// looks at its own flag. Register before looking at the flag, so a stop
// requested in between is not missed.
class StopWaker {
 public:
  explicit StopWaker(std::function<void()> wake);
  ~StopWaker();
  StopWaker(const StopWaker&) = delete;
  StopWaker& operator=(const StopWaker&) = delete;

  void wake() const { wake_(); }

 private:
  std::function<void()> wake_;
};

class Clock {
 public:
  using Steady = std::chrono::steady_clock;
  using Wall = std::chrono::system_clock;

  virtual ~Clock() = default;
  // Monotonic time for deadlines.
  virtual Steady::time_point now() = 0;
  // Wall-clock time (UTC instant) for time stamps.
  virtual Wall::time_point wallNow() = 0;
  // Waits d, or less when *stop becomes true. Returns false when stopped.
  virtual bool sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop = nullptr) = 0;

  // The process-wide real clock.
  static Clock& real();
};

class RealClock : public Clock {
 public:
  Steady::time_point now() override;
  Wall::time_point wallNow() override;
  bool sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop = nullptr) override;
};

// A clock whose time only moves when somebody sleeps on it or advances it.
// Sleeps return at once; every sleep is recorded for tests to inspect.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(Wall::time_point wallStart = Wall::time_point(std::chrono::seconds(1700000000)));
  Steady::time_point now() override;
  Wall::time_point wallNow() override;
  bool sleepFor(std::chrono::milliseconds d, const std::atomic<bool>* stop = nullptr) override;
  void advance(std::chrono::milliseconds d);
  std::vector<std::chrono::milliseconds> sleeps() const;
  std::chrono::milliseconds elapsed() const;

 private:
  mutable std::mutex m_;
  std::chrono::milliseconds elapsed_{0};
  Steady::time_point steadyStart_;
  Wall::time_point wallStart_;
  std::vector<std::chrono::milliseconds> sleeps_;
};
