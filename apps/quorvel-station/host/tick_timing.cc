#include "host/tick_timing.h"

#include <algorithm>

namespace quorvel::station {

void TickTiming::Measure(const Kennzahlen& k, std::chrono::steady_clock::time_point now) {
  if (k.Takte == ticks) return;
  duration.Observe(k.LetzteTaktDauer);
  if (ticks > 0) {
    longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last_end).count());
  }
  ticks = k.Takte;
  last_end = now;
  unix_time = UnixTime();
}

double UnixTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvel::station
