// The panel of one station without widgets, for the headless host: the ports hold what the
// control writes and draw nothing, while the cycle timer is a real timer on the Qt event
// loop. Needs only a QCoreApplication.
#pragma once

#include <cstdint>
#include <memory>

#include "model/platform.h"
#include "sim_world.h"

namespace quorvel {
class QVL;
}
namespace quorvel::qt {
class CycleTimerWheel;
class FileLanguageKit;
}  // namespace quorvel::qt

namespace quorvel::station {

// The labels, buttons and lamp are the simulated world's (they keep their state); the timer
// is one of the host's CycleTimerWheel, so that many stations' timers share one QTimer, and
// its ticks go through QtEventPump::TickDue as a panel widget's do. The kit's language change
// reaches the attached control queued, through the event loop, when the panel's owner hands
// it on (LanguageChanged): the headless panels do so for all their panels with one
// connection. No QObject of its own: with many stations an object and a connection each
// would cost every station some 300 bytes.
class HeadlessPanel {
 public:
  HeadlessPanel(std::shared_ptr<qt::FileLanguageKit> kit, qt::CycleTimerWheel& wheel);
  ~HeadlessPanel();
  HeadlessPanel(const HeadlessPanel&) = delete;
  HeadlessPanel& operator=(const HeadlessPanel&) = delete;

  // The ports for QVL's constructor, with the design's initial settings.
  Panel Ports() const;
  // Events go to `control` from now on (nullptr: nowhere).
  void Attach(QVL* control) { *control_ = control; }
  CycleTimer& timer() const { return *timer_; }
  // The kit's language is now `language`: the attached control is told.
  void LanguageChanged(std::int32_t language);

 private:
  std::shared_ptr<qt::FileLanguageKit> kit_;
  // The control events go to, shared with the timer's tick: a tick of a timer that outlives
  // the panel finds nothing there.
  std::shared_ptr<QVL*> control_ = std::make_shared<QVL*>(nullptr);
  sim::SimPanel ports_;
  std::shared_ptr<CycleTimer> timer_;
};

}  // namespace quorvel::station
