// The panel of one station without widgets, for the headless host: the ports hold what the
// control writes and draw nothing, while the cycle timer is a real timer on the Qt event
// loop. Needs only a QCoreApplication.
#pragma once

#include <QObject>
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
// reaches the attached control queued, through the event loop.
class HeadlessPanel : public QObject {
  Q_OBJECT
 public:
  HeadlessPanel(std::shared_ptr<qt::FileLanguageKit> kit, qt::CycleTimerWheel& wheel,
                QObject* parent = nullptr);
  ~HeadlessPanel() override;

  // The ports for QVL's constructor, with the design's initial settings.
  Panel Ports() const;
  // Events go to `control` from now on (nullptr: nowhere).
  void Attach(QVL* control) { control_ = control; }
  CycleTimer& timer() const { return *timer_; }

 private:
  std::shared_ptr<qt::FileLanguageKit> kit_;
  QVL* control_ = nullptr;
  sim::SimPanel ports_;
  std::shared_ptr<CycleTimer> timer_;
};

}  // namespace quorvel::station
