#pragma once
// The PC's time zone: conversions between UTC instants and local wall-clock
// times.
//
// Local to UTC is not one-to-one around daylight-saving transitions. The rule
// here, for every zone:
//  - a local time inside the spring gap (it never happens on the clock) is
//    shifted forward by the length of the gap: 02:30 on the day the clocks go
//    from 02:00 to 03:00 is taken as 03:30 daylight time;
//  - a local time inside the autumn overlap (it happens twice) is the earlier
//    of its two instants (the one still in daylight time).

#include <cstdint>
#include <memory>

#include "base/WallTime.h"

namespace mapi {

class LocalZone {
 public:
  virtual ~LocalZone() = default;

  // Offset of local time from UTC (local minus UTC) in force at an instant.
  virtual int64_t offsetMsAt(WallTime utc) const = 0;

  WallTime toLocal(WallTime utc) const { return utc.addMs(offsetMsAt(utc)); }
  WallTime toUtc(WallTime local) const;

  // The zone in use: the override of the innermost live ScopedLocalZone, or
  // the system zone.
  static const LocalZone& current();
  // The C library's zone, following the TZ environment variable (read again
  // on every conversion, so a changed TZ takes effect at once; without TZ, a
  // changed system zone file within a second).
  static const LocalZone& system();
};

class SystemLocalZone : public LocalZone {
 public:
  int64_t offsetMsAt(WallTime utc) const override;
};

// Replaces the current zone for its lifetime (tests, trials). Not meant to be
// created while other threads convert times.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(std::shared_ptr<const LocalZone> zone);
  ~ScopedLocalZone();
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  std::shared_ptr<const LocalZone> zone_;
  const LocalZone* previous_;
};

}  // namespace mapi
