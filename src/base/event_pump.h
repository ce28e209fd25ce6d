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
  // changes), each once and in the order they came, on the calling thread, and returns. Events may
  // call back into the component, so a caller must expect its state to have changed afterwards.
  // Never raises itself; it keeps nothing of the caller.
  virtual void DoEvents() = 0;

  // A tick of an instance's cycle runs from TickBegins to the matching TickEnds, on this
  // thread; ticks nest where the component runs one inside a turn (the operator reset). A
  // pump that delivers the cycle timers' ticks itself starts none in the turns that a running
  // tick gives: those that come due wait until that tick has ended, and may run in TickEnds.
  // Neither raises. The default does nothing, for pumps whose turns deliver no ticks.
  virtual void TickBegins() {}
  virtual void TickEnds() {}
};

}  // namespace quorvel
