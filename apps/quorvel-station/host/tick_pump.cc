#include "host/tick_pump.h"

namespace quorvel::station {

void TickPump::TickBegins() {
  if (depth_++ == 0) begun_ = Clock::now();
  try {
    inner_->TickBegins();
  } catch (...) {
  }
}

void TickPump::TickEnds() {
  // An end without its beginning (none runs) is no tick: nothing is measured.
  if (depth_ <= 0) return;
  const bool outermost = depth_ == 1;
  const Clock::time_point ended = outermost ? Clock::now() : Clock::time_point{};
  try {
    inner_->TickEnds();
  } catch (...) {
  }
  --depth_;
  if (!outermost || !end_) return;
  try {
    end_(ended, std::chrono::duration<double>(ended - begun_).count());
  } catch (...) {
  }
}

}  // namespace quorvel::station
