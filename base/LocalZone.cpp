#include "base/LocalZone.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace mapi {

namespace {

std::atomic<const LocalZone*> gOverride{nullptr};

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// tzset picks up a changed TZ; a TZ that is set it compares itself, cheaply.
// With TZ unset it looks at the system's zone file again, a file-system call
// on every conversion: that look is made at most once a second.
std::atomic<int64_t> gSystemZoneCheckedAt{INT64_MIN};

void refreshZone() {
  if (std::getenv("TZ")) {
    gSystemZoneCheckedAt.store(INT64_MIN, std::memory_order_relaxed);
    tzset();
    return;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t last = gSystemZoneCheckedAt.load(std::memory_order_relaxed);
  if (last != INT64_MIN && now - last >= 0 && now - last < 1000) return;
  tzset();
  gSystemZoneCheckedAt.store(now, std::memory_order_relaxed);
}

}  // namespace

WallTime LocalZone::toUtc(WallTime local) const {
  // The offsets a day before and a day after bracket any transition near
  // this local time; each gives a candidate instant that is right when the
  // zone really has that offset there.
  const int64_t before = offsetMsAt(local.addDays(-1));
  const int64_t after = offsetMsAt(local.addDays(1));
  const WallTime tBefore = local.addMs(-before);
  const WallTime tAfter = local.addMs(-after);
  const bool okBefore = offsetMsAt(tBefore) == before;
  const bool okAfter = offsetMsAt(tAfter) == after;
  if (okBefore && okAfter) return tBefore < tAfter ? tBefore : tAfter;  // overlap: earlier
  if (okBefore) return tBefore;
  if (okAfter) return tAfter;
  // In the gap: keep the offset from before the transition, which moves the
  // clock time forward by the gap's length.
  return tBefore;
}

const LocalZone& LocalZone::system() {
  static const SystemLocalZone zone;
  return zone;
}

const LocalZone& LocalZone::current() {
  const LocalZone* z = gOverride.load(std::memory_order_acquire);
  return z ? *z : system();
}

int64_t SystemLocalZone::offsetMsAt(WallTime utc) const {
  refreshZone();
  const int64_t ms = utc.unixMs();
  const std::time_t t = static_cast<std::time_t>(floorDiv(ms, 1000));
  std::tm tm{};
  if (!localtime_r(&t, &tm))
    throw std::runtime_error("local time not available for " + utc.text());
  return static_cast<int64_t>(tm.tm_gmtoff) * 1000;
}

ScopedLocalZone::ScopedLocalZone(std::shared_ptr<const LocalZone> zone)
    : zone_(std::move(zone)), previous_(gOverride.exchange(zone_.get())) {}

ScopedLocalZone::~ScopedLocalZone() { gOverride.store(previous_); }

}  // namespace mapi
