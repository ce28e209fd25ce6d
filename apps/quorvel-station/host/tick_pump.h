// A station's event pump: the host's, and a call at the end of the station's outermost tick,
// where the host measures the tick and publishes the station's state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/event_pump.h"

namespace quorvel::station {

// The ticks of other stations that waited for a running one run in its TickEnds, each ending
// on its own station's pump. The outermost tick is timed from its TickBegins to its TickEnds,
// before the ticks that waited for it run, and `end` is handed when it ended and how long it
// took. What `end` or the inner pump throws stays here: the measurement is the host's own,
// nothing of it reaches the tick, and the count of running ticks comes back down however the
// tick ends.
class TickPump : public EventPump {
 public:
  using Clock = std::chrono::steady_clock;
  using End = std::function<void(Clock::time_point ended, double seconds)>;
  TickPump(std::shared_ptr<EventPump> inner, End end)
      : inner_(std::move(inner)), end_(std::move(end)) {}
  void DoEvents() override { inner_->DoEvents(); }
  void TickBegins() override;
  void TickEnds() override;
  // The ticks running now on this pump (nested ones counted each).
  int Depth() const { return depth_; }

 private:
  std::shared_ptr<EventPump> inner_;
  End end_;
  int depth_ = 0;
  Clock::time_point begun_{};  // when the outermost tick running now began
};

}  // namespace quorvel::station
