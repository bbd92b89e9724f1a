#pragma once
// What the benchmarks share: the "--n N" command line, the time of a phase,
// the process's peak resident memory and the JSON line each figure is printed
// as. Header only: every benchmark is a program of its own.

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/Decimal.h"
#include "base/uJson.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds from t0 to now.
inline double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The process's peak resident memory so far, in MiB (Linux gives KiB).
inline double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One figure as a JSON line, flushed so that a run cut short keeps the lines
// printed before.
inline void reportLine(const TJson& line) { std::cout << jsonWrite(line) << std::endl; }

// N of a command line made of "--n N" (the last one counts), or nothing when
// an argument is something else, N is no decimal integer or less than min.
inline std::optional<long> countArgument(int argc, char** argv, long min) {
  std::optional<long> n;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--n" || i + 1 >= argc) return std::nullopt;
    n = base::parseDecimal<long>(argv[++i]);
    if (!n) return std::nullopt;
  }
  if (!n || *n < min) return std::nullopt;
  return n;
}

}  // namespace bench
