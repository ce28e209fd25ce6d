#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <deque>

namespace quorvel::qt {
namespace {

struct Zurueckgehalten {
  QPointer<QTimer> timer;
  std::function<void()> tick;
};

// The turns and ticks of one thread.
struct Faden {
  int tiefe = 0;    // turns running now
  int tiefste = 0;  // the most that ever ran at once
  // For each running tick, innermost last: the turns that were running when it began.
  std::vector<int> ticks;
  std::deque<Zurueckgehalten> wartend;  // in the order they came due
  // For each run of the waiting ticks under way, innermost last: the ticks running around it.
  std::vector<std::size_t> laeufe;
};

thread_local Faden faden;

// A turn that the innermost running tick gives itself; deeper turns come from a handler
// that runs in it, and the event loop's own processing is no turn.
bool Zurueckhalten() { return !faden.ticks.empty() && faden.tiefe == faden.ticks.back() + 1; }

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
    if (t.timer && t.timer->isActive() && t.tick) t.tick();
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
  QCoreApplication::processEvents(QEventLoop::AllEvents);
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
  auto gleich = [timer](const Zurueckgehalten& t) { return t.timer == timer; };
  auto wartet = std::find_if(faden.wartend.begin(), faden.wartend.end(), gleich);
  if (Zurueckhalten()) {
    if (wartet == faden.wartend.end()) faden.wartend.push_back({timer, std::move(tick)});
    return;
  }
  // Due where ticks may run: it runs now, and not once more later.
  if (wartet != faden.wartend.end()) faden.wartend.erase(wartet);
  if (tick) tick();
}

int QtEventPump::DeepestNesting() { return faden.tiefste; }

void QtEventPump::Attach(std::weak_ptr<EventPump> pump) { pumpen_.push_back(std::move(pump)); }

void QtEventPump::Post(std::function<void()> event) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !event) return;
  QMetaObject::invokeMethod(app, std::move(event), Qt::QueuedConnection);
}

}  // namespace quorvel::qt
