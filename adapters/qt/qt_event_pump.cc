#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace quorvel::qt {
namespace {

struct HeldBack {
  const void* raw;  // the key into Worker::waits, also once the timer is gone
  std::uint64_t number;
  std::function<bool()> running;  // whether the timer still runs
  std::function<void()> tick;
};

// A timer whose tick waits: the number of its entry in the queue, and whether the timer still
// exists (a timer made at the address of one that was destroyed while waiting is another
// timer).
struct Waits {
  std::uint64_t number;
  std::function<bool()> alive;
};

// The turns and ticks of one thread.
struct Worker {
  int depth = 0;    // turns running now
  int deepest = 0;  // the most that ever ran at once
  // For each running tick, innermost last: the turns that were running when it began.
  std::vector<int> ticks;
  std::deque<HeldBack> waiting;  // in the order they came due
  // The timers with an entry in `waiting` that is to run: with many stations many wait, and
  // each new timeout asks whether its timer does.
  std::unordered_map<const void*, Waits> waits;
  std::uint64_t next = 0;
  // For each run of the waiting ticks under way, innermost last: the ticks running around it.
  std::vector<std::size_t> runs;
  std::chrono::steady_clock::time_point polled{};  // the end of the last turn that polled
  bool held = false;                               // HoldTicks until ReleaseTicks
};

constexpr auto kPollGap = std::chrono::milliseconds(1);

// Set from a signal handler: lock-free, so the store is async-signal-safe.
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

thread_local Worker worker;

// A turn that the innermost running tick gives itself; deeper turns come from a handler
// that runs in it, and the event loop's own processing is no turn.
// Or every tick, while they are held.
bool HoldBack() {
  return worker.held || (!worker.ticks.empty() && worker.depth == worker.ticks.back() + 1);
}

// Runs the ticks that are waiting, each once. Ticks that come due meanwhile (in the turns of
// these) run in a later round from the event loop, so that it gets its turn between rounds.
// Only one round runs for a level of ticks: a tick of the round that ends does not start the
// next one inside itself.
void WaitingTicks() {
  const std::size_t level = worker.ticks.size();
  if (worker.waiting.empty() || HoldBack()) return;
  if (!worker.runs.empty() && worker.runs.back() == level) return;
  worker.runs.push_back(level);
  for (std::size_t n = worker.waiting.size(); n > 0 && !worker.waiting.empty(); --n) {
    HeldBack t = std::move(worker.waiting.front());
    worker.waiting.pop_front();
    const auto w = worker.waits.find(t.raw);
    if (w == worker.waits.end() || w->second.number != t.number) continue;  // ran meanwhile
    worker.waits.erase(w);
    if (t.running && t.running() && t.tick && !stopping) t.tick();
  }
  worker.runs.pop_back();
  if (!worker.waiting.empty()) QTimer::singleShot(0, [] { WaitingTicks(); });
}

}  // namespace

void QtEventPump::DoEvents() {
  struct Turn {
    Turn() { worker.deepest = std::max(worker.deepest, ++worker.depth); }
    ~Turn() { --worker.depth; }
  } turn;
  // Qt's posted events run at every turn; its sockets and timers, which cost a poll of the
  // thread's descriptors (a system call), at most once a millisecond: a round of many
  // stations' ticks, a few microseconds each, polls once and not at every tick.
  const auto now = std::chrono::steady_clock::now();
  if (now - worker.polled >= kPollGap) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    worker.polled = std::chrono::steady_clock::now();
  } else {
    QCoreApplication::sendPostedEvents();
  }
  // By index, up to the pumps attached when the walk began: an event may attach another pump
  // while we walk the list (which may move it). No copy: this runs at every turn of every tick.
  const std::size_t attached = pumps_.size();
  for (std::size_t i = 0; i < attached && i < pumps_.size(); ++i) {
    if (const std::shared_ptr<EventPump> pump = pumps_[i].lock()) pump->DoEvents();
  }
}

void QtEventPump::TickBegins() { worker.ticks.push_back(worker.depth); }

void QtEventPump::TickEnds() {
  if (!worker.ticks.empty()) worker.ticks.pop_back();
  WaitingTicks();
}

void QtEventPump::TickDue(QTimer* timer, std::function<void()> tick) {
  const QPointer<QTimer> weak(timer);
  TickDue(
      timer, [weak] { return !weak.isNull(); }, [weak] { return weak && weak->isActive(); },
      std::move(tick));
}

void QtEventPump::TickDue(const void* timer, std::function<bool()> alive,
                          std::function<bool()> running, std::function<void()> tick) {
  auto w = worker.waits.find(timer);
  if (w != worker.waits.end() && !w->second.alive()) {
    worker.waits.erase(w);  // the timer that waited is gone; this one has the same key
    w = worker.waits.end();
  }
  if (HoldBack()) {
    if (w == worker.waits.end()) {
      const std::uint64_t number = ++worker.next;
      worker.waits.emplace(timer, Waits{number, std::move(alive)});
      worker.waiting.push_back({timer, number, std::move(running), std::move(tick)});
    }
    return;
  }
  // Due where ticks may run: it runs now, and not once more later (its entry is skipped).
  if (w != worker.waits.end()) worker.waits.erase(w);
  if (tick && !stopping) tick();
}

bool QtEventPump::TicksWait() { return HoldBack(); }

bool QtEventPump::TickNow(const void* timer) {
  if (HoldBack()) return false;
  if (!worker.waits.empty()) worker.waits.erase(timer);
  return true;
}

void QtEventPump::SetStopping(bool on) { stopping = on; }

bool QtEventPump::Stopping() { return stopping; }

void QtEventPump::HoldTicks() { worker.held = true; }

void QtEventPump::ReleaseTicks() {
  worker.held = false;
  if (!worker.waiting.empty()) QTimer::singleShot(0, [] { WaitingTicks(); });
}

bool QtEventPump::InTurn() { return worker.depth > 0; }

int QtEventPump::DeepestNesting() { return worker.deepest; }

void QtEventPump::Attach(std::weak_ptr<EventPump> pump) { pumps_.push_back(std::move(pump)); }

void QtEventPump::Post(std::function<void()> event) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !event) return;
  QMetaObject::invokeMethod(app, std::move(event), Qt::QueuedConnection);
}

}  // namespace quorvel::qt
