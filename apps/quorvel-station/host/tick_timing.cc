/*
 * Folds a station's newly counted tick into its figures; an unchanged tick count leaves everything
 * as it was, so a repeated call counts nothing twice.
 */
#include "host/tick_timing.h"

#include <algorithm>

namespace quorvel::station {

void TickTiming::Measure(const Kennzahlen& k, std::chrono::steady_clock::time_point now,
                         TickFigures& figures, TickHistogram& durations) {
  if (k.Takte == figures.ticks) return;
  durations.Observe(last_duration);
  // Before the first measured tick last_end is still the clock's epoch, and a gap from there would
  // mean nothing.
  if (figures.ticks > 0) {
    const double gap = std::chrono::duration<double>(now - last_end).count();
    figures.longest_gap = std::max(figures.longest_gap, gap);
    if (gap > kLateTickGap) ++figures.late;
  }
  figures.ticks = k.Takte;
  last_end = now;
  figures.last_tick = UnixTime();
}

double UnixTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvel::station
