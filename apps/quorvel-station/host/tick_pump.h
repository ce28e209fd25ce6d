// A station's event pump: the host's, and a call at the end of the station's outermost tick,
// where the host measures the tick and publishes the station's state.
#pragma once

#include <functional>
#include <memory>

#include "base/event_pump.h"

namespace quorvel::station {

// The ticks of other stations that waited for a running one run in its TickEnds, each ending
// on its own station's pump. What `end` throws stays here: the measurement is the host's own,
// nothing of it reaches the tick.
class TickPump : public EventPump {
 public:
  TickPump(std::shared_ptr<EventPump> inner, std::function<void()> end)
      : inner_(std::move(inner)), end_(std::move(end)) {}
  void DoEvents() override { inner_->DoEvents(); }
  void TickBegins() override;
  void TickEnds() override;

 private:
  std::shared_ptr<EventPump> inner_;
  std::function<void()> end_;
  int depth_ = 0;
};

}  // namespace quorvel::station
