#include "cycle_timer_wheel.h"

#include <QPointer>
#include <algorithm>

#include "qt_event_pump.h"

namespace quorvel::qt {

struct CycleTimerWheel::Zustand {
  std::function<void()> tick;
  std::int32_t intervall = 1000;
  bool enabled = false;
  bool laeuft = false;      // scheduled on the wheel
  std::uint64_t folge = 0;  // counts every start and stop: older heap entries no longer hold
  QPointer<CycleTimerWheel> rad;
};

namespace {

using Uhr = CycleTimerWheel::Uhr;

// How far a timeout may move to share a wake-up with others: half of it early, half late,
// together a twentieth of the interval, as a coarse QTimer's may.
Uhr::duration Spielraum(std::int32_t intervall_ms) {
  return std::chrono::microseconds(static_cast<std::int64_t>(intervall_ms) * 1000 / 40);
}

}  // namespace

// The port: the settings live in the shared state, which the wheel's heap names weakly.
class WheelTimer : public CycleTimer {
 public:
  explicit WheelTimer(std::shared_ptr<CycleTimerWheel::Zustand> zustand) : z_(std::move(zustand)) {}
  ~WheelTimer() override {
    if (z_->laeuft && z_->rad) z_->rad->Gestoppt();
    z_->laeuft = false;
  }
  std::int32_t Interval() const override { return z_->intervall; }
  void SetInterval(std::int32_t ms) override {
    z_->intervall = ms;
    // A new interval restarts a running timer, as QTimer::setInterval does.
    if (z_->laeuft) Stoppen();
    Anwenden();
  }
  bool Enabled() const override { return z_->enabled; }
  void SetEnabled(bool enabled) override {
    z_->enabled = enabled;
    Anwenden();
  }

 private:
  void Anwenden() {
    const bool laufen = z_->enabled && z_->intervall > 0;
    if (!laufen) {
      if (z_->laeuft) Stoppen();
    } else if (!z_->laeuft && z_->rad) {
      z_->laeuft = true;
      ++z_->folge;
      ++z_->rad->laufend_;
      z_->rad->Einplanen(z_, Uhr::now() + std::chrono::milliseconds(z_->intervall));
    }
  }
  void Stoppen() {
    z_->laeuft = false;
    ++z_->folge;
    if (z_->rad) z_->rad->Gestoppt();
  }
  std::shared_ptr<CycleTimerWheel::Zustand> z_;
};

namespace {

// The heap's order: the entry that must fire first on top.
struct Spaeter {
  template <class F>
  bool operator()(const F& a, const F& b) const {
    return a.frist > b.frist;
  }
};

}  // namespace

CycleTimerWheel::CycleTimerWheel(QObject* parent) : QObject(parent) {
  weck_.setSingleShot(true);
  weck_.setTimerType(Qt::PreciseTimer);
  connect(&weck_, &QTimer::timeout, this, [this] { Feuern(); });
}

CycleTimerWheel::~CycleTimerWheel() = default;

std::shared_ptr<CycleTimer> CycleTimerWheel::MakeTimer(std::function<void()> tick) {
  auto z = std::make_shared<Zustand>();
  z->tick = std::move(tick);
  z->rad = this;
  return std::make_shared<WheelTimer>(std::move(z));
}

std::size_t CycleTimerWheel::Running() const { return laufend_; }

void CycleTimerWheel::Einplanen(const std::shared_ptr<Zustand>& timer, Uhr::time_point zeit) {
  const Uhr::duration spiel = Spielraum(timer->intervall);
  heap_.push_back({zeit, zeit - spiel, zeit + spiel, timer->folge, timer});
  std::push_heap(heap_.begin(), heap_.end(), Spaeter{});
  if (!weck_.isActive() || zeit + spiel < geweckt_) Wecken();
}

void CycleTimerWheel::Gestoppt() {
  if (laufend_ > 0) --laufend_;
  if (laufend_ == 0) {
    heap_.clear();
    weck_.stop();
  }
}

// Sets the QTimer for the entry on top, once the entries of stopped timers are off it.
void CycleTimerWheel::Wecken() {
  Aufraeumen();
  while (!heap_.empty()) {
    const Faellig& oben = heap_.front();
    const std::shared_ptr<Zustand> t = oben.timer.lock();
    if (t && t->laeuft && t->folge == oben.folge) break;
    std::pop_heap(heap_.begin(), heap_.end(), Spaeter{});
    heap_.pop_back();
  }
  if (heap_.empty()) {
    weck_.stop();
    return;
  }
  const Uhr::time_point frist = heap_.front().frist;
  if (weck_.isActive() && geweckt_ == frist) return;
  geweckt_ = frist;
  const auto bis = std::chrono::ceil<std::chrono::milliseconds>(frist - Uhr::now());
  weck_.start(static_cast<int>(std::max<std::int64_t>(0, bis.count())));
}

// The heap holds an entry for each start of a timer; those of timers stopped or restarted
// meanwhile go when they come on top, or all at once when they outnumber the running timers.
void CycleTimerWheel::Aufraeumen() {
  if (heap_.size() <= 4 * laufend_ + 64) return;
  std::erase_if(heap_, [](const Faellig& f) {
    const std::shared_ptr<Zustand> t = f.timer.lock();
    return !t || !t->laeuft || t->folge != f.folge;
  });
  std::make_heap(heap_.begin(), heap_.end(), Spaeter{});
}

// Every timer whose timeout has come (within its leeway) ticks, in the order of its
// timeout; a timer stopped or restarted by an earlier tick of the same round does not.
void CycleTimerWheel::Feuern() {
  const Uhr::time_point jetzt = Uhr::now();
  struct Tick {
    std::shared_ptr<Zustand> timer;
    std::uint64_t folge;
    Uhr::time_point naechste;
  };
  std::vector<Tick> runde;
  while (!heap_.empty() && heap_.front().frueh <= jetzt) {
    std::pop_heap(heap_.begin(), heap_.end(), Spaeter{});
    Faellig f = std::move(heap_.back());
    heap_.pop_back();
    std::shared_ptr<Zustand> t = f.timer.lock();
    if (!t || !t->laeuft || t->folge != f.folge) continue;
    // A repeating timer keeps its phase, unless it has fallen a whole interval behind.
    const auto intervall = std::chrono::milliseconds(t->intervall);
    Uhr::time_point naechste = f.zeit + intervall;
    if (naechste <= jetzt) naechste = jetzt + intervall;
    runde.push_back({std::move(t), f.folge, naechste});
  }
  Wecken();
  for (Tick& r : runde) {
    Zustand& z = *r.timer;
    if (!z.laeuft || z.folge != r.folge) continue;
    const std::weak_ptr<Zustand> schwach = r.timer;
    QtEventPump::TickDue(
        &z, [schwach] { return !schwach.expired(); },
        [schwach] {
          const std::shared_ptr<Zustand> t = schwach.lock();
          return t && t->laeuft;
        },
        z.tick);
    // Still running as before the tick (it ran, or waits for the tick under way): its next
    // timeout. A tick that stopped or restarted its timer has planned for itself.
    if (z.laeuft && z.folge == r.folge) Einplanen(r.timer, r.naechste);
  }
}

}  // namespace quorvel::qt
