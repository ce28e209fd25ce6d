#include "cycle_timer_wheel.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "qt_event_pump.h"

namespace quorvel::qt {

struct CycleTimerWheel::State {
  std::function<void()> tick;
  std::int32_t interval = 1000;
  bool enabled = false;
  bool running = false;        // scheduled on the wheel
  std::uint64_t sequence = 0;  // counts every start and stop: older heap entries no longer hold
  QPointer<CycleTimerWheel> wheel;
};

namespace {

using Clock = CycleTimerWheel::Clock;

// How soon the wheel looks again when its timers came due where no tick may start.
constexpr std::chrono::milliseconds kLookAgain{1};

// How far a timeout may move to share a wake-up with others: half of it early, half late,
// together a twentieth of the interval, as a coarse QTimer's may.
Clock::duration Leeway(std::int32_t interval_ms) {
  return std::chrono::microseconds(static_cast<std::int64_t>(interval_ms) * 1000 / 40);
}

}  // namespace

// The port: the settings live in the shared state, which the wheel's heap names weakly.
class WheelTimer : public CycleTimer {
 public:
  explicit WheelTimer(std::shared_ptr<CycleTimerWheel::State> state) : state_(std::move(state)) {}
  ~WheelTimer() override {
    if (state_->running && state_->wheel) state_->wheel->Stopped();
    state_->running = false;
  }
  std::int32_t Interval() const override { return state_->interval; }
  void SetInterval(std::int32_t ms) override {
    state_->interval = ms;
    // A new interval restarts a running timer, as QTimer::setInterval does.
    if (state_->running) Stop();
    Apply();
  }
  bool Enabled() const override { return state_->enabled; }
  void SetEnabled(bool enabled) override {
    state_->enabled = enabled;
    Apply();
  }

 private:
  void Apply() {
    const bool running = state_->enabled && state_->interval > 0;
    if (!running) {
      if (state_->running) Stop();
    } else if (!state_->running && state_->wheel) {
      state_->running = true;
      ++state_->sequence;
      ++state_->wheel->running_;
      state_->wheel->Schedule(state_, Clock::now() + std::chrono::milliseconds(state_->interval));
    }
  }
  void Stop() {
    state_->running = false;
    ++state_->sequence;
    if (state_->wheel) state_->wheel->Stopped();
  }
  std::shared_ptr<CycleTimerWheel::State> state_;
};

namespace {

// The heap's order: the entry that must fire first on top.
struct Later {
  template <class F>
  bool operator()(const F& a, const F& b) const {
    return a.limit > b.limit;
  }
};

}  // namespace

CycleTimerWheel::CycleTimerWheel(QObject* parent) : QObject(parent) {
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, [this] { Fire(); });
}

CycleTimerWheel::~CycleTimerWheel() = default;

std::shared_ptr<CycleTimer> CycleTimerWheel::MakeTimer(std::function<void()> tick) {
  auto z = std::make_shared<State>();
  z->tick = std::move(tick);
  z->wheel = this;
  return std::make_shared<WheelTimer>(std::move(z));
}

std::size_t CycleTimerWheel::Running() const { return running_; }

void CycleTimerWheel::Schedule(const std::shared_ptr<State>& timer, Clock::time_point time_point) {
  const Clock::duration leeway = Leeway(timer->interval);
  Put({time_point, time_point - leeway, time_point + leeway, timer->sequence, timer});
  if (!wake_.isActive() || time_point + leeway < woken_) Wake();
}

const CycleTimerWheel::Due& CycleTimerWheel::Top() const {
  const Due* queued = queue_size_ > 0 ? &queue_[queue_head_] : nullptr;
  if (heap_.empty()) return *queued;
  if (queued == nullptr || heap_.front().limit < queued->limit) return heap_.front();
  return *queued;
}

CycleTimerWheel::Due CycleTimerWheel::Take() {
  if (queue_size_ > 0 && (heap_.empty() || !(heap_.front().limit < queue_[queue_head_].limit))) {
    Due due = std::move(queue_[queue_head_]);
    queue_head_ = (queue_head_ + 1) & (queue_.size() - 1);
    --queue_size_;
    return due;
  }
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  Due due = std::move(heap_.back());
  heap_.pop_back();
  return due;
}

void CycleTimerWheel::Put(Due due) {
  const std::size_t room = queue_.size();
  if (queue_size_ > 0 && due.limit < queue_[(queue_head_ + queue_size_ - 1) & (room - 1)].limit) {
    heap_.push_back(std::move(due));
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    return;
  }
  if (queue_size_ == room) {
    // Full: the entries in their order at the front of a room twice as large.
    std::vector<Due> larger(room == 0 ? 64 : 2 * room);
    for (std::size_t i = 0; i < queue_size_; ++i)
      larger[i] = std::move(queue_[(queue_head_ + i) & (room - 1)]);
    queue_.swap(larger);
    queue_head_ = 0;
  }
  queue_[(queue_head_ + queue_size_) & (queue_.size() - 1)] = std::move(due);
  ++queue_size_;
}

void CycleTimerWheel::ClearDue() {
  for (std::size_t i = 0; i < queue_size_; ++i)
    queue_[(queue_head_ + i) & (queue_.size() - 1)] = {};
  queue_head_ = queue_size_ = 0;
  heap_.clear();
}

void CycleTimerWheel::Stopped() {
  if (running_ > 0) --running_;
  if (running_ == 0) {
    ClearDue();
    wake_.stop();
  }
}

namespace {

// Asks the processor to fetch a timer's state ahead of its use (its flags and its tick).
void Prefetch(const CycleTimerWheel::State* z) {
  __builtin_prefetch(z);
  __builtin_prefetch(reinterpret_cast<const char*>(z) + sizeof(CycleTimerWheel::State) - 1);
}

// Whether an entry no longer holds: its timer is gone, stopped or restarted since.
bool Stale(const std::weak_ptr<CycleTimerWheel::State>& timer, std::uint64_t sequence) {
  const std::shared_ptr<CycleTimerWheel::State> t = timer.lock();
  return !t || !t->running || t->sequence != sequence;
}

}  // namespace

// Sets the QTimer for the entry on top, once the entries of stopped timers are off it.
void CycleTimerWheel::Wake() {
  CleanUp();
  while (!Empty() && Stale(Top().timer, Top().sequence)) Take();
  if (Empty()) {
    wake_.stop();
    return;
  }
  const Clock::time_point limit = Top().limit;
  if (wake_.isActive() && woken_ == limit) return;
  woken_ = limit;
  const auto until = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
  wake_.start(static_cast<int>(std::max<std::int64_t>(0, until.count())));
}

// Both orders hold an entry for each start of a timer; those of timers stopped or restarted
// meanwhile go when they come on top, or all at once when they outnumber the running timers.
void CycleTimerWheel::CleanUp() {
  if (queue_size_ + heap_.size() <= 4 * running_ + 64) return;
  std::size_t kept = 0;
  const std::size_t mask = queue_.size() - 1;
  for (std::size_t i = 0; i < queue_size_; ++i) {
    Due& d = queue_[(queue_head_ + i) & mask];
    if (Stale(d.timer, d.sequence)) {
      d = {};
    } else if (kept++ != i) {
      queue_[(queue_head_ + kept - 1) & mask] = std::exchange(d, {});
    }
  }
  queue_size_ = kept;
  std::erase_if(heap_, [](const Due& f) { return Stale(f.timer, f.sequence); });
  std::make_heap(heap_.begin(), heap_.end(), Later{});
}

// Every timer whose timeout has come (within its leeway) ticks, in the order of its
// timeout; a timer stopped or restarted by an earlier tick of the same round does not.
void CycleTimerWheel::Fire() {
  const Clock::time_point now = Clock::now();
  // In a turn that a running tick gives, or while the ticks are held, no tick may start: the
  // timers stay due where they are, and the wheel looks again a millisecond later, which is
  // back in the event loop once the running tick has ended. Handed to the pump one by one to
  // wait, the ticks of many stations would each cost a copy of their functions, and with
  // thousands of stations most of them come due in such a turn.
  if (QtEventPump::TicksWait()) {
    woken_ = now + kLookAgain;
    wake_.start(static_cast<int>(kLookAgain.count()));
    return;
  }
  std::vector<Tick> round;
  round.swap(spare_round_);
  while (!Empty() && Top().early <= now) {
    Due f = Take();
    std::shared_ptr<State> t = f.timer.lock();
    if (!t || !t->running || t->sequence != f.sequence) continue;
    // A repeating timer keeps its phase, unless it has fallen a whole interval behind.
    const auto interval = std::chrono::milliseconds(t->interval);
    Clock::time_point next = f.time_point + interval;
    if (next <= now) next = now + interval;
    round.push_back({std::move(t), f.sequence, next});
  }
  Wake();
  for (std::size_t k = 0; k < round.size(); ++k) {
    Tick& r = round[k];
    // The next timer's state is fetched while this one ticks: its own tick has pushed it out
    // of the cache since the round was collected, and with many stations each would wait.
    if (k + 1 < round.size()) Prefetch(round[k + 1].timer.get());
    State& z = *r.timer;
    if (!z.running || z.sequence != r.sequence) continue;
    if (QtEventPump::TickNow(&z)) {
      // The round holds the timer's state, and with it its tick, until the tick has ended.
      if (z.tick && !QtEventPump::Stopping()) z.tick();
    } else {
      const std::weak_ptr<State> weak = r.timer;
      QtEventPump::TickDue(
          &z, [weak] { return !weak.expired(); },
          [weak] {
            const std::shared_ptr<State> t = weak.lock();
            return t && t->running;
          },
          z.tick);
    }
    // Still running as before the tick (it ran, or waits for the tick under way): its next
    // timeout. A tick that stopped or restarted its timer has planned for itself.
    if (z.running && z.sequence == r.sequence) Schedule(r.timer, r.next);
  }
  round.clear();
  if (round.capacity() > spare_round_.capacity()) round.swap(spare_round_);
}

}  // namespace quorvel::qt
