// bench_support.h - the clock and elapsed-time helper every benchmark program
// measures with, so that all of them report rates on the same monotonic clock.
#pragma once

#include <chrono>

namespace vzbench {

using Clock = std::chrono::steady_clock;

// Seconds from a to b, as a floating value for rates.
inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace vzbench
