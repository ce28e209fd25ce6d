// Event pump port: the user-interface thread's "let waiting events run once".
#pragma once

namespace quorvel {

class EventPump {
 public:
  EventPump() = default;
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;
  virtual ~EventPump() = default;

  // Runs the events that are waiting (notifications, button presses, timer ticks, language
  // changes), each once, on the calling thread, and returns. Events may call back into the
  // component, so a caller must expect its state to have changed afterwards.
  virtual void DoEvents() = 0;
};

}  // namespace quorvel
