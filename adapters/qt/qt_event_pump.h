// The event pump on Qt's event processing, with room for inner queues of other adapters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/event_pump.h"

class QTimer;

namespace quorvel::qt {

// DoEvents processes the Qt events that are waiting, once, and then gives each attached
// pump its turn (the simulated world's queue, say), so that every event of the outside world
// reaches the component on the user-interface thread. Posted events run at every turn;
// sockets and timers are polled at most once a millisecond on a thread (turns closer together
// leave them to the next turn or the event loop).
//
// The cycle timers' ticks come through here too (TickDue), and a turn that a running tick
// gives itself starts no other tick: with many stations every tick's turn would otherwise
// run the next station's tick, nesting as deep as there are stations. Those ticks wait until
// the tick has ended and then run in TickEnds, each once, in the order they came due. A
// handler that runs in such a turn and gives turns of its own (the wait for the log viewer)
// is no tick: in its turns the ticks run, so the cycles go on while it waits. Turns and ticks
// are counted for the thread, across every pump on it.
class QtEventPump : public EventPump {
 public:
  void DoEvents() override;
  void TickBegins() override;
  void TickEnds() override;
  // `pump` runs after Qt's events at every DoEvents. Held weakly: a pump that is gone is
  // skipped.
  void Attach(std::weak_ptr<EventPump> pump);
  // Hands `event` to the user-interface thread from any thread; it runs in the event loop,
  // or at the next DoEvents. Without a Qt application the event is dropped.
  static void Post(std::function<void()> event);
  // A timeout of the cycle timer `timer`, whose tick is `tick`: runs it at once, or, in a turn
  // that a running tick gives, holds it back until that tick has ended (once, however often
  // the timer fires meanwhile); it then runs only if `timer` still runs.
  static void TickDue(QTimer* timer, std::function<void()> tick);
  // The same for a cycle timer that is no QTimer of its own (CycleTimerWheel's): `timer` is
  // its key while its tick waits, `alive` says whether that timer still exists (a later one
  // may get its key), `running` whether it still runs when the waiting tick's turn comes.
  static void TickDue(const void* timer, std::function<bool()> alive, std::function<bool()> running,
                      std::function<void()> tick);
  // Whether a tick that comes due now would have to wait (a running tick's turn, or the ticks
  // held): a wheel of many timers then leaves them due and looks again later, instead of
  // handing each to TickDue to wait.
  static bool TicksWait();
  // The first half of TickDue for a timer of that kind: true when its tick may run at once
  // (any entry of it waiting is dropped, as TickDue drops it), and the caller runs it unless
  // Stopping(); false when ticks are held back, and the caller hands the tick to TickDue. A
  // wheel that keeps its timers alive through their ticks so runs each without a copy of it.
  static bool TickNow(const void* timer);
  // Once the host is ending the run (a signal, the end of --after), no cycle tick runs any
  // more: a round of many stations' ticks, and the turns they give, end at the next station,
  // so that the event loop gets back control at any load. Safe to call from a signal handler.
  static void SetStopping(bool stopping);
  static bool Stopping();
  // From HoldTicks to ReleaseTicks the ticks that come due on this thread wait, each once, as
  // in a running tick's turns: a host starting many stations holds them until every station's
  // Init has run, so that no station's cycle runs inside another's Init (the start-up would
  // grow with the stations squared). ReleaseTicks lets the waiting ticks run from the event
  // loop, in the order they came due; a timer stopped meanwhile does not tick.
  static void HoldTicks();
  static void ReleaseTicks();
  // Whether a turn runs now on this thread (the event loop's own processing is none): what
  // must not run inside a station's tick waits until this is false.
  static bool InTurn();
  // The deepest nesting of turns seen on this thread so far: 1 for a turn given from the
  // event loop, one more for each turn given inside a turn.
  static int DeepestNesting();

 private:
  std::vector<std::weak_ptr<EventPump>> pumps_;
};

}  // namespace quorvel::qt
