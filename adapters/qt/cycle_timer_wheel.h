// Many stations' cycle timers on one QTimer: with a QTimer each, every start and stop of a
// station's timer walks Qt's list of all the thread's timers.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/widgets.h"

namespace quorvel::qt {

// The wheel keeps its timers' next timeouts in the order they come due and its one QTimer set
// for the earliest. Most timeouts are made in the order they come due (every station's timer
// restarted at the end of its tick, all with the same interval): those are appended to a
// queue, and only one due before the queue's last goes into a heap. Taking the next timeout
// then costs no reordering of thousands of entries.
// A timeout may move by up to a fortieth of its timer's interval, early or late (a coarse
// QTimer's may move by a twentieth), so that the timers due within that time share one
// wake-up of the thread.
// A timeout waits, as a QtCycleTimer's does, in a turn that a running tick gives (and while
// the pump holds the ticks) until that tick has ended: the wheel leaves its timers due then
// and fires them once it is called outside such a turn (QtEventPump::TicksWait), each once
// however long it waited; a tick stopped meanwhile does not run. The wheel's timers behave as
// QtCycleTimer: enabling a running timer leaves its phase alone, a new interval restarts a
// running timer, an interval of 0 or less never fires.
class CycleTimerWheel : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  explicit CycleTimerWheel(QObject* parent = nullptr);
  ~CycleTimerWheel() override;

  // A cycle timer on this wheel, stopped, interval 1000 ms; `tick` runs on every timeout.
  // The timer may outlive the wheel: it then keeps its settings and never fires.
  std::shared_ptr<CycleTimer> MakeTimer(std::function<void()> tick);

  // The timers that run now, and when the wheel's QTimer fires next (nothing while none
  // runs).
  std::size_t Running() const;
  bool Armed() const { return wake_.isActive(); }

  struct State;  // one timer's state, shared by the timer and the wheel's heap

 private:
  friend class WheelTimer;
  struct Due {
    Clock::time_point time_point;  // the timeout
    Clock::time_point early;       // the earliest and the latest it may fire, within its leeway
    Clock::time_point limit;
    std::uint64_t sequence;  // the timer's count of starts and stops when this entry was made
    std::weak_ptr<State> timer;
  };
  void Schedule(const std::shared_ptr<State>& timer, Clock::time_point time_point);
  void Stopped();
  void Wake();
  void Fire();
  void CleanUp();
  // The entries of both orders: the one that must fire first (the earlier `limit`), taking
  // it off, and a new one put where it belongs.
  bool Empty() const { return queue_size_ == 0 && heap_.empty(); }
  const Due& Top() const;
  Due Take();
  void Put(Due due);
  void ClearDue();

  // A timer of the round that Fire runs: its state, held through its tick, the count of starts
  // and stops it had when the round began, and its next timeout.
  struct Tick {
    std::shared_ptr<State> timer;
    std::uint64_t sequence;
    Clock::time_point next;
  };
  // The timeouts made in the order they come due: a ring, its first entry at queue_head_
  // (its room a power of two, grown by doubling and kept).
  std::vector<Due> queue_;
  std::size_t queue_head_ = 0;
  std::size_t queue_size_ = 0;
  std::vector<Due> heap_;  // the others: the entry with the earliest `limit` on top
  // The room of the last round, kept for the next: with many stations a round is as long as
  // there are stations, and growing it anew each time churns the heap. A round that runs
  // inside another's ticks takes none of it.
  std::vector<Tick> spare_round_;
  std::size_t running_ = 0;    // running timers
  QTimer wake_{this};          // a child, so that the wheel's QTimer is found among its objects
  Clock::time_point woken_{};  // when wake_ fires
};

}  // namespace quorvel::qt
