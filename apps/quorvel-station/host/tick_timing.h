// What the host measures of a station's ticks: how many, how long each took, the longest
// time between two, how many came late, and when the last ended.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/kennzahlen.h"
#include "service/snapshot.h"

namespace quorvel::station {

struct TickTiming {
  std::chrono::steady_clock::time_point last_end{};  // end of its last tick
  double last_duration = 0;  // how long its last outermost tick took, seconds (TickPump)
  // Takes the station's tick figures `k` as they stand at `now` into `figures`, and the
  // last tick's duration into `durations`, once for each time it has ticked since the last
  // call.
  void Measure(const Kennzahlen& k, std::chrono::steady_clock::time_point now, TickFigures& figures,
               TickHistogram& durations);
};

// The system clock's time since the Unix epoch, in seconds.
double UnixTime();

}  // namespace quorvel::station
