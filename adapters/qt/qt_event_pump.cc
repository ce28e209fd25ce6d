#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace quorvel::qt {
namespace {

struct Zurueckgehalten {
  const void* roh;  // the key into Faden::wartet, also once the timer is gone
  std::uint64_t nummer;
  std::function<bool()> laeuft;  // whether the timer still runs
  std::function<void()> tick;
};

// A timer whose tick waits: the number of its entry in the queue, and whether the timer still
// exists (a timer made at the address of one that was destroyed while waiting is another
// timer).
struct Wartet {
  std::uint64_t nummer;
  std::function<bool()> lebt;
};

// The turns and ticks of one thread.
struct Faden {
  int tiefe = 0;    // turns running now
  int tiefste = 0;  // the most that ever ran at once
  // For each running tick, innermost last: the turns that were running when it began.
  std::vector<int> ticks;
  std::deque<Zurueckgehalten> wartend;  // in the order they came due
  // The timers with an entry in `wartend` that is to run: with many stations many wait, and
  // each new timeout asks whether its timer does.
  std::unordered_map<const void*, Wartet> wartet;
  std::uint64_t naechste = 0;
  // For each run of the waiting ticks under way, innermost last: the ticks running around it.
  std::vector<std::size_t> laeufe;
  std::chrono::steady_clock::time_point gepollt{};  // the end of the last turn that polled
  bool gehalten = false;                            // HoldTicks until ReleaseTicks
};

constexpr auto kPollAbstand = std::chrono::milliseconds(1);

thread_local Faden faden;

// A turn that the innermost running tick gives itself; deeper turns come from a handler
// that runs in it, and the event loop's own processing is no turn.
// Or every tick, while they are held.
bool Zurueckhalten() {
  return faden.gehalten || (!faden.ticks.empty() && faden.tiefe == faden.ticks.back() + 1);
}

// Runs the ticks that are waiting, each once. Ticks that come due meanwhile (in the turns of
// these) run in a later round from the event loop, so that it gets its turn between rounds.
// Only one round runs for a level of ticks: a tick of the round that ends does not start the
// next one inside itself.
void WartendeTicks() {
  const std::size_t ebene = faden.ticks.size();
  if (faden.wartend.empty() || Zurueckhalten()) return;
  if (!faden.laeufe.empty() && faden.laeufe.back() == ebene) return;
  faden.laeufe.push_back(ebene);
  for (std::size_t n = faden.wartend.size(); n > 0 && !faden.wartend.empty(); --n) {
    Zurueckgehalten t = std::move(faden.wartend.front());
    faden.wartend.pop_front();
    const auto w = faden.wartet.find(t.roh);
    if (w == faden.wartet.end() || w->second.nummer != t.nummer) continue;  // ran meanwhile
    faden.wartet.erase(w);
    if (t.laeuft && t.laeuft() && t.tick) t.tick();
  }
  faden.laeufe.pop_back();
  if (!faden.wartend.empty()) QTimer::singleShot(0, [] { WartendeTicks(); });
}

}  // namespace

void QtEventPump::DoEvents() {
  struct Turn {
    Turn() { faden.tiefste = std::max(faden.tiefste, ++faden.tiefe); }
    ~Turn() { --faden.tiefe; }
  } turn;
  // Qt's posted events run at every turn; its sockets and timers, which cost a poll of the
  // thread's descriptors (a system call), at most once a millisecond: a round of many
  // stations' ticks, a few microseconds each, polls once and not at every tick.
  const auto jetzt = std::chrono::steady_clock::now();
  if (jetzt - faden.gepollt >= kPollAbstand) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    faden.gepollt = std::chrono::steady_clock::now();
  } else {
    QCoreApplication::sendPostedEvents();
  }
  // Copy: an event may attach another pump while we walk the list.
  std::vector<std::weak_ptr<EventPump>> pumpen = pumpen_;
  for (const auto& schwach : pumpen) {
    if (auto pumpe = schwach.lock()) pumpe->DoEvents();
  }
}

void QtEventPump::TickBegins() { faden.ticks.push_back(faden.tiefe); }

void QtEventPump::TickEnds() {
  if (!faden.ticks.empty()) faden.ticks.pop_back();
  WartendeTicks();
}

void QtEventPump::TickDue(QTimer* timer, std::function<void()> tick) {
  const QPointer<QTimer> schwach(timer);
  TickDue(
      timer, [schwach] { return !schwach.isNull(); },
      [schwach] { return schwach && schwach->isActive(); }, std::move(tick));
}

void QtEventPump::TickDue(const void* timer, std::function<bool()> alive,
                          std::function<bool()> running, std::function<void()> tick) {
  auto w = faden.wartet.find(timer);
  if (w != faden.wartet.end() && !w->second.lebt()) {
    faden.wartet.erase(w);  // the timer that waited is gone; this one has the same key
    w = faden.wartet.end();
  }
  if (Zurueckhalten()) {
    if (w == faden.wartet.end()) {
      const std::uint64_t nummer = ++faden.naechste;
      faden.wartet.emplace(timer, Wartet{nummer, std::move(alive)});
      faden.wartend.push_back({timer, nummer, std::move(running), std::move(tick)});
    }
    return;
  }
  // Due where ticks may run: it runs now, and not once more later (its entry is skipped).
  if (w != faden.wartet.end()) faden.wartet.erase(w);
  if (tick) tick();
}

void QtEventPump::HoldTicks() { faden.gehalten = true; }

void QtEventPump::ReleaseTicks() {
  faden.gehalten = false;
  if (!faden.wartend.empty()) QTimer::singleShot(0, [] { WartendeTicks(); });
}

int QtEventPump::DeepestNesting() { return faden.tiefste; }

void QtEventPump::Attach(std::weak_ptr<EventPump> pump) { pumpen_.push_back(std::move(pump)); }

void QtEventPump::Post(std::function<void()> event) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !event) return;
  QMetaObject::invokeMethod(app, std::move(event), Qt::QueuedConnection);
}

}  // namespace quorvel::qt
