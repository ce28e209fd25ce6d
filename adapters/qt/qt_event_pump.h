// The event pump on Qt's event processing, with room for inner queues of other adapters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/event_pump.h"

namespace quorvel::qt {

// DoEvents processes the Qt events that are waiting, once, and then gives each attached
// pump its turn (the simulated world's queue, say), so that every event of the outside world
// reaches the component on the user-interface thread.
class QtEventPump : public EventPump {
 public:
  void DoEvents() override;
  // `pump` runs after Qt's events at every DoEvents. Held weakly: a pump that is gone is
  // skipped.
  void Attach(std::weak_ptr<EventPump> pump);
  // Hands `event` to the user-interface thread from any thread; it runs in the event loop,
  // or at the next DoEvents. Without a Qt application the event is dropped.
  static void Post(std::function<void()> event);

 private:
  std::vector<std::weak_ptr<EventPump>> pumpen_;
  int tiefe_ = 0;
};

}  // namespace quorvel::qt
