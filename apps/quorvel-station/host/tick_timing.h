// What the host measures of a station's ticks: how many, how long each took, the longest
// time between two, and when the last ended.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/kennzahlen.h"
#include "service/snapshot.h"

namespace quorvel::station {

struct TickTiming {
  std::int64_t ticks = 0;
  std::chrono::steady_clock::time_point last_end{};  // end of its last tick
  double unix_time = 0;
  double longest_gap = 0;
  TickHistogram duration;
  // Takes the station's tick figures `k` as they stand at `now`, once for each tick it has
  // had since the last call.
  void Measure(const Kennzahlen& k, std::chrono::steady_clock::time_point now);
};

// The system clock's time since the Unix epoch, in seconds.
double UnixTime();

}  // namespace quorvel::station
